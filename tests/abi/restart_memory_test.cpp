// Starting the library again and again on a large table must not leave the
// process holding more memory each time. Linux only: resident memory comes
// from /proc/self/statm.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <unistd.h>

#include <cstdio>
#include <string>

#include "authoring/volume_writer.h"
#include "support/host_library.h"
#include "support/temp_dir.h"
#include "xolt32g.h"

#if defined(__has_feature)
#define XOLT_HAS_ADDRESS_SANITIZER __has_feature(address_sanitizer)
#else
#define XOLT_HAS_ADDRESS_SANITIZER 0
#endif

namespace xolt {
namespace {

// Resident bytes of this process.
long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return -1;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident * sysconf(_SC_PAGESIZE);
}

// 255 directories of 256 files each: 65,535 entries, the most a table holds.
TEST(RestartMemoryTest, ManyStartsOnAFullTableKeepTheMemoryOfOne) {
#if defined(__SANITIZE_ADDRESS__) || XOLT_HAS_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so resident memory grows";
#endif
  test::TempDir dir;
  authoring::VolumeWriter volume(1);
  for (int d = 0; d < 255; ++d) {
    for (int f = 0; f < 256; ++f) {
      volume.AddFile("D" + std::to_string(d) + "\\F" + std::to_string(f), "x");
    }
  }
  volume.WriteTo((dir.path() / "BIG.XOL").string());
  dir.Write("XOLT.CFG", authoring::ConfigText({"BIG.XOL"}));

  test::HostLibrary library(test::HostLibrary::ProductPath());
  ASSERT_TRUE(library.loaded()) << library.error();
  const auto init_all = XOLT_HOST_EXPORT(library, xol_initall);
  const auto exit_all = XOLT_HOST_EXPORT(library, xol_exitall);
  const auto exists = XOLT_HOST_EXPORT(library, xol_fexists);
  // Measured from before the first start, so that what the rest of the test
  // program holds can't hide a growth.
  const long before = ResidentBytes();
  int32_t drives = 0, discs = 0;
  ASSERT_EQ(init_all(0, "", &drives, &discs), 0);  // builds and writes the map
  ASSERT_EQ(exit_all(), 0);
  ASSERT_EQ(init_all(0, "", &drives, &discs), 0);  // the map reused, as from now on
  const long after_first = ResidentBytes();
  ASSERT_GT(after_first, 0);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(init_all(0, "", &drives, &discs), 0);
    if (i % 2) exit_all();  // with and without a stop in between
  }
  ASSERT_EQ(init_all(0, "", &drives, &discs), 0);
  EXPECT_GT(exists("D254\\F255", 1), 0);
  const long after_many = ResidentBytes();
  const long first_took = after_first - before;
  EXPECT_LE(after_many - before, first_took + first_took / 4)
      << "resident KiB: " << before / 1024 << " before, " << after_first / 1024
      << " after the first start, " << after_many / 1024 << " after 200 more";
}

}  // namespace
}  // namespace xolt

#endif  // __linux__
