// Directory-search masks on any bytes. The first byte gives the length of a
// name that follows it; the rest is a mask. The matcher must agree with a
// plain reference matcher (and, being linear in the mask for each start of
// the last star, stay fast on masks full of stars), and a search of a small
// folder must list exactly the names that the reference accepts.
#include <cstddef>
#include <cstdint>

#ifndef _WIN32

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_folder.h"
#include "platform/platform.h"
#include "platform/posix_names.h"
#include "platform/posix_platform.h"

namespace {

namespace posix = xolt::posix;

void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "wildcard_fuzz: %s\n", what);
    std::abort();
  }
}

// The rules written out as a table over (name position, mask position),
// filled from the ends: "*" takes nothing or one more character, "?" one
// character, anything else one character equal without case; once the name
// is used up, only dots and stars may be left in the mask.
bool ReferenceMatch(std::string_view name, std::string_view mask) {
  const size_t columns = mask.size() + 1;
  std::vector<char> table((name.size() + 1) * columns, 0);
  const auto at = [&](size_t n, size_t m) -> char& { return table[n * columns + m]; };
  at(name.size(), mask.size()) = 1;
  for (size_t m = mask.size(); m-- > 0;) {
    at(name.size(), m) = (mask[m] == '.' || mask[m] == '*') && at(name.size(), m + 1);
  }
  for (size_t n = name.size(); n-- > 0;) {
    for (size_t m = mask.size(); m-- > 0;) {
      if (mask[m] == '*') {
        at(n, m) = at(n, m + 1) || at(n + 1, m);
      } else if (mask[m] == '?' || posix::UpperAnsiByte(mask[m]) == posix::UpperAnsiByte(name[n])) {
        at(n, m) = at(n + 1, m + 1);
      }
    }
  }
  return at(0, 0) != 0;
}

// Names as they lie in the searched folder, in the code page.
const std::vector<std::string>& FolderNames() {
  static const std::vector<std::string> names = {
      "a.b", "A.XOL", "b.xol", "noext", "two.dots.x", "trail.", "\xC4rger.txt", ".hidden", "Dir",
  };
  return names;
}

struct Setting {
  std::unique_ptr<xolt::Platform> platform;
  std::string folder;  // Windows form, with a trailing backslash
};

const Setting& TheSetting() {
  static const Setting setting = [] {
    const std::filesystem::path& base = xolt::fuzz::FuzzFolder("wildcard");
    std::filesystem::create_directories(base / "search");
    for (const std::string& name : FolderNames()) {
      const std::filesystem::path path = base / "search" / posix::Cp1252ToUtf8(name);
      if (name == "Dir") {
        std::filesystem::create_directories(path);
      } else {
        xolt::fuzz::WriteFile(path, "x");
      }
    }
    xolt::PosixPlatformOptions options;
    options.mount_table = (base / "mounts").string();
    options.user_root = (base / "c").string();
    options.drives_folder = (base / "drives").string();
    Setting made;
    made.platform = xolt::MakePosixPlatform(options);
    made.folder = xolt::fuzz::PlatformFormOf(base) + "\\search\\";
    return made;
  }();
  return setting;
}

void CheckSearch(std::string_view mask) {
  const Setting& setting = TheSetting();
  const std::string pattern = setting.folder + std::string(mask);
  const std::optional<std::string> expanded = posix::ExpandPath(pattern, "Z:\\");
  // Only masks that stay a last component of the folder.
  if (!expanded || expanded->size() <= setting.folder.size() ||
      expanded->compare(0, setting.folder.size(), setting.folder) != 0) {
    return;
  }
  const std::string last = expanded->substr(setting.folder.size());
  if (last.find('\\') != std::string::npos) return;
  const bool refused = std::any_of(last.begin(), last.end(), [](char c) {
    return static_cast<uint8_t>(c) < 0x20 ||
           std::string_view("<>:\"|").find(c) != std::string::npos;
  });

  std::vector<std::string> expected;
  if (!refused) {
    for (const char* dots : {".", ".."}) {
      if (ReferenceMatch(dots, last)) expected.push_back(dots);
    }
    for (const std::string& name : FolderNames()) {
      if (ReferenceMatch(name, last)) expected.push_back(name);
    }
  }
  std::vector<std::string> listed;
  for (const xolt::FoundEntry& entry : setting.platform->FindFiles(pattern, true)) {
    listed.push_back(entry.name);
  }
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  Require(listed == expected, "search lists other names than the mask matches");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t name_length = std::min<size_t>(data[0], input.size());
  const std::string_view name = input.substr(0, name_length);
  // Windows names and masks are short; the cap keeps the reference's table small.
  const std::string_view mask = input.substr(name_length, 1024);

  Require(posix::MatchesMask(name, mask) == ReferenceMatch(name, mask),
          "matcher disagrees with the reference");
  Require(posix::MatchesMask(name, "*") && posix::MatchesMask(name, "*.*"),
          "\"*\" or \"*.*\" missed a name");
  Require(posix::MatchesMask(name, name), "a name does not match itself");
  Require(posix::MatchesMask(posix::UpperAnsiText(std::string(name)), name),
          "a name does not match its upper case");
  CheckSearch(mask);
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }

#endif  // _WIN32
