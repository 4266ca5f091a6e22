// XOLTCORE: the volume catalogue. It finds the discs, reads the configuration,
// merges the listed volumes into the directory table through the map file,
// and answers path lookups in that table. It reports no errors: lookups and
// the start-up steps answer with codes, and the interface decides.
#ifndef XOLT_CATALOGUE_XOLTCORE_H_
#define XOLT_CATALOGUE_XOLTCORE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/dir_table.h"
#include "catalogue/media_table.h"

namespace xolt {

class Platform;

class XOLTCORE {
 public:
  // Runs ScanCdDrives: the CD drives are listed once, at load.
  explicit XOLTCORE(Platform& platform);
  XOLTCORE(const XOLTCORE&) = delete;
  XOLTCORE& operator=(const XOLTCORE&) = delete;
  ~XOLTCORE();

  // Media discovery.
  void ScanCdDrives();
  // Finds the product's discs and fixes ConfigFileName and MapFileName in
  // base_dir (which ends in a backslash). Writes both counts.
  void SetupMedia(int32_t disc_count, const std::string& base_dir, std::string_view label_prefix,
                  int32_t* cd_drive_count, int32_t* discs_found);

  // Leaves an up-to-date map file behind: validates the old one or builds.
  void PrepareDirectory();
  // The number of volumes that the last configuration read accepted.
  int32_t VolumeCount() const { return volume_count_; }
  // Reads the map file into the table; the table stays absent on failure.
  void LoadMap();
  void FreeDirectory();

  // The loaded table.
  bool TableLoaded() const { return !dir_table_.empty(); }
  int32_t EntryCount() const { return static_cast<int32_t>(dir_table_.size()); }
  const DirEntry& EntryAt(int32_t index) const { return dir_table_[static_cast<size_t>(index)]; }
  // FdTable: the volumes of the loaded (or last loaded) map.
  int32_t FdCount() const { return static_cast<int32_t>(fd_table_.size()); }
  const FD_Desc& Volume(int32_t index) const { return fd_table_[static_cast<size_t>(index)]; }

  // Index of the first entry of the child group of the directory that the
  // path names (only components that end in a backslash count), or -1.
  int32_t LookupDirectory(std::string_view path);
  // kLookupFound and the record filled, or kLookupNoFile, kLookupNoDirectory,
  // kLookupDiscAbsent. May rewrite the drive letter of a volume's path.
  int32_t LookupFile(T_XOLTInfo& result, std::string_view path);

  const MediaTable& Media() const { return media_; }
  const std::string& ConfigFileName() const { return config_file_name_; }
  const std::string& MapFileName() const { return map_file_name_; }

  // Puts a table in place as LoadMap would, for tests of the readers.
  void InstallTable(std::vector<DirEntry> table, std::vector<FD_Desc> volumes);

 private:
  // Searches count entries from first for a 64-byte key; the index or -1.
  int32_t SearchGroup(int32_t first, uint32_t count, const char* key) const;
  // Walks the directory components of an upper-cased path from the root.
  // Returns the group index and leaves in *rest what follows the last
  // backslash, or -1 when a component is missing.
  int32_t WalkDirectories(std::string_view path, std::string_view* rest) const;
  // Applies the disc rules to a volume: kLookupFound or kLookupDiscAbsent.
  int32_t ApplyMediaRules(FD_Desc& volume);

  Platform& platform_;
  MediaTable media_;
  std::string config_file_name_ = "XOLT.CFG";
  std::string map_file_name_ = "XOLT.DMP";
  int32_t volume_count_ = 0;
  std::vector<DirEntry> dir_table_;
  std::vector<FD_Desc> fd_table_;
};

}  // namespace xolt

#endif  // XOLT_CATALOGUE_XOLTCORE_H_
