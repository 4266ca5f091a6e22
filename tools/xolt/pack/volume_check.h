// The read-back of a volume that pack has just written, before it takes the
// volume's name: the library started on that one volume as a game starts on
// its folder, its table asked for every packed file by the path a game
// opens, and every file opened and read whole through the library's file
// access, its bytes held against what was read for packing. A volume that a
// game would read otherwise is never renamed into place.
#ifndef XOLT_TOOLS_XOLT_PACK_VOLUME_CHECK_H_
#define XOLT_TOOLS_XOLT_PACK_VOLUME_CHECK_H_

#include <string>
#include <vector>

#include "authoring/manifest.h"
#include "pack/pack_pipeline.h"
#include "pack/pack_sources.h"

namespace xolt::cli {

// Checks the volume file at host_path, written from sources (same_as from
// FindDuplicates, placement and piece hashes from WriteVolume), on jobs
// threads. Returns what a game would see amiss, one text a problem ("" when
// it reads back as packed); *digests (when not null) receives the SHA-256 of
// every file's content as the library read it, for a manifest.
std::vector<std::string> CheckReadBack(const std::string& host_path,
                                       const std::vector<Source>& sources,
                                       const std::vector<int>& same_as,
                                       const std::vector<PlacedFile>& placed, int jobs,
                                       authoring::Digests* digests);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_PACK_VOLUME_CHECK_H_
