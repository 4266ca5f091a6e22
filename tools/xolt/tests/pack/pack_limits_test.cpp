// xolt pack against the limits of what a game can read, and against trees
// it can't read whole: every offender named in one run, exit 1 and no
// volume; special files named as left out.
#include <cstdio>

#include "cli_fixture.h"
#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#endif

namespace xolt::cli_test {
namespace {

class PackLimitsTest : public GameFolder {
 protected:
  // No volume and no temporary file of one.
  void ExpectNoVolume(const std::string& name) const {
    EXPECT_FALSE(fs::exists(At(name))) << name;
    EXPECT_TRUE(TemporariesOf(dir_, name).empty()) << name;
  }
  static std::string Letters(char c, size_t n) { return std::string(n, c); }
};

TEST_F(PackLimitsTest, MoreEntriesThanAGameHoldsAreRefusedBeforeAnythingIsWritten) {
  // 70 folders of 1,000 files and 471 files at the root: 70,541 entries.
  // Leaving out folders and files brings it to the limit and one past it.
  for (int d = 1; d <= 70; ++d) {
    const std::string folder = At("src/d" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 1; f <= 1000; ++f) std::ofstream(folder + "/f" + std::to_string(f));
  }
  for (int f = 1; f <= 471; ++f) std::ofstream(At("src/r" + std::to_string(f)));
  const std::vector<std::string> five_folders = {"--exclude", "d6[6-9]", "--exclude", "d70"};
  const struct {
    const char* name;
    std::vector<std::string> excludes;
    int status;
    const char* want;
  } cases[] = {
      {"70,541 entries",
       {},
       1,
       "the tree makes 70541 entries (70471 files, 70 folders); a volume holds at most 65535"},
      {"65,536 entries", five_folders, 1,
       "the tree makes 65536 entries (65471 files, 65 folders); a volume holds at most 65535"},
      {"65,535 entries", {}, 0, "packed 65470 files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"pack", "src", "-o", "BIG.XOL", "--force"};
    args.insert(args.end(), c.excludes.begin(), c.excludes.end());
    if (c.status == 0) {
      args.insert(args.end(), five_folders.begin(), five_folders.end());
      args.insert(args.end(), {"--exclude", "r471"});
    }
    const Result r = Xolt(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.want)) << r.err;
    if (c.status != 0) {
      ExpectNoVolume("BIG.XOL");
      continue;
    }
    // Every file of the full volume is where a game looks for it.
    Config({"BIG.XOL"});
    const Result verify = Xolt({"verify", "BIG.XOL"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_TRUE(Has(verify.out, "ok (65470 files")) << verify.out;
    for (const char* path : {"D1/F1", "D65/F1000", "R470", "D33/F500"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(Xolt({"cat", path}).status, 0);
    }
    EXPECT_NE(Xolt({"cat", "D66/F1"}).status, 0);
  }
}

TEST_F(PackLimitsTest, APathIsPackedOnlyWhenAGameCanOpenIt) {
  XOLT_SKIP_ON_WINDOWS("the run-time library lists no folder whose path passes MAX_PATH");
  // A game opens a path of at most 255 characters from the root, each
  // component at most 64 of them.
  const std::string n64 = Letters('A', 64);
  const struct {
    const char* name;
    std::string path;  // below src, with '/'
    bool packs;
    const char* want;  // in the message of a refusal
  } cases[] = {
      {"255 characters, names of 64", n64 + "/" + n64 + "/" + n64 + "/" + Letters('F', 60), true,
       ""},
      {"256 characters", n64 + "/" + n64 + "/" + n64 + "/" + Letters('F', 61), false,
       "the path in the volume is 256 characters long; a game opens paths of at most 255"},
      {"333 characters",
       n64 + "/" + n64 + "/" + n64 + "/" + n64 + "/" + n64 + "/" + Letters('F', 8), false,
       "the path in the volume is 333 characters long"},
      {"a name of 65", Letters('B', 65), false, "is longer than 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(At("src"));
    fs::remove(At("LONG.XOL"));
    WriteAll(At("src/short.txt"), "short");
    WriteAll(At("src/" + c.path), c.name);
    const Result r = Xolt({"pack", "src", "-o", "LONG.XOL", "--force"});
    if (!c.packs) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(Has(r.err, c.want)) << r.err;
      ExpectNoVolume("LONG.XOL");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    Config({"LONG.XOL"});
    const Result cat = Xolt({"cat", c.path});
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, c.name);
    // As a game opens it, from the root and from its folder.
    std::string library = c.path;
    std::replace(library.begin(), library.end(), '/', '\\');
    EXPECT_EQ(library.size(), 255u);
    PlayGame(dir_, [&](GameExports&) {
      const int32_t rooted = xol_fopen(("\\" + library).c_str(), FOPEN_VOLUMES);
      EXPECT_GE(rooted, 0);
      xol_fclose(rooted);
      ASSERT_EQ(xol_changedir((n64 + "\\" + n64 + "\\" + n64).c_str()), 0);
      const int32_t relative = xol_fopen(Letters('F', 60).c_str(), FOPEN_VOLUMES);
      EXPECT_GE(relative, 0);
      xol_fclose(relative);
    });
  }
}

TEST_F(PackLimitsTest, EveryLimitIsNamedInOneRun) {
  XOLT_SKIP_ON_WINDOWS("the run-time library lists no folder whose path passes MAX_PATH");
  const std::string n64 = Letters('A', 64);
  WriteAll(At("src/ok.txt"), "fine");
  WriteAll(At("src/" + n64 + "/" + n64 + "/" + n64 + "/" + n64 + "/ONE"), "1");
  WriteAll(At("src/" + n64 + "/" + n64 + "/" + n64 + "/" + n64 + "/TWO"), "2");
  WriteAll(At("src/" + Letters('C', 70)), "3");
  const Result r = Xolt({"pack", "src", "-o", "X.XOL"});
  EXPECT_EQ(r.status, 1);
  for (const std::string& offender :
       {std::string("/ONE:"), std::string("/TWO:"), Letters('C', 70)}) {
    EXPECT_TRUE(Has(r.err, offender)) << offender << "\n" << r.err;
  }
  ExpectNoVolume("X.XOL");
}

#if !defined(_WIN32)
// Whether the tests may switch to another user: as root, permissions don't
// stop reads, so an unreadable folder needs a pack run as nobody.
bool CanRunAsNobody() {
  return geteuid() != 0 ||
         std::system("/usr/sbin/runuser -u nobody -- " XOLT_BINARY " --help >/dev/null 2>&1") == 0;
}
#endif

TEST_F(PackLimitsTest, EveryFolderAndFileThatCantBeReadIsNamedAndNoVolumeIsWritten) {
  XOLT_SKIP_ON_WINDOWS("Wine keeps no permissions");
#if !defined(_WIN32)
  if (!CanRunAsNobody()) GTEST_SKIP() << "running as root without runuser";
  WriteAll(At("src/open/a.txt"), "a");
  WriteAll(At("src/open/deep/b.txt"), "b");
  WriteAll(At("src/locked1/c.txt"), "c");
  WriteAll(At("src/open/locked2/d.txt"), "d");
  WriteAll(At("src/secret.txt"), "e");
  fs::permissions(At("src/locked1"), fs::perms::owner_all);
  fs::permissions(At("src/open/locked2"), fs::perms::owner_all);
  fs::permissions(At("src/secret.txt"), fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    // nobody writes the volume into the game folder.
    fs::permissions(dir_, fs::perms::all);
    argv = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  }
  const auto pack = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = argv;
    all.push_back(XOLT_BINARY);
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(dir_, all);
  };
  Result r = pack({"pack", "src", "-o", "X.XOL"});
  EXPECT_EQ(r.status, 1);
  for (const std::string& what : {"can't read " + At("src/locked1") + ": Permission denied",
                                  "can't read " + At("src/open/locked2") + ": Permission denied",
                                  "can't read " + At("src/secret.txt") + ": Permission denied"}) {
    EXPECT_TRUE(Has(r.err, what)) << what << "\n" << r.err;
  }
  ExpectNoVolume("X.XOL");
  // Left out on purpose, the rest packs.
  r = pack({"pack", "src", "-o", "X.XOL", "--exclude", "locked*", "--exclude", "secret.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "packed 2 files")) << r.err;
#endif
}

TEST_F(PackLimitsTest, SpecialFilesAndLinksAreNamedAsLeftOut) {
  XOLT_SKIP_ON_WINDOWS("FIFOs, sockets and links of this kind are POSIX's");
#if !defined(_WIN32)
  WriteAll(At("src/keep.txt"), "kept");
  ASSERT_EQ(mkfifo(At("src/pipe").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = At("src/sock");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("keep.txt", At("src/link"));
  std::vector<std::pair<std::string, std::string>> expected = {
      {"src/pipe", ": FIFO ignored"},
      {"src/sock", ": socket ignored"},
  };
  // A device needs the right to make one, which a container may lack.
  if (mknod(At("src/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    expected.push_back({"src/null", ": character device ignored"});
  }
  const Result r = Xolt({"pack", "src", "-o", "X.XOL"});
  close(sock);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& [path, what] : expected) {
    EXPECT_TRUE(Has(r.err, At(path) + what)) << path << "\n" << r.err;
  }
  EXPECT_TRUE(Has(r.err, "skipped the link " + At("src/link"))) << r.err;
  EXPECT_TRUE(Has(r.err, "packed 1 file (")) << r.err;
#endif
}

}  // namespace
}  // namespace xolt::cli_test
