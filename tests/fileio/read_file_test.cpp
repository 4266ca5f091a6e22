// Reading, moving, asking and closing, for each way a content is served.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "authoring/lzu_packer.h"
#include "fileio/file_fixture.h"

namespace xolt::test {
namespace {

// One file of each kind over the same content, with the kind's name.
struct Served {
  const char* kind;
  int32_t handle;
};

class ReadTest : public FileTest {
 protected:
  void SetUp() override {
    content_ = Mixed(700000, 11);
    packed_ = authoring::PackLzu(content_);
    platform_.Put("DISK.BIN", content_);
    InstallVolume(library_, platform_, {{"STORED.BIN", content_}, {"PACKED.BIN", packed_}});
    platform_.free_memory = 0;  // packed files over the limit stream
  }

  std::vector<Served> OpenEveryKind() {
    std::vector<Served> out = {
        {"whole", Whole()},
        {"window in a volume", files_.OpenFileHandle("STORED.BIN", OPEN_VOLUME)},
        {"window on disk", files_.OpenFileHandle("DISK.BIN", OPEN_DISK)},
        {"no buffer in a volume", files_.OpenFileHandle("STORED.BIN", OPEN_VOLUME | OPEN_NOBUFFER)},
        {"no buffer on disk", files_.OpenFileHandle("DISK.BIN", OPEN_DISK | OPEN_NOBUFFER)},
        {"stream", files_.OpenFileHandle("PACKED.BIN", OPEN_VOLUME)},
        {"unpacked whole", UnpackedWhole()},
    };
    for (const auto& s : out) EXPECT_GE(s.handle, 0) << s.kind;
    return out;
  }
  int32_t Whole() { return OpenUnderWholeLimit(1 << 20, "DISK.BIN", OPEN_DISK); }
  int32_t UnpackedWhole() { return OpenUnderWholeLimit(1 << 21, "PACKED.BIN", OPEN_VOLUME); }
  // Opens with a WholeFileLimit that lets the file be read whole, then puts
  // the default back so the other opens keep their own way of reading.
  int32_t OpenUnderWholeLimit(int32_t limit, const char* name, int32_t flags) {
    files_.SetWholeFileLimit(limit);
    const int32_t h = files_.OpenFileHandle(name, flags);
    files_.SetWholeFileLimit(static_cast<int32_t>(kDefaultWholeFileLimit));
    return h;
  }

  std::string content_;
  std::string packed_;
};

TEST_F(ReadTest, EveryKindServesTheSameBytes) {
  for (const Served& s : OpenEveryKind()) {
    SCOPED_TRACE(s.kind);
    EXPECT_EQ(files_.FileHandleSize(s.handle), 700000);
    EXPECT_TRUE(ReadAll(s.handle, 4097) == content_);
    EXPECT_EQ(files_.TellFileHandle(s.handle), 700000);
  }
}

TEST_F(ReadTest, StreamsGiveTheSameBytesInAnyPieceSize) {
  for (int32_t piece : {1, 32768, 100000, 4096, 32769}) {
    SCOPED_TRACE(piece);
    const int32_t h = files_.OpenFileHandle("PACKED.BIN", OPEN_VOLUME);
    ASSERT_EQ(Info(h).Method, kMethodLzuStream);
    EXPECT_TRUE(ReadAll(h, piece) == content_);
    files_.CloseFileHandle(h);
  }
}

// Noise packs into blocks of eight raw runs, 32,888 bytes each: every fill
// of the window decodes one block that ends beyond the 32,768 limit.
TEST_F(ReadTest, NoiseStreamsThroughBlocksOfRawRuns) {
  const std::string noise = Noise(300000, 31);
  InstallVolume(library_, platform_, {{"NOISE", authoring::PackLzu(noise)}});
  files_.SetWholeFileLimit(1);
  for (int32_t piece : {1, 32768, 100000}) {
    SCOPED_TRACE(piece);
    const int32_t h = files_.OpenFileHandle("NOISE", OPEN_VOLUME);
    ASSERT_EQ(Info(h).Method, kMethodLzuStream);
    EXPECT_TRUE(ReadAll(h, piece) == noise);
    EXPECT_FALSE(files_.Slot(h).Stream.StreamDamaged);
    files_.CloseFileHandle(h);
  }
}

// Streams made by hand so that a block of eight raw runs starts just below
// one of the limits: one reads 137 bytes beyond the 65,536-byte input
// buffer, the other writes 112 bytes beyond the 65,536-byte window.
TEST_F(ReadTest, HandMadeBlocksBeyondTheLimitsChangeNoByte) {
  const struct {
    const char* name;
    int literal_blocks;
  } cases[] = {
      {"input overrun", 3640},   // 32,760 packed bytes, 29,120 decoded
      {"window overrun", 4095},  // 32,760 decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream, content;
    const std::string literals = Noise(static_cast<size_t>(c.literal_blocks) * 8, 41);
    for (int i = 0; i < c.literal_blocks; ++i) {
      stream += '\xFF';
      stream += literals.substr(static_cast<size_t>(i) * 8, 8);
    }
    content = literals;
    stream += '\0';
    for (int i = 0; i < 8; ++i) {
      const std::string run = Noise(4111, 50 + i);
      stream += "\xF1\xFF" + run;
      content += run;
    }
    stream += std::string(3, '\0');
    std::string file = "#LZU";
    for (uint32_t v :
         {static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(content.size()), 0u}) {
      for (int i = 0; i < 4; ++i) file += static_cast<char>(v >> (8 * i));
    }
    InstallVolume(library_, platform_, {{"MADE", file + stream}});
    files_.SetWholeFileLimit(1);
    const int32_t h = files_.OpenFileHandle("MADE", OPEN_VOLUME);
    ASSERT_EQ(Info(h).Method, kMethodLzuStream);
    EXPECT_TRUE(ReadAll(h, 1000) == content);
    EXPECT_FALSE(files_.Slot(h).Stream.StreamDamaged);
    files_.CloseFileHandle(h);
  }
}

TEST_F(ReadTest, CountsAreCutAtTheEnd) {
  for (const Served& s : OpenEveryKind()) {
    SCOPED_TRACE(s.kind);
    std::string buffer(100, '\x33');
    EXPECT_EQ(files_.ReadFileHandle(s.handle, buffer.data(), 0), 0);
    EXPECT_EQ(files_.ReadFileHandle(s.handle, buffer.data(), -5), 0);  // our choice: nothing
    EXPECT_EQ(files_.ReadFileHandle(s.handle, nullptr, 10), 0);        // our choice: nothing
    EXPECT_EQ(files_.TellFileHandle(s.handle), 0);
    EXPECT_EQ(buffer, std::string(100, '\x33'));
    ASSERT_EQ(files_.SeekFileHandle(s.handle, 699990), 699990);
    // Pos + count overflows 32 bits and is cut like any other count.
    std::string tail(16, '\x33');
    EXPECT_EQ(files_.ReadFileHandle(s.handle, tail.data(), 0x7FFFFFFF), 10);
    EXPECT_EQ(tail.substr(0, 10), content_.substr(699990));
    EXPECT_EQ(tail.substr(10), std::string(6, '\x33'));
    EXPECT_EQ(files_.ReadFileHandle(s.handle, tail.data(), 1), 0);
    EXPECT_EQ(files_.TellFileHandle(s.handle), 700000);
  }
}

TEST_F(ReadTest, SeekErrorsLeaveThePosition) {
  for (const Served& s : OpenEveryKind()) {
    SCOPED_TRACE(s.kind);
    const FileInfoRecord info = Info(s.handle);
    const std::string names = std::string(info.Name) + " (" + info.SrcName + ")";
    ASSERT_EQ(files_.SeekFileHandle(s.handle, 5), 5);
    EXPECT_EQ(files_.SeekFileHandle(s.handle, 700001), -11);
    EXPECT_EQ(LastError(), "Err: -11: Seek past end of file " + names);
    EXPECT_EQ(files_.SeekFileHandle(s.handle, -1), -12);
    EXPECT_EQ(LastError(), "Err: -12: Seek before start of file " + names);
    EXPECT_EQ(files_.SeekFileHandleRel(s.handle, 0x7FFFFFFF), -11);
    EXPECT_EQ(files_.SeekFileHandleRel(s.handle, INT32_MIN), -12);
    EXPECT_EQ(files_.SeekFileHandle(s.handle, INT32_MIN), -12);
    EXPECT_EQ(files_.TellFileHandle(s.handle), 5);
    EXPECT_EQ(LastError(), "");  // the successful tell cleared the state
    EXPECT_EQ(files_.SeekFileHandleRel(s.handle, 3), 8);
    EXPECT_EQ(files_.SeekFileHandle(s.handle, 700000), 700000);
    EXPECT_EQ(files_.ReadFileHandle(s.handle, nullptr, 1), 0);
  }
}

// Random moves and reads, forward only for the stream, compared with the
// source: windows refilled across their 4,096-byte edge, reads longer than a
// window, moves inside and outside it.
TEST_F(ReadTest, RandomReadsAndMovesMatchTheSource) {
  std::mt19937 rng(17);
  for (const Served& s : OpenEveryKind()) {
    SCOPED_TRACE(s.kind);
    const bool stream = std::string(s.kind) == "stream";
    int64_t pos = 0;
    std::string buffer;
    for (int step = 0; step < 300; ++step) {
      const uint32_t pick = rng() % 10;
      if (pick < 3) {
        const int64_t target = stream ? std::min<int64_t>(700000, pos + rng() % 9000)
                                      : static_cast<int64_t>(rng() % 700001);
        ASSERT_EQ(files_.SeekFileHandle(s.handle, static_cast<int32_t>(target)), target);
        pos = target;
      } else if (pick < 4) {
        const int32_t delta = static_cast<int32_t>(rng() % 8193) - (stream ? 0 : 4096);
        const int64_t target = pos + delta;
        const int32_t got = files_.SeekFileHandleRel(s.handle, delta);
        if (target < 0 || target > 700000) {
          EXPECT_LT(got, 0);
        } else {
          ASSERT_EQ(got, target);
          pos = target;
        }
      } else {
        const int32_t count =
            pick < 8 ? static_cast<int32_t>(rng() % 5000) : static_cast<int32_t>(rng() % 40000);
        buffer.assign(static_cast<size_t>(count), '\0');
        const int32_t got = files_.ReadFileHandle(s.handle, buffer.data(), count);
        const int64_t want = std::min<int64_t>(count, 700000 - pos);
        ASSERT_EQ(got, want);
        ASSERT_TRUE(buffer.compare(0, static_cast<size_t>(got), content_, static_cast<size_t>(pos),
                                   static_cast<size_t>(got)) == 0)
            << "at " << pos << " count " << count;
        pos += got;
      }
      ASSERT_EQ(files_.TellFileHandle(s.handle), pos);
    }
  }
}

// A large read leaves the window used up without refilling it; moves back
// into that range and short reads after it still serve the file's bytes.
TEST_F(ReadTest, WindowEdgesServeTheFilesBytes) {
  const struct {
    const char* name;
    std::vector<int64_t> steps;  // > 0: read that many; <= 0: move by that much
  } cases[] = {
      {"large read, then back a little", {10000, -1, 1, -4095, 4095, -100, 300}},
      {"large read, then a short one", {10000, 100, -5000, 8000}},
      {"reads across the edge", {4095, 2, 4094, 4097, 1}},
      {"exactly one window, then back", {4096, -4096, 4096, 4096, -1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t h = files_.OpenFileHandle("DISK.BIN", OPEN_DISK);
    ASSERT_EQ(Info(h).Method, kMethodWindow);
    int64_t pos = 0;
    for (int64_t step : c.steps) {
      if (step <= 0) {
        pos += step;
        ASSERT_EQ(files_.SeekFileHandleRel(h, static_cast<int32_t>(step)), pos);
        continue;
      }
      std::string buffer(static_cast<size_t>(step), '\0');
      ASSERT_EQ(files_.ReadFileHandle(h, buffer.data(), static_cast<int32_t>(step)), step);
      EXPECT_TRUE(buffer == content_.substr(static_cast<size_t>(pos), buffer.size())) << pos;
      pos += step;
    }
    files_.CloseFileHandle(h);
  }
}

TEST_F(ReadTest, AStreamGoesOnlyForwardOrBackToItsStart) {
  const int32_t h = files_.OpenFileHandle("PACKED.BIN", OPEN_VOLUME);
  std::string buffer(50000, '\0');
  ASSERT_EQ(files_.ReadFileHandle(h, buffer.data(), 50000), 50000);
  EXPECT_EQ(files_.SeekFileHandle(h, 49999), -10);
  EXPECT_EQ(LastError(), std::string("Err: -10: Can't seek backwards in packed file PACKED.BIN (") +
                             kVolumePath + ")");
  EXPECT_EQ(files_.SeekFileHandleRel(h, -1), -10);
  EXPECT_EQ(files_.TellFileHandle(h), 50000);
  EXPECT_EQ(files_.SeekFileHandle(h, 50000), 50000);  // no move at all is fine
  EXPECT_EQ(files_.SeekFileHandle(h, 0), 0);
  EXPECT_TRUE(ReadAll(h, 30000) == content_);
  EXPECT_EQ(files_.SeekFileHandleRel(h, -700000), 0);
  ASSERT_EQ(files_.ReadFileHandle(h, buffer.data(), 100), 100);
  EXPECT_EQ(buffer.substr(0, 100), content_.substr(0, 100));
  // An unpacked-whole file moves back freely.
  const int32_t whole = UnpackedWhole();
  ASSERT_EQ(Info(whole).Method, kMethodWhole);
  ASSERT_EQ(files_.SeekFileHandle(whole, 600000), 600000);
  EXPECT_EQ(files_.SeekFileHandle(whole, 7), 7);
}

TEST_F(ReadTest, AShortStreamStopsAtItsEndMarker) {
  const std::string small = Mixed(20000, 4);
  InstallVolume(library_, platform_, {{"SMALL", authoring::PackLzu(small)}});
  files_.SetWholeFileLimit(1);
  const int32_t h = files_.OpenFileHandle("SMALL", OPEN_VOLUME);
  ASSERT_EQ(Info(h).Method, kMethodLzuStream);
  EXPECT_EQ(files_.Slot(h).Stream.WinFill, 20000);
  EXPECT_TRUE(files_.Slot(h).Stream.StreamEnded);
  EXPECT_TRUE(ReadAll(h, 7000) == small);
  EXPECT_EQ(files_.Slot(h).Stream.WinFill, 20000);
}

// A stream's buffers serve the next stream after a close, and what the
// last one left in them never shows: a stream whose end marker comes before
// its Size, opened after a long one, delivers its own bytes and then fails.
TEST_F(ReadTest, AStreamInTheBuffersOfAnEarlierOneServesOnlyItsOwnBytes) {
  const std::string small = Mixed(20000, 4);
  std::string lying = authoring::PackLzu(small);
  lying.replace(8, 4, Head(0, 30000).substr(8, 4));  // claims 10,000 bytes more
  InstallVolume(library_, platform_, {{"PACKED.BIN", packed_}, {"LYING", lying}});
  files_.SetWholeFileLimit(1);
  const int32_t a = files_.OpenFileHandle("PACKED.BIN", OPEN_VOLUME);
  ASSERT_EQ(Info(a).Method, kMethodLzuStream);
  const uint8_t* window = files_.Slot(a).Stream.Data.get();
  EXPECT_TRUE(ReadAll(a, 65536) == content_);
  files_.CloseFileHandle(a);
  const int32_t b = files_.OpenFileHandle("LYING", OPEN_VOLUME);
  ASSERT_EQ(Info(b).Method, kMethodLzuStream);
  EXPECT_EQ(files_.Slot(b).Stream.Data.get(), window);  // kept, not allocated again
  EXPECT_EQ(files_.FileHandleSize(b), 30000);
  EXPECT_TRUE(ReadAll(b, 7000) == small);
  EXPECT_EQ(LastError(), "Err: -2: Can't find file: LYING Code: 13");
  EXPECT_EQ(files_.TellFileHandle(b), 20000);
}

// A failed or short read of the file after the open, in every way a stored
// file is read: the read that meets it returns the bytes that came before
// it, each the file's own, and the next read fails with the fault's code,
// naming the file; a move asks the file again.
TEST_F(ReadTest, AFailedOrShortReadCountsOnlyTheBytesThatCame) {
  enum class Fault { kFails, kFailsTwice, kCutShort };
  const struct {
    const char* name;
    const char* path;
    int32_t flags;
    int32_t seek;  // where the handle is moved, or -1
    bool seek_after_fault;
    Fault fault;
    int32_t cut_at;  // for kCutShort: where the file now ends (from its start)
    int32_t piece;   // the read that meets the fault
    int32_t got;     // what it returns
    const char* code;
  } rows[] = {
      // 100 bytes read first: 3,996 are left in the window, and the rest of
      // a large read goes straight to the file.
      {"window in a volume, a large read fails", "STORED.BIN", OPEN_VOLUME, -1, false,
       Fault::kFails, 0, 10000, 3996, "30"},
      {"window on disk, a large read fails", "DISK.BIN", OPEN_DISK, -1, false, Fault::kFails, 0,
       10000, 3996, "30"},
      {"window in a volume, a refill fails", "STORED.BIN", OPEN_VOLUME, 4000, false, Fault::kFails,
       0, 200, 96, "30"},
      {"window in a volume, cut short", "STORED.BIN", OPEN_VOLUME, -1, false, Fault::kCutShort,
       4352, 10000, 4252, "38"},
      {"window on disk, a refill cut short", "DISK.BIN", OPEN_DISK, 4000, false, Fault::kCutShort,
       4160, 1000, 160, "38"},
      {"a seek's refill fails, then the read", "STORED.BIN", OPEN_VOLUME, 20000, true,
       Fault::kFailsTwice, 0, 100, -2, "30"},
      {"a seek's refill cut short", "DISK.BIN", OPEN_DISK, 20000, true, Fault::kCutShort, 20256,
       1000, 256, "38"},
      {"no buffer in a volume, fails", "STORED.BIN", OPEN_VOLUME | OPEN_NOBUFFER, -1, false,
       Fault::kFails, 0, 10000, -2, "30"},
      {"no buffer on disk, cut short", "DISK.BIN", OPEN_DISK | OPEN_NOBUFFER, -1, false,
       Fault::kCutShort, 4352, 10000, 4252, "38"},
  };
  const std::string volume = *platform_.File(kVolumePath).bytes;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const bool on_disk = row.flags & OPEN_DISK;
    const char* src = on_disk ? "DISK.BIN" : kVolumePath;
    const int32_t h = files_.OpenFileHandle(row.path, row.flags);
    ASSERT_GE(h, 0);
    std::string buffer(10000, '\x33');
    ASSERT_EQ(files_.ReadFileHandle(h, buffer.data(), 100), 100);
    if (row.seek >= 0 && !row.seek_after_fault) {
      ASSERT_EQ(files_.SeekFileHandle(h, row.seek), row.seek);
    }
    MemoryPlatform::Content& file = platform_.File(src);
    if (row.fault == Fault::kCutShort) {
      file.bytes->resize(static_cast<size_t>(files_.Slot(h).DataStart + row.cut_at));
    } else {
      file.failing_reads = {file.reads + 1, file.reads + (row.fault == Fault::kFailsTwice ? 2 : 1)};
    }
    // A move counts no byte: one whose refill meets the fault succeeds, and
    // the read after it meets the fault itself.
    if (row.seek >= 0 && row.seek_after_fault) {
      ASSERT_EQ(files_.SeekFileHandle(h, row.seek), row.seek);
    }
    const int32_t at = files_.TellFileHandle(h);
    buffer.assign(10000, '\x33');
    const int32_t got = files_.ReadFileHandle(h, buffer.data(), row.piece);
    EXPECT_EQ(got, row.got);
    const std::string fault =
        std::string("Err: -2: Can't find file: ") + row.path + " Code: " + row.code;
    if (got > 0) {
      EXPECT_TRUE(buffer.substr(0, static_cast<size_t>(got)) ==
                  content_.substr(static_cast<size_t>(at), static_cast<size_t>(got)));
      EXPECT_EQ(LastError(), "");
      EXPECT_EQ(files_.ReadFileHandle(h, buffer.data(), row.piece), -2);
    }
    EXPECT_EQ(LastError(), fault);
    const int32_t stopped = at + std::max(got, 0);
    EXPECT_EQ(files_.TellFileHandle(h), stopped);
    EXPECT_EQ(files_.ReadFileHandle(h, buffer.data(), 1), -2);  // until the handle moves
    EXPECT_EQ(LastError(), fault);
    // Moved, the handle asks the file again and reads what it holds now.
    file.failing_reads.clear();
    ASSERT_EQ(files_.SeekFileHandle(h, 0), 0);
    std::string rest = ReadAll(h, 3000);
    const size_t now =
        row.fault == Fault::kCutShort ? static_cast<size_t>(row.cut_at) : content_.size();
    EXPECT_EQ(rest.size(), now);
    EXPECT_TRUE(rest == content_.substr(0, now));
    files_.CloseFileHandle(h);
    *file.bytes = on_disk ? content_ : volume;
    LastError();
  }
  // Held whole, a file needs no read after its open: the same faults then
  // change nothing. (At the open they fail it with the same codes.)
  const int32_t h = Whole();
  ASSERT_GE(h, 0);
  MemoryPlatform::Content& disk = platform_.File("DISK.BIN");
  disk.failing_reads = {disk.reads + 1, disk.reads + 2};
  disk.bytes->resize(4352);
  std::string buffer(10000, '\x33');
  EXPECT_EQ(files_.ReadFileHandle(h, buffer.data(), 10000), 10000);
  EXPECT_TRUE(buffer == content_.substr(0, 10000));
  EXPECT_EQ(LastError(), "");
}

// The stream's restart survives a volume it can no longer open.
TEST_F(ReadTest, AStreamRestartsWithoutOpeningItsVolumeAgain) {
  const int32_t s = files_.OpenFileHandle("PACKED.BIN", OPEN_VOLUME);
  ASSERT_EQ(files_.SeekFileHandle(s, 40000), 40000);
  platform_.File(kVolumePath).open_error = kOsAccessDenied;
  EXPECT_EQ(files_.SeekFileHandle(s, 0), 0);
  EXPECT_TRUE(ReadAll(s, 65536) == content_);
}

TEST_F(ReadTest, ClosesOnceAndThenReportsTheSlotClosed) {
  const int32_t h = files_.OpenFileHandle("PACKED.BIN", OPEN_VOLUME);
  EXPECT_EQ(files_.CloseFileHandle(h), 0);
  EXPECT_EQ(files_.Errors().LastErrorCode(), 0);
  EXPECT_EQ(files_.CloseFileHandle(h), 0);
  EXPECT_EQ(LastError(), "Err: -6: Can't operate on closed files");
  EXPECT_EQ(files_.CloseFileHandle(-1), -7);
  EXPECT_EQ(LastError(), "Err: -7: File Handle invalid: -1");
  std::string buffer(4, '\0');
  const struct {
    const char* name;
    int32_t result;
  } cases[] = {
      {"read", files_.ReadFileHandle(h, buffer.data(), 4)},
      {"seek", files_.SeekFileHandle(h, 0)},
      {"seekrel", files_.SeekFileHandleRel(h, 0)},
      {"tell", files_.TellFileHandle(h)},
      {"size", files_.FileHandleSize(h)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, -6);
  }
  FileInfoRecord info;
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(files_.GetFileInfo(h, &info), -6);
  EXPECT_EQ(static_cast<uint8_t>(info.Name[0]), 0x55);  // the record as it was
  EXPECT_EQ(files_.GetFileInfo(10, &info), -7);
  EXPECT_EQ(files_.Slot(h).Stream.Data, nullptr);
  EXPECT_EQ(files_.Slot(h).Stream.InBuf, nullptr);
  EXPECT_EQ(files_.Slot(h).Window.Data, nullptr);
  EXPECT_EQ(files_.Slot(h).Whole.Data.data(), nullptr);
}

TEST_F(ReadTest, DescribesTheFile) {
  const int32_t disk = files_.OpenFileHandle("DISK.BIN", OPEN_DISK);
  const int32_t stream = files_.OpenFileHandle("PACKED.BIN", OPEN_VOLUME);
  const FileInfoRecord d = Info(disk);
  EXPECT_STREQ(d.Name, "DISK.BIN");
  EXPECT_STREQ(d.SrcName, "DISK.BIN");
  EXPECT_EQ(d.StoredSize, 700000);
  EXPECT_EQ(d.Size, 700000);
  EXPECT_EQ(d.Method, kMethodWindow);
  const FileInfoRecord s = Info(stream);
  EXPECT_STREQ(s.Name, "PACKED.BIN");
  EXPECT_STREQ(s.SrcName, kVolumePath);
  EXPECT_EQ(s.StoredSize, static_cast<int32_t>(packed_.size()));
  EXPECT_EQ(s.Size, 700000);
  EXPECT_EQ(s.Method, kMethodLzuStream);
  // Our choice: a null record is written nothing and the call succeeds.
  EXPECT_EQ(files_.GetFileInfo(stream, nullptr), 0);
}

}  // namespace
}  // namespace xolt::test
