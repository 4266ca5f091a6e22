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

// Tops InBuf up behind its InFill bytes from Src (or from the bytes read
// ahead), never beyond PackedSize. A failed or short read is not reported:
// the decoder then runs out of input and the stream ends as damaged.
bool TopUpInput(T_FileDesc& slot, ReadAhead& ahead) {
  LzuStreamState& stream = slot.Stream;
  const int64_t room = kLzuBufferCapacity - stream.InFill;
  const int64_t want = std::min(room, stream.PackedLeft);
  if (want <= 0) return true;
  uint8_t* const to = stream.InBuf.get() + stream.InFill;
  const int64_t got = slot.SrcReadAhead && ahead.Read(slot.Src, &slot.SrcPos, to, want)
                          ? want
                          : ReadFully(slot.Src.get(), &slot.SrcPos, to, want);
  stream.InFill += static_cast<int32_t>(got);
  stream.PackedLeft -= got;
  return got == want;
}

}  // namespace

int32_t FileIO::ReadLzuStream(T_FileDesc& slot, int32_t at, uint8_t* out, int32_t n) {
  LzuStreamState& stream = slot.Stream;
  int32_t done = 0;
  int32_t left = n;
  for (;;) {
    const int32_t room = kLzuLimit - stream.BufPos;
    const int32_t have = LzuBytesAhead(stream);
    if (left <= have) {
      std::memcpy(out + done, stream.Data.get() + stream.BufPos, static_cast<size_t>(left));
      stream.BufPos += left;
      return n;
    }
    std::memcpy(out + done, stream.Data.get() + stream.BufPos, static_cast<size_t>(have));
    stream.BufPos += have;
    done += have;
    if (have < room) {
      // The stream ended before Size: only decoded bytes count as read, so
      // this read delivers what came before the damage and the next one
      // (which finds nothing ahead) fails.
      slot.Pos = at + done;
      return done > 0 ? done : ReportStreamDamage(slot);
    }
    left -= room;
    SlideLzuWindow(slot);
  }
}

int32_t FileIO::MoveLzuStream(T_FileDesc& slot, int32_t before, int64_t delta) {
  LzuStreamState& stream = slot.Stream;
  if (delta < 0) {
    if (slot.Pos != 0) {
      slot.Pos = before;
      return errors_.ReportError(kErrSeekBackPacked, {slot.Name, slot.SrcName});
    }
    // Restart from the first packed byte. A fresh open that fails keeps
    // the file we have; failures here are not reported.
    // The volume cache's file is shared and read at our own offsets, so it
    // is kept; only a file of this handle's own is opened again.
    int32_t os_error = 0;
    if (!slot.SrcCached) {
      if (auto fresh = platform_.OpenRead(slot.SrcName, &os_error)) slot.Src = std::move(fresh);
    }
    StartLzuStream(slot);
    return slot.Pos;
  }
  const int64_t target = slot.Pos;
  int64_t left = delta;
  for (;;) {
    const int32_t room = kLzuLimit - stream.BufPos;
    const int32_t have = LzuBytesAhead(stream);
    if (left <= have) {
      stream.BufPos += static_cast<int32_t>(left);
      return slot.Pos;
    }
    if (have < room) {
      // Our choice: a move beyond the bytes that the stream could decode
      // fails with the damage error and leaves Pos at the end of those
      // bytes, since the window has already been moved past the old Pos
      // and a stream can't go back to it.
      stream.BufPos += have;
      slot.Pos = static_cast<int32_t>(target - left + have);
      return ReportStreamDamage(slot);
    }
    left -= room;
    SlideLzuWindow(slot);
  }
}

bool FileIO::StartLzuStream(T_FileDesc& slot) {
  LzuStreamState& stream = slot.Stream;
  stream.InPos = stream.WinFill = stream.BufPos = stream.InFill = 0;
  stream.StreamEnded = stream.StreamDamaged = false;
  const int32_t packed_size = LoadLE32Signed(slot.Head + 4);
  stream.PackedLeft =
      std::min<int64_t>(int64_t{slot.StoredSize} - static_cast<int64_t>(kLzuHeadSize), packed_size);
  slot.SrcPos = int64_t{slot.DataStart} + int64_t{kLzuHeadSize};
  const bool ok = slot.Src && TopUpInput(slot, read_ahead_);
  // The window needs no clearing: until the end nothing beyond the decoded
  // bytes is read, and at the end FillLzuWindow zeroes what lies behind them.
  FillLzuWindow(slot);
  return ok;
}

void FileIO::FillLzuWindow(T_FileDesc& slot) {
  LzuStreamState& stream = slot.Stream;
  while (!stream.StreamEnded) {
    size_t in_pos = static_cast<size_t>(stream.InPos);
    size_t out_pos = static_cast<size_t>(stream.WinFill);
    const LzuStatus status =
        UnpackLzuPart(stream.InBuf.get(), static_cast<size_t>(stream.InFill), &in_pos,
                      stream.Data.get(), kLzuBufferCapacity, &out_pos, kLzuLimit, kLzuLimit);
    stream.InPos = static_cast<int32_t>(in_pos);
    stream.WinFill = static_cast<int32_t>(out_pos);
    if (stream.InPos >= kLzuLimit) {
      std::memmove(stream.InBuf.get(), stream.InBuf.get() + stream.InPos,
                   static_cast<size_t>(stream.InFill - stream.InPos));
      stream.InFill -= stream.InPos;
      stream.InPos = 0;
      TopUpInput(slot, read_ahead_);
    }
    if (status == LzuStatus::kEnd || status == LzuStatus::kDamaged) {
      // A stream that breaks a rule (a bad distance, a cut-off stream, no end
      // marker, output beyond the window, a refill that failed) ends there,
      // as does one whose end marker comes before Size: the reader delivers
      // what was decoded and fails past it (LzuBytesAhead).
      stream.StreamEnded = true;
      stream.StreamDamaged = status == LzuStatus::kDamaged;
      break;
    }
    if (stream.WinFill >= kLzuLimit) return;
  }
  // Past the end the window holds zeros, so no stale window byte can ever
  // be taken for a decoded one.
  const size_t fill = static_cast<size_t>(std::max(stream.WinFill, 0));
  std::memset(stream.Data.get() + fill, 0, kLzuBufferCapacity - fill);
}

int32_t FileIO::LzuBytesAhead(const LzuStreamState& stream) {
  const int32_t room = kLzuLimit - stream.BufPos;
  // Until its end the window is filled to at least kLzuLimit.
  if (!stream.StreamEnded) return room;
  return std::clamp(stream.WinFill - stream.BufPos, 0, room);
}

// Our choice: a stream that can't supply the bytes up to its Size fails the
// read (or move) that finds no decoded byte ahead with error 2 and code 13,
// naming the file, like the open of the same damage unpacked whole.
int32_t FileIO::ReportStreamDamage(const T_FileDesc& slot) {
  return errors_.ReportError(kErrFileNotFound, {slot.Name, kOsInvalidData});
}

void FileIO::SlideLzuWindow(T_FileDesc& slot) {
  LzuStreamState& stream = slot.Stream;
  stream.WinFill -= kLzuSlide;
  if (stream.WinFill > 0) {
    std::memmove(stream.Data.get(), stream.Data.get() + kLzuSlide,
                 static_cast<size_t>(stream.WinFill));
  } else {
    stream.WinFill = 0;  // only after the end: nothing to keep
  }
  stream.BufPos = kLzuLimit - kLzuSlide;
  FillLzuWindow(slot);
}

}  // namespace xolt
