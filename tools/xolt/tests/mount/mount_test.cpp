// End-to-end tests of xolt mount: many readers at once, reads anywhere in
// large packed files (with seek points kept between mounts, and stale ones
// refused), damaged data, file times, the file system's size, and how the
// mount starts and stops. They skip where FUSE can't be used.
#include <sys/statvfs.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "authoring/seek_index.h"
#include "authoring/volume_reader.h"
#include "tests/mount/mount_fixture.h"

namespace {

using namespace xolt::cli_test;

using MountReadTest = MountFolder;
using MountSeekTest = MountFolder;
using MountDamageTest = MountFolder;
using MountConventionsTest = MountFolder;

TEST_F(MountReadTest, ParallelReadersGetEveryByte) {
  // Stored and packed files, small and several MiB, read by eight threads at
  // once in pieces of odd sizes, each thread in its own order.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 24; ++i) {
    const size_t size = i % 6 == 0 ? (3u << 20) + 4099u * i : 1000u + 7919u * i;
    files.emplace_back("DIR" + std::to_string(i % 3) + "\\F" + std::to_string(i) + ".DAT",
                       Prose(size, i));
  }
  VolumeWriter volume(1);
  for (size_t i = 0; i < files.size(); ++i) {
    volume.AddFile(files[i].first, i % 2 == 0 ? PackLzu(files[i].second) : files[i].second);
  }
  Volume("GAME.XOL", volume);
  Config({"GAME.XOL"});
  ASSERT_TRUE(MountForeground({"-o", "cache_size=2M"}));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (size_t k = 0; k < files.size(); ++k) {
        const auto& [path, bytes] = files[(k * 5 + static_cast<size_t>(t)) % files.size()];
        std::string mount_path = path;
        std::replace(mount_path.begin(), mount_path.end(), '\\', '/');
        std::ifstream in(Mnt(mount_path), std::ios::binary);
        std::string got;
        std::vector<char> piece(4096 + 1237 * static_cast<size_t>(t));
        while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount()) {
          got.append(piece.data(), static_cast<size_t>(in.gcount()));
        }
        if (got != bytes) ++mismatches;
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(Unmount(), 0);
}

TEST_F(MountReadTest, NamesBeyondAsciiAndFilesTheLibraryMustPlace) {
  // Names with letters beyond ASCII, asked for in any case, are found as
  // the library finds them. A volume that holds one name twice leaves only
  // the library to say which file it serves: the mount then reads it
  // through the library, and shows what `xolt cat` shows.
  const std::string prose = Prose(700000, 5);
  VolumeWriter volume(1);
  volume.AddFile("DATA\\CAF\xC9.TXT", PackLzu(prose))
      .AddFile("DATA\\R\xC9SUM\xC9.TXT", prose)
      .AddFile("DATA\\TWICE.TXT", PackLzu(Prose(300000, 6)))
      .AddFile("DATA\\TWICE.TXT", PackLzu(Prose(400000, 7)))
      .AddFile("DATA\\TWICE.BIN", "first")
      .AddFile("DATA\\TWICE.BIN", "second one");
  Volume("GAME.XOL", volume);
  Config({"GAME.XOL"});
  const struct {
    const char* path;
    std::string bytes;
  } cases[] = {{"DATA/caf\u00e9.txt", prose},
               {"DATA/CAF\u00c9.TXT", prose},
               {"DATA/r\u00e9sum\u00c9.txt", prose},
               {"DATA/TWICE.TXT", Xolt({"cat", "DATA/TWICE.TXT"}).out},
               {"DATA/TWICE.BIN", Xolt({"cat", "DATA/TWICE.BIN"}).out}};
  ASSERT_TRUE(MountForeground());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_FALSE(c.bytes.empty());
    EXPECT_EQ(fs::file_size(Mnt(c.path)), c.bytes.size());
    EXPECT_EQ(ReadAll(Mnt(c.path)), c.bytes);
    for (const size_t at : {c.bytes.size() * 6 / 7, size_t{0}, c.bytes.size() / 2 + 1}) {
      EXPECT_EQ(ReadAt(Mnt(c.path), static_cast<int64_t>(at), 5000), c.bytes.substr(at, 5000));
    }
  }
  EXPECT_EQ(Unmount(), 0);
}

// One large packed file read at offsets all over it, first the far ones.
class LargePackedFile : public MountFolder {
 public:
  // With restart_points the file is packed as xolt pack packs it, and
  // *entry tells where its points are.
  void MakeGame(xolt::authoring::SeekEntry* entry = nullptr, int32_t timestamp = 1) {
    big_ = Prose(9u << 20, 7);
    std::vector<xolt::authoring::RestartPoint> points;
    xolt::authoring::PackOptions options;
    options.restart_interval = entry != nullptr ? xolt::authoring::kRestartInterval : 0;
    const std::string packed = PackLzu(big_, options, &points);
    VolumeWriter volume(timestamp);
    volume.AddFile("README.TXT", "small\n").AddFile("BIG\\LARGE.DAT", packed);
    Volume("GAME.XOL", volume);
    Config({"GAME.XOL"});
    if (entry == nullptr) return;
    xolt::authoring::VolumeTree tree;
    std::string error;
    ASSERT_TRUE(xolt::authoring::ReadVolumeFile(At("GAME.XOL"), &tree, &error)) << error;
    const xolt::authoring::VolumeEntry* e = xolt::authoring::FindEntry(tree, "BIG\\LARGE.DAT");
    ASSERT_NE(e, nullptr);
    *entry = {e->offset, e->size, static_cast<uint32_t>(big_.size()), points};
  }
  void ExpectReadsAnywhere() {
    for (const int64_t at : {int64_t{8} << 20, int64_t{9 << 20} - 5, int64_t{4 << 20} + 77,
                             int64_t{0}, int64_t{262144} - 3, int64_t{6 << 20}, int64_t{1}}) {
      SCOPED_TRACE(at);
      EXPECT_EQ(ReadAt(Mnt("BIG/LARGE.DAT"), at, 4096), big_.substr(static_cast<size_t>(at), 4096));
    }
  }
  // What the mount keeps for the volume in the user's cache folder, and the
  // inode of that file, which a rewrite changes.
  std::string KeptPoints(ino_t* inode = nullptr) const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(cache_, ec)) {
      if (!e.is_regular_file()) continue;
      all += ReadAll(e.path());
      struct stat st;
      if (inode != nullptr && stat(e.path().c_str(), &st) == 0) *inode = st.st_ino;
    }
    return all;
  }
  std::string big_;
};

TEST_F(LargePackedFile, ReadsAnywhereAndKeepsSeekPointsForTheNextMount) {
  MakeGame();
  // First mount: no points anywhere; a far read walks most of the file, and
  // the points made on the way are kept.
  ASSERT_TRUE(MountForeground());
  EXPECT_EQ(ReadAt(Mnt("BIG/LARGE.DAT"), 8 << 20, 10), big_.substr(8 << 20, 10));
  EXPECT_EQ(Unmount(), 0);
  const std::string partial = KeptPoints();
  EXPECT_FALSE(partial.empty()) << "no seek points were kept";
  // Second: it goes on from the kept points to the end, and keeps them all.
  ASSERT_TRUE(MountForeground());
  ExpectReadsAnywhere();
  EXPECT_EQ(Unmount(), 0);
  ino_t inode = 0;
  const std::string whole = KeptPoints(&inode);
  EXPECT_NE(whole, partial);
  // Third: the kept points serve every read, and nothing is written again.
  ASSERT_TRUE(MountForeground());
  ExpectReadsAnywhere();
  EXPECT_EQ(Unmount(), 0);
  ino_t again = 0;
  EXPECT_EQ(KeptPoints(&again), whole);
  EXPECT_EQ(again, inode);
}

TEST_F(LargePackedFile, RefusesKeptPointsOfAChangedOrDamagedVolume) {
  MakeGame();
  ASSERT_TRUE(MountForeground());
  ExpectReadsAnywhere();
  EXPECT_EQ(Unmount(), 0);
  const std::string kept = KeptPoints();
  ASSERT_FALSE(kept.empty());
  // The volume's last-write time changes: the kept points are stale, so this
  // mount makes its own and replaces them.
  struct utimbuf times = {1000000000, 1000000000};
  ASSERT_EQ(utime(At("GAME.XOL").c_str(), &times), 0);
  ASSERT_TRUE(MountForeground());
  ExpectReadsAnywhere();
  EXPECT_EQ(Unmount(), 0);
  const std::string fresh = KeptPoints();
  EXPECT_NE(fresh, kept);
  // A kept file damaged here and there is refused as a whole, and made again.
  for (const auto& e : fs::recursive_directory_iterator(cache_)) {
    if (!e.is_regular_file()) continue;
    std::string bytes = ReadAll(e.path());
    for (size_t i = 48; i < bytes.size(); i += 997) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    WriteAll(e.path(), bytes);
  }
  ASSERT_TRUE(MountForeground());
  ExpectReadsAnywhere();
  EXPECT_EQ(Unmount(), 0);
  EXPECT_EQ(KeptPoints(), fresh);
}

TEST_F(LargePackedFile, TakesTheRestartPointsRecordedBesideTheVolume) {
  // The seek index serves from the first read of a fresh mount, and then the
  // mount walks nothing and keeps nothing. An index made stale by a change
  // of the volume, or one whose points don't line up with the stream, is
  // not used: the mount walks the file itself, and keeps its own points.
  const struct {
    const char* name;
    bool stale;
    bool misplaced;
    bool walks;
  } cases[] = {{"fresh index", false, false, false},
               {"stale index", true, false, true},
               {"points that don't line up", false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_);
    xolt::authoring::SeekEntry entry;
    MakeGame(&entry);
    ASSERT_GT(entry.points.size(), 8u);
    if (c.misplaced) {
      for (size_t i = 1; i < entry.points.size(); ++i) entry.points[i].packed_offset += 1;
    }
    std::string error;
    ASSERT_TRUE(xolt::authoring::WriteSeekIndex(At("GAME.XOL"), {{entry}}, &error)) << error;
    if (c.stale) {
      // The same files, another Timestamp: the header the index was made for is gone.
      MakeGame(&entry, 2);
    }
    ASSERT_EQ(xolt::authoring::ReadSeekIndex(At("GAME.XOL")).has_value(), !c.stale);
    ASSERT_TRUE(MountForeground());
    ExpectReadsAnywhere();
    EXPECT_EQ(Unmount(), 0);
    EXPECT_EQ(KeptPoints().empty(), !c.walks);
  }
}

TEST_F(MountDamageTest, DamagedDataGivesEioAndOneLineNamingTheFile) {
  // GOOD.DAT's stream is sound for its first two thirds, then all zero
  // bytes, an end marker far too early; SHORT.DAT's stream stops before its
  // end marker; BACK.DAT's first match reaches before the start.
  const std::string prose = Prose(3u << 20, 3);
  std::string half = PackLzu(prose);
  std::fill(half.begin() + 16 + static_cast<std::ptrdiff_t>((half.size() - 16) * 2 / 3), half.end(),
            '\0');
  std::string cut = PackLzu(Prose(100000, 4));
  cut.resize(cut.size() - 40);
  std::string back = PackLzu(std::string(64, 'a'));
  back.resize(16);
  back[4] = 5;  // PackedSize
  back[5] = back[6] = back[7] = 0;
  back += std::string("\x00\xf2\xff\x00\x00", 5);
  // NEGATIVE.DAT's head gives an unpacked size below zero, HUGE.DAT's a
  // packed size below zero.
  std::string negative = PackLzu(Prose(5000, 8));
  negative[8] = negative[9] = negative[10] = negative[11] = '\xff';
  std::string huge = PackLzu(Prose(5000, 9));
  huge[7] = '\x80';
  VolumeWriter volume(1);
  volume.AddFile("GOOD.DAT", half)
      .AddFile("SHORT.DAT", cut)
      .AddFile("BACK.DAT", back)
      .AddFile("NEGATIVE.DAT", negative)
      .AddFile("HUGE.DAT", huge);
  Volume("GAME.XOL", volume);
  Config({"GAME.XOL"});
  ASSERT_TRUE(MountForeground());
  EXPECT_EQ(ReadAt(Mnt("GOOD.DAT"), 0, 1000), prose.substr(0, 1000));
  // A head that can't be right shows the stored size.
  const struct {
    const char* name;
    int64_t at;
    size_t size;
  } cases[] = {{"GOOD.DAT", (3 << 20) - 100, prose.size()},
               {"SHORT.DAT", 99000, 100000},
               {"BACK.DAT", 0, 64},
               {"NEGATIVE.DAT", 0, negative.size()},
               {"HUGE.DAT", 10, huge.size()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::file_size(Mnt(c.name)), c.size);
    for (int round = 0; round < 2; ++round) {
      int error = 0;
      ReadAt(Mnt(c.name), c.at, 4096, &error);
      EXPECT_EQ(error, EIO);
    }
  }
  EXPECT_EQ(Unmount(), 0);
  const std::string err = Stderr();
  for (const auto& c : cases) {
    const std::string needle = std::string("/") + c.name;
    size_t count = 0;
    for (size_t at = err.find(needle); at != std::string::npos; at = err.find(needle, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << c.name << " in: " << err;
  }
}

TEST_F(MountConventionsTest, TimesSizeBackgroundAndOptions) {
  VolumeWriter base(1);
  base.AddFile("DATA\\A.TXT", "alpha\n").AddFile("DATA\\P.TXT", PackLzu(Prose(50000, 1)));
  Volume("BASE.XOL", base);
  VolumeWriter patch(2);
  patch.AddFile("DATA\\B.TXT", "beta\n");
  Volume("PATCH.XOL", patch);
  Config({"BASE.XOL", "PATCH.XOL"});
  WriteAll(At("DISK.TXT"), "on disk\n");
  struct utimbuf old_time = {1500000000, 1500000000};
  struct utimbuf new_time = {1600000000, 1600000000};
  struct utimbuf disk_time = {1400000000, 1400000000};
  ASSERT_EQ(utime(At("BASE.XOL").c_str(), &old_time), 0);
  ASSERT_EQ(utime(At("PATCH.XOL").c_str(), &new_time), 0);
  ASSERT_EQ(utime(At("DISK.TXT").c_str(), &disk_time), 0);

  // Started without -f it returns once the mount is up, and keeps serving.
  setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
  const Result started = RunXolt(dir_, {"mount", "--both", mnt_, "-o", "noatime"});
  ASSERT_EQ(started.status, 0) << started.err;
  ASSERT_TRUE(Mounted()) << started.err;
  EXPECT_EQ(ReadAll(Mnt("DATA/A.TXT")), "alpha\n");
  const struct {
    const char* path;
    time_t time;
  } times[] = {{"DATA/A.TXT", 1500000000}, {"DATA/P.TXT", 1500000000}, {"DATA/B.TXT", 1600000000},
               {"DISK.TXT", 1400000000},   {"DATA", 1600000000},       {"", 1600000000}};
  for (const auto& t : times) {
    SCOPED_TRACE(t.path);
    struct stat st;
    ASSERT_EQ(stat(Mnt(t.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, t.time);
  }
  struct statvfs vfs;
  ASSERT_EQ(statvfs(mnt_.c_str(), &vfs), 0);
  const uint64_t volumes = fs::file_size(At("BASE.XOL")) + fs::file_size(At("PATCH.XOL"));
  EXPECT_EQ(vfs.f_blocks * vfs.f_frsize, (volumes + 4095) / 4096 * 4096);
  EXPECT_EQ(vfs.f_bfree, 0u);
  EXPECT_EQ(system(("fusermount3 -u '" + mnt_ + "'").c_str()), 0);
  EXPECT_TRUE(WaitUntil(false));

  // Options it can't use are refused before anything is mounted.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"mount", mnt_, "-o", "cache_size=lots"},
        std::vector<std::string>{"mount", mnt_, "-o", "ro,cache_size=10"},
        std::vector<std::string>{"mount", mnt_, "-o", "no_such_fuse_option"},
        std::vector<std::string>{"mount", "--both", mnt_, "-o", "ro,allow_other"},
        std::vector<std::string>{"mount", "--disk-wins", mnt_, "-o", "allow_root"}}) {
    SCOPED_TRACE(args.back());
    const Result r = RunXolt(dir_, args);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(Mounted());
  }
  unsetenv("XDG_CACHE_HOME");
}

}  // namespace
