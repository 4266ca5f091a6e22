// extract: copies files and subtrees of the merged directory into a folder,
// or their bytes to standard output. Names come from volumes, which anyone
// can write, so every component is checked before it names anything on
// disk, and the output folder never follows a link below it
// (core/host_file.h): nothing lands outside the target.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "core/host_file.h"
#include "core/tool_util.h"

namespace xolt::cli {
namespace {

// Our choice: extract reads each file once from its start to its end, in
// large reads that pass the library's window by, so a stored file larger
// than this is not first read whole into memory at its open. (A packed file
// is unpacked as the library unpacks it for a game: whole while the free
// memory allows, else as a stream; so each writer holds at most one file.)
constexpr int32_t kExtractWholeFileLimit = 4 << 20;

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

std::string OutputPath(const std::vector<std::string>& components) {
  std::string out;
  for (const std::string& c : components) out += (out.empty() ? "" : "/") + ShownText(c);
  return out;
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
    if (session_.List(library_dir, ListFlags(), &entries) < 0) {
      ReportLibraryError(UserPath(library_dir, '/', false));
      ++tally_.failed;
      return;
    }
    for (const Listed& e : entries) {
      const std::string reason = UnsafeReason(e.name, e.name_has_zero);
      const std::string shown = UserPath(library_dir + e.name, '/', false);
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
    if (HasWildcard(path)) {
      PlanPattern(user_path, path);
      return;
    }
    std::vector<std::string> out;
    for (const std::string& c : SplitComponents(path)) {
      const std::string reason = UnsafeReason(c, false);
      if (!reason.empty()) {
        std::fprintf(stderr, "xolt: refused %s: the name %s\n", ShownText(user_path).c_str(),
                     reason.c_str());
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
      PrintError(user_path, "No such file or directory", "");
      ++tally_.failed;
      return;
    }
    AddJob({path, out, (exists & EXISTS_VOLUME) != 0});
  }

  int Run() {
    tally_.skipped = static_cast<int>(session_.skipped().size());
    session_.NoteSkipped();
    if (to_stdout()) {
      session_.SetOption(OPTION_WHOLEFILELIMIT, kExtractWholeFileLimit);
      for (const Job& job : jobs_) ExtractToStdout(job);
    } else {
      OutputFolder root;
      std::string error;
      if (!root.Open(options_.out_dir, &error)) {
        std::fprintf(stderr, "xolt: %s\n", error.c_str());
        return kExitProblem;
      }
      ExtractAll(root);
    }
    if (!options_.quiet) PrintSummary();
    // Our choice: anything asked for and not written ends with status 1.
    const bool all = tally_.refused + tally_.failed + tally_.kept + tally_.skipped == 0;
    return all ? kExitOk : kExitProblem;
  }

 private:
  bool to_stdout() const { return options_.to_stdout || options_.out_dir == "-"; }
  int32_t ListFlags() const { return options_.both ? (FIND_VOLUMES | FIND_DISK) : FIND_VOLUMES; }

  // A pattern matches the whole path of a file from the root, '*' also
  // across '/', as unzip and tar's wildcards do: '*.MID' is every MID file
  // anywhere, 'DATA/*' everything below DATA. The matching is the
  // library's own rule for masks.
  void PlanPattern(const std::string& user_path, const std::string& pattern) {
    if (!listed_all_) {
      ListAll("", {}, 0);
      listed_all_ = true;
    }
    bool matched = false;
    for (const Job& job : all_files_) {
      if (!WildcardMatch(pattern, job.library_path)) continue;
      matched = true;
      AddJob(job);
    }
    if (!matched) {
      PrintError(user_path, "nothing in the merged directory matches", "");
      ++tally_.failed;
    }
  }

  // Every file below library_dir whose names may name files, for patterns;
  // an unsafe name or a listing that fails is reported when a plain path
  // reaches it, and left out here.
  void ListAll(const std::string& library_dir, const std::vector<std::string>& components,
               int depth) {
    std::vector<Listed> entries;
    if (session_.List(library_dir, ListFlags(), &entries) < 0) {
      TakeLibraryError();
      return;
    }
    for (const Listed& e : entries) {
      if (!UnsafeReason(e.name, e.name_has_zero).empty()) continue;
      std::vector<std::string> below = components;
      below.push_back(Cp1252ToUtf8(e.name));
      if (!e.is_dir()) {
        all_files_.push_back({library_dir + e.name, std::move(below), e.from_volumes()});
      } else if (depth < 256) {
        ListAll(library_dir + e.name + "\\", below, depth + 1);
      }
    }
  }

  // Our choice: a file named twice (by two paths given, or a file and a
  // directory that holds it) is extracted once, where it was named first.
  // --strip-components drops the leading names here, so that two files that
  // it would give one output path are found before anything is written: the
  // first is kept and the second refused, never written over it. A file
  // with no more names than are stripped is left out, as tar leaves it.
  void AddJob(Job job) {
    if (!to_stdout()) {
      const auto strip = static_cast<size_t>(std::max(options_.strip_components, 0));
      if (job.components.size() <= strip) return;
      job.components.erase(job.components.begin(),
                           job.components.begin() + static_cast<std::ptrdiff_t>(strip));
    }
    std::string key;
    for (const std::string& c : job.components) key += c + "/";
    if (to_stdout()) key = job.library_path;
    const auto [it, fresh] = planned_.emplace(key, job.library_path);
    if (fresh) {
      jobs_.push_back(std::move(job));
    } else if (it->second != job.library_path) {
      std::fprintf(stderr, "xolt: refused %s: %s is written to %s already\n",
                   UserPath(job.library_path, '/', false).c_str(),
                   UserPath(it->second, '/', false).c_str(), OutputPath(job.components).c_str());
      ++tally_.refused;
    }
  }

  void PrintSummary() const {
    std::string line = "extracted " + Counted(tally_.files, "file") + " (" +
                       HumanSize(tally_.bytes) + ")" +
                       (to_stdout() ? " to standard output" : " into " + options_.out_dir);
    if (tally_.refused) line += "; refused " + Counted(tally_.refused, "unsafe name");
    if (tally_.kept) {
      line += "; kept " + Counted(tally_.kept, "existing file") + " (--force replaces them)";
    }
    if (tally_.skipped)
      line += "; skipped " + Counted(tally_.skipped, "name") + " Windows-1252 can't hold";
    if (tally_.failed) line += "; " + std::to_string(tally_.failed) + " failed";
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  void Fail(const Job& job, const std::string& words, const std::string& library_text) {
    const std::lock_guard<std::mutex> hold(report_lock_);
    PrintError(UserPath(job.library_path, '/', false), words, library_text);
    ++tally_.failed;
  }

  int32_t OpenMode(const Job& job) const {
    int32_t mode = job.from_volumes ? FOPEN_VOLUMES : FOPEN_DISK;
    if (options_.raw) mode |= FOPEN_RAW;
    return mode;
  }

  // Copies one file through reader (the session or a FolderReader) with
  // write; the library's error when a call fails, the writer's when a write
  // does. *source_name receives the file the library read it from.
  struct CopyFailure {
    std::string words;
    std::string library_text;
    bool failed() const { return !words.empty(); }
  };
  template <typename Reader>
  CopyFailure Copy(Reader& reader, const Job& job,
                   const std::function<bool(const char*, size_t)>& write, uint64_t* written,
                   std::string* source_name) {
    const int32_t handle = reader.Open(job.library_path, OpenMode(job));
    if (handle < 0) {
      const LibraryError error = reader.TakeError();
      return {UserWords(error), error.text};
    }
    CopyFailure failure;
    constexpr int32_t kChunk = 1 << 16;
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunk]);
    if (!chunk) failure.words = "out of memory";
    while (chunk && !failure.failed()) {
      const int32_t got = reader.Read(handle, chunk.get(), kChunk);
      if (got < 0) {
        const LibraryError error = reader.TakeError();
        failure = {UserWords(error), error.text};
      }
      if (got <= 0) break;
      if (!write(chunk.get(), static_cast<size_t>(got))) {
        failure.words = "can't write: " + ErrnoText(errno);
      }
      *written += static_cast<uint64_t>(got);
    }
    *source_name = reader.SourceName(handle);
    reader.Close(handle);
    return failure;
  }

  void ExtractToStdout(const Job& job) {
    uint64_t written = 0;
    std::string source_name;
    const CopyFailure failure = Copy(
        session_, job,
        [](const char* bytes, size_t count) {
          return std::fwrite(bytes, 1, count, stdout) == count;
        },
        &written, &source_name);
    if (failure.failed()) {
      // A reader that has gone away wants no more: the run ends quietly.
      if (failure.library_text.empty() && errno == EPIPE) return;
      Fail(job, failure.words, failure.library_text);
      return;
    }
    if (options_.verbose)
      std::fprintf(stderr, "%s\n", UserPath(job.library_path, '/', false).c_str());
    ++tally_.files;
    tally_.bytes += written;
  }

  // Our choice: -j 0 (the default) is one writer for each core. Files are
  // handed out one at a time from a shared counter, so large and small ones
  // spread evenly; each thread reads through a library of its own (the
  // session's on this thread), which keeps one file's window or stream in
  // memory at a time, so memory is bounded by the threads, not the tree.
  void ExtractAll(OutputFolder& root) {
    unsigned threads = options_.jobs > 0 ? static_cast<unsigned>(options_.jobs)
                                         : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(jobs_.size(), 1)));
    Progress progress("extract", jobs_.size());
    progress_ = &progress;
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) {
      workers.emplace_back([this, &root]() {
        std::unique_ptr<FolderReader> reader = FolderReader::Start(options_.mount);
        // A second start that fails (the folder changed under us) leaves
        // the work to the threads that did start.
        if (reader) Work(*reader, root);
      });
    }
    Work(session_, root);
    for (std::thread& worker : workers) worker.join();
    progress_ = nullptr;
  }

  template <typename Reader>
  void Work(Reader& reader, OutputFolder& root) {
    reader.SetOption(OPTION_WHOLEFILELIMIT, kExtractWholeFileLimit);
    OutputFolder::Cursor cursor;
    for (size_t i; (i = next_job_.fetch_add(1)) < jobs_.size();) {
      Extract(reader, root, &cursor, jobs_[i]);
    }
  }

  // The file's time is its volume file's (or its disk file's) time of last
  // change: the catalogue keeps no time of its own per file. Most files of a
  // run share a few volumes, whose host paths are looked up once.
  std::string HostSource(const std::string& source_name) {
    const std::lock_guard<std::mutex> hold(sources_lock_);
    const auto found = sources_.find(source_name);
    if (found != sources_.end()) return found->second;
    return sources_[source_name] = HostPathOf(source_name).value_or("");
  }

  template <typename Reader>
  void Extract(Reader& reader, OutputFolder& root, OutputFolder::Cursor* cursor, const Job& job) {
    uint64_t written = 0;
    std::string source_name;
    CopyFailure failure;
    const auto produce = [&](const OutputFolder::Write& write) -> std::string {
      failure = Copy(reader, job, write, &written, &source_name);
      return failure.words;
    };
    const auto source = [&]() { return HostSource(source_name); };
    std::string error;
    const OutputFolder::Outcome outcome =
        root.WriteFile(job.components, options_.force, produce, source, &error, cursor);
    if (outcome == OutputFolder::Outcome::kFailed) {
      Fail(job, error, failure.library_text);
      return;
    }
    const std::lock_guard<std::mutex> hold(report_lock_);
    if (outcome == OutputFolder::Outcome::kKept) {
      std::fprintf(stderr, "xolt: kept %s: the output folder holds that name already\n",
                   OutputPath(job.components).c_str());
      ++tally_.kept;
    } else {
      ++tally_.files;
      tally_.bytes += written;
      if (options_.verbose) std::printf("%s\n", OutputPath(job.components).c_str());
    }
    if (progress_) progress_->Advance(1, job.library_path);
  }

  Session& session_;
  const ExtractOptions& options_;
  std::map<std::string, std::string> planned_;  // output path -> the library path written there
  std::vector<Job> jobs_;
  bool listed_all_ = false;
  std::vector<Job> all_files_;  // every file of the merged directory, for patterns
  std::atomic<size_t> next_job_{0};
  std::mutex report_lock_;  // the tally, the progress bar and the lines printed
  Progress* progress_ = nullptr;
  std::mutex sources_lock_;
  std::map<std::string, std::string> sources_;  // the library's source name -> host path
  Tally tally_;
};

}  // namespace

int RunExtract(const ExtractOptions& options) {
  ExtractOptions absolute = options;
  if (absolute.out_dir == "-") absolute.to_stdout = true;
  if (!absolute.to_stdout && absolute.out_dir.empty()) {
    std::fprintf(stderr, "xolt: extract needs -o DIR, or -O for standard output\n");
    return kExitUsage;
  }
  // The target is taken relative to where the command was started.
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (!absolute.to_stdout && !ec && std::filesystem::path(absolute.out_dir).is_relative()) {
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
