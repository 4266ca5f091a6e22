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
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    GameExports game;
    int32_t drives = 0;
    int32_t discs = 0;
    if (chdir(folder.c_str()) != 0) _exit(1);
    std::string out;
    if (xol_initall(0, "", &drives, &discs) >= 0) {
      const xolt::XOLTCORE& catalogue = game.library.Catalogue();
      for (int32_t i = 0; i < catalogue.FdCount(); ++i) out += catalogue.Volume(i).Path + "\n";
    }
    out += '\0';
    if (!read_path.empty()) {
      const int32_t handle = xol_fopen(read_path.c_str(), FOPEN_VOLUMES);
      char chunk[4096];
      int32_t got = 0;
      while (handle >= 0 && (got = xol_fread(handle, chunk, sizeof chunk)) > 0) {
        out.append(chunk, static_cast<size_t>(got));
      }
    }
    const bool written = write(pipe_fds[1], out.data(), out.size()) == ssize_t(out.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string all;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) all.append(chunk, size_t(got));
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  GameAnswer answer;
  const size_t end = all.find('\0');
  if (end == std::string::npos) return answer;
  for (size_t at = 0; at < end;) {
    const size_t line = all.find('\n', at);
    answer.volumes.push_back(all.substr(at, line - at));
    at = line + 1;
  }
  answer.read = all.substr(end + 1);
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
  // control of the same number, two bytes of UTF-8, and takes it back.
  Volume("A.XOL", OneFile(1, "\x81X.TXT", "eighty-one"));
  Config({"A.XOL"});
  const Result ls = Xolt({"ls"});
  EXPECT_TRUE(Has(ls.out, "\xC2\x81X.TXT")) << ls.out;
  const Result cat = Xolt({"cat", "\xC2\x81x.txt"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, AskGame(dir_, "\x81X.TXT").read);
  EXPECT_EQ(cat.out, "eighty-one");
}

}  // namespace
