#include "pack/pack_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "authoring/lzu_packer.h"
#include "authoring/volume_writer.h"
#include "core/tool_util.h"
#include "pack/pack_dedupe.h"
#include "src/catalogue/xoltcore.h"

namespace xolt::cli {

static_assert(kMaxVolumeEntries == kMaxEntries, "pack writes no volume a game's table can't hold");

namespace {

constexpr uint64_t kPiece = authoring::kRestartInterval;

struct Unit {
  size_t file;
  uint32_t piece;
  bool last;
};

// What a worker hands the writer for one unit.
struct Piece {
  std::string error;
  std::string raw;     // kept while it may be stored as it is
  std::string packed;  // empty: not packed (--compress none, or the packer failed)
  bool must_pack = false;
  uint64_t size = 0;  // input bytes of the piece
  uint64_t hash = 0;  // HashBytes of them, for the read-back check
};

// The library takes any stored data that begins with "#LZU" and is at least
// 16 bytes long for a packed stream, so such a file can't be stored plainly.
bool LooksPacked(std::string_view first, uint64_t file_size) {
  return file_size >= 16 && first.substr(0, 4) == "#LZU";
}

Piece Work(const Source& s, const Unit& u, const std::string& compress) {
  Piece p;
  const int fd = OpenRegular(s.host_path);
  if (fd < 0) {
    p.error = CantRead(s.host_path);
    return p;
  }
  const uint64_t offset = u.piece * kPiece;
  p.size = std::min(kPiece, s.size - offset);
  p.raw.resize(p.size);
  const int64_t n = ReadAt(fd, p.raw.data(), p.size, offset);
  char head[4] = {};
  if (n < 0) {
    p.error = CantRead(s.host_path);
  } else if (static_cast<uint64_t>(n) != p.size ||
             (u.last && SizeOf(fd) != static_cast<int64_t>(s.size))) {
    p.error = s.host_path + " changed while it was packed";
  } else if (u.piece > 0 && ReadAt(fd, head, sizeof head, 0) != sizeof head) {
    p.error = s.host_path + " changed while it was packed";
  }
  CloseFile(fd);
  if (!p.error.empty()) return p;
  p.hash = HashBytes(p.raw);
  p.must_pack =
      LooksPacked(u.piece == 0 ? std::string_view(p.raw) : std::string_view(head, 4), s.size);
  if (compress == "none" && !p.must_pack) return p;
  p.packed = authoring::PackLzuPiece(p.raw, u.last);
  // Only a stream that decodes back to the same bytes is worth storing.
  if (!authoring::LzuPieceDecodesTo(p.packed, p.raw, u.last)) p.packed.clear();
  // A file of several pieces that ends up stored as it is gets read again:
  // holding its pieces would make memory grow with the file.
  if (!(u.piece == 0 && u.last)) p.raw.clear();
  return p;
}

// The volume file, written at known offsets through a buffer, so that a
// file's head can be filled in after its stream and a file that turns out
// not to pay for packing can be taken back.
class OutFile {
 public:
  explicit OutFile(CrashSafeFile* file) : file_(file) {}
  uint64_t end() const { return start_ + buffer_.size(); }
  bool Append(std::string_view bytes) {
    if (end() + bytes.size() > kMaxVolumeBytes) {
      too_large_ = true;
      return false;
    }
    buffer_.append(bytes);
    return buffer_.size() < kFlushAt || Flush();
  }
  bool PatchAt(uint64_t at, std::string_view bytes) {
    if (at >= start_) {
      buffer_.replace(static_cast<size_t>(at - start_), bytes.size(), bytes);
      return true;
    }
    return file_->WriteAt(bytes.data(), bytes.size(), at);
  }
  bool TruncateTo(uint64_t at) {
    if (at >= start_) {
      buffer_.resize(static_cast<size_t>(at - start_));
      return true;
    }
    buffer_.clear();
    start_ = at;
    return file_->Truncate(at);
  }
  bool Flush() {
    if (!file_->WriteAt(buffer_.data(), buffer_.size(), start_)) return false;
    start_ += buffer_.size();
    buffer_.clear();
    return true;
  }
  // Flushes and closes the file, which keeps its temporary name.
  bool Close() { return Flush() && file_->Close(); }
  std::string Error() const {
    if (too_large_) return "the volume would be larger than 2 GiB";
    return file_->Error();
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;

  CrashSafeFile* file_;
  bool too_large_ = false;
  uint64_t start_ = 0;  // the file offset of buffer_'s first byte
  std::string buffer_;
};

// Progress in bytes with rate and time left, on standard error when it is a
// terminal; redrawn a few times a second.
class ByteProgress {
 public:
  explicit ByteProgress(uint64_t total)
      : total_(total), enabled_(IsTerminal(stderr)), begun_(Clock::now()) {}
  ~ByteProgress() {
    if (enabled_ && drawn_) std::fprintf(stderr, "\r\033[K");
  }
  void Advance(uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) return;
    const auto now = Clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - begun_).count();
    const double rate = seconds > 0 ? done_ / seconds : 0;
    std::string left = "";
    if (rate > 0 && done_ < total_) {
      const auto s = static_cast<uint64_t>((total_ - done_) / rate);
      char text[32];
      std::snprintf(text, sizeof text, ", %llu:%02llu left",
                    static_cast<unsigned long long>(s / 60),
                    static_cast<unsigned long long>(s % 60));
      left = text;
    }
    std::fprintf(stderr, "\r\033[Kpack %s of %s (%3d%%), %s/s%s", HumanSize(done_).c_str(),
                 HumanSize(total_).c_str(),
                 total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_),
                 HumanSize(static_cast<uint64_t>(rate)).c_str(), left.c_str());
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  uint64_t total_;
  uint64_t done_ = 0;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point begun_;
  Clock::time_point last_;
};

// Runs the workers over the units and hands their pieces to the writer in
// order. Units taken and not yet written hold at most kBudget bytes of input
// (a unit is always taken when the writer waits for it), so small files keep
// every worker busy while one stalls, and memory stays bounded all the same.
class PieceQueue {
 public:
  PieceQueue(const std::vector<Source>& sources, const std::vector<Unit>& units,
             const std::string& compress, int jobs)
      : sources_(sources), units_(units), compress_(compress), ready_(units.size()) {
    for (int i = 0; i < jobs; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~PieceQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Piece Take(size_t u) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return ready_[u].has_value(); });
    Piece p = std::move(*ready_[u]);
    ready_[u].reset();
    written_ = u + 1;
    in_flight_ -= UnitBytes(u);
    lock.unlock();
    work_.notify_all();
    return p;
  }

 private:
  static constexpr uint64_t kBudget = 48u << 20;

  uint64_t UnitBytes(size_t u) const {
    const Source& s = sources_[units_[u].file];
    return std::min(kPiece, s.size - units_[u].piece * kPiece) + 4096;
  }
  bool MayTake() const { return next_ == written_ || in_flight_ + UnitBytes(next_) <= kBudget; }

  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return stop_ || next_ >= units_.size() || MayTake(); });
      if (stop_ || next_ >= units_.size()) return;
      const size_t u = next_++;
      in_flight_ += UnitBytes(u);
      lock.unlock();
      Piece p = Work(sources_[units_[u].file], units_[u], compress_);
      lock.lock();
      ready_[u] = std::move(p);
      const bool wanted = u == written_;
      lock.unlock();
      if (wanted) done_.notify_one();
    }
  }

  const std::vector<Source>& sources_;
  const std::vector<Unit>& units_;
  const std::string& compress_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;  // only the writer waits on it
  std::vector<std::optional<Piece>> ready_;
  size_t next_ = 0;
  size_t written_ = 0;
  uint64_t in_flight_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Copies a file into the volume as it is, checking that it still has the
// size it had when the pack began.
bool CopyPlain(const Source& s, OutFile* out, std::string* error) {
  const int fd = OpenRegular(s.host_path);
  if (fd < 0) {
    *error = CantRead(s.host_path);
    return false;
  }
  std::string buffer(kPiece, '\0');
  bool ok = true;
  for (uint64_t at = 0; ok && at <= s.size; at += kPiece) {
    const int64_t n = ReadAt(fd, buffer.data(), kPiece, at);
    const uint64_t want = std::min(kPiece, s.size - at);
    if (n < 0 || static_cast<uint64_t>(n) != want) {
      *error = s.host_path + " changed while it was packed";
      ok = false;
    } else if (!out->Append(std::string_view(buffer).substr(0, want))) {
      *error = out->Error();
      ok = false;
    }
    if (want < kPiece) break;
  }
  CloseFile(fd);
  return ok;
}

}  // namespace

bool WriteVolume(const std::vector<Source>& sources, const std::vector<int>& same_as,
                 const PipelineOptions& options, CrashSafeFile* file, PipelineResult* result) {
  std::vector<Unit> units;
  uint64_t total = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (same_as[i] >= 0) continue;
    const uint64_t pieces = std::max<uint64_t>(1, (sources[i].size + kPiece - 1) / kPiece);
    for (uint64_t k = 0; k < pieces; ++k) {
      units.push_back({i, static_cast<uint32_t>(k), k + 1 == pieces});
    }
    total += sources[i].size;
  }

  OutFile out(file);
  if (!out.Append(std::string(authoring::kVolumeDataStart, '\0'))) {
    std::fprintf(stderr, "xolt: %s\n", out.Error().c_str());
    return false;
  }
  std::vector<PlacedFile>& placed = result->files;
  placed.assign(sources.size(), PlacedFile{});
  std::string error;
  {
    ByteProgress progress(total);
    PieceQueue queue(sources, units, options.compress, std::max(1, options.jobs));
    const bool must_pack_all = options.compress == "all";
    uint64_t start = 0;   // of the current file
    uint64_t stream = 0;  // packed bytes of the current file so far
    bool packing = false;
    bool fallback = false;  // a piece did not pack: the file goes in as it is
    std::vector<authoring::RestartPoint> points;
    for (size_t u = 0; u < units.size() && error.empty(); ++u) {
      const Unit& unit = units[u];
      const Source& s = sources[unit.file];
      Piece p = queue.Take(u);
      progress.Advance(p.size);
      if (!p.error.empty()) {
        error = p.error;
        break;
      }
      placed[unit.file].piece_hashes.push_back(p.hash);
      const bool needs_packing = p.must_pack || must_pack_all;
      if (p.packed.empty() && needs_packing) {
        error = s.host_path + (p.must_pack ? ": begins with \"#LZU\", so it must be stored packed, "
                                             "and it can't be packed"
                                           : ": can't be packed");
        break;
      }
      if (unit.piece == 0) {
        start = out.end();
        stream = 0;
        points.clear();
        fallback = false;
        packing = !p.packed.empty() || needs_packing || (options.compress != "none" && !unit.last);
        if (unit.last && !needs_packing && !p.packed.empty() && options.compress == "auto" &&
            p.packed.size() + authoring::kLzuHeadSize >= p.size) {
          packing = false;  // packing does not pay
        }
        if (packing && !out.Append(std::string(authoring::kLzuHeadSize, '\0'))) {
          error = out.Error();
          break;
        }
      }
      bool ok = true;
      if (!packing) {
        ok = out.Append(p.raw);
      } else if (p.packed.empty()) {
        fallback = true;
      } else if (!fallback) {
        points.push_back(
            {static_cast<uint32_t>(unit.piece * kPiece), static_cast<uint32_t>(stream)});
        stream += p.packed.size();
        ok = out.Append(p.packed);
      }
      if (!ok) {
        error = out.Error();
        break;
      }
      if (!unit.last) continue;
      if (packing && (fallback || (options.compress == "auto" && !p.must_pack &&
                                   stream + authoring::kLzuHeadSize >= s.size))) {
        // Packed, the file is no smaller: it goes in as it is after all.
        packing = false;
        if (!out.TruncateTo(start)) {
          error = out.Error();
          break;
        }
        if (!CopyPlain(s, &out, &error)) break;
      } else if (packing &&
                 !out.PatchAt(start, authoring::LzuHead(static_cast<uint32_t>(stream),
                                                        static_cast<uint32_t>(s.size)))) {
        error = out.Error();
        break;
      }
      placed[unit.file].offset = start;
      placed[unit.file].size = out.end() - start;
      (packing ? result->packed : result->stored)++;
      result->input_bytes += s.size;
      // Every packed file, even one of a single point: a reader then tells a
      // file that needs no points from one the index does not know.
      if (packing) {
        result->index.entries.push_back({static_cast<uint32_t>(start),
                                         static_cast<uint32_t>(out.end() - start),
                                         static_cast<uint32_t>(s.size), points});
      }
      if (options.verbose) {
        std::printf("%-6s %12llu %12llu  %s\n", packing ? "LZU" : "stored",
                    static_cast<unsigned long long>(s.size),
                    static_cast<unsigned long long>(out.end() - start),
                    Cp1252ToUtf8(s.library_path).c_str());
      }
    }
  }
  if (!error.empty()) {
    std::fprintf(stderr, "xolt: %s\n", error.c_str());
    return false;
  }

  authoring::VolumeWriter catalogue(options.timestamp);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (same_as[i] >= 0) {
      placed[i].offset = placed[static_cast<size_t>(same_as[i])].offset;
      placed[i].size = placed[static_cast<size_t>(same_as[i])].size;
    }
    const PlacedFile& at = placed[i];
    if (same_as[i] >= 0) {
      ++result->shared;
      result->input_bytes += sources[i].size;
      if (options.verbose) {
        std::printf("%-6s %12llu %12llu  %s = %s\n", "same",
                    static_cast<unsigned long long>(sources[i].size),
                    static_cast<unsigned long long>(at.size),
                    Cp1252ToUtf8(sources[i].library_path).c_str(),
                    Cp1252ToUtf8(sources[same_as[i]].library_path).c_str());
      }
    }
    catalogue.AddFileAt(sources[i].library_path, static_cast<uint32_t>(at.offset),
                        static_cast<uint32_t>(at.size));
  }
  const uint64_t data_end = out.end();
  const std::string around = catalogue.BuildAround(static_cast<uint32_t>(data_end));
  if (around.empty()) {
    std::fprintf(stderr, "xolt: %s\n",
                 catalogue.LastError().empty() ? "the volume would be larger than 2 GiB"
                                               : catalogue.LastError().c_str());
    return false;
  }
  const std::string_view head = std::string_view(around).substr(0, authoring::kVolumeDataStart);
  if (!out.Append(std::string_view(around).substr(authoring::kVolumeDataStart)) ||
      !out.PatchAt(0, head) || !out.Close()) {
    std::fprintf(stderr, "xolt: %s\n", out.Error().c_str());
    return false;
  }
  result->volume_bytes = data_end + around.size() - authoring::kVolumeDataStart;
  return true;
}

}  // namespace xolt::cli
