// The commands that only read leave the game folder byte for byte as it was,
// and work where it can't be written: a start of the library writes its map
// (and a default configuration) into the current directory, which must never
// be the game folder.
#include <map>

#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

// Every entry below a folder: its kind, bytes and modification time.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    lstat(e.path().c_str(), &st);
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
    if (e.is_regular_file()) facts += " " + ReadAll(e.path());
    out[fs::relative(e.path(), root).string()] = facts;
  }
  return out;
}

void SetWritable(const std::string& root, bool writable) {
  const auto perms = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const auto how = writable ? fs::perm_options::add : fs::perm_options::remove;
  for (const auto& e : fs::recursive_directory_iterator(root))
    fs::permissions(e.path(), perms, how);
  fs::permissions(root, perms, how);
}

class ReadOnlyTest : public GameFolder {
 protected:
  void TearDown() override {
    SetWritable(dir_, true);
    std::error_code ec;
    fs::remove_all(out_, ec);
    GameFolder::TearDown();
  }

  // The commands, with what each must print on standard output.
  struct Run {
    std::vector<std::string> args;
    std::string want_in_out;
  };
  std::vector<Run> Commands() {
    // Named as a game start in the folder names it, in the folder's own case.
    std::string patch = "Z:" + dir_ + "/PATCH.XOL";
    std::replace(patch.begin(), patch.end(), '/', '\\');
    return {
        {{"ls"}, "DATA/\nREADME.TXT\n"},
        {{"ls", "-l", "--both"}, "SAVE.DAT"},
        {{"tree", "--json"}, "INNER.BIN"},
        {{"cat", "DATA/TITLE.TXT"}, "title 1.1\n"},
        {{"stat", "DATA\\TITLE.TXT"}, " " + patch + "\n  offset"},
        {{"find", "TIE.TXT"}, "DATA/TIE.TXT"},
        {{"volumes"}, "PATCH.XOL"},
        {{"verify"}, "3 volumes checked, 0 with problems"},
        {{"extract", "-o", out_ + "/x"}, ""},
    };
  }

  void RunAll(const std::vector<std::string>& prefix) {
    for (const Run& run : Commands()) {
      std::vector<std::string> argv = prefix;
      argv.push_back(XOLT_BINARY);
      argv.insert(argv.end(), run.args.begin(), run.args.end());
      SCOPED_TRACE(run.args[0]);
      const Result r = RunProgram(dir_, argv);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(Has(r.out, run.want_in_out)) << r.out;
    }
    EXPECT_EQ(ReadAll(out_ + "/x/DATA/TITLE.TXT"), "title 1.1\n" + Repeat("line ", 200));
    fs::remove_all(out_ + "/x");
  }

  std::string out_ = dir_ + "-out";
};

TEST_F(ReadOnlyTest, CommandsLeaveTheFolderAsItWas) {
  out_ = dir_ + "-out";
  const struct {
    const char* name;
    std::function<void(ReadOnlyTest&)> make;
  } cases[] = {
      {"a folder a game started in", [](ReadOnlyTest& t) { t.StartGame(); }},
      {"a folder with no map", [](ReadOnlyTest&) {}},
      {"a folder with no configuration", [](ReadOnlyTest& t) { fs::remove(t.At("XOLT.CFG")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetWritable(dir_, true);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakeStandardGame();
    c.make(*this);
    // Made read-only as well; root may write anyway, which the snapshot sees.
    SetWritable(dir_, false);
    const auto before = Snapshot(dir_);
    RunAll({});
    std::string why;
    if (FuseUsable(&why)) {
      const MountedGame mount(dir_, {"--both"}, "README.TXT");
      EXPECT_TRUE(mount.up());
      EXPECT_EQ(ReadAll(mount.At("DATA/TITLE.TXT")), "title 1.1\n" + Repeat("line ", 200));
      EXPECT_EQ(ReadAll(mount.At("SAVE.DAT")), "disk only\n");
    }
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

// A folder mounted read-only refuses every write, root's too.
TEST_F(ReadOnlyTest, WorksOnAReadOnlyMount) {
  out_ = dir_ + "-out";
  const std::vector<std::string> bind = {"/usr/bin/unshare",
                                         "-m",
                                         "sh",
                                         "-c",
                                         "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                                         dir_};
  MakeStandardGame();
  StartGame();
  std::vector<std::string> probe = bind;
  probe.push_back("/bin/true");
  if (!fs::exists(bind[0]) || RunProgram(dir_, probe).status != 0) {
    GTEST_SKIP() << "no read-only bind mount here (needs unshare and the right to mount)";
  }
  const auto before = Snapshot(dir_);
  RunAll(bind);
  // A stale map stays where it is as well: the library builds its own.
  fs::last_write_time(At("XOLT.DMP"), fs::last_write_time(At("XOLT.DMP")) + std::chrono::hours(2));
  const auto stale = Snapshot(dir_);
  RunAll(bind);
  EXPECT_EQ(Snapshot(dir_), stale);
  EXPECT_NE(stale, before);
}

}  // namespace
