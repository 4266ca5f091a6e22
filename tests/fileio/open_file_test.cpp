// Opening: where a file comes from, how its content is served, and how
// damaged or unreachable data fails the open.
#include <gtest/gtest.h>

#include <cstring>

#include "authoring/lzu_packer.h"
#include "fileio/file_fixture.h"
#include "fileio/lzu.h"

namespace xolt::test {
namespace {

TEST_F(FileTest, OpensFromWhereTheModeSays) {
  InstallVolume(library_, platform_, {{"A.TXT", "volume a"}, {"BOTH.TXT", "volume both"}});
  platform_.Put("BOTH.TXT", "disk both");
  platform_.Put("DISK.TXT", "disk only");
  platform_.AddDir("SUB");
  const struct {
    const char* path;
    int32_t mode;
    const char* want;  // the content, or nullptr for error 2
    bool disk_tested;
  } cases[] = {
      {"A.TXT", 0, nullptr, false},
      {"A.TXT", FOPEN_VOLUMES, "volume a", false},
      {"DISK.TXT", FOPEN_VOLUMES, nullptr, false},
      {"DISK.TXT", FOPEN_DISK, "disk only", true},
      {"A.TXT", FOPEN_DISK, nullptr, true},
      {"SUB", FOPEN_DISK, nullptr, true},
      {"BOTH.TXT", FOPEN_VOLUMES | FOPEN_DISK, "volume both", false},
      {"DISK.TXT", FOPEN_VOLUMES | FOPEN_DISK, "disk only", true},
      {"NONE.TXT", FOPEN_VOLUMES | FOPEN_DISK, nullptr, true},
      {"BOTH.TXT", FOPEN_DISKREQUIRED, "volume both", true},
      {"DISK.TXT", FOPEN_DISKREQUIRED, "disk only", true},
      {"A.TXT", FOPEN_DISKREQUIRED | FOPEN_VOLUMES, nullptr, true},
      {"a.txt", FOPEN_VOLUMES | 0x100, "volume a", false},  // bits above the fifth are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(c.mode));
    platform_.attribute_calls = 0;
    const int32_t h = files_.OpenFileHandle(c.path, MapOpenMode(c.mode));
    EXPECT_EQ(platform_.attribute_calls > 0, c.disk_tested);
    if (!c.want) {
      EXPECT_EQ(h, -2);
      EXPECT_EQ(LastError(), std::string("Err: -2: Can't find file: ") + c.path + " Code: 255");
      continue;
    }
    ASSERT_GE(h, 0);
    EXPECT_EQ(ReadAll(h, 100), c.want);
    const FileInfoRecord info = Info(h);
    EXPECT_STREQ(info.Name, c.path);
    EXPECT_STREQ(info.SrcName, std::string(c.want).starts_with("volume") ? kVolumePath : c.path);
    EXPECT_EQ(files_.CloseFileHandle(h), 0);
  }
}

TEST_F(FileTest, FindsNothingInTheVolumesBeforeATableIsLoaded) {
  platform_.Put("DISK.TXT", "disk only");
  EXPECT_EQ(files_.OpenFileHandle("DISK.TXT", MapOpenMode(FOPEN_VOLUMES)), -2);
  EXPECT_GE(files_.OpenFileHandle("DISK.TXT", MapOpenMode(FOPEN_DISK)), 0);
}

TEST_F(FileTest, ChoosesHowToServeTheContent) {
  const std::string text = Mixed(600000, 1);
  const auto packed_of = [&](size_t n) { return authoring::PackLzu(text.substr(0, n)); };
  InstallVolume(library_, platform_,
                {{"S593920", text.substr(0, 593920)},
                 {"S593921", text.substr(0, 593921)},
                 {"P528383", packed_of(528383)},
                 {"P528384", packed_of(528384)},
                 {"SHORT", "#LZU" + std::string(11, '\0')},
                 {"TINY", ""}});
  const uint32_t need = 528384 + 65536;
  const struct {
    const char* name;
    int32_t mode;
    uint32_t free_memory;
    uint32_t method;
    int32_t size;
    bool asks_memory;  // only a packed file that fails the limit test asks
  } cases[] = {
      {"S593920", FOPEN_VOLUMES, 0, kMethodWhole, 593920, false},
      {"S593921", FOPEN_VOLUMES, 0xFFFFFFFF, kMethodWindow, 593921, false},
      {"S593921", FOPEN_VOLUMES | FOPEN_NOBUFFER, 0, kMethodWindow, 593921, false},
      {"S593920", FOPEN_VOLUMES | FOPEN_NOBUFFER, 0, kMethodWindow, 593920, false},
      {"P528383", FOPEN_VOLUMES, 0, kMethodWhole, 528383, false},
      {"P528383", FOPEN_VOLUMES | FOPEN_NOBUFFER, 0, kMethodWhole, 528383, false},
      {"P528384", FOPEN_VOLUMES, 0, kMethodLzuStream, 528384, true},
      {"P528384", FOPEN_VOLUMES, need + 33554432, kMethodLzuStream, 528384, true},
      {"P528384", FOPEN_VOLUMES, need + 33554433, kMethodWhole, 528384, true},
      {"P528384", FOPEN_VOLUMES | FOPEN_RAW, 0, kMethodWhole,
       static_cast<int32_t>(packed_of(528384).size()), false},
      {"SHORT", FOPEN_VOLUMES, 0, kMethodWindow, 15, false},
      {"TINY", FOPEN_VOLUMES, 0, kMethodWindow, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode) + " free " +
                 std::to_string(c.free_memory));
    platform_.free_memory = c.free_memory;
    platform_.memory_calls = 0;
    const int32_t h = files_.OpenFileHandle(c.name, MapOpenMode(c.mode));
    ASSERT_GE(h, 0) << LastError();
    EXPECT_EQ(platform_.memory_calls > 0, c.asks_memory);
    const FileInfoRecord info = Info(h);
    EXPECT_EQ(info.Method, c.method);
    EXPECT_EQ(info.Size, c.size);
    EXPECT_EQ(files_.FileHandleSize(h), c.size);
    const std::string content = ReadAll(h, 70000);
    if (c.mode & FOPEN_RAW) {
      EXPECT_TRUE(content == packed_of(528384));
    } else if (c.name[0] == 'S' && c.name[1] != 'H') {
      EXPECT_TRUE(content == text.substr(0, static_cast<size_t>(c.size)));
    } else if (c.name[0] == 'P') {
      EXPECT_EQ(info.StoredSize, static_cast<int32_t>(packed_of(c.size).size()));
      EXPECT_TRUE(content == text.substr(0, static_cast<size_t>(c.size)));
    } else if (c.size == 15) {
      EXPECT_EQ(content.substr(0, 4), "#LZU");
    }
    files_.CloseFileHandle(h);
  }
}

// A file whose data can't be had fails the open with error 2 and a code that
// says why, and leaves its slot free.
TEST_F(FileTest, FailsTheOpenWhenTheDataCantBeHad) {
  const std::string good = authoring::PackLzu(Mixed(5000, 2));
  std::string bad_distance = Head(6, 100) + std::string(
                                                "\x80"
                                                "a"
                                                "\x14\x00\x00\x00",
                                                6);
  InstallVolume(
      library_, platform_,
      {{"GOOD", good},
       {"NEGPACKED", Head(-1, 100) + good.substr(16)},
       {"NEGUNPACKED", Head(static_cast<int32_t>(good.size() - 16), -5) + good.substr(16)},
       {"LONGPACKED", Head(static_cast<int32_t>(good.size()), 5000) + good.substr(16)},
       {"BADDISTANCE", bad_distance},
       {"SHORTOUT", Head(static_cast<int32_t>(good.size() - 16), 5001) + good.substr(16)},
       {"LONGOUT", Head(static_cast<int32_t>(good.size() - 16), 4999) + good.substr(16)},
       {"EXPANDS", Head(70000, 10) + std::string(70000, '\0')}});
  const struct {
    const char* name;
    const char* code;
  } cases[] = {
      {"NEGPACKED", "13"}, {"NEGUNPACKED", "13"}, {"LONGPACKED", "13"}, {"BADDISTANCE", "13"},
      {"SHORTOUT", "13"},  {"LONGOUT", "13"},     {"EXPANDS", "13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files_.OpenFileHandle(c.name, OPEN_VOLUME), -2);
    EXPECT_EQ(LastError(), std::string("Err: -2: Can't find file: ") + c.name + " Code: " + c.code);
    EXPECT_EQ(files_.Slot(0).Mode, -1);
  }
  EXPECT_EQ(files_.OpenFileHandle("GOOD", OPEN_VOLUME), 0);
  files_.CloseFileHandle(0);
}

// The volume itself: refused, unpositionable, unreadable, cut short. Opened
// afresh (each case loads its table anew, which lets go of the volume files
// kept open for the one before), every fault fails the open with its code;
// once the volume is kept open, the faults that its reads meet still do.
TEST_F(FileTest, FailsTheOpenWhenTheVolumeCantBeHad) {
  const std::string good = authoring::PackLzu(Mixed(5000, 2));
  using Entry = MemoryPlatform::Content;
  const struct {
    const char* name;
    void (*fault)(Entry&);
    const char* fresh_code;
    const char* kept_code;  // nullptr: the kept file serves the open
  } cases[] = {
      {"refused", [](Entry& v) { v.open_error = kOsSharingViolation; }, "32", nullptr},
      {"unpositionable", [](Entry& v) { v.fail_seek = true; }, "25", "30"},
      {"unreadable", [](Entry& v) { v.failing_reads = {v.reads + 1}; }, "30", "30"},
      {"cut short", [](Entry& v) { v.bytes->resize(400); }, "38", "38"},  // GOOD began at 300
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(kept ? "kept open" : "opened afresh");
      platform_.Remove(kVolumePath);  // no fault of the case before
      InstallVolume(library_, platform_, {{"GOOD", good}});
      if (kept) {
        ASSERT_EQ(files_.OpenFileHandle("GOOD", OPEN_VOLUME), 0);
        files_.CloseFileHandle(0);
      }
      const int opens = platform_.open_calls;
      c.fault(platform_.File(kVolumePath));
      const char* code = kept ? c.kept_code : c.fresh_code;
      if (code == nullptr) {
        const int32_t h = files_.OpenFileHandle("GOOD", OPEN_VOLUME);
        ASSERT_EQ(h, 0);
        EXPECT_EQ(platform_.open_calls, opens);
        files_.CloseFileHandle(h);
        continue;
      }
      EXPECT_EQ(files_.OpenFileHandle("GOOD", OPEN_VOLUME), -2);
      EXPECT_EQ(LastError(), std::string("Err: -2: Can't find file: GOOD Code: ") + code);
      EXPECT_EQ(files_.Slot(0).Mode, -1);
    }
  }
  // A kept volume keeps the length it had: one cut short in place under the
  // loaded table still opens a window file whose head it holds, and the
  // window's reads deliver the bytes up to where the volume ends, then fail.
  platform_.Remove(kVolumePath);
  const std::string big = Mixed(20000, 5);
  InstallVolume(library_, platform_, {{"BIG", big}});
  files_.SetWholeFileLimit(4096);
  ASSERT_EQ(files_.OpenFileHandle("BIG", OPEN_VOLUME), 0);
  files_.CloseFileHandle(0);
  platform_.File(kVolumePath).bytes->resize(300 + 10000);
  const int32_t h = files_.OpenFileHandle("BIG", OPEN_VOLUME);
  ASSERT_EQ(h, 0);
  const std::string got = ReadAll(h, 6000);
  ASSERT_EQ(got.size(), 10000u);
  EXPECT_TRUE(got == big.substr(0, 10000));
  EXPECT_EQ(LastError(), "Err: -2: Can't find file: BIG Code: 38");
}

TEST_F(FileTest, FailsTheOpenOfADiskFileTheSystemRefuses) {
  platform_.Put("LOCKED.TXT", "x");
  platform_.File("LOCKED.TXT").open_error = kOsSharingViolation;
  EXPECT_EQ(files_.OpenFileHandle("LOCKED.TXT", OPEN_DISK), -2);
  EXPECT_EQ(LastError(), "Err: -2: Can't find file: LOCKED.TXT Code: 32");
  EXPECT_EQ(files_.Slot(0).Mode, -1);
}

// Whole-unpack sizes from a damaged head never drive an allocation we can't
// survive: a stream that claims 2 GiB is streamed, and delivers its real
// content and nothing after it.
TEST_F(FileTest, StreamsAHeadThatClaimsTooMuch) {
  const std::string content = Mixed(3000, 3);
  std::string packed = authoring::PackLzu(content);
  std::memcpy(packed.data(), Head(static_cast<int32_t>(packed.size() - 16), 0x7FFFFFFF).data(), 16);
  InstallVolume(library_, platform_, {{"HUGE", packed}});
  platform_.free_memory = 0x7FFFFFFF;
  const int32_t h = files_.OpenFileHandle("HUGE", OPEN_VOLUME);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Info(h).Method, kMethodLzuStream);
  EXPECT_EQ(files_.FileHandleSize(h), 0x7FFFFFFF);
  std::string got(100000, 'x');
  ASSERT_EQ(files_.ReadFileHandle(h, got.data(), 100000), 3000);
  EXPECT_TRUE(got.substr(0, 3000) == content);
  EXPECT_EQ(files_.ReadFileHandle(h, got.data(), 100000), -2);
  EXPECT_EQ(LastError(), "Err: -2: Can't find file: HUGE Code: 13");
}

// A closed whole file's buffer serves later opens: each must see only its own
// bytes, whatever the buffer held before, wherever in it they land.
TEST_F(FileTest, ABufferAClosedFileGaveBackServesOnlyTheNextFilesBytes) {
  const std::string big = Mixed(200000, 7);
  const std::string text = Mixed(90000, 8);
  const std::string packed = authoring::PackLzu(text);
  std::string padded = packed + std::string(3000, '\x77');  // stored bytes beyond PackedSize
  std::string overtaking = Head(70000, 10) + std::string(70000, '\0');
  InstallVolume(library_, platform_,
                {{"BIG", authoring::PackLzu(big)},
                 {"PACKED", packed},
                 {"PADDED", padded},
                 {"STORED", text},
                 {"DAMAGED", overtaking},
                 {"BIGSTORED", big}});
  const int32_t first = files_.OpenFileHandle("BIG", OPEN_VOLUME);
  ASSERT_GE(first, 0);
  EXPECT_TRUE(ReadAll(first, 70000) == big);
  files_.CloseFileHandle(first);
  const struct {
    const char* name;
    int32_t flags;
    const std::string* content;  // null: the open fails
  } cases[] = {
      {"PACKED", OPEN_VOLUME, &text},
      {"STORED", OPEN_VOLUME, &text},
      {"PADDED", OPEN_VOLUME, &text},
      {"DAMAGED", OPEN_VOLUME, nullptr},
      {"PACKED", OPEN_VOLUME | OPEN_RAW, &packed},
      {"BIGSTORED", OPEN_VOLUME, &big},
      {"BIG", OPEN_VOLUME, &big},
      {"PACKED", OPEN_VOLUME, &text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(c.flags & OPEN_RAW ? " raw" : ""));
    const int32_t h = files_.OpenFileHandle(c.name, c.flags);
    if (!c.content) {
      EXPECT_EQ(h, -2);
      EXPECT_EQ(LastError(), std::string("Err: -2: Can't find file: ") + c.name + " Code: 13");
      continue;
    }
    ASSERT_GE(h, 0) << LastError();
    EXPECT_EQ(Info(h).Method, kMethodWhole);
    EXPECT_EQ(files_.SeekFileHandle(h, 1000), 1000);
    EXPECT_TRUE(ReadAll(h, 30000) == c.content->substr(1000));
    // A second file open at the same time gets a buffer of its own.
    const int32_t other = files_.OpenFileHandle("PACKED", OPEN_VOLUME);
    ASSERT_GE(other, 0);
    EXPECT_TRUE(ReadAll(other, 70000) == text);
    EXPECT_EQ(files_.SeekFileHandle(h, 0), 0);
    EXPECT_TRUE(ReadAll(h, 70000) == *c.content);
    files_.CloseFileHandle(other);
    files_.CloseFileHandle(h);
  }
}

TEST_F(FileTest, PathsTooLongForTheLookupFieldComeOnlyFromDisk) {
  const std::string name = std::string(300, 'N');
  InstallVolume(library_, platform_, {{"A.TXT", "in the volume"}});
  platform_.Put(name, "on disk");
  EXPECT_EQ(files_.OpenFileHandle(name, OPEN_VOLUME), -2);
  LastError();
  const int32_t h = files_.OpenFileHandle(name, OPEN_VOLUME | OPEN_DISK);
  ASSERT_GE(h, 0);
  EXPECT_EQ(ReadAll(h, 10), "on disk");
  // Both fields are cut to 255 characters and keep their zero byte.
  FileInfoRecord info;
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(files_.GetFileInfo(h, &info), 0);
  EXPECT_EQ(std::string(info.Name, 256), std::string(255, 'N') + '\0');
  EXPECT_EQ(std::string(info.SrcName, 256), std::string(255, 'N') + '\0');
  EXPECT_EQ(info.Size, 7);
  EXPECT_EQ(info.Reserved, 0);
}

}  // namespace
}  // namespace xolt::test
