// A private folder for one fuzz process, made the current directory, so the
// library's relative names (XOLT.CFG, XOLT.DMP, volumes) land inside it.
#ifndef XOLT_FUZZ_FUZZ_FOLDER_H_
#define XOLT_FUZZ_FUZZ_FOLDER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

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
      previous = std::filesystem::current_path();
      std::filesystem::current_path(path);
    }
    ~Folder() {
      std::error_code error;
      std::filesystem::current_path(previous, error);
      std::filesystem::remove_all(path, error);
    }
    std::filesystem::path path;
    std::filesystem::path previous;
  };
  static const Folder folder(name);
  return folder.path;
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
