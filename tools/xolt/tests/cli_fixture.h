// The fixture of the xolt command's end-to-end tests: a fresh game folder
// per test, made with the authoring kit, and a way to run the built xolt in it.
#ifndef XOLT_TOOLS_XOLT_TESTS_CLI_FIXTURE_H_
#define XOLT_TOOLS_XOLT_TESTS_CLI_FIXTURE_H_

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// Paths are UTF-8 here, as std::filesystem's narrow form is on every host.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::u8path(path).parent_path());
  std::ofstream(fs::u8path(path), std::ios::binary) << bytes;
}

// A name for a new file or folder in the system's temporary folder.
inline std::string TempName(const std::string& prefix) {
  static std::mt19937_64 rng(std::random_device{}());
  return (fs::temp_directory_path() / (prefix + std::to_string(rng()))).string();
}

#if defined(_WIN32)
// One argument as the runtime of the started program splits its command
// line: quoted, with its quotes and the backslashes before them escaped.
inline std::string Quoted(const std::string& arg) {
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}
#endif

// Runs a program (argv[0] a path) in cwd; standard output and error are
// captured.
inline Result RunProgram(const std::string& cwd, const std::vector<std::string>& argv_in) {
  const std::string out_name = TempName("xolt-out-");
  const std::string err_name = TempName("xolt-err-");
  Result result;
#if defined(_WIN32)
  // The child inherits descriptors 1 and 2 and the current directory.
  std::fflush(stdout);
  std::fflush(stderr);
  const int out_fd = _open(out_name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
  const int err_fd = _open(err_name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
  const int saved_out = _dup(1), saved_err = _dup(2);
  _dup2(out_fd, 1);
  _dup2(err_fd, 2);
  const fs::path here = fs::current_path();
  fs::current_path(cwd);
  std::vector<std::string> quoted;
  for (const std::string& a : argv_in) quoted.push_back(Quoted(a));
  std::vector<const char*> argv;
  for (const std::string& a : quoted) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const intptr_t status = _spawnv(_P_WAIT, argv_in[0].c_str(), argv.data());
  fs::current_path(here);
  _dup2(saved_out, 1);
  _dup2(saved_err, 2);
  _close(saved_out);
  _close(saved_err);
  _close(out_fd);
  _close(err_fd);
  result.status = static_cast<int>(status);
#else
  const int out_fd = open(out_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int err_fd = open(err_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
#endif
  result.out = ReadAll(out_name);
  result.err = ReadAll(err_name);
  std::error_code ec;
  fs::remove(out_name, ec);
  fs::remove(err_name, ec);
  return result;
}

// Runs xolt with args in cwd.
inline Result RunXolt(const std::string& cwd, const std::vector<std::string>& args) {
#if defined(_WIN32)
  // The build names it by its Unix path; under Wine that is on drive Z:.
  std::string binary = XOLT_BINARY;
  if (!binary.empty() && binary[0] == '/') binary = "Z:" + binary;
  std::vector<std::string> argv = {binary};
#else
  std::vector<std::string> argv = {XOLT_BINARY};
#endif
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(cwd, argv);
}

// The exports as a game has them: over a library on the host's own
// platform, which writes into the folder it starts in (the tool's own
// library keeps its writes in memory).
struct GameExports {
  xolt::Library library{xolt::MakeHostPlatform()};
  GameExports() { LendLibraryToExports(&library); }
  ~GameExports() { LendLibraryToExports(nullptr); }
  GameExports(const GameExports&) = delete;
  GameExports& operator=(const GameExports&) = delete;
};

// Runs a game in folder: the library started there as a game starts it,
// then play(game) while it runs, then the stop; the start's result.
inline int32_t PlayGame(const std::string& folder,
                        const std::function<void(GameExports&)>& play = {}) {
  const fs::path here = fs::current_path();
  fs::current_path(folder);
  int32_t result = 0;
  {
    GameExports game;
    int32_t drives = 0;
    int32_t discs = 0;
    result = xol_initall(0, "", &drives, &discs);
    if (result >= 0 && play) play(game);
    xol_exitall();
  }
  fs::current_path(here);
  return result;
}

// Starts the library in folder as a game does: the start writes XOLT.DMP
// there (and the default XOLT.CFG when there is none). 0 when it started.
inline int StartGame(const std::string& folder) { return PlayGame(folder) < 0 ? 1 : 0; }

// The temporary files that the crash-safe writer left in folder for the
// file name there: name, a dot, whatever, ".tmp".
inline std::vector<std::string> TemporariesOf(const std::string& folder, const std::string& name) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::u8path(folder), ec)) {
    const std::string leaf = e.path().filename().string();
    if (leaf.size() > name.size() + 5 && leaf.compare(0, name.size() + 1, name + ".") == 0 &&
        leaf.compare(leaf.size() - 4, 4, ".tmp") == 0) {
      found.push_back(leaf);
    }
  }
  return found;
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

// Skips a test whose subject Windows doesn't have, saying which.
#if defined(_WIN32)
#define XOLT_SKIP_ON_WINDOWS(why) GTEST_SKIP() << "not on Windows: " << (why)
#else
#define XOLT_SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif

// A fresh game folder per test, removed afterwards.
class GameFolder : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = TempName("xolt-cli-");
    ASSERT_TRUE(fs::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A path in the folder, in the host's own form.
  std::string At(const std::string& relative) const {
#if defined(_WIN32)
    std::string path = dir_ + "\\" + relative;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
#else
    return dir_ + "/" + relative;
#endif
  }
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

#if !defined(_WIN32)
// The mount's helpers: FUSE is Linux's.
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

// Waits up to timeout for pid to exit, polling so that a child stuck in the
// kernel can't hold the test; true once it is gone, with its wait status in
// *status (left as it was when it had already been reaped elsewhere).
inline bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return true;  // not our child any more: nothing to wait for
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline void RunFusermount(const std::string& flags, const std::string& point) {
  (void)system(("fusermount3 " + flags + " '" + point + "' 2>/dev/null").c_str());
}

// Ends a mount that StartMount started: unmounts point where it is mounted,
// else, when terminate, sends the process SIGTERM; then waits for it. Its
// exit status, or -1 when it didn't exit normally. Every step is bounded: an
// unmount refused as busy (a reader that hasn't let go yet) is retried a few
// times, then made lazy with the process told to stop, and a process that
// still won't exit is killed; the test then fails saying which step it took,
// where waiting on would only hang it until the test runner's timeout.
inline int StopMount(const std::string& point, pid_t pid, bool terminate) {
  using std::chrono::milliseconds;
  std::string trouble;
  if (IsMounted(point)) {
    for (int attempt = 0; attempt < 5 && IsMounted(point); ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(milliseconds(200));
      RunFusermount("-u", point);
    }
    if (IsMounted(point)) {
      trouble = "fusermount3 -u kept failing on " + point + "; unmounted lazily";
      RunFusermount("-uz", point);
      kill(pid, SIGTERM);
    }
  } else if (terminate) {
    kill(pid, SIGTERM);
  }
  int status = -1;  // not a normal exit, unless a wait says otherwise
  if (!WaitForExit(pid, milliseconds(10000), &status)) {
    kill(pid, SIGTERM);
    if (!WaitForExit(pid, milliseconds(2000), &status)) {
      kill(pid, SIGKILL);
      WaitForExit(pid, milliseconds(2000), &status);
      trouble += (trouble.empty() ? "" : "; ") + std::string("the mount (pid ") +
                 std::to_string(pid) + ") ignored the unmount and SIGTERM and was killed";
    } else {
      trouble += (trouble.empty() ? "" : "; ") + std::string("the mount (pid ") +
                 std::to_string(pid) + ") did not exit after the unmount; SIGTERM ended it";
    }
    // A killed server leaves its mount behind, cut off.
    if (IsMounted(point)) RunFusermount("-uz", point);
  }
  if (!trouble.empty()) ADD_FAILURE() << "stopping the mount at " << point << ": " << trouble;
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

#endif  // !_WIN32

}  // namespace xolt::cli_test

#endif  // XOLT_TOOLS_XOLT_TESTS_CLI_FIXTURE_H_
