// A game folder that others write too: links planted at the names of our
// temporary files, several processes starting in the folder at once while
// its volumes are replaced, and a process short of file descriptors. Each
// meets the product through its exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "abi/product_fixture.h"
#include "authoring/volume_writer.h"
#include "platform/platform.h"
#include "support/test_data.h"
#include "util/file_tool.h"
#include "util/little_endian.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace xolt::test {
namespace {

namespace fs = std::filesystem;
using authoring::VolumeWriter;

constexpr char kDefaultConfig[] = "[XOLT]\r\n*.XOL\r\n[END]\r\n";

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of file k, the same in every version of the volumes.
std::string Content(int k) { return Noise(1000 + 700 * k, static_cast<uint32_t>(k)); }

// A volume of files F0..F5 under DATA, with a padding file first whose size
// grows with the version, so each version has the files at other offsets.
VolumeWriter Volume(int32_t version) {
  VolumeWriter writer(version);
  writer.AddFile("DATA\\PAD", std::string(static_cast<size_t>(version % 7) * 4096 + 1, 'p'));
  for (int k = 0; k < 6; ++k) writer.AddFile("DATA\\F" + std::to_string(k), Content(k));
  return writer;
}

// Whether a map file's length is what its header announces (a map cut short
// or being written would not be).
bool MapIsWhole(const std::string& map) {
  if (map.size() < 32 || map.compare(0, 8, "XOLTMAP2") != 0) return false;
  const auto* raw = reinterpret_cast<const uint8_t*>(map.data());
  const uint64_t want = 32 + uint64_t{LoadLE32(raw + 28)} + uint64_t{LoadLE32(raw + 20)} * 84;
  return map.size() == want;
}

#ifdef _WIN32
// The name that Wine gives a path on the Unix side; empty when it gives none.
std::string UnixName(const fs::path& path) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  char* name = convert ? convert(path.wstring().c_str()) : nullptr;
  if (name == nullptr) return {};
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Runs a Unix program of the machine (which Wine starts as such) and waits
// until at exists, or no longer does: Wine neither waits for a Unix program
// nor tells its exit code. False when it didn't come to pass in five seconds.
bool RunUnix(const std::string& program, const std::string& arguments, const fs::path& at,
             bool exists) {
  std::string command = program + " " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int look = 0; look < 500; ++look) {
    std::error_code error;
    if (fs::exists(at, error) == exists) return true;  // a link shows as what it leads to
    Sleep(10);
  }
  return false;
}
#endif

// Makes a symbolic link at `at` to target, and removes it. Under Wine the
// link is made on the Unix side of the prefix, as a user of the machine
// makes one, which Wine's own calls would follow. The test's folders hold
// no blanks, so the names need no quotes.
bool MakeSymlink(const fs::path& target, const fs::path& at) {
#ifdef _WIN32
  const std::string from = UnixName(target), to = UnixName(at);
  return !from.empty() && !to.empty() && RunUnix("Z:\\bin\\ln", "-s " + from + " " + to, at, true);
#else
  std::error_code error;
  fs::create_symlink(target, at, error);
  return !error;
#endif
}
void RemoveLink(const fs::path& at) {
#ifdef _WIN32
  const std::string name = UnixName(at);
  if (!name.empty()) RunUnix("Z:\\bin\\rm", "-f " + name, at, false);
#else
  std::error_code error;
  fs::remove(at, error);
#endif
}

class SharedFolderTest : public ProductTest {
 protected:
  // The test program itself, run again with one test selected and the
  // environment of this process; its exit code (0: every test passed).
  static int RunSelfCopies(const std::string& filter, int copies) {
    std::vector<int> codes(static_cast<size_t>(copies), -1);
#ifdef _WIN32
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return -1;
    std::vector<PROCESS_INFORMATION> running;
    for (int i = 0; i < copies; ++i) {
      std::string command =
          std::string("\"") + self + "\" --gtest_brief=1 --gtest_filter=" + filter;
      STARTUPINFOA startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process{};
      if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return -1;
      }
      running.push_back(process);
    }
    int worst = 0;
    for (PROCESS_INFORMATION& process : running) {
      WaitForSingleObject(process.hProcess, INFINITE);
      DWORD code = 1;
      GetExitCodeProcess(process.hProcess, &code);
      if (code != 0) worst = static_cast<int>(code);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    return worst;
#else
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter_argument = "--gtest_filter=" + filter;
    std::vector<pid_t> running;
    for (int i = 0; i < copies; ++i) {
      const pid_t child = fork();
      if (child < 0) return -1;
      if (child == 0) {
        execl(self.c_str(), self.c_str(), "--gtest_brief=1", filter_argument.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      running.push_back(child);
    }
    int worst = 0;
    for (pid_t child : running) {
      int status = 0;
      if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        worst = -1;
      } else if (WEXITSTATUS(status) != 0 && worst == 0) {
        worst = WEXITSTATUS(status);
      }
    }
    return worst;
#endif
  }
  static void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
    _putenv_s(name, value.c_str());
#else
    if (value.empty()) {
      unsetenv(name);
    } else {
      setenv(name, value.c_str(), 1);
    }
#endif
  }
};

// Links and files planted where a start writes its temporary files (the
// old fixed names, and the first names of this process), pointing to files
// outside the game folder: those files are never written, the start works,
// and no file of ours is left behind. Without a configuration the start
// writes the default one the same way.
TEST_F(SharedFolderTest, NothingPlantedAtATemporaryNameIsWrittenThrough) {
  const fs::path outside =
      folder_.path().parent_path() / (folder_.path().filename().string() + "-o");
  fs::create_directories(outside);
  const uint32_t pid = MakeHostPlatform()->ProcessId();
  std::vector<std::string> names = {"XOLT.DMP.tmp", "XOLT.CFG.tmp"};
  for (int attempt = 0; attempt < 3; ++attempt) {
    names.push_back(FileTool::TemporaryName("XOLT.DMP", pid, attempt));
    names.push_back(FileTool::TemporaryName("XOLT.CFG", pid, attempt));
  }
  const struct {
    const char* name;
    std::function<void(const fs::path& target, const fs::path& at)> plant;
  } cases[] = {
      {"nothing planted", nullptr},
      {"hard links", [](const fs::path& t, const fs::path& at) { fs::create_hard_link(t, at); }},
      {"symbolic links",
       [](const fs::path& t, const fs::path& at) {
         ASSERT_TRUE(MakeSymlink(t, at)) << "no link at " << at.string();
       }},
  };
  WriteVolume("A.XOL", Volume(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder_.path() / "XOLT.DMP");
    fs::remove(folder_.path() / "XOLT.CFG");
    std::vector<std::string> planted;
    for (size_t i = 0; i < names.size() && c.plant; ++i) {
      const fs::path victim = outside / ("VICTIM" + std::to_string(i));
      std::ofstream(victim, std::ios::binary) << "victim";
      c.plant(victim, folder_.path() / names[i]);
      planted.push_back(names[i]);
    }
    std::sort(planted.begin(), planted.end());
    ASSERT_EQ(Start(), 0) << TakeLastError();
    EXPECT_EQ(ReadAll("DATA\\F2", FOPEN_VOLUMES), Content(2));
    XOLT_HOST_EXPORT(*library_, xol_exitall)();
    for (size_t i = 0; i < planted.size(); ++i) {
      EXPECT_EQ(FileBytes(outside / ("VICTIM" + std::to_string(i))), "victim") << names[i];
    }
    EXPECT_EQ(folder_.Read("XOLT.CFG"), kDefaultConfig);
    EXPECT_TRUE(MapIsWhole(folder_.Read("XOLT.DMP")));
    EXPECT_EQ(folder_.Temporaries(), planted);
    ASSERT_EQ(Start(), 0) << TakeLastError();  // over the map the first start wrote
    EXPECT_EQ(ReadAll("DATA\\F5", FOPEN_VOLUMES), Content(5));
    XOLT_HOST_EXPORT(*library_, xol_exitall)();
    for (const std::string& name : planted) RemoveLink(folder_.path() / name);
  }
  fs::remove_all(outside);
}

constexpr char kSharedFolder[] = "XOLT_TEST_SHARED_FOLDER";
constexpr int kWorkerRounds = 40;

// One of the processes that SeveralProcessesStartInOneFolder runs: starts,
// reads every file and stops, again and again, in the folder it is given.
// Every start succeeds, every byte read is right (an open may only fail
// because its volume was replaced since the start, code 1006, or is being
// replaced this moment, which Windows refuses with code 32), and the map
// is, whenever it is looked at, absent or whole.
TEST_F(SharedFolderTest, WorkerStartsReadsAndStops) {
  const char* folder = std::getenv(kSharedFolder);
  if (folder == nullptr) GTEST_SKIP() << "run by SeveralProcessesStartInOneFolder";
  fs::current_path(folder);
  for (int round = 0; round < kWorkerRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Start(), 0) << TakeLastError();
    for (int k = 0; k < 6; ++k) {
      const std::string path = "DATA\\F" + std::to_string(k);
      const std::string got = ReadAll(path.c_str(), FOPEN_VOLUMES);
      if (got.rfind("open failed: ", 0) == 0 || got.rfind("read failed: ", 0) == 0) {
        EXPECT_TRUE(got.find("Code: 1006") != std::string::npos ||
                    got.find("Code: 32") != std::string::npos)
            << got;
      } else {
        EXPECT_TRUE(got == Content(k)) << path << ": wrong bytes";
      }
    }
    XOLT_HOST_EXPORT(*library_, xol_exitall)();
    std::error_code error;
    if (fs::exists("XOLT.DMP", error)) {
      const std::string map = FileBytes("XOLT.DMP");
      // Empty only when it was renamed away between the check and the read.
      if (!map.empty()) {
        EXPECT_TRUE(MapIsWhole(map)) << "a map of " << map.size() << " bytes";
      }
    }
  }
}

// Eight processes start, read and stop in one folder at the same time, with
// a control where the volumes stay as they are and a row where one is
// replaced (written beside it and renamed over it) again and again
// meanwhile. Every start succeeds, no wrong byte is read, no temporary file
// is left, and a start afterwards works.
TEST_F(SharedFolderTest, SeveralProcessesStartInOneFolder) {
  if (std::getenv(kSharedFolder) != nullptr) GTEST_SKIP() << "a worker runs no workers";
  WriteVolume("A.XOL", Volume(1));
  WriteConfig({"A.XOL", "B.XOL"});
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "B.XOL replaced meanwhile" : "the volumes stay as they are");
    WriteVolume("B.XOL", Volume(2));
    std::atomic<bool> done{false};
    std::thread replacer([&] {
      for (int32_t version = 3; replacing && !done; ++version) {
        ASSERT_TRUE(Volume(version).WriteTo((folder_.path() / "B.NEW").string()));
        // Where open files can't be replaced (Windows) the rename may fail
        // while a worker reads B; the next version tries again.
        std::error_code busy;
        fs::rename(folder_.path() / "B.NEW", folder_.path() / "B.XOL", busy);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    SetEnvironment(kSharedFolder, folder_.path().string());
    const int code = RunSelfCopies("SharedFolderTest.WorkerStartsReadsAndStops", 8);
    SetEnvironment(kSharedFolder, "");
    done = true;
    replacer.join();
    EXPECT_EQ(code, 0) << "a worker failed (its output is above)";
    EXPECT_TRUE(folder_.Temporaries().empty());
    EXPECT_TRUE(MapIsWhole(folder_.Read("XOLT.DMP")));
    ASSERT_EQ(Start(), 0) << TakeLastError();
    EXPECT_EQ(ReadAll("DATA\\F3", FOPEN_VOLUMES), Content(3));
    XOLT_HOST_EXPORT(*library_, xol_exitall)();
  }
}

#ifndef _WIN32
// A process with few file descriptors to spare starts over 20 volumes: a
// build needs no more than a few at once, so the start works and serves
// every volume. With none to spare the configuration can't be read, and the
// start fails as one whose configuration lists nothing.
TEST_F(SharedFolderTest, AStartShortOfFileDescriptors) {
  std::vector<std::string> lines;
  for (int v = 0; v < 20; ++v) {
    const std::string name = "V" + std::to_string(v) + ".XOL";
    WriteVolume(name, VolumeWriter(v + 1).AddFile("F" + std::to_string(v), Content(v % 6)));
    lines.push_back(name);
  }
  WriteConfig(lines);
  const struct {
    const char* name;
    int spare;  // descriptors beyond those open now
    const char* error;
  } cases[] = {
      {"plenty", 64, nullptr},
      {"three to spare", 3, nullptr},
      {"none to spare", 0, "Err: -1: Can't start XOL-System (No Files)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder_.path() / "XOLT.DMP");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Every free number below the highest open one is filled, so the
      // limit counts exactly what is spare.
      int highest = 2;
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
      }
      for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd <= highest;) {
        fd = open("/dev/null", O_RDONLY);
        if (fd > highest) close(fd);
      }
      const auto most = static_cast<rlim_t>(highest + 1 + c.spare);
      const rlimit limit{most, most};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
      const int32_t rc = Start();
      const std::string error = rc == 0 ? "" : TakeLastError();
      if (c.error != nullptr) {
        if (rc == -1 && error == c.error) _exit(0);
        fprintf(stderr, "start: %d %s\n", rc, error.c_str());
        _exit(3);
      }
      if (rc != 0) _exit(4);
      for (int v = 0; v < 20; ++v) {
        const std::string path = "F" + std::to_string(v);
        if (Exists(path.c_str()) <= 0) _exit(5);
      }
      _exit(ReadAll("F19", FOPEN_VOLUMES) == Content(19 % 6) ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: no limit, 3: another error, 4: no start, 5: a file missing or wrong";
  }
}
#endif

}  // namespace
}  // namespace xolt::test
