// The directory building on one volume of any bytes. The input is the
// volume from its header on (offset 272): the leading area and the signature
// are put in front, so every input reaches the catalogue. A sound volume is
// listed too, and the table that comes out must be a tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "authoring/volume_writer.h"
#include "fuzz_folder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& folder = xolt::fuzz::FuzzFolder("catalog_build");
  static const bool setup = [&folder] {
    xolt::authoring::VolumeWriter(0)
        .AddFile("DATA\\GOOD", "good")
        .AddFile("TOP", "t")
        .WriteTo((folder / "GOOD.XOL").string());
    xolt::fuzz::WriteFile(folder / "XOLT.CFG",
                          xolt::authoring::ConfigText({"GOOD.XOL", "FUZZ.XOL"}));
    return true;
  }();
  (void)setup;
  std::string volume(xolt::kSignatureOffset, '\0');
  volume.append(xolt::kVolumeSignature, 16);
  volume.append(reinterpret_cast<const char*>(data), size);
  xolt::fuzz::WriteFile(folder / "FUZZ.XOL", volume);
  xolt::fuzz::StartFreshAndWalk(folder, 0, "");
  return 0;
}
