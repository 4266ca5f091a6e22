// The real Windows calls behind the platform interface, all in their ANSI
// form so that names keep the bytes the host gave us.
#include "platform/win32_platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// <windows.h> spells the API's own ReplaceFile as a macro, which would rename
// our method of the same name.
#undef ReplaceFile

#include <cstring>
#include <limits>
#include <new>

namespace xolt {
namespace {

// The numbers the other platforms and the file access give are the system's.
static_assert(kOsFileNotFound == ERROR_FILE_NOT_FOUND && kOsPathNotFound == ERROR_PATH_NOT_FOUND &&
              kOsTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES &&
              kOsAccessDenied == ERROR_ACCESS_DENIED &&
              kOsNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY &&
              kOsInvalidData == ERROR_INVALID_DATA && kOsWriteProtect == ERROR_WRITE_PROTECT &&
              kOsNotReady == ERROR_NOT_READY && kOsSeekFailed == ERROR_SEEK &&
              kOsReadFault == ERROR_READ_FAULT && kOsGenFailure == ERROR_GEN_FAILURE &&
              kOsSharingViolation == ERROR_SHARING_VIOLATION && kOsHandleEof == ERROR_HANDLE_EOF &&
              kOsFileExists == ERROR_FILE_EXISTS &&
              kOsInvalidParameter == ERROR_INVALID_PARAMETER && kOsDiskFull == ERROR_DISK_FULL &&
              kOsInvalidName == ERROR_INVALID_NAME &&
              kOsNameTooLong == ERROR_FILENAME_EXCED_RANGE &&
              kOsFileTooLarge == ERROR_FILE_TOO_LARGE && kOsFileChanged == ERROR_FILE_INVALID &&
              kOsIoDevice == ERROR_IO_DEVICE && kOsCantResolveName == ERROR_CANT_RESOLVE_FILENAME);

// The API takes zero-terminated names, so a name with a zero byte inside
// would silently mean a shorter name, and a write could land on another
// file. Such a name is refused as Windows refuses any other invalid one.
bool ToCPath(std::string_view path, std::string* out) {
  if (path.find('\0') != std::string_view::npos) return false;
  out->assign(path);
  return true;
}

// Our choice: a time that the DOS format can't hold (before 1980) is given
// as 0 rather than as "no time", because the file is there; 0 is also what
// PackDosTime gives for a year it can't hold.
uint32_t PackLocalDosTime(const FILETIME& utc) {
  FILETIME local;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time)) {
    return 0;
  }
  return static_cast<uint32_t>(date) << 16 | time;
}

// Opens a file or a directory only to read or change its attributes and
// times, letting everyone else keep it open in any way.
HANDLE OpenForAttributes(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether an open for attributes alone failed because a file is there that
// we may not open now (another process holds it, or we may not look at it),
// rather than because nothing is.
bool RefusedButThere(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Only a disk file is a file for us: a device name (NUL, COM1, AUX.XOL in
// any folder) or a pipe reports attributes like a plain file, and opens as
// one that reads nothing or waits. Whether a non-directory name is a device
// is known only from a handle, which an open for attributes alone gets
// without disturbing the device or any other opener. A name that no such
// open reaches is no file either, unless the refusal says a file is there.
// Our choice: such a refused name is a file like any other, for the
// attributes, the last-write time (both from the directory entry), the
// existence tests and the searches; an open of it then fails with the
// refusal's own code (32 or 5), which says why, and never reads a device,
// as OpenRead checks the handle's type. Windows itself never refuses an
// attributes-only open of a file that another process holds, so a held
// file is there on every system; calling a refused one missing would make
// the existence test and the listing disagree about one name.
bool IsDiskFileName(const std::string& name) {
  const HANDLE handle = OpenForAttributes(name, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return RefusedButThere(GetLastError());
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return disk;
}

// The identity of an open handle: its volume's serial number and its file
// index, size and last-write time.
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return std::nullopt;
  // A folder opened for its attributes is on the disk too, but no file.
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  // FILETIME counts 100-ns ticks from 1601; ours count from 1970, as the
  // POSIX platform's do, so both products tell a file alike.
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;
  FileIdentity identity;
  identity.size =
      static_cast<int64_t>(uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow);
  identity.write_time =
      static_cast<int64_t>(uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
                           information.ftLastWriteTime.dwLowDateTime) -
      kTicksFrom1601To1970;
  identity.device = information.dwVolumeSerialNumber;
  identity.file_id = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  return identity;
}

class Win32File final : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override { CloseHandle(handle_); }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  int32_t Read(void* buffer, int32_t count) override {
    if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
    if (count == 0) return 0;  // ReadFile may refuse a null buffer even for no bytes
    DWORD read = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(count), &read, nullptr)) return -1;
    return static_cast<int32_t>(read);
  }

  int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
    if (count < 0 || (count > 0 && buffer == nullptr) || position < 0) return -1;
    if (count == 0) return 0;
    // On a handle opened for synchronous reading the offset in OVERLAPPED
    // makes the read positional (and moves the file pointer behind it, which
    // readers at their own offsets never use).
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(position));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
    DWORD read = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(count), &read, &at)) {
      // Unlike a read at the file pointer, one at an offset at or beyond the
      // end fails with ERROR_HANDLE_EOF instead of delivering 0 bytes.
      return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<int32_t>(read);
  }

  bool Seek(int64_t position) override {
    if (position < 0) return false;
    LARGE_INTEGER to;
    to.QuadPart = position;
    return SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != 0;
  }

  int64_t Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) return -1;
    return size.QuadPart;
  }

  std::optional<FileIdentity> Identity() override { return IdentityOfHandle(handle_); }

 private:
  HANDLE handle_;
};

class Win32WritableFile final : public WritableFile {
 public:
  Win32WritableFile(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  ~Win32WritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Win32WritableFile(const Win32WritableFile&) = delete;
  Win32WritableFile& operator=(const Win32WritableFile&) = delete;

  bool Write(const void* data, size_t count) override {
    if (handle_ == INVALID_HANDLE_VALUE || (count > 0 && data == nullptr)) return false;
    const char* next = static_cast<const char*>(data);
    while (count > 0) {
      constexpr size_t kMostAtOnce = size_t{1} << 30;
      const DWORD piece = static_cast<DWORD>(count < kMostAtOnce ? count : kMostAtOnce);
      DWORD written = 0;
      if (!WriteFile(handle_, next, piece, &written, nullptr) || written == 0) {
        failed_ = true;
        return false;
      }
      next += written;
      count -= written;
    }
    return true;
  }

  bool WriteAt(const void* data, size_t count, uint64_t position) override {
    if (handle_ == INVALID_HANDLE_VALUE || (count > 0 && data == nullptr)) return false;
    if (position > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max()) - count) {
      return false;
    }
    // A positioned write on this handle moves its pointer: it is put back
    // where the writes in order continue.
    LARGE_INTEGER zero{};
    LARGE_INTEGER here{};
    if (!SetFilePointerEx(handle_, zero, &here, FILE_CURRENT)) return false;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(position);
    const bool moved = SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) != 0;
    const bool written = moved && Write(data, count);
    if (!SetFilePointerEx(handle_, here, nullptr, FILE_BEGIN)) failed_ = true;
    if (!moved) failed_ = true;
    return written && !failed_;
  }
  bool Truncate(uint64_t size) override {
    if (handle_ == INVALID_HANDLE_VALUE ||
        size > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) {
      return false;
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) {
      failed_ = true;
      return false;
    }
    return true;
  }

  bool Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed && !failed_;
  }
  bool Discard() noexcept override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return DeleteFileA(name_.c_str()) != 0;
  }

 private:
  HANDLE handle_;
  std::string name_;  // as created, for Discard
  bool failed_ = false;
};

class Win32Platform final : public Platform {
 public:
  std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) override {
    std::string name;
    if (!ToCPath(path, &name)) {
      *os_error = ERROR_INVALID_NAME;
      return nullptr;
    }
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *os_error = static_cast<int32_t>(GetLastError());
      return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      // A device or a pipe is no file to read, as a directory isn't.
      CloseHandle(handle);
      *os_error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    // Without the memory for the object the handle is closed and the want
    // of memory thrown on, as every other allocation of ours does, so that
    // the operation above fails for it rather than for a missing file.
    try {
      return std::make_unique<Win32File>(handle);
    } catch (...) {
      CloseHandle(handle);
      throw;
    }
  }

  std::unique_ptr<WritableFile> CreateNew(std::string_view path, int32_t* os_error) override {
    std::string name;
    if (!ToCPath(path, &name)) {
      *os_error = ERROR_INVALID_NAME;
      return nullptr;
    }
    // CREATE_NEW refuses every entry under the name, a link or a junction
    // included, so nothing planted there is followed or overwritten.
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *os_error = static_cast<int32_t>(GetLastError());
      return nullptr;
    }
    // As for reading; the file just made goes too, so none is left behind.
    try {
      // The name is moved only once the object's memory is there.
      return std::make_unique<Win32WritableFile>(handle, std::move(name));
    } catch (...) {
      CloseHandle(handle);
      DeleteFileA(name.c_str());
      throw;
    }
  }

  bool ReplaceFile(std::string_view from, std::string_view to) override {
    std::string source, target;
    if (!ToCPath(from, &source) || !ToCPath(to, &target)) return false;
    return MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }

  bool RemoveFile(std::string_view path) override {
    std::string name;
    return ToCPath(path, &name) && DeleteFileA(name.c_str()) != 0;
  }

  std::optional<uint32_t> LastWriteTime(std::string_view path) override {
    std::string name;
    if (!ToCPath(path, &name)) return std::nullopt;
    const HANDLE handle = OpenForAttributes(name, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) {
      // A file that refuses the open still has its time in its folder's
      // entry, which GetFileAttributesExA reads without opening it.
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!RefusedButThere(GetLastError()) ||
          !GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
      }
      return PackLocalDosTime(data.ftLastWriteTime);
    }
    FILETIME written;
    const bool got = GetFileTime(handle, nullptr, nullptr, &written) != 0;
    CloseHandle(handle);
    if (!got) return std::nullopt;
    return PackLocalDosTime(written);
  }

  bool SetLastWriteTime(std::string_view path, uint32_t dos_time) override {
    std::string name;
    if (!ToCPath(path, &name)) return false;
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(static_cast<WORD>(dos_time >> 16), static_cast<WORD>(dos_time),
                               &local) ||
        !LocalFileTimeToFileTime(&local, &utc)) {
      return false;
    }
    const HANDLE handle = OpenForAttributes(name, FILE_WRITE_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool set = SetFileTime(handle, nullptr, nullptr, &utc) != 0;
    CloseHandle(handle);
    return set;
  }

  uint32_t Attributes(std::string_view path) override {
    std::string name;
    if (!ToCPath(path, &name)) return kNoAttributes;
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kNoAttributes;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsDiskFileName(name)) return kNoAttributes;
    return attributes;
  }

  std::optional<FileIdentity> IdentityOf(std::string_view path) override {
    std::string name;
    if (!ToCPath(path, &name)) return std::nullopt;
    const HANDLE handle = OpenForAttributes(name, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<FileIdentity> identity;
    if (GetFileType(handle) == FILE_TYPE_DISK) identity = IdentityOfHandle(handle);
    CloseHandle(handle);
    return identity;
  }

  // Our opens let others read but not delete or rename, so an open file
  // can't be replaced.
  bool OpenFilesBlockReplacing() override { return true; }

  std::vector<FoundEntry> FindFiles(std::string_view pattern, bool all_kinds) override {
    std::vector<FoundEntry> found;
    std::string name;
    if (!ToCPath(pattern, &name)) return found;
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA(name.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    // Closed also when an allocation below throws.
    struct CloseSearch {
      HANDLE search;
      ~CloseSearch() { FindClose(search); }
    } closing{search};
    constexpr DWORD kUnwanted = kAttrHidden | kAttrSystem | kAttrVolumeLabel;
    // A pattern without a wildcard may name a device, which the search
    // reports as a plain file; a folder's own entries never are devices.
    const bool exact = name.find_first_of("?*") == std::string::npos;
    do {
      if (!all_kinds && (data.dwFileAttributes & kUnwanted) != 0) continue;
      if (exact && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsDiskFileName(name)) {
        continue;
      }
      FoundEntry entry;
      data.cFileName[sizeof data.cFileName - 1] = '\0';
      entry.name = data.cFileName;
      entry.attributes = data.dwFileAttributes;
      entry.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
      entry.write_time = PackLocalDosTime(data.ftLastWriteTime);
      found.push_back(std::move(entry));
    } while (FindNextFileA(search, &data));
    return found;
  }

  std::optional<std::string> FullPath(std::string_view path) override {
    std::string name;
    if (!ToCPath(path, &name)) return std::nullopt;
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
    // A result of the buffer's size or more is the size it would have needed.
    if (length == 0 || length >= sizeof full) return std::nullopt;
    return std::string(full, length);
  }

  std::string CurrentDirectory() override {
    std::string directory;
    DWORD needed = GetCurrentDirectoryA(0, nullptr);  // counts the closing zero
    while (needed > 0) {
      directory.resize(needed);
      const DWORD length = GetCurrentDirectoryA(needed, directory.data());
      if (length < needed) {  // it fitted; otherwise another thread moved us: retry
        directory.resize(length);
        return directory;
      }
      needed = length;
    }
    return std::string();
  }

  DriveKind KindOfDrive(char letter) override {
    const char root[] = {letter, ':', '\\', '\0'};
    const UINT kind = GetDriveTypeA(root);
    return kind <= DRIVE_RAMDISK ? static_cast<DriveKind>(kind) : DriveKind::kUnknown;
  }

  std::optional<std::string> VolumeLabel(char letter) override {
    const char root[] = {letter, ':', '\\', '\0'};
    char label[100] = {};
    char file_system[100] = {};
    DWORD serial = 0, longest_name = 0, flags = 0;
    if (!GetVolumeInformationA(root, label, sizeof label, &serial, &longest_name, &flags,
                               file_system, sizeof file_system)) {
      return std::nullopt;
    }
    label[sizeof label - 1] = '\0';
    return std::string(label);
  }

  uint32_t SetErrorMode(uint32_t mode) override { return ::SetErrorMode(mode); }

  uint32_t FreePhysicalMemory() override {
    MEMORYSTATUS status;
    std::memset(&status, 0, sizeof status);
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    return static_cast<uint32_t>(status.dwAvailPhys);
  }

  uint32_t ProcessId() override { return GetCurrentProcessId(); }

  LocalDateTime LocalTime() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalDateTime t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    return t;
  }

  std::string UpperAnsi(std::string text) override {
    // CharUpperBuffA counts in DWORD; no text of ours comes near that, but
    // a longer one is done in pieces rather than cut.
    constexpr size_t kMostAtOnce = 0x7FFFFFFF;
    char* next = text.data();
    size_t left = text.size();
    while (left > 0) {
      const DWORD piece = static_cast<DWORD>(left < kMostAtOnce ? left : kMostAtOnce);
      CharUpperBuffA(next, piece);
      next += piece;
      left -= piece;
    }
    return text;
  }

  int CompareNoCase(std::string_view a, std::string_view b) override {
    constexpr size_t kMost = static_cast<size_t>(std::numeric_limits<int>::max());
    if (a.size() <= kMost && b.size() <= kMost) {
      // An empty view may have no storage at all, which CompareStringA refuses.
      const char* left = a.empty() ? "" : a.data();
      const char* right = b.empty() ? "" : b.data();
      const int order =
          CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, left, static_cast<int>(a.size()),
                         right, static_cast<int>(b.size()));
      if (order != 0) return order - CSTR_EQUAL;
    }
    // Only a failed call gets here; byte order still gives a total order.
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }
};

}  // namespace

std::unique_ptr<Platform> MakeWin32Platform() { return std::make_unique<Win32Platform>(); }

std::unique_ptr<Platform> MakeHostPlatform() { return MakeWin32Platform(); }

}  // namespace xolt
