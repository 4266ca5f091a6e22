// Windows paths and names on any bytes. The first byte gives the length of a
// current directory that follows it; the rest is a path. Checks the textual
// expansion (its shape, that it is a fixed point, the MAX_PATH limit of the
// platform's full path), the drive mapping behind it on a small folder, and
// the Windows-1252 <-> UTF-8 conversions and upper-casing of the bytes.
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

#include "fuzz_folder.h"
#include "platform/platform.h"
#include "platform/posix_names.h"
#include "platform/posix_platform.h"

namespace {

namespace posix = xolt::posix;

void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "path_names_fuzz: %s\n", what);
    std::abort();
  }
}

// Expansion drops one trailing dot of a component that a separator follows,
// so a component that still ends in a dot afterwards ("a.." became "a.")
// loses another on the next pass, as with Windows. A component of dots only
// keeps them all, and everything else is a fixed point.
bool DotBeforeSeparator(std::string_view full) {
  size_t start = posix::RootLength(full);
  for (size_t i = start; i < full.size(); ++i) {
    if (full[i] != '\\') continue;
    const std::string_view component = full.substr(start, i - start);
    if (!component.empty() && component.back() == '.' &&
        component.find_first_not_of('.') != std::string_view::npos) {
      return true;
    }
    start = i + 1;
  }
  return false;
}

void CheckExpanded(std::string_view path, std::string_view current,
                   const std::optional<std::string>& full) {
  const std::string_view until_zero = path.substr(0, path.find('\0'));
  Require(full.has_value() == !until_zero.empty(), "expansion fails exactly for empty paths");
  if (!full) return;
  const bool unc = until_zero.size() >= 2 && (until_zero[0] == '\\' || until_zero[0] == '/') &&
                   (until_zero[1] == '\\' || until_zero[1] == '/');
  if (unc) {
    Require(full->size() >= 2 && (*full)[0] == '\\' && (*full)[1] == '\\', "UNC root lost");
  } else {
    Require(full->size() >= 3 && (*full)[0] >= 'A' && (*full)[0] <= 'Z' && (*full)[1] == ':' &&
                (*full)[2] == '\\',
            "not X:\\ with an upper-case drive");
  }
  Require(full->find('/') == std::string::npos, "slash left in an expanded path");
  const size_t root = posix::RootLength(*full);
  Require(root <= full->size(), "root beyond the end");
  Require(full->find("\\\\", root) == std::string::npos, "repeated separator left");
  if (full->size() > root) {
    const char last = full->back();
    Require(last != ' ' && last != '.', "final component keeps trailing dots or blanks");
  }
  for (size_t at = root; at < full->size();) {
    size_t end = full->find('\\', at);
    if (end == std::string::npos) end = full->size();
    const std::string_view component = std::string_view(*full).substr(at, end - at);
    Require(component != "." && component != "..", "'.' or '..' component left");
    at = end + 1;
  }
  if (!DotBeforeSeparator(*full)) {
    Require(posix::ExpandPath(*full, current) == full, "expansion is no fixed point");
  }
}

void CheckNames(std::string_view bytes) {
  // Every code page byte has a character, and it comes back.
  const std::string utf8 = posix::Cp1252ToUtf8(bytes);
  Require(posix::Utf8ToCp1252(utf8) == bytes, "cp1252 -> UTF-8 -> cp1252 changed the bytes");
  // Any bytes read as UTF-8: one code page byte for each character or bad byte.
  const std::string ansi = posix::Utf8ToCp1252(bytes);
  Require(ansi.size() <= bytes.size(), "conversion grew the name");
  const std::string again = posix::Cp1252ToUtf8(ansi);
  Require(posix::Utf8ToCp1252(again) == ansi, "UTF-8 -> cp1252 -> UTF-8 is not stable");
  if (std::count(ansi.begin(), ansi.end(), '?') == std::count(bytes.begin(), bytes.end(), '?')) {
    Require(again == bytes, "valid, representable UTF-8 did not round-trip");
  }

  const std::string upper = posix::UpperAnsiText(std::string(bytes));
  Require(upper.size() == bytes.size(), "upper-casing changed the length");
  Require(posix::UpperAnsiText(upper) == upper, "upper-casing is not idempotent");
  Require(posix::CompareNoCaseBytes(bytes, upper) == 0, "a name differs from its upper case");
  Require(posix::CompareNoCaseBytes(bytes, ansi) == -posix::CompareNoCaseBytes(ansi, bytes),
          "comparison not antisymmetric");
  Require((posix::CompareNoCaseBytes(bytes, ansi) == 0) == (posix::UpperAnsiText(ansi) == upper),
          "comparison disagrees with upper-casing");
}

// The Windows form of the fuzz folder, the platform's current directory
// while an input runs (InFolder).
struct Setting {
  std::unique_ptr<xolt::Platform> platform;
  std::string current;
  std::filesystem::path folder;
};

const Setting& TheSetting() {
  static const Setting setting = [] {
    const std::filesystem::path& folder = xolt::fuzz::FuzzFolder("path_names");
    std::filesystem::create_directories(folder / "Sub" / "Deeper");
    xolt::fuzz::WriteFile(folder / "Sub" / "\xC3\x84rger.txt", "x");
    xolt::fuzz::WriteFile(folder / "a.b", "x");
    xolt::fuzz::WriteFile(folder / "NoExt", "x");
    xolt::fuzz::WriteFile(folder / "with blank", "x");
    xolt::PosixPlatformOptions options;
    options.mount_table = (folder / "mounts").string();
    options.user_root = (folder / "c").string();
    options.drives_folder = (folder / "drives").string();
    Setting made;
    made.platform = xolt::MakePosixPlatform(options);
    made.folder = folder;
    xolt::fuzz::InFolder in(folder);
    made.current = made.platform->CurrentDirectory();
    return made;
  }();
  return setting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Setting& setting = TheSetting();
  const xolt::fuzz::InFolder in(setting.folder);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t current_length = std::min<size_t>(data[0], input.size());
  const std::string_view current_text = input.substr(0, current_length);
  const std::string_view path = input.substr(current_length);

  // A current directory as the platform gives one: expanded, on a drive.
  std::string current = "Z:\\";
  if (std::optional<std::string> expanded = posix::ExpandPath(current_text, current)) {
    CheckExpanded(current_text, current, expanded);
    if (expanded->size() >= 3 && (*expanded)[1] == ':') current = *expanded;
  }
  CheckExpanded(path, current, posix::ExpandPath(path, current));

  xolt::Platform& platform = *setting.platform;
  const std::optional<std::string> full = platform.FullPath(path);
  const std::optional<std::string> expanded = posix::ExpandPath(path, setting.current);
  Require(full.has_value() == (expanded && expanded->size() <= 259),
          "full path fails other than beyond MAX_PATH");
  if (full) {
    Require(*full == *expanded, "full path is not the expansion");
    if (!DotBeforeSeparator(*full)) {
      Require(platform.FullPath(*full) == full, "full path is not idempotent");
    }
    // The drive mapping, kept to the fuzz folder and drive C: so that the
    // search does not wander the whole disk.
    const bool local =
        full->compare(0, setting.current.size(), setting.current) == 0 || (*full)[0] == 'C';
    if (local && !DotBeforeSeparator(*full)) {
      const uint32_t attributes = platform.Attributes(path);
      Require(attributes == platform.Attributes(*full), "a path and its full path disagree");
      if (attributes != xolt::kNoAttributes) {
        Require(platform.LastWriteTime(path).has_value(), "an entry without a time");
      }
      int32_t error = 0;
      std::unique_ptr<xolt::File> file = platform.OpenRead(path, &error);
      Require((file != nullptr) == (error == 0 && attributes != xolt::kNoAttributes &&
                                    (attributes & xolt::kAttrDirectory) == 0),
              "open disagrees with the attributes");
    }
  }

  CheckNames(input);
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }

#endif  // _WIN32
