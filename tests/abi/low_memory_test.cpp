// Allocations that fail inside the exports: every call that needs memory
// answers its own failure result when it can't have it, the state before
// the call stays usable, and a later call with memory works. The calls go
// through the 21 exports twice: linked into this program (both systems) and
// through the loaded product where it shares this program's operator new
// (Linux). Failures come from the allocation hook (support/alloc_faults.h),
// the nth allocation of a call failing for n = 1, 2, ... until the call runs
// without one, and, on Linux, from a real address-space limit in a child.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authoring/lzu_packer.h"
#include "authoring/volume_writer.h"
#include "support/alloc_faults.h"
#include "support/host_library.h"
#include "support/temp_dir.h"
#include "xolt32g.h"

#if defined(_WIN32)
// Declared by hand so that <windows.h> stays inside the platform layer.
extern "C" {
__declspec(dllimport) void* __stdcall VirtualAlloc(void* address, unsigned long size,
                                                   unsigned long type, unsigned long protect);
__declspec(dllimport) int __stdcall VirtualFree(void* address, unsigned long size,
                                                unsigned long type);
}
#else
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace xolt {
namespace {

using test::FailingAllocations;

// The exports, from one of the two places.
struct Api {
  decltype(&xol_fopen) fopen;
  decltype(&xol_fclose) fclose;
  decltype(&xol_fread) fread;
  decltype(&xol_fseek) fseek;
  decltype(&xol_fseekrel) fseekrel;
  decltype(&xol_ftell) ftell;
  decltype(&xol_fexists) fexists;
  decltype(&xol_fdirexists) fdirexists;
  decltype(&xol_changedir) changedir;
  decltype(&xol_getdir) getdir;
  decltype(&xol_findopen) findopen;
  decltype(&xol_findnext) findnext;
  decltype(&xol_findclose) findclose;
  decltype(&xol_searchfile) searchfile;
  decltype(&xol_getlasterror) getlasterror;
  decltype(&xol_initall) initall;
  decltype(&xol_exitall) exitall;
  decltype(&xol_ffilesize) ffilesize;
  decltype(&GetFileInfo) getfileinfo;
  decltype(&xol_setOption) setoption;
  decltype(&xol_GetOption) getoption;
};

Api LinkedApi() {
  return {&xol_fopen,    &xol_fclose,   &xol_fread,      &xol_fseek,      &xol_fseekrel,
          &xol_ftell,    &xol_fexists,  &xol_fdirexists, &xol_changedir,  &xol_getdir,
          &xol_findopen, &xol_findnext, &xol_findclose,  &xol_searchfile, &xol_getlasterror,
          &xol_initall,  &xol_exitall,  &xol_ffilesize,  &GetFileInfo,    &xol_setOption,
          &xol_GetOption};
}

#define XOLT_FROM(library, name) XOLT_HOST_EXPORT(library, name)
Api ProductApi(const test::HostLibrary& l) {
  return {XOLT_FROM(l, xol_fopen),     XOLT_FROM(l, xol_fclose),     XOLT_FROM(l, xol_fread),
          XOLT_FROM(l, xol_fseek),     XOLT_FROM(l, xol_fseekrel),   XOLT_FROM(l, xol_ftell),
          XOLT_FROM(l, xol_fexists),   XOLT_FROM(l, xol_fdirexists), XOLT_FROM(l, xol_changedir),
          XOLT_FROM(l, xol_getdir),    XOLT_FROM(l, xol_findopen),   XOLT_FROM(l, xol_findnext),
          XOLT_FROM(l, xol_findclose), XOLT_FROM(l, xol_searchfile), XOLT_FROM(l, xol_getlasterror),
          XOLT_FROM(l, xol_initall),   XOLT_FROM(l, xol_exitall),    XOLT_FROM(l, xol_ffilesize),
          XOLT_FROM(l, GetFileInfo),   XOLT_FROM(l, xol_setOption),  XOLT_FROM(l, xol_GetOption)};
}
#undef XOLT_FROM

std::string Noise(size_t size) {
  std::string out;
  for (uint32_t x = 7; out.size() < size;) {
    x = x * 1103515245u + 12345u;
    out += static_cast<char>(x >> 16);
  }
  return out;
}

std::string Text(size_t size) {
  std::string out;
  while (out.size() < size) out += "merged directory of volumes " + std::to_string(out.size());
  out.resize(size);
  return out;
}

enum class Where { kLinked, kProduct };

class LowMemoryTest : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    if (GetParam() == Where::kProduct) {
      if (!test::ProductSharesAllocator()) {
        GTEST_SKIP() << "the DLL allocates with its own run-time, which the hook can't reach";
      }
      library_ = std::make_unique<test::HostLibrary>(test::HostLibrary::ProductPath());
      ASSERT_TRUE(library_->loaded()) << library_->error();
      api_ = ProductApi(*library_);
    } else {
      api_ = LinkedApi();
    }
    authoring::VolumeWriter writer(1);
    for (const auto& [path, bytes] : Files()) {
      writer.AddFile(path, path.ends_with(".LZU") ? authoring::PackLzu(bytes) : bytes);
    }
    ASSERT_TRUE(writer.WriteTo((folder_.path() / "V.XOL").string()));
    folder_.Write("XOLT.CFG", authoring::ConfigText({"V.XOL"}));
    folder_.Write("DISK.TXT", "on the disk only");
    folder_.Write("DATA/ODD.TXT", "a disk file in a folder of the volume");
    ASSERT_EQ(Start(), 0) << LastError();
  }
  void TearDown() override {
    if (api_.exitall) {
      api_.setoption(OPTION_WHOLEFILELIMIT, 0x91000);
      api_.exitall();
    }
  }

  static const std::vector<std::pair<std::string, std::string>>& Files() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"DATA\\TINY.TXT", "tiny"},   {"DATA\\A.TXT", Text(3000)}, {"DATA\\BIG.BIN", Noise(700000)},
        {"DATA\\P.LZU", Text(60000)}, {"DATA\\SUB\\X.TXT", "x"},   {"TOP.TXT", "top of the tree"},
    };
    return files;
  }
  static std::string Content(const std::string& path) {
    for (const auto& [name, bytes] : Files()) {
      if (name == path) return bytes;
    }
    return "on the disk only";
  }

  int32_t Start() {
    int32_t drives = -99, discs = -99;
    const int32_t rc = api_.initall(0, "", &drives, &discs);
    EXPECT_NE(drives, -99) << "the drive count was not written";
    EXPECT_NE(discs, -99) << "the disc count was not written";
    return rc;
  }
  std::string LastError() {
    char buffer[1100];
    api_.getlasterror(buffer);
    return buffer;
  }
  // The rest of an open file, or "read failed: " and the error.
  std::string ReadRest(int32_t handle) {
    std::string out;
    char piece[4000];
    for (int32_t got = 1; got > 0;) {
      got = api_.fread(handle, piece, sizeof piece);
      if (got < 0) return "read failed: " + LastError();
      out.append(piece, static_cast<size_t>(got));
    }
    return out;
  }
  std::string ReadAll(const char* path, int32_t mode) {
    const int32_t handle = api_.fopen(path, mode);
    if (handle < 0) return "open failed: " + LastError();
    std::string out = ReadRest(handle);
    EXPECT_EQ(api_.fclose(handle), 0);
    return out;
  }
  // The names of a listing, "|" after each, or "failed: " and the error.
  std::string Listing(const char* path, int32_t flags) {
    const int32_t handle = api_.findopen(path, flags);
    if (handle < 0) return "failed: " + LastError();
    return handle == 0 ? "" : RestOfListing(handle);
  }
  std::string RestOfListing(int32_t handle) {
    std::string out;
    FindEntry entry;
    for (int32_t more = 1; more == 1;) {
      more = api_.findnext(handle, &entry);
      if (more < 0) return "failed: " + LastError();
      out += std::string(entry.Name, strnlen(entry.Name, sizeof entry.Name)) + "|";
    }
    return out;
  }
  void ExpectNoTemporaryFile() {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
  // No slot of the file table is held but the `held` ones: each of the
  // other opens of the ten slots gets one.
  void ExpectEverySlotFree(int held) {
    std::vector<int32_t> handles;
    for (int i = held; i < 10; ++i) handles.push_back(api_.fopen("TOP.TXT", FOPEN_VOLUMES));
    for (int32_t h : handles) {
      EXPECT_GE(h, 0) << "a slot stayed taken";
      if (h >= 0) api_.fclose(h);
    }
  }

  // Runs call with the nth allocation failing (and each after it, with
  // every_later) for n = 1, 2, ... until a run in which none failed, and
  // hands each result to check with whether something failed in it.
  // prepare, when given, runs before each call with memory.
  void Sweep(bool every_later, const std::function<int32_t()>& call,
             const std::function<void(int32_t, bool)>& check,
             const std::function<void()>& prepare = nullptr) {
    for (uint64_t n = 1; n <= 200000; ++n) {
      SCOPED_TRACE(testing::Message() << "allocation " << n << " failed"
                                      << (every_later ? " and every later one" : ""));
      if (prepare) prepare();
      int32_t result = 0;
      uint64_t failed = 0;
      {
        FailingAllocations plan(n, every_later);
        result = call();
        failed = plan.Failed();
      }
      check(result, failed != 0);
      if (failed == 0 || HasFatalFailure()) return;
    }
    ADD_FAILURE() << "the call never ran without a failed allocation";
  }

  test::TempDir folder_;
  std::unique_ptr<test::HostLibrary> library_;
  Api api_{};
};

INSTANTIATE_TEST_SUITE_P(Exports, LowMemoryTest, ::testing::Values(Where::kLinked, Where::kProduct),
                         [](const auto& param_info) {
                           return param_info.param == Where::kLinked ? "Linked" : "Product";
                         });

// A start fails with "Out of Memory" and leaves the library stopped; the
// next start, with memory, mounts the same files. Cold (the map is built),
// warm (the map is kept) and without a configuration (the default one is
// written, and lists the volume by its wildcard), with memory gone for good
// and for one allocation only.
TEST_P(LowMemoryTest, StartFailsCleanlyAndTheNextOneWorks) {
  enum class Kind { kCold, kWarm, kNoConfiguration };
  for (const Kind kind : {Kind::kCold, Kind::kWarm, Kind::kNoConfiguration}) {
    const bool cold = kind != Kind::kWarm;
    for (const bool every_later : {true, false}) {
      SCOPED_TRACE(kind == Kind::kCold   ? "cold start"
                   : kind == Kind::kWarm ? "warm start"
                                         : "no configuration");
      Sweep(
          every_later,
          [&] {
            int32_t drives = -99, discs = -99;
            const int32_t rc = api_.initall(0, "", &drives, &discs);
            return drives == -99 || discs == -99 ? -99 : rc;  // both counts are written
          },
          [&](int32_t rc, bool failed) {
            if (rc != 0) {
              EXPECT_TRUE(failed);
              EXPECT_EQ(rc, -1);
              EXPECT_EQ(LastError(), "Err: -1: Can't start XOL-System (Out of Memory)");
              EXPECT_EQ(api_.fexists("TOP.TXT", EXISTS_VOLUME), 0) << "the library is not stopped";
              // Where memory came back at once, the temporary map is gone
              // already; otherwise after the next start at the latest.
              if (!every_later) ExpectNoTemporaryFile();
              ASSERT_EQ(Start(), 0) << LastError();
            }
            ExpectNoTemporaryFile();
            EXPECT_EQ(ReadAll("DATA\\P.LZU", FOPEN_VOLUMES), Content("DATA\\P.LZU"));
            EXPECT_EQ(Listing("", FIND_VOLUMES), "DATA|TOP.TXT|");
          },
          [&] {
            api_.exitall();
            if (cold) std::filesystem::remove(folder_.path() / "XOLT.DMP");
            if (kind == Kind::kNoConfiguration)
              std::filesystem::remove(folder_.path() / "XOLT.CFG");
          });
    }
  }
}

// Every way of opening a file: an open that can't get memory fails with
// error 2 and code 8, as a buffer that can't be had does; a handle opened
// before reads on, and no slot stays taken.
TEST_P(LowMemoryTest, OpenFailsWithCode8AndLeavesOtherHandlesAsTheyWere) {
  const struct {
    const char* path;
    int32_t mode;
    int32_t whole_file_limit;
    const char* what;
  } cases[] = {
      {"DATA\\TINY.TXT", FOPEN_VOLUMES, 0x91000, "shorter than a head"},
      {"DATA\\A.TXT", FOPEN_VOLUMES, 0x91000, "stored, held whole"},
      {"DATA\\BIG.BIN", FOPEN_VOLUMES, 0x91000, "stored, through the window"},
      {"DATA\\A.TXT", FOPEN_VOLUMES | FOPEN_NOBUFFER, 0x91000, "stored, unbuffered"},
      {"DATA\\P.LZU", FOPEN_VOLUMES, 0x91000, "packed, unpacked whole"},
      {"DATA\\P.LZU", FOPEN_VOLUMES, 100, "packed, as a stream"},
      {"DATA\\P.LZU", FOPEN_VOLUMES | FOPEN_RAW, 0x91000, "packed, delivered raw"},
      {"DISK.TXT", FOPEN_DISK, 0x91000, "on the disk"},
      {"\\data\\sub\\x.txt", FOPEN_VOLUMES | FOPEN_DISK, 0x91000, "rooted, either source"},
  };
  for (const auto& c : cases) {
    for (const bool every_later : {true, false}) {
      SCOPED_TRACE(c.what);
      api_.setoption(OPTION_WHOLEFILELIMIT, c.whole_file_limit);
      const int32_t before = api_.fopen("DATA\\BIG.BIN", FOPEN_VOLUMES);
      ASSERT_GE(before, 0) << LastError();
      char first[10];
      ASSERT_EQ(api_.fread(before, first, sizeof first), 10);
      std::string want = c.path[0] == '\\' ? "x" : Content(c.path);
      if (c.mode & FOPEN_RAW) want = authoring::PackLzu(want);
      Sweep(
          every_later, [&] { return api_.fopen(c.path, c.mode); },
          [&](int32_t handle, bool failed) {
            if (handle < 0) {
              EXPECT_TRUE(failed);
              EXPECT_EQ(handle, -2);
              EXPECT_EQ(LastError(), std::string("Err: -2: Can't find file: ") +
                                         (c.path[0] == '\\' ? c.path + 1 : c.path) + " Code: 8");
              ExpectEverySlotFree(1);
            } else {
              EXPECT_EQ(ReadRest(handle), want);
              EXPECT_EQ(api_.fclose(handle), 0);
            }
          });
      EXPECT_EQ(ReadRest(before), Content("DATA\\BIG.BIN").substr(10));
      EXPECT_EQ(api_.fclose(before), 0);
    }
  }
}

// A listing or a search that can't get memory fails with error 16 and its
// function's name; a listing opened before goes on, the current directory
// stays, and the same call with memory gives the whole answer.
TEST_P(LowMemoryTest, QueriesFailWithError16AndLeaveTheRestAsItWas) {
  ASSERT_EQ(api_.changedir("DATA"), 0) << LastError();
  const int32_t open_before = api_.findopen("", FIND_VOLUMES);
  ASSERT_GT(open_before, 0) << LastError();
  FindEntry entry;
  ASSERT_EQ(api_.findnext(open_before, &entry), 1);
  ASSERT_STREQ(entry.Name, "SUB");

  char found[1000];
  char dir[300];
  const struct {
    const char* what;
    std::function<int32_t()> call;
    std::function<void(int32_t)> on_success;
    const char* failure;
  } cases[] = {
      {"listing of the volumes", [&] { return api_.findopen("", FIND_VOLUMES); },
       [&](int32_t h) { EXPECT_EQ(RestOfListing(h), "SUB|A.TXT|BIG.BIN|P.LZU|TINY.TXT|"); },
       "Err: -16: Out of Memory-Resources in xol_findopen"},
      {"listing of both", [&] { return api_.findopen("", FIND_VOLUMES | FIND_DISK); },
       [&](int32_t h) { EXPECT_EQ(RestOfListing(h), "SUB|A.TXT|BIG.BIN|ODD.TXT|P.LZU|TINY.TXT|"); },
       "Err: -16: Out of Memory-Resources in xol_findopen"},
      {"listing of the disk", [&] { return api_.findopen("\\", FIND_DISK); },
       [&](int32_t h) { EXPECT_EQ(RestOfListing(h), "DATA|DISK.TXT|V.XOL|XOLT.CFG|XOLT.DMP|"); },
       "Err: -16: Out of Memory-Resources in xol_findopen"},
      {"search",
       [&] {
         std::memset(found, 'z', sizeof found);
         return api_.searchfile("x.txt", found);
       },
       [&](int32_t count) {
         EXPECT_EQ(count, 1);
         EXPECT_STREQ(found, "DATA\\SUB\\X.TXT");
       },
       "Err: -16: Out of Memory-Resources in xol_searchfile"},
      {"change of directory", [&] { return api_.changedir("sub"); },
       [&](int32_t) {
         api_.getdir(dir);
         EXPECT_STREQ(dir, "\\DATA\\SUB\\");
         EXPECT_EQ(api_.changedir("\\DATA"), 0);
       },
       "Err: -16: Out of Memory-Resources in xol_changedir"},
  };
  for (const auto& c : cases) {
    for (const bool every_later : {true, false}) {
      SCOPED_TRACE(c.what);
      Sweep(every_later, c.call, [&](int32_t rc, bool failed) {
        if (rc < 0) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(rc, -16);
          EXPECT_EQ(LastError(), c.failure);
          if (std::string(c.what) == "search") {
            EXPECT_STREQ(found, "");
          }
          api_.getdir(dir);
          EXPECT_STREQ(dir, "\\DATA\\");
        } else {
          c.on_success(rc);
        }
      });
    }
  }
  EXPECT_EQ(RestOfListing(open_before), "A.TXT|BIG.BIN|P.LZU|TINY.TXT|");
}

// Existence tests never fail: without memory for the disk's side they
// answer from the merged directory alone.
TEST_P(LowMemoryTest, ExistenceTestsAnswerWhatTheyCanSee) {
  ASSERT_EQ(api_.changedir("DATA"), 0) << LastError();
  const struct {
    const char* path;
    bool directory;
    int32_t want;  // with memory
  } cases[] = {
      {"A.TXT", false, EXISTS_VOLUME},
      {"ODD.TXT", false, EXISTS_DISK},
      {"\\DISK.TXT", false, EXISTS_DISK},
      {"\\DATA", true, EXISTS_VOLUME | EXISTS_DISK},
      {"SUB", true, EXISTS_VOLUME},
      {"NONE.TXT", false, 0},
      {"a-rather-longer-name-than-before.txt", false, 0},
  };
  for (const auto& c : cases) {
    for (const bool every_later : {true, false}) {
      SCOPED_TRACE(c.path);
      const auto test = c.directory ? api_.fdirexists : api_.fexists;
      Sweep(
          every_later, [&] { return test(c.path, EXISTS_VOLUME | EXISTS_DISK); },
          [&](int32_t got, bool failed) {
            if (failed) {
              EXPECT_TRUE(got == c.want || got == (c.want & EXISTS_VOLUME)) << got;
            } else {
              EXPECT_EQ(got, c.want);
            }
          });
    }
  }
}

// The calls that need no memory of their own answer as always while every
// allocation fails; the one that grows the file table fails with error 16
// and keeps the old table.
TEST_P(LowMemoryTest, CallsThatNeedNoMemoryWorkWithoutAny) {
  api_.setoption(OPTION_WHOLEFILELIMIT, 100);
  const int32_t stream = api_.fopen("DATA\\P.LZU", FOPEN_VOLUMES);
  const int32_t window = api_.fopen("DATA\\BIG.BIN", FOPEN_VOLUMES);
  ASSERT_GE(stream, 0) << LastError();
  ASSERT_GE(window, 0) << LastError();
  const int32_t listing = api_.findopen("DATA\\", FIND_VOLUMES);
  ASSERT_GT(listing, 0) << LastError();
  const std::string packed = Content("DATA\\P.LZU"), big = Content("DATA\\BIG.BIN");
  std::vector<char> piece(100000);
  FileInfoRecord info;
  FindEntry entry;
  char text[1100];
  const struct {
    const char* what;
    std::function<int32_t()> call;
    int32_t want;
    std::function<void()> then;
  } cases[] = {
      {"stream read", [&] { return api_.fread(stream, piece.data(), 50000); }, 50000,
       [&] { EXPECT_EQ(std::string(piece.data(), 50000), packed.substr(0, 50000)); }},
      {"stream seek forward", [&] { return api_.fseekrel(stream, 5000); }, 55000, nullptr},
      {"stream tell", [&] { return api_.ftell(stream); }, 55000, nullptr},
      {"window seek", [&] { return api_.fseek(window, 600000); }, 600000, nullptr},
      {"window read", [&] { return api_.fread(window, piece.data(), 100000); }, 100000,
       [&] { EXPECT_EQ(std::string(piece.data(), 100000), big.substr(600000)); }},
      {"size", [&] { return api_.ffilesize(window); }, 700000, nullptr},
      {"file info", [&] { return api_.getfileinfo(stream, &info); }, 0,
       [&] { EXPECT_STREQ(info.Name, "DATA\\P.LZU"); }},
      {"seek past the end", [&] { return api_.fseek(window, 800000); }, -11,
       [&] {
         EXPECT_EQ(LastError().rfind("Err: -11: Seek past end of file DATA\\BIG.BIN", 0), 0u);
       }},
      {"listing's next", [&] { return api_.findnext(listing, &entry); }, 1,
       [&] { EXPECT_STREQ(entry.Name, "SUB"); }},
      {"listing's close", [&] { return api_.findclose(listing); }, 0, nullptr},
      {"bad find handle", [&] { return api_.findnext(listing, &entry); }, -8,
       [&] { EXPECT_EQ(LastError(), "Err: -8: Find Handle invalid: " + std::to_string(listing)); }},
      {"directory", [&] { return api_.getdir(text); }, 1, [&] { EXPECT_STREQ(text, "\\"); }},
      {"present file", [&] { return api_.fexists("DATA\\A.TXT", EXISTS_VOLUME); }, EXISTS_VOLUME,
       nullptr},

      {"bad option", [&] { return api_.getoption(7); }, -17,
       [&] {
         EXPECT_EQ(LastError(), "Err: -17: Option ID invalid in function \"xol_getoption\"");
       }},
      {"close", [&] { return api_.fclose(stream); }, 0, nullptr},
      {"closed handle", [&] { return api_.ftell(stream); }, -6, nullptr},
      {"other close", [&] { return api_.fclose(window); }, 0, nullptr},
      {"more slots", [&] { return api_.setoption(OPTION_MAXFILES, 20); }, -16,
       [&] { EXPECT_EQ(LastError(), "Err: -16: Out of Memory-Resources in xol_setmaxfiles"); }},
      {"slots kept", [&] { return api_.getoption(OPTION_MAXFILES); }, 10, nullptr},
      {"stop", [&] { return api_.exitall(); }, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t got = 0;
    {
      FailingAllocations nothing_at_all(1);
      got = c.call();
    }
    EXPECT_EQ(got, c.want);
    if (c.then) c.then();
  }
  ASSERT_EQ(Start(), 0) << LastError();
  EXPECT_EQ(ReadAll("DATA\\A.TXT", FOPEN_VOLUMES), Content("DATA\\A.TXT"));
}

// An error text that finds no memory for itself is still told, cut to the
// room kept for it; a short one whole.
TEST_P(LowMemoryTest, ErrorTextsAreToldWithoutMemory) {
  const std::string long_path(3000, 'q');
  int32_t short_rc = 0, long_rc = 0;
  {
    FailingAllocations nothing_at_all(1);
    short_rc = api_.fopen("NONE.TXT", FOPEN_VOLUMES);
  }
  EXPECT_EQ(short_rc, -2);
  EXPECT_EQ(LastError(), "Err: -2: Can't find file: NONE.TXT Code: 255");
  {
    FailingAllocations nothing_at_all(1);
    long_rc = api_.fopen(long_path.c_str(), FOPEN_VOLUMES);
  }
  EXPECT_EQ(long_rc, -2);
  const std::string text = LastError();
  EXPECT_EQ(text.size(), 1024u);
  EXPECT_EQ(text.rfind("Err: -2: Can't find file: qqq", 0), 0u) << text;
}

#if !defined(_WIN32)
// What the process has open, by descriptor count.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Calls that fail part-way leave nothing open behind them: once the
// library is stopped, the process holds the descriptors it held before.
TEST_P(LowMemoryTest, FailedCallsLeaveNoDescriptorOpen) {
  api_.exitall();
  const size_t before = OpenDescriptors();
  const auto ignore = [](int32_t, bool) {};
  for (const bool every_later : {true, false}) {
    Sweep(
        every_later, [&] { return Start(); }, ignore,
        [&] { std::filesystem::remove(folder_.path() / "XOLT.DMP"); });
    Sweep(
        every_later, [&] { return Start(); }, ignore);
    for (const char* path : {"DATA\\A.TXT", "DATA\\BIG.BIN", "DATA\\P.LZU", "DISK.TXT"}) {
      Sweep(
          every_later, [&] { return api_.fopen(path, FOPEN_VOLUMES | FOPEN_DISK); },
          [&](int32_t handle, bool) {
            if (handle >= 0) api_.fclose(handle);
          });
    }
    Sweep(
        every_later, [&] { return api_.findopen("DATA\\", FIND_VOLUMES | FIND_DISK); },
        [&](int32_t handle, bool) { api_.findclose(handle); });
  }
  api_.exitall();
  EXPECT_EQ(OpenDescriptors(), before);
}
#endif

// A load that finds no memory for the library's state leaves it unbuilt;
// each call then answers its failure result until one finds memory and
// builds it, after which the library works as if just loaded.
TEST(LowMemoryLoadTest, ALoadWithoutMemoryBuildsTheLibraryAtALaterCall) {
  if (!test::ProductSharesAllocator()) {
    GTEST_SKIP() << "the DLL allocates with its own run-time, which the hook can't reach";
  }
  const std::string path = test::HostLibrary::ProductPath();
  std::optional<test::HostLibrary> library;  // in place: the load is the only thing to fail
  {
    FailingAllocations nothing_at_all(1);
    library.emplace(path);
  }
  ASSERT_TRUE(library->loaded()) << library->error();
  const Api api = ProductApi(*library);
  char text[64];
  int32_t drives = -99, discs = -99;
  int32_t start = 0, slots = 0, exists = 0;
  {
    FailingAllocations nothing_at_all(1);
    start = api.initall(0, "", &drives, &discs);
    slots = api.getoption(OPTION_MAXFILES);
    exists = api.fexists("TOP.TXT", EXISTS_VOLUME | EXISTS_DISK);
    std::memset(text, 'z', sizeof text);
    api.getlasterror(text);
  }
  EXPECT_EQ(start, -1);
  EXPECT_EQ(drives, 0);
  EXPECT_EQ(discs, 0);
  EXPECT_EQ(slots, -16);
  EXPECT_EQ(exists, 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(api.getoption(OPTION_MAXFILES), 10);  // built now, as if just loaded
  EXPECT_EQ(api.getoption(OPTION_WHOLEFILELIMIT), 0x91000);
}

#if !defined(_WIN32)
#if defined(__SANITIZE_ADDRESS__)
#define XOLT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XOLT_ASAN 1
#endif
#endif

// A real address-space limit, as a 32-bit host that has used most of its
// memory meets it: the product in a child whose limit lies a little above
// what it uses when the call begins. The table has 65,534 entries, so a
// start needs several MiB and a listing of its root about 5 MiB.
class AddressSpaceLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(XOLT_ASAN)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit allows";
#endif
    authoring::VolumeWriter writer(1);
    for (int i = 0; i < 65534; ++i) writer.AddFile("F" + std::to_string(i), "");
    ASSERT_TRUE(writer.WriteTo((folder_.path() / "BIG.XOL").string()));
    folder_.Write("XOLT.CFG", authoring::ConfigText({"BIG.XOL"}));
    library_ = std::make_unique<test::HostLibrary>(test::HostLibrary::ProductPath());
    ASSERT_TRUE(library_->loaded()) << library_->error();
    api_ = ProductApi(*library_);
  }

  // Runs steps in a child with the limit set `room` bytes above what the
  // child has mapped at that moment; the child's findings come back as text,
  // empty when all held ("failed:" from limited is a sound failure, after
  // which after runs too).
  std::string InChild(size_t room, const std::function<std::string(const Api&)>& before,
                      const std::function<std::string(const Api&)>& limited,
                      const std::function<std::string(const Api&)>& after) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_ends[0]);
      // A fixed threshold: the allocator would otherwise raise it after a
      // large block is freed and serve the next one from heap already
      // mapped, which the limit doesn't see, so whether a call fails would
      // hang on what came before it.
      mallopt(M_MMAP_THRESHOLD, 128 * 1024);
      std::string found = before(api_);
      rlimit old{};
      getrlimit(RLIMIT_AS, &old);
      if (found.empty()) {
        found.reserve(4096);
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
          std::fclose(statm);
        }
        rlimit tight = old;
        tight.rlim_cur =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
        setrlimit(RLIMIT_AS, &tight);
        found = limited(api_);
        setrlimit(RLIMIT_AS, &old);
        if (found.empty() || found == "failed:") found += after(api_);
      }
      const ssize_t ignored = write(pipe_ends[1], found.data(), found.size());
      (void)ignored;
      _exit(0);
    }
    close(pipe_ends[1]);
    std::string found;
    char piece[512];
    for (ssize_t got; (got = read(pipe_ends[0], piece, sizeof piece)) > 0;) {
      found.append(piece, static_cast<size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return "the child died (status " + std::to_string(status) + "); it said: " + found;
    }
    return found;
  }

  static int32_t Start(const Api& api) {
    int32_t drives = 0, discs = 0;
    return api.initall(0, "", &drives, &discs);
  }
  static std::string LastError(const Api& api) {
    char buffer[1100];
    api.getlasterror(buffer);
    return buffer;
  }
  static int32_t Count(const Api& api, int32_t handle) {
    FindEntry entry;
    int32_t count = 0;
    for (int32_t more = handle > 0 ? 1 : 0; more == 1; ++count) more = api.findnext(handle, &entry);
    return count;
  }

  test::TempDir folder_;
  std::unique_ptr<test::HostLibrary> library_;
  Api api_{};
};

TEST_F(AddressSpaceLimitTest, AStartFailsAndTheNextOneWorks) {
  const auto nothing = [](const Api&) { return std::string(); };
  int failures = 0;
  for (const bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "the map kept" : "the map built");
    if (warm) {
      ASSERT_EQ(Start(api_), 0) << LastError(api_);
      api_.exitall();
    }
    for (const size_t room : {size_t{1} << 20, size_t{3} << 20, size_t{8} << 20}) {
      SCOPED_TRACE(testing::Message() << room << " bytes of room");
      const std::string found = InChild(
          room, nothing,
          [&](const Api& api) -> std::string {
            const int32_t rc = Start(api);
            if (rc == 0) return api.fexists("F7", EXISTS_VOLUME) == EXISTS_VOLUME ? "" : "lost F7";
            const std::string text = LastError(api);
            if (rc != -1 || text != "Err: -1: Can't start XOL-System (Out of Memory)") {
              return "start: " + std::to_string(rc) + " " + text;
            }
            if (api.fexists("F7", EXISTS_VOLUME) != 0) return "not stopped";
            return "failed:";
          },
          [&](const Api& api) -> std::string {
            if (Start(api) != 0) return "later start: " + LastError(api);
            const int32_t h = api.findopen("", FIND_VOLUMES);
            if (Count(api, h) != 65534) return "later listing: " + std::to_string(h);
            return "";
          });
      if (found.starts_with("failed:")) ++failures;
      EXPECT_TRUE(found.empty() || found == "failed:") << found;
    }
  }
  EXPECT_GT(failures, 0) << "no limit made a start fail: the test proves nothing";
}

TEST_F(AddressSpaceLimitTest, ARootListingFailsAndOthersGoOn) {
  const std::string found = InChild(
      size_t{1} << 20,
      [](const Api& api) -> std::string {
        if (Start(api) != 0) return "start: " + LastError(api);
        const int32_t h = api.findopen("", FIND_VOLUMES);
        FindEntry entry;
        if (h != 1 || api.findnext(h, &entry) != 1) return "first listing";
        return "";
      },
      [](const Api& api) -> std::string {
        // A listing merged with the disk copies the folder and can't have
        // the room; one of the volumes alone walks the table and needs none.
        const int32_t rc = api.findopen("", FIND_VOLUMES | FIND_DISK);
        if (rc != -16 || LastError(api) != "Err: -16: Out of Memory-Resources in xol_findopen") {
          return "limited merged listing: " + std::to_string(rc) + " " + LastError(api);
        }
        const int32_t walking = api.findopen("", FIND_VOLUMES);
        if (walking < 1) return "limited walking listing: " + std::to_string(walking);
        if (Count(api, walking) != 65534) return "the walking listing lost entries";
        return "";
      },
      [](const Api& api) -> std::string {
        if (Count(api, 1) != 65533) return "the first listing lost entries";
        if (Count(api, api.findopen("", FIND_VOLUMES)) != 65534) return "later listing";
        return "";
      });
  EXPECT_EQ(found, "");
}
#endif  // !_WIN32

#if defined(_WIN32)
// The address space of this 32-bit process used up but for `room` bytes, as
// a game that has used most of its 2 GB leaves it: reserved in blocks from
// 64 MiB down to 64 KiB until none is left, then some given back. The DLL
// allocates through the system's heap, which then finds no room to grow.
class AddressSpaceHog {
 public:
  explicit AddressSpaceHog(size_t room) {
    constexpr unsigned long kReserve = 0x2000, kNoAccess = 0x01;
    blocks_.reserve(65536);
    for (unsigned long size = 64ul << 20; size >= 64ul << 10; size /= 2) {
      while (blocks_.size() < blocks_.capacity()) {
        void* block = VirtualAlloc(nullptr, size, kReserve, kNoAccess);
        if (!block) break;
        blocks_.push_back({block, size});
      }
    }
    for (size_t freed = 0; freed < room && !blocks_.empty(); blocks_.pop_back()) {
      freed += blocks_.back().size;
      VirtualFree(blocks_.back().address, 0, kRelease);
    }
  }
  ~AddressSpaceHog() {
    for (const Block& b : blocks_) VirtualFree(b.address, 0, kRelease);
  }
  AddressSpaceHog(const AddressSpaceHog&) = delete;
  AddressSpaceHog& operator=(const AddressSpaceHog&) = delete;

 private:
  static constexpr unsigned long kRelease = 0x8000;
  struct Block {
    void* address;
    unsigned long size;
  };
  std::vector<Block> blocks_;
};

// The DLL under a real shortage of address space, through its exports: a
// start of a 65,534-entry table and a listing of its root fail with their
// failure results or succeed, and with the space back everything works.
TEST(AddressSpaceLimitTest, TheDllFailsCleanlyWithoutAddressSpace) {
  test::TempDir folder;
  authoring::VolumeWriter writer(1);
  for (int i = 0; i < 65534; ++i) writer.AddFile("F" + std::to_string(i), "");
  ASSERT_TRUE(writer.WriteTo((folder.path() / "BIG.XOL").string()));
  folder.Write("XOLT.CFG", authoring::ConfigText({"BIG.XOL"}));
  test::HostLibrary library(test::HostLibrary::ProductPath());
  ASSERT_TRUE(library.loaded()) << library.error();
  const Api api = ProductApi(library);
  const auto count = [&](int32_t handle) {
    FindEntry entry;
    int32_t n = 0;
    for (int32_t more = handle > 0 ? 1 : 0; more == 1; ++n) more = api.findnext(handle, &entry);
    return n;
  };
  int failures = 0;
  for (const bool warm : {false, true}) {
    for (const size_t room : {size_t{1} << 20, size_t{3} << 20, size_t{8} << 20}) {
      SCOPED_TRACE(testing::Message() << (warm ? "warm, " : "cold, ") << room << " bytes");
      api.exitall();
      if (!warm) std::filesystem::remove(folder.path() / "XOLT.DMP");
      int32_t drives = -99, discs = -99, rc = 0, exists = 0;
      char text[300] = {};
      {
        AddressSpaceHog hog(room);
        rc = api.initall(0, "", &drives, &discs);
        if (rc != 0) exists = api.fexists("F7", EXISTS_VOLUME);
        api.getlasterror(text);
      }
      EXPECT_NE(drives, -99);
      EXPECT_NE(discs, -99);
      if (rc != 0) {
        ++failures;
        EXPECT_EQ(rc, -1);
        EXPECT_STREQ(text, "Err: -1: Can't start XOL-System (Out of Memory)");
        EXPECT_EQ(exists, 0) << "the library is not stopped";
        ASSERT_EQ(api.initall(0, "", &drives, &discs), 0);
      }
      const int32_t first = api.findopen("", FIND_VOLUMES);
      FindEntry entry;
      ASSERT_EQ(api.findnext(first, &entry), 1);
      int32_t listing = 0;
      {
        AddressSpaceHog hog(room);
        listing = api.findopen("", FIND_VOLUMES);
        api.getlasterror(text);
      }
      if (listing < 0) {
        ++failures;
        EXPECT_EQ(listing, -16);
        EXPECT_STREQ(text, "Err: -16: Out of Memory-Resources in xol_findopen");
      } else {
        EXPECT_EQ(count(listing), 65534);
      }
      EXPECT_EQ(count(first), 65533);
    }
  }
  EXPECT_GT(failures, 0) << "no shortage made a call fail: the test proves nothing";
  api.exitall();
}
#endif  // _WIN32

}  // namespace
}  // namespace xolt
