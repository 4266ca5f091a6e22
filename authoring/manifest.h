// The manifest that `xolt pack --manifest` writes beside a volume: the
// SHA-256 of every file's content as a game reads it (unpacked), one line a
// file, "<64 hex digits>  <path as stored in the volume>", in the volume's
// Windows-1252 with '\' between the names. The volume format holds no
// checksum, so this file is what lets `xolt verify` see flipped bits.
// Standalone: it links nothing of the library and never throws.
#ifndef XOLT_AUTHORING_MANIFEST_H_
#define XOLT_AUTHORING_MANIFEST_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace xolt::authoring {

// The manifest's name: the volume's name followed by ".SHA256".
std::string ManifestPathOf(const std::string& volume_path);

// Digests by path, as a manifest lists them (in byte order of the paths).
using Digests = std::map<std::string, std::string>;

std::string FormatManifest(const Digests& digests);

// Reads a manifest's text; false (and *error naming the line) when a line is
// not in the form above or a path is listed twice.
bool ParseManifest(std::string_view text, Digests* out, std::string* error);

// What differs between a manifest and the digests of a volume's files, one
// text a difference: a digest that differs, a file the manifest lists and the
// volume lacks, and a file of the volume that the manifest doesn't list.
std::vector<std::string> CompareWithManifest(const Digests& listed, const Digests& actual);

}  // namespace xolt::authoring

#endif  // XOLT_AUTHORING_MANIFEST_H_
