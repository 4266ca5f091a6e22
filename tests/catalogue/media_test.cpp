// Which CD drives hold which of the product's discs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/mount_fixture.h"

namespace xolt::test {
namespace {

// Gives the fake platform CD drives backed by folders, starts the library with a disc count and a
// label prefix, and checks the media table that results. Drives are scanned once at load and their
// labels matched at a start, so a case must add its drives before it first touches the library.
// The configurations name no existing volume: the start fails, but the disc results are filled in
// all the same.
class MediaTest : public MountTest {
 public:
  // Drives by letter with their labels (nullopt: no disc), added before load.
  void Drives(const std::vector<std::pair<char, std::optional<std::string>>>& drives) {
    Drives(fake_, drives);
  }
  void Drives(FakePlatform& fake,
              const std::vector<std::pair<char, std::optional<std::string>>>& drives) {
    for (const auto& [letter, label] : drives) {
      const std::filesystem::path folder = dir_.path() / std::string(1, letter);
      std::filesystem::create_directories(folder);
      fake.AddCdDrive(letter, folder.string());
      fake.SetLabel(letter, label);
    }
  }
  // Each found byte in the expected strings equals the disc number times 32 plus the drive's place
  // from A = 0: disc 1 in D gives 32 + 3 = 35, disc 2 in D gives 67. Disc 9 gives 291, which a
  // byte keeps as 35.
  static std::string Found(const MediaTable& m) {
    std::string out;
    for (uint8_t d : m.FoundDiscs) out += std::to_string(d) + " ";
    // DiscDrive is indexed by disc number from 1, so the text begins at slot 1 and shows a blank
    // for a disc not found. Disc n sets bit n - 1 of the mask.
    out += "drives '" + std::string(m.DiscDrive + 1, 8) + "' mask " + std::to_string(m.DiscMask);
    return out;
  }
};

// With a disc count of 1 the label only has to begin with the prefix, as GAME_A does; with more,
// what follows the prefix must give the disc's number.
TEST_F(MediaTest, RecognisesDiscsByLabel) {
  const std::string prefix40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ";
  const struct {
    const char* name;
    std::vector<std::pair<char, std::optional<std::string>>> drives;
    int32_t disc_count;
    std::string prefix;
    int32_t found;
    const char* table;
  } cases[] = {
      {"one disc", {{'D', "GAME_A"}}, 1, "GAME", 1, "35 drives 'D       ' mask 1"},
      {"two discs",
       {{'D', "GAME2"}, {'E', "GAME1"}},
       2,
       "GAME",
       2,
       "67 36 drives 'ED      ' mask 3"},
      {"label equal to the prefix, two discs",
       {{'D', "GAME"}},
       2,
       "GAME",
       0,
       "drives '        ' mask 0"},
      {"label equal to the prefix, one disc",
       {{'D', "GAME"}},
       1,
       "GAME",
       1,
       "35 drives 'D       ' mask 1"},
      {"case matters", {{'D', "game1"}}, 1, "GAME", 0, "drives '        ' mask 0"},
      {"two drives, one disc",
       {{'D', "GAME1"}, {'F', "GAME1"}},
       2,
       "GAME",
       2,
       "35 37 drives 'F       ' mask 1"},
      {"prefix cut to 32",
       {{'D', prefix40.substr(0, 32) + "!"}},
       1,
       prefix40,
       1,
       "35 drives 'D       ' mask 1"},
      {"disc count 0", {{'D', "GAME1"}}, 0, "GAME", 0, "drives '        ' mask 0"},
      {"disc count in the low 16 bits",
       {{'D', "GAME2"}},
       0x10002,
       "GAME",
       1,
       "67 drives ' D      ' mask 2"},
      {"number beyond the disc count", {{'D', "GAME3"}}, 2, "GAME", 0, "drives '        ' mask 0"},
      {"no disc in the drive",
       {{'D', std::nullopt}, {'E', "GAME1"}},
       1,
       "GAME",
       1,
       "36 drives 'E       ' mask 1"},
      {"empty prefix matches every label",
       {{'D', ""}, {'E', "X"}},
       1,
       "",
       2,
       "35 36 drives 'E       ' mask 1"},
      // Our choice: a disc above 8 is counted as found but has no position.
      {"disc 9", {{'D', "GAME9"}}, 9, "GAME", 1, "35 drives '        ' mask 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh platform for each case, as drives added for an earlier one would still be there.
    FakePlatform fake;
    Drives(fake, c.drives);
    WriteConfig({"NONE.XOL"});
    Library library(fake);
    // Starting from -1 shows that the call stores both numbers, also when the result is 0 and the
    // start fails.
    int32_t drives = -1, found = -1;
    EXPECT_EQ(library.Fsm().InitAll(c.disc_count, c.prefix, &drives, &found), -1);
    EXPECT_EQ(drives, static_cast<int32_t>(c.drives.size()));
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(Found(library.Catalogue().Media()), c.table);
  }
}

TEST_F(MediaTest, KeepsAtMostEightFoundDiscs) {
  std::vector<std::pair<char, std::optional<std::string>>> drives;
  // D to M makes ten drives, two more than the list of found discs can hold.
  for (char letter = 'D'; letter <= 'M'; ++letter) drives.push_back({letter, "GAME1"});
  Drives(drives);
  WriteConfig({"NONE.XOL"});
  Start(1, "GAME");
  EXPECT_EQ(cd_drives_, 10);
  EXPECT_EQ(discs_found_, 8);
  // M is the tenth drive, so the slot is still overwritten after the list is full: the last match
  // wins.
  EXPECT_EQ(Core().Media().DiscDrive[1], 'M');  // the last drive still counts
}

// A and B are CD drives here but lie before C, and G is of another kind, so none of them may
// appear. Z is added before C to show that the result follows the alphabet.
TEST_F(MediaTest, ScansDrivesCToZOnceAtLoad) {
  fake_.SetDriveKind('A', DriveKind::kCdRom);
  fake_.SetDriveKind('B', DriveKind::kCdRom);
  fake_.SetDriveKind('G', DriveKind::kRemovable);
  Drives({{'Z', "X"}, {'C', "Y"}});
  EXPECT_EQ(Core().Media().CdDrives, "CZ");
  // Before any start the names are bare; a start puts the base directory in front.
  EXPECT_EQ(Core().MapFileName(), "XOLT.DMP");
  EXPECT_EQ(Core().ConfigFileName(), "XOLT.CFG");
  Drives({{'H', "X"}});  // added after load: not seen
  WriteConfig({"NONE.XOL"});
  Start(1, "");
  EXPECT_EQ(cd_drives_, 2);
}

TEST_F(MediaTest, SilencesTheErrorBoxOnlyWhileLookingAtDiscs) {
  fake_.SetErrorMode(0x4);
  Drives({{'D', "GAME1"}});
  WriteConfig({"NONE.XOL"});
  Start(1, "GAME");
  const std::vector<uint32_t>& modes = fake_.ErrorModes();
  // The first mode is the one set by the test itself, the second belongs to the look at the discs,
  // and the third puts the caller's mode back.
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[1], 0x8001u);
  EXPECT_EQ(modes[2], 0x4u);
}

TEST_F(MediaTest, EveryStartNamesTheFilesInTheBaseDirectory) {
  WriteConfig({"NONE.XOL"});
  Start();
  const std::string first = Core().ConfigFileName();
  EXPECT_TRUE(first.ends_with("\\XOLT.CFG")) << first;
  // The map's name is the configuration's with the last three letters exchanged. The second start
  // must give the same name and not add the directory twice.
  EXPECT_EQ(Core().MapFileName(), first.substr(0, first.size() - 3) + "DMP");
  Start();
  EXPECT_EQ(Core().ConfigFileName(), first);
}

#ifdef _WIN32
// The private Wine prefix of our test runs has a real CD-ROM drive E:. This
// asks the real Win32 calls about it, through the host platform.
TEST(RealMediaTest, FindsTheDiscInDriveE) {
  std::unique_ptr<Platform> host = MakeHostPlatform();
  if (host->KindOfDrive('E') != DriveKind::kCdRom) GTEST_SKIP() << "no CD-ROM drive E:";
  const std::optional<std::string> label = host->VolumeLabel('E');
  // An empty label has no last character to cut off for the prefix below.
  if (!label || label->empty()) GTEST_SKIP() << "no labelled disc in E:";
  Library library(*host);
  EXPECT_NE(library.Catalogue().Media().CdDrives.find('E'), std::string::npos);
  int32_t drives = 0, found = 0;
  // The prefix is the label without its last character; with a disc count of 1 any ending is
  // accepted as disc 1. Calling SetupMedia directly needs no configuration or volumes.
  library.Catalogue().SetupMedia(1, "C:\\", label->substr(0, label->size() - 1), &drives, &found);
  // At least one, since the machine may have further CD drives.
  EXPECT_GE(drives, 1);
  EXPECT_GE(found, 1);
  EXPECT_EQ(library.Catalogue().Media().DiscDrive[1], 'E');
  EXPECT_EQ(library.Catalogue().Media().DiscMask & 1, 1);
}
#endif

}  // namespace
}  // namespace xolt::test
