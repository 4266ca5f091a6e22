// The mount's one cache of decoded bytes: pieces of packed files, shared by
// every open file and bounded in bytes, so memory no longer grows with the
// number or the size of the files a reader holds open.
#ifndef XOLT_TOOLS_XOLT_MOUNT_DECODED_CACHE_H_
#define XOLT_TOOLS_XOLT_MOUNT_DECODED_CACHE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace xolt::cli {

// Memory for decoding, with its pages in place. Faulting a fresh MiB in page
// by page costs more than decoding into it, and even mapping it in one call
// costs most of that; so buffers go back to a small pool when their piece is
// dropped, and the mount fills the pool before it serves the first read.
class PieceBuffer {
 public:
  PieceBuffer() = default;
  // At least size bytes, from the pool where a buffer fits; empty when
  // memory is short.
  static PieceBuffer Take(size_t size);
  // Puts count buffers of size bytes into the pool.
  static void Prefill(size_t count, size_t size);
  PieceBuffer(PieceBuffer&& other) noexcept { *this = std::move(other); }
  PieceBuffer& operator=(PieceBuffer&& other) noexcept;
  PieceBuffer(const PieceBuffer&) = delete;
  PieceBuffer& operator=(const PieceBuffer&) = delete;
  ~PieceBuffer();  // back into the pool, or freed when the pool is full

  uint8_t* get() const { return data_; }
  size_t capacity() const { return capacity_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  PieceBuffer(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

// Decoded bytes where the decoder left them: the piece lies at
// [begin, begin + size) of its buffer, behind the history it was decoded
// from, so handing it to the cache copies nothing.
struct DecodedPiece {
  PieceBuffer buffer;  // its capacity is what the piece costs the cache
  size_t begin = 0;
  size_t length = 0;
  const char* data() const { return reinterpret_cast<const char*>(buffer.get()) + begin; }
  size_t size() const { return length; }
};

class DecodedCache {
 public:
  using Bytes = std::shared_ptr<const DecodedPiece>;
  struct Key {
    uint64_t stream = 0;  // who decoded it (an id per packed file and generation of its points)
    uint64_t start = 0;   // the unpacked offset of the piece's first byte
    bool operator==(const Key&) const = default;
  };

  explicit DecodedCache(size_t capacity) : capacity_(capacity) {}
  DecodedCache(const DecodedCache&) = delete;
  DecodedCache& operator=(const DecodedCache&) = delete;

  // The piece under key, made by make() when it is not held. Callers that ask
  // for a piece another thread is making wait for it rather than decode it
  // twice. nullptr when make() fails (nothing is kept then).
  Bytes Get(const Key& key, const std::function<Bytes()>& make);
  // Keeps a piece decoded on the way to another one.
  void Put(const Key& key, Bytes bytes);

  size_t held() const;
  size_t capacity() const { return capacity_; }

 private:
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()(k.stream * 0x9E3779B97F4A7C15u ^ k.start);
    }
  };
  struct Slot {
    Bytes bytes;  // null while it is being made
    std::list<Key>::iterator lru;
  };
  void KeepLocked(const Key& key, Bytes bytes);
  void TrimLocked();

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable made_;
  std::unordered_map<Key, Slot, KeyHash> slots_;
  std::list<Key> lru_;  // held pieces, most recently used first
  size_t held_ = 0;
};

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_MOUNT_DECODED_CACHE_H_
