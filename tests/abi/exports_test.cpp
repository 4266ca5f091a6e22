// The product as a host sees it: the shared library loaded by path, every
// export found by name (and on Windows by ordinal), and calls through the
// found pointers with the declared calling convention.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/host_library.h"
#include "support/temp_dir.h"
#include "xolt32g.h"

namespace xolt {
namespace {

struct ExportName {
  const char* name;
  int ordinal;
};
constexpr ExportName kExports[] = {
    {"xol_fopen", 1},      {"xol_fclose", 2},      {"xol_fread", 3},         {"xol_fseek", 4},
    {"xol_fseekrel", 5},   {"xol_ftell", 6},       {"xol_fexists", 7},       {"xol_fdirexists", 8},
    {"xol_changedir", 9},  {"xol_getdir", 10},     {"xol_findopen", 11},     {"xol_findnext", 12},
    {"xol_findclose", 13}, {"xol_searchfile", 14}, {"xol_getlasterror", 15}, {"xol_initall", 16},
    {"xol_exitall", 17},   {"xol_ffilesize", 18},  {"GetFileInfo", 19},      {"xol_setOption", 20},
    {"xol_GetOption", 21},
};

// Each test loads the product afresh and unloads it at the end, so each
// starts from the state of a library just loaded.
class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Load();
    ASSERT_TRUE(library_->loaded()) << library_->error();
    for (const ExportName& e : kExports) {
      ASSERT_NE(library_->Find(e.name), nullptr) << e.name;
    }
  }

  void Load() { library_ = std::make_unique<test::HostLibrary>(test::HostLibrary::ProductPath()); }

  // What xol_getlasterror writes: the text, then exactly two zero bytes.
  std::string TakeLastError() {
    char buffer[600];
    std::memset(buffer, 0x7F, sizeof buffer);
    EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_getlasterror)(buffer), 0);
    const size_t length = strnlen(buffer, sizeof buffer - 2);
    EXPECT_EQ(buffer[length + 1], '\0') << "the second zero byte is missing";
    EXPECT_EQ(buffer[length + 2], 0x7F) << "more than the text and two zero bytes were written";
    return std::string(buffer, length);
  }

  std::unique_ptr<test::HostLibrary> library_;
};

TEST_F(ExportsTest, FindsEveryExportByNameAndOrdinalAndNothingElse) {
  for (const ExportName& e : kExports) {
    SCOPED_TRACE(e.name);
#if defined(_WIN32)
    EXPECT_EQ(library_->FindOrdinal(e.ordinal), library_->Find(e.name));
#endif
  }
#if defined(_WIN32)
  EXPECT_EQ(library_->FindOrdinal(22), nullptr);
#endif
  // Names that exist inside the library but must not be visible to a host.
  for (const char* hidden : {"_ZN4xolt16MakeHostPlatformEv", "MakeHostPlatform", "DllMain",
                             "xol_getoption", "xol_setoption", "getfileinfo"}) {
    SCOPED_TRACE(hidden);
    EXPECT_EQ(library_->Find(hidden), nullptr);
  }
}

TEST_F(ExportsTest, OptionsStartAtTheirLoadValues) {
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_GetOption)(OPTION_MAXFILES), 10);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_GetOption)(OPTION_WHOLEFILELIMIT), 593920);
  EXPECT_EQ(TakeLastError(), "");
}

TEST_F(ExportsTest, AnUnknownOptionIsReportedWithTheFunctionName) {
  const auto get_option = XOLT_HOST_EXPORT(*library_, xol_GetOption);
  const auto set_option = XOLT_HOST_EXPORT(*library_, xol_setOption);
  const struct {
    const char* call;
    std::function<int32_t()> run;
    const char* want;
  } cases[] = {
      {"xol_GetOption(2)", [&] { return get_option(2); },
       "Err: -17: Option ID invalid in function \"xol_getoption\""},
      {"xol_GetOption(-1)", [&] { return get_option(-1); },
       "Err: -17: Option ID invalid in function \"xol_getoption\""},
      {"xol_setOption(2, 5)", [&] { return set_option(2, 5); },
       "Err: -17: Option ID invalid in function \"xol_setoption\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), -17);
    EXPECT_EQ(TakeLastError(), c.want);
    EXPECT_EQ(TakeLastError(), "") << "fetching the text clears it";
  }
}

TEST_F(ExportsTest, GetDirAtTheRootWritesABackslashAndAZero) {
  char buffer[300];
  std::memset(buffer, 0x7F, sizeof buffer);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_getdir)(buffer), 1);
  EXPECT_EQ(buffer[0], '\\');
  EXPECT_EQ(buffer[1], '\0');
  EXPECT_EQ(buffer[2], 0x7F) << "nothing beyond the zero byte is written";
}

TEST_F(ExportsTest, NullPointersAreTakenAsEmptyTextsOrNoBuffer) {
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fopen)(nullptr, FOPEN_VOLUMES), -2);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_getlasterror)(nullptr), 0);
  EXPECT_EQ(TakeLastError(), "") << "a null buffer still takes the text";
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_getdir)(nullptr), 1);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_changedir)(nullptr), 0);
}

// Four arguments, two of them written through: a caller and a library that
// disagreed on the calling convention would lose the stack here.
TEST_F(ExportsTest, InitAllInAnEmptyFolderFailsWithNoFilesAndWritesBothCounts) {
  test::TempDir folder;
  int32_t cd_drives = -99, discs = -99;
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_initall)(1, "XOLT", &cd_drives, &discs), -1);
  EXPECT_GE(cd_drives, 0);
  EXPECT_GE(discs, 0);
  EXPECT_LE(discs, cd_drives);
  EXPECT_EQ(TakeLastError(), "Err: -1: Can't start XOL-System (No Files)");
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_exitall)(), 0);
}

#if defined(_WIN32)
// Under scripts/wine-run, E: is a CD-ROM drive holding a disc labelled
// XOLT_WINE_CDLABEL; elsewhere there is no such drive to count on.
TEST_F(ExportsTest, InitAllFindsTheDiscInWinesCdDrive) {
  const char* label = std::getenv("XOLT_WINE_CDLABEL");
  if (label == nullptr || *label == '\0') GTEST_SKIP() << "not under scripts/wine-run";
  test::TempDir folder;
  int32_t cd_drives = -99, discs = -99;
  XOLT_HOST_EXPORT(*library_, xol_initall)(1, label, &cd_drives, &discs);
  EXPECT_GE(cd_drives, 1);
  EXPECT_EQ(discs, 1);
  const std::string other = std::string(label) + "X";  // a prefix longer than the label
  XOLT_HOST_EXPORT(*library_, xol_initall)(1, other.c_str(), &cd_drives, &discs);
  EXPECT_EQ(discs, 0);
  XOLT_HOST_EXPORT(*library_, xol_exitall)();
}
#endif

TEST_F(ExportsTest, UnloadingAndLoadingAgainStartsAfresh) {
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_GetOption)(2), -17);
  library_.reset();
  Load();
  ASSERT_TRUE(library_->loaded()) << library_->error();
  EXPECT_EQ(TakeLastError(), "") << "the error of the previous load survived the unload";
}

}  // namespace
}  // namespace xolt
