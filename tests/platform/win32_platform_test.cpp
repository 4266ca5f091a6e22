// What only the Windows platform shows: the sharing of open files, Windows
// error numbers, the attribute filter of a search and the drives of the
// machine (under scripts/wine-run: a CD-ROM drive E: with a known label).
#if defined(_WIN32)

#include "platform/win32_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/win32_file_calls.h"
#include "util/file_tool.h"

namespace xolt {
namespace {

using namespace std::string_literals;

class Win32PlatformTest : public ::testing::Test {
 protected:
  // A file with these attribute bits, made through the API itself.
  static void MakeFileWithAttributes(const char* name, unsigned long attributes) {
    constexpr unsigned long kGenericWrite = 0x40000000, kCreateAlways = 2;
    void* handle = CreateFileA(name, kGenericWrite, 0, nullptr, kCreateAlways, attributes, nullptr);
    ASSERT_NE(handle, reinterpret_cast<void*>(-1)) << name;
    CloseHandle(handle);
  }

  static std::vector<std::string> Names(const std::vector<FoundEntry>& entries) {
    std::vector<std::string> names;
    for (const FoundEntry& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir folder_;
  std::unique_ptr<Platform> platform_ = MakeWin32Platform();
};

TEST_F(Win32PlatformTest, ReadersShareAFileAndANewFileKeepsReadersOut) {
  folder_.Write("A.DAT", "abc");
  int32_t error = 0;
  std::unique_ptr<File> first = platform_->OpenRead("A.DAT", &error);
  std::unique_ptr<File> second = platform_->OpenRead("A.DAT", &error);
  ASSERT_TRUE(first && second) << "a second reader was refused, error " << error;
  first.reset();
  second.reset();
  std::unique_ptr<WritableFile> writer = platform_->CreateNew("B.DAT", &error);
  ASSERT_NE(writer, nullptr) << "error " << error;
  EXPECT_EQ(platform_->OpenRead("B.DAT", &error), nullptr) << "a reader got in beside the writer";
  EXPECT_EQ(error, kOsSharingViolation);
  EXPECT_TRUE(writer->Write("xy", 2));
  EXPECT_TRUE(writer->Close());
  EXPECT_FALSE(writer->Close()) << "a second close reported success";
  EXPECT_EQ(folder_.Read("B.DAT"), "xy");
}

// A zero byte inside a name would cut it short at the API and quietly mean
// another file; every call refuses such a name and touches nothing.
TEST_F(Win32PlatformTest, NamesWithAZeroByteInsideAreRefused) {
  folder_.Write("A.DAT", "abc");
  const std::string cut = "A.DAT\0.BAK"s;
  int32_t error = 0;
  EXPECT_EQ(platform_->OpenRead(cut, &error), nullptr);
  EXPECT_EQ(error, 123);  // ERROR_INVALID_NAME
  EXPECT_EQ(platform_->CreateNew(cut, &error), nullptr);
  EXPECT_EQ(error, 123);
  EXPECT_FALSE(platform_->RemoveFile(cut));
  EXPECT_FALSE(platform_->ReplaceFile(cut, "B.DAT"));
  EXPECT_FALSE(platform_->ReplaceFile("A.DAT", "B.DAT\0X"s));
  EXPECT_FALSE(platform_->SetLastWriteTime(cut, 0x50CF6000));
  EXPECT_EQ(platform_->LastWriteTime(cut), std::nullopt);
  EXPECT_EQ(platform_->Attributes(cut), kNoAttributes);
  EXPECT_TRUE(platform_->FindFiles("*.DAT\0X"s, true).empty());
  EXPECT_EQ(platform_->FullPath(cut), std::nullopt);
  EXPECT_EQ(folder_.Read("A.DAT"), "abc");
  EXPECT_EQ(platform_->Attributes("B.DAT"), kNoAttributes);
}

// Device names are no files, in any folder and with any extension: they
// don't open, have no attributes and are not found by a search, while a
// file whose name only begins like one is an ordinary file.
TEST_F(Win32PlatformTest, DeviceNamesAreNoFiles) {
  for (const char* name : {"NUL", "COM1", "AUX.XOL", "nul.txt", "SUB\\CON", "LPT1"}) {
    SCOPED_TRACE(name);
    int32_t error = 0;
    EXPECT_EQ(platform_->OpenRead(name, &error), nullptr);
    EXPECT_EQ(platform_->Attributes(name), kNoAttributes);
    EXPECT_EQ(Names(platform_->FindFiles(name, true)), std::vector<std::string>{});
  }
  folder_.Write("AUXILIARY.XOL", "x");
  int32_t error = 0;
  EXPECT_NE(platform_->OpenRead("AUXILIARY.XOL", &error), nullptr);
  EXPECT_EQ(platform_->Attributes("AUXILIARY.XOL") & kAttrDirectory, 0u);
  EXPECT_EQ(Names(platform_->FindFiles("AUXILIARY.XOL", true)),
            std::vector<std::string>{"AUXILIARY.XOL"});
}

// The first of the kernel's write-only settings files that refuses even an
// attributes-only open (under Wine nobody, root included, may read them),
// or "" where none does (Windows, or a machine without them).
std::string NameThatRefusesOpens() {
  constexpr unsigned long kReadAttributes = 0x80, kShareAll = 7, kOpenExisting = 3;
  constexpr unsigned long kBackupSemantics = 0x02000000;
  for (const char* name :
       {"Z:\\proc\\sys\\vm\\compact_memory", "Z:\\proc\\sys\\net\\ipv4\\route\\flush"}) {
    void* handle = CreateFileA(name, kReadAttributes, kShareAll, nullptr, kOpenExisting,
                               kBackupSemantics, nullptr);
    if (handle == reinterpret_cast<void*>(-1)) {
      if (GetLastError() == 5) return name;
      continue;
    }
    CloseHandle(handle);
  }
  return "";
}

// A file that we may not open now is there all the same: its attributes, its
// time and the existence test say so, and only the open refuses it, with
// the refusal's own code. That holds for a file that the test holds without
// sharing (whose attributes-only open Windows and Wine both allow) and for
// one that refuses even that open.
TEST_F(Win32PlatformTest, FilesThatRefuseOpensAreThere) {
  folder_.Write("HELD.DAT", "held");
  constexpr unsigned long kGenericWrite = 0x40000000, kOpenExisting = 3;
  void* held = CreateFileA("HELD.DAT", kGenericWrite, 0, nullptr, kOpenExisting, 0, nullptr);
  ASSERT_NE(held, reinterpret_cast<void*>(-1));
  const std::string refusing = NameThatRefusesOpens();
  const struct {
    std::string name;
    int32_t open_error;
  } cases[] = {
      {"HELD.DAT", kOsSharingViolation},
      {refusing, kOsAccessDenied},
  };
  for (const auto& c : cases) {
    if (c.name.empty()) continue;
    SCOPED_TRACE(c.name);
    const uint32_t attributes = platform_->Attributes(c.name);
    EXPECT_NE(attributes, kNoAttributes);
    EXPECT_EQ(attributes & kAttrDirectory, 0u);
    EXPECT_TRUE(platform_->LastWriteTime(c.name).has_value());
    EXPECT_TRUE(FileTool::FileThere(*platform_, c.name));
    int32_t error = 0;
    EXPECT_EQ(platform_->OpenRead(c.name, &error), nullptr);
    EXPECT_EQ(error, c.open_error);
  }
  CloseHandle(held);
  int32_t error = 0;
  EXPECT_NE(platform_->OpenRead("HELD.DAT", &error), nullptr) << error;
  if (refusing.empty()) GTEST_SKIP() << "no name here refuses an attributes-only open";
}

TEST_F(Win32PlatformTest, SearchesLeaveOutHiddenAndSystemEntriesUnlessAllAreAsked) {
  constexpr unsigned long kHidden = 0x02, kSystem = 0x04;
  folder_.Write("PLAIN.DAT", "1");
  folder_.Write(".DOT.DAT", "2");  // as on Windows, a leading dot hides nothing
  MakeFileWithAttributes("HID.DAT", kHidden);
  MakeFileWithAttributes("SYS.DAT", kSystem);
  EXPECT_EQ(Names(platform_->FindFiles("*.DAT", false)),
            (std::vector<std::string>{".DOT.DAT", "PLAIN.DAT"}));
  EXPECT_EQ(Names(platform_->FindFiles("*.DAT", true)),
            (std::vector<std::string>{".DOT.DAT", "HID.DAT", "PLAIN.DAT", "SYS.DAT"}));
  EXPECT_NE(platform_->Attributes("HID.DAT") & kAttrHidden, 0u);
}

TEST_F(Win32PlatformTest, SearchesReportSizeAndTheLocalWriteTime) {
  folder_.Write("A.DAT", std::string(5000, 'x'));
  constexpr uint32_t kWhen = 0x5A8F6B2D;  // 2025-04-15 13:25:26
  ASSERT_TRUE(platform_->SetLastWriteTime("A.DAT", kWhen));
  EXPECT_EQ(platform_->LastWriteTime("A.DAT"), kWhen);
  const std::vector<FoundEntry> found = platform_->FindFiles("A.DAT", false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 5000u);
  EXPECT_EQ(found[0].write_time, kWhen);
  EXPECT_EQ(found[0].attributes & kAttrDirectory, 0u);
}

TEST_F(Win32PlatformTest, TellsTheDrivesOfTheWinePrefix) {
  const char* label = std::getenv("XOLT_WINE_CDLABEL");
  if (label == nullptr || *label == '\0') GTEST_SKIP() << "not under scripts/wine-run";
  EXPECT_EQ(platform_->KindOfDrive('C'), DriveKind::kFixed);
  EXPECT_EQ(platform_->KindOfDrive('E'), DriveKind::kCdRom);
  EXPECT_EQ(platform_->VolumeLabel('E'), std::string(label));
  EXPECT_EQ(platform_->KindOfDrive('Q'), DriveKind::kNoRoot);
  EXPECT_EQ(platform_->VolumeLabel('Q'), std::nullopt);
}

TEST_F(Win32PlatformTest, TheCdDriveIsAFolderATestCanFill) {
  if (std::getenv("XOLT_WINE_CDLABEL") == nullptr) GTEST_SKIP() << "not under scripts/wine-run";
  int32_t error = 0;
  std::unique_ptr<WritableFile> volume = platform_->CreateNew("E:\\XOLT_TEST.XOL", &error);
  ASSERT_NE(volume, nullptr) << "error " << error;
  EXPECT_TRUE(volume->Write("disc", 4));
  EXPECT_TRUE(volume->Close());
  std::unique_ptr<File> back = platform_->OpenRead("e:/xolt_test.xol", &error);
  ASSERT_NE(back, nullptr) << "error " << error;
  EXPECT_EQ(back->Size(), 4);
  back.reset();
  EXPECT_TRUE(platform_->RemoveFile("E:\\XOLT_TEST.XOL"));
}

TEST_F(Win32PlatformTest, ErrorModeReturnsTheModeBefore) {
  const uint32_t original =
      platform_->SetErrorMode(kSemFailCriticalErrors | kSemNoOpenFileErrorBox);
  EXPECT_EQ(platform_->SetErrorMode(original), kSemFailCriticalErrors | kSemNoOpenFileErrorBox);
}

}  // namespace
}  // namespace xolt

#endif  // _WIN32
