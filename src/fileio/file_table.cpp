// FileTable: finding a free slot, checking handles, and the two options.
#include <limits>
#include <new>

#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"

namespace xolt {

int32_t MapOpenMode(int32_t external_mode) {
  int32_t flags = 0;
  if (external_mode & FOPEN_VOLUMES) flags |= OPEN_VOLUME;
  if (external_mode & FOPEN_DISK) flags |= OPEN_DISK;
  if (external_mode & FOPEN_DISKREQUIRED) flags |= OPEN_DISKREQUIRED | OPEN_VOLUME | OPEN_DISK;
  if (external_mode & FOPEN_RAW) flags |= OPEN_RAW;
  if (external_mode & FOPEN_NOBUFFER) flags |= OPEN_NOBUFFER;
  return flags;
}

FileIO::FileIO(Platform& platform, XOLTCORE& catalogue)
    : platform_(platform),
      catalogue_(catalogue),
      file_table_(new (std::nothrow) T_FileDesc[kMaxFiles]),
      slot_count_(file_table_ ? kMaxFiles : 0) {}

// Unload releases the table; a handle still open loses its file and buffers
// with it, as the slot owns them.
FileIO::~FileIO() = default;

int32_t FileIO::AllocFileSlot(std::string_view name) {
  for (int32_t i = 0; i < slot_count_; ++i) {
    T_FileDesc& slot = file_table_[static_cast<size_t>(i)];
    // A free slot holds nothing: a close and a failed open clear it, and it
    // stays free until the open succeeds.
    if (slot.Mode == -1) return i;
  }
  return errors_.ReportError(kErrNoFileHandle, {name});
}

int32_t FileIO::CheckFileHandle(int32_t handle, int32_t required_bits) {
  errors_.ClearError();
  if (handle < 0 || handle >= slot_count_) return errors_.ReportError(kErrBadFileHandle, {handle});
  const T_FileDesc& slot = file_table_[static_cast<size_t>(handle)];
  if (slot.Mode == -1) return errors_.ReportError(kErrClosedFile);
  if ((slot.Mode & required_bits) != required_bits) {
    return errors_.ReportError(kErrNotAllowed,
                               {static_cast<uint32_t>(required_bits), slot.Name, slot.SrcName});
  }
  return 0;
}

int32_t FileIO::SetMaxFiles(int32_t count) {
  errors_.ClearError();
  if (count <= 0) return slot_count_;
  for (int32_t i = 0; i < slot_count_; ++i) {
    if (file_table_[static_cast<size_t>(i)].Mode != -1) return errors_.ReportError(kErrCantResize);
  }
  // Our limit: the table's byte size must fit a signed 32-bit count, as it
  // would in the 32-bit product; beyond it, or when the memory can't be had,
  // the old table stays.
  if (static_cast<uint64_t>(count) * sizeof(T_FileDesc) >
      static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return errors_.ReportError(kErrOutOfMemory, {"xol_setmaxfiles"});
  }
  std::unique_ptr<T_FileDesc[]> table(new (std::nothrow) T_FileDesc[static_cast<size_t>(count)]);
  if (!table) return errors_.ReportError(kErrOutOfMemory, {"xol_setmaxfiles"});
  const int32_t before = slot_count_;
  file_table_ = std::move(table);
  slot_count_ = count;
  return before;
}

int32_t FileIO::SetWholeFileLimit(int32_t value) {
  errors_.ClearError();
  const uint32_t before = whole_file_limit_;
  if (value > 0) whole_file_limit_ = static_cast<uint32_t>(value);
  return static_cast<int32_t>(before);
}

uint32_t FileIO::FreePhysicalMemory() { return platform_.FreePhysicalMemory(); }

}  // namespace xolt
