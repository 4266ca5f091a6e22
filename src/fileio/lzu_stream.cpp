// LZU streams: a packed file that is too large to unpack whole is decoded
// piece by piece into a 65,536-byte output window while it is read forward.
#include <algorithm>
#include <cstring>

#include "fileio/file_io.h"
#include "fileio/lzu.h"
#include "util/little_endian.h"
#include "util/read_fully.h"

namespace xolt {
namespace {

// Tops InBuf up behind its InFill bytes from Src, never beyond PackedSize.
// A failed or short read is not reported: the decoder then runs out of input
// and the stream ends as damaged.
bool TopUpInput(T_FileDesc& slot) {
  const int64_t room = kLzuBufferCapacity - slot.InFill;
  const int64_t want = std::min(room, slot.PackedLeft);
  if (want <= 0) return true;
  const int64_t got = ReadFully(slot.Src.get(), &slot.SrcPos, slot.InBuf.get() + slot.InFill, want);
  slot.InFill += static_cast<int32_t>(got);
  slot.PackedLeft -= got;
  return got == want;
}

}  // namespace

bool FileIO::StartLzuStream(T_FileDesc& slot) {
  slot.InPos = slot.WinFill = slot.BufPos = slot.InFill = 0;
  slot.StreamEnded = slot.StreamDamaged = false;
  slot.PackedLeft = int64_t{slot.StoredSize} - static_cast<int64_t>(kLzuHeadSize);
  const int32_t packed_size = LoadLE32Signed(slot.Head + 4);
  slot.PackedLeft = std::min<int64_t>(slot.PackedLeft, packed_size);
  slot.SrcPos = int64_t{slot.DataStart} + int64_t{kLzuHeadSize};
  const bool ok = slot.Src && TopUpInput(slot);
  std::memset(slot.Data.get(), 0, kLzuBufferCapacity);
  FillLzuWindow(slot);
  return ok;
}

void FileIO::FillLzuWindow(T_FileDesc& slot) {
  while (!slot.StreamEnded) {
    size_t in_pos = static_cast<size_t>(slot.InPos);
    size_t out_pos = static_cast<size_t>(slot.WinFill);
    const LzuStatus status =
        UnpackLzuPart(slot.InBuf.get(), static_cast<size_t>(slot.InFill), &in_pos, slot.Data.get(),
                      kLzuBufferCapacity, &out_pos, kLzuLimit, kLzuLimit);
    slot.InPos = static_cast<int32_t>(in_pos);
    slot.WinFill = static_cast<int32_t>(out_pos);
    if (slot.InPos >= kLzuLimit) {
      std::memmove(slot.InBuf.get(), slot.InBuf.get() + slot.InPos,
                   static_cast<size_t>(slot.InFill - slot.InPos));
      slot.InFill -= slot.InPos;
      slot.InPos = 0;
      TopUpInput(slot);
    }
    if (status == LzuStatus::kEnd || status == LzuStatus::kDamaged) {
      // A stream that breaks a rule (a bad distance, a cut-off stream, no end
      // marker, output beyond the window, a refill that failed) ends there,
      // as does one whose end marker comes before Size: the reader delivers
      // what was decoded and fails past it (LzuBytesAhead).
      slot.StreamEnded = true;
      slot.StreamDamaged = status == LzuStatus::kDamaged;
      break;
    }
    if (slot.WinFill >= kLzuLimit) return;
  }
  // Past the end the window holds zeros, so no stale window byte can ever
  // be taken for a decoded one.
  const size_t fill = static_cast<size_t>(std::max(slot.WinFill, 0));
  std::memset(slot.Data.get() + fill, 0, kLzuBufferCapacity - fill);
}

int32_t FileIO::LzuBytesAhead(const T_FileDesc& slot) {
  const int32_t room = kLzuLimit - slot.BufPos;
  // Until its end the window is filled to at least kLzuLimit.
  if (!slot.StreamEnded) return room;
  return std::clamp(slot.WinFill - slot.BufPos, 0, room);
}

// Our choice: a stream that can't supply the bytes up to its Size fails the
// read (or move) that finds no decoded byte ahead with error 2 and code 13,
// naming the file, like the open of the same damage unpacked whole.
int32_t FileIO::ReportStreamDamage(const T_FileDesc& slot) {
  return errors_.ReportError(kErrFileNotFound, {slot.Name, kOsInvalidData});
}

void FileIO::SlideLzuWindow(T_FileDesc& slot) {
  slot.WinFill -= kLzuSlide;
  if (slot.WinFill > 0) {
    std::memmove(slot.Data.get(), slot.Data.get() + kLzuSlide, static_cast<size_t>(slot.WinFill));
  } else {
    slot.WinFill = 0;  // only after the end: nothing to keep
  }
  slot.BufPos = kLzuLimit - kLzuSlide;
  FillLzuWindow(slot);
}

}  // namespace xolt
