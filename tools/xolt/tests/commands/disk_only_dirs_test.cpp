// Directories that only the disk holds, listed and extracted with --both and
// shown by the --both mount.
#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

// The two files are written to the disk beside the standard game, not into a volume, so DISKONLY
// can be found only when a command also looks at the disk.
class DiskOnlyDirsTest : public GameFolder {
 protected:
  void SetUp() override {
    GameFolder::SetUp();
    MakeStandardGame();
    WriteAll(At("DISKONLY/A.TXT"), "a on disk\n");
    WriteAll(At("DISKONLY/SUB/B.TXT"), "b on disk\n");
  }
};

TEST_F(DiskOnlyDirsTest, ListedFromTheDisk) {
  // SUB/ is expected before A.TXT although A sorts first, because folders are listed ahead of
  // files. The diskonly/ row must reach the same folder in lower case and with a trailing slash,
  // and naming a file lists it by its last name alone.
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"ls", "--both", "DISKONLY"}, "SUB/\nA.TXT\n"},
      {{"ls", "--disk-wins", "diskonly/"}, "SUB/\nA.TXT\n"},
      {{"ls", "--both", "DISKONLY/SUB"}, "B.TXT\n"},
      {{"ls", "--both", "DISKONLY/A.TXT"}, "A.TXT\n"},
      {{"tree", "--both", "DISKONLY"}, "DISKONLY/\n|-- SUB/\n|   `-- B.TXT\n`-- A.TXT\n"},
  };
  for (const auto& c : cases) {
    // Index 2 is the path in every row, after the command and its option.
    SCOPED_TRACE(c.args[2]);
    const Result r = Xolt(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
  EXPECT_TRUE(Has(Xolt({"ls", "-l", "--both", "DISKONLY"}).out, "disk")) << "source shown";
  // The volumes alone don't hold it, and a directory nobody holds stays an error.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ls", "DISKONLY"}, {"ls", "--both", "NOWHERE"}}) {
    const Result r = Xolt(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, ": No such file or directory\n")) << r.err;
  }
}

TEST_F(DiskOnlyDirsTest, ExtractedWithBoth) {
  const std::string out = At("out");
  // The whole path is kept below the output folder, and the walk goes down into SUB, so the two
  // files are A.TXT and SUB/B.TXT.
  Result r = Xolt({"extract", "--both", "-o", out, "DISKONLY"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(out + "/DISKONLY/A.TXT"), "a on disk\n");
  EXPECT_EQ(ReadAll(out + "/DISKONLY/SUB/B.TXT"), "b on disk\n");
  EXPECT_TRUE(Has(r.err, "extracted 2 files")) << r.err;
  // Everything: the volumes' files, the disk's, and the disk-only subtree.
  const std::string all = At("all");
  r = Xolt({"extract", "--both", "-o", all});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(all + "/DISKONLY/SUB/B.TXT"), "b on disk\n");
  EXPECT_EQ(ReadAll(all + "/SAVE.DAT"), "disk only\n");
  EXPECT_EQ(ReadAll(all + "/DATA/TITLE.TXT"), "title 1.1\n" + Repeat("line ", 200));
  // Without --both the same name fails, even though the folder does lie on the disk.
  r = Xolt({"extract", "-o", At("none"), "DISKONLY"});
  EXPECT_EQ(r.status, 1);
}

#if !defined(_WIN32)  // FUSE is Linux's
TEST_F(DiskOnlyDirsTest, ShownByTheBothMount) {
  std::string why;
  if (!FuseUsable(&why)) GTEST_SKIP() << "mount test skipped: " << why;
  const MountedGame mount(dir_, {"--both"}, "README.TXT");
  ASSERT_TRUE(mount.up()) << "the mount did not come up";
  std::vector<std::string> names;
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  for (const auto& e : fs::directory_iterator(mount.At("DISKONLY"))) {
    // A path converts to std::string by itself only where its native form is a narrow string, as
    // on Linux; this block isn't built for Windows.
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(ReadAll(mount.At("DISKONLY/SUB/B.TXT")), "b on disk\n");
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "SUB"}));
}

#endif

}  // namespace
