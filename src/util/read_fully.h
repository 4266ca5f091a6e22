// Reading until done: one read may deliver less than it was asked for, so
// every reader of a platform file loops until the count is met, the file
// ends or a read fails. The loop is written once, here.
#ifndef XOLT_UTIL_READ_FULLY_H_
#define XOLT_UTIL_READ_FULLY_H_

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace xolt {
namespace detail {

// Asks read_some(at, want, done) for the rest until count is met, it
// delivers 0 (the end) or a read fails (-1, then *failed). Each call asks
// for at most 1 GiB, which a platform read's int32 count always holds.
template <typename ReadSome>
int64_t ReadUntilDone(void* buffer, int64_t count, bool* failed, ReadSome read_some) {
  if (failed) *failed = false;
  auto* at = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t rest = count - done;
    const int32_t want = rest > 0x40000000 ? 0x40000000 : static_cast<int32_t>(rest);
    const int32_t got = read_some(at + done, want, done);
    if (got < 0 && failed) *failed = true;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

}  // namespace detail

// Reads from the file's own position on (File::Read). The number of bytes
// read; *failed tells a failed read from the end of the file.
inline int64_t ReadOnward(File& file, void* buffer, int64_t count, bool* failed = nullptr) {
  return detail::ReadUntilDone(buffer, count, failed, [&](uint8_t* to, int32_t want, int64_t) {
    return file.Read(to, want);
  });
}

// ReadOnward, and whether all count bytes came.
inline bool ReadExactly(File& file, void* buffer, int64_t count) {
  return ReadOnward(file, buffer, count) == count;
}

// Reads at a reader's own position, which moves behind the bytes read, so
// several readers can share one open file (File::ReadAt). The number of
// bytes read; *failed tells a failed read from the end of the file. A null
// file reads nothing and counts as failed.
inline int64_t ReadFully(File* file, int64_t* position, void* buffer, int64_t count,
                         bool* failed = nullptr) {
  if (!file) {
    if (failed) *failed = true;
    return 0;
  }
  const int64_t start = *position;
  const int64_t got =
      detail::ReadUntilDone(buffer, count, failed, [&](uint8_t* to, int32_t want, int64_t done) {
        return file->ReadAt(to, want, start + done);
      });
  *position += got;
  return got;
}

}  // namespace xolt

#endif  // XOLT_UTIL_READ_FULLY_H_
