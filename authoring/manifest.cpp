/*
 * Turns digests by path into manifest text and back, and compares two such maps. ParseManifest
 * reads the form FormatManifest writes, and CompareWithManifest sets a listed map against an
 * actual one. Digests are compared as plain strings, so both sides must spell them in lowercase
 * hex.
 */
#include "authoring/manifest.h"

namespace xolt::authoring {
namespace {

bool IsLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string ManifestPathOf(const std::string& volume_path) { return volume_path + ".SHA256"; }

std::string FormatManifest(const Digests& digests) {
  std::string out;
  for (const auto& [path, digest] : digests) out += digest + "  " + path + "\n";
  return out;
}

bool ParseManifest(std::string_view text, Digests* out, std::string* error) {
  out->clear();
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline: end is then npos, and npos + 1 would wrap to 0 and yield
    // the same line forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // 67 is 64 digits, two spaces and at least one byte of path. The size test comes first because
    // substr(64, 2) throws on a line shorter than 64.
    if (line.size() < 67 || line.substr(64, 2) != "  " || !IsLowerHex(line.substr(0, 64))) {
      *error = "line " + std::to_string(number) + " is not '<64 hex digits>  <path>'";
      return false;
    }
    if (!out->emplace(std::string(line.substr(66)), std::string(line.substr(0, 64))).second) {
      *error = "line " + std::to_string(number) + " lists " + std::string(line.substr(66)) +
               " a second time";
      return false;
    }
  }
  return true;
}

std::vector<std::string> CompareWithManifest(const Digests& listed, const Digests& actual) {
  std::vector<std::string> out;
  for (const auto& [path, digest] : listed) {
    const auto found = actual.find(path);
    if (found == actual.end()) {
      out.push_back(path + ": listed in the manifest, but not in the volume");
    } else if (found->second != digest) {
      out.push_back(path + ": its content differs from the manifest's SHA-256");
    }
  }
  // Differing digests were reported above, so a path yields at most one text.
  for (const auto& [path, digest] : actual) {
    if (!listed.count(path)) out.push_back(path + ": in the volume, but not in the manifest");
  }
  return out;
}

}  // namespace xolt::authoring
