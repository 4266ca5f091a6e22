#include "core/game_config.h"

#include <map>
#include <memory>

#include "core/host_file.h"

namespace xolt::cli {

GameConfig ReadGameConfig() {
  Session* running = Session::Current();
  Session asked;
  if (running == nullptr) {
    asked.Start(MountOptions{});
    running = &asked;
  }
  const StartView& view = running->view();
  GameConfig config;
  config.config_exists = view.config_exists;
  config.volumes = view.volumes;
  config.not_volumes = view.not_volumes;
  config.map = view.map;
  for (const std::string& path : view.not_volumes) {
    const std::string kind = KindIfNotRegular(path);
    config.notes.push_back(path + " is listed in XOLT.CFG but is not a volume" +
                           (kind.empty() ? "" : ": " + kind + ", not a regular file"));
  }
  // Our choice: a file that only a wildcard matched and that is no volume
  // (the folder's own XOLT.CFG under "*.*", a readme) is a note, not a
  // problem for verify: a wildcard names what it finds, and a start leaves
  // such files out as a matter of course.
  for (const std::string& path : view.matched_not_volumes) {
    config.notes.push_back(path + " matches a wildcard of XOLT.CFG but is not a volume");
  }
  for (const std::string& path : view.over_limit) {
    config.notes.push_back(path + " is left out: a start takes at most " +
                           std::to_string(view.volumes.size()) + " volumes");
  }
  return config;
}

const authoring::VolumeTree* CatalogueOfFile(const std::string& host_path) {
  static std::map<std::string, std::unique_ptr<authoring::VolumeTree>> cache;
  auto found = cache.find(host_path);
  if (found != cache.end()) return found->second.get();
  auto tree = std::make_unique<authoring::VolumeTree>();
  std::string error;
  if (!authoring::ReadVolumeFile(host_path, tree.get(), &error)) tree.reset();
  return (cache[host_path] = std::move(tree)).get();
}

namespace {

void AddFilePaths(const std::vector<authoring::VolumeEntry>& group, const std::string& prefix,
                  std::vector<std::string>* out) {
  for (const authoring::VolumeEntry& e : group) {
    if (e.is_dir) {
      AddFilePaths(e.children, prefix + e.name + "\\", out);
    } else {
      out->push_back(prefix + e.name);
    }
  }
}

}  // namespace

std::vector<std::string> FilePaths(const authoring::VolumeTree& tree) {
  std::vector<std::string> out;
  AddFilePaths(tree.root, "", &out);
  return out;
}

const authoring::VolumeTree* CatalogueOf(const ConfiguredVolume& volume) {
  if (!volume.host_path.empty()) return CatalogueOfFile(volume.host_path);
  // A volume with no file of the host (one on a disc image) is read as the
  // library reads it.
  static std::map<std::string, std::unique_ptr<authoring::VolumeTree>> cache;
  auto found = cache.find(volume.library_path);
  if (found != cache.end()) return found->second.get();
  Session* session = Session::Current();
  std::unique_ptr<xolt::File> file =
      session ? session->OpenAsTheLibrary(volume.library_path) : std::unique_ptr<xolt::File>();
  const int64_t size = file ? file->Size() : -1;
  std::unique_ptr<authoring::VolumeTree> tree;
  if (size >= 0) {
    tree = std::make_unique<authoring::VolumeTree>(authoring::ReadVolume(
        [&](uint64_t offset, size_t count, char* out) {
          return count <= 0x7FFFFFFF &&
                 file->ReadAt(out, static_cast<int32_t>(count), static_cast<int64_t>(offset)) ==
                     static_cast<int32_t>(count);
        },
        static_cast<uint64_t>(size)));
  }
  return (cache[volume.library_path] = std::move(tree)).get();
}

}  // namespace xolt::cli
