// The readers of bytes that lie as they are read: a file held whole in
// memory, a stored file through its window, and one read without a buffer.
//
// A read never counts a byte that did not come from the file. One that meets
// a failed or short read of Src returns the bytes that came before it, and
// the handle's next read fails with the fault, naming the file, as the read
// of a stream past its damage does; zeros never pass for the file's bytes.
#include <algorithm>
#include <cstring>

#include "fileio/file_io.h"
#include "util/read_fully.h"

namespace xolt {

int32_t FileIO::ReadWhole(T_FileDesc& slot, int32_t at, uint8_t* out, int32_t n) {
  std::memcpy(out, slot.Whole.Data.data() + slot.Whole.DataOffset + at, static_cast<size_t>(n));
  return n;
}

int32_t FileIO::ReadUnbuffered(T_FileDesc& slot, int32_t at, uint8_t* out, int32_t n) {
  // Our choice: a handle opened without a buffer reads straight from Src at
  // DataStart + Pos, so it serves the same bytes as any other stored file.
  slot.SrcPos = int64_t{slot.DataStart} + at;
  bool failed = false;
  const int64_t got = ReadFully(slot.Src.get(), &slot.SrcPos, out, n, &failed);
  if (got == n) return n;
  return StopStoredRead(slot, at, static_cast<int32_t>(got), n, failed);
}

int32_t FileIO::ReadWindow(T_FileDesc& slot, int32_t at, uint8_t* out, int32_t n) {
  WindowState& window = slot.Window;
  const int32_t room = kFileWindowSize - window.BufPos;
  if (n <= room) {
    std::memcpy(out, window.Data.get() + window.BufPos, static_cast<size_t>(n));
    window.BufPos += n;
    return n;
  }
  // Src stands right behind the window. Either way the window afterwards
  // holds the 4,096 bytes that start at Pos - BufPos, with Src right behind
  // them, so every later read and move sees the file's own bytes.
  std::memcpy(out, window.Data.get() + window.BufPos, static_cast<size_t>(room));
  const int32_t rest = n - room;
  bool failed = false;
  if (rest < kFileWindowSize) {
    // Refill first and serve the rest from the window: one transfer. Every
    // byte of the window that belongs to the file must come, or a later
    // read from it would serve one that did not; what lies past the file's
    // end in the volume (or past the end of a file on disk) may be missing.
    const int64_t file_bytes =
        std::min<int64_t>(kFileWindowSize, int64_t{slot.DataStart} + slot.Size - slot.SrcPos);
    const int64_t got =
        ReadFully(slot.Src.get(), &slot.SrcPos, window.Data.get(), kFileWindowSize, &failed);
    const auto served = static_cast<int32_t>(std::min<int64_t>(got, rest));
    std::memcpy(out + room, window.Data.get(), static_cast<size_t>(served));
    if (got >= file_bytes) {
      window.BufPos = rest;
      window.WindowValid = true;
      return n;
    }
    return StopStoredRead(slot, at, room + served, n, failed);
  }
  // Large reads go straight to the caller and leave the window used up
  // (BufPos at its end, Src right behind) instead of refilling it, so a run
  // of large reads costs one transfer each. Its bytes are stale: a move
  // back into it refills.
  const int64_t got = ReadFully(slot.Src.get(), &slot.SrcPos, out + room, rest, &failed);
  window.BufPos = kFileWindowSize;
  window.WindowValid = false;
  if (got == rest) return n;
  return StopStoredRead(slot, at, room + static_cast<int32_t>(got), n, failed);
}

int32_t FileIO::StopStoredRead(T_FileDesc& slot, int32_t at, int32_t got, int32_t n, bool failed) {
  slot.Pos = at + got;
  if (slot.Reader == ReadMode::kWindow) {
    // The window stands used up in front of Pos with Src there, as after a
    // large read: what of it did come is not served again without a refill.
    slot.SrcPos = int64_t{slot.DataStart} + slot.Pos;
    slot.Window.BufPos = kFileWindowSize;
    slot.Window.WindowValid = false;
  }
  // The read's own bytes all came; only the window's bytes behind them
  // failed, and the next read asks the file for them again.
  if (got == n) return n;
  slot.ReadFault = failed ? kOsReadFault : kOsHandleEof;
  return got > 0 ? got : ReportReadFault(slot);
}

// Our choice: a read that meets a failed or short read of the file fails
// with error 2 and the code an open gives the same fault (30 for a failed
// read, 38 for a file that ends before its data does), naming the file.
int32_t FileIO::ReportReadFault(const T_FileDesc& slot) {
  return errors_.ReportError(kErrFileNotFound, {slot.Name, slot.ReadFault});
}

int32_t FileIO::MoveWindow(T_FileDesc& slot, int64_t delta) {
  WindowState& window = slot.Window;
  const int64_t in_window = int64_t{window.BufPos} + delta;
  if (window.WindowValid && in_window >= 0 && in_window < kFileWindowSize) {
    window.BufPos = static_cast<int32_t>(in_window);
    return slot.Pos;
  }
  slot.SrcPos = int64_t{slot.DataStart} + slot.Pos;
  const int64_t file_bytes = std::min<int64_t>(kFileWindowSize, int64_t{slot.Size} - slot.Pos);
  const int64_t got = ReadFully(slot.Src.get(), &slot.SrcPos, window.Data.get(), kFileWindowSize);
  if (got >= file_bytes) {
    window.BufPos = 0;
    window.WindowValid = true;
    return slot.Pos;
  }
  // Our choice: a move whose refill fails still succeeds, since it counts no
  // byte as read: the window stands used up in front of the new Pos with Src
  // there, so the next read asks the file again and reports what it meets.
  slot.SrcPos = int64_t{slot.DataStart} + slot.Pos;
  window.BufPos = kFileWindowSize;
  window.WindowValid = false;
  return slot.Pos;
}

}  // namespace xolt
