// The product on the files a user's machine really has where it expects its
// own: FIFOs, devices and links to them, maps whose table lies, volumes
// replaced or rebuilt under a loaded or recorded table. Each case goes
// through the exports, as a host would meet it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "abi/product_fixture.h"
#include "authoring/volume_writer.h"
#include "support/win32_file_calls.h"
#include "xolt32g.h"

namespace xolt {
namespace {

namespace fs = std::filesystem;

class OddFilesTest : public test::ProductTest {
 protected:
  // The names that a listing of the pattern gives, each followed by a blank.
  std::string List(const char* pattern, int32_t flags) {
    const int32_t find = XOLT_HOST_EXPORT(*library_, xol_findopen)(pattern, flags);
    if (find < 1) return "open failed: " + TakeLastError();
    std::string names;
    FindEntry entry;
    for (int32_t more = 1; more == 1;) {
      std::memset(&entry, 0, sizeof entry);
      more = XOLT_HOST_EXPORT(*library_, xol_findnext)(find, &entry);
      if (more < 0) break;
      names += std::string(entry.Name) + " ";
    }
    XOLT_HOST_EXPORT(*library_, xol_findclose)(find);
    return names;
  }
};

uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}
void Put(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A map that passes every check of validation (signature, times, the
// configuration's stamp, the volumes) but whose table lies is stale like any
// other: the start builds it again, replaces it, and serves the volumes.
TEST_F(OddFilesTest, AMapWhoseTableLiesIsBuiltAgain) {
  WriteVolume("A.XOL", authoring::VolumeWriter(100)
                           .AddFile("DATA\\X.TXT", "x")
                           .AddFile("B.TXT", "b")
                           .AddFile("C.TXT", "c"));
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0) << TakeLastError();
  const fs::path map_path = folder_.path() / "XOLT.DMP";
  const std::string good = folder_.Read("XOLT.DMP");
  // Entries 0 DATA, 1 B.TXT, 2 C.TXT (the root), 3 X.TXT (DATA's group).
  const size_t e = 32 + Word(good, 28);
  ASSERT_EQ(good.size(), e + 4 * 84);
  const struct {
    const char* name;
    std::function<void(std::string&)> lie;
  } cases[] = {
      {"root Counts", [&](std::string& m) { Put(m, e + 80, 1u << 16 | 3); }},
      {"a directory pointing at its own group", [&](std::string& m) { Put(m, e + 68, 0); }},
      {"a volume index beyond the volumes", [&](std::string& m) { Put(m, e + 84 + 72, 5); }},
      {"Flags 0xFFFFFFFF", [&](std::string& m) { Put(m, e + 2 * 84 + 72, 0xFFFFFFFFu); }},
      {"names out of order", [&](std::string& m) { std::swap(m[e + 84], m[e + 2 * 84]); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string map = folder_.Read("XOLT.DMP");
    c.lie(map);
    const auto time = fs::last_write_time(map_path);
    folder_.Write("XOLT.DMP", map);
    fs::last_write_time(map_path, time);  // validation keeps the map
    ASSERT_EQ(Start(), 0) << TakeLastError();
    EXPECT_EQ(ReadAll("B.TXT", FOPEN_VOLUMES), "b");
    EXPECT_EQ(ReadAll("C.TXT", FOPEN_VOLUMES), "c");
    EXPECT_EQ(ReadAll("DATA\\X.TXT", FOPEN_VOLUMES), "x");
    EXPECT_TRUE(folder_.Read("XOLT.DMP").substr(e) == good.substr(e));
  }
}

// A volume replaced while its table is loaded, and no handle open on it
// (Windows lets a patcher do that only then): no open reads through the
// table from a file other than the one it was loaded for, whether the old
// file was kept open or the path now names another; each fails cleanly
// until the host starts the library again, which reads the volume as it is.
TEST_F(OddFilesTest, AVolumeReplacedUnderTheLoadedTableFailsItsOpens) {
  const std::string a = authoring::VolumeWriter(100)
                            .AddFile("X.TXT", "x of a")
                            .AddFile("Y.TXT", std::string(700000, 'y'))
                            .Build();
  const std::string b = authoring::VolumeWriter(200)
                            .AddFile("X.TXT", "x of b, elsewhere")
                            .AddFile("Y.TXT", std::string(700000, 'z'))
                            .Build();
  const auto replace = [&](const std::string& bytes) {
    folder_.Write("NEW.TMP", bytes);
    fs::rename(folder_.path() / "NEW.TMP", folder_.path() / "A.XOL");
  };
  const struct {
    const char* name;
    std::function<void()> change;
    const char* x_now;
  } cases[] = {
      {"replaced by another volume", [&] { replace(b); }, "x of b, elsewhere"},
      {"cut short in place, then copied back",
       [&] {
         fs::resize_file(folder_.path() / "A.XOL", 300);
         fs::remove(folder_.path() / "A.XOL");
         folder_.Write("A.XOL", a);
       },
       "x of a"},
      {"replaced by a copy of itself", [&] { replace(a); }, "x of a"},
      // The moved file is still the one the table describes, so it may
      // serve for a moment; the path is walked again within milliseconds.
      {"moved aside, another put in its place",
       [&] {
         fs::rename(folder_.path() / "A.XOL", folder_.path() / "A.OLD");
         folder_.Write("A.XOL", b);
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
       },
       "x of b, elsewhere"},
  };
  WriteConfig({"A.XOL"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Write("A.XOL", a);
    ASSERT_EQ(Start(), 0) << TakeLastError();
    EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), "x of a");
    c.change();
    for (const char* name : {"X.TXT", "Y.TXT"}) {
      EXPECT_EQ(ReadAll(name, FOPEN_VOLUMES),
                "open failed: Err: -2: Can't find file: " + std::string(name) + " Code: 1006");
    }
    ASSERT_EQ(Start(), 0) << TakeLastError();
    EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), c.x_now);
  }
}

// Opens that go through a volume in order are served from bytes read ahead;
// a volume rewritten in place between two of them (same file, same size,
// other bytes) must still fail the next open rather than serve what was
// read before the change, also when its write time was put back as copy
// tools that keep times do. Where nothing is kept between opens (Windows),
// that open reads the volume as it is now.
TEST_F(OddFilesTest, AVolumeRewrittenInPlaceIsNotServedFromBytesReadAhead) {
  const auto volume = [](char fill) {
    authoring::VolumeWriter writer(100);
    for (const char* name : {"F1.DAT", "F2.DAT", "F3.DAT", "F4.DAT", "F5.DAT"}) {
      writer.AddFile(name, std::string(3000, fill));
    }
    return writer.Build();
  };
  const std::string before = volume('a');
  const std::string after = volume('b');
  ASSERT_EQ(before.size(), after.size());
  const fs::path path = folder_.path() / "A.XOL";
  const std::string refused = "open failed: Err: -2: Can't find file: F4.DAT Code: 1006";
#ifdef _WIN32
  const std::string time_put_back = std::string(3000, 'b');
#else
  const std::string time_put_back = refused;
#endif
  const struct {
    const char* name;
    bool rewrite;
    std::chrono::seconds time_moved;
    std::string f4;
  } cases[] = {
      {"no rewrite", false, std::chrono::seconds(0), std::string(3000, 'a')},
      {"write time moved on", true, std::chrono::seconds(2), refused},
      {"write time put back", true, std::chrono::seconds(0), time_put_back},
  };
  WriteConfig({"A.XOL"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Write("A.XOL", before);
    // On a whole second, which both products can put back exactly.
    fs::last_write_time(path, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path)) -
                                  std::chrono::hours(1));
    ASSERT_EQ(Start(), 0) << TakeLastError();
    EXPECT_EQ(ReadAll("F1.DAT", FOPEN_VOLUMES), std::string(3000, 'a'));
    EXPECT_EQ(ReadAll("F2.DAT", FOPEN_VOLUMES), std::string(3000, 'a'));
    EXPECT_EQ(ReadAll("F3.DAT", FOPEN_VOLUMES), std::string(3000, 'a'));  // reads ahead
    if (c.rewrite) {
#ifndef _WIN32
      // A rewrite within the file system clock's tick of the volume's last
      // change can't be told by any time; a real one comes much later.
      struct stat volume_info {};
      ASSERT_EQ(stat(path.c_str(), &volume_info), 0);
      const fs::path probe = folder_.path() / "PROBE.TMP";
      for (int tries = 0; tries < 5000; ++tries) {
        folder_.Write("PROBE.TMP", "p");
        struct stat probe_info {};
        ASSERT_EQ(stat(probe.c_str(), &probe_info), 0);
        if (probe_info.st_ctim.tv_sec != volume_info.st_ctim.tv_sec ||
            probe_info.st_ctim.tv_nsec != volume_info.st_ctim.tv_nsec) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
#endif
      const auto time = fs::last_write_time(path);
      {
        std::ofstream rewrite(path, std::ios::binary | std::ios::in | std::ios::out);
        rewrite.write(after.data(), static_cast<std::streamsize>(after.size()));
      }
      fs::last_write_time(path, time + c.time_moved);
    }
    EXPECT_EQ(ReadAll("F4.DAT", FOPEN_VOLUMES), c.f4);
    // Started again, the library reads the volume as it is.
    const std::string now = std::string(3000, c.rewrite ? 'b' : 'a');
    ASSERT_EQ(Start(), 0) << TakeLastError();
    EXPECT_EQ(ReadAll("F4.DAT", FOPEN_VOLUMES), now);
    EXPECT_EQ(ReadAll("F5.DAT", FOPEN_VOLUMES), now);
  }
}

// A file cut short under a handle that reads it, through the window, without
// a buffer, from a volume or from the disk: the reads deliver the file's
// bytes up to the cut and then fail, naming the file, and never count zeros
// as read. Where an open file can't be cut (Windows' sharing), every byte
// comes; without the cut, too.
TEST_F(OddFilesTest, AFileCutShortUnderAHandleFailsItsReadsAtTheCut) {
  std::string content(148787, '\0');
  for (size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>('A' + (i * 7 + i / 13) % 26);
  }
  const std::string volume =
      authoring::VolumeWriter(100).AddFile("X.TXT", "x").AddFile("BIG.DAT", content).Build();
  const size_t data_start = volume.find(content);
  ASSERT_NE(data_start, std::string::npos);
  WriteConfig({"A.XOL"});
  const struct {
    const char* name;
    const char* path;
    int32_t mode;
    bool cut;
  } cases[] = {
      {"window in a volume", "BIG.DAT", FOPEN_VOLUMES, true},
      {"window on the disk", "LOOSE.DAT", FOPEN_DISK, true},
      {"no buffer in a volume", "BIG.DAT", FOPEN_VOLUMES | FOPEN_NOBUFFER, true},
      {"no buffer on the disk", "LOOSE.DAT", FOPEN_DISK | FOPEN_NOBUFFER, true},
      {"window in a volume, not cut", "BIG.DAT", FOPEN_VOLUMES, false},
  };
  constexpr size_t kCut = 10000;  // where the file's bytes end after the cut
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Write("A.XOL", volume);
    folder_.Write("LOOSE.DAT", content);
    ASSERT_EQ(Start(), 0) << TakeLastError();
    ASSERT_GE(XOLT_HOST_EXPORT(*library_, xol_setOption)(OPTION_WHOLEFILELIMIT, 4096), 0)
        << TakeLastError();
    const int32_t handle = XOLT_HOST_EXPORT(*library_, xol_fopen)(c.path, c.mode);
    ASSERT_GE(handle, 0) << TakeLastError();
    char piece[1000];
    ASSERT_EQ(XOLT_HOST_EXPORT(*library_, xol_fread)(handle, piece, 256), 256);
    std::string got(piece, 256);
    bool cut = false;
    if (c.cut) {
      const bool in_volume = c.mode & FOPEN_VOLUMES;
      std::error_code error;
      fs::resize_file(folder_.path() / (in_volume ? "A.XOL" : "LOOSE.DAT"),
                      (in_volume ? data_start : 0) + kCut, error);
      cut = !error;
#ifndef _WIN32
      ASSERT_TRUE(cut) << error.message();
#endif
    }
    int32_t n = 0;
    while ((n = XOLT_HOST_EXPORT(*library_, xol_fread)(handle, piece, sizeof piece)) > 0) {
      got.append(piece, static_cast<size_t>(n));
    }
    const size_t want = cut ? kCut : content.size();
    EXPECT_EQ(got.size(), want);
    EXPECT_TRUE(got == content.substr(0, want));
    if (cut) {
      EXPECT_EQ(n, -2);
      EXPECT_EQ(TakeLastError(), std::string("Err: -2: Can't find file: ") + c.path + " Code: 38");
      EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_ftell)(handle), static_cast<int32_t>(kCut));
    } else {
      EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fclose)(handle), 0);
    XOLT_HOST_EXPORT(*library_, xol_exitall)();
  }
}

// A volume packed again under its old Timestamp, between two runs of the
// host: the map notices and is built again, so its files are read where
// they are now.
TEST_F(OddFilesTest, AVolumeRebuiltUnderItsOldTimestampIsReadAnew) {
  WriteVolume("A.XOL", authoring::VolumeWriter(100).AddFile("X.TXT", "first"));
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0) << TakeLastError();
  EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), "first");
  XOLT_HOST_EXPORT(*library_, xol_exitall)();
  WriteVolume("A.XOL", authoring::VolumeWriter(100)
                           .AddFile("PAD.BIN", std::string(5000, 'p'))
                           .AddFile("X.TXT", "second, and longer"));
  ASSERT_EQ(Start(), 0) << TakeLastError();
  EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), "second, and longer");
  EXPECT_EQ(Exists("PAD.BIN"), EXISTS_VOLUME);
}

#ifndef _WIN32

// A FIFO in each place that the library opens a file, and links to devices:
// nothing waits for a writer or reads without end; each is no file, so the
// start goes on without it (or, for XOLT.CFG, fails for want of volumes
// while leaving it as it is).
TEST_F(OddFilesTest, FifosAndDevicesAreNoFilesAnywhere) {
  const auto fifo = [&](const char* name) {
    fs::remove(folder_.path() / name);
    ASSERT_EQ(mkfifo((folder_.path() / name).c_str(), 0644), 0) << name;
  };
  const auto link = [&](const char* target, const char* name) {
    fs::remove(folder_.path() / name);
    fs::create_symlink(target, folder_.path() / name);
  };
  WriteVolume("A.XOL", authoring::VolumeWriter(100).AddFile("A.TXT", "in a"));
  const struct {
    const char* name;
    std::function<void()> arrange;
    int32_t start;  // what xol_initall answers
  } cases[] = {
      {"XOLT.CFG a FIFO", [&] { fifo("XOLT.CFG"); }, -1},
      {"XOLT.CFG a link to /dev/zero", [&] { link("/dev/zero", "XOLT.CFG"); }, -1},
      {"a FIFO that a wildcard line matches",
       [&] {
         WriteConfig({"*.XOL"});
         fifo("P.XOL");
       },
       0},
      {"a FIFO named by a line",
       [&] {
         WriteConfig({"P.XOL", "A.XOL", "Z.XOL"});
         fifo("P.XOL");
         link("/dev/zero", "Z.XOL");
       },
       0},
      {"XOLT.DMP a FIFO",
       [&] {
         WriteConfig({"A.XOL"});
         fifo("XOLT.DMP");
       },
       0},
      {"XOLT.DMP a link to /dev/null",
       [&] {
         WriteConfig({"A.XOL"});
         link("/dev/null", "XOLT.DMP");
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"XOLT.CFG", "XOLT.DMP", "P.XOL", "Z.XOL"})
      fs::remove(folder_.path() / name);
    c.arrange();
    const bool cfg_special = !fs::is_regular_file(folder_.path() / "XOLT.CFG");
    ASSERT_EQ(Start(), c.start) << TakeLastError();
    if (c.start < 0) {
      EXPECT_EQ(TakeLastError(), "Err: -1: Can't start XOL-System (No Files)");
      EXPECT_EQ(cfg_special, !fs::is_regular_file(folder_.path() / "XOLT.CFG"));
      continue;
    }
    EXPECT_EQ(ReadAll("A.TXT", FOPEN_VOLUMES), "in a");
    EXPECT_TRUE(fs::is_regular_file(folder_.path() / "XOLT.DMP"));  // a map took its place
    EXPECT_EQ(Start(), 0) << TakeLastError();                       // and serves the next start
    EXPECT_EQ(ReadAll("A.TXT", FOPEN_VOLUMES), "in a");
  }

  // On the disk: no open of a FIFO or a device, no existence, no listing.
  fs::create_directories(folder_.path() / "DISK");
  fifo("DISK/P.BIN");
  link("/dev/zero", "DISK/Z.BIN");
  folder_.Write("DISK/R.BIN", "real");
  for (const char* name : {"DISK\\P.BIN", "DISK\\Z.BIN"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadAll(name, FOPEN_DISK),
              "open failed: Err: -2: Can't find file: " + std::string(name) + " Code: 255");
    EXPECT_EQ(Exists(name), 0);
  }
  EXPECT_EQ(ReadAll("DISK\\R.BIN", FOPEN_DISK), "real");
  EXPECT_EQ(List("DISK", FIND_DISK), "R.BIN ");
}

// Names that differ only in case, as mods unpacked by hand leave them: each
// name is one entry, the same for the listing, the existence tests and the
// opens, whatever order the file system keeps its folders in. The spellings
// are made in both orders, which tmpfs lists in their order of making.
TEST_F(OddFilesTest, NamesThatDifferOnlyInCaseAreOneEntry) {
  WriteVolume("A.XOL", authoring::VolumeWriter(100).AddFile("A.TXT", "in a"));
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0) << TakeLastError();
  // The names of a listing with their sizes, each followed by a blank.
  const auto list = [&](const std::string& path) {
    const int32_t find = XOLT_HOST_EXPORT(*library_, xol_findopen)(path.c_str(), FIND_DISK);
    if (find < 1) return "open failed: " + TakeLastError();
    std::string names;
    for (int32_t more = 1; more == 1;) {
      FindEntry entry;
      std::memset(&entry, 0, sizeof entry);
      more = XOLT_HOST_EXPORT(*library_, xol_findnext)(find, &entry);
      if (more < 0) break;
      names += std::string(entry.Name) + ":" + std::to_string(entry.Size) + " ";
    }
    return names;
  };
  const auto dir_exists = [&](const std::string& path) {
    return XOLT_HOST_EXPORT(*library_, xol_fdirexists)(path.c_str(), 3);
  };
  const struct {
    const char* folder;
    std::vector<std::pair<const char*, const char*>> files;  // in the order they are made
  } orders[] = {
      {"AB",
       {{"File.TXT", "eleven byte"},
        {"fIlE.TxT", "seventeen bytes!!"},
        {"DATA/Y.TXT", "upper y"},
        {"DATA/Z.TXT", "only in upper"},
        {"data/Y.TXT", "lower y!"},
        {"data/X.TXT", "only in lower"},
        {"Mix", "file"},
        {"mix/in.txt", "in mix"}}},
      {"BA",
       {{"mix/in.txt", "in mix"},
        {"Mix", "file"},
        {"data/X.TXT", "only in lower"},
        {"data/Y.TXT", "lower y!"},
        {"DATA/Z.TXT", "only in upper"},
        {"DATA/Y.TXT", "upper y"},
        {"fIlE.TxT", "seventeen bytes!!"},
        {"File.TXT", "eleven byte"}}},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.folder);
    for (const auto& [name, text] : order.files) {
      folder_.Write(std::string(order.folder) + "/" + name, text);
    }
    const std::string at = std::string(order.folder) + "\\";
    // The byte-wise smallest spelling stands for a name that no spelling
    // asked for matches exactly; "Mix" is a file, so "mix" shows no folder.
    EXPECT_EQ(list(order.folder), "DATA:0 FILE.TXT:11 MIX:4 ");
    for (const char* name : {"FILE.TXT", "file.txt", "File.TXT"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(ReadAll((at + name).c_str(), FOPEN_DISK), "eleven byte");
      EXPECT_EQ(Exists((at + name).c_str()), EXISTS_DISK);
    }
    EXPECT_EQ(ReadAll((at + "fIlE.TxT").c_str(), FOPEN_DISK), "seventeen bytes!!");
    EXPECT_EQ(ReadAll((at + "MIX").c_str(), FOPEN_DISK), "file");
    EXPECT_EQ(dir_exists(at + "MIX"), 0);
    EXPECT_EQ(Exists((at + "MIX\\IN.TXT").c_str()), 0);
    EXPECT_EQ(ReadAll((at + "mix\\in.txt").c_str(), FOPEN_DISK), "in mix");  // spelt exactly
    // The folders are one: a file is found in whichever holds it, the
    // exact spelling first, then DATA before data.
    EXPECT_EQ(dir_exists(at + "Data"), EXISTS_DISK);
    EXPECT_EQ(list(at + "Data"), "X.TXT:13 Y.TXT:7 Z.TXT:13 ");
    EXPECT_EQ(list(at + "data"), "X.TXT:13 Y.TXT:8 Z.TXT:13 ");
    const struct {
      const char* path;
      const char* text;
    } reads[] = {
        {"Data\\X.TXT", "only in lower"}, {"data\\z.txt", "only in upper"},
        {"Data\\Y.TXT", "upper y"},       {"DATA\\Y.TXT", "upper y"},
        {"data\\Y.TXT", "lower y!"},
    };
    for (const auto& r : reads) {
      SCOPED_TRACE(r.path);
      EXPECT_EQ(ReadAll((at + r.path).c_str(), FOPEN_DISK), r.text);
      EXPECT_EQ(Exists((at + r.path).c_str()), EXISTS_DISK);
    }
    EXPECT_EQ(Exists((at + "Data\\W.TXT").c_str()), 0);
  }
  // The control: one spelling of each name.
  folder_.Write("ONE/File.TXT", "eleven byte");
  folder_.Write("ONE/data/X.TXT", "only in lower");
  EXPECT_EQ(list("ONE"), "DATA:0 FILE.TXT:11 ");
  EXPECT_EQ(ReadAll("one\\FILE.TXT", FOPEN_DISK), "eleven byte");
  EXPECT_EQ(ReadAll("ONE\\Data\\x.txt", FOPEN_DISK), "only in lower");
  EXPECT_EQ(dir_exists("ONE\\DATA"), EXISTS_DISK);
}

#else

// Device names look like plain files to the Windows API in every folder
// and with any extension; they are no files for the library.
TEST_F(OddFilesTest, DeviceNamesAreNoFiles) {
  WriteVolume("A.XOL", authoring::VolumeWriter(100).AddFile("A.TXT", "in a"));
  WriteConfig({"AUX.XOL", "A.XOL", "NUL"});
  ASSERT_EQ(Start(), 0) << TakeLastError();
  EXPECT_EQ(ReadAll("A.TXT", FOPEN_VOLUMES), "in a");
  for (const char* name : {"NUL", "COM1", "AUX.XOL"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadAll(name, FOPEN_DISK),
              "open failed: Err: -2: Can't find file: " + std::string(name) + " Code: 255");
    EXPECT_EQ(Exists(name), 0);
  }
  EXPECT_EQ(List("", FIND_DISK), "A.XOL XOLT.CFG XOLT.DMP ");
}

// A file that may not be opened now is there for the existence test, as for
// the listing, and its open says why it failed: held by another opener
// without sharing (32), or refusing even an open for its attributes (5;
// under Wine the kernel's write-only settings files, which nobody may read).
// Once the holder lets go, the file opens.
TEST_F(OddFilesTest, AFileThatRefusesOpensIsThereAndTheOpenSaysWhy) {
  WriteVolume("A.XOL", authoring::VolumeWriter(100).AddFile("A.TXT", "in a"));
  WriteConfig({"A.XOL"});
  ASSERT_EQ(Start(), 0) << TakeLastError();
  folder_.Write("HELD.TXT", "held");
  constexpr unsigned long kGenericWrite = 0x40000000, kOpenExisting = 3;
  void* held = CreateFileA("HELD.TXT", kGenericWrite, 0, nullptr, kOpenExisting, 0, nullptr);
  ASSERT_NE(held, reinterpret_cast<void*>(-1));
  std::vector<std::pair<std::string, int>> cases = {{"HELD.TXT", 32}};
  constexpr unsigned long kReadAttributes = 0x80, kShareAll = 7, kBackupSemantics = 0x02000000;
  for (const char* name :
       {"Z:\\proc\\sys\\vm\\compact_memory", "Z:\\proc\\sys\\net\\ipv4\\route\\flush"}) {
    void* probe = CreateFileA(name, kReadAttributes, kShareAll, nullptr, kOpenExisting,
                              kBackupSemantics, nullptr);
    if (probe != reinterpret_cast<void*>(-1)) {
      CloseHandle(probe);
    } else if (GetLastError() == 5) {
      cases.emplace_back(name, 5);
      break;
    }
  }
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(XOLT_HOST_EXPORT(*library_, xol_fexists)(name.c_str(), EXISTS_DISK), EXISTS_DISK);
    EXPECT_EQ(ReadAll(name.c_str(), FOPEN_DISK | FOPEN_VOLUMES),
              "open failed: Err: -2: Can't find file: " + name + " Code: " + std::to_string(code));
  }
  EXPECT_EQ(List("", FIND_DISK), "A.XOL HELD.TXT XOLT.CFG XOLT.DMP ");
  CloseHandle(held);
  EXPECT_EQ(ReadAll("HELD.TXT", FOPEN_DISK), "held");
  if (cases.size() == 1) GTEST_SKIP() << "no name here refuses an attributes-only open";
}

#endif

}  // namespace
}  // namespace xolt
