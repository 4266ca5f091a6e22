// Reading, moving, asking and closing an open handle.
#include <algorithm>
#include <cstring>

#include "fileio/file_io.h"
#include "util/read_fully.h"

namespace xolt {

int32_t FileIO::ReadFileHandle(int32_t handle, void* buffer, int32_t count) {
  if (int32_t rc = CheckFileHandle(handle, 1); rc < 0) return rc;
  T_FileDesc& slot = file_table_[static_cast<size_t>(handle)];
  // Our choice: a negative count or a null buffer reads nothing, leaves Pos
  // where it was and returns 0, as a read of no bytes does.
  if (count <= 0 || buffer == nullptr) return 0;
  // In 64 bits, so a count near 2^31 is cut like any other.
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, int64_t{slot.Size} - slot.Pos));
  if (n <= 0) return 0;
  const int32_t at = slot.Pos;
  slot.Pos += n;
  auto* out = static_cast<uint8_t*>(buffer);

  if (slot.Method == kMethodWhole) {
    std::memcpy(out, slot.Data.get() + slot.DataOffset + at, static_cast<size_t>(n));
    return n;
  }
  if (slot.Method & kMethodLzuStream) {
    int32_t done = 0;
    int32_t left = n;
    for (;;) {
      const int32_t room = kLzuLimit - slot.BufPos;
      const int32_t have = LzuBytesAhead(slot);
      if (left <= have) {
        std::memcpy(out + done, slot.Data.get() + slot.BufPos, static_cast<size_t>(left));
        slot.BufPos += left;
        return n;
      }
      std::memcpy(out + done, slot.Data.get() + slot.BufPos, static_cast<size_t>(have));
      slot.BufPos += have;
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
  if (!slot.Data) {
    // Our choice: a handle opened without a buffer reads straight from Src at
    // DataStart + Pos, so it serves the same bytes as any other stored file.
    slot.SrcPos = int64_t{slot.DataStart} + at;
    ReadOrZero(slot.Src.get(), &slot.SrcPos, out, n);
    return n;
  }
  const int32_t room = kFileWindowSize - slot.BufPos;
  if (n <= room) {
    std::memcpy(out, slot.Data.get() + slot.BufPos, static_cast<size_t>(n));
    slot.BufPos += n;
    return n;
  }
  // Src stands right behind the window. Either way the window afterwards
  // holds the 4,096 bytes that start at Pos - BufPos, with Src right behind
  // them, so every later read and move sees the file's own bytes.
  std::memcpy(out, slot.Data.get() + slot.BufPos, static_cast<size_t>(room));
  const int32_t rest = n - room;
  if (rest < kFileWindowSize) {
    // Refill first and serve the rest from the window: one transfer.
    ReadOrZero(slot.Src.get(), &slot.SrcPos, slot.Data.get(), kFileWindowSize);
    std::memcpy(out + room, slot.Data.get(), static_cast<size_t>(rest));
    slot.BufPos = rest;
    slot.WindowValid = true;
  } else {
    // Large reads go straight to the caller and leave the window used up
    // (BufPos at its end, Src right behind) instead of refilling it, so a run
    // of large reads costs one transfer each. Its bytes are stale: a move
    // back into it refills.
    ReadOrZero(slot.Src.get(), &slot.SrcPos, out + room, rest);
    slot.BufPos = kFileWindowSize;
    slot.WindowValid = false;
  }
  return n;
}

int32_t FileIO::MoveFilePos(int32_t handle, int64_t delta) {
  if (int32_t rc = CheckFileHandle(handle, 1); rc < 0) return rc;
  T_FileDesc& slot = file_table_[static_cast<size_t>(handle)];
  const int64_t target = int64_t{slot.Pos} + delta;
  if (target > slot.Size) return errors_.ReportError(kErrSeekPastEnd, {slot.Name, slot.SrcName});
  if (target < 0) return errors_.ReportError(kErrSeekBeforeStart, {slot.Name, slot.SrcName});
  const int32_t before = slot.Pos;
  slot.Pos = static_cast<int32_t>(target);
  if (delta == 0 || slot.Method == kMethodWhole) return slot.Pos;

  if (slot.Method & kMethodLzuStream) {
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
    int64_t left = delta;
    for (;;) {
      const int32_t room = kLzuLimit - slot.BufPos;
      const int32_t have = LzuBytesAhead(slot);
      if (left <= have) {
        slot.BufPos += static_cast<int32_t>(left);
        return slot.Pos;
      }
      if (have < room) {
        // Our choice: a move beyond the bytes that the stream could decode
        // fails with the damage error and leaves Pos at the end of those
        // bytes, since the window has already been moved past the old Pos
        // and a stream can't go back to it.
        slot.BufPos += have;
        slot.Pos = static_cast<int32_t>(target - left + have);
        return ReportStreamDamage(slot);
      }
      left -= room;
      SlideLzuWindow(slot);
    }
  }
  if (!slot.Data) return slot.Pos;  // no buffer: the next read seeks itself
  const int64_t in_window = int64_t{slot.BufPos} + delta;
  if (slot.WindowValid && in_window >= 0 && in_window < kFileWindowSize) {
    slot.BufPos = static_cast<int32_t>(in_window);
    return slot.Pos;
  }
  slot.SrcPos = int64_t{slot.DataStart} + slot.Pos;
  ReadOrZero(slot.Src.get(), &slot.SrcPos, slot.Data.get(), kFileWindowSize);
  slot.BufPos = 0;
  slot.WindowValid = true;
  return slot.Pos;
}

int32_t FileIO::SeekFileHandle(int32_t handle, int32_t position) {
  if (int32_t rc = CheckFileHandle(handle, 0); rc < 0) return rc;
  return MoveFilePos(handle, int64_t{position} - Slot(handle).Pos);
}

int32_t FileIO::SeekFileHandleRel(int32_t handle, int32_t delta) {
  if (int32_t rc = CheckFileHandle(handle, 0); rc < 0) return rc;
  return MoveFilePos(handle, delta);
}

int32_t FileIO::TellFileHandle(int32_t handle) {
  if (int32_t rc = CheckFileHandle(handle, 0); rc < 0) return rc;
  return Slot(handle).Pos;
}

int32_t FileIO::FileHandleSize(int32_t handle) {
  if (int32_t rc = CheckFileHandle(handle, 0); rc < 0) return rc;
  return Slot(handle).Size;
}

int32_t FileIO::CloseFileHandle(int32_t handle) {
  if (int32_t rc = CheckFileHandle(handle, 0); rc < 0) return rc == -kErrClosedFile ? 0 : rc;
  T_FileDesc& slot = file_table_[static_cast<size_t>(handle)];
  if (slot.DataCapacity > spare_capacity_ && slot.DataCapacity <= kSpareLimit) {
    spare_ = std::move(slot.Data);
    spare_capacity_ = slot.DataCapacity;
  }
  // Destroying the slot's record closes Src (or lets go of the volume
  // cache's file) and releases InBuf and Data.
  slot = T_FileDesc{};
  return 0;
}

int32_t FileIO::GetFileInfo(int32_t handle, FileInfoRecord* record) {
  if (int32_t rc = CheckFileHandle(handle, 0); rc < 0) return rc;
  // Our choice: a null record is written nothing and the call succeeds.
  if (!record) return errors_.LastErrorCode();
  const T_FileDesc& slot = Slot(handle);
  std::memset(record, 0, sizeof *record);
  // Our choice: a name too long for its field is cut to 255 characters, so
  // the zero byte at the end of each field always stays.
  std::memcpy(record->Name, slot.Name.data(), std::min(slot.Name.size(), sizeof record->Name - 1));
  std::memcpy(record->SrcName, slot.SrcName.data(),
              std::min(slot.SrcName.size(), sizeof record->SrcName - 1));
  record->StoredSize = slot.StoredSize;
  record->Size = slot.Size;
  record->Reserved = 0;
  record->Method = slot.Method;
  return errors_.LastErrorCode();
}

}  // namespace xolt
