// pack: builds a volume from a folder with the authoring kit, on every core,
// streaming the files into the volume (see pack_pipeline.h).

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "authoring/seek_index.h"
#include "authoring/volume_writer.h"
#include "commands/commands.h"
#include "core/game_config.h"
#include "core/tool_util.h"
#include "pack/pack_dedupe.h"
#include "pack/pack_pipeline.h"
#include "pack/pack_sources.h"
#include "pack/volume_check.h"
#include "pack/volume_manifest.h"

namespace xolt::cli {
namespace {

// The whole file, if it still has the size it was listed with; false after
// a message otherwise.
bool ReadWholeSource(const Source& s, std::string* bytes) {
  const int fd = OpenRegular(s.host_path);
  if (fd < 0) {
    std::fprintf(stderr, "xolt: %s\n", CantRead(s.host_path).c_str());
    return false;
  }
  bytes->resize(s.size + 1);
  const int64_t n = ReadAt(fd, bytes->data(), bytes->size(), 0);
  CloseFile(fd);
  if (n < 0) {
    std::fprintf(stderr, "xolt: %s\n", CantRead(s.host_path).c_str());
    return false;
  }
  if (static_cast<uint64_t>(n) != s.size) {
    std::fprintf(stderr, "xolt: %s changed while it was packed\n", s.host_path.c_str());
    return false;
  }
  bytes->resize(s.size);
  return true;
}

// The Timestamp of the volume file at path; nullopt when there is none.
std::optional<int32_t> VolumeTimestamp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[kHeaderOffset + kHeaderSize] = {};
  in.read(head, sizeof head);
  if (static_cast<size_t>(in.gcount()) != sizeof head ||
      std::memcmp(head + kSignatureOffset, kVolumeSignature, 16) != 0) {
    return std::nullopt;
  }
  uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(head[kHeaderOffset + 8 + i]);
  return static_cast<int32_t>(v);
}

// Every limit of the format, each offender named, before a byte is read.
// Our choice: the size limit is checked against the worst case, the sum of
// the sizes (a file linked twice counted once) as if nothing packed or
// matched, because only that can be known before reading. A tree that would
// fit only thanks to packing is refused up front rather than after all the
// work.
bool FitsInAVolume(const std::vector<Source>& sources) {
  bool fits = true;
  std::set<HostIdentity> counted;
  std::set<std::string> directories;
  uint64_t total = authoring::kVolumeDataStart;
  for (const Source& s : sources) {
    if (s.size > kMaxVolumeBytes) {
      std::fprintf(stderr, "xolt: %s holds %s; a volume holds at most 2 GiB\n", s.host_path.c_str(),
                   HumanSize(s.size).c_str());
      fits = false;
    }
    if (!s.identity || counted.insert(*s.identity).second) total += s.size;
    for (size_t bs = s.library_path.find('\\'); bs != std::string::npos;
         bs = s.library_path.find('\\', bs + 1)) {
      directories.insert(s.library_path.substr(0, bs));
    }
  }
  const uint64_t entries = sources.size() + directories.size();
  if (entries > kMaxVolumeEntries) {
    std::fprintf(stderr,
                 "xolt: the tree makes %llu entries (%zu file%s, %zu folder%s); a volume holds at "
                 "most %u (nothing was read)\n",
                 static_cast<unsigned long long>(entries), sources.size(),
                 sources.size() == 1 ? "" : "s", directories.size(),
                 directories.size() == 1 ? "" : "s", kMaxVolumeEntries);
    fits = false;
  }
  total += entries * kCatalogEntrySize;
  if (fits && total > kMaxVolumeBytes) {
    std::fprintf(stderr,
                 "xolt: the files come to %s; a volume holds at most 2 GiB (nothing was read)\n",
                 HumanSize(total).c_str());
    fits = false;
  }
  return fits;
}

}  // namespace

int RunPack(const PackOptions& options) {
  const std::string source = Absolute(options.source_dir);
  const std::string out = Absolute(options.out);
  std::error_code ec;
  const bool out_exists =
      std::filesystem::symlink_status(out, ec).type() != std::filesystem::file_type::not_found &&
      !ec;
  if (out_exists && !options.force && !options.dry_run) {
    std::fprintf(stderr, "xolt: %s exists; give --force to replace it\n", options.out.c_str());
    return kExitProblem;
  }

  std::vector<Source> sources;
  {
    std::vector<Source> all;
    if (!CollectSources(source, out, options.excludes, &all)) return kExitProblem;
    // What this command writes beside the volume is no part of the tree.
    const std::set<std::string> ours{authoring::SeekIndexPath(out), authoring::ManifestPathOf(out)};
    // So are the volume's temporary files, a run's that was killed included:
    // the crash-safe writer names them after the volume, ending in ".tmp".
    const auto temporary = [&](const std::string& path) {
      return path.size() > out.size() + 5 && path.compare(0, out.size() + 1, out + ".") == 0 &&
             path.compare(path.size() - 4, 4, ".tmp") == 0;
    };
    for (Source& s : all) {
      if (!ours.count(s.host_path) && !temporary(s.host_path)) sources.push_back(std::move(s));
    }
  }

  // Our choice: without --timestamp a volume is stamped with the DOS date and
  // time of its making, so a volume packed later wins over an older one.
  int32_t timestamp =
      options.has_timestamp ? options.timestamp : static_cast<int32_t>(DosTimeNow());
  Session session;
  if (options.patch) {
    if (!EnterFolder(options.mount.folder)) return kExitProblem;
    const GameConfig config = ReadGameConfig();
    int64_t newest = INT32_MIN;
    for (const ConfiguredVolume& v : config.volumes)
      newest = std::max<int64_t>(newest, v.timestamp);
    if (config.volumes.empty()) {
      std::fprintf(stderr, "xolt: --patch: XOLT.CFG in %s lists no volume\n",
                   options.mount.folder.c_str());
      return kExitProblem;
    }
    if (newest == INT32_MAX) {
      std::fprintf(stderr, "xolt: --patch: a volume has the greatest Timestamp there is\n");
      return kExitProblem;
    }
    timestamp = static_cast<int32_t>(newest + 1);
    if (options.changed_only && !session.Mount(options.mount)) return kExitProblem;
  }

  int unchanged = 0;
  if (options.changed_only) {
    // The library is called from this thread only, one file at a time.
    std::vector<Source> changed;
    for (Source& s : sources) {
      std::string bytes, served;
      if (!ReadWholeSource(s, &bytes)) return kExitProblem;
      if (session.ReadWhole(s.library_path, FOPEN_VOLUMES, &served) >= 0 && served == bytes) {
        ++unchanged;
      } else {
        changed.push_back(std::move(s));
      }
    }
    sources = std::move(changed);
  }
  if (sources.empty()) {
    std::fprintf(stderr, "xolt: nothing to pack%s\n",
                 options.changed_only ? ": every file is served unchanged already" : "");
    return kExitProblem;
  }
  if (!FitsInAVolume(sources)) return kExitProblem;

  const std::optional<int32_t> old_timestamp = out_exists ? VolumeTimestamp(out) : std::nullopt;
  if (old_timestamp == timestamp) {
    // A game folder whose map was made with the old volume keeps that map
    // when the Timestamps agree, and would read the new volume at old offsets.
    std::fprintf(stderr,
                 "xolt: warning: %s already carries Timestamp %d; a game that has seen it "
                 "keeps its old map and reads wrong bytes (give another --timestamp)\n",
                 options.out.c_str(), timestamp);
  }

  if (options.dry_run) {
    uint64_t bytes = 0;
    for (const Source& s : sources) {
      std::printf("%12llu  %s\n", static_cast<unsigned long long>(s.size),
                  Cp1252ToUtf8(s.library_path).c_str());
      bytes += s.size;
    }
    std::fprintf(stderr, "would pack %zu file%s (%s) into %s, Timestamp %d", sources.size(),
                 sources.size() == 1 ? "" : "s", HumanSize(bytes).c_str(), options.out.c_str(),
                 timestamp);
    if (options.changed_only) std::fprintf(stderr, "; %d unchanged left out", unchanged);
    if (out_exists && !options.force)
      std::fprintf(stderr, "; %s exists: --force is needed", options.out.c_str());
    std::fprintf(stderr, "\n");
    return kExitOk;
  }

  const int jobs = options.jobs > 0
                       ? options.jobs
                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> same_as;
  if (!FindDuplicates(sources, jobs, &same_as)) return kExitProblem;
  PipelineOptions pipeline;
  pipeline.compress = options.compress;
  pipeline.jobs = jobs;
  pipeline.verbose = options.verbose;
  pipeline.timestamp = timestamp;
  PipelineResult result;
  // Under a temporary name beside it until it has been read back, so the
  // name holds the old volume or the new one whole, whatever happens.
  CrashSafeFile volume(out);
  if (!volume.ok()) {
    std::fprintf(stderr, "xolt: %s\n", volume.Error().c_str());
    return kExitProblem;
  }
  if (!WriteVolume(sources, same_as, pipeline, &volume, &result)) return kExitProblem;
  // Our choice: every volume is read back through the library before it
  // takes its name, so a volume a game would read otherwise never replaces
  // a good one; the manifest takes its digests from the same reading.
  authoring::Digests digests;
  const std::vector<std::string> problems =
      CheckReadBack(volume.temporary(), sources, same_as, result.files, jobs,
                    options.manifest ? &digests : nullptr);
  if (!problems.empty()) {
    constexpr size_t kShown = 10;
    for (size_t i = 0; i < problems.size() && i < kShown; ++i) {
      std::fprintf(stderr, "xolt: %s\n", Shown(problems[i]).c_str());
    }
    if (problems.size() > kShown) {
      std::fprintf(stderr, "xolt: and %zu more\n", problems.size() - kShown);
    }
    std::fprintf(stderr, "xolt: the volume doesn't read back as packed; %s was not written\n",
                 options.out.c_str());
    return kExitProblem;
  }
  if (!volume.Commit()) {
    std::fprintf(stderr, "xolt: %s\n", volume.Error().c_str());
    return kExitProblem;
  }
  std::string error;
  if (!authoring::WriteSeekIndex(out, result.index, &error)) {
    std::fprintf(stderr, "xolt: %s\n", error.c_str());
    return kExitProblem;
  }
  if (options.manifest) {
    const std::string path = authoring::ManifestPathOf(out);
    if (!authoring::WriteBytes(path, authoring::FormatManifest(digests))) {
      std::fprintf(stderr, "xolt: can't write %s\n", path.c_str());
      return kExitProblem;
    }
  }
  const int files = result.packed + result.stored + result.shared;
  std::fprintf(stderr, "packed %d file%s (%d LZU, %d stored", files, files == 1 ? "" : "s",
               result.packed, result.stored);
  if (result.shared > 0) std::fprintf(stderr, ", %d sharing another's bytes", result.shared);
  std::fprintf(stderr, ") into %s, Timestamp %d", options.out.c_str(), timestamp);
  if (options.changed_only) std::fprintf(stderr, "; %d unchanged left out", unchanged);
  std::fprintf(stderr, "\n");
  return kExitOk;
}

}  // namespace xolt::cli
