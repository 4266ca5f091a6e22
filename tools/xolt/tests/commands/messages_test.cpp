// Failures in a user's words on standard error, the library's own text
// after them with -v and in JSON, the exit statuses as before, and counts
// with the plural right.
#include <cstring>

#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

class MessagesTest : public GameFolder {
 protected:
  // The standard game, and BOMB.DAT: a packed file whose stream is damaged.
  void MakeGameWithDamage() {
    MakeStandardGame();
    std::string bomb = PackLzu(Repeat("boom ", 4000));
    for (size_t i = 16; i < bomb.size(); ++i) bomb[i] = static_cast<char>(0xFF);
    VolumeWriter damaged(30);
    damaged.AddFile("BOMB.DAT", bomb);
    Volume("DAMAGED.XOL", damaged);
    Config({"BASE.XOL", "PATCH.XOL", "EQUAL.XOL", "DAMAGED.XOL"});
  }
};

TEST_F(MessagesTest, FailuresInAUsersWords) {
  MakeGameWithDamage();
  fs::create_directory(At("EMPTY"));
  const struct {
    std::vector<std::string> args;
    const char* want;          // standard error
    const char* library_text;  // what -v adds in parentheses
  } cases[] = {
      {{"ls", "NOSUCH"}, "xolt: NOSUCH: No such file or directory\n", "Invalid Path: (NOSUCH\\)"},
      {{"cat", "NOSUCH"},
       "xolt: NOSUCH: No such file or directory\n",
       "Can't find file: NOSUCH Code: 255"},
      {{"cat", "DATA"}, "xolt: DATA: Is a directory\n", "Can't find file: DATA Code: 255"},
      {{"cat", "bomb.dat"},
       "xolt: bomb.dat: damaged packed data\n",
       "Can't find file: BOMB.DAT Code: 13"},
      {{"extract", "-q", "-O", "BOMB.DAT"},
       "xolt: BOMB.DAT: damaged packed data\n",
       "Can't find file: BOMB.DAT Code: 13"},
      {{"find", "--in", "NOSUCH", "X"},
       "xolt: NOSUCH: No such file or directory\n",
       "Invalid Path: (NOSUCH\\)"},
      {{"-C", "EMPTY", "ls"},
       "xolt: EMPTY: no volume in XOLT.CFG could be read\n",
       "Can't start XOL-System (No Files)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Result r = Xolt(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.want);
    // -v keeps the library's text after the words; it comes after the
    // command's name, or before it for a run that fails before any command.
    std::vector<std::string> verbose = c.args;
    verbose.insert(verbose.begin() + (verbose[0] == "-C" ? 2 : 1), "-v");
    r = Xolt(verbose);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, std::string(c.library_text) + ")\n")) << r.err;
    EXPECT_TRUE(Has(r.err, std::string(c.want).substr(0, std::strlen(c.want) - 1) + " (Err: -"))
        << r.err;
  }
}

TEST_F(MessagesTest, JsonCarriesBothTexts) {
  MakeGameWithDamage();
  Result r = Xolt({"ls", "--json", "NOSUCH"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"path\":\"NOSUCH\\\\\",\"error\":\"No such file or directory\","
            "\"library_error\":\"Err: -3: Invalid Path: (NOSUCH\\\\)\"}\n");
  r = Xolt({"stat", "--json", "BOMB.DAT"});
  EXPECT_EQ(r.status, 0) << "stat opens as stored: " << r.err;
  r = Xolt({"stat", "--json", "NOSUCH"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out,
                  "\"error\":\"No such file or directory\",\"library_error\":\"Err: -2: Can't "
                  "find file: NOSUCH Code: 255\""))
      << r.out;
}

TEST_F(MessagesTest, CountsTakeThePluralThatFits) {
  VolumeWriter one(1);
  one.AddFile("ONE.TXT", "one\n").AddFile("I.TXT", "i");
  Volume("ONE.XOL", one);
  VolumeWriter two(2);
  two.AddFile("A.TXT", "a\n").AddFile("B.TXT", "b\n");
  Volume("TWO.XOL", two);
  Config({"ONE.XOL", "TWO.XOL"});
  Result r = Xolt({"extract", "-O", "ONE.TXT"});
  EXPECT_EQ(r.err, "extracted 1 file (4 B) to standard output\n");
  r = Xolt({"stat", "I.TXT"});
  EXPECT_TRUE(Has(r.out, "  size        1 byte\n")) << r.out;
  EXPECT_TRUE(Has(Xolt({"stat", "ONE.TXT"}).out, "  size        4 bytes\n"));
  VolumeWriter single(3);
  single.AddFile("S.TXT", "s\n");
  Volume("SINGLE.XOL", single);
  r = Xolt({"verify", "SINGLE.XOL"});
  EXPECT_TRUE(Has(r.out, "SINGLE.XOL: ok (1 file, 0 packed)\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "1 volume checked, 0 with problems\n")) << r.out;
  r = Xolt({"verify"});
  EXPECT_TRUE(Has(r.out, "TWO.XOL: ok (2 files, 0 packed)\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "2 volumes checked")) << r.out;
}

}  // namespace
