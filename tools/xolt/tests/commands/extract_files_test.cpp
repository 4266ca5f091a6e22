// extract never replaces a file silently, gives each file its volume file's
// time and writes a file named twice once.
#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

using ExtractFilesTest = GameFolder;

TEST_F(ExtractFilesTest, KeepsExistingFilesUnlessForced) {
  MakeStandardGame();
  const std::string out = At("out");
  // One of the five names the volumes hold is taken before the first run, so that run must write
  // the other four and still report failure for the one it kept.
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
  // By now the folder holds the test's own README.TXT and the four files of the first run, so
  // there is nothing left to write: 0 extracted, 5 kept.
  EXPECT_TRUE(Has(r.err, "extracted 0 files")) << r.err;
  EXPECT_TRUE(Has(r.err, "kept 5 existing files")) << r.err;
  r = Xolt({"extract", "--force", "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "extracted 5 files")) << r.err;
  EXPECT_EQ(ReadAll(out + "/README.TXT"), "read me\n");
}

TEST_F(ExtractFilesTest, FilesTakeTheirSourcesTime) {
  MakeStandardGame();
  // The three times are far from the present and from each other: about 400 days back for the base
  // volume, 370 for the patch and 409 for the disk file. A file stamped with the time of
  // extraction, or with the wrong source's time, can't pass by chance.
  const auto base_time = fs::last_write_time(At("BASE.XOL")) - std::chrono::hours(24 * 400);
  const auto patch_time = base_time + std::chrono::hours(24 * 30);
  const auto disk_time = base_time - std::chrono::hours(24 * 9);
  // The times are set after the game is made, since writing the files would change them again.
  fs::last_write_time(At("BASE.XOL"), base_time);
  fs::last_write_time(At("PATCH.XOL"), patch_time);
  fs::last_write_time(At("SAVE.DAT"), disk_time);
  const std::string out = At("out");
  const Result r = Xolt({"extract", "--both", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::last_write_time(out + "/README.TXT"), base_time);
  // TITLE.TXT takes the patch volume's time because its winning copy comes from there, while
  // README.TXT comes from the base volume.
  EXPECT_EQ(fs::last_write_time(out + "/DATA/TITLE.TXT"), patch_time);
  EXPECT_EQ(fs::last_write_time(out + "/SAVE.DAT"), disk_time);
}

TEST_F(ExtractFilesTest, APathNamedTwiceIsWrittenOnce) {
  MakeStandardGame();
  // The rows name one file in two spellings, a folder along with its own file, and a folder along
  // with a file inside it. In the last, DATA gives four files, TIE.TXT adds none and README.TXT
  // makes five. The space that ends each wanted text keeps "1 file" from matching "1 files".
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
    // Files left by an earlier row would be kept and turn the status to 1: the last row would meet
    // README.TXT and INNER.BIN again.
    fs::remove_all(out);
    std::vector<std::string> args = {"extract", "-o", out};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const Result r = Xolt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, c.want)) << r.err;
  }
}

}  // namespace

namespace {

TEST_F(ExtractFilesTest, AFileThatCantBeWrittenWholeLeavesNothingBehind) {
  std::string damaged = PackLzu(Repeat("boom ", 4000));
  // The first 16 bytes stay as packed, so the file is still taken for packed data and fails only
  // while it is being unpacked.
  for (size_t i = 16; i < damaged.size(); ++i) damaged[i] = static_cast<char>(0xFF);
  VolumeWriter v(1);
  v.AddFile("GOOD.TXT", "good\n").AddFile("BOMB.DAT", damaged);
  Volume("V.XOL", v);
  Config({"V.XOL"});
  // Both passes share one output folder. The second finds GOOD.TXT from the first, which --force
  // lets it replace, and a BOMB.DAT put there beforehand, which must outlive the failed
  // replacement.
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "new");
    if (force) WriteAll(At("out/BOMB.DAT"), "kept as it was\n");
    std::vector<std::string> args = {"extract", "-o", At("out")};
    if (force) args.push_back("--force");
    const Result r = Xolt(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "xolt: BOMB.DAT: damaged packed data\n")) << r.err;
    EXPECT_EQ(ReadAll(At("out/GOOD.TXT")), "good\n");
    std::vector<std::string> names;
    // Listing the whole folder, rather than looking for BOMB.DAT alone, also catches a partial
    // file left under some other name.
    for (const auto& e : fs::directory_iterator(At("out"))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // A new file that failed is gone; one it would have replaced is as it was.
    const std::vector<std::string> want = force ? std::vector<std::string>{"BOMB.DAT", "GOOD.TXT"}
                                                : std::vector<std::string>{"GOOD.TXT"};
    EXPECT_EQ(names, want);
    if (force) {
      EXPECT_EQ(ReadAll(At("out/BOMB.DAT")), "kept as it was\n");
    }
  }
}

}  // namespace
