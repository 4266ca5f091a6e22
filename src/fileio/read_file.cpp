// Reading, moving, asking and closing an open handle.
#include <algorithm>
#include <cstring>

#include "fileio/file_io.h"

namespace xolt {

int32_t FileIO::ReadFileHandle(int32_t handle, void* buffer, int32_t count) {
  if (int32_t rc = CheckFileHandle(handle, 1); rc < 0) return rc;
  T_FileDesc& slot = file_table_[static_cast<size_t>(handle)];
  // Our choice: a negative count or a null buffer reads nothing, leaves Pos
  // where it was and returns 0, as a read of no bytes does.
  if (count <= 0 || buffer == nullptr) return 0;
  if (slot.ReadFault != 0) return ReportReadFault(slot);
  // In 64 bits, so a count near 2^31 is cut like any other.
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, int64_t{slot.Size} - slot.Pos));
  if (n <= 0) return 0;
  const int32_t at = slot.Pos;
  slot.Pos += n;
  auto* out = static_cast<uint8_t*>(buffer);
  switch (slot.Reader) {
    case ReadMode::kWhole:
      return ReadWhole(slot, at, out, n);
    case ReadMode::kWindow:
      return ReadWindow(slot, at, out, n);
    case ReadMode::kUnbuffered:
      return ReadUnbuffered(slot, at, out, n);
    case ReadMode::kLzuStream:
      return ReadLzuStream(slot, at, out, n);
  }
  return 0;
}

int32_t FileIO::MoveFilePos(int32_t handle, int64_t delta) {
  if (int32_t rc = CheckFileHandle(handle, 1); rc < 0) return rc;
  T_FileDesc& slot = file_table_[static_cast<size_t>(handle)];
  const int64_t target = int64_t{slot.Pos} + delta;
  if (target > slot.Size) return errors_.ReportError(kErrSeekPastEnd, {slot.Name, slot.SrcName});
  if (target < 0) return errors_.ReportError(kErrSeekBeforeStart, {slot.Name, slot.SrcName});
  const int32_t before = slot.Pos;
  slot.Pos = static_cast<int32_t>(target);
  // Our choice: a read fault stays with the handle until it is moved, so a
  // host that reads on after a failed read keeps being told; any move, even
  // by nothing (a seek to xol_ftell), asks the file again from there.
  slot.ReadFault = 0;
  if (delta == 0) return slot.Pos;
  switch (slot.Reader) {
    case ReadMode::kWhole:
    case ReadMode::kUnbuffered:  // the next read seeks itself
      return slot.Pos;
    case ReadMode::kWindow:
      return MoveWindow(slot, delta);
    case ReadMode::kLzuStream:
      return MoveLzuStream(slot, before, delta);
  }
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
  if (slot.Reader == ReadMode::kWhole) spare_.Offer(slot.Whole.Data);
  if (slot.Reader == ReadMode::kLzuStream && slot.Stream.Data && slot.Stream.InBuf) {
    spare_stream_data_ = std::move(slot.Stream.Data);
    spare_stream_input_ = std::move(slot.Stream.InBuf);
  }
  slot.Clear();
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
