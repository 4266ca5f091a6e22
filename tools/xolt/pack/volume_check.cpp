#include "pack/volume_check.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "authoring/lzu_packer.h"
#include "authoring/sha256.h"
#include "core/host_file.h"
#include "core/memory_writes_platform.h"
#include "core/tool_util.h"
#include "interface/library.h"
#include "pack/pack_dedupe.h"
#include "platform/os_errors.h"

namespace xolt::cli {
namespace {

constexpr uint64_t kPiece = authoring::kRestartInterval;

// The library sees a folder of its own on a drive of its own: the volume
// and a configuration that names it, nothing of the disk around them, so
// no configuration, map or volume of the folder pack runs in takes part.
constexpr std::string_view kFolder = "Q:\\";
constexpr std::string_view kConfigName = "Q:\\XOLT.CFG";
constexpr std::string_view kVolumeName = "Q:\\PACKED.XOL";
constexpr std::string_view kConfigText = "[XOLT]\r\nQ:\\PACKED.XOL\r\n[END]\r\n";

bool InFolder(std::string_view path) { return path.substr(0, kFolder.size()) == kFolder; }

// Reads at the caller's offsets; Read and Seek share one position.
class ReadBackFile : public File {
 public:
  int32_t Read(void* buffer, int32_t count) override {
    const int32_t n = ReadAt(buffer, count, position_);
    if (n > 0) position_ += n;
    return n;
  }
  bool Seek(int64_t position) override {
    if (position < 0) return false;
    position_ = position;
    return true;
  }

 private:
  int64_t position_ = 0;
};

// The volume file that pack wrote, by its host path.
class WrittenVolume : public ReadBackFile {
 public:
  explicit WrittenVolume(int fd) : fd_(fd) {}
  ~WrittenVolume() override { CloseFile(fd_); }
  WrittenVolume(const WrittenVolume&) = delete;
  WrittenVolume& operator=(const WrittenVolume&) = delete;
  int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
    if (count < 0 || position < 0) return -1;
    return static_cast<int32_t>(cli::ReadAt(fd_, static_cast<char*>(buffer),
                                            static_cast<size_t>(count),
                                            static_cast<uint64_t>(position)));
  }
  int64_t Size() override { return SizeOf(fd_); }

 private:
  int fd_;
};

class ConfigFile : public ReadBackFile {
 public:
  int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
    if (count < 0 || position < 0) return -1;
    if (static_cast<uint64_t>(position) >= kConfigText.size()) return 0;
    const size_t n =
        std::min(static_cast<size_t>(count), kConfigText.size() - static_cast<size_t>(position));
    std::memcpy(buffer, kConfigText.data() + position, n);
    return static_cast<int32_t>(n);
  }
  int64_t Size() override { return static_cast<int64_t>(kConfigText.size()); }
};

// The host's platform, its writes kept in memory, with the folder above.
class ReadBackPlatform : public MemoryWritesPlatform {
 public:
  explicit ReadBackPlatform(std::string host_path)
      : MemoryWritesPlatform(MakeHostPlatform()), host_path_(std::move(host_path)) {}

  std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) override {
    if (path == kConfigName) return std::make_unique<ConfigFile>();
    if (path != kVolumeName) return MemoryWritesPlatform::OpenRead(path, os_error);
    const int fd = OpenRegular(host_path_);
    if (fd < 0) {
      *os_error = kOsFileNotFound;
      return nullptr;
    }
    return std::make_unique<WrittenVolume>(fd);
  }
  uint32_t Attributes(std::string_view path) override {
    if (path == kConfigName || path == kVolumeName) return kAttrArchive;
    return MemoryWritesPlatform::Attributes(path);
  }
  std::optional<uint32_t> LastWriteTime(std::string_view path) override {
    if (path == kConfigName || path == kVolumeName) return 0;
    return MemoryWritesPlatform::LastWriteTime(path);
  }
  std::optional<FileIdentity> IdentityOf(std::string_view path) override {
    if (path == kConfigName || path == kVolumeName) return std::nullopt;
    return MemoryWritesPlatform::IdentityOf(path);
  }
  std::vector<FoundEntry> FindFiles(std::string_view pattern, bool all_kinds) override {
    if (InFolder(pattern)) return {};
    return MemoryWritesPlatform::FindFiles(pattern, all_kinds);
  }
  std::optional<std::string> FullPath(std::string_view path) override {
    if (InFolder(path)) return std::string(path);
    return MemoryWritesPlatform::FullPath(path);
  }
  std::string CurrentDirectory() override { return std::string(kFolder); }
  DriveKind KindOfDrive(char letter) override {
    return letter == kFolder[0] ? DriveKind::kFixed : DriveKind::kNoRoot;
  }
  std::optional<std::string> VolumeLabel(char /*letter*/) override { return std::nullopt; }
  // Our choice: the read-back says it has no memory to spare, so a packed
  // file above the WholeFileLimit is decoded as a stream, as a game short of
  // memory reads it: the check then holds a window per thread, never a
  // whole large file.
  uint32_t FreePhysicalMemory() override { return 0; }

 private:
  std::string host_path_;
};

// One thread's library, started on the volume.
class ReadBack {
 public:
  explicit ReadBack(const std::string& host_path)
      : platform_(host_path), library_(std::make_unique<Library>(platform_)) {
    int32_t drives = 0, discs = 0;
    started_ = library_->Fsm().InitAll(0, "", &drives, &discs) >= 0;
  }
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;
  ~ReadBack() {
    library_->Fsm().ExitAll();
    library_.reset();  // before the platform it is built on
  }

  // Why the start failed: the library's own text.
  std::string StartError() const {
    return started_ ? "" : Cp1252ToUtf8(library_->Files().Errors().LastErrorText());
  }
  int32_t EntryCount() const { return library_->Catalogue().EntryCount(); }

  // The problem with one source, "" when the library serves it as packed.
  // Its content's digest goes to *sha when it is read (not for a shared one).
  std::string Check(const Source& s, const PlacedFile& placed, bool shared, std::string* sha) {
    T_XOLTInfo info;
    const int32_t found = library_->Catalogue().LookupFile(info, s.library_path);
    if (found != kLookupFound) return "a game finds no file by this path";
    if (static_cast<uint32_t>(info.Offset) != placed.offset ||
        static_cast<uint32_t>(info.Size) != placed.size) {
      return "a game finds other bytes under this path than were written for it";
    }
    if (shared) return "";
    FileIO& files = library_->Files();
    const int32_t handle = files.OpenFileHandle(s.library_path, OPEN_VOLUME);
    if (handle < 0) {
      return "a game can't open it: " + Cp1252ToUtf8(files.Errors().LastErrorText());
    }
    std::string problem;
    if (files.FileHandleSize(handle) != static_cast<int64_t>(s.size)) {
      problem = "a game reads it with another size";
    }
    authoring::Sha256 digest;
    buffer_.resize(kPiece);
    for (size_t k = 0; problem.empty() && k < placed.piece_hashes.size(); ++k) {
      const uint64_t at = k * kPiece;
      const auto want = static_cast<int32_t>(std::min(kPiece, s.size - std::min(s.size, at)));
      const int32_t got = files.ReadFileHandle(handle, buffer_.data(), want);
      if (got != want) {
        problem = got < 0 ? "a game's read fails: " + Cp1252ToUtf8(files.Errors().LastErrorText())
                          : "a game reads fewer bytes than were packed";
        break;
      }
      const std::string_view bytes(buffer_.data(), static_cast<size_t>(got));
      if (HashBytes(bytes) != placed.piece_hashes[k]) {
        problem = "a game reads other bytes than were packed";
        break;
      }
      if (sha) digest.Update(bytes);
    }
    files.CloseFileHandle(handle);
    if (problem.empty() && sha) *sha = digest.FinishHex();
    return problem;
  }

 private:
  ReadBackPlatform platform_;
  std::unique_ptr<Library> library_;
  bool started_ = false;
  std::string buffer_;
};

}  // namespace

std::vector<std::string> CheckReadBack(const std::string& host_path,
                                       const std::vector<Source>& sources,
                                       const std::vector<int>& same_as,
                                       const std::vector<PlacedFile>& placed, int jobs,
                                       authoring::Digests* digests) {
  std::vector<std::string> problems;
  std::mutex problems_lock;
  const auto note = [&](std::string text) {
    const std::lock_guard<std::mutex> hold(problems_lock);
    problems.push_back(std::move(text));
  };
  // The largest first, so that no thread is left with a large file at the end.
  std::vector<size_t> order(sources.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sources[a].size > sources[b].size; });
  std::vector<std::string> shas(digests ? sources.size() : 0);
  std::atomic<size_t> next{0};
  std::atomic<bool> start_noted{false};
  std::atomic<bool> counted{false};
  uint64_t directories = 0;
  {
    std::set<std::string> seen;
    for (const Source& s : sources) {
      for (size_t bs = s.library_path.find('\\'); bs != std::string::npos;
           bs = s.library_path.find('\\', bs + 1)) {
        seen.insert(s.library_path.substr(0, bs));
      }
    }
    directories = seen.size();
  }
  const auto work = [&] {
    ReadBack library(host_path);
    if (const std::string why = library.StartError(); !why.empty()) {
      // Every thread's start fails alike; one says so.
      if (!start_noted.exchange(true)) note("the library can't start on it: " + why);
      next = sources.size();
      return;
    }
    if (!counted.exchange(true) &&
        static_cast<uint64_t>(library.EntryCount()) != sources.size() + directories) {
      note("a game's table holds " + std::to_string(library.EntryCount()) + " entries of the " +
           std::to_string(sources.size() + directories) + " written");
    }
    for (size_t k; (k = next.fetch_add(1)) < order.size();) {
      const size_t i = order[k];
      const bool shared = same_as[i] >= 0;
      const std::string problem =
          library.Check(sources[i], placed[i], shared, digests && !shared ? &shas[i] : nullptr);
      if (!problem.empty()) note(Cp1252ToUtf8(sources[i].library_path) + ": " + problem);
    }
  };
  std::vector<std::thread> threads;
  const size_t count = std::min<size_t>(static_cast<size_t>(std::max(1, jobs)), sources.size());
  for (size_t t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  std::sort(problems.begin(), problems.end());
  if (digests && problems.empty()) {
    for (size_t i = 0; i < sources.size(); ++i) {
      const size_t first = same_as[i] >= 0 ? static_cast<size_t>(same_as[i]) : i;
      digests->emplace(sources[i].library_path, shas[first]);
    }
  }
  return problems;
}

}  // namespace xolt::cli
