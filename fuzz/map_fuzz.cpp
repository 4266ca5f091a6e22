// The map loader on any bytes. The input is XOLT.DMP; it is loaded directly,
// and then once more through a start, with the fields that tie a map to its
// configuration and its own date patched to match, so validation reaches the
// volume records and paths.
#include <cstddef>
#include <cstdint>
#include <string>

#include "authoring/volume_writer.h"
#include "fuzz_folder.h"
#include "interface/library.h"
#include "platform/fake_platform.h"
#include "table_walk.h"
#include "util/little_endian.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& folder = xolt::fuzz::FuzzFolder("map");
  static const bool setup = [&folder] {
    xolt::authoring::VolumeWriter(1).AddFile("A\\X", "x").WriteTo((folder / "A.XOL").string());
    xolt::fuzz::WriteFile(folder / "XOLT.CFG", xolt::authoring::ConfigText({"A.XOL"}));
    return true;
  }();
  (void)setup;
  std::string map(reinterpret_cast<const char*>(data), size);
  xolt::fuzz::WriteFile(folder / "XOLT.DMP", map);
  xolt::FakePlatform platform;
  platform.SetCurrentDirectory(xolt::fuzz::PlatformFormOf(folder));
  {
    xolt::Library library(platform);
    int32_t drives = 0, discs = 0;
    library.Catalogue().SetupMedia(0, platform.CurrentDirectory() + "\\", "", &drives, &discs);
    library.Catalogue().LoadMap();
    xolt::fuzz::WalkTable(library.Catalogue());
  }
  if (map.size() >= 20) {
    xolt::Library library(platform);
    int32_t drives = 0, discs = 0;
    library.Catalogue().SetupMedia(0, platform.CurrentDirectory() + "\\", "", &drives, &discs);
    const xolt::ConfigStampValue stamp = library.Catalogue().ConfigStamp();
    auto* bytes = reinterpret_cast<uint8_t*>(map.data());
    xolt::StoreLE32(bytes + 12, static_cast<uint32_t>(stamp.ConfigAge));
    xolt::StoreLE32(bytes + 16, static_cast<uint32_t>(stamp.ConfigChecksum));
    xolt::fuzz::WriteFile(folder / "XOLT.DMP", map);
    platform.SetLastWriteTime(library.Catalogue().MapFileName(), xolt::LoadLE32(bytes + 8));
    library.Fsm().InitAll(0, "", &drives, &discs);
    xolt::fuzz::WalkTable(library.Catalogue());
  }
  return 0;
}
