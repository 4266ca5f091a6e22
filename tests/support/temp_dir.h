// A fresh folder for one test, made the process's current directory while the
// test runs, and removed with everything in it afterwards. The library finds
// XOLT.CFG, volumes and disk files relative to the current directory, so
// every test that mounts starts from one of these.
#ifndef XOLT_TESTS_SUPPORT_TEMP_DIR_H_
#define XOLT_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace xolt::test {

class TempDir {
 public:
  TempDir();   // creates the folder and changes into it
  ~TempDir();  // changes back and removes the folder
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file (creating its folders) relative to the folder.
  void Write(std::string_view relative, std::string_view bytes) const;
  std::string Read(std::string_view relative) const;
  // The names of the entries of the folder (not below it) whose names end
  // in ".tmp" in any case, sorted: what a write of ours may have left.
  std::vector<std::string> Temporaries() const;

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_SUPPORT_TEMP_DIR_H_
