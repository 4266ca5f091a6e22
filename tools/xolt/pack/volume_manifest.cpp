/*
 * Turns a volume's directory tree into a table of library paths and SHA-256 digests, and writes
 * that table out as text. WriteManifestFor reopens the volume and parses its tree, DigestsOf walks
 * it through AddDigests, and ContentDigest hashes one file at a time. An entry without a digest is
 * left out silently, while a volume that doesn't open or parse ends the run before anything is
 * written.
 */
#include "pack/volume_manifest.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>

#include "authoring/sha256.h"
#include "authoring/volume_writer.h"
#include "core/lzu_check.h"
#include "core/tool_util.h"

namespace xolt::cli {
namespace {

// Recurses with prefix holding the path so far, closing backslash included: under "DATA\" the
// folder "DEEP" passes on "DATA\DEEP\".
void AddDigests(const authoring::ReadAt& read, uint64_t volume_size,
                const std::vector<authoring::VolumeEntry>& group, const std::string& prefix,
                authoring::Digests* out) {
  for (const authoring::VolumeEntry& e : group) {
    const std::string path = prefix + e.name;
    if (e.is_dir) {
      AddDigests(read, volume_size, e.children, path + "\\", out);
      continue;
    }
    // Tested before ContentDigest, so a name that already has its digest costs no second read or
    // decode.
    if (out->count(path)) continue;
    if (std::optional<std::string> digest = ContentDigest(read, volume_size, e)) {
      out->emplace(path, std::move(*digest));
    }
  }
}

}  // namespace

std::optional<std::string> ContentDigest(const authoring::ReadAt& read, uint64_t volume_size,
                                         const authoring::VolumeEntry& entry) {
  // The order matters: the first test keeps the subtraction from wrapping. In a volume of 100
  // bytes, offset 90 with size 11 fails, since 11 > 10.
  if (entry.offset > volume_size || entry.size > volume_size - entry.offset) return std::nullopt;
  const StoredBytes stored = authoring::EntryReader(read, entry);
  const std::optional<bool> packed = IsPackedStream(stored, entry.size);
  if (!packed) return std::nullopt;
  authoring::Sha256 sha;
  const auto add = [&sha](std::string_view piece) { sha.Update(piece); };
  if (*packed) {
    // An empty text means the stream decoded. Pieces hashed before a failure are dropped with the
    // local sha.
    if (!CheckLzu(stored, entry.size, add).empty()) return std::nullopt;
  } else if (!authoring::ForEachPiece(read, volume_size, entry, add)) {
    return std::nullopt;
  }
  return sha.FinishHex();
}

authoring::Digests DigestsOf(const authoring::ReadAt& read, uint64_t volume_size,
                             const authoring::VolumeTree& tree) {
  authoring::Digests out;
  AddDigests(read, volume_size, tree.root, "", &out);
  return out;
}

bool WriteManifestFor(const std::string& volume_path) {
  authoring::VolumeFile file(volume_path);
  if (!file.is_open()) {
    std::fprintf(stderr, "xolt: can't read %s back for its manifest\n", volume_path.c_str());
    return false;
  }
  const authoring::ReadAt read = file.Reader();
  const authoring::VolumeTree tree = authoring::ReadVolume(read, file.size());
  if (!tree.ok()) {
    std::fprintf(stderr, "xolt: %s doesn't read back as written: %s\n", volume_path.c_str(),
                 tree.problems.front().c_str());
    return false;
  }
  const std::string path = authoring::ManifestPathOf(volume_path);
  const std::string text = authoring::FormatManifest(DigestsOf(read, file.size(), tree));
  if (!authoring::WriteBytes(path, text)) {
    std::fprintf(stderr, "xolt: can't write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace xolt::cli
