// Names beyond ASCII: the library's Windows-1252 shown in UTF-8, paths typed
// in UTF-8 and any case found, and disk names the code page can't hold.
#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

class NamesTest : public GameFolder {
 protected:
  void SetUp() override {
    GameFolder::SetUp();
    VolumeWriter v(3);
    v.AddFile("INTL\\CAF\xC9.TXT", "caf\xE9 au lait\n")  // Windows-1252 É and é
        .AddFile(
            "INTL\\\x8A"
            "ERB.TXT",
            "serb\n")  // Š, whose small form is 0x9A
        .AddFile("INTL\\PLAIN.TXT", "plain\n");
    Volume("INTL.XOL", v);
    Config({"INTL.XOL"});
  }
};

TEST_F(NamesTest, TypedInUtf8AndAnyCase) {
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"cat", "intl/caf\xC3\xA9.txt"}, "caf\xE9 au lait\n"},  // é typed
      {{"cat", "INTL/CAF\xC3\x89.TXT"}, "caf\xE9 au lait\n"},  // É typed
      {{"cat",
        "intl/\xC5\xA1"
        "erb.txt"},
       "serb\n"},  // š typed
      {{"ls", "intl"},
       "CAF\xC3\x89.TXT\nPLAIN.TXT\n\xC5\xA0"
       "ERB.TXT\n"},
      {{"ls", "intl/caf\xC3\xA9.txt"}, "CAF\xC3\x89.TXT\n"},
      {{"find", "caf\xC3\xA9.txt"}, "INTL/CAF\xC3\x89.TXT\n"},
      {{"find", "*\xC3\xA9*"}, "INTL/CAF\xC3\x89.TXT\n"},
      {{"stat", "INTL\\CAF\xC3\x89.TXT"}, "INTL\\CAF\xC3\x89.TXT\n  from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Result r = Xolt(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, std::string(c.want).size()), c.want);
  }
  Result r = Xolt({"ls", "--json", "INTL"});
  EXPECT_TRUE(Has(r.out, "\"name\":\"CAF\xC3\x89.TXT\"")) << r.out;
  // The library's texts reach the terminal in UTF-8, after the user's words.
  r = Xolt({"cat", "-v", "intl/no\xC3\xABl.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "xolt: intl/no\xC3\xABl.txt: No such file or directory (Err: -2: Can't find file: "
            "INTL\\NO\xC3\x8BL.TXT Code: 255)\n");
  r = Xolt({"ls", "-v", "d\xC3\xA9j\xC3\xA0"});
  EXPECT_TRUE(Has(r.err, "Invalid Path: (D\xC3\x89J\xC3\x80\\)")) << r.err;
}

#if !defined(_WIN32)
// On Windows the system names every file in the code page itself.
TEST_F(NamesTest, DiskNamesTheCodePageLacksAreSkippedWithANote) {
  WriteAll(At("SAVES/\xE6\x97\xA5\xE6\x9C\xAC.SAV"), "japanese name\n");  // 日本
  WriteAll(At("SAVES/OK.SAV"), "fine\n");
  Result r = Xolt({"ls", "--disk", "SAVES"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK.SAV\n");
  EXPECT_TRUE(Has(r.err,
                  "xolt: note: skipped SAVES/\xE6\x97\xA5\xE6\x9C\xAC.SAV: its name has "
                  "characters Windows-1252 can't hold"))
      << r.err;
  r = Xolt({"extract", "--both", "-o", At("out"), "SAVES"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "extracted 1 file")) << r.err;
  EXPECT_TRUE(Has(r.err, "skipped 1 name Windows-1252 can't hold")) << r.err;
  EXPECT_EQ(ReadAll(At("out/SAVES/OK.SAV")), "fine\n");
}

#endif

}  // namespace
