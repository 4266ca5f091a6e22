// The library runs in a private working folder, and reaches the game folder's
// volumes by the disk's own spelling of the folder: a game folder beside
// another that differs only in case is the one served, with or without the
// game's map reused.
#include <algorithm>

#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

using WorkFolderTest = GameFolder;

TEST_F(WorkFolderTest, TheGameFolderIsReachedByItsOwnSpelling) {
  const std::string game = At("Quest");
  const std::string decoy = At("QUEST");  // what an upper-cased path leads to first
  for (const auto& [folder, text] : {std::pair{game, "right\n"}, std::pair{decoy, "wrong\n"}}) {
    fs::create_directories(folder);
    VolumeWriter volume(10);
    volume.AddFile("A.TXT", text).AddFile("B.TXT", PackLzu(std::string(text) + Repeat("b", 500)));
    ASSERT_TRUE(volume.WriteTo(folder + "/BASE.XOL")) << volume.LastError();
    WriteAll(folder + "/XOLT.CFG", ConfigText({"BASE.XOL", "Z:BASE.XOL"}));
  }
  std::string spelt = "Z:" + game + "/BASE.XOL";
  std::replace(spelt.begin(), spelt.end(), '/', '\\');

  for (const bool map_reused : {false, true}) {
    SCOPED_TRACE(map_reused ? "the game's map reused" : "no map");
    if (map_reused) {
      ASSERT_EQ(xolt::cli_test::StartGame(game), 0);
    }
    Result r = RunXolt(game, {"cat", "A.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "right\n");
    r = RunXolt(game, {"cat", "B.TXT"});
    EXPECT_EQ(r.out.substr(0, 6), "right\n");
    r = RunXolt(game, {"stat", "A.TXT"});
    EXPECT_TRUE(Has(r.out, " " + spelt + "\n")) << r.out;
    r = RunXolt(game, {"volumes"});
    EXPECT_TRUE(Has(r.out, "  " + game + "/BASE.XOL\n")) << r.out;
    EXPECT_FALSE(Has(r.out, "stale")) << r.out;
  }
  EXPECT_FALSE(fs::exists(decoy + "/XOLT.DMP"));
}

}  // namespace
