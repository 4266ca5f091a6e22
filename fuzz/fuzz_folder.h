// A private folder for one fuzz process. The process keeps its own current
// directory, since libFuzzer names its corpus and artifact folders relative
// to it: a library under test is told the folder as its current directory
// (FakePlatform::SetCurrentDirectory with PlatformFormOf), and a target that
// probes relative paths of the real platform steps into it for one input
// with InFolder.
#ifndef XOLT_FUZZ_FUZZ_FOLDER_H_
#define XOLT_FUZZ_FUZZ_FOLDER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/platform.h"

namespace xolt::fuzz {

// Made on first use and removed when the process exits.
inline const std::filesystem::path& FuzzFolder(const char* name) {
  struct Folder {
    explicit Folder(const char* name) {
      std::random_device random;
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      path = std::filesystem::temp_directory_path() /
             (std::string("xolt-fuzz-") + name + "-" + std::to_string(random()) + "-" +
              std::to_string(now));
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code error;
      std::filesystem::remove_all(path, error);
    }
    std::filesystem::path path;
  };
  static const Folder folder(name);
  return folder.path;
}

// The folder is the process's current directory while one of these lives.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() {
    std::error_code error;
    std::filesystem::current_path(previous_, error);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// The folder as the host platform names its current directory (a drive
// path), asked once per folder.
inline const std::string& PlatformFormOf(const std::filesystem::path& folder) {
  static std::map<std::string, std::string> known;
  auto [it, fresh] = known.try_emplace(folder.string());
  if (fresh) {
    InFolder in(folder);
    it->second = MakeHostPlatform()->CurrentDirectory();
  }
  return it->second;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void Remove(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
}

}  // namespace xolt::fuzz

#endif  // XOLT_FUZZ_FUZZ_FOLDER_H_
