// The configuration reader on any bytes: the input is XOLT.CFG beside two
// sound volumes, and a fresh library starts on it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "authoring/volume_writer.h"
#include "fuzz_folder.h"
#include "interface/library.h"
#include "platform/fake_platform.h"
#include "table_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& folder = xolt::fuzz::FuzzFolder("config");
  static const bool volumes = [&folder] {
    xolt::authoring::VolumeWriter(1).AddFile("A\\X", "x").WriteTo((folder / "A.XOL").string());
    xolt::authoring::VolumeWriter(2).AddFile("A\\Y", "y").WriteTo((folder / "B.XOL").string());
    return true;
  }();
  (void)volumes;
  xolt::fuzz::WriteFile(folder / "XOLT.CFG",
                        std::string_view(reinterpret_cast<const char*>(data), size));
  xolt::fuzz::Remove(folder / "XOLT.DMP");
  xolt::FakePlatform platform;
  xolt::Library library(platform);
  int32_t drives = 0, discs = 0;
  library.Fsm().InitAll(1, "XOLT", &drives, &discs);
  xolt::fuzz::WalkTable(library.Catalogue());
  library.Catalogue().ConfigStamp();
  return 0;
}
