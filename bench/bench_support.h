// Shared pieces of the benchmarks: timing with medians, the target report,
// scratch folders, and writers for the two archive formats compared (our
// volumes and stored ZIP files for the baseline).
//
// The machines are shared and noisy, so no benchmark trusts one figure: every
// measurement is the median of several repetitions, and every target is a
// ratio against a baseline measured in the same run on the same data.
#ifndef XOLT_BENCH_BENCH_SUPPORT_H_
#define XOLT_BENCH_BENCH_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace xolt::bench {

double NowSeconds();

// Runs fn `repetitions` times and returns the median of the wall times, in
// seconds. setup runs untimed before each repetition.
double MedianSeconds(int repetitions, const std::function<void()>& fn,
                     const std::function<void()>& setup = {});

// Runs every function once per round, in turn, for `rounds` rounds, and
// returns the median time of each. Interleaving keeps a change in the load of
// a shared machine from landing on one side of a ratio only. setups, when
// given, holds one untimed function (or an empty one) to run before each fn.
std::vector<double> InterleavedMedians(int rounds, const std::vector<std::function<void()>>& fns,
                                       const std::vector<std::function<void()>>& setups = {});

// How a target reads: the measured ratio must be at most or at least the limit.
enum class Need { kAtMost, kAtLeast };

// Collects the targets of one benchmark and prints them with PASS/MISS.
class TargetReport {
 public:
  explicit TargetReport(std::string benchmark) : benchmark_(std::move(benchmark)) {}
  // A measured value of NaN (a piece of the library that failed or is not in
  // yet) counts as a miss and says so.
  void Add(const std::string& what, double measured, Need need, double limit);
  // Prints the table; returns the number of misses.
  int Print() const;

 private:
  struct Row {
    std::string what;
    double measured;
    Need need;
    double limit;
    bool pass;
  };
  std::string benchmark_;
  std::vector<Row> rows_;
};

// Prints one "  label  value unit" line of the measurements section.
void PrintFigure(const std::string& label, double value, const std::string& unit);

// A fresh folder under $XOLT_BENCH_DIR (default: the system's temp folder),
// removed with everything in it when destroyed.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

bool WriteWholeFile(const std::filesystem::path& path, const void* data, size_t size);
bool WriteWholeFile(const std::filesystem::path& path, const std::string& text);

// The configuration that lists every volume in the working folder.
bool WriteDefaultConfig(const std::filesystem::path& folder);

uint32_t Crc32(const uint8_t* data, size_t size);

// Starts the library through its export in the current folder. On failure
// prints the library's text, once per run however often the start fails, and
// returns false.
bool InitAllHere();

// One file of a tree that is written both as a volume and as a ZIP file.
// Names are single upper-case components; paths use "\".
struct TreeFile {
  std::string name;
  std::vector<uint8_t> data;
};
struct TreeDir {
  std::string name;
  std::vector<TreeDir> dirs;
  std::vector<TreeFile> files;
};

// Writes a volume holding the tree under root (whose own name is unused).
// Every directory must hold at least one entry. False when the file can't be
// written or the catalogue would not fit the format's 16-bit group indexes.
// With data_offsets, receives where each file's bytes begin, in the order
// of a walk that takes each directory's files before its subdirectories.
bool WriteVolume(const std::filesystem::path& path, const TreeDir& root, int32_t timestamp,
                 std::vector<uint32_t>* data_offsets = nullptr);

// Writes a ZIP file of method 0 (stored) holding the same tree, with "/" as
// the separator. No ZIP64: at most 65,535 files and 4 GiB.
bool WriteStoredZip(const std::filesystem::path& path, const TreeDir& root);

}  // namespace xolt::bench

#endif  // XOLT_BENCH_BENCH_SUPPORT_H_
