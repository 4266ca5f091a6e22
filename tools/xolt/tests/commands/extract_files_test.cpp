// extract never replaces a file silently, gives each file its volume file's
// time and writes a file named twice once.
#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

using ExtractFilesTest = GameFolder;

TEST_F(ExtractFilesTest, KeepsExistingFilesUnlessForced) {
  MakeStandardGame();
  const std::string out = At("out");
  WriteAll(out + "/README.TXT", "mine, not the game's\n");
  Result r = Xolt({"extract", "-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "xolt: kept README.TXT: the output folder holds that name already"))
      << r.err;
  EXPECT_TRUE(Has(r.err, "extracted 4 files")) << r.err;
  EXPECT_TRUE(Has(r.err, "kept 1 existing file (--force replaces them)")) << r.err;
  EXPECT_EQ(ReadAll(out + "/README.TXT"), "mine, not the game's\n");
  EXPECT_EQ(ReadAll(out + "/DATA/TIE.TXT"), "tie from equal\n");
  // A second run keeps all five; --force replaces them.
  r = Xolt({"extract", "-o", out});
  EXPECT_TRUE(Has(r.err, "extracted 0 files")) << r.err;
  EXPECT_TRUE(Has(r.err, "kept 5 existing files")) << r.err;
  r = Xolt({"extract", "--force", "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "extracted 5 files")) << r.err;
  EXPECT_EQ(ReadAll(out + "/README.TXT"), "read me\n");
}

TEST_F(ExtractFilesTest, FilesTakeTheirSourcesTime) {
  MakeStandardGame();
  const auto base_time = fs::last_write_time(At("BASE.XOL")) - std::chrono::hours(24 * 400);
  const auto patch_time = base_time + std::chrono::hours(24 * 30);
  const auto disk_time = base_time - std::chrono::hours(24 * 9);
  fs::last_write_time(At("BASE.XOL"), base_time);
  fs::last_write_time(At("PATCH.XOL"), patch_time);
  fs::last_write_time(At("SAVE.DAT"), disk_time);
  const std::string out = At("out");
  const Result r = Xolt({"extract", "--both", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::last_write_time(out + "/README.TXT"), base_time);
  EXPECT_EQ(fs::last_write_time(out + "/DATA/TITLE.TXT"), patch_time);
  EXPECT_EQ(fs::last_write_time(out + "/SAVE.DAT"), disk_time);
}

TEST_F(ExtractFilesTest, APathNamedTwiceIsWrittenOnce) {
  MakeStandardGame();
  const struct {
    std::vector<std::string> paths;
    const char* want;
  } cases[] = {
      {{"README.TXT", "readme.txt"}, "extracted 1 file "},
      {{"DATA/DEEP", "DATA/DEEP/INNER.BIN", "./data/deep/"}, "extracted 1 file "},
      {{"DATA", "DATA/TIE.TXT", "README.TXT"}, "extracted 5 files "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string out = At("out");
    fs::remove_all(out);
    std::vector<std::string> args = {"extract", "-o", out};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const Result r = Xolt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, c.want)) << r.err;
  }
}

}  // namespace
