// The subcommands of xolt. Each takes its parsed options and returns the exit
// status: 0 all well, 1 a problem found or an operation failed, 2 usage.
#ifndef XOLT_TOOLS_XOLT_COMMANDS_COMMANDS_H_
#define XOLT_TOOLS_XOLT_COMMANDS_COMMANDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/session.h"

namespace xolt::cli {

struct ListOptions {
  MountOptions mount;
  std::string path;
  bool disk = false;
  bool both = false;
  bool disk_wins = false;
  bool long_format = false;
  bool json = false;
  bool null = false;  // -0: raw names, each ended by a zero byte
  bool tree = false;
  int32_t Flags() const;
};
int RunList(const ListOptions& options);

struct CatOptions {
  MountOptions mount;
  std::string path;
  bool raw = false;
  bool disk = false;  // also take a file that only the disk holds
};
int RunCat(const CatOptions& options);

struct StatOptions {
  MountOptions mount;
  std::string path;
  int32_t mode = FOPEN_VOLUMES | FOPEN_DISK;
  bool json = false;
};
int RunStat(const StatOptions& options);

struct FindOptions {
  MountOptions mount;
  std::string name;
  std::string in;  // the directory to search below
  bool json = false;
  bool null = false;     // -0: raw paths, each ended by a zero byte
  bool windows = false;  // '\\' between the names instead of '/'
};
int RunFind(const FindOptions& options);

struct VolumesOptions {
  MountOptions mount;
  bool json = false;
};
int RunVolumes(const VolumesOptions& options);

struct ExtractOptions {
  MountOptions mount;
  std::vector<std::string> paths;  // paths or shell patterns of the merged directory
  std::string out_dir;             // "-": standard output, as to_stdout
  bool to_stdout = false;          // -O: every file's bytes to standard output, in turn
  bool raw = false;
  bool both = false;         // take the disk's files too
  bool force = false;        // replace files of the same name in out_dir
  bool quiet = false;        // no summary
  bool verbose = false;      // a line for each file
  int jobs = 0;              // files written at once; 0: every core
  int strip_components = 0;  // leading names dropped from each output path
};
int RunExtract(const ExtractOptions& options);

struct VerifyOptions {
  MountOptions mount;  // only the folder is used: verify reads volumes itself
  std::vector<std::string> volumes;
  bool quiet = false;
};
int RunVerify(const VerifyOptions& options);

struct PackOptions {
  MountOptions mount;  // the game folder for --patch and --changed-only
  std::string source_dir;
  std::string out;
  bool has_timestamp = false;
  int32_t timestamp = 0;
  std::string compress = "auto";
  bool patch = false;
  bool changed_only = false;
  int jobs = 0;  // 0: every core
  bool verbose = false;
  bool dry_run = false;
  bool force = false;  // replace an existing output file
  std::vector<std::string> excludes;
  bool manifest = false;  // write <volume>.SHA256 beside it
};
int RunPack(const PackOptions& options);

struct MountCommandOptions {
  MountOptions mount;
  std::string mountpoint;
  bool both = false;
  bool disk_wins = false;
  bool foreground = false;
  std::vector<std::string> fuse_options;  // FUSE's, and cache_size=SIZE
};
int RunMount(const MountCommandOptions& options);

// Writes the quick start's sample game folder.
int RunDemoSample(const std::string& folder);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_COMMANDS_COMMANDS_H_
