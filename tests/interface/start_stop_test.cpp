// xol_initall and xol_exitall as the host sees them.
#include <gtest/gtest.h>

#include <filesystem>

#include "authoring/volume_writer.h"
#include "catalogue/mount_fixture.h"

namespace xolt::test {
namespace {

using authoring::VolumeWriter;

using StartStopTest = MountTest;

// The one configured volume doesn't exist, so the start fails, yet both counts are filled in: the
// drive labelled GAME1 answers to the prefix GAME as disc 1, which gives one drive and one disc.
TEST_F(StartStopTest, NoVolumeFailsWithNoFilesAndStillWritesTheCounts) {
  const std::filesystem::path disc = dir_.path() / "disc";
  std::filesystem::create_directories(disc);
  fake_.AddCdDrive('E', disc.string());
  fake_.SetLabel('E', "GAME1");
  WriteConfig({"NONE.XOL"});
  EXPECT_EQ(Start(1, "GAME"), -1);
  EXPECT_EQ(ErrorText(), "Err: -1: Can't start XOL-System (No Files)");
  EXPECT_EQ(cd_drives_, 1);
  EXPECT_EQ(discs_found_, 1);
  EXPECT_FALSE(Core().TableLoaded());
}

TEST_F(StartStopTest, StartsStopsAndStartsAgain) {
  WriteVolume("A.XOL", VolumeWriter(1).AddFile("DATA\\A.WAV", "wave"));
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0) << ErrorText();
  EXPECT_EQ(cd_drives_, 0);
  EXPECT_EQ(discs_found_, 0);
  EXPECT_EQ(ErrorText(), "");
  ASSERT_EQ(Lib().Fsm().ChangeDir("DATA"), 0);
  // The number after the colon is the file's size: "wave" has 4 bytes.
  EXPECT_EQ(Supplier("DATA\\A.WAV"), "0:4");

  EXPECT_EQ(Lib().Fsm().ExitAll(), 0);
  EXPECT_FALSE(Core().TableLoaded());
  EXPECT_EQ(Supplier("DATA\\A.WAV"), "");
  EXPECT_EQ(Lib().Fsm().CurrentDir(), "DATA\\");  // kept until the next start
  EXPECT_EQ(Core().FdCount(), 1);                 // volume paths stay
  // Stopping again with no table loaded is still a success.
  EXPECT_EQ(Lib().Fsm().ExitAll(), 0);

  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Lib().Fsm().CurrentDir(), "");
  EXPECT_EQ(Supplier("DATA\\A.WAV"), "0:4");
}

TEST_F(StartStopTest, ASecondStartReplacesTheTable) {
  WriteVolume("A.XOL", VolumeWriter(1).AddFile("ONE", "1"));
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0);
  // The new time stamp keeps the second start from reusing the map the first one wrote, so it
  // reads the rebuilt volume's catalogue.
  WriteVolume("A.XOL", VolumeWriter(2).AddFile("TWO", "22"));
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Supplier("ONE"), "");
  EXPECT_EQ(Supplier("TWO"), "0:2");
}

// The two failures differ in what survives: when no volume is found the table of the last good
// start goes on serving, but when the map can't be written no table is left loaded.
TEST_F(StartStopTest, NoFilesKeepsAnEarlierTableAndMapCorruptDropsIt) {
  WriteVolume("A.XOL", VolumeWriter(1).AddFile("ONE", "1"));
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0);
  WriteConfig({"NONE.XOL"});
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(Supplier("ONE"), "0:1");
  // The map on disk covers A.XOL alone, so listing B.XOL as well forces a new map, and creating
  // its temporary file is what fails.
  WriteConfig({"A.XOL", "B.XOL"});
  WriteVolume("B.XOL", VolumeWriter(1).AddFile("TWO", "2"));
  fake_.FailCreate("XOLT.DMP.*.tmp");
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(ErrorText(), "Err: -1: Can't start XOL-System (Map corrupt)");
  EXPECT_FALSE(Core().TableLoaded());
}

// A start, failed or not, puts CurrentDir at the root and frees every
// listing, but leaves a failure recorded earlier for the host to fetch.
TEST_F(StartStopTest, AStartResetsTheDirectoryAndListingsButNotTheError) {
  WriteVolume("A.XOL", VolumeWriter(1).AddFile("DATA\\A.WAV", "wave"));
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Lib().Fsm().ChangeDir("DATA"), 0);
  // The empty path lists CurrentDir, here DATA.
  const int32_t find = Lib().Fsm().FindOpen("", FIND_VOLUMES);
  ASSERT_EQ(find, 1);
  // This failed change leaves CurrentDir at DATA and records the error that must outlast the next
  // start.
  EXPECT_EQ(Lib().Fsm().ChangeDir("NOPE"), -3);

  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(ErrorText(), "Err: -3: Invalid Path: (DATA\\NOPE\\)");
  EXPECT_EQ(Lib().Fsm().CurrentDir(), "");
  FindEntry entry;
  EXPECT_EQ(Lib().Fsm().FindNext(find, &entry), -8);  // the slot is free

  // CurrentDir has to leave the root first, or the failing start's reset wouldn't show.
  ASSERT_EQ(Lib().Fsm().ChangeDir("DATA"), 0);
  WriteConfig({"NONE.XOL"});
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(Lib().Fsm().CurrentDir(), "");
}

// The current directory already ends in a backslash, so plain joining would give C:\\XOLT.CFG with
// two.
TEST_F(StartStopTest, DropsTheDoubleBackslashOfADriveRoot) {
  fake_.SetCurrentDirectory("C:\\");
  fake_.FailCreate("C:\\XOLT.CFG");
  fake_.FailOpen("C:\\XOLT.CFG", 2);
  fake_.FailCreate("C:\\XOLT.DMP.*.tmp");
  // The result is ignored because the armed faults hit both files; only the names the start
  // composes matter here.
  Start();
  EXPECT_EQ(Core().ConfigFileName(), "C:\\XOLT.CFG");
  EXPECT_EQ(Core().MapFileName(), "C:\\XOLT.DMP");
}

}  // namespace
}  // namespace xolt::test
