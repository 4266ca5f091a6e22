// Reads from a platform file at a reader's own position until the count is
// met, the file ends or a read fails, since one read may deliver less than
// it was asked for. The position lives with the reader, not in the file, so
// several readers can share one open file.
#ifndef XOLT_FILEIO_READ_FULLY_H_
#define XOLT_FILEIO_READ_FULLY_H_

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace xolt {

// The number of bytes read from *position on, which moves behind them;
// *failed tells a failed read from the end of the file. A null file reads
// nothing.
inline int64_t ReadFully(File* file, int64_t* position, void* buffer, int64_t count,
                         bool* failed = nullptr) {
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
    const int32_t got = file->ReadAt(at + done, want, *position + done);
    if (got < 0 && failed) *failed = true;
    if (got <= 0) break;
    done += got;
  }
  *position += done;
  return done;
}

// As ReadFully, and the bytes that could not be read become zeros, so that a
// failure the caller clears never leaves stale bytes to be delivered. The
// position moves by the whole count, so the next read takes the bytes that
// belong behind these, failure or not.
inline void ReadOrZero(File* file, int64_t* position, void* buffer, int64_t count) {
  const int64_t start = *position;
  const int64_t got = ReadFully(file, position, buffer, count);
  if (got < count) {
    std::memset(static_cast<uint8_t*>(buffer) + got, 0, static_cast<size_t>(count - got));
  }
  *position = start + count;
}

}  // namespace xolt

#endif  // XOLT_FILEIO_READ_FULLY_H_
