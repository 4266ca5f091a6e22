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

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "abi/product_fixture.h"
#include "authoring/volume_writer.h"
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
// read before the change.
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
  WriteConfig({"A.XOL"});
  folder_.Write("A.XOL", before);
  ASSERT_EQ(Start(), 0) << TakeLastError();
  EXPECT_EQ(ReadAll("F1.DAT", FOPEN_VOLUMES), std::string(3000, 'a'));
  EXPECT_EQ(ReadAll("F2.DAT", FOPEN_VOLUMES), std::string(3000, 'a'));
  EXPECT_EQ(ReadAll("F3.DAT", FOPEN_VOLUMES), std::string(3000, 'a'));  // reads ahead
  const fs::path path = folder_.path() / "A.XOL";
  const auto time = fs::last_write_time(path);
  {
    std::ofstream rewrite(path, std::ios::binary | std::ios::in | std::ios::out);
    rewrite.write(after.data(), static_cast<std::streamsize>(after.size()));
  }
  // The file system's clock may not have moved since the volume was
  // written; the rewrite must be told by its time, as a real one would be.
  fs::last_write_time(path, time + std::chrono::seconds(2));
  EXPECT_EQ(ReadAll("F4.DAT", FOPEN_VOLUMES),
            "open failed: Err: -2: Can't find file: F4.DAT Code: 1006");
  ASSERT_EQ(Start(), 0) << TakeLastError();
  EXPECT_EQ(ReadAll("F4.DAT", FOPEN_VOLUMES), std::string(3000, 'b'));
  EXPECT_EQ(ReadAll("F5.DAT", FOPEN_VOLUMES), std::string(3000, 'b'));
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

#endif

}  // namespace
}  // namespace xolt
