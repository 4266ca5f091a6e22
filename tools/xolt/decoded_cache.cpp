#include "decoded_cache.h"

namespace xolt::cli {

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
  if (bytes->size() > capacity_) return;
  lru_.push_front(key);
  held_ += bytes->size();
  slots_[key] = Slot{std::move(bytes), lru_.begin()};
  TrimLocked();
}

void DecodedCache::TrimLocked() {
  while (held_ > capacity_ && !lru_.empty()) {
    auto it = slots_.find(lru_.back());
    held_ -= it->second.bytes->size();
    slots_.erase(it);
    lru_.pop_back();
  }
}

}  // namespace xolt::cli
