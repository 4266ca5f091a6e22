// The SHA-256 manifest of a volume (authoring/manifest.h): made from the
// volume's own bytes, so that it holds what a game reads from the volume, and
// written beside it. Each file is hashed piece by piece as it is read (a
// packed one as it is decoded), so a volume of any size costs a small buffer.
#ifndef XOLT_TOOLS_XOLT_PACK_VOLUME_MANIFEST_H_
#define XOLT_TOOLS_XOLT_PACK_VOLUME_MANIFEST_H_

#include <optional>
#include <string>

#include "authoring/manifest.h"
#include "authoring/volume_reader.h"

namespace xolt::cli {

// The digest of every file of the volume, its content as a game reads it: a
// packed file unpacked. A name stored twice in one directory counts once, as
// the first one, which is the one a game reads; a packed stream that doesn't
// decode has no content to digest and is left out (verify reports it).
authoring::Digests DigestsOf(const authoring::ReadAt& read, uint64_t volume_size,
                             const authoring::VolumeTree& tree);

// The digest of one file entry's content as a game reads it; nullopt when
// its data lies outside the volume, can't be read, or is a packed stream
// that doesn't decode.
std::optional<std::string> ContentDigest(const authoring::ReadAt& read, uint64_t volume_size,
                                         const authoring::VolumeEntry& entry);

// Writes the manifest of the volume file at volume_path beside it, under a
// temporary name renamed into place. false after a message on standard error.
bool WriteManifestFor(const std::string& volume_path);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_PACK_VOLUME_MANIFEST_H_
