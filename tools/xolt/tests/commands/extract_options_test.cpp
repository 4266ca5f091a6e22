// extract as unzip and tar are used: shell patterns over the merged
// directory, the bytes to standard output, quiet and verbose runs, files
// written in parallel, and leading names stripped.
#include <set>
#include <sstream>

#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

using ExtractOptionsTest = GameFolder;

// Every regular file below root, as paths with '/' from it.
std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> out;
  // A run that writes nothing may not create its folder, and the recursive iterator throws on a
  // missing path, so a missing root counts as empty.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The generic form has '/' on Windows too, so one set of expected paths serves both platforms.
    // Folders are skipped, so an empty one goes unnoticed here.
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
  }
  return out;
}

TEST_F(ExtractOptionsTest, PatternsMatchWholePathsOfTheMergedDirectory) {
  MakeStandardGame();
  const struct {
    std::vector<std::string> patterns;
    std::set<std::string> want;
  } cases[] = {
      {{"*.TXT"}, {"README.TXT", "DATA/TITLE.TXT", "DATA/TIE.TXT"}},
      {{"DATA/*"}, {"DATA/TITLE.TXT", "DATA/LEVEL.MAP", "DATA/TIE.TXT", "DATA/DEEP/INNER.BIN"}},
      {{"data/t*"}, {"DATA/TITLE.TXT", "DATA/TIE.TXT"}},
      {{"?EADME.TXT", "*.BIN"}, {"README.TXT", "DATA/DEEP/INNER.BIN"}},
      {{"*.TXT", "README.TXT"}, {"README.TXT", "DATA/TITLE.TXT", "DATA/TIE.TXT"}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    // Each row gets a folder of its own, because files left by another row would be kept and fail
    // the run.
    const std::string out = At("out" + std::to_string(round++));
    std::vector<std::string> args = {"extract", "-o", out};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const Result r = Xolt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FilesBelow(out), c.want);
  }
  EXPECT_EQ(ReadAll(At("out0/DATA/TITLE.TXT")).substr(0, 10), "title 1.1\n");
  // A pattern that matches nothing is named, and the run fails.
  const Result r = Xolt({"extract", "-o", At("none"), "*.MID", "README.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "xolt: *.MID: nothing in the merged directory matches\n")) << r.err;
  // The pattern without a match fails the run but doesn't stop it: README.TXT is still written.
  EXPECT_EQ(FilesBelow(At("none")), std::set<std::string>{"README.TXT"});
}

TEST_F(ExtractOptionsTest, ToStandardOutput) {
  MakeStandardGame();
  // The three spellings must behave alike, down to the summary.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"extract", "-O", "README.TXT", "DATA/TIE.TXT"},
        {"extract", "--to-stdout", "README.TXT", "DATA/TIE.TXT"},
        {"extract", "-o", "-", "README.TXT", "DATA/TIE.TXT"}}) {
    SCOPED_TRACE(args[1]);
    const Result r = Xolt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "read me\ntie from equal\n");
    // The size is that of both texts, 8 + 15 = 23 bytes. The summary goes to standard error so
    // that standard output carries the files' bytes and nothing else.
    EXPECT_EQ(r.err, "extracted 2 files (23 B) to standard output\n");
  }
  EXPECT_FALSE(fs::exists(At("-"))) << "no folder named '-'";
  // A packed file comes out unpacked, and -q leaves standard error empty.
  const Result r = Xolt({"extract", "-q", "-O", "DATA/TITLE.TXT"});
  EXPECT_EQ(r.out, "title 1.1\n" + Repeat("line ", 200));
  EXPECT_EQ(r.err, "");
  // Status 2 marks a command line that can't be run as given, here one with no target and next one
  // with two; a run that starts and then fails gives 1.
  EXPECT_EQ(Xolt({"extract", "README.TXT"}).status, 2) << "neither -o nor -O";
  EXPECT_EQ(Xolt({"extract", "-O", "-o", At("x")}).status, 2);
}

TEST_F(ExtractOptionsTest, StripComponents) {
  MakeStandardGame();
  // DATA/DEEP/INNER.BIN has three names: stripping one leaves DEEP/INNER.BIN, stripping two leaves
  // INNER.BIN. DATA/TITLE.TXT has two, so stripping two leaves it out. Leaving files out isn't an
  // error, and even the row that strips nine and writes nothing ends with status 0.
  const struct {
    std::vector<std::string> args;
    std::set<std::string> want;
  } cases[] = {
      {{"--strip-components", "1", "DATA"},
       {"TITLE.TXT", "LEVEL.MAP", "TIE.TXT", "DEEP/INNER.BIN"}},
      // Files with no more names than are stripped are left out, as tar leaves them.
      {{"--strip-components", "1"}, {"TITLE.TXT", "LEVEL.MAP", "TIE.TXT", "DEEP/INNER.BIN"}},
      {{"--strip-components", "2", "DATA"}, {"INNER.BIN"}},
      {{"--strip-components", "0", "README.TXT"}, {"README.TXT"}},
      {{"--strip-components", "9"}, {}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const std::string out = At("out" + std::to_string(round++));
    std::vector<std::string> args = {"extract", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Xolt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FilesBelow(out), c.want);
  }
  EXPECT_EQ(Xolt({"extract", "-o", At("neg"), "--strip-components", "-1"}).status, 2);
}

TEST_F(ExtractOptionsTest, StrippedPathsThatMeetAreRefusedNotOverwritten) {
  VolumeWriter v(1);
  // Both paths become X.TXT once their first name is stripped. The first one written keeps the
  // name, and the second is refused, which fails the run. Volume paths use backslashes, while
  // messages show '/'.
  v.AddFile("A\\X.TXT", "from A\n").AddFile("B\\X.TXT", "from B\n");
  Volume("V.XOL", v);
  Config({"V.XOL"});
  const Result r = Xolt({"extract", "-o", At("out"), "--strip-components", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "xolt: refused B/X.TXT: A/X.TXT is written to X.TXT already\n")) << r.err;
  EXPECT_EQ(ReadAll(At("out/X.TXT")), "from A\n");
}

TEST_F(ExtractOptionsTest, ParallelWritersWriteEveryByte) {
  // Sizes from empty to past the library's read window, packed and stored,
  // spread over folders, so the threads meet in folders and on large files.
  VolumeWriter v(1);
  // Maps each path, with '/' as on the disk, to its unpacked bytes; the volume gets the same path
  // with a backslash.
  std::map<std::string, std::string> files;
  for (int i = 0; i < 120; ++i) {
    const std::string path = "D" + std::to_string(i % 7) + "\\F" + std::to_string(i) + ".BIN";
    // The size grows with the square of i, from 0 bytes at i = 0 to 119 * 119 * 37 = 523,957 at
    // the last file.
    const std::string bytes = Prose(static_cast<size_t>(i) * i * 37, static_cast<uint32_t>(i));
    files["D" + std::to_string(i % 7) + "/F" + std::to_string(i) + ".BIN"] = bytes;
    // Odd files are packed and even ones stored, so each of the seven folders holds both kinds.
    v.AddFile(path, i % 2 ? PackLzu(bytes) : bytes);
  }
  Volume("V.XOL", v);
  Config({"V.XOL"});
  // One job gives the plain sequential result to compare with, and 16 is more than the seven
  // folders, so writers have to share them.
  for (const char* jobs : {"1", "3", "16"}) {
    SCOPED_TRACE(jobs);
    const std::string out = At(std::string("out") + jobs);
    const Result r = Xolt({"extract", "-j", jobs, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "extracted 120 files")) << r.err;
    for (const auto& [path, bytes] : files) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to half a megabyte of data;
      // the path is enough to find the file.
      EXPECT_TRUE(ReadAll(out + "/" + path) == bytes) << path;
    }
  }
  EXPECT_EQ(Xolt({"extract", "-j", "0", "-o", At("zero")}).status, 2);
}

TEST_F(ExtractOptionsTest, VerboseNamesEachFileQuietNothing) {
  MakeStandardGame();
  Result r = Xolt({"extract", "-v", "-o", At("out"), "DATA"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A set is used because the order in which files are named isn't part of what is checked. It
  // also merges repeated lines, so a file named twice would go unnoticed.
  std::set<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ(lines, (std::set<std::string>{"DATA/TITLE.TXT", "DATA/LEVEL.MAP", "DATA/TIE.TXT",
                                          "DATA/DEEP/INNER.BIN"}));
  EXPECT_TRUE(Has(r.err, "extracted 4 files")) << r.err;
  // The first run left these four files in the folder, so --force is needed; without it they would
  // be kept and the status would be 1.
  r = Xolt({"extract", "-q", "--force", "-o", At("out"), "DATA"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // Quiet still says what went wrong.
  r = Xolt({"extract", "-q", "-o", At("out"), "NOSUCH"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "xolt: NOSUCH: No such file or directory\n");
}

}  // namespace
