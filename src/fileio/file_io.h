// FileIO: the error state and file access. Every open file lives in one slot
// of FileTable; the handle the host holds is the slot's index.
#ifndef XOLT_FILEIO_FILE_IO_H_
#define XOLT_FILEIO_FILE_IO_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/error_state.h"
#include "platform/platform.h"
#include "xolt32g.h"

namespace xolt {

class XOLTCORE;

// Internal open flags that MapOpenMode makes of the host's mode bits.
inline constexpr int32_t OPEN_NOBUFFER = 0x04;
inline constexpr int32_t OPEN_DISK = 0x10;
inline constexpr int32_t OPEN_VOLUME = 0x20;
inline constexpr int32_t OPEN_RAW = 0x40;
inline constexpr int32_t OPEN_DISKREQUIRED = 0x80;

inline constexpr uint32_t kMethodWindow = 0;
inline constexpr uint32_t kMethodWhole = 0x100;
inline constexpr uint32_t kMethodLzuStream = 0x400000;

inline constexpr int32_t kMaxFiles = 10;                     // slots at load
inline constexpr uint32_t kDefaultWholeFileLimit = 0x91000;  // 593,920

int32_t MapOpenMode(int32_t external_mode);

// One slot. Mode -1 marks it free; a slot in use owns its buffers and file.
struct T_FileDesc {
  int32_t BufPos = 0;
  int32_t WinFill = 0;
  int32_t InPos = 0;
  std::unique_ptr<uint8_t[]> InBuf;
  std::unique_ptr<uint8_t[]> Data;
  int32_t Mode = -1;
  std::unique_ptr<File> Src;
  std::string Name;
  std::string SrcName;
  int32_t StoredSize = 0;
  int32_t Size = 0;
  int32_t InBufSize = 0;
  int32_t WinSize = 0;
  int32_t DataStart = 0;
  int32_t Pos = 0;
  uint32_t Method = 0;
  uint8_t Head[16] = {};
  bool StreamEnded = false;  // the LZU end marker has been met
};

class FileIO {
 public:
  // Builds FileTable with kMaxFiles free slots and the default WholeFileLimit.
  // The catalogue is only used by opens, so it may be built after us.
  FileIO(Platform& platform, XOLTCORE& catalogue);
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;
  ~FileIO();

  ErrorState& Errors() { return errors_; }

  // Handle table and options.
  int32_t AllocFileSlot(std::string_view name);
  int32_t CheckFileHandle(int32_t handle, int32_t required_bits);
  int32_t SetMaxFiles(int32_t count);
  int32_t SetWholeFileLimit(int32_t value);
  uint32_t FreePhysicalMemory();

  // Opening; path is already prefixed, flags are internal (MapOpenMode).
  int32_t OpenFileHandle(std::string_view path, int32_t flags);

  // Handle operations; each starts with CheckFileHandle.
  int32_t ReadFileHandle(int32_t handle, void* buffer, int32_t count);
  int32_t SeekFileHandle(int32_t handle, int32_t position);
  int32_t SeekFileHandleRel(int32_t handle, int32_t delta);
  int32_t TellFileHandle(int32_t handle);
  int32_t FileHandleSize(int32_t handle);
  int32_t CloseFileHandle(int32_t handle);
  int32_t GetFileInfo(int32_t handle, FileInfoRecord* record);

  int32_t SlotCount() const { return static_cast<int32_t>(file_table_.size()); }
  const T_FileDesc& Slot(int32_t handle) const { return file_table_[static_cast<size_t>(handle)]; }

 private:
  int32_t MoveFilePos(int32_t handle, int32_t delta);

  Platform& platform_;
  XOLTCORE& catalogue_;
  ErrorState errors_;
  std::vector<T_FileDesc> file_table_;
  uint32_t whole_file_limit_ = kDefaultWholeFileLimit;
};

}  // namespace xolt

#endif  // XOLT_FILEIO_FILE_IO_H_
