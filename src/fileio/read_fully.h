// Reads from a platform file until the count is met, the file ends or a read
// fails, since one Read may deliver less than it was asked for.
#ifndef XOLT_FILEIO_READ_FULLY_H_
#define XOLT_FILEIO_READ_FULLY_H_

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace xolt {

// The number of bytes read; *failed tells a failed read from the end of the
// file. A null file reads nothing.
inline int64_t ReadFully(File* file, void* buffer, int64_t count, bool* failed = nullptr) {
  if (failed) *failed = false;
  if (!file) {
    if (failed) *failed = true;
    return 0;
  }
  auto* at = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t rest = count - done;
    const int32_t want = rest > 0x40000000 ? 0x40000000 : static_cast<int32_t>(rest);
    const int32_t got = file->Read(at + done, want);
    if (got < 0 && failed) *failed = true;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

// As ReadFully, and the bytes that could not be read become zeros, so that a
// failure the caller clears never leaves stale bytes to be delivered.
inline void ReadOrZero(File* file, void* buffer, int64_t count) {
  const int64_t got = ReadFully(file, buffer, count);
  if (got < count) {
    std::memset(static_cast<uint8_t*>(buffer) + got, 0, static_cast<size_t>(count - got));
  }
}

}  // namespace xolt

#endif  // XOLT_FILEIO_READ_FULLY_H_
