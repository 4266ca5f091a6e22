// verify: a full structural check of volumes, beyond what the library's start
// looks at (it checks only the signature), so damage shows before a game
// meets it.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/game_config.h"
#include "core/host_file.h"
#include "core/lzu_check.h"
#include "core/tool_util.h"
#include "pack/volume_manifest.h"

namespace xolt::cli {
namespace {

struct Counts {
  int files = 0;
  int packed = 0;
  bool manifest = false;              // a manifest was found and checked
  std::vector<std::string> warnings;  // sound, but no game may see it as meant
};

// Names a volume may hold that lookups or extraction treat specially.
void CheckNames(const std::vector<authoring::VolumeEntry>& group, const std::string& prefix,
                Counts* counts) {
  std::set<std::pair<bool, std::string>> seen;
  for (const authoring::VolumeEntry& e : group) {
    const std::string path = prefix + e.name;
    if (!seen.insert({e.is_dir, e.name}).second && !e.is_dir) {
      counts->warnings.push_back(path + ": stored twice in one directory; the first one read wins");
    }
    if (e.name.find('\0') != std::string::npos) {
      counts->warnings.push_back(path + ": the name holds a zero byte; no lookup finds it");
    } else if (e.name.empty()) {
      counts->warnings.push_back(prefix + ": an entry has an empty name");
    } else if (std::any_of(e.name.begin(), e.name.end(),
                           [](char c) { return c >= 'a' && c <= 'z'; })) {
      counts->warnings.push_back(path + ": the name has lower-case letters; no lookup finds it");
    }
    if (e.name == "." || e.name == ".." || e.name.find('/') != std::string::npos ||
        (e.name.size() >= 2 && e.name[1] == ':')) {
      counts->warnings.push_back(path + ": a name no extraction writes");
    }
  }
}

// Each file's bytes are read a piece at a time: the volume may be larger than
// the memory the check may take.
void CheckFiles(const authoring::ReadAt& read, uint64_t volume_size,
                const std::vector<authoring::VolumeEntry>& group, const std::string& prefix,
                Counts* counts, std::vector<std::string>* problems) {
  CheckNames(group, prefix, counts);
  for (const authoring::VolumeEntry& e : group) {
    const std::string path = prefix + e.name;
    if (e.is_dir) {
      CheckFiles(read, volume_size, e.children, path + "\\", counts, problems);
      continue;
    }
    ++counts->files;
    // The reader reported data outside the file.
    if (e.offset > volume_size || e.size > volume_size - e.offset) continue;
    const StoredBytes stored = authoring::EntryReader(read, e);
    const std::optional<bool> packed = IsPackedStream(stored, e.size);
    if (!packed) problems->push_back(path + ": can't be read");
    if (!packed.value_or(false)) continue;
    ++counts->packed;
    for (const std::string& p : CheckLzu(stored, e.size)) problems->push_back(path + ": " + p);
  }
}

// The problems of one volume file.
std::vector<std::string> CheckVolume(const std::string& host_path, Counts* counts) {
  // A FIFO or a device would block a read for ever; the volume reader opens
  // only regular files, and this says why one was not opened.
  if (const std::string kind = KindIfNotRegular(host_path); !kind.empty()) {
    return {"not a volume: " + kind + ", not a regular file"};
  }
  authoring::VolumeFile file(host_path);
  if (!file.is_open()) return {"can't be opened"};
  const authoring::ReadAt read = file.Reader();
  const authoring::VolumeTree tree = authoring::ReadVolume(read, file.size());
  std::vector<std::string> problems = tree.problems;
  if (tree.is_volume && tree.has_header && tree.root.empty() && problems.empty()) {
    problems.push_back("the catalogue holds no entry");
  }
  CheckFiles(read, file.size(), tree.root, "", counts, &problems);
  // The manifest, where there is one, catches what no structure shows.
  const std::string manifest_path = authoring::ManifestPathOf(host_path);
  std::ifstream manifest_in(manifest_path, std::ios::binary);
  if (manifest_in) {
    const std::string text((std::istreambuf_iterator<char>(manifest_in)),
                           std::istreambuf_iterator<char>());
    authoring::Digests listed;
    std::string error;
    counts->manifest = true;
    if (!authoring::ParseManifest(text, &listed, &error)) {
      problems.push_back("manifest: " + error);
    } else {
      for (const std::string& p :
           authoring::CompareWithManifest(listed, DigestsOf(read, file.size(), tree))) {
        problems.push_back("manifest: " + p);
      }
    }
  }
  return problems;
}

}  // namespace

int RunVerify(const VerifyOptions& options) {
  std::vector<std::pair<std::string, std::string>> targets;  // shown name, host path
  std::set<std::string> listed_not_volumes;
  if (!options.volumes.empty()) {
    // Named volumes count from where the command was started, not from -C.
    for (const std::string& v : options.volumes) targets.emplace_back(v, v);
  } else {
    if (!EnterFolder(options.mount.folder)) return kExitProblem;
    const GameConfig config = ReadGameConfig();
    for (const std::string& note : config.notes) {
      if (!options.quiet) std::printf("note: %s\n", note.c_str());
    }
    for (const ConfiguredVolume& v : config.volumes) {
      targets.emplace_back(v.host_path, v.host_path);
    }
    // A start leaves them out without a word, and the game then lacks their
    // files: a problem, not a note.
    for (const std::string& path : config.not_volumes) {
      targets.emplace_back(path, path);
      listed_not_volumes.insert(path);
    }
    if (targets.empty()) {
      std::fprintf(stderr, "xolt: XOLT.CFG lists no volume to check\n");
      return kExitProblem;
    }
  }
  int bad = 0;
  for (const auto& [shown, host] : targets) {
    Counts counts;
    std::vector<std::string> problems = CheckVolume(host, &counts);
    if (listed_not_volumes.count(host)) {
      problems.insert(problems.begin(), "listed in XOLT.CFG, but no volume: a start leaves it out");
    }
    for (const std::string& p : problems) {
      std::printf("%s: %s\n", shown.c_str(), Shown(p).c_str());
    }
    for (const std::string& w : counts.warnings) {
      std::printf("%s: warning: %s\n", shown.c_str(), Shown(w).c_str());
    }
    if (!problems.empty()) {
      ++bad;
    } else if (!options.quiet) {
      std::printf("%s: ok (%s, %d packed%s)\n", shown.c_str(),
                  Counted(counts.files, "file").c_str(), counts.packed,
                  counts.manifest ? ", SHA-256 manifest matches" : "");
    }
  }
  if (!options.quiet || bad) {
    std::printf("%zu volume%s checked, %d with problems\n", targets.size(),
                targets.size() == 1 ? "" : "s", bad);
  }
  return bad == 0 ? kExitOk : kExitProblem;
}

}  // namespace xolt::cli
