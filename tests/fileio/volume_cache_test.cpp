// Handles of files in one volume on the hard disk share the volume's open
// file: each keeps its own position, and the table that the file was opened
// for decides how long it is kept.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "authoring/lzu_packer.h"
#include "fileio/file_fixture.h"

namespace xolt::test {
namespace {

// A handle and what it should deliver next.
struct Reader {
  const char* kind;
  int32_t handle;
  const std::string* content;
  bool stream;
  int32_t pos = 0;
};

TEST_F(FileTest, HandlesOfOneVolumeKeepTheirOwnPositions) {
  const std::string a = Mixed(300000, 1);
  const std::string b = Noise(90000, 2);
  const std::string p = Mixed(200000, 3);
  const std::string small = Mixed(3000, 4);
  InstallVolume(library_, platform_,
                {{"A.BIN", a}, {"B.BIN", b}, {"P.LZU", authoring::PackLzu(p)}, {"S.TXT", small}});
  files_.SetWholeFileLimit(4096);  // the stored files get windows
  platform_.free_memory = 0;       // and the packed one streams
  std::vector<Reader> readers = {
      {"window A", files_.OpenFileHandle("A.BIN", OPEN_VOLUME), &a, false},
      {"window A again", files_.OpenFileHandle("A.BIN", OPEN_VOLUME), &a, false},
      {"window B", files_.OpenFileHandle("B.BIN", OPEN_VOLUME), &b, false},
      {"no buffer A", files_.OpenFileHandle("A.BIN", OPEN_VOLUME | OPEN_NOBUFFER), &a, false},
      {"stream", files_.OpenFileHandle("P.LZU", OPEN_VOLUME), &p, true},
      {"whole", files_.OpenFileHandle("S.TXT", OPEN_VOLUME), &small, false},
  };
  for (const Reader& r : readers) ASSERT_GE(r.handle, 0) << r.kind;
  EXPECT_EQ(platform_.open_calls, 1);  // one open file serves them all
  EXPECT_EQ(Info(readers[4].handle).Method, kMethodLzuStream);

  // Reads and moves of every size, inside and beyond the windows, taking
  // turns at random; a stream only goes forward or back to its start.
  std::mt19937 rng(7);
  std::string buffer;
  for (int step = 0; step < 3000; ++step) {
    Reader& r = readers[rng() % readers.size()];
    SCOPED_TRACE(std::string(r.kind) + " at step " + std::to_string(step));
    const auto size = static_cast<int32_t>(r.content->size());
    switch (rng() % 4) {
      case 0: {  // move
        int32_t to = static_cast<int32_t>(rng() % (static_cast<uint32_t>(size) + 1));
        if (r.stream && to < r.pos) to = rng() % 2 ? 0 : r.pos;
        ASSERT_EQ(files_.SeekFileHandle(r.handle, to), to);
        r.pos = to;
        break;
      }
      case 1: {  // a short move from where the handle stands
        const int32_t delta = static_cast<int32_t>(rng() % 9000) - (r.stream ? 0 : 4500);
        const int32_t to = r.pos + delta;
        if (to < 0 || to > size) break;
        ASSERT_EQ(files_.SeekFileHandleRel(r.handle, delta), to);
        r.pos = to;
        break;
      }
      default: {  // read, from a byte to more than a stream's window
        const int32_t count = static_cast<int32_t>(1 + rng() % (rng() % 2 ? 5000 : 70000));
        buffer.assign(static_cast<size_t>(count), '\x5A');
        const int32_t want = std::min(count, size - r.pos);
        ASSERT_EQ(files_.ReadFileHandle(r.handle, buffer.data(), count), want);
        ASSERT_TRUE(buffer.compare(0, static_cast<size_t>(want), *r.content,
                                   static_cast<size_t>(r.pos), static_cast<size_t>(want)) == 0);
        r.pos += want;
        break;
      }
    }
    ASSERT_EQ(files_.TellFileHandle(r.handle), r.pos);
  }
  EXPECT_EQ(platform_.open_calls, 1);  // restarts of the stream opened nothing either

  // Closing handles leaves the others reading the same file.
  files_.CloseFileHandle(readers[0].handle);
  files_.CloseFileHandle(readers[4].handle);
  Reader& last = readers[1];
  ASSERT_EQ(files_.SeekFileHandle(last.handle, 0), 0);
  EXPECT_TRUE(ReadAll(last.handle, 65536) == a);
  // A read of the kept file that fails delivers the bytes before it and
  // fails the next read; moved, the handle reads its own position again.
  const int32_t hb = readers[2].handle;
  ASSERT_EQ(files_.SeekFileHandle(hb, 10000), 10000);  // the window holds 10000..14095
  MemoryPlatform::Content& volume = platform_.File(kVolumePath);
  volume.failing_reads = {volume.reads + 1};
  buffer.assign(5000, '\x5A');
  EXPECT_EQ(files_.ReadFileHandle(hb, buffer.data(), 5000), 4096);  // its refill fails
  EXPECT_TRUE(buffer.substr(0, 4096) == b.substr(10000, 4096));
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(files_.ReadFileHandle(hb, buffer.data(), 5000), -2);
  EXPECT_EQ(LastError(), "Err: -2: Can't find file: B.BIN Code: 30");
  ASSERT_EQ(files_.SeekFileHandle(hb, 14096), 14096);
  EXPECT_EQ(files_.ReadFileHandle(hb, buffer.data(), 5000), 5000);
  EXPECT_TRUE(buffer == b.substr(14096, 5000));
}

// A table put in place anew lets go of the files kept for the one before,
// so a volume replaced under the same path is read as it is now; and the
// stop of the library's work closes them.
TEST_F(FileTest, ANewTableReadsTheVolumesAsTheyAreNow) {
  InstallVolume(library_, platform_, {{"X.TXT", "old bytes"}});
  int32_t h = files_.OpenFileHandle("X.TXT", OPEN_VOLUME);
  EXPECT_EQ(ReadAll(h, 100), "old bytes");
  files_.CloseFileHandle(h);
  const int32_t kept = files_.OpenFileHandle("X.TXT", OPEN_VOLUME);  // holds the old file

  // InstallVolume puts new bytes under the volume's path, as a new file.
  InstallVolume(library_, platform_, {{"W.TXT", std::string(500, 'w')}, {"X.TXT", "new bytes!"}});
  h = files_.OpenFileHandle("X.TXT", OPEN_VOLUME);
  EXPECT_EQ(ReadAll(h, 100), "new bytes!");
  files_.CloseFileHandle(h);
  EXPECT_EQ(platform_.open_calls, 2);
  EXPECT_EQ(ReadAll(kept, 100), "old bytes");  // the older handle keeps its file
  files_.CloseFileHandle(kept);

  Fsm().ExitAll();
  InstallVolume(library_, platform_, {{"X.TXT", "newest"}});
  h = files_.OpenFileHandle("X.TXT", OPEN_VOLUME);
  EXPECT_EQ(ReadAll(h, 100), "newest");
  EXPECT_EQ(platform_.open_calls, 3);
}

// More volumes than the cache holds: each open still finds its own volume.
TEST_F(FileTest, VolumesBeyondTheCacheAreOpenedAgain) {
  std::vector<DirEntry> table;
  std::vector<FD_Desc> volumes;
  constexpr int kVolumes = static_cast<int>(kVolumeCacheSize) + 3;
  for (int v = 0; v < kVolumes; ++v) {
    const std::string name = "F" + std::string(1, static_cast<char>('A' + v));
    DirEntry e{};
    std::memset(e.Name, ' ', sizeof e.Name);
    std::memcpy(e.Name, name.data(), name.size());
    e.Offset = 4;
    e.Size = 6;
    e.Flags = static_cast<uint32_t>(v) | (v + 1 == kVolumes ? kFlagLast : 0);
    e.Type = v + 1 == kVolumes ? kTypeLast : 0;
    e.Counts = kVolumes;
    table.push_back(e);
    FD_Desc desc;
    desc.Path = "Z:\\V" + std::to_string(v) + ".XOL";
    platform_.Put(desc.Path, "....vol" + std::to_string(v % 10) + "..");
    volumes.push_back(desc);
  }
  library_.Catalogue().InstallTable(std::move(table), std::move(volumes));
  for (int round = 0; round < 3; ++round) {
    for (int v = 0; v < kVolumes; ++v) {
      SCOPED_TRACE(v);
      const int32_t h =
          files_.OpenFileHandle("F" + std::string(1, static_cast<char>('A' + v)), OPEN_VOLUME);
      ASSERT_GE(h, 0) << LastError();
      EXPECT_EQ(ReadAll(h, 100), "vol" + std::to_string(v % 10) + "..");
      files_.CloseFileHandle(h);
    }
  }
}

}  // namespace
}  // namespace xolt::test
