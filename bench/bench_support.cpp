/*
 * Supplies what a benchmark run needs around the code it measures: timers, a pass/miss table, a
 * scratch folder, and writers that turn one in-memory tree into a volume or a stored ZIP file.
 * Failures travel as values: the timers give NaN when nothing was timed, the report turns NaN into
 * a miss, and the writers return false. The volume path hands the tree to VolumeWriter, while the
 * ZIP path builds its records here from the little-endian helpers and Crc32.
 */
#include "bench/bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "authoring/volume_writer.h"
#include "xolt32g.h"

namespace xolt::bench {

// Only the difference of two results means anything. The steady clock never goes backwards, so an
// adjustment of the system time can't distort a measurement.
double NowSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double MedianSeconds(int repetitions, const std::function<void()>& fn,
                     const std::function<void()>& setup) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    if (setup) setup();
    const double start = NowSeconds();
    fn();
    times.push_back(NowSeconds() - start);
  }
  std::sort(times.begin(), times.end());
  // With no repetitions there is no middle element to read, so this must come before the indexing
  // below. An even count averages the two middle times: sorted 1, 2, 4, 9 has mid = 2 and gives (2
  // + 4) / 2 = 3.
  if (times.empty()) return NAN;
  const size_t mid = times.size() / 2;
  return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

std::vector<double> InterleavedMedians(int rounds, const std::vector<std::function<void()>>& fns,
                                       const std::vector<std::function<void()>>& setups) {
  std::vector<std::vector<double>> times(fns.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < fns.size(); ++i) {
      // setups may be shorter than fns or hold empty functions. Both are tested because calling an
      // empty std::function throws.
      if (i < setups.size() && setups[i]) setups[i]();
      const double start = NowSeconds();
      fns[i]();
      times[i].push_back(NowSeconds() - start);
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& t : times) {
    std::sort(t.begin(), t.end());
    const size_t mid = t.size() / 2;
    // Results keep the order of fns, so callers pick them by index; zero rounds give NaN for each
    // function.
    medians.push_back(t.empty() ? NAN : t.size() % 2 ? t[mid] : (t[mid - 1] + t[mid]) / 2);
  }
  return medians;
}

void TargetReport::Add(const std::string& what, double measured, Need need, double limit) {
  // The limit itself passes in both directions: 0.03 against "at most 0.03" is a PASS. The verdict
  // is fixed here, and Print only shows it.
  const bool pass =
      !std::isnan(measured) && (need == Need::kAtMost ? measured <= limit : measured >= limit);
  rows_.push_back({what, measured, need, limit, pass});
}

int TargetReport::Print() const {
  int misses = 0;
  std::printf("\n%s targets:\n", benchmark_.c_str());
  for (const Row& row : rows_) {
    char measured[32];
    if (std::isnan(row.measured)) {
      std::snprintf(measured, sizeof measured, "n/a");
    } else {
      std::snprintf(measured, sizeof measured, "%.4g", row.measured);
    }
    std::printf("  %-4s  %-58s %10s  (need %s %g)%s\n", row.pass ? "PASS" : "MISS",
                row.what.c_str(), measured, row.need == Need::kAtMost ? "<=" : ">=", row.limit,
                row.pass ? "" : "   <<<<<<<< MISS");
    misses += row.pass ? 0 : 1;
  }
  std::printf("%s: %d of %zu targets met, %d missed\n", benchmark_.c_str(),
              static_cast<int>(rows_.size()) - misses, rows_.size(), misses);
  return misses;
}

void PrintFigure(const std::string& label, double value, const std::string& unit) {
  std::printf("  %-62s %12.4g %s\n", label.c_str(), value, unit.c_str());
}

ScratchDir::ScratchDir(const std::string& name) {
  const char* base = std::getenv("XOLT_BENCH_DIR");
  std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path();
  // The process id keeps runs going on at the same time apart. An id can come round again, so a
  // folder left under the same name is cleared first.
  path_ = root / (name + "." + std::to_string(getpid()));
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  // Unlike the removal above, this overload throws, so a benchmark doesn't go on without its
  // folder.
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

bool WriteWholeFile(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

bool WriteWholeFile(const std::filesystem::path& path, const std::string& text) {
  return WriteWholeFile(path, text.data(), text.size());
}

bool WriteDefaultConfig(const std::filesystem::path& folder) {
  return WriteWholeFile(folder / "XOLT.CFG", xolt::authoring::ConfigText({"*.XOL"}));
}

bool InitAllHere() {
  int32_t cd_drives = 0, discs = 0;
  if (xol_initall(0, "", &cd_drives, &discs) == 0) return true;
  static bool told = false;
  if (!told) {
    char text[512] = {};
    xol_getlasterror(text);
    std::printf("  ! xol_initall failed: %s\n", text);
    told = true;
  }
  return false;
}

// The CRC-32 that ZIP uses, one table lookup a byte. The table is built on the first call. Empty
// input gives 0, and the bytes of "123456789" give 0xCBF43926.
uint32_t Crc32(const uint8_t* data, size_t size) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

namespace {

// Low byte first, and bits above the 16th are dropped, so callers check the range. Through Put32,
// 0x04034b50 comes out as 50 4B 03 04.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

}  // namespace

bool WriteVolume(const std::filesystem::path& path, const TreeDir& root, int32_t timestamp,
                 std::vector<uint32_t>* data_offsets) {
  // The writer stores the data from kVolumeDataStart in the order the files
  // are added, so the offsets follow from the sizes.
  xolt::authoring::VolumeWriter writer(timestamp);
  // 64 bits wide, so the sum can pass the 31-bit limit below and be noticed instead of wrapping.
  uint64_t data_at = xolt::authoring::kVolumeDataStart;
  bool fits = true;
  std::function<void(const TreeDir&, const std::string&)> add = [&](const TreeDir& dir,
                                                                    const std::string& prefix) {
    for (const TreeFile& file : dir.files) {
      // Taken before data_at moves on: three files of 48 bytes begin at 300, 348 and 396. The
      // offsets are meaningful only when the function returns true.
      if (data_offsets) data_offsets->push_back(static_cast<uint32_t>(data_at));
      data_at += file.data.size();
      fits = fits && data_at <= 0x7FFFFFFF;
      writer.AddFile(prefix + file.name, std::string(file.data.begin(), file.data.end()));
    }
    for (const TreeDir& child : dir.dirs) {
      // AddFile would make the parents anyway, but this call also enters a directory without
      // children, so that Build() fails on it instead of the directory silently vanishing.
      writer.AddDirectory(prefix + child.name);
      add(child, prefix + child.name + "\\");
    }
  };
  add(root, "");
  return fits && writer.WriteTo(path.string());
}

// Data is streamed out as the tree is walked, so a false return can leave a partial file behind.
// Subdirectories come before files here, the reverse of WriteVolume, so its data_offsets don't
// describe this file's order. Directories get no entries of their own and show only in the file
// names.
bool WriteStoredZip(const std::filesystem::path& path, const TreeDir& root) {
  struct Central {
    std::string name;
    uint32_t crc, size, offset;
  };
  std::vector<Central> central;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint64_t at = 0;
  // Year since 1980 from bit 9, month from bit 5, day in the low bits. A constant date lets the
  // same tree give the same bytes.
  constexpr uint32_t kDosTime = 0, kDosDate = (45u << 9) | (1u << 5) | 1u;  // 2025-01-01

  std::function<bool(const TreeDir&, const std::string&)> walk = [&](const TreeDir& dir,
                                                                     const std::string& prefix) {
    for (const TreeDir& child : dir.dirs) {
      if (!walk(child, prefix + child.name + "/")) return false;
    }
    for (const TreeFile& file : dir.files) {
      const std::string name = prefix + file.name;
      const uint32_t crc = Crc32(file.data.data(), file.data.size());
      const auto size = static_cast<uint32_t>(file.data.size());
      // 30 is the fixed part of the local header. "D00/F0000.DAT" with 48 bytes takes 30 + 13 + 48
      // = 91, so the next header starts 91 bytes on.
      if (at + 30 + name.size() + size > 0xFFFFFFFFu) return false;
      std::vector<uint8_t> local;
      Put32(local, 0x04034b50);
      Put16(local, 10);  // version needed: 1.0
      Put16(local, 0);   // flags
      Put16(local, 0);   // method: stored
      Put16(local, kDosTime);
      Put16(local, kDosDate);
      Put32(local, crc);
      // Compressed and uncompressed size, equal because the data is stored as is.
      Put32(local, size);
      Put32(local, size);
      Put16(local, static_cast<uint32_t>(name.size()));
      Put16(local, 0);
      local.insert(local.end(), name.begin(), name.end());
      out.write(reinterpret_cast<const char*>(local.data()),
                static_cast<std::streamsize>(local.size()));
      out.write(reinterpret_cast<const char*>(file.data.data()), size);
      central.push_back({name, crc, size, static_cast<uint32_t>(at)});
      at += local.size() + size;
    }
    return true;
  };
  // The end record counts entries in 16 bits, hence the cap of 65,535.
  if (!walk(root, "") || central.size() > 0xFFFF) return false;

  std::vector<uint8_t> directory;
  for (const Central& c : central) {
    Put32(directory, 0x02014b50);
    Put16(directory, 20);  // made by
    Put16(directory, 10);  // needed
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, kDosTime);
    Put16(directory, kDosDate);
    Put32(directory, c.crc);
    Put32(directory, c.size);
    Put32(directory, c.size);
    Put16(directory, static_cast<uint32_t>(c.name.size()));
    Put16(directory, 0);  // extra
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, c.offset);
    directory.insert(directory.end(), c.name.begin(), c.name.end());
  }
  if (at + directory.size() > 0xFFFFFFFFu) return false;
  // Must be read before the end record is appended to the same buffer, since the size covers the
  // central entries only. By now, at is where the directory starts.
  const auto central_size = static_cast<uint32_t>(directory.size());
  Put32(directory, 0x06054b50);
  Put16(directory, 0);  // this disk
  Put16(directory, 0);  // disk of the central directory
  // Entries on this disk, then in total; one disk makes them equal.
  Put16(directory, static_cast<uint32_t>(central.size()));
  Put16(directory, static_cast<uint32_t>(central.size()));
  Put32(directory, central_size);
  Put32(directory, static_cast<uint32_t>(at));
  Put16(directory, 0);  // comment length
  out.write(reinterpret_cast<const char*>(directory.data()),
            static_cast<std::streamsize>(directory.size()));
  return static_cast<bool>(out);
}

}  // namespace xolt::bench
