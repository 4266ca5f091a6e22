// The SHA-256 manifest of a volume (authoring/manifest.h): made from the
// volume's own bytes, so that it holds what a game reads from the volume, and
// written beside it.
#ifndef XOLT_TOOLS_XOLT_VOLUME_MANIFEST_H_
#define XOLT_TOOLS_XOLT_VOLUME_MANIFEST_H_

#include <string>
#include <string_view>

#include "authoring/manifest.h"
#include "authoring/volume_reader.h"

namespace xolt::cli {

// The digest of every file of the volume, its content as a game reads it: a
// packed file unpacked. A name stored twice in one directory counts once, as
// the first one, which is the one a game reads; a packed stream that doesn't
// decode has no content to digest and is left out (verify reports it).
authoring::Digests DigestsOf(std::string_view volume_bytes, const authoring::VolumeTree& tree);

// Writes the manifest of the volume file at volume_path beside it, under a
// temporary name renamed into place. false after a message on standard error.
bool WriteManifestFor(const std::string& volume_path);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_VOLUME_MANIFEST_H_
