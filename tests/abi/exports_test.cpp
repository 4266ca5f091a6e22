// The product as a host sees it: the shared library loaded by path, every
// export found by name (and on Windows by ordinal), and calls through the
// found pointers with the declared calling convention.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "authoring/lzu_packer.h"
#include "authoring/volume_writer.h"
#include "support/export_table.h"
#include "support/host_calls.h"
#include "support/host_library.h"
#include "support/temp_dir.h"
#include "xolt32g.h"

namespace xolt {
namespace {

using test::ExportName;
using test::kExports;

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
  std::string TakeLastError() { return test::TakeLastError(*library_); }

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

// A mount from end to end through the product: two volumes, a file that
// both hold (the newer volume supplies it), a packed file and a disk file.
class HostMountTest : public ExportsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(authoring::VolumeWriter(100)
                    .AddFile("SOUND\\A.WAV", "older")
                    .AddFile("DATA\\PACKED.BIN", authoring::PackLzu(Unpacked()))
                    .WriteTo((folder_.path() / "A.XOL").string()));
    ASSERT_TRUE(authoring::VolumeWriter(200)
                    .AddFile("SOUND\\A.WAV", "newer")
                    .AddFile("SOUND\\B.WAV", "b")
                    .WriteTo((folder_.path() / "B.XOL").string()));
    folder_.Write("XOLT.CFG", authoring::ConfigText({"A.XOL", "B.XOL"}));
    folder_.Write("DISK.TXT", "on disk");
    ExportsTest::SetUp();
    if (HasFatalFailure()) return;
    int32_t cd_drives = -99, discs = -99;
    ASSERT_EQ(XOLT_HOST_EXPORT(*library_, xol_initall)(0, "", &cd_drives, &discs), 0)
        << TakeLastError();
  }
  void TearDown() override {
    if (library_ && library_->loaded()) XOLT_HOST_EXPORT(*library_, xol_exitall)();
  }

  static std::string Unpacked() {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + "\n";
    return text;
  }

  // The whole file as xol_fread hands it out, in pieces of 1000 bytes.
  std::string ReadAll(const char* path, int32_t mode) {
    return test::ReadAll(*library_, path, mode);
  }

  test::TempDir folder_;  // made before the product is loaded, and removed after
};

TEST_F(HostMountTest, ReadsFilesFromTheVolumesAndTheDisk) {
  EXPECT_EQ(ReadAll("sound\\a.wav", FOPEN_VOLUMES), "newer");
  EXPECT_EQ(ReadAll("\\DATA\\PACKED.BIN", FOPEN_VOLUMES), Unpacked());
  EXPECT_EQ(ReadAll("DISK.TXT", FOPEN_DISK), "on disk");
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fopen)("DISK.TXT", FOPEN_VOLUMES), -2);
}

TEST_F(HostMountTest, SeeksTellsAndDescribesAnOpenFile) {
  const int32_t handle = XOLT_HOST_EXPORT(*library_, xol_fopen)("SOUND\\A.WAV", FOPEN_VOLUMES);
  ASSERT_GE(handle, 0) << TakeLastError();
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_ffilesize)(handle), 5);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fseek)(handle, 1), 1);
  char two[2];
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fread)(handle, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "ew");
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_ftell)(handle), 3);
  FileInfoRecord info;
  std::memset(&info, 0x7F, sizeof info);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, GetFileInfo)(handle, &info), 0);
  EXPECT_EQ(info.Size, 5);
  const std::string source(info.SrcName, strnlen(info.SrcName, sizeof info.SrcName));
  EXPECT_EQ(source.substr(source.size() - 5), "B.XOL") << source;
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fclose)(handle), 0);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_ftell)(handle), -6);
}

TEST_F(HostMountTest, ListsSearchesAndMovesTheCurrentDirectory) {
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fexists)("sound\\a.wav", 3), EXISTS_VOLUME);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fexists)("disk.txt", 3), EXISTS_DISK);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fdirexists)("DATA", 3), EXISTS_VOLUME);

  const int32_t find = XOLT_HOST_EXPORT(*library_, xol_findopen)("SOUND\\", FIND_VOLUMES);
  ASSERT_GE(find, 1) << TakeLastError();  // the text after the last backslash names no directory
  std::string names;
  FindEntry entry;
  for (int32_t more = 1; more == 1;) {
    more = XOLT_HOST_EXPORT(*library_, xol_findnext)(find, &entry);
    ASSERT_GE(more, 0) << TakeLastError();
    names += std::string(entry.Name) + ":" + std::to_string(entry.Size) + " ";
  }
  EXPECT_EQ(names, "A.WAV:5 B.WAV:1 ");

  char found[600] = {};
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_searchfile)("b.wav", found), 1);

  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_changedir)("sound"), 0);
  char dir[300];
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_getdir)(dir), 7);
  EXPECT_STREQ(dir, "\\SOUND\\");
  EXPECT_EQ(ReadAll("b.wav", FOPEN_VOLUMES), "b");
}

// Every path argument is put behind CurrentDir unless one backslash roots
// it; that one backslash is all that is taken away.
TEST_F(HostMountTest, PathArgumentsArePrefixedWithTheCurrentDirectory) {
  ASSERT_EQ(XOLT_HOST_EXPORT(*library_, xol_changedir)("sound"), 0);
  const auto first_listed = [&](const char* path) -> std::string {
    const int32_t find = XOLT_HOST_EXPORT(*library_, xol_findopen)(path, FIND_VOLUMES);
    if (find <= 0) return "findopen " + std::to_string(find) + ": " + TakeLastError();
    FindEntry entry;
    EXPECT_GE(XOLT_HOST_EXPORT(*library_, xol_findnext)(find, &entry), 0);
    XOLT_HOST_EXPORT(*library_, xol_findclose)(find);
    return entry.Name;
  };
  const auto opened = [&](const char* path) -> std::string {
    const int32_t handle = XOLT_HOST_EXPORT(*library_, xol_fopen)(path, FOPEN_VOLUMES);
    if (handle < 0) return TakeLastError();
    FileInfoRecord info;
    XOLT_HOST_EXPORT(*library_, GetFileInfo)(handle, &info);
    XOLT_HOST_EXPORT(*library_, xol_fclose)(handle);
    return info.Name;
  };
  const struct {
    const char* path;
    std::function<std::string(const char*)> run;
    std::string want;
  } cases[] = {
      {"", first_listed, "A.WAV"},        // the empty path is CurrentDir itself
      {"\\", first_listed, "DATA"},       // a single backslash is the root
      {"a.wav", opened, "SOUND\\a.wav"},  // nothing is upper-cased
      {"\\sound\\b.wav", opened, "sound\\b.wav"},
      {"\\\\SOUND\\A.WAV", opened, "Err: -2: Can't find file: \\SOUND\\A.WAV Code: 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.run(c.path), c.want);
  }
}

// Only the handle operations and the options clear the error state: every
// other successful call leaves the earlier failure for xol_getlasterror.
TEST_F(HostMountTest, SuccessfulQueriesLeaveAnEarlierFailureRecorded) {
  const auto fail = [&] { return XOLT_HOST_EXPORT(*library_, xol_fclose)(99); };
  const char* earlier = "Err: -7: File Handle invalid: 99";
  int32_t open_handle = -1;
  int32_t find_handle = 0;
  FindEntry entry;
  char buffer[600];
  const struct {
    const char* call;
    std::function<bool()> succeeds;
    bool clears;
  } cases[] = {
      {"xol_fopen",
       [&] {
         open_handle = XOLT_HOST_EXPORT(*library_, xol_fopen)("SOUND\\A.WAV", FOPEN_VOLUMES);
         return open_handle >= 0;
       },
       false},
      {"xol_fexists", [&] { return XOLT_HOST_EXPORT(*library_, xol_fexists)("DISK.TXT", 3) == 2; },
       false},
      {"xol_fdirexists",
       [&] { return XOLT_HOST_EXPORT(*library_, xol_fdirexists)("SOUND", 3) == 1; }, false},
      {"xol_findopen",
       [&] {
         find_handle = XOLT_HOST_EXPORT(*library_, xol_findopen)("SOUND\\", FIND_VOLUMES);
         return find_handle >= 1;
       },
       false},
      {"xol_findnext",
       [&] { return XOLT_HOST_EXPORT(*library_, xol_findnext)(find_handle, &entry) == 1; }, false},
      {"xol_findclose",
       [&] { return XOLT_HOST_EXPORT(*library_, xol_findclose)(find_handle) == 0; }, false},
      {"xol_searchfile",
       [&] { return XOLT_HOST_EXPORT(*library_, xol_searchfile)("A.WAV", buffer) == 1; }, false},
      {"xol_changedir", [&] { return XOLT_HOST_EXPORT(*library_, xol_changedir)("\\") == 0; },
       false},
      {"xol_getdir", [&] { return XOLT_HOST_EXPORT(*library_, xol_getdir)(buffer) == 1; }, false},
      {"xol_ftell", [&] { return XOLT_HOST_EXPORT(*library_, xol_ftell)(open_handle) == 0; }, true},
      {"xol_fclose", [&] { return XOLT_HOST_EXPORT(*library_, xol_fclose)(open_handle) == 0; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_EQ(fail(), -7);
    EXPECT_TRUE(c.succeeds());
    EXPECT_EQ(TakeLastError(), c.clears ? "" : earlier);
  }
}

// Failures without a fetch between them: only the last text is kept, and a
// fetch leaves nothing for the next one.
TEST_F(HostMountTest, TwoFailuresKeepTheSecondAndAFetchClearsIt) {
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_changedir)("nope"), -3);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fopen)("NOPE.BIN", FOPEN_VOLUMES), -2);
  EXPECT_EQ(TakeLastError(), "Err: -2: Can't find file: NOPE.BIN Code: 255");
  EXPECT_EQ(TakeLastError(), "") << "a second fetch writes just the two zero bytes";
}

// A listing of the volumes alone reads the loaded table as the host asks
// for each entry: one left open across a stop still hands out what it had
// yet to (its copy is taken at the stop), and a start frees it.
TEST_F(HostMountTest, ListingsOpenAcrossAStopKeepTheirEntries) {
  auto start = [&] {
    int32_t cd_drives = 0, discs = 0;
    return XOLT_HOST_EXPORT(*library_, xol_initall)(0, "", &cd_drives, &discs);
  };
  const struct {
    const char* between;
    bool stop;
    bool start_again;
    int32_t want;  // what xol_findnext answers for the second entry
  } cases[] = {
      {"nothing", false, false, 0},
      {"xol_exitall", true, false, 0},
      {"xol_exitall, then xol_initall", true, true, -8},
      {"xol_initall", false, true, -8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.between);
    ASSERT_EQ(start(), 0) << TakeLastError();
    for (int32_t flags : {FIND_VOLUMES, FIND_VOLUMES | FIND_DISK}) {
      SCOPED_TRACE(flags);
      const int32_t find = XOLT_HOST_EXPORT(*library_, xol_findopen)("SOUND\\", flags);
      ASSERT_EQ(find, 1);
      FindEntry entry;
      ASSERT_EQ(XOLT_HOST_EXPORT(*library_, xol_findnext)(find, &entry), 1);
      EXPECT_STREQ(entry.Name, "A.WAV");
      if (c.stop) {
        EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_exitall)(), 0);
      }
      if (c.start_again) {
        ASSERT_EQ(start(), 0) << TakeLastError();
      }
      std::memset(&entry, 0xCC, sizeof entry);
      EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_findnext)(find, &entry), c.want);
      if (c.want == 0) {
        EXPECT_STREQ(entry.Name, "B.WAV");
        EXPECT_EQ(entry.Size, 1);
        EXPECT_EQ(entry.Attributes, 0x40);
        EXPECT_EQ(entry.Time, 200);
      }
      EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_findnext)(find, &entry), -8);
      TakeLastError();
      if (c.stop && !c.start_again) {
        ASSERT_EQ(start(), 0) << TakeLastError();
      }
    }
  }
}

TEST_F(HostMountTest, AfterExitAllNothingOfTheVolumesIsFound) {
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_exitall)(), 0);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fopen)("SOUND\\A.WAV", FOPEN_VOLUMES), -2);
  EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fexists)("SOUND\\A.WAV", 3), 0);
}

}  // namespace
}  // namespace xolt
