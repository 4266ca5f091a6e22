// The product loaded as a host loads it, on a fresh folder that is the
// current directory, for tests that meet it through its exports only.
#ifndef XOLT_TESTS_ABI_PRODUCT_FIXTURE_H_
#define XOLT_TESTS_ABI_PRODUCT_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "authoring/volume_writer.h"
#include "support/host_calls.h"
#include "support/host_library.h"
#include "support/temp_dir.h"
#include "xolt32g.h"

namespace xolt::test {

class ProductTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<HostLibrary>(HostLibrary::ProductPath());
    ASSERT_TRUE(library_->loaded()) << library_->error();
  }
  void TearDown() override {
    if (library_ && library_->loaded()) XOLT_HOST_EXPORT(*library_, xol_exitall)();
  }

  void WriteVolume(const std::string& name, const authoring::VolumeWriter& writer) {
    ASSERT_TRUE(writer.WriteTo((folder_.path() / name).string())) << name;
  }
  void WriteConfig(const std::vector<std::string>& lines) {
    folder_.Write("XOLT.CFG", authoring::ConfigText(lines));
  }
  int32_t Start() {
    int32_t cd_drives = -99, discs = -99;
    return XOLT_HOST_EXPORT(*library_, xol_initall)(0, "", &cd_drives, &discs);
  }
  std::string TakeLastError() { return test::TakeLastError(*library_); }
  // The whole file, or "open failed: " and the error text.
  std::string ReadAll(const char* path, int32_t mode) {
    return test::ReadAll(*library_, path, mode);
  }
  int32_t Exists(const char* path) { return XOLT_HOST_EXPORT(*library_, xol_fexists)(path, 3); }

  TempDir folder_;  // made before the product is loaded, and removed after
  std::unique_ptr<HostLibrary> library_;
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_ABI_PRODUCT_FIXTURE_H_
