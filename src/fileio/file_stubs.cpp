// Placeholders until the handle table, the opens and the reads are in. Each
// is replaced by its own file.
#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"

namespace xolt {

int32_t MapOpenMode(int32_t) { return 0; }
FileIO::FileIO(Platform& platform, XOLTCORE& catalogue)
    : platform_(platform), catalogue_(catalogue), file_table_(kMaxFiles) {}
FileIO::~FileIO() = default;
// The value is kErrNoFileHandle negated, the form ReportError returns, but errors_ isn't touched,
// so the recorded code and text stay as they were.
int32_t FileIO::AllocFileSlot(std::string_view) { return -4; }
// Minus kErrBadFileHandle for every handle, as in the handle operations below.
int32_t FileIO::CheckFileHandle(int32_t, int32_t) { return -7; }
int32_t FileIO::SetMaxFiles(int32_t) { return kMaxFiles; }
// Ignores its argument and returns the limit in force, which stays at kDefaultWholeFileLimit.
int32_t FileIO::SetWholeFileLimit(int32_t) { return static_cast<int32_t>(whole_file_limit_); }
uint32_t FileIO::FreePhysicalMemory() { return platform_.FreePhysicalMemory(); }
// Minus kErrFileNotFound, whatever the path and flags.
int32_t FileIO::OpenFileHandle(std::string_view, int32_t) { return -2; }
// The buffer is left unwritten.
int32_t FileIO::ReadFileHandle(int32_t, void*, int32_t) { return -7; }
int32_t FileIO::SeekFileHandle(int32_t, int32_t) { return -7; }
int32_t FileIO::SeekFileHandleRel(int32_t, int32_t) { return -7; }
int32_t FileIO::TellFileHandle(int32_t) { return -7; }
int32_t FileIO::FileHandleSize(int32_t) { return -7; }
int32_t FileIO::CloseFileHandle(int32_t) { return -7; }
int32_t FileIO::GetFileInfo(int32_t, FileInfoRecord*) { return -7; }
int32_t FileIO::MoveFilePos(int32_t, int32_t) { return -7; }

}  // namespace xolt
