// Paths and patterns as people type them, and the command line's own words.
#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

using PathsTest = GameFolder;

// The listing tells which folder a path folded to: "DATA/../DATA/./DEEP/" drops the first DATA,
// skips the "." and the closing slash, and must print what DEEP holds.
TEST_F(PathsTest, PathsAreFoldedBeforeTheLibrarySeesThem) {
  MakeStandardGame();
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"./DATA", "DEEP/\nLEVEL.MAP\nTIE.TXT\nTITLE.TXT\n"},
      {"DATA//DEEP", "INNER.BIN\n"},
      {"DATA/../DATA/./DEEP/", "INNER.BIN\n"},
      {"DATA/DEEP/..", "DEEP/\nLEVEL.MAP\nTIE.TXT\nTITLE.TXT\n"},
      {"../../README.TXT", "README.TXT\n"},  // ".." at the root stays there
      {"DATA/DEEP/../TIE.TXT", "TIE.TXT\n"},
      {"..", "DATA/\nREADME.TXT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result r = Xolt({"ls", c.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
  EXPECT_EQ(Xolt({"cat", "DATA/DEEP/../../README.TXT"}).out, "read me\n");
  // One ".." from DEEP leaves DATA as the folder to search, yet the path printed still starts at
  // the root, not at the --in folder.
  EXPECT_EQ(Xolt({"find", "--in", "DATA/DEEP/..", "INNER.BIN"}).out, "DATA/DEEP/INNER.BIN\n");
}

TEST_F(PathsTest, FindTakesWildcards) {
  VolumeWriter v(1);
  // X.TXT is added first but wanted last: the outputs are compared whole, so the alphabetical
  // order of the paths is checked too.
  v.AddFile("X.TXT", "a")
      .AddFile("A\\X.TXT", "b")
      .AddFile("A\\B\\XY.TXT", "c")
      .AddFile("A\\Y.DAT", "d")
      .AddFile("A\\B\\C\\STARS.TXT", "e");
  Volume("V.XOL", v);
  Config({"V.XOL"});
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"find", "*.txt"}, "A/B/C/STARS.TXT\nA/B/XY.TXT\nA/X.TXT\nX.TXT\n"},
      {{"find", "?.TXT"}, "A/X.TXT\nX.TXT\n"},
      {{"find", "x*"}, "A/B/XY.TXT\nA/X.TXT\nX.TXT\n"},
      {{"find", "*.*T"}, "A/B/C/STARS.TXT\nA/B/XY.TXT\nA/X.TXT\nA/Y.DAT\nX.TXT\n"},
      {{"find", "--in", "a/b", "*"}, "A/B/C/STARS.TXT\nA/B/XY.TXT\n"},
      {{"find", "*S*R*.T?T"}, "A/B/C/STARS.TXT\n"},
  };
  // A pattern is held against the last name of a path, in any case, and "?" takes exactly one
  // character: "?.TXT" finds both X.TXT files but not XY.TXT. "*S*R*.T?T" fits STARS.TXT because
  // "*" may also stand for nothing. With "*" below a/b the folder C itself isn't listed, only
  // files.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = Xolt(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
  const Result json = Xolt({"find", "--json", "?.txt"});
  // The name comes back as typed, in lower case, while the paths keep the library's backslash,
  // which JSON doubles.
  EXPECT_EQ(json.out, "{\"name\":\"?.txt\",\"count\":2,\"paths\":[\"A\\\\X.TXT\",\"X.TXT\"]}\n");
  // Nothing found, with a pattern or without: said on standard error, status 1.
  const struct {
    std::vector<std::string> args;
    const char* err;
  } misses[] = {
      {{"find", "*.NONE"}, "xolt: nothing named *.NONE below the root\n"},
      {{"find", "NONE.TXT"}, "xolt: nothing named NONE.TXT below the root\n"},
      {{"find", "--in", "A/B", "Y.DAT"}, "xolt: nothing named Y.DAT below /A/B/\n"},
  };
  // Y.DAT does exist, in A, so its row fails only because the search starts one folder lower, at
  // A/B.
  for (const auto& m : misses) {
    SCOPED_TRACE(m.err);
    const Result r = Xolt(m.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, m.err);
  }
}

TEST_F(PathsTest, TheCommandLineSaysWhatIsWrong) {
  MakeStandardGame();
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"bogus"}, "xolt: unknown command: bogus\n"},
      {{"-C", ".", "--discs", "2", "bogus", "ls"}, "xolt: unknown command: bogus\n"},
      {{"--discs", "-1", "ls"}, "--discs"},
      {{"ls", "--discs", "-3"}, "--discs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Result r = Xolt(c.args);
    // Status 2 sets a wrong command line apart from a search that found nothing, which gives 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
  }
  // A valid count must still pass, or refusing --discs altogether would satisfy the rows above.
  EXPECT_EQ(Xolt({"--discs", "2", "ls"}).status, 0);

  // The top help lists every command, demo too, and the examples; a
  // command's help lists its own options and none of those examples.
  const Result top = Xolt({"--help"});
  // The spaces around the name match its entry in the command list, not the word inside other
  // text.
  EXPECT_TRUE(Has(top.out, "  demo ")) << top.out;
  EXPECT_TRUE(Has(top.out, "xolt -C /games/quest volumes")) << top.out;
  const struct {
    const char* command;
    const char* own_option;
  } helps[] = {{"ls", "--disk-wins"}, {"extract", "--force"}, {"find", "--in"},
               {"verify", "--quiet"}, {"pack", "--manifest"}, {"stat", "--mode"},
               {"volumes", "--json"}, {"demo", "dir"}};
  for (const auto& h : helps) {
    SCOPED_TRACE(h.command);
    const Result r = Xolt({h.command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, h.own_option)) << r.out;
    EXPECT_FALSE(Has(r.out, "/games/quest")) << r.out;
    EXPECT_FALSE(Has(r.out, "  ls ")) << r.out;  // no list of the other commands
  }
  const std::string sample = At("sample");
  EXPECT_EQ(Xolt({"demo", sample}).status, 0);
  // The demo's folder has to work as a game folder of its own, so the second run starts inside it.
  EXPECT_EQ(RunXolt(sample, {"cat", "README.TXT"}).status, 0);
}

}  // namespace
