// Placeholder until the real POSIX platform is in.
#include "platform/posix_platform.h"

namespace xolt {
namespace {

class StubPlatform final : public Platform {
 public:
  std::unique_ptr<File> OpenRead(std::string_view, int32_t* e) override {
    *e = 2;
    return nullptr;
  }
  std::unique_ptr<WritableFile> Create(std::string_view, int32_t* e) override {
    *e = 5;
    return nullptr;
  }
  bool ReplaceFile(std::string_view, std::string_view) override { return false; }
  bool RemoveFile(std::string_view) override { return false; }
  std::optional<uint32_t> LastWriteTime(std::string_view) override { return std::nullopt; }
  bool SetLastWriteTime(std::string_view, uint32_t) override { return false; }
  uint32_t Attributes(std::string_view) override { return kNoAttributes; }
  std::vector<FoundEntry> FindFiles(std::string_view, bool) override { return {}; }
  std::optional<std::string> FullPath(std::string_view p) override { return "Z:" + std::string(p); }
  std::string CurrentDirectory() override { return "Z:\\"; }
  DriveKind KindOfDrive(char) override { return DriveKind::kNoRoot; }
  std::optional<std::string> VolumeLabel(char) override { return std::nullopt; }
  uint32_t SetErrorMode(uint32_t) override { return 0; }
  uint32_t FreePhysicalMemory() override { return 0x7FFFFFFF; }
  LocalDateTime LocalTime() override { return {}; }
  std::string UpperAnsi(std::string t) override { return t; }
  int CompareNoCase(std::string_view a, std::string_view b) override { return a.compare(b); }
};

}  // namespace

std::unique_ptr<Platform> MakePosixPlatform(PosixPlatformOptions) {
  return std::make_unique<StubPlatform>();
}
std::unique_ptr<Platform> MakeHostPlatform() { return MakePosixPlatform(); }

}  // namespace xolt
