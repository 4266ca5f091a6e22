// A fresh Library on an in-memory platform for the file-access tests.
// Volumes are put in place with XOLTCORE::InstallTable, so the tests need
// nothing but the file layer.
#ifndef XOLT_TESTS_FILEIO_FILE_FIXTURE_H_
#define XOLT_TESTS_FILEIO_FILE_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interface/library.h"
#include "support/memory_platform.h"
#include "support/test_data.h"

namespace xolt::test {

inline constexpr char kVolumePath[] = "Z:\\GAME\\DATA.XOL";

// One volume whose root holds the given files (names upper case), their
// bytes stored back to back after some leading bytes that belong to no file.
inline void InstallVolume(Library& library, MemoryPlatform& platform,
                          std::vector<std::pair<std::string, std::string>> files) {
  std::sort(files.begin(), files.end());
  std::string volume(300, '\x5A');
  std::vector<DirEntry> table;
  for (size_t i = 0; i < files.size(); ++i) {
    DirEntry e{};
    std::memset(e.Name, ' ', sizeof e.Name);
    std::memcpy(e.Name, files[i].first.data(), std::min(files[i].first.size(), sizeof e.Name));
    e.Offset = static_cast<uint32_t>(volume.size());
    e.Size = static_cast<uint32_t>(files[i].second.size());
    const bool last = i + 1 == files.size();
    e.Flags = last ? kFlagLast : 0;
    e.Type = last ? kTypeLast : 0;
    e.Counts = static_cast<uint32_t>(files.size());
    table.push_back(e);
    volume += files[i].second;
  }
  volume += std::string(1000, '\x77');  // whatever follows the last file
  platform.Put(kVolumePath, volume);
  FD_Desc desc;
  desc.Path = kVolumePath;
  desc.MediaFlags = 128;
  library.Catalogue().InstallTable(std::move(table), {desc});
}

// A packed file's 16-byte head with the two sizes it claims.
inline std::string Head(int32_t packed_size, int32_t unpacked_size) {
  std::string head = "#LZU";
  for (int32_t v : {packed_size, unpacked_size, 0}) {
    for (int i = 0; i < 4; ++i) head += static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  }
  return head;
}

// Compressible but not trivial: runs, repeats at many distances, and noise.
inline std::string Mixed(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    const size_t n = 1 + rng() % 5000;
    switch (rng() % 4) {
      case 0:
        s += Noise(n, rng());
        break;
      case 1:
        s += std::string(n, static_cast<char>(rng()));
        break;
      case 2:
        if (s.size() > 4096) {
          const size_t from = s.size() - 1 - rng() % 4000;
          for (size_t i = 0; i < n; ++i) s += s[from + i];
        }
        break;
      default:
        for (size_t i = 0; i < n; ++i) s += "volume catalogue window "[i % 24];
        break;
    }
  }
  s.resize(size);
  return s;
}

class FileTest : public ::testing::Test {
 protected:
  MemoryPlatform platform_;
  Library library_{platform_};
  FileIO& files_ = library_.Files();

  std::string LastError() { return files_.Errors().TakeLastError(); }
  FileInfoRecord Info(int32_t handle) {
    FileInfoRecord info{};
    EXPECT_EQ(files_.GetFileInfo(handle, &info), 0);
    return info;
  }
  xolt_fsm& Fsm() { return library_.Fsm(); }

  // Reads the whole rest of a handle in pieces of the given size.
  std::string ReadAll(int32_t handle, int32_t piece) {
    std::string out;
    std::string buffer(static_cast<size_t>(piece), '\0');
    for (;;) {
      const int32_t got = files_.ReadFileHandle(handle, buffer.data(), piece);
      if (got <= 0) return out;
      out.append(buffer.data(), static_cast<size_t>(got));
    }
  }
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_FILEIO_FILE_FIXTURE_H_
