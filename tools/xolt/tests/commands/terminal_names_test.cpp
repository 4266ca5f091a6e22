// Names on a terminal and in scripts: a name with control characters or
// bytes without a character prints escaped on a line of its own; -0 gives
// the names as they are, each ended by a zero byte; find prints '/' between
// names, the form every command takes back, and --windows the game's '\'.
#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

// A literal with zero bytes inside, whole.
template <size_t N>
std::string Raw(const char (&text)[N]) {
  return std::string(text, N - 1);
}

class TerminalNamesTest : public GameFolder {
 protected:
  // A name holding a line feed, one holding an escape and a byte without a
  // character, and a plain one beside them.
  void MakeOddNames() {
    VolumeWriter v(1);
    v.AddFile("DOCS\\CHAP1.TXT", "chapter one\n")
        .AddFile("DOCS\\TWO\nLINES.TXT", "two lines\n")
        .AddFile("DOCS\\ESC\x1B[31M\x81.TXT", "escape\n")
        .AddFile("DOCS\\SUB\\DEEP.TXT", "deep\n");
    Volume("A.XOL", v);
    Config({"A.XOL"});
  }
};

TEST_F(TerminalNamesTest, ControlCharactersAreEscapedOneEntryPerLine) {
  MakeOddNames();
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"ls", "DOCS"}, "SUB/\nCHAP1.TXT\nESC\\x1B[31M\\x81.TXT\nTWO\\x0ALINES.TXT\n"},
      {{"tree", "DOCS"},
       "DOCS/\n|-- SUB/\n|   `-- DEEP.TXT\n|-- CHAP1.TXT\n|-- ESC\\x1B[31M\\x81.TXT\n"
       "`-- TWO\\x0ALINES.TXT\n"},
      {{"find", "*.TXT"},
       "DOCS/CHAP1.TXT\nDOCS/ESC\\x1B[31M\\x81.TXT\nDOCS/SUB/DEEP.TXT\nDOCS/TWO\\x0ALINES.TXT\n"},
      {{"find", "--windows", "T*.TXT"}, "DOCS\\TWO\\x0ALINES.TXT\n"},
      {{"find", "--windows", "DEEP.TXT"}, "DOCS\\SUB\\DEEP.TXT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const Result r = Xolt(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
  // In long form the name is escaped too, and JSON escapes as JSON does.
  Result r = Xolt({"ls", "-l", "DOCS"});
  EXPECT_TRUE(Has(r.out, " TWO\\x0ALINES.TXT\n")) << r.out;
  r = Xolt({"ls", "--json", "DOCS"});
  EXPECT_TRUE(Has(r.out, "\"name\":\"TWO\\nLINES.TXT\"")) << r.out;
}

TEST_F(TerminalNamesTest, NullEndedNamesAreRawAndGoBackIn) {
  MakeOddNames();
  Result r = Xolt({"find", "-0", "T*.TXT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Raw("DOCS/TWO\nLINES.TXT\0"));
  r = Xolt({"find", "--null", "--windows", "ESC*"});
  EXPECT_EQ(r.out, Raw("DOCS\\ESC\x1B[31M\xC2\x81.TXT\0"));
  r = Xolt({"ls", "-0", "DOCS"});
  EXPECT_EQ(r.out, Raw("SUB/\0CHAP1.TXT\0ESC\x1B[31M\xC2\x81.TXT\0TWO\nLINES.TXT\0"));
  // A raw path is one that cat takes back as it is.
  r = Xolt({"cat", "DOCS/TWO\nLINES.TXT"});
  EXPECT_EQ(r.out, "two lines\n");
  r = Xolt({"cat", "DOCS/ESC\x1B[31M\xC2\x81.TXT"});
  EXPECT_EQ(r.out, "escape\n");
  // Raw output is for scripts: not with the forms meant for people.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", "-0", "-l"},
                                               {"ls", "-0", "--json"},
                                               {"find", "-0", "--json", "X"}}) {
    EXPECT_EQ(Xolt(args).status, 2) << args[1] << " " << args[2];
  }
}

#if !defined(_WIN32)
TEST_F(TerminalNamesTest, FindPipedThroughXargsExtracts) {
  VolumeWriter v(1);
  v.AddFile("DOCS\\CHAP1.TXT", "chapter one\n")
      .AddFile("DOCS\\CHAP2.TXT", "chapter two\n")
      .AddFile("DOCS\\SUB\\CHAP3.TXT", "chapter three\n")
      .AddFile("DOCS\\TWO\nLINES.TXT", "two lines\n")
      .AddFile("OTHER.TXT", "other\n");
  Volume("A.XOL", v);
  Config({"A.XOL"});
  const std::string xolt = XOLT_BINARY;
  const struct {
    const char* pipe;
    std::vector<std::string> want;
  } cases[] = {
      {"find 'CHAP*' | xargs \"$0\" extract -q -o out1",
       {"CHAP1.TXT", "CHAP2.TXT", "SUB/CHAP3.TXT"}},
      {"find -0 '*LINES*' | xargs -0 \"$0\" extract -q -o out2", {"TWO\nLINES.TXT"}},
  };
  int round = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pipe);
    const Result r = RunProgram(dir_, {"/bin/sh", "-c", "\"$0\" " + std::string(c.pipe), xolt});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = At("out" + std::to_string(round++) + "/DOCS/");
    for (const std::string& f : c.want) {
      EXPECT_TRUE(fs::exists(out + f)) << f;
    }
  }
  EXPECT_EQ(ReadAll(At("out1/DOCS/SUB/CHAP3.TXT")), "chapter three\n");
  EXPECT_FALSE(fs::exists(At("out1/OTHER.TXT")));
}
#endif

}  // namespace
