// The fixture of the xolt command's end-to-end tests: a fresh game folder
// per test, made with the authoring kit, and a way to run the built xolt in it.
#ifndef XOLT_TOOLS_XOLT_TESTS_CLI_FIXTURE_H_
#define XOLT_TOOLS_XOLT_TESTS_CLI_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "authoring/lzu_packer.h"
#include "authoring/volume_writer.h"
#include "interface/library.h"
#include "xolt32g.h"

namespace xolt {
void LendLibraryToExports(Library* library);  // in the exports compiled into the tool
}  // namespace xolt

namespace xolt::cli_test {

namespace fs = std::filesystem;
using xolt::authoring::ConfigText;
using xolt::authoring::Damage;
using xolt::authoring::PackLzu;
using xolt::authoring::VolumeWriter;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a program (argv[0] a path) in cwd; standard output and error are
// captured.
inline Result RunProgram(const std::string& cwd, const std::vector<std::string>& argv_in) {
  char out_name[] = "/tmp/xolt-out-XXXXXX";
  char err_name[] = "/tmp/xolt-err-XXXXXX";
  const int out_fd = mkstemp(out_name);
  const int err_fd = mkstemp(err_name);
  Result result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::vector<std::string> copy = argv_in;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(copy[0].c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(out_fd);
  close(err_fd);
  result.out = ReadAll(out_name);
  result.err = ReadAll(err_name);
  unlink(out_name);
  unlink(err_name);
  return result;
}

// Runs xolt with args in cwd.
inline Result RunXolt(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {XOLT_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(cwd, argv);
}

// Starts the library in folder as a game does: the start writes XOLT.DMP
// there (and the default XOLT.CFG when there is none). The start's result.
// The exports as a game has them, for a child process that stands in for a
// game: over a library on the host's own platform, which writes into the
// folder it starts in (the tool's own library keeps its writes in memory).
struct GameExports {
  xolt::Library library{xolt::MakeHostPlatform()};
  GameExports() { LendLibraryToExports(&library); }
  ~GameExports() { LendLibraryToExports(nullptr); }
  GameExports(const GameExports&) = delete;
  GameExports& operator=(const GameExports&) = delete;
};

inline int StartGame(const std::string& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    int32_t drives = 0;
    int32_t discs = 0;
    if (chdir(folder.c_str()) != 0) _exit(127);
    GameExports game;
    _exit(xol_initall(0, "", &drives, &discs) < 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::string Repeat(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line + std::to_string(i) + "\n";
  return out;
}

// Text-like bytes that pack well but not trivially: words drawn at random.
inline std::string Prose(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"volume ", "packed ", "stream ", "offset ", "reader ",
                                       "mount ",  "cache ",  "block ",  "match ",  "\n",
                                       "the ",    "of ",     "and ",    "seek ",   "point "};
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    out += kWords[rng() % 15];
    if (rng() % 9 == 0) out += std::to_string(rng() % 100000);
  }
  out.resize(size);
  return out;
}

// A fresh game folder per test, removed afterwards.
class GameFolder : public ::testing::Test {
 public:
  void SetUp() override {
    char name[] = "/tmp/xolt-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string At(const std::string& relative) const { return dir_ + "/" + relative; }
  void Volume(const std::string& name, const VolumeWriter& writer) const {
    ASSERT_TRUE(writer.WriteTo(At(name))) << writer.LastError();
  }
  void Config(const std::vector<std::string>& lines) const {
    WriteAll(At("XOLT.CFG"), ConfigText(lines));
  }
  Result Xolt(const std::vector<std::string>& args) const { return RunXolt(dir_, args); }
  void StartGame() const { ASSERT_EQ(cli_test::StartGame(dir_), 0); }

  // BASE.XOL (Timestamp 10): stored and packed files; PATCH.XOL (20)
  // overrides DATA\TITLE.TXT; EQUAL.XOL (10, listed after BASE) overrides
  // DATA\TIE.TXT; SAVE.DAT lives only on disk.
  void MakeStandardGame() {
    VolumeWriter base(10);
    base.AddFile("README.TXT", "read me\n")
        .AddFile("DATA\\TITLE.TXT", PackLzu("title 1.0\n" + Repeat("line ", 200)))
        .AddFile("DATA\\LEVEL.MAP", PackLzu(Repeat("map row ", 3000)))
        .AddFile("DATA\\TIE.TXT", "tie from base\n")
        .AddFile("DATA\\DEEP\\INNER.BIN", std::string(100, 'x'));
    Volume("BASE.XOL", base);
    VolumeWriter patch(20);
    patch.AddFile("DATA\\TITLE.TXT", PackLzu("title 1.1\n" + Repeat("line ", 200)));
    Volume("PATCH.XOL", patch);
    VolumeWriter equal(10);
    equal.AddFile("DATA\\TIE.TXT", "tie from equal\n");
    Volume("EQUAL.XOL", equal);
    Config({"BASE.XOL", "PATCH.XOL", "EQUAL.XOL"});
    WriteAll(At("SAVE.DAT"), "disk only\n");
  }

  std::string dir_;
};

inline bool FuseUsable(std::string* why) {
#ifndef XOLT_HAVE_FUSE
  *why = "xolt was built without libfuse3";
  return false;
#endif
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    *why = "/dev/fuse is missing or not usable here";
    return false;
  }
  if (system("command -v fusermount3 >/dev/null 2>&1") != 0) {
    *why = "fusermount3 is not installed";
    return false;
  }
  return true;
}

// Whether point is a mount point now.
inline bool IsMounted(const std::string& point) {
  return Has(ReadAll("/proc/self/mounts"), " " + point + " ");
}

// Starts `xolt mount -f point args...` in game, in a child process, and
// returns at once with its pid. Its standard error goes to err_path when one
// is named, and its user cache folder is cache when one is named.
inline pid_t StartMount(const std::string& game, const std::string& point,
                        const std::vector<std::string>& args, const std::string& err_path = "",
                        const std::string& cache = "") {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(game.c_str()) != 0) _exit(127);
  if (!cache.empty()) setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  if (!err_path.empty()) {
    const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
  }
  std::vector<std::string> all = {XOLT_BINARY, "mount", "-f", point};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(XOLT_BINARY, argv.data());
  _exit(127);
}

// Ends a mount that StartMount started: unmounts point where it is mounted,
// else, when terminate, sends the process SIGTERM; then waits for it. Its
// exit status, or -1 when it didn't exit normally.
inline int StopMount(const std::string& point, pid_t pid, bool terminate) {
  if (IsMounted(point)) {
    (void)system(("fusermount3 -u '" + point + "'").c_str());
  } else if (terminate) {
    kill(pid, SIGTERM);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A running `xolt mount -f` of a game folder at a fresh mount point outside
// it, with extra arguments; unmounted and removed when it goes out of scope.
class MountedGame {
 public:
  // Waits until wait_for (a path below the mount point) shows.
  MountedGame(const std::string& game, const std::vector<std::string>& args,
              const std::string& wait_for) {
    char name[] = "/tmp/xolt-mnt-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    point_ = name;
    pid_ = StartMount(game, point_, args);
    for (int i = 0; i < 100 && !up_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      up_ = fs::exists(point_ + "/" + wait_for);
    }
  }
  ~MountedGame() {
    if (pid_ > 0) StopMount(point_, pid_, true);
    if (!point_.empty()) rmdir(point_.c_str());
  }
  MountedGame(const MountedGame&) = delete;
  MountedGame& operator=(const MountedGame&) = delete;
  bool up() const { return up_; }
  std::string At(const std::string& relative) const { return point_ + "/" + relative; }

 private:
  std::string point_;
  pid_t pid_ = -1;
  bool up_ = false;
};

}  // namespace xolt::cli_test

#endif  // XOLT_TOOLS_XOLT_TESTS_CLI_FIXTURE_H_
