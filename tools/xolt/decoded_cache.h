// The mount's one cache of decoded bytes: pieces of packed files, shared by
// every open file and bounded in bytes, so memory no longer grows with the
// number or the size of the files a reader holds open.
#ifndef XOLT_TOOLS_XOLT_DECODED_CACHE_H_
#define XOLT_TOOLS_XOLT_DECODED_CACHE_H_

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

class DecodedCache {
 public:
  using Bytes = std::shared_ptr<const std::string>;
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

#endif  // XOLT_TOOLS_XOLT_DECODED_CACHE_H_
