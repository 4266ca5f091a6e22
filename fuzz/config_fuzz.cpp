// The configuration reader on any bytes: the input is XOLT.CFG beside two
// sound volumes, and a fresh library starts on it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "authoring/volume_writer.h"
#include "fuzz_folder.h"
#include "fuzz_support.h"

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
  xolt::fuzz::StartFreshAndWalk(folder, 1, "XOLT",
                                [](xolt::Library& library) { library.Catalogue().ConfigStamp(); });
  return 0;
}
