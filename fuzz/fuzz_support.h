// The start that fuzz targets of the catalogue share: a fresh library on a
// fake platform in the fuzz folder, with no map left from the input before,
// so every input is built from the volumes and XOLT.CFG, then walked.
#ifndef XOLT_FUZZ_FUZZ_SUPPORT_H_
#define XOLT_FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <filesystem>

#include "fuzz_folder.h"
#include "interface/library.h"
#include "platform/fake_platform.h"
#include "table_walk.h"

namespace xolt::fuzz {

// Starts with InitAll(disc_count, label) and walks whatever table it built;
// `after` then gets the library for checks of the target's own.
template <typename After>
void StartFreshAndWalk(const std::filesystem::path& folder, int32_t disc_count, const char* label,
                       After after) {
  Remove(folder / "XOLT.DMP");
  FakePlatform platform;
  platform.SetCurrentDirectory(PlatformFormOf(folder));
  Library library(platform);
  int32_t drives = 0, discs = 0;
  library.Fsm().InitAll(disc_count, label, &drives, &discs);
  WalkTable(library.Catalogue());
  after(library);
}

inline void StartFreshAndWalk(const std::filesystem::path& folder, int32_t disc_count,
                              const char* label) {
  StartFreshAndWalk(folder, disc_count, label, [](Library&) {});
}

}  // namespace xolt::fuzz

#endif  // XOLT_FUZZ_FUZZ_SUPPORT_H_
