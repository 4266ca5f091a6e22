#include "util/file_tool.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/os_errors.h"
#include "platform/platform.h"

namespace xolt::FileTool {
namespace {

// A file of ours reaches the system in writes of at most this many bytes.
// A single larger write lets the page cache give the new file pages of 2 MiB,
// and on a machine whose fresh memory is expensive to touch (a virtual
// machine whose host takes back free memory) filling those costs several
// times the copy itself; pieces this size fill pages that the system has at
// hand, for one call per piece.
constexpr size_t kWritePiece = size_t{256} * 1024;

}  // namespace

bool FileThere(Platform& platform, const std::string& path) {
  return FileThereWriteTime(platform, path).has_value();
}

std::optional<uint32_t> FileThereWriteTime(Platform& platform, const std::string& path) {
  if (path.empty()) return std::nullopt;
  const uint32_t attributes = platform.Attributes(path);
  if (attributes == kNoAttributes || (attributes & kAttrDirectory)) return std::nullopt;
  return platform.LastWriteTime(path);
}

bool DirThere(Platform& platform, const std::string& path) {
  if (path.empty()) return false;
  const uint32_t attributes = platform.Attributes(path);
  return attributes != kNoAttributes && (attributes & kAttrDirectory);
}

std::string TemporaryName(const std::string& path, uint32_t process_id, int attempt) {
  return path + "." + std::to_string(process_id) + "." + std::to_string(attempt) + ".tmp";
}

StreamedWrite::StreamedWrite(Platform& platform, std::string path)
    : platform_(platform), path_(std::move(path)) {
  // Our choice: a temporary file is always a new one of ours, named after
  // the final name, this process's id and a try number. No two running
  // processes share an id, so starts in one folder at the same moment don't
  // meet; a name taken all the same (by another thread of ours, a file left
  // by a process that died, a link planted there to make us write elsewhere)
  // is passed over for the next number, never opened. After kTemporaryTries
  // names taken the write fails, as on a disk that refuses it.
  constexpr int kTemporaryTries = 64;
  const uint32_t process_id = platform_.ProcessId();
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    temporary_ = TemporaryName(path_, process_id, attempt);
    create_error_ = 0;
    file_ = platform_.CreateNew(temporary_, &create_error_);
    if (file_) {
      create_error_ = 0;
      return;
    }
    if (create_error_ != kOsFileExists) break;
  }
  if (create_error_ == 0) create_error_ = kOsFileExists;
  temporary_.clear();
}

StreamedWrite::~StreamedWrite() { Abandon(); }

bool StreamedWrite::Failed() {
  failed_ = true;
  return false;
}

bool StreamedWrite::Write(const void* bytes, size_t count) {
  return WriteInPieces(bytes, count, std::nullopt);
}

bool StreamedWrite::WriteAt(const void* bytes, size_t count, uint64_t position) {
  return WriteInPieces(bytes, count, position);
}

bool StreamedWrite::WriteInPieces(const void* bytes, size_t count,
                                  std::optional<uint64_t> position) {
  if (!ok() || closed_) return false;
  const auto* at = static_cast<const uint8_t*>(bytes);
  do {
    const size_t piece = std::min(count, kWritePiece);
    const bool written = position ? file_->WriteAt(at, piece, *position) : file_->Write(at, piece);
    if (!written) return Failed();
    at += piece;
    count -= piece;
    if (position) *position += piece;
  } while (count > 0);
  return true;
}

bool StreamedWrite::Truncate(uint64_t size) {
  if (!ok() || closed_) return false;
  return file_->Truncate(size) || Failed();
}

bool StreamedWrite::Close() {
  if (!file_) return false;
  if (closed_) return !failed_;
  closed_ = true;
  const bool closed = file_->Close();
  if (failed_ || !closed) {
    Abandon();
    return false;
  }
  return true;
}

WriteOutcome StreamedWrite::Commit(std::optional<uint32_t> dos_time) {
  if (!Close()) return WriteOutcome::kFailed;
  // Set before the rename, which keeps it. A time that can't be set is no
  // failure: the file is whole, and a map only gets rebuilt at the next start.
  if (dos_time) platform_.SetLastWriteTime(temporary_, *dos_time);
  if (!platform_.ReplaceFile(temporary_, path_)) {
    Abandon();
    return WriteOutcome::kNotRenamed;
  }
  file_.reset();  // it is the file under its own name now
  temporary_.clear();
  return WriteOutcome::kReplaced;
}

void StreamedWrite::Abandon() {
  if (!file_) return;
  // The file removes itself by the name it was made with, which needs no
  // memory; only where it can't is it removed by its name here, also when
  // an allocation in that platform call throws.
  const bool discarded = file_->Discard();
  file_.reset();
  failed_ = true;
  if (!discarded) {
    try {
      platform_.RemoveFile(temporary_);
    } catch (...) {
      // Left under a name that no later write opens.
    }
  }
}

WriteOutcome WriteWhole(Platform& platform, const std::string& path, const void* bytes,
                        size_t count, std::optional<uint32_t> dos_time) {
  StreamedWrite out(platform, path);
  out.Write(bytes, count);
  return out.Commit(dos_time);
}

bool HasWildcard(const std::string& text) { return text.find_first_of("?*") != std::string::npos; }

std::string FullPath(Platform& platform, const std::string& path) {
  return platform.FullPath(path).value_or(path);
}

std::string FullDir(Platform& platform, const std::string& path) {
  const std::string full = FullPath(platform, path);
  const size_t last = full.find_last_of("\\:");
  return last == std::string::npos ? std::string{} : full.substr(0, last + 1);
}

}  // namespace xolt::FileTool
