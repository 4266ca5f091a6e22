// How both real platforms must answer: these tests run against the host's
// platform in a fresh folder, natively on Linux and under Wine against the
// real Win32 calls, so the two products agree on every point here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "util/dos_time.h"

namespace xolt {
namespace {

class HostPlatformTest : public ::testing::Test {
 protected:
  HostPlatformTest() : platform_(MakeHostPlatform()) {
    dir_.Write("A.XOL", "a");
    dir_.Write("AB.XOL", "ab");
    dir_.Write("c.Xol", "ccc");
    dir_.Write("NODOT", "");
    dir_.Write("Sub/inner.dat", "inner");
  }

  // Names in a fixed order: the order of a search is the file system's.
  std::vector<std::string> SortedNames(std::string_view pattern) {
    std::vector<std::string> names;
    for (const FoundEntry& e : platform_->FindFiles(pattern, false)) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string ReadAll(std::string_view path) {
    int32_t error = 0;
    std::unique_ptr<File> file = platform_->OpenRead(path, &error);
    if (!file) return "<error " + std::to_string(error) + ">";
    std::string bytes;
    char chunk[64];
    for (int32_t n; (n = file->Read(chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    return bytes;
  }

  test::TempDir dir_;
  std::unique_ptr<Platform> platform_;
};

TEST_F(HostPlatformTest, FindFilesMatchesAsWindows) {
  const struct {
    const char* pattern;
    std::vector<std::string> want;  // sorted
  } cases[] = {
      {"*.*", {".", "..", "A.XOL", "AB.XOL", "NODOT", "Sub", "c.Xol"}},
      {"*", {".", "..", "A.XOL", "AB.XOL", "NODOT", "Sub", "c.Xol"}},
      {"*.xol", {"A.XOL", "AB.XOL", "c.Xol"}},
      {"?.XOL", {"A.XOL", "c.Xol"}},
      {"a?.xol", {"AB.XOL"}},
      {"nodot", {"NODOT"}},
      {"sub\\*.*", {".", "..", "inner.dat"}},
      {"Sub/*.DAT", {"inner.dat"}},
      {"missing\\*.*", {}},
      {"*.none", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(SortedNames(c.pattern), c.want);
  }
}

TEST_F(HostPlatformTest, FindFilesDescribesEntries) {
  const std::vector<FoundEntry> files = platform_->FindFiles("c.xol", true);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "c.Xol");
  EXPECT_EQ(files[0].size, 3u);
  EXPECT_EQ(files[0].attributes, kAttrArchive);
  EXPECT_EQ(files[0].write_time, platform_->LastWriteTime("c.Xol"));
  const std::vector<FoundEntry> dirs = platform_->FindFiles("SUB", true);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].attributes & kAttrDirectory, kAttrDirectory);
}

TEST_F(HostPlatformTest, AttributesOfFilesFoldersAndMissingPaths) {
  EXPECT_EQ(platform_->Attributes("A.XOL"), kAttrArchive);
  EXPECT_EQ(platform_->Attributes("a.xol"), kAttrArchive);
  EXPECT_EQ(platform_->Attributes("Sub"), kAttrDirectory);
  EXPECT_EQ(platform_->Attributes("SUB\\INNER.DAT"), kAttrArchive);
  EXPECT_EQ(platform_->Attributes("missing"), kNoAttributes);
  EXPECT_EQ(platform_->Attributes("missing\\x"), kNoAttributes);
}

TEST_F(HostPlatformTest, UpperCasesTheAnsiCodePage) {
  const struct {
    unsigned char in;
    unsigned char want;
  } cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'1', '1'},   {0xE0, 0xC0},
      {0xE9, 0xC9}, {0xFE, 0xDE}, {0xF7, 0xF7}, {0xFF, 0x9F}, {0x9A, 0x8A},
      {0x9C, 0x8C}, {0x9E, 0x8E}, {0xB5, 0xB5}, {0xDF, 0xDF}, {0xC0, 0xC0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.in));
    EXPECT_EQ(platform_->UpperAnsi(std::string(1, static_cast<char>(c.in))),
              std::string(1, static_cast<char>(c.want)));
  }
}

TEST_F(HostPlatformTest, ComparesWithoutCase) {
  const struct {
    const char* a;
    const char* b;
    int want;  // sign
  } cases[] = {
      {"abc", "ABC", 0}, {"abc", "abd", -1}, {"ABD", "abc", 1},
      {"ab", "abc", -1}, {"b", "A", 1},      {"caf\xE9", "CAF\xC9", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const int got = platform_->CompareNoCase(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.want);
  }
}

TEST_F(HostPlatformTest, WriteTimesRoundTrip) {
  const uint32_t packed = PackDosTime({2003, 4, 5, 6, 7, 8});
  ASSERT_TRUE(platform_->SetLastWriteTime("A.XOL", packed));
  EXPECT_EQ(platform_->LastWriteTime("a.xol"), packed);
  EXPECT_EQ(platform_->LastWriteTime("missing"), std::nullopt);
  EXPECT_FALSE(platform_->SetLastWriteTime("missing", packed));
}

TEST_F(HostPlatformTest, OpenReadReportsWindowsErrors) {
  EXPECT_EQ(ReadAll("ab.xol"), "ab");
  const struct {
    const char* path;
    int32_t want;
  } cases[] = {
      {"missing.dat", kOsFileNotFound},
      {"nofolder\\missing.dat", kOsPathNotFound},
      {"Sub", kOsAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int32_t error = 0;
    EXPECT_EQ(platform_->OpenRead(c.path, &error), nullptr);
    EXPECT_EQ(error, c.want);
  }
}

// Positional reads of one open file: each names its own offset, so readers
// that share the file never see each other's position.
TEST_F(HostPlatformTest, ReadAtReadsAtItsOffsetWhateverTheFilePosition) {
  dir_.Write("f.bin", "0123456789");
  int32_t error = 0;
  std::unique_ptr<File> file = platform_->OpenRead("F.BIN", &error);
  ASSERT_NE(file, nullptr);
  const struct {
    int64_t at;
    int32_t count;
    int32_t want;
    const char* bytes;
  } cases[] = {
      {7, 16, 3, "789"}, {0, 4, 4, "0123"}, {9, 1, 1, "9"},  {10, 4, 0, ""},
      {20, 4, 0, ""},    {3, 0, 0, ""},     {-1, 4, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    char buffer[16] = {};
    EXPECT_EQ(file->ReadAt(buffer, c.count, c.at), c.want);
    EXPECT_EQ(std::string(buffer, c.want > 0 ? static_cast<size_t>(c.want) : 0), c.bytes);
  }
  char buffer[4] = {};
  EXPECT_EQ(file->ReadAt(buffer, -1, 0), -1);
  EXPECT_EQ(file->ReadAt(nullptr, 4, 0), -1);
  // A sequential reader after positional ones starts where Seek puts it.
  ASSERT_TRUE(file->Seek(2));
  EXPECT_EQ(file->Read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "23");
  EXPECT_EQ(file->ReadAt(buffer, 2, 5), 2);
  EXPECT_EQ(std::string(buffer, 2), "56");
}

TEST_F(HostPlatformTest, CreateThenReplaceAnExistingFile) {
  dir_.Write("XOLT.DMP", "old map");
  int32_t error = 0;
  std::unique_ptr<WritableFile> file = platform_->CreateNew("XOLT.TMP", &error);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Write("new map", 7));
  ASSERT_TRUE(file->Close());
  file.reset();
  EXPECT_TRUE(platform_->ReplaceFile("XOLT.TMP", "XOLT.DMP"));
  EXPECT_EQ(ReadAll("XOLT.DMP"), "new map");
  EXPECT_EQ(platform_->Attributes("XOLT.TMP"), kNoAttributes);
  EXPECT_TRUE(platform_->RemoveFile("XOLT.DMP"));
  EXPECT_EQ(platform_->Attributes("XOLT.DMP"), kNoAttributes);
}

// A file's identity is the same whether asked of its name or of an open
// file, under any spelling of the name, and another for a file rewritten,
// cut short or put in its place; folders and missing names have none.
TEST_F(HostPlatformTest, IdentityTellsAFileFromItsReplacement) {
  const std::optional<FileIdentity> a = platform_->IdentityOf("A.XOL");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size, 1);
  EXPECT_EQ(platform_->IdentityOf("a.xol"), a);
  EXPECT_EQ(platform_->IdentityOf(platform_->CurrentDirectory() + "\\A.XOL"), a);
  int32_t error = 0;
  std::unique_ptr<File> open = platform_->OpenRead("A.XOL", &error);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Identity(), a);
  EXPECT_EQ(open->Identity(), a);  // asked again
  open.reset();
  EXPECT_NE(platform_->IdentityOf("AB.XOL"), a);
  EXPECT_EQ(platform_->IdentityOf("Sub"), std::nullopt);
  EXPECT_EQ(platform_->IdentityOf("MISSING.XOL"), std::nullopt);

  const auto kept = std::filesystem::last_write_time(dir_.path() / "A.XOL");
  std::filesystem::resize_file(dir_.path() / "A.XOL", 0);
  std::filesystem::last_write_time(dir_.path() / "A.XOL", kept);
  EXPECT_NE(platform_->IdentityOf("A.XOL"), a);  // cut short under its old time
  dir_.Write("A.XOL", "a");
  std::filesystem::last_write_time(dir_.path() / "A.XOL", kept);
  EXPECT_EQ(platform_->IdentityOf("A.XOL")->size, 1);
  dir_.Write("NEW.TMP", "a");
  std::filesystem::last_write_time(dir_.path() / "NEW.TMP", kept);
  const std::optional<FileIdentity> copy = platform_->IdentityOf("NEW.TMP");
  ASSERT_TRUE(platform_->ReplaceFile("NEW.TMP", "A.XOL"));
  // The same size and time, another file (a rename may move its change time).
  ASSERT_TRUE(platform_->IdentityOf("A.XOL"));
  EXPECT_EQ(platform_->IdentityOf("A.XOL")->file_id, copy->file_id);
  EXPECT_NE(platform_->IdentityOf("A.XOL"), a);
  EXPECT_NE(copy, a);
}

#ifndef _WIN32
// An open file that no name leads to any more has no identity, so a kept
// volume deleted or replaced by a rename is told from the file it was.
TEST_F(HostPlatformTest, AnOpenFileNoNameLeadsToHasNoIdentity) {
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"deleted", [&] { std::filesystem::remove(dir_.path() / "A.XOL"); }},
      {"replaced by a rename",
       [&] {
         dir_.Write("NEW.TMP", "b");
         std::filesystem::rename(dir_.path() / "NEW.TMP", dir_.path() / "A.XOL");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("A.XOL", "a");
    int32_t error = 0;
    std::unique_ptr<File> open = platform_->OpenRead("A.XOL", &error);
    ASSERT_NE(open, nullptr);
    const std::optional<FileIdentity> before = open->Identity();
    ASSERT_TRUE(before);
    EXPECT_EQ(open->Identity(), before);  // asked again, still named
    c.change();
    EXPECT_EQ(open->Identity(), std::nullopt);
  }
}
#endif

TEST_F(HostPlatformTest, FullPathFoldsDotsAgainstTheCurrentDirectory) {
  const std::string current = platform_->CurrentDirectory();
  ASSERT_GE(current.size(), 3u);
  ASSERT_EQ(current[1], ':');
  EXPECT_NE(current.back(), '\\');  // the folder is no drive root
  const std::string drive = current.substr(0, 2);
  EXPECT_EQ(platform_->FullPath("\\A\\.\\B\\..\\C"), drive + "\\A\\C");
  EXPECT_EQ(platform_->FullPath("x.dat"), current + "\\x.dat");
  EXPECT_EQ(platform_->FullPath("Sub/../y.dat"), current + "\\y.dat");
  EXPECT_EQ(platform_->FullPath("sub\\"), current + "\\sub\\");
}

TEST_F(HostPlatformTest, PathsEndingInDotsAndCaseVariants) {
  EXPECT_EQ(ReadAll("A.XOL."), "a");  // a trailing dot goes, as on Windows
  EXPECT_EQ(ReadAll("sub\\INNER.DAT"), "inner");
  EXPECT_EQ(ReadAll(".\\Sub\\..\\a.xol"), "a");
  EXPECT_EQ(platform_->Attributes("Sub\\"), kAttrDirectory);
  EXPECT_EQ(platform_->Attributes("A.XOL\\"), kNoAttributes);
  int dot_entries = 0;
  for (const FoundEntry& e : platform_->FindFiles("sub\\*", true)) {
    if (e.name != "." && e.name != "..") continue;
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.attributes & kAttrDirectory, kAttrDirectory);
    ++dot_entries;
  }
  EXPECT_EQ(dot_entries, 2);
}

TEST_F(HostPlatformTest, CreateAndRenameFailures) {
  int32_t error = 0;
  EXPECT_EQ(platform_->CreateNew("nofolder\\x.dat", &error), nullptr);
  EXPECT_EQ(error, kOsPathNotFound);
  dir_.Write("THERE.DAT", "there");
  EXPECT_EQ(platform_->CreateNew("there.dat", &error), nullptr);
  EXPECT_EQ(error, kOsFileExists);
  EXPECT_EQ(ReadAll("THERE.DAT"), "there");
  EXPECT_EQ(platform_->CreateNew("Sub", &error), nullptr);
  EXPECT_EQ(error, kOsFileExists);
  EXPECT_FALSE(platform_->ReplaceFile("missing.tmp", "A.XOL"));
  EXPECT_EQ(ReadAll("A.XOL"), "a");
  EXPECT_FALSE(platform_->RemoveFile("missing.tmp"));
  // Replacing under another spelling of the name replaces the one file.
  EXPECT_TRUE(platform_->ReplaceFile("AB.XOL", "a.xol"));
  EXPECT_EQ(ReadAll("A.XOL"), "ab");
  EXPECT_EQ(SortedNames("a*.xol").size(), 1u);
}

}  // namespace
}  // namespace xolt
