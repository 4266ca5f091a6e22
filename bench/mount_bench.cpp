// Mounting, lookups, listings and the name search, each beside PhysicsFS
// doing the same job on the same tree stored as ZIP files, in the same run.
//
// One process loads the library once, so every cold start is made cold by
// removing the map file before it; a warm start finds the map of the start
// before it and reuses it.
#include <physfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "xolt32g.h"

namespace fs = std::filesystem;
using xolt::bench::InitAllHere;
using xolt::bench::MedianSeconds;
using xolt::bench::Need;
using xolt::bench::PrintFigure;
using xolt::bench::TargetReport;
using xolt::bench::TreeDir;
using xolt::bench::TreeFile;

namespace {

constexpr int kVolumes = 64;
constexpr int kFilesPerVolume = 639;  // plus the volume's one directory: 640 entries
constexpr int kOneDirFiles = 40000;
constexpr int kListFiles = 640;
constexpr int kPaths = 20000;
constexpr int kRepetitions = 7;

std::string Numbered(const char* prefix, int number, int digits, const char* suffix) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%0*d%s", prefix, digits, number, suffix);
  return text;
}

std::vector<uint8_t> SmallContent(int seed) {
  std::vector<uint8_t> data(48);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed * 31 + i);
  return data;
}

std::string VolumeDirName(int volume) { return Numbered("D", volume, 2, ""); }
std::string FileName(int file) { return Numbered("F", file, 4, ".DAT"); }

// Times cold starts and warm starts of the tree in folder `tree`. Each cold
// start runs in a fresh copy of the folder, with no map and a configuration
// the library has never seen, so nothing kept from an earlier start in this
// process can help it; the warm starts then reuse the map of the last copy.
// A baseline, when given, is timed interleaved with the cold starts (after
// its own untimed setup). A start that fails gives NaN.
struct StartTimes {
  double cold = NAN;
  double warm = NAN;
  double baseline = NAN;
};
StartTimes TimeStarts(const fs::path& tree, bool with_warm,
                      const std::function<void()>& baseline_setup = {},
                      const std::function<void()>& baseline = {}) {
  StartTimes times;
  bool ok = true;
  int copies = 0;
  auto fresh_copy = [&] {
    xol_exitall();
    fs::current_path(tree.parent_path());
    const fs::path copy = tree.string() + ".start" + std::to_string(copies++);
    std::error_code error;
    fs::remove_all(copy, error);
    fs::copy(tree, copy, fs::copy_options::recursive, error);
    fs::current_path(copy);
  };
  // The first start also shows how long one takes, so a slow build gets
  // fewer repetitions and the run stays within its time.
  fresh_copy();
  const double first_start = xolt::bench::NowSeconds();
  ok = InitAllHere();
  const double first = xolt::bench::NowSeconds() - first_start;
  if (!ok) return times;
  const int rounds = first > 10 ? 1 : first > 3 ? 3 : kRepetitions;
  std::vector<std::function<void()>> fns{[&] { ok = InitAllHere() && ok; }};
  std::vector<std::function<void()>> setups{fresh_copy};
  if (baseline) {
    fns.push_back(baseline);
    setups.push_back(baseline_setup);
  }
  const std::vector<double> t = xolt::bench::InterleavedMedians(rounds, fns, setups);
  times.cold = ok ? t[0] : NAN;
  if (baseline) times.baseline = t[1];
  if (with_warm) {
    times.warm = MedianSeconds(
        kRepetitions, [&] { ok = InitAllHere() && ok; }, [] { xol_exitall(); });
    if (!ok) times.warm = NAN;
  }
  xol_exitall();
  fs::current_path(tree);
  std::error_code error;
  for (int i = 0; i < copies; ++i) {
    fs::remove_all(tree.string() + ".start" + std::to_string(i), error);
  }
  return times;
}

void PhysfsRestart(const char* argv0) {
  if (PHYSFS_isInit()) PHYSFS_deinit();
  PHYSFS_init(argv0);
}

bool PhysfsMount(const fs::path& path) {
  if (PHYSFS_mount(path.c_str(), nullptr, 1)) return true;
  std::printf("  ! PHYSFS_mount(%s): %s\n", path.c_str(),
              PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
  return false;
}

// Whether fn finds exactly want_hits of the paths: a check before timing,
// which tells a piece of the library not in yet, or a fault.
template <typename Fn>
bool AnswersRight(const std::vector<std::string>& paths, int want_hits, Fn fn) {
  int hits = 0;
  for (const std::string& path : paths) hits += fn(path.c_str()) ? 1 : 0;
  if (hits == want_hits) return true;
  std::printf("  ! %d of %zu answers were 'found', expected %d\n", hits, paths.size(), want_hits);
  return false;
}

// One timed pass of fn over the paths; a pass that failed its check does nothing.
template <typename Fn>
std::function<void()> PassOver(bool checked, const std::vector<std::string>& paths, Fn fn) {
  if (!checked) return [] {};
  return [&paths, fn] {
    volatile int sink = 0;
    for (const std::string& path : paths) sink = sink + (fn(path.c_str()) ? 1 : 0);
  };
}

// The process's resident memory in bytes (VmRSS), or -1.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024;
  }
  return -1;
}

// The memory a start adds is measured in a process of its own, started for
// that alone: in this one, the heap of everything timed before would lend
// the start memory that is already resident. The child runs
//   <this program> --resident ours-cold|ours-warm|physfs <folder> [zip...]
// and prints the bytes that its one start added.
int MeasureResident(int argc, char** argv) {
  const std::string what = argv[2];
  fs::current_path(argv[3]);
  std::error_code error;
  if (what == "ours-cold") fs::remove("XOLT.DMP", error);
  if (what == "physfs") PHYSFS_init(argv[0]);
  const double before = ResidentBytes();
  bool ok = true;
  if (what == "physfs") {
    for (int i = 4; i < argc; ++i) ok = PHYSFS_mount(argv[i], nullptr, 1) && ok;
  } else {
    ok = InitAllHere();
  }
  const double after = ResidentBytes();
  if (!ok || before < 0 || after < 0) return 1;
  std::printf("%.0f\n", after - before);
  return 0;
}

// The median of three children's answers for one kind of start, or NaN.
double ResidentAdded(const std::string& what, const fs::path& folder,
                     const std::vector<fs::path>& zips = {}) {
  std::string command = fs::read_symlink("/proc/self/exe").string() + " --resident " + what + " '" +
                        folder.string() + "'";
  for (const fs::path& zip : zips) command += " '" + zip.string() + "'";
  std::vector<double> added;
  for (int i = 0; i < 3; ++i) {
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return NAN;
    double bytes = NAN;
    if (std::fscanf(child, "%lf", &bytes) != 1) bytes = NAN;
    if (pclose(child) != 0 || std::isnan(bytes)) return NAN;
    added.push_back(bytes);
  }
  std::sort(added.begin(), added.end());
  return added[1];
}

std::string ToSlashes(std::string path) {
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--resident") == 0) return MeasureResident(argc, argv);
  xolt::bench::ScratchDir scratch("xolt_bench_mount");
  const fs::path spread = scratch.Path() / "spread";
  const fs::path one_dir = scratch.Path() / "onedir";
  const fs::path listing = scratch.Path() / "list";
  const fs::path zips = scratch.Path() / "zips";
  for (const fs::path& folder : {spread, one_dir, listing, zips}) fs::create_directories(folder);

  // The spread tree: volume i holds directory Dii with 639 files, so the
  // merged table has 64 + 64 x 639 = 40,960 entries.
  std::printf("Building the trees in %s\n", scratch.Path().c_str());
  bool written = true;
  std::vector<fs::path> spread_zips;
  for (int v = 0; v < kVolumes; ++v) {
    TreeDir root;
    TreeDir& dir = root.dirs.emplace_back();
    dir.name = VolumeDirName(v);
    for (int f = 0; f < kFilesPerVolume; ++f) {
      dir.files.push_back({FileName(f), SmallContent(v * 1000 + f)});
    }
    written =
        written && xolt::bench::WriteVolume(spread / Numbered("V", v, 2, ".XOL"), root, 1000 + v);
    spread_zips.push_back(zips / Numbered("V", v, 2, ".ZIP"));
    written = written && xolt::bench::WriteStoredZip(spread_zips.back(), root);
  }
  {
    TreeDir root;
    TreeDir& dir = root.dirs.emplace_back();
    dir.name = "ALL";
    for (int f = 0; f < kOneDirFiles; ++f) {
      dir.files.push_back({Numbered("F", f, 5, ".DAT"), SmallContent(f)});
    }
    written = written && xolt::bench::WriteVolume(one_dir / "ONE.XOL", root, 1000);
  }
  {
    TreeDir root;
    TreeDir& dir = root.dirs.emplace_back();
    dir.name = "L";
    for (int f = 0; f < kListFiles; ++f) dir.files.push_back({FileName(f), SmallContent(f)});
    written = written && xolt::bench::WriteVolume(listing / "LIST.XOL", root, 1000);
    written = written && xolt::bench::WriteStoredZip(zips / "LIST.ZIP", root);
    // The disk folder of the merged listing: other names, so they interleave.
    fs::create_directories(listing / "L");
    for (int f = 0; f < kListFiles; ++f) {
      written = written && xolt::bench::WriteWholeFile(listing / "L" / Numbered("K", f, 4, ".DAT"),
                                                       SmallContent(f).data(), 48);
    }
  }
  for (const fs::path& folder : {spread, one_dir, listing}) {
    written = written && xolt::bench::WriteDefaultConfig(folder);
  }
  if (!written) {
    std::printf("! could not write the trees\n");
    return 2;
  }

  TargetReport report("mount benchmark");
  std::printf("\nMounting (median of up to %d starts)\n", kRepetitions);

  // Ours, spread tree.
  // PhysicsFS mounting the same tree as 64 stored ZIP files, interleaved.
  bool physfs_ok = true;
  const StartTimes ours = TimeStarts(
      spread, true, [&] { PhysfsRestart(argv[0]); },
      [&] {
        for (const fs::path& zip : spread_zips) physfs_ok = PhysfsMount(zip) && physfs_ok;
      });
  const double physfs_mount = physfs_ok ? ours.baseline : NAN;
  PrintFigure("cold xol_initall, 64 volumes x 640 entries", ours.cold * 1e3, "ms");
  PrintFigure("warm xol_initall, same tree, map reused", ours.warm * 1e3, "ms");
  PrintFigure("PHYSFS_mount of the 64 ZIP files", physfs_mount * 1e3, "ms");

  // Ours, one directory of 40,000 files in one volume.
  const StartTimes one = TimeStarts(one_dir, false);
  PrintFigure("cold xol_initall, one volume, 40,000 files in one directory", one.cold * 1e3, "ms");
  PrintFigure("ratio warm/cold", ours.warm / ours.cold, "");
  PrintFigure("ratio one-directory/spread (cold)", one.cold / ours.cold, "");
  PrintFigure("ratio ours/PhysicsFS (cold mount)", ours.cold / physfs_mount, "");
  report.Add("cold start / PhysicsFS mount of the same tree", ours.cold / physfs_mount,
             Need::kAtMost, 0.012);
  report.Add("warm start / cold start", ours.warm / ours.cold, Need::kAtMost, 0.1);
  report.Add("one-directory cold start / spread cold start", one.cold / ours.cold, Need::kAtMost,
             2.0);

  // Lookups on random present and missing paths of the spread tree.
  std::printf(
      "\nLookups (%d paths each, median of %d interleaved passes, each after one of its own)\n",
      kPaths, kRepetitions);
  std::mt19937 random(20261222);
  // Two kinds of miss, each its own figure: a missing file in a present
  // directory, and a path through a missing directory. Drawn in one sequence,
  // alternating, as one list of misses was before.
  std::vector<std::string> present, missing_file, missing_dir;
  for (int i = 0; i < kPaths; ++i) {
    const int v = static_cast<int>(random() % kVolumes);
    const int f = static_cast<int>(random() % kFilesPerVolume);
    present.push_back(VolumeDirName(v) + "\\" + FileName(f));
    if (i % 2) {
      missing_file.push_back(VolumeDirName(v) + "\\" + Numbered("X", f, 4, ".DAT"));
    } else {
      missing_dir.push_back(Numbered("Q", v, 2, "") + "\\" + FileName(f));
    }
  }
  std::vector<std::string> present_slash, missing_file_slash, missing_dir_slash;
  for (const std::string& p : present) present_slash.push_back(ToSlashes(p));
  for (const std::string& p : missing_file) missing_file_slash.push_back(ToSlashes(p));
  for (const std::string& p : missing_dir) missing_dir_slash.push_back(ToSlashes(p));
  const int misses = kPaths / 2;  // of each kind

  fs::current_path(spread);
  const bool started = InitAllHere();
  auto ours_exists = [](const char* path) { return xol_fexists(path, EXISTS_VOLUME) != 0; };
  auto physfs_exists = [](const char* path) { return PHYSFS_exists(path) != 0; };
  const bool ours_present_ok = started && AnswersRight(present, kPaths, ours_exists);
  const bool ours_missing_file_ok = started && AnswersRight(missing_file, 0, ours_exists);
  const bool ours_missing_dir_ok = started && AnswersRight(missing_dir, 0, ours_exists);
  const bool physfs_present_ok = AnswersRight(present_slash, kPaths, physfs_exists);
  const bool physfs_missing_file_ok = AnswersRight(missing_file_slash, 0, physfs_exists);
  const bool physfs_missing_dir_ok = AnswersRight(missing_dir_slash, 0, physfs_exists);
  const std::vector<std::function<void()>> lookup_passes = {
      PassOver(ours_present_ok, present, ours_exists),
      PassOver(physfs_present_ok, present_slash, physfs_exists),
      PassOver(ours_missing_file_ok, missing_file, ours_exists),
      PassOver(physfs_missing_file_ok, missing_file_slash, physfs_exists),
      PassOver(ours_missing_dir_ok, missing_dir, ours_exists),
      PassOver(physfs_missing_dir_ok, missing_dir_slash, physfs_exists)};
  // Each timed pass right after an untimed one of its own, so that both
  // libraries are timed with their own data in the caches. Without it each
  // pass starts behind the other library's: our short passes leave
  // PhysicsFS's tables where they were, its long ones (system calls for
  // every missing path) push ours out of every cache, and the ratio would
  // measure that. Those first passes are shown as well.
  const std::vector<double> lookup =
      xolt::bench::InterleavedMedians(kRepetitions, lookup_passes, lookup_passes);
  const std::vector<double> first_lookup =
      xolt::bench::InterleavedMedians(kRepetitions, lookup_passes);
  auto per_second = [](bool ok, int calls, double seconds) { return ok ? calls / seconds : NAN; };
  const double ours_present = per_second(ours_present_ok, kPaths, lookup[0]);
  const double physfs_present = per_second(physfs_present_ok, kPaths, lookup[1]);
  const double ours_missing_file = per_second(ours_missing_file_ok, misses, lookup[2]);
  const double physfs_missing_file = per_second(physfs_missing_file_ok, misses, lookup[3]);
  const double ours_missing_dir = per_second(ours_missing_dir_ok, misses, lookup[4]);
  const double physfs_missing_dir = per_second(physfs_missing_dir_ok, misses, lookup[5]);
  PrintFigure("xol_fexists(path, 1), present paths", ours_present, "calls/s");
  PrintFigure("xol_fexists(path, 1), missing file in a present directory", ours_missing_file,
              "calls/s");
  PrintFigure("xol_fexists(path, 1), path through a missing directory", ours_missing_dir,
              "calls/s");
  PrintFigure("PHYSFS_exists, present paths", physfs_present, "calls/s");
  PrintFigure("PHYSFS_exists, missing file in a present directory", physfs_missing_file, "calls/s");
  PrintFigure("PHYSFS_exists, path through a missing directory", physfs_missing_dir, "calls/s");
  PrintFigure("the same, first passes behind the other library's: present, ratio",
              first_lookup[1] / first_lookup[0], "");
  PrintFigure("the same, first passes behind the other library's: missing file, ratio",
              first_lookup[3] / first_lookup[2], "");
  PrintFigure("the same, first passes behind the other library's: missing directory, ratio",
              first_lookup[5] / first_lookup[4], "");
  report.Add("xol_fexists / PHYSFS_exists calls per second, present", ours_present / physfs_present,
             Need::kAtLeast, 50);
  report.Add("xol_fexists / PHYSFS_exists calls per second, missing file",
             ours_missing_file / physfs_missing_file, Need::kAtLeast, 100);
  report.Add("xol_fexists / PHYSFS_exists calls per second, missing directory",
             ours_missing_dir / physfs_missing_dir, Need::kAtLeast, 150);

  // The name search walks every entry below the root.
  std::printf("\nName search\n");
  double visited = NAN;
  if (started) {
    std::vector<char> buffer(64 * 1024);
    constexpr int kSearches = 20;
    bool search_ok = xol_searchfile("NOSUCH.DAT", buffer.data()) == 0 &&
                     xol_searchfile(FileName(5).c_str(), buffer.data()) == kVolumes;
    if (!search_ok) std::printf("  ! xol_searchfile did not find the %d copies\n", kVolumes);
    const double seconds = MedianSeconds(kRepetitions, [&] {
      for (int i = 0; i < kSearches; ++i) xol_searchfile("NOSUCH.DAT", buffer.data());
    });
    if (search_ok) visited = kSearches * double(kVolumes * (kFilesPerVolume + 1)) / seconds;
  }
  PrintFigure("xol_searchfile over 40,960 entries", visited, "entries/s");
  xol_exitall();

  // Listing one directory of 640 entries, from the volume alone and merged
  // with a disk folder of 640 files.
  std::printf("\nListings of a 640-entry directory (median of %d interleaved batches)\n",
              kRepetitions);
  fs::current_path(listing);
  std::error_code error;
  fs::remove("XOLT.DMP", error);
  constexpr int kListings = 100;
  auto our_list_once = [](int32_t flags) {
    int count = 0;
    const int32_t handle = xol_findopen("L\\", flags);
    FindEntry entry;
    if (handle > 0) {
      int32_t more = 1;
      while (more == 1) {
        more = xol_findnext(handle, &entry);
        count += more >= 0 ? 1 : 0;
      }
    }
    return count;
  };
  auto physfs_list_once = [] {
    char** names = PHYSFS_enumerateFiles("L");
    int count = 0;
    for (char** name = names; name && *name; ++name) ++count;
    PHYSFS_freeList(names);
    return count;
  };
  auto listing_right = [](const char* who, int got, int want) {
    if (got != want) std::printf("  ! %s listed %d entries, expected %d\n", who, got, want);
    return got == want;
  };
  // A batch of kListings listings, or nothing when the check failed.
  auto batch = [](bool ok, std::function<int()> once) {
    return ok ? std::function<void()>([once] {
      for (int i = 0; i < kListings; ++i) once();
    })
              : std::function<void()>([] {});
  };
  const bool listing_started = InitAllHere();
  PhysfsRestart(argv[0]);
  PhysfsMount(zips / "LIST.ZIP");
  // Volumes only, beside the ZIP file alone.
  const bool ours_volumes_ok =
      listing_started && listing_right("xol_findopen", our_list_once(FIND_VOLUMES), kListFiles);
  const bool physfs_volumes_ok =
      listing_right("PHYSFS_enumerateFiles", physfs_list_once(), kListFiles);
  // PhysicsFS stats every entry it lists unless symbolic links are permitted
  // (it looks for links to leave out); the target is set against the
  // enumeration without that stat, the plain walk of its directory.
  auto physfs_list_no_stat = [&] {
    PHYSFS_permitSymbolicLinks(1);
    const int count = physfs_list_once();
    PHYSFS_permitSymbolicLinks(0);
    return count;
  };
  const bool physfs_no_stat_ok =
      listing_right("PHYSFS_enumerateFiles, links permitted", physfs_list_no_stat(), kListFiles);
  const std::vector<double> volumes_only = xolt::bench::InterleavedMedians(
      kRepetitions,
      {batch(ours_volumes_ok, [&] { return our_list_once(FIND_VOLUMES); }),
       batch(physfs_volumes_ok, physfs_list_once), batch(physfs_no_stat_ok, physfs_list_no_stat)});
  // Merged with the disk folder, beside the ZIP file and the folder mounted.
  PhysfsMount(listing);
  const bool ours_merged_ok =
      listing_started &&
      listing_right("xol_findopen", our_list_once(FIND_VOLUMES | FIND_DISK), 2 * kListFiles);
  const bool physfs_merged_ok =
      listing_right("PHYSFS_enumerateFiles", physfs_list_once(), 2 * kListFiles);
  const std::vector<double> merged = xolt::bench::InterleavedMedians(
      kRepetitions, {batch(ours_merged_ok, [&] { return our_list_once(FIND_VOLUMES | FIND_DISK); }),
                     batch(physfs_merged_ok, physfs_list_once)});
  PHYSFS_deinit();
  xol_exitall();
  fs::current_path(scratch.Path());
  auto per_listing = [](bool ok, double seconds) { return ok ? seconds / kListings : NAN; };
  const double ours_volumes = per_listing(ours_volumes_ok, volumes_only[0]);
  const double physfs_volumes = per_listing(physfs_volumes_ok, volumes_only[1]);
  const double physfs_no_stat = per_listing(physfs_no_stat_ok, volumes_only[2]);
  const double ours_merged = per_listing(ours_merged_ok, merged[0]);
  const double physfs_merged = per_listing(physfs_merged_ok, merged[1]);
  PrintFigure("xol_findopen + xol_findnext, volumes only", ours_volumes * 1e6, "us");
  PrintFigure("xol_findopen + xol_findnext, volumes + disk folder", ours_merged * 1e6, "us");
  PrintFigure("PHYSFS_enumerateFiles, ZIP only", physfs_volumes * 1e6, "us");
  PrintFigure("PHYSFS_enumerateFiles, ZIP only, no stat per entry", physfs_no_stat * 1e6, "us");
  PrintFigure("PHYSFS_enumerateFiles, ZIP + disk folder", physfs_merged * 1e6, "us");
  PrintFigure("ratio ours/PhysicsFS, volumes only", ours_volumes / physfs_volumes, "");
  PrintFigure("ratio ours/PhysicsFS, volumes only, no stat per entry",
              ours_volumes / physfs_no_stat, "");
  PrintFigure("ratio ours/PhysicsFS, volumes + disk folder", ours_merged / physfs_merged, "");
  report.Add("volumes-only listing / PHYSFS_enumerateFiles without a stat per entry",
             ours_volumes / physfs_no_stat, Need::kAtMost, 1.5);

  // Resident memory that one start adds to a fresh process, cold (the map
  // built) and warm (the map reused), beside PhysicsFS mounting the ZIP files.
  std::printf("\nResident memory added by one start (a fresh process each, median of 3)\n");
  const double cold_resident = ResidentAdded("ours-cold", spread);
  const double warm_resident = ResidentAdded("ours-warm", spread);
  const double physfs_resident = ResidentAdded("physfs", zips, spread_zips);
  PrintFigure("cold xol_initall, 64 volumes x 640 entries", cold_resident / 1048576, "MiB");
  PrintFigure("warm xol_initall, same tree, map reused", warm_resident / 1048576, "MiB");
  PrintFigure("PHYSFS_mount of the 64 ZIP files", physfs_resident / 1048576, "MiB");
  const double our_resident = std::max(cold_resident, warm_resident);
  PrintFigure("ratio ours (the larger)/PhysicsFS", our_resident / physfs_resident, "");
  report.Add("resident memory of a start / PhysicsFS mount", our_resident / physfs_resident,
             Need::kAtMost, 1.0);

  report.Print();
  return 0;  // misses are shown, never a failed run
}
