// The readers of bytes that lie as they are read: a file held whole in
// memory, a stored file through its window, and one read without a buffer.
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
  ReadOrZero(slot.Src.get(), &slot.SrcPos, out, n);
  return n;
}

int32_t FileIO::ReadWindow(T_FileDesc& slot, uint8_t* out, int32_t n) {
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
  if (rest < kFileWindowSize) {
    // Refill first and serve the rest from the window: one transfer.
    ReadOrZero(slot.Src.get(), &slot.SrcPos, window.Data.get(), kFileWindowSize);
    std::memcpy(out + room, window.Data.get(), static_cast<size_t>(rest));
    window.BufPos = rest;
    window.WindowValid = true;
  } else {
    // Large reads go straight to the caller and leave the window used up
    // (BufPos at its end, Src right behind) instead of refilling it, so a run
    // of large reads costs one transfer each. Its bytes are stale: a move
    // back into it refills.
    ReadOrZero(slot.Src.get(), &slot.SrcPos, out + room, rest);
    window.BufPos = kFileWindowSize;
    window.WindowValid = false;
  }
  return n;
}

int32_t FileIO::MoveWindow(T_FileDesc& slot, int64_t delta) {
  WindowState& window = slot.Window;
  const int64_t in_window = int64_t{window.BufPos} + delta;
  if (window.WindowValid && in_window >= 0 && in_window < kFileWindowSize) {
    window.BufPos = static_cast<int32_t>(in_window);
    return slot.Pos;
  }
  slot.SrcPos = int64_t{slot.DataStart} + slot.Pos;
  ReadOrZero(slot.Src.get(), &slot.SrcPos, window.Data.get(), kFileWindowSize);
  window.BufPos = 0;
  window.WindowValid = true;
  return slot.Pos;
}

}  // namespace xolt
