// The tool against the library: for the same folder, every rule the tool
// shows (which volumes a configuration yields, which file a path reads, how
// a name crosses between the code page and the terminal) must be the
// library's own answer, as a game started there gets it.
#include <regex>

#include "cli_fixture.h"
#include "platform/posix_names.h"

namespace {

using namespace xolt::cli_test;

using LibraryAgreementTest = GameFolder;

// What a game started in folder sees: the volumes it serves from, in index
// order, and the bytes it reads for read_path ("" for none).
struct GameAnswer {
  std::vector<std::string> volumes;  // full paths, Windows-1252
  std::string read;
};

GameAnswer AskGame(const std::string& folder, const std::string& read_path) {
  GameAnswer answer;
  PlayGame(folder, [&](GameExports& game) {
    const xolt::XOLTCORE& catalogue = game.library.Catalogue();
    for (int32_t i = 0; i < catalogue.FdCount(); ++i) {
      answer.volumes.push_back(catalogue.Volume(i).Path);
    }
    if (read_path.empty()) return;
    const int32_t handle = xol_fopen(read_path.c_str(), FOPEN_VOLUMES);
    char chunk[4096];
    int32_t got = 0;
    while (handle >= 0 && (got = xol_fread(handle, chunk, sizeof chunk)) > 0) {
      answer.read.append(chunk, static_cast<size_t>(got));
    }
    if (handle >= 0) xol_fclose(handle);
  });
  return answer;
}

// The library paths that `xolt volumes --json` lists, in its order, as
// Windows-1252 again.
std::vector<std::string> ToolVolumes(const Result& r) {
  std::vector<std::string> out;
  const std::regex member("\"library_path\":\"((?:[^\"\\\\]|\\\\.)*)\"");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), member), end; it != end; ++it) {
    std::string text = (*it)[1];
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      plain += text[i];
    }
    out.push_back(xolt::posix::Utf8ToCp1252(plain));
  }
  return out;
}

VolumeWriter OneFile(int32_t timestamp, const std::string& path, const std::string& bytes) {
  VolumeWriter writer(timestamp);
  writer.AddFile(path, bytes);
  return writer;
}

TEST_F(LibraryAgreementTest, TheToolListsTheVolumesAndServesTheFilesTheGameDoes) {
  const std::string big_blank(5000, ' ');
  const struct {
    const char* name;
    std::function<void(GameFolder&)> make;
    const char* read;  // a path both must read alike, or ""
    size_t volumes;    // how many the library takes
    int verify;        // verify's exit status: 1 when a file a line names is no volume
  } cases[] = {
      {"'*.' and volumes without an extension",
       [](GameFolder& g) {
         g.Volume("BASE", OneFile(1, "DATA\\T.TXT", "from base"));
         g.Volume("PATCH", OneFile(2, "DATA\\T.TXT", "from patch"));
         g.Config({"*."});
       },
       "DATA\\T.TXT", 2, 0},
      {"'*.*' matches a name without a dot, which is no volume",
       [](GameFolder& g) {
         g.Volume("A.XOL", OneFile(1, "A.TXT", "a"));
         WriteAll(g.At("README"), "not a volume\n");
         g.Config({"*.*"});
       },
       "A.TXT", 1, 0},
      {"'*.XOL.' loses its trailing dot",
       [](GameFolder& g) {
         g.Volume("A.XOL", OneFile(1, "A.TXT", "a"));
         g.Config({"*.XOL."});
       },
       "A.TXT", 1, 0},
      {"128 volumes: the library's limit holds",
       [](GameFolder& g) {
         for (int i = 0; i < 128; ++i) {
           char name[16];
           std::snprintf(name, sizeof name, "V%03d.XOL", i);
           g.Volume(name, OneFile(i + 1, "F.TXT", name));
         }
         g.Config({"*.XOL"});
       },
       "F.TXT", 64, 0},
      {"a line past the configuration's first MiB is not read",
       [](GameFolder& g) {
         g.Volume("A.XOL", OneFile(1, "A.TXT", "a"));
         g.Volume("B.XOL", OneFile(2, "B.TXT", "b"));
         std::string text = "[XOLT]\r\nA.XOL\r\n";
         while (text.size() < (size_t{1} << 20))
           text += "; filler " + std::string(200, '-') + "\r\n";
         text += "B.XOL\r\n[END]\r\n";
         WriteAll(g.At("XOLT.CFG"), text);
       },
       "A.TXT", 1, 0},
      {"a line cut at 4,096 bytes before any comment is skipped",
       [big_blank](GameFolder& g) {
         g.Volume("A.XOL", OneFile(1, "A.TXT", "a"));
         g.Volume("B.XOL", OneFile(2, "B.TXT", "b"));
         g.Volume("C.XOL", OneFile(3, "C.TXT", "c"));
         g.Config({"A.XOL" + big_blank, "B.XOL ;" + big_blank, "C.XOL"});
       },
       "B.TXT", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.make(*this);
    const Result volumes = Xolt({"volumes", "--json"});
    const Result cat = Xolt({"cat", c.read});
    const Result verify = Xolt({"verify", "-q"});
    const GameAnswer game = AskGame(dir_, c.read);  // last: a game start writes its map
    EXPECT_EQ(game.volumes.size(), c.volumes);
    EXPECT_EQ(ToolVolumes(volumes), game.volumes) << volumes.out;
    EXPECT_EQ(cat.out, game.read) << cat.err;
    EXPECT_FALSE(game.read.empty());
    EXPECT_EQ(verify.status, c.verify) << verify.out << verify.err;
  }
}

TEST_F(LibraryAgreementTest, FilesListedButLeftOutAreNamedAsTheLibraryLeftThem) {
  for (int i = 0; i < 66; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "V%03d.XOL", i);
    Volume(name, OneFile(i + 1, "F.TXT", name));
  }
  WriteAll(At("JUNK.XOL"), "not a volume at all\n");
  WriteAll(At("NAMED.DAT"), "not a volume either\n");
  Config({"NAMED.DAT", "*.XOL"});
  const Result r = Xolt({"volumes"});
  EXPECT_TRUE(Has(r.out, "NAMED.DAT is listed in XOLT.CFG but is not a volume")) << r.out;
  EXPECT_TRUE(Has(r.out, "JUNK.XOL matches a wildcard of XOLT.CFG but is not a volume")) << r.out;
  EXPECT_TRUE(Has(r.out, "V065.XOL is left out")) << r.out;
  EXPECT_FALSE(Has(r.out, "V063.XOL is left out")) << r.out;
  // A file a line names that is no volume fails verify; what a wildcard
  // matched does not.
  const Result verify = Xolt({"verify", "-q"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_TRUE(Has(verify.out + verify.err, "NAMED.DAT")) << verify.out << verify.err;
  EXPECT_FALSE(Has(verify.out + verify.err, "JUNK.XOL")) << verify.out << verify.err;
}

TEST_F(LibraryAgreementTest, ByteX81InANameCrossesToTheTerminalAndBack) {
  // 0x81 has no character in the code page; the platform gives it the C1
  // control of the same number, two bytes of UTF-8, and takes it back. A
  // listing for people shows it escaped; -0 gives it as it is.
  Volume("A.XOL", OneFile(1, "\x81X.TXT", "eighty-one"));
  Config({"A.XOL"});
  EXPECT_EQ(Xolt({"ls"}).out, "\\x81X.TXT\n");
  const Result ls = Xolt({"ls", "-0"});
  EXPECT_EQ(ls.out, std::string("\xC2\x81X.TXT\0", 8)) << ls.out;
  const Result cat = Xolt({"cat", "\xC2\x81x.txt"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, AskGame(dir_, "\x81X.TXT").read);
  EXPECT_EQ(cat.out, "eighty-one");
}

}  // namespace
