// FileIO: the error state and file access. Every open file lives in one slot
// of FileTable; the handle the host holds is the slot's index.
#ifndef XOLT_FILEIO_FILE_IO_H_
#define XOLT_FILEIO_FILE_IO_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "catalogue/dir_table.h"
#include "fileio/error_state.h"
#include "fileio/lzu.h"
#include "fileio/read_ahead.h"
#include "fileio/spare_buffer.h"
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

inline constexpr int32_t kFileWindowSize = 4096;  // the window of a large stored file
// An LZU stream decodes into a 65,536-byte output window from a 65,536-byte
// input buffer, both consumed up to offset 32,768 and slid or refilled then.
inline constexpr int32_t kLzuWindowSize = 65536;
inline constexpr int32_t kLzuLimit = 32768;
inline constexpr int32_t kLzuSlide = 28672;
// A block that starts just below a limit runs up to a whole block beyond it,
// past the window's 65,536 bytes. Both buffers have room behind the window
// for that, and the input is topped up to its capacity, so such a block
// finds its packed bytes and its room and is never taken for damage.
inline constexpr int32_t kLzuBufferSlack = 512;
inline constexpr int32_t kLzuBufferCapacity = kLzuWindowSize + kLzuBufferSlack;
static_assert(kLzuLimit - 1 + kLzuBlockMaxOutput <= size_t{kLzuBufferCapacity},
              "a block begun below the limit fits the output window");
static_assert(kLzuLimit - 1 + kLzuBlockMaxInput <= size_t{kLzuBufferCapacity},
              "a block begun below the limit finds its input in the buffer");
static_assert(kLzuSlide <= kLzuLimit && kLzuLimit < kLzuWindowSize,
              "a slide leaves the read position, kLzuLimit - kLzuSlide, inside the window");

// The "Code: %d" of a file that neither the volumes nor the disk have: not a
// Windows error number, so a host can tell it from the system's answers.
inline constexpr int32_t kNotFoundAnywhere = 255;

int32_t MapOpenMode(int32_t external_mode);

// How an open handle reads. Each way keeps its own state in the slot and
// has its own read and move; Method is what GetFileInfo reports of it.
enum class ReadMode : uint8_t {
  kWhole,       // the whole content in memory (kMethodWhole)
  kWindow,      // a stored file through a 4,096-byte window (kMethodWindow)
  kUnbuffered,  // a stored file read straight from Src (kMethodWindow, OPEN_NOBUFFER)
  kLzuStream,   // a packed file decoded while it is read forward (kMethodLzuStream)
};

// A file held whole: its bytes start DataOffset bytes into Data.
struct WholeState {
  ByteBuffer Data;
  size_t DataOffset = 0;
};

// A stored file read through its window: Data holds the bytes from
// Pos - BufPos on, with Src right behind them (a file shorter than a head
// lies in it whole, and no position leaves it).
struct WindowState {
  std::unique_ptr<uint8_t[]> Data;
  int32_t BufPos = 0;
  // False after a large read went straight to the caller and left BufPos at
  // the window's end without refilling it; a move back then refills instead
  // of serving stale bytes.
  bool WindowValid = true;
};

// An LZU stream: Data is the output window, the reader at BufPos and the
// decoded bytes up to WinFill; InBuf holds InFill packed bytes, the decoder
// at InPos, and PackedLeft packed bytes are still in Src behind them. Reads
// never go beyond PackedSize, so a stream is never fed the bytes of whatever
// follows it in a volume.
struct LzuStreamState {
  std::unique_ptr<uint8_t[]> Data;
  std::unique_ptr<uint8_t[]> InBuf;
  int32_t BufPos = 0;
  int32_t WinFill = 0;
  int32_t WinSize = 0;
  int32_t InPos = 0;
  int32_t InFill = 0;
  int32_t InBufSize = 0;
  int64_t PackedLeft = 0;
  bool StreamEnded = false;    // the end marker has been met (or the stream broke)
  bool StreamDamaged = false;  // the decoder met a broken rule
};

// One slot. Mode -1 marks it free; a slot in use owns its buffers and file.
struct T_FileDesc {
  int32_t Mode = -1;
  std::string Name;
  std::string SrcName;
  // Handles of one volume on the hard disk share the volume cache's open
  // file, so every read names its offset: SrcPos is where this slot's next
  // read of Src starts, and no other handle can move it.
  std::shared_ptr<File> Src;
  int64_t SrcPos = 0;
  bool SrcCached = false;  // Src is the volume cache's file
  // Src is a kept volume whose identity every open checks, so an open may
  // take its bytes from what an earlier one read ahead.
  bool SrcReadAhead = false;
  int32_t StoredSize = 0;
  int32_t Size = 0;
  int32_t DataStart = 0;
  int32_t Pos = 0;
  uint32_t Method = kMethodWindow;
  // Not 0 once a read of a stored file met a failed (kOsReadFault) or short
  // (kOsHandleEof) read of Src: Pos stands behind the last byte that came,
  // and reads fail with this code until a move of the handle.
  int32_t ReadFault = 0;
  uint8_t Head[16] = {};
  ReadMode Reader = ReadMode::kWindow;
  WholeState Whole;
  WindowState Window;
  LzuStreamState Stream;

  // Frees the slot: closes Src (or lets go of the volume cache's file),
  // releases the buffers and sets Mode to -1. The two names keep their
  // memory, so the slot's next open copies its paths without allocating.
  void Clear() {
    std::string name = std::move(Name);
    std::string src_name = std::move(SrcName);
    *this = T_FileDesc{};
    name.clear();
    src_name.clear();
    Name = std::move(name);
    SrcName = std::move(src_name);
  }
};

// How long a kept volume is served before its path is walked again to see
// that it still leads to it (see volume_cache.cpp).
inline constexpr std::chrono::milliseconds kPathCheckInterval{10};

// Our choice: up to 8 volumes stay open at once, the least recently used
// making room; a game's data seldom spans more, and each costs one open file.
inline constexpr size_t kVolumeCacheSize = 8;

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
  // An open that can't get memory fails with error 2 and code 8
  // (ERROR_NOT_ENOUGH_MEMORY) and leaves every slot as it was.
  int32_t OpenFileHandle(std::string_view path, int32_t flags);

  // Handle operations; each starts with CheckFileHandle.
  int32_t ReadFileHandle(int32_t handle, void* buffer, int32_t count);
  int32_t SeekFileHandle(int32_t handle, int32_t position);
  int32_t SeekFileHandleRel(int32_t handle, int32_t delta);
  int32_t TellFileHandle(int32_t handle);
  int32_t FileHandleSize(int32_t handle);
  int32_t CloseFileHandle(int32_t handle);
  int32_t GetFileInfo(int32_t handle, FileInfoRecord* record);

  // Closes the open volume files that opens reuse (handles that still read
  // from one keep it until they close). The start and the stop of the
  // library's work call it, as the table the files were opened for goes.
  void CloseVolumeFiles();

  int32_t SlotCount() const { return slot_count_; }
  const T_FileDesc& Slot(int32_t handle) const { return file_table_[static_cast<size_t>(handle)]; }

 private:
  // Both seeks end here with the move relative to Pos; 64 bits so that no
  // target an int32 caller can name overflows on the way.
  int32_t MoveFilePos(int32_t handle, int64_t delta);

  // Open steps (open_file.cpp). Each failure reports error 2 with the code
  // and leaves the slot free.
  // The open of the free slot at handle; may throw std::bad_alloc, which
  // OpenFileHandle turns into error 2 with code 8.
  int32_t OpenInSlot(T_FileDesc& slot, int32_t handle, std::string_view path, int32_t flags);
  int32_t FailOpen(T_FileDesc& slot, std::string_view path, int32_t code);
  // Puts the volume file of a found entry into the slot (Src, SrcPos,
  // DataStart, SrcName, sizes); 0 or the code that the open fails with.
  int32_t OpenFromVolume(T_FileDesc& slot, const T_XOLTInfo& info);
  // The volume cache (volume_cache.cpp): the open file of a volume on the
  // hard disk and its length, or nullptr when it isn't kept; and keeping one
  // with the identity it was opened with. With check set, a kept file is
  // served only while it is unchanged and its path still leads to it (see
  // StillTheVolume); one that no longer is gets dropped.
  std::shared_ptr<File> CachedVolumeFile(const std::string& path, bool check, int64_t* size);
  void CacheVolumeFile(const std::string& path, const std::shared_ptr<File>& file, int64_t size,
                       const std::optional<FileIdentity>& identity);
  // These return 0 or the code that the open fails with.
  // first holds the count (up to 4,096) bytes read at the data's start.
  int32_t OpenStored(T_FileDesc& slot, int32_t flags, std::unique_ptr<uint8_t[]> first,
                     int32_t count);
  // Reads the whole stored file into the tail of the spare buffer with one
  // read (or takes it from the bytes read ahead) and serves it from there.
  int32_t OpenFromSpare(T_FileDesc& slot, int32_t flags);
  // Where the count bytes at first that OpenPacked gets lie: the first read
  // of the file (Src stands behind them), the spare's tail, or the bytes read
  // ahead; from the spare and ahead, all StoredSize bytes are there.
  enum class PackedBytes { kFirstRead, kInSpare, kHeld };
  int32_t OpenPacked(T_FileDesc& slot, const uint8_t* first, int32_t count, PackedBytes where);
  // Unpacks the packed file whole from a copy of its packed bytes apart from
  // the capacity-byte output buffer (Whole.Data, allocated unless it has that
  // size): for a stream that in place would overtake its own input.
  int32_t UnpackOutOfPlace(T_FileDesc& slot, size_t capacity);
  // Unpacks the PackedSize bytes at packed, which lie apart from the output,
  // into Whole.Data (allocated unless it has capacity bytes already).
  int32_t UnpackFrom(T_FileDesc& slot, const uint8_t* packed, size_t capacity);
  // The slot holds its file whole in the spare buffer, offset bytes in.
  void AdoptSpare(T_FileDesc& slot, size_t offset);

  // The readers: each reads n bytes at Pos (already moved past them), or
  // moves by delta to Pos (already the target, before it was), and returns
  // what the handle operation returns.
  // A file held whole or read unbuffered (stored_readers.cpp).
  int32_t ReadWhole(T_FileDesc& slot, int32_t at, uint8_t* out, int32_t n);
  int32_t ReadUnbuffered(T_FileDesc& slot, int32_t at, uint8_t* out, int32_t n);
  // The window of a stored file (stored_readers.cpp).
  int32_t ReadWindow(T_FileDesc& slot, int32_t at, uint8_t* out, int32_t n);
  int32_t MoveWindow(T_FileDesc& slot, int64_t delta);
  // A stored read that got only got of its n bytes at at: Pos moves behind
  // them and, where the file's bytes failed to come, the fault is kept.
  // Returns what the read returns: got, or the fault's error when none came.
  int32_t StopStoredRead(T_FileDesc& slot, int32_t at, int32_t got, int32_t n, bool failed);
  // Reports a kept read fault: error 2 with the file's Name and the code,
  // the text an open gives a read of the same fault.
  int32_t ReportReadFault(const T_FileDesc& slot);
  // LZU streams (lzu_stream.cpp).
  int32_t ReadLzuStream(T_FileDesc& slot, int32_t at, uint8_t* out, int32_t n);
  int32_t MoveLzuStream(T_FileDesc& slot, int32_t before, int64_t delta);
  // Sets up the stream from its first packed byte; false when Src failed.
  bool StartLzuStream(T_FileDesc& slot);
  void FillLzuWindow(T_FileDesc& slot);
  // Moves the window by kLzuSlide, keeping the decoder's history, puts the
  // reader at kLzuLimit - kLzuSlide and decodes on.
  void SlideLzuWindow(T_FileDesc& slot);
  // Decoded bytes the reader may still take from the window before it must
  // slide (up to kLzuLimit - BufPos); fewer only once the stream has ended.
  static int32_t LzuBytesAhead(const LzuStreamState& stream);
  // Reports that a stream broke (or ended) before Size: error 2 with the
  // file's Name and code 13, the text an open gives the same damage when it
  // unpacks the file whole.
  int32_t ReportStreamDamage(const T_FileDesc& slot);

  Platform& platform_;
  XOLTCORE& catalogue_;
  ErrorState errors_;
  std::unique_ptr<T_FileDesc[]> file_table_;
  int32_t slot_count_ = 0;
  uint32_t whole_file_limit_ = kDefaultWholeFileLimit;
  SpareBuffer spare_;
  // Our choice: a close of a stream keeps its two buffers (2 x 66,048 bytes,
  // released at unload) for the next stream, because a host that streams
  // file after file (music, a long level) would otherwise pay two fresh
  // allocations and their page faults at every open.
  std::unique_ptr<uint8_t[]> spare_stream_data_;
  std::unique_ptr<uint8_t[]> spare_stream_input_;
  ReadAhead read_ahead_;
  T_XOLTInfo lookup_;  // the last open's lookup, kept for its path's memory

  // Volume files on the hard disk kept open for later opens, by the path
  // that LookupFile gives. A kept volume's length is the one taken when it
  // was opened: where the platform tells identities, an open reuses the file
  // only while it is unchanged and its path leads to it; where it tells none, a
  // volume cut short in place under a loaded table is met by the reads
  // instead (a file read whole at the open then fails it with code 38, a
  // window reads zeros past the end).
  struct CachedVolume {
    std::string Path;
    std::shared_ptr<File> file;
    int64_t size = 0;
    std::optional<FileIdentity> identity;
    uint64_t last_use = 0;
    std::chrono::steady_clock::time_point path_checked;  // when the path last led to it
  };
  // Whether a kept volume is still the file the table was loaded for (see
  // volume_cache.cpp for what is asked when).
  bool StillTheVolume(CachedVolume& volume);
  std::array<CachedVolume, kVolumeCacheSize> volume_cache_;
  uint64_t volume_uses_ = 0;
  // The table the cached files were opened for; any other empties the cache.
  uint64_t cache_generation_ = 0;
};

}  // namespace xolt

#endif  // XOLT_FILEIO_FILE_IO_H_
