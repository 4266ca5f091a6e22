// extract: copies files and subtrees of the merged directory into a folder.
// Names come from volumes, which anyone can write, so every component is
// checked before it names anything on disk, and the output folder never
// follows a link below it (core/host_file.h): nothing lands outside the target.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "commands/commands.h"
#include "core/host_file.h"
#include "core/tool_util.h"

namespace xolt::cli {
namespace {

struct Job {
  std::string library_path;             // what the library opens
  std::vector<std::string> components;  // the output path below the target, per component
  bool from_volumes = true;
};

struct Tally {
  int files = 0;
  uint64_t bytes = 0;
  int refused = 0;
  int failed = 0;
  int kept = 0;     // files of the same name already in the target
  int skipped = 0;  // disk names Windows-1252 can't hold
};

// Why a name must not become a file name, or "" when it may. Our choice: a
// refused name is reported and counted and the rest goes on; the run then
// ends with status 1, so a script notices.
std::string UnsafeReason(const std::string& name, bool has_zero) {
  if (has_zero || name.find('\0') != std::string::npos) return "holds a zero byte";
  if (name.empty()) return "is empty";
  if (name == "." || name == "..") return "is '" + name + "'";
  if (name.find('/') != std::string::npos) return "holds '/'";
  if (name.find('\\') != std::string::npos) return "holds '\\'";
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return "names a drive";
  }
  return "";
}

class Extractor {
 public:
  Extractor(Session& session, const ExtractOptions& options)
      : session_(session), options_(options) {}

  // Adds the jobs for a path of the merged directory, walking directories.
  // Our choice: files keep their whole path below the target (DATA\A.WAV
  // becomes DIR/DATA/A.WAV), as archivers do, so subtrees never collide.
  void Plan(const std::string& library_dir, std::vector<std::string> components, int depth) {
    std::vector<Listed> entries;
    const int32_t flags = options_.both ? (FIND_VOLUMES | FIND_DISK) : FIND_VOLUMES;
    if (session_.List(library_dir, flags, &entries) < 0) {
      ReportLibraryError();
      ++tally_.failed;
      return;
    }
    for (const Listed& e : entries) {
      const std::string reason = UnsafeReason(e.name, e.name_has_zero);
      const std::string shown = Shown(library_dir + e.name);
      if (!reason.empty()) {
        std::fprintf(stderr, "xolt: refused %s: the name %s\n", shown.c_str(), reason.c_str());
        ++tally_.refused;
        continue;
      }
      std::vector<std::string> below = components;
      below.push_back(Cp1252ToUtf8(e.name));
      if (e.is_dir()) {
        if (depth >= 256) {
          std::fprintf(stderr, "xolt: refused %s: nested too deeply\n", shown.c_str());
          ++tally_.refused;
          continue;
        }
        Plan(library_dir + e.name + "\\", below, depth + 1);
      } else {
        AddJob({library_dir + e.name, below, e.from_volumes()});
      }
    }
  }

  void PlanPath(const std::string& user_path) {
    std::string path = ToLibraryPath(user_path);
    std::vector<std::string> out;
    for (const std::string& c : SplitComponents(path)) {
      const std::string reason = UnsafeReason(c, false);
      if (!reason.empty()) {
        std::fprintf(stderr, "xolt: refused %s: the name %s\n", user_path.c_str(), reason.c_str());
        ++tally_.refused;
        return;
      }
      out.push_back(Cp1252ToUtf8(c));
    }
    const std::string rooted = "\\" + path;
    const int32_t dir_mask = options_.both ? (EXISTS_VOLUME | EXISTS_DISK) : EXISTS_VOLUME;
    const bool is_dir =
        path.empty() || path.back() == '\\' || session_.DirExists(rooted, dir_mask) != 0;
    if (is_dir) {
      if (!path.empty() && path.back() != '\\') path += '\\';
      Plan(path, out, 0);
      return;
    }
    const int32_t exists = session_.FileExists(rooted, EXISTS_VOLUME | EXISTS_DISK);
    if ((exists & EXISTS_VOLUME) == 0 && !(options_.both && (exists & EXISTS_DISK))) {
      std::fprintf(stderr, "xolt: %s is not in the merged directory\n", user_path.c_str());
      ++tally_.failed;
      return;
    }
    AddJob({path, out, (exists & EXISTS_VOLUME) != 0});
  }

  int Run() {
    tally_.skipped = static_cast<int>(session_.skipped().size());
    session_.NoteSkipped();
    OutputFolder root;
    std::string error;
    if (!root.Open(options_.out_dir, &error)) {
      std::fprintf(stderr, "xolt: %s\n", error.c_str());
      return kExitProblem;
    }
    {
      Progress progress("extract", jobs_.size());
      for (const Job& job : jobs_) {
        progress.Advance(0, job.library_path);
        Extract(root, job);
        progress.Advance(1, job.library_path);
      }
    }
    std::fprintf(stderr, "extracted %d file%s (%s) into %s", tally_.files,
                 tally_.files == 1 ? "" : "s", HumanSize(tally_.bytes).c_str(),
                 options_.out_dir.c_str());
    if (tally_.refused)
      std::fprintf(stderr, "; refused %d unsafe name%s", tally_.refused,
                   tally_.refused == 1 ? "" : "s");
    if (tally_.kept)
      std::fprintf(stderr, "; kept %d existing file%s (--force replaces them)", tally_.kept,
                   tally_.kept == 1 ? "" : "s");
    if (tally_.skipped)
      std::fprintf(stderr, "; skipped %d name%s Windows-1252 can't hold", tally_.skipped,
                   tally_.skipped == 1 ? "" : "s");
    if (tally_.failed) std::fprintf(stderr, "; %d failed", tally_.failed);
    std::fprintf(stderr, "\n");
    // Our choice: anything asked for and not written ends with status 1.
    const bool all = tally_.refused + tally_.failed + tally_.kept + tally_.skipped == 0;
    return all ? kExitOk : kExitProblem;
  }

 private:
  // Our choice: a file named twice (by two paths given, or a file and a
  // directory that holds it) is extracted once, where it was named first.
  void AddJob(Job job) {
    std::string key;
    for (const std::string& c : job.components) key += c + "/";
    if (planned_.insert(key).second) jobs_.push_back(std::move(job));
  }

  void Fail(const Job& job, const std::string& why) {
    std::fprintf(stderr, "xolt: %s: %s\n", Cp1252ToUtf8(job.library_path).c_str(), why.c_str());
    ++tally_.failed;
  }

  void Extract(OutputFolder& root, const Job& job) {
    int32_t mode = job.from_volumes ? FOPEN_VOLUMES : FOPEN_DISK;
    if (options_.raw) mode |= FOPEN_RAW;
    uint64_t written = 0;
    std::string source_name;
    const auto produce = [&](const OutputFolder::Write& write) -> std::string {
      const int32_t handle = session_.Open(job.library_path, mode);
      if (handle < 0) return Shown(LastErrorText());
      std::string error;
      constexpr int32_t kChunk = 1 << 16;
      std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunk]);
      if (!chunk) error = "out of memory";
      while (chunk && error.empty()) {
        const int32_t got = session_.Read(handle, chunk.get(), kChunk);
        if (got < 0) error = Shown(LastErrorText());
        if (got <= 0) break;
        if (!write(chunk.get(), static_cast<size_t>(got))) {
          error = "can't write: " + ErrnoText(errno);
        }
        written += static_cast<uint64_t>(got);
      }
      source_name = session_.SourceName(handle);
      session_.Close(handle);
      return error;
    };
    // The file's time is its volume file's (or its disk file's) time of last
    // change: the catalogue keeps no time of its own per file.
    const auto source = [&]() { return HostPathOf(source_name).value_or(""); };
    std::string error;
    switch (root.WriteFile(job.components, options_.force, produce, source, &error)) {
      case OutputFolder::Outcome::kWritten:
        ++tally_.files;
        tally_.bytes += written;
        break;
      case OutputFolder::Outcome::kKept:
        std::fprintf(stderr, "xolt: kept %s: the output folder holds that name already\n",
                     Cp1252ToUtf8(job.library_path).c_str());
        ++tally_.kept;
        break;
      case OutputFolder::Outcome::kFailed:
        Fail(job, error);
        break;
    }
  }

  Session& session_;
  const ExtractOptions& options_;
  std::set<std::string> planned_;  // output paths of the jobs
  std::vector<Job> jobs_;
  Tally tally_;
};

}  // namespace

int RunExtract(const ExtractOptions& options) {
  // The target is taken relative to where the command was started.
  ExtractOptions absolute = options;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (!ec && !absolute.out_dir.empty() && std::filesystem::path(absolute.out_dir).is_relative()) {
    absolute.out_dir = (here / options.out_dir).string();
  }
  Session session;
  if (!session.Mount(absolute.mount)) return kExitProblem;
  Extractor extractor(session, absolute);
  if (absolute.paths.empty()) {
    extractor.Plan("", {}, 0);
  } else {
    for (const std::string& p : absolute.paths) extractor.PlanPath(p);
  }
  return extractor.Run();
}

}  // namespace xolt::cli
