// Packs a list of files into a volume file on several threads, streaming:
// each file is cut into pieces at its restart points, the pieces are packed
// in parallel, and one writer puts them into the volume in order, so memory
// holds a few pieces in flight whatever the size of the tree, and the volume
// is the same for any number of threads.
#ifndef XOLT_TOOLS_XOLT_PACK_PACK_PIPELINE_H_
#define XOLT_TOOLS_XOLT_PACK_PACK_PIPELINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "authoring/seek_index.h"
#include "core/crash_safe_file.h"
#include "pack/pack_sources.h"

namespace xolt::cli {

// Offsets and sizes in a volume are signed 32-bit values.
inline constexpr uint64_t kMaxVolumeBytes = 0x7FFFFFFFu;
// A game's table holds at most this many entries, the files and folders of
// every volume together; a volume with more loses some of them, and the
// child index of a folder (16 bits) would point into the wrong group.
inline constexpr uint32_t kMaxVolumeEntries = 65535;

struct PipelineOptions {
  std::string compress = "auto";  // auto (pack where it saves bytes), none, all
  int jobs = 1;
  bool verbose = false;  // a line per file on standard output
  int32_t timestamp = 0;
};

// Where a source's bytes went, and what they were as read for packing.
struct PlacedFile {
  uint64_t offset = 0;  // of the stored bytes in the volume
  uint64_t size = 0;    // stored bytes
  // HashBytes of each kRestartInterval piece of the source's bytes as read
  // (at least one, for an empty file); none for a file that shares another's.
  std::vector<uint64_t> piece_hashes;
};

struct PipelineResult {
  int packed = 0;  // files stored LZU-packed
  int stored = 0;  // files stored as they are
  int shared = 0;  // files whose entry shares an earlier file's bytes
  uint64_t input_bytes = 0;
  uint64_t volume_bytes = 0;
  authoring::SeekIndex index;     // every packed file stored, with its restart points
  std::vector<PlacedFile> files;  // by source; a shared file has the first one's place
};

// Writes the volume of sources (same_as from FindDuplicates) into file and
// closes it, under its temporary name still. false after a message on
// failure; the caller abandons the file then.
bool WriteVolume(const std::vector<Source>& sources, const std::vector<int>& same_as,
                 const PipelineOptions& options, CrashSafeFile* file, PipelineResult* result);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_PACK_PACK_PIPELINE_H_
