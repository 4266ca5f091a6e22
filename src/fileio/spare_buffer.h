// The buffer a whole file is held in, and the one such buffer that a close
// keeps for the next open.
#ifndef XOLT_FILEIO_SPARE_BUFFER_H_
#define XOLT_FILEIO_SPARE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace xolt {

// Heap bytes and how many there are; empty when the memory couldn't be had.
struct ByteBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;

  // A fresh buffer of size bytes; false (and empty) when there is no memory.
  bool Allocate(size_t size) {
    bytes.reset(new (std::nothrow) uint8_t[size]);
    capacity = bytes ? size : 0;
    return bytes != nullptr;
  }
  uint8_t* data() const { return bytes.get(); }
  explicit operator bool() const { return bytes != nullptr; }
};

// Our choice: a close keeps one whole-file buffer of up to 1 MiB for the next
// open (released at unload), because a fresh buffer per open costs an
// allocation, page faults for large ones and a second read; 1 MiB covers
// every file the default WholeFileLimit holds whole and bounds what an idle
// library keeps.
inline constexpr size_t kSpareLimit = 1048576;

// The largest whole-file buffer a close gave back (up to kSpareLimit), for
// the next open to read into instead of a fresh allocation and two reads.
class SpareBuffer {
 public:
  // Whether the spare holds at least size bytes.
  bool Holds(size_t size) const { return buffer_ && size <= buffer_.capacity; }
  uint8_t* data() const { return buffer_.data(); }
  size_t capacity() const { return buffer_.capacity; }
  // Hands the spare over; none is kept afterwards.
  ByteBuffer Take() { return std::exchange(buffer_, ByteBuffer{}); }
  // Keeps a buffer a close gives back when it is larger than the spare and
  // no larger than kSpareLimit; otherwise it is freed with its owner.
  void Offer(ByteBuffer& buffer) {
    if (buffer.capacity > buffer_.capacity && buffer.capacity <= kSpareLimit) {
      buffer_ = std::exchange(buffer, ByteBuffer{});
    }
  }

 private:
  ByteBuffer buffer_;
};

}  // namespace xolt

#endif  // XOLT_FILEIO_SPARE_BUFFER_H_
