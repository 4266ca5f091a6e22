// A fresh folder, a fake platform over the real one and a library loaded on
// it, for tests that mount volumes written with the authoring kit.
#ifndef XOLT_TESTS_CATALOGUE_MOUNT_FIXTURE_H_
#define XOLT_TESTS_CATALOGUE_MOUNT_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "authoring/volume_writer.h"
#include "interface/library.h"
#include "platform/fake_platform.h"
#include "support/temp_dir.h"

namespace xolt::test {

class MountTest : public ::testing::Test {
 public:
  // The library as the host has it loaded; built on first use.
  Library& Lib() {
    if (!library_) library_ = std::make_unique<Library>(fake_);
    return *library_;
  }
  XOLTCORE& Core() { return Lib().Catalogue(); }
  // Unloads the library: the next Lib() is a fresh load.
  void Reload() { library_.reset(); }
  // Unloads and deletes the map, for a table of cases in one folder: a map
  // written within the same two seconds would otherwise pass for current.
  void Forget() {
    Reload();
    std::filesystem::remove(dir_.path() / "XOLT.DMP");
  }

  void WriteVolume(const std::string& name, const authoring::VolumeWriter& writer) {
    const std::string bytes = writer.Build();
    ASSERT_FALSE(bytes.empty()) << writer.LastError();
    dir_.Write(name, bytes);
  }
  void WriteConfig(const std::vector<std::string>& lines) {
    dir_.Write("XOLT.CFG", authoring::ConfigText(lines));
  }
  int32_t Start(int32_t disc_count = 0, const char* prefix = "") {
    cd_drives_ = discs_found_ = -99;
    return Lib().Fsm().InitAll(disc_count, prefix, &cd_drives_, &discs_found_);
  }
  std::string ErrorText() { return Lib().Files().Errors().LastErrorText(); }
  // Sets the clock, which the map file takes as its time stamp.
  void SetClock(int minute) { fake_.SetLocalTime({2024, 5, 17, 10, minute, 0}); }

  // The loaded table, depth first: "DIR\", "DIR\FILE=volume:size" per entry.
  std::vector<std::string> Tree() {
    std::vector<std::string> out;
    if (Core().TableLoaded()) Walk(0, "", &out, 0);
    return out;
  }
  // The file's volume index and size, or "" when the lookup fails.
  std::string Supplier(const std::string& path) {
    T_XOLTInfo info;
    if (Core().LookupFile(info, path) != kLookupFound) return "";
    return std::to_string(info.VolumeIndex) + ":" + std::to_string(info.Size);
  }

  TempDir dir_;
  FakePlatform fake_;
  int32_t cd_drives_ = -99;
  int32_t discs_found_ = -99;

 private:
  void Walk(int32_t first, const std::string& prefix, std::vector<std::string>* out, int depth) {
    ASSERT_LT(depth, 200);
    for (int32_t i = first; i < Core().EntryCount(); ++i) {
      const DirEntry& e = Core().EntryAt(i);
      const std::string name = prefix + TrimmedName(e);
      if (IsDirectory(e)) {
        out->push_back(name + "\\");
        Walk(static_cast<int32_t>(e.Offset), name + "\\", out, depth + 1);
      } else {
        out->push_back(name + "=" + std::to_string(e.Flags & kFlagVolumeMask) + ":" +
                       std::to_string(e.Size));
      }
      if (IsLastOfGroup(e)) break;
    }
  }

  std::unique_ptr<Library> library_;
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_CATALOGUE_MOUNT_FIXTURE_H_
