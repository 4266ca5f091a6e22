/*
 * Tests a platform wrapper that rewrites paths, plays declared disc drives and injects faults.
 * Most tests put it over an in-memory platform that logs the paths it is given, so an expected
 * path proves a rewrite and an empty log proves a refusal made before the inner platform was
 * asked. The last two tests put it over the machine's own platform and a temporary folder instead.
 * Faults, drives and overrides are state of the wrapper, so a test sets them first and then makes
 * the calls they should affect.
 */
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace xolt {
namespace {

// The platform behind the fake in these tests: it remembers which path each
// call reached, so the tests see exactly what the fake passed on.
class RecordingPlatform final : public Platform {
 public:
  // ReplaceFile adds two entries, while FullPath, KindOfDrive and VolumeLabel add none, so those
  // calls leave LastPath as it was.
  std::vector<std::string> paths;               // every path passed in, in order
  std::map<std::string, std::string> contents;  // files that OpenRead finds, by exact path

  class MemoryFile final : public File {
   public:
    explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
    int32_t Read(void* buffer, int32_t count) override {
      // The subtraction cannot wrap: Read advances by at most what is left and Seek refuses
      // anything past the end, so position_ stays within the size.
      const size_t n = std::min(bytes_.size() - position_, static_cast<size_t>(count));
      std::memcpy(buffer, bytes_.data() + position_, n);
      position_ += n;
      return static_cast<int32_t>(n);
    }
    int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
      // Tested before the cast below, which would turn a negative position into a huge one and
      // answer 0, the end of the file, instead of -1. ReadAt leaves position_ alone.
      if (position < 0) return -1;
      if (static_cast<uint64_t>(position) >= bytes_.size()) return 0;
      const size_t at = static_cast<size_t>(position);
      const size_t n = std::min(bytes_.size() - at, static_cast<size_t>(count));
      std::memcpy(buffer, bytes_.data() + at, n);
      return static_cast<int32_t>(n);
    }
    bool Seek(int64_t position) override {
      // The size itself is a valid position; the next Read there returns 0.
      if (position < 0 || static_cast<uint64_t>(position) > bytes_.size()) return false;
      position_ = static_cast<size_t>(position);
      return true;
    }
    int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }

   private:
    std::string bytes_;
    size_t position_ = 0;
  };
  // Appends what is written to the file's entry in `written`.
  class StringWriter final : public WritableFile {
   public:
    // Points at a string in `written` and does not own it. A std::map keeps its elements in place
    // as others are added, so several writers can be open at once.
    explicit StringWriter(std::string* to) : to_(to) {}
    bool Write(const void* data, size_t count) override {
      to_->append(static_cast<const char*>(data), count);
      return true;
    }
    bool Close() override { return true; }

   private:
    std::string* to_;
  };
  std::map<std::string, std::string> written;  // what CreateNew's files got, by exact path

  std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) override {
    // Logged before the lookup, so an open that fails here still shows in `paths`.
    paths.emplace_back(path);
    auto it = contents.find(std::string(path));
    if (it == contents.end()) {
      *os_error = kOsFileNotFound;
      return nullptr;
    }
    // The file gets its own copy of the bytes and its own position, so two open files of one path
    // do not disturb each other.
    return std::make_unique<MemoryFile>(it->second);
  }
  std::unique_ptr<WritableFile> CreateNew(std::string_view path, int32_t*) override {
    paths.emplace_back(path);
    std::string& to = written[std::string(path)];
    // An existing name starts over empty rather than failing, so a failed create in these tests
    // comes from the fake.
    to.clear();
    return std::make_unique<StringWriter>(&to);
  }
  bool ReplaceFile(std::string_view from, std::string_view to) override {
    // Source first, target second, so LastPath gives the target.
    paths.emplace_back(from);
    paths.emplace_back(to);
    return true;
  }
  bool RemoveFile(std::string_view path) override {
    paths.emplace_back(path);
    return true;
  }
  std::optional<uint32_t> LastWriteTime(std::string_view path) override {
    paths.emplace_back(path);
    return 0x21000000u;
  }
  bool SetLastWriteTime(std::string_view path, uint32_t) override {
    paths.emplace_back(path);
    return true;
  }
  uint32_t Attributes(std::string_view path) override {
    paths.emplace_back(path);
    return kAttrArchive;
  }
  std::vector<FoundEntry> FindFiles(std::string_view pattern, bool) override {
    paths.emplace_back(pattern);
    // One plain archive entry whatever the pattern; a read-only bit in a test's result was
    // therefore added by the fake.
    return {FoundEntry{"A.XOL", kAttrArchive, 3, 0}};
  }
  // Textual and simple: relative paths hang below Z:\T.
  std::optional<std::string> FullPath(std::string_view path) override {
    std::string full(path);
    for (char& c : full) c = c == '/' ? '\\' : c;
    // "A.XOL" becomes "Z:\T\A.XOL", the pair of names under which the read-fault test stores one
    // file.
    if (full.size() < 2 || full[1] != ':') full = "Z:\\T\\" + full;
    return full;
  }
  std::string CurrentDirectory() override { return "Z:\\T"; }
  DriveKind KindOfDrive(char letter) override {
    // The fake must hide this drive: the test expects kNoRoot for F although the answer here is
    // kCdRom.
    if (letter == 'F') return DriveKind::kCdRom;  // a disc drive of the build machine
    if (letter == 'C' || letter == 'Z') return DriveKind::kFixed;
    return DriveKind::kNoRoot;
  }
  // The same label for any letter, so a missing label can come only from the fake.
  std::optional<std::string> VolumeLabel(char) override { return "HOST"; }
  // A constant 0, so a previous mode other than 0 must have been remembered by the fake.
  uint32_t SetErrorMode(uint32_t) override { return 0; }
  uint32_t FreePhysicalMemory() override { return 1234; }
  LocalDateTime LocalTime() override { return {2001, 2, 3, 4, 5, 6}; }
  uint32_t ProcessId() override { return 4711; }
  std::string UpperAnsi(std::string text) override {
    // ASCII letters only: 'a' is 97 and becomes 65, 'A'. Bytes above 127 stay as they are.
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return text;
  }
  int CompareNoCase(std::string_view a, std::string_view b) override {
    return UpperAnsi(std::string(a)).compare(UpperAnsi(std::string(b)));
  }
};

class FakePlatformTest : public ::testing::Test {
 protected:
  FakePlatformTest() {
    // The raw pointer is taken before the move hands ownership to the fake. It stays valid as long
    // as fake_ holds the platform.
    auto inner = std::make_unique<RecordingPlatform>();
    inner_ = inner.get();
    fake_ = std::make_unique<FakePlatform>(std::move(inner));
  }
  // Empty when nothing has been logged, so a call that was not passed on fails a comparison
  // instead of reading past an empty vector.
  std::string LastPath() const { return inner_->paths.empty() ? "" : inner_->paths.back(); }

  RecordingPlatform* inner_;
  std::unique_ptr<FakePlatform> fake_;
};

TEST_F(FakePlatformTest, RewritesCdDrivePathsToTheirFolder) {
  // The lower-case letter and the trailing slash are deliberate: the cases expect "E:" to match
  // too and no doubled separator after "disc".
  fake_->AddCdDrive('e', "/media/disc/");
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"E:\\DATA.XOL", "Z:/media/disc\\DATA.XOL"},
      {"e:/sub/a.wav", "Z:/media/disc\\sub/a.wav"},
      {"E:\\\\x", "Z:/media/disc\\x"},
      {"E:", "Z:/media/disc"},
      {"E:\\", "Z:/media/disc"},
      {"E:x", "Z:/media/disc\\x"},  // no current directory per drive: read as E:\x
      {"D:\\DATA.XOL", "D:\\DATA.XOL"},
      {"DATA.XOL", "DATA.XOL"},
      {"\\E:\\x", "\\E:\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Attributes logs one path per call, which makes it a plain probe for the rewritten form.
    // Separators right after the colon become a single backslash, later ones stay: "e:/sub/a.wav"
    // ends in "\sub/a.wav".
    fake_->Attributes(c.path);
    EXPECT_EQ(LastPath(), c.want);
  }
  fake_->FindFiles("E:\\*.XOL", true);
  EXPECT_EQ(LastPath(), "Z:/media/disc\\*.XOL");
  // A full path names the drive, never the folder behind it.
  EXPECT_EQ(fake_->FullPath("E:\\DATA.XOL"), "E:\\DATA.XOL");
}

TEST_F(FakePlatformTest, CdDrivesHaveKindsAndLabels) {
  fake_->AddCdDrive('E', "/media/disc");
  EXPECT_EQ(fake_->KindOfDrive('E'), DriveKind::kCdRom);
  EXPECT_EQ(fake_->KindOfDrive('e'), DriveKind::kCdRom);
  EXPECT_EQ(fake_->KindOfDrive('C'), DriveKind::kFixed);
  EXPECT_EQ(fake_->KindOfDrive('F'), DriveKind::kNoRoot);  // the machine's own disc drive
  EXPECT_EQ(fake_->VolumeLabel('F'), std::nullopt);
  EXPECT_EQ(fake_->VolumeLabel('C'), "HOST");
  // A declared kind wins over the inner platform, which would answer kNoRoot for G.
  fake_->SetDriveKind('G', DriveKind::kRemovable);
  EXPECT_EQ(fake_->KindOfDrive('G'), DriveKind::kRemovable);

  // Adding a drive puts a disc in it. An empty label is a value and differs from nullopt, which
  // stands for no disc.
  EXPECT_EQ(fake_->VolumeLabel('E'), "");  // a disc with an empty label
  fake_->SetLabel('e', "GAME1");
  EXPECT_EQ(fake_->VolumeLabel('E'), "GAME1");
}

TEST_F(FakePlatformTest, EmptyDriveAnswersNothing) {
  fake_->AddCdDrive('E', "/media/disc");
  fake_->SetLabel('E', std::nullopt);
  // Drops whatever the set-up logged, so the final check covers just the calls below it.
  inner_->paths.clear();
  int32_t error = 0;
  EXPECT_EQ(fake_->VolumeLabel('E'), std::nullopt);
  // With no disc, the failure comes from the fake: the inner platform has no such file either, but
  // would have reported kOsFileNotFound and logged the path.
  EXPECT_EQ(fake_->OpenRead("E:\\DATA.XOL", &error), nullptr);
  EXPECT_EQ(error, 21);
  EXPECT_EQ(fake_->Attributes("E:\\DATA.XOL"), kNoAttributes);
  EXPECT_TRUE(fake_->FindFiles("E:\\*.*", true).empty());
  EXPECT_EQ(fake_->LastWriteTime("E:\\DATA.XOL"), std::nullopt);
  EXPECT_TRUE(inner_->paths.empty());
}

TEST_F(FakePlatformTest, DiscIsReadOnly) {
  fake_->AddCdDrive('E', "/media/disc");
  inner_->paths.clear();
  int32_t error = 0;
  EXPECT_EQ(fake_->CreateNew("E:\\XOLT.DMP", &error), nullptr);
  EXPECT_EQ(error, kOsAccessDenied);
  // The source is on an ordinary path; a target on the disc is enough to refuse the call.
  EXPECT_FALSE(fake_->ReplaceFile("X.TMP", "E:\\XOLT.DMP"));
  EXPECT_FALSE(fake_->RemoveFile("E:\\XOLT.DMP"));
  EXPECT_FALSE(fake_->SetLastWriteTime("E:\\XOLT.DMP", 0x21000000u));
  // Has to come before the queries below, which do reach the inner platform and add to the log.
  EXPECT_TRUE(inner_->paths.empty());
  EXPECT_EQ(fake_->Attributes("E:\\A.XOL"), kAttrArchive | kAttrReadOnly);
  const auto found = fake_->FindFiles("E:\\*.*", true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].attributes, kAttrArchive | kAttrReadOnly);
}

TEST_F(FakePlatformTest, FailsTheNthReadCountedOverAllFilesOfAPath) {
  // The recording platform finds files by exact path, so both spellings need an entry; it is the
  // fake that must treat them as one file.
  inner_->contents["A.XOL"] = "abcdef";
  inner_->contents["Z:\\T\\A.XOL"] = "abcdef";
  // Reads are counted over both open files: first reads (1), second reads and fails (2), then
  // second (3) and first (4) succeed. The fault fires once.
  fake_->FailNthRead("a.xol", 2);
  char buffer[4];
  int32_t error = 0;
  auto first = fake_->OpenRead("A.XOL", &error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Read(buffer, 2), 2);
  auto second = fake_->OpenRead("Z:\\T\\A.XOL", &error);  // the same file by its full name
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Read(buffer, 2), -1);
  EXPECT_EQ(second->Read(buffer, 2), 2);
  EXPECT_EQ(first->Read(buffer, 2), 2);
  // Lookups of the counts ignore case and the kind of slash, and a relative name equals its full
  // path.
  EXPECT_EQ(fake_->OpenCount("z:/t/a.xol"), 2);
  // The failed read is counted with the three that worked.
  EXPECT_EQ(fake_->ReadCount("A.XOL"), 4);
  EXPECT_EQ(fake_->OpenCount("B.XOL"), 0);
  // Positional reads count with the others and fail the same way.
  fake_->FailNthRead("A.XOL", 1);
  // The number counts from the call that sets the fault, not from the first read of the file: four
  // reads have gone by, yet 1 means the next one.
  EXPECT_EQ(first->ReadAt(buffer, 2, 1), -1);
  EXPECT_EQ(first->ReadAt(buffer, 2, 1), 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  // Four reads before and two now: setting a new fault does not reset the total.
  EXPECT_EQ(fake_->ReadCount("A.XOL"), 6);
}

TEST_F(FakePlatformTest, InjectsOpenSeekCreateAndReplaceFailures) {
  inner_->contents["A.XOL"] = "abcdef";
  int32_t error = 0;
  fake_->FailSeek("A.XOL");
  auto file = fake_->OpenRead("A.XOL", &error);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->Seek(1));
  char buffer[2];
  // The inner file would deliver "bc" here, so the -1 comes from the seek fault.
  EXPECT_EQ(file->ReadAt(buffer, 2, 1), -1);  // a positional read positions too

  fake_->FailOpen("a.xol", kOsSharingViolation);
  EXPECT_EQ(fake_->OpenRead("A.XOL", &error), nullptr);
  EXPECT_EQ(error, kOsSharingViolation);
  // One open that worked and one that was refused; both count.
  EXPECT_EQ(fake_->OpenCount("A.XOL"), 2);

  fake_->FailCreate("XOLT.DMP");
  EXPECT_EQ(fake_->CreateNew("xolt.dmp", &error), nullptr);
  EXPECT_EQ(error, kOsAccessDenied);
  EXPECT_EQ(fake_->CreateCount("XOLT.DMP"), 1);
  EXPECT_NE(fake_->CreateNew("XOLT.CFG", &error), nullptr);
  // A pattern names the files it matches that have no entry of their own.
  fake_->FailCreate("XOLT.CFG.*.tmp");
  // The star stands for "12.0", dots included, and case is ignored.
  EXPECT_EQ(fake_->CreateNew("xolt.cfg.12.0.TMP", &error), nullptr);
  EXPECT_EQ(fake_->CreateNew("XOLT.CFG.7.tmp", &error), nullptr);
  // The pattern has to match to the end of the name, so the added ".old" escapes it.
  EXPECT_NE(fake_->CreateNew("XOLT.CFG.7.tmp.old", &error), nullptr);
  // Asked by the pattern, the count covers the two names that matched, not the ".old" one.
  EXPECT_EQ(fake_->CreateCount("XOLT.CFG.*.tmp"), 2);

  fake_->FailReplace();
  EXPECT_FALSE(fake_->ReplaceFile("X.TMP", "XOLT.DMP"));

  fake_->ClearFaults();
  // The file was opened while the fault was set; clearing takes effect on it as well, without a
  // new open.
  EXPECT_TRUE(file->Seek(1));
  EXPECT_NE(fake_->OpenRead("A.XOL", &error), nullptr);
  EXPECT_NE(fake_->CreateNew("XOLT.DMP", &error), nullptr);
  EXPECT_TRUE(fake_->ReplaceFile("X.TMP", "XOLT.DMP"));
}

// A cut read delivers half and then the file reads as ended; a failed write
// writes nothing, a cut one half; ClearFaults ends both.
TEST_F(FakePlatformTest, CutsReadsShortAndFailsOrCutsWrites) {
  inner_->contents["A.XOL"] = "abcdefgh";
  int32_t error = 0;
  auto file = fake_->OpenRead("A.XOL", &error);
  ASSERT_NE(file, nullptr);
  // Counted from here: the two-byte read is the first, the six-byte read the second. Half of six
  // is three, so offset 2 yields "cde".
  fake_->CutNthRead("a.xol", 2);
  char buffer[8] = {};
  EXPECT_EQ(file->ReadAt(buffer, 2, 0), 2);
  EXPECT_EQ(file->ReadAt(buffer, 6, 2), 3);
  EXPECT_EQ(std::string(buffer, 3), "cde");
  // The sequential position is still 0, with eight bytes ahead of it, so this 0 comes from the cut
  // and not from the real end.
  EXPECT_EQ(file->Read(buffer, 2), 0);
  EXPECT_EQ(fake_->OpenRead("A.XOL", &error)->ReadAt(buffer, 2, 0), 0);  // every file of it
  fake_->ClearFaults();
  // Offset 6 of eight bytes leaves exactly "gh".
  EXPECT_EQ(file->ReadAt(buffer, 2, 6), 2);

  auto out = fake_->CreateNew("XOLT.DMP", &error);
  ASSERT_NE(out, nullptr);
  // Both faults are pending together. No write lies between the two calls, so they hit the first
  // and second write.
  fake_->FailNthWrite("xolt.dmp", 1);
  fake_->FailNthWrite("XOLT.DMP", 2, /*cut=*/true);
  const std::string bytes = "0123456789";
  EXPECT_FALSE(out->Write(bytes.data(), 10));
  // A cut write still returns false although half of its bytes arrived.
  EXPECT_FALSE(out->Write(bytes.data(), 10));
  EXPECT_TRUE(out->Write(bytes.data(), 2));
  // Nothing from the first write, "01234" from the cut one and "01" from the third. One file was
  // created, so the first entry is the right one whatever its path.
  EXPECT_EQ(inner_->written.begin()->second, "0123401");
  EXPECT_EQ(fake_->WriteCount("XOLT.DMP"), 3);
}

TEST_F(FakePlatformTest, CurrentDirectoryOverrideResolvesRelativePaths) {
  fake_->AddCdDrive('E', "/media/disc");
  fake_->SetCurrentDirectory("E:\\");
  EXPECT_EQ(fake_->CurrentDirectory(), "E:\\");
  fake_->Attributes("XOLT.CFG");
  // Two steps show here: the name is resolved against the current directory, then the drive is
  // replaced by its folder.
  EXPECT_EQ(LastPath(), "Z:/media/disc\\XOLT.CFG");
  fake_->Attributes("\\DATA\\A.XOL");
  // A leading backslash is joined to the drive without doubling the separator.
  EXPECT_EQ(LastPath(), "Z:/media/disc\\DATA\\A.XOL");
  EXPECT_EQ(fake_->FullPath("XOLT.CFG"), "E:\\XOLT.CFG");

  fake_->SetCurrentDirectory("Z:\\GAME");
  fake_->Attributes("XOLT.CFG");
  // The new directory replaces the old one; on an undeclared drive the inner platform gets the
  // full path unchanged.
  EXPECT_EQ(LastPath(), "Z:\\GAME\\XOLT.CFG");
}

TEST_F(FakePlatformTest, RecordsErrorModesAndOverridesMemoryAndClock) {
  EXPECT_EQ(fake_->SetErrorMode(0x8001), 0u);
  // Each call returns the mode set before it, as the Win32 function does.
  EXPECT_EQ(fake_->SetErrorMode(0), 0x8001u);
  EXPECT_EQ(fake_->ErrorModes(), (std::vector<uint32_t>{0x8001, 0}));

  EXPECT_EQ(fake_->FreePhysicalMemory(), 1234u);
  // Zero is an override like any other and must not be taken for "not set".
  fake_->SetFreeMemory(0);
  EXPECT_EQ(fake_->FreePhysicalMemory(), 0u);

  EXPECT_EQ(fake_->LocalTime().year, 2001);
  fake_->SetLocalTime({2024, 12, 31, 23, 59, 58});
  const LocalDateTime now = fake_->LocalTime();
  EXPECT_EQ(now.year, 2024);
  EXPECT_EQ(now.second, 58);
}

// The fake over the machine's own platform, as the library's tests use it.
class FakeOverHostTest : public ::testing::Test {
 protected:
  FakeOverHostTest() {
    // DATA.XOL lies in the folder shown as drive E, A.XOL outside it, so the tests can use a path
    // of either sort.
    dir_.Write("disc/DATA.XOL", "on the disc");
    dir_.Write("A.XOL", "abcdef");
    fake_.AddCdDrive('E', (dir_.path() / "disc").string());
    fake_.SetLabel('E', "GAME1");
  }
  // Failures are returned as text, so one string comparison shows the bytes, an error code or a
  // read that broke off. Bytes read before a failure are kept in front of the marker.
  std::string ReadAll(std::string_view path) {
    int32_t error = 0;
    std::unique_ptr<File> file = fake_.OpenRead(path, &error);
    if (!file) return "<error " + std::to_string(error) + ">";
    std::string bytes;
    char chunk[64];
    for (;;) {
      const int32_t n = file->Read(chunk, sizeof chunk);
      if (n < 0) return bytes + "<read failed>";
      if (n == 0) return bytes;
      bytes.append(chunk, n);
    }
  }
  // Declared before the fake, so the folder is made first and removed last.
  test::TempDir dir_;
  FakePlatform fake_;
};

TEST_F(FakeOverHostTest, CdDriveShowsTheFolderOnDisk) {
  EXPECT_EQ(fake_.KindOfDrive('E'), DriveKind::kCdRom);
  EXPECT_EQ(fake_.VolumeLabel('E'), "GAME1");
  // Found in spite of the lower-case name, since the file on disk is DATA.XOL.
  EXPECT_EQ(ReadAll("E:\\data.xol"), "on the disc");
  const std::vector<FoundEntry> found = fake_.FindFiles("E:\\*.XOL", true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "DATA.XOL");
  EXPECT_EQ(found[0].attributes, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(fake_.FullPath("E:\\DATA.XOL"), "E:\\DATA.XOL");
  EXPECT_NE(fake_.LastWriteTime("E:\\DATA.XOL"), std::nullopt);

  fake_.SetCurrentDirectory("E:\\");
  EXPECT_EQ(ReadAll("DATA.XOL"), "on the disc");
  EXPECT_EQ(fake_.FullPath("DATA.XOL"), "E:\\DATA.XOL");

  fake_.SetLabel('E', std::nullopt);
  // Taking the label away empties the drive even though the folder and its file are still there.
  EXPECT_EQ(ReadAll("E:\\DATA.XOL"), "<error 21>");
}

TEST_F(FakeOverHostTest, FaultsFollowTheFileWhateverItsName) {
  const std::string full = *fake_.FullPath("A.XOL");
  // Set under a relative lower-case name and met under the full path, where the very first read
  // fails and no bytes precede the marker.
  fake_.FailNthRead("a.xol", 1);
  EXPECT_EQ(ReadAll(full), "<read failed>");
  EXPECT_EQ(fake_.OpenCount("A.XOL"), 1);
  // The fault was used up by the failed read, so the second open reads to the end.
  EXPECT_EQ(ReadAll("A.XOL"), "abcdef");
  EXPECT_EQ(fake_.OpenCount(full), 2);
  EXPECT_EQ(fake_.OpenCount("E:\\DATA.XOL"), 0);
  EXPECT_EQ(ReadAll("E:\\DATA.XOL"), "on the disc");
  // Opened through drive E, but counted for the file behind it, so the folder's own path finds the
  // same count.
  EXPECT_EQ(fake_.OpenCount((dir_.path() / "disc" / "data.xol").string()), 1);
}

}  // namespace
}  // namespace xolt
