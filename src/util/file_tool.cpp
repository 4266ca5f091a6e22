#include "util/file_tool.h"

#include <memory>
#include <string>

#include "platform/os_errors.h"
#include "platform/platform.h"

namespace xolt::FileTool {

bool FileThere(Platform& platform, const std::string& path) {
  if (path.empty()) return false;
  const uint32_t attributes = platform.Attributes(path);
  if (attributes == kNoAttributes || (attributes & kAttrDirectory)) return false;
  return platform.LastWriteTime(path).has_value();
}

bool DirThere(Platform& platform, const std::string& path) {
  if (path.empty()) return false;
  const uint32_t attributes = platform.Attributes(path);
  return attributes != kNoAttributes && (attributes & kAttrDirectory);
}

std::string TemporaryName(const std::string& path, uint32_t process_id, int attempt) {
  return path + "." + std::to_string(process_id) + "." + std::to_string(attempt) + ".tmp";
}

WriteOutcome WriteWhole(Platform& platform, const std::string& path, const void* bytes,
                        size_t count, std::optional<uint32_t> dos_time) {
  // Our choice: a temporary file is always a new one of ours, named after
  // the final name, this process's id and a try number. No two running
  // processes share an id, so starts in one folder at the same moment don't
  // meet; a name taken all the same (by another thread of ours, a file left
  // by a process that died, a link planted there to make us write elsewhere)
  // is passed over for the next number, never opened. After kTemporaryTries
  // names taken the write fails, as on a disk that refuses it.
  constexpr int kTemporaryTries = 64;
  const uint32_t process_id = platform.ProcessId();
  std::string temporary;
  std::unique_ptr<WritableFile> out;
  for (int attempt = 0; attempt < kTemporaryTries && !out; ++attempt) {
    temporary = TemporaryName(path, process_id, attempt);
    int32_t os_error = 0;
    out = platform.CreateNew(temporary, &os_error);
    if (!out && os_error != kOsFileExists) return WriteOutcome::kFailed;
  }
  if (!out) return WriteOutcome::kFailed;
  // Our file from here on: it goes on every way out but the rename, also
  // when an allocation in a platform call below throws past the checks. The
  // file removes itself by the name it was made with, which needs no memory.
  struct DiscardUnlessRenamed {
    Platform& platform;
    const std::string& name;
    WritableFile& file;
    bool renamed = false;
    ~DiscardUnlessRenamed() {
      if (renamed || file.Discard()) return;
      try {
        platform.RemoveFile(name);
      } catch (...) {
        // Left under a name that no later write opens.
      }
    }
  } temporary_file{platform, temporary, *out};
  const bool written = out->Write(bytes, count);
  const bool closed = out->Close();
  if (!written || !closed) return WriteOutcome::kFailed;
  // Set before the rename, which keeps it. A time that can't be set is no
  // failure: the file is whole, and a map only gets rebuilt at the next start.
  if (dos_time) platform.SetLastWriteTime(temporary, *dos_time);
  if (!platform.ReplaceFile(temporary, path)) return WriteOutcome::kNotRenamed;
  temporary_file.renamed = true;  // it is the file under its own name now
  return WriteOutcome::kReplaced;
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
