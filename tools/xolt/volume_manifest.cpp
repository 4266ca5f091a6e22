/*
 * Turns a finished volume into a text of SHA-256 digests saved beside it. WriteManifestFor reads
 * the whole volume into memory and has it parsed into a tree; DigestsOf walks that tree through
 * AddDigests and returns the digests by path. The views passed along point into that one string,
 * so it must live until the digests are made.
 */
#include "volume_manifest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "authoring/sha256.h"
#include "lzu_check.h"
#include "tool_util.h"

namespace xolt::cli {
namespace {

void AddDigests(std::string_view bytes, const std::vector<authoring::VolumeEntry>& group,
                const std::string& prefix, authoring::Digests* out) {
  for (const authoring::VolumeEntry& e : group) {
    const std::string path = prefix + e.name;
    if (e.is_dir) {
      // The prefix grows by one name a level, so TITLE.TXT inside DATA is filed under
      // DATA\TITLE.TXT.
      AddDigests(bytes, e.children, path + "\\", out);
      continue;
    }
    if (out->count(path)) continue;
    const std::string_view data = authoring::EntryData(bytes, e);
    if (data.size() != e.size) continue;  // outside the file
    // The library takes any data of 16 bytes or more that begins with
    // "#LZU" for a packed stream.
    if (data.size() >= 16 && data.substr(0, 4) == "#LZU") {
      std::string unpacked;
      if (!CheckLzu(data, &unpacked).empty()) continue;
      out->emplace(path, authoring::Sha256Hex(unpacked));
    } else {
      out->emplace(path, authoring::Sha256Hex(data));
    }
  }
}

}  // namespace

authoring::Digests DigestsOf(std::string_view volume_bytes, const authoring::VolumeTree& tree) {
  authoring::Digests out;
  AddDigests(volume_bytes, tree.root, "", &out);
  return out;
}

bool WriteManifestFor(const std::string& volume_path) {
  std::ifstream in(volume_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const authoring::VolumeTree tree = authoring::ReadVolume(bytes);
  const std::string path = authoring::ManifestPathOf(volume_path);
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "xolt: can't read %s back for its manifest\n", volume_path.c_str());
    return false;
  }
  const std::string text = authoring::FormatManifest(DigestsOf(bytes, tree));
  // The temporary file lies in the manifest's own folder, so the rename stays on one file system
  // and replaces an old manifest in one step.
  const std::string temp = path + ".xolt-tmp";
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the last bytes, so a full disk shows in the stream's state before the rename.
  out.close();
  if (!out || rename(temp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "xolt: can't write %s: %s\n", path.c_str(), ErrnoText(errno).c_str());
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace xolt::cli
