#include "mount/decoded_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <vector>

namespace xolt::cli {
namespace {

// The pool keeps at most this much memory besides the cache's own.
constexpr size_t kPoolBytes = 8 << 20;

struct Pool {
  std::mutex mutex;
  std::vector<std::pair<uint8_t*, size_t>> free;  // buffers and their capacities
  size_t bytes = 0;
};
Pool& ThePool() {
  static Pool* pool = new Pool();  // never destroyed: buffers may come back at exit
  return *pool;
}

uint8_t* AllocateMapped(size_t size) {
  auto* data = new (std::nothrow) uint8_t[size];
  if (data == nullptr) return nullptr;
#ifdef MADV_POPULATE_WRITE
  // One call maps every page; where it is missing they fault in as touched.
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
  return data;
}

}  // namespace

PieceBuffer PieceBuffer::Take(size_t size) {
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    // The smallest that fits, and not one far larger than asked for: the
    // cache counts a piece by its buffer.
    size_t best = pool.free.size();
    for (size_t i = 0; i < pool.free.size(); ++i) {
      const size_t capacity = pool.free[i].second;
      if (capacity >= size && capacity <= 4 * size + 65536 &&
          (best == pool.free.size() || capacity < pool.free[best].second)) {
        best = i;
      }
    }
    if (best != pool.free.size()) {
      const auto [data, capacity] = pool.free[best];
      pool.free.erase(pool.free.begin() + static_cast<std::ptrdiff_t>(best));
      pool.bytes -= capacity;
      return PieceBuffer(data, capacity);
    }
  }
  uint8_t* data = AllocateMapped(size);
  return data != nullptr ? PieceBuffer(data, size) : PieceBuffer();
}

void PieceBuffer::Prefill(size_t count, size_t size) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t* data = AllocateMapped(size);
    if (data == nullptr) return;
    PieceBuffer(data, size);  // goes straight into the pool
  }
}

PieceBuffer& PieceBuffer::operator=(PieceBuffer&& other) noexcept {
  if (this != &other) {
    this->~PieceBuffer();
    data_ = other.data_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.capacity_ = 0;
  }
  return *this;
}

PieceBuffer::~PieceBuffer() {
  if (data_ == nullptr) return;
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.bytes + capacity_ <= kPoolBytes) {
      pool.free.emplace_back(data_, capacity_);
      pool.bytes += capacity_;
      data_ = nullptr;
      return;
    }
  }
  delete[] data_;
  data_ = nullptr;
}

DecodedCache::Bytes DecodedCache::Get(const Key& key, const std::function<Bytes()>& make) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto it = slots_.find(key);
    if (it == slots_.end()) break;
    if (it->second.bytes) {
      lru_.splice(lru_.begin(), lru_, it->second.lru);
      return it->second.bytes;
    }
    made_.wait(lock);  // another thread is making it; look again when it is done
  }
  slots_[key].lru = lru_.end();  // the marker of a piece being made
  lock.unlock();
  Bytes bytes = make();
  lock.lock();
  slots_.erase(key);
  if (bytes) KeepLocked(key, bytes);
  made_.notify_all();
  return bytes;
}

void DecodedCache::Put(const Key& key, Bytes bytes) {
  if (!bytes) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (slots_.count(key) != 0) return;  // held already, or being made by a thread that keeps it
  KeepLocked(key, std::move(bytes));
}

size_t DecodedCache::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void DecodedCache::KeepLocked(const Key& key, Bytes bytes) {
  // A piece larger than the whole bound is handed out but not kept.
  if (bytes->buffer.capacity() > capacity_) return;
  lru_.push_front(key);
  held_ += bytes->buffer.capacity();
  slots_[key] = Slot{std::move(bytes), lru_.begin()};
  TrimLocked();
}

void DecodedCache::TrimLocked() {
  while (held_ > capacity_ && !lru_.empty()) {
    auto it = slots_.find(lru_.back());
    held_ -= it->second.bytes->buffer.capacity();
    slots_.erase(it);
    lru_.pop_back();
  }
}

}  // namespace xolt::cli
