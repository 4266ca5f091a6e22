// Reading ahead in a kept volume for opens that go through it in order.
//
// A host that loads a folder, and every tool that extracts or verifies a
// volume, opens file after file in the order they lie in it. Each such open
// of a small file would cost one read call of its own, and on many machines
// a call costs as much as copying tens of kilobytes. So an open that starts
// where the previous one ended (or a little behind it) reads up to kSize
// bytes at once, and the next opens take their bytes from memory. An open
// out of that order reads only its own bytes, as before, so hosts that jump
// around pay nothing for this.
//
// Only volumes whose identity every open checks are read ahead: an open may
// use the held bytes only because the kept file they were read from was just
// found unchanged and still the volume the table describes.
#ifndef XOLT_FILEIO_READ_AHEAD_H_
#define XOLT_FILEIO_READ_AHEAD_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "util/read_fully.h"

namespace xolt {

class ReadAhead {
 public:
  // Our choice: 128 KiB, eight small files' worth (the typical packed file
  // of a game is a few kilobytes to some tens), and little for a library to
  // keep; a request above half of it is left to the caller, so one large
  // file never costs a second transfer of its own bytes.
  static constexpr int64_t kSize = 131072;

  // The count bytes at *position in file, when they are held or, for a
  // request that follows the last one in order, after one read of up to
  // kSize bytes; *position then stands behind them. They stay valid until
  // the next call. nullptr, with nothing moved, when the caller must read
  // them itself: then a failing or short file fails the caller's own read
  // just as it would without us.
  const uint8_t* View(const std::shared_ptr<File>& file, int64_t* position, int64_t count) {
    return Take(file, position, count, /*may_read=*/true);
  }
  // As View, but only from the bytes held: for a request that may be all
  // an open reads of a large file (its head), which a read ahead would
  // mostly waste. It still counts for the order of the next request.
  const uint8_t* Held(const std::shared_ptr<File>& file, int64_t* position, int64_t count) {
    return Take(file, position, count, /*may_read=*/false);
  }

  // View, copied to out; false when the caller must read the bytes itself.
  bool Read(const std::shared_ptr<File>& file, int64_t* position, void* out, int64_t count) {
    const uint8_t* held = View(file, position, count);
    if (held) std::memcpy(out, held, static_cast<size_t>(count));
    return held != nullptr;
  }

  // Lets go of the file and its bytes (the buffer itself is kept).
  void Forget() {
    file_.reset();
    start_ = length_ = 0;
    next_ = -1;
  }

 private:
  const uint8_t* Take(const std::shared_ptr<File>& file, int64_t* position, int64_t count,
                      bool may_read) {
    const int64_t at = *position;
    if (count <= 0 || !file) return nullptr;
    if (file == file_ && at >= start_ && count <= length_ - (at - start_)) {
      return Deliver(at, count, position);
    }
    // In order: at or a little beyond where the last request of this file
    // ended (volumes may keep a few bytes between two files' data).
    const bool in_order = file == file_ && at >= next_ && at - next_ <= kSize;
    if (file != file_) {
      Forget();
      file_ = file;
    }
    next_ = at + count;
    if (!may_read || !in_order || count > kSize / 2) return nullptr;
    if (!data_) {
      data_.reset(new (std::nothrow) uint8_t[kSize]);
      if (!data_) return nullptr;
    }
    int64_t read_at = at;
    const int64_t got = ReadFully(file.get(), &read_at, data_.get(), kSize);
    start_ = at;
    length_ = got;
    if (got < count) {
      length_ = 0;
      return nullptr;
    }
    return Deliver(at, count, position);
  }

  const uint8_t* Deliver(int64_t at, int64_t count, int64_t* position) {
    *position = at + count;
    next_ = at + count;
    return data_.get() + (at - start_);
  }

  std::shared_ptr<File> file_;  // whose bytes are held, or whose requests are followed
  std::unique_ptr<uint8_t[]> data_;
  int64_t start_ = 0;   // the file offset of data_[0]
  int64_t length_ = 0;  // the bytes held from start_ on
  int64_t next_ = -1;   // where the last request of file_ ended
};

}  // namespace xolt

#endif  // XOLT_FILEIO_READ_AHEAD_H_
