// XOLTCORE: the volume catalogue. It finds the discs, reads the configuration,
// merges the listed volumes into the directory table through the map file,
// and answers path lookups in that table. It reports no errors: lookups and
// the start-up steps answer with codes, and the interface decides.
#ifndef XOLT_CATALOGUE_XOLTCORE_H_
#define XOLT_CATALOGUE_XOLTCORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/dir_table.h"
#include "catalogue/lookup.h"
#include "catalogue/media_table.h"
#include "catalogue/volume_format.h"
#include "util/file_tool.h"

namespace xolt {

class Platform;

// One accepted volume of the configuration: its full path, the header words
// that the build needs, and the line's media value in place of Spare24.
struct VLE_Node {
  std::string Path;
  int32_t Spare0 = 0;
  int32_t FileCount = 0;
  int32_t Timestamp = 0;
  int32_t Spare12 = 0;
  uint32_t CatalogOffset = 0;
  uint32_t EntrySize = 0;
  int32_t MediaFlags = kMediaFixedDisk;
  // The file that the header check looked at, or that a warm start found
  // unchanged since the map recorded it. Such a volume's node holds only
  // what validation compares (its Timestamp and FileCount are the map's);
  // a build reads every header again.
  std::optional<FileIdentity> Identity;
};

// Our limits on what the table and the map can hold.
// Our choice: at most 64 volumes are accepted and the surplus of a longer
// configuration is left out, since a table entry can name only 64 volumes
// (6 bits); the first 64 in configuration order are kept.
inline constexpr int32_t kMaxVolumes = 64;
// Our choice: the table holds at most 65535 entries, what the map's 16-bit
// entry count and the halves of Counts can express. Entries beyond are left
// out in reading order, and a directory left without children is left out too.
inline constexpr uint32_t kMaxEntries = 65535;

struct ConfigStampValue {
  int32_t ConfigAge = -1;
  int32_t ConfigChecksum = 0;
};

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

  // Configuration: reads ConfigFileName (writing the default file when it
  // can't be opened) and appends the accepted volumes. Always true.
  // recorded, the volumes of a map being validated, lets a volume unchanged
  // since that map was written be taken as recorded, without its header.
  // text, when given, is the configuration's content as ConfigStamp read it
  // for the same start, which is then read from it and not again from the file.
  bool LoadVolumeList(const std::vector<FD_Desc>* recorded = nullptr,
                      const std::string* text = nullptr);
  // Adds one candidate volume if it is new, carries the signature (or is
  // unchanged since recorded says it did) and there is room (kMaxVolumes).
  // from_wildcard tells a file that a wildcard line found from one that a
  // line names.
  void AddVolume(const std::string& path, int32_t media_flags,
                 const std::vector<FD_Desc>* recorded = nullptr, bool from_wildcard = false);
  // The configuration file's age (-1 when missing) and checksum. known_age,
  // when given, is the age this start has already asked for. *text, when
  // given, receives the bytes summed (the first MiB); it is left unset when
  // the file could not be opened.
  ConfigStampValue ConfigStamp(std::optional<int32_t> known_age = std::nullopt,
                               std::optional<std::string>* text = nullptr);
  // The configuration file's age: its last-write time when it is a file, else -1.
  int32_t ConfigAge();
  const std::vector<VLE_Node>& VolumeList() const { return volume_list_; }
  // The full paths that the last reading of the configuration named but left
  // out: files that are no volume (named by a line, or matched by a line's
  // wildcards), and volumes past kMaxVolumes.
  const std::vector<std::string>& NotVolumes() const { return not_volumes_; }
  const std::vector<std::string>& MatchedNotVolumes() const { return matched_not_volumes_; }
  const std::vector<std::string>& OverLimit() const { return over_limit_; }

  // Leaves an up-to-date map file behind: validates the old one or builds.
  void PrepareDirectory();
  // Whether the last PrepareDirectory kept the existing map rather than
  // building one.
  bool MapKept() const { return map_kept_; }
  // Builds the table from the configured volumes and writes the map file.
  void BuildDirectory();
  // Keeps the map file when it still matches the configuration and the
  // volumes, otherwise builds. True when the map was kept.
  // config_age and map_time, when given, are the configuration's age
  // (ConfigAge) and the map file's last-write time as this start has
  // already asked for them.
  bool ValidateMap(std::optional<int32_t> config_age = std::nullopt,
                   std::optional<uint32_t> map_time = std::nullopt);
  // Why the last ValidateMap built instead of keeping the map, in words ("" when
  // it kept it), for a tool that explains a start.
  const std::string& MapRebuildReason() const { return map_rebuild_reason_; }
  // Whether map volume i is listed with the same path and Timestamp.
  bool MapVolumeUnchanged(const std::vector<FD_Desc>& recorded, size_t i) const;
  // The number of volumes that the last configuration read accepted.
  int32_t VolumeCount() const { return volume_count_; }
  // Reads the map file into the table; the table stays absent on failure.
  void LoadMap();
  // Gives each volume of FdTable the identity that the last reading of the
  // configuration found for its path.
  void RecordVolumeIdentities();
  void FreeDirectory();
  // Puts everything a start leaves behind back to "stopped" after an
  // allocation failed part-way through it: no table, no volume list, no
  // kept map. Allocates nothing.
  void AbandonStart() noexcept;
  // Whether the last start's build or load lacked the memory for a buffer
  // it asks for without throwing (the map's bytes, its table), so the start
  // can tell that failure from a damaged map.
  bool ShortOfMemory() const { return short_of_memory_; }

  // The loaded table.
  bool TableLoaded() const { return entry_count_ != 0; }
  // Changes whenever the table is freed or replaced, so that file access
  // never reuses what it opened for an earlier table.
  uint64_t TableGeneration() const { return table_generation_; }
  int32_t EntryCount() const { return static_cast<int32_t>(entry_count_); }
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
  // LookupFile for callers that only ask whether a file is there: the same
  // codes, the same media rules (and drive-letter updates), and the volume
  // index (-1 when not found), but no path copied and nothing allocated.
  // With kind kFilePresence a miss may answer kLookupNoFile for
  // kLookupNoDirectory.
  int32_t LocateFile(std::string_view path, int32_t* volume_index,
                     LookupKind kind = LookupKind::kFile);
  // The lookups of the loaded table, for tests that look inside them.
  const Lookup& Lookups() const { return lookup_; }

  const MediaTable& Media() const { return media_; }
  const std::string& ConfigFileName() const { return config_file_name_; }
  const std::string& MapFileName() const { return map_file_name_; }

  // Puts a table in place as LoadMap would, for tests of the readers.
  void InstallTable(std::vector<DirEntry> table, std::vector<FD_Desc> volumes);

 private:
  // Applies the disc rules to a volume: kLookupFound or kLookupDiscAbsent.
  int32_t ApplyMediaRules(FD_Desc& volume);
  // Reads the next cleaned, non-empty configuration line; "[END]" at the end.
  class ConfigLines;
  std::string ReadConfigLine(ConfigLines& lines);
  // Adds the volumes of the [XOLT] section that lines holds.
  void ReadVolumeLines(ConfigLines& lines, const std::vector<FD_Desc>* recorded);
  void AddVolumeLine(const std::string& line, const std::vector<FD_Desc>* recorded);
  // Fills *node from the record of path in recorded when the file there now
  // has the fingerprint that the record keeps; false otherwise.
  bool TakeRecordedVolume(const std::string& path, const std::vector<FD_Desc>* recorded,
                          VLE_Node* node);
  // Writes the map file from the built table, through a FileTool::StreamedWrite;
  // leaves the table's Flags as the map keeps them.
  FileTool::WriteOutcome WriteMap(TableEntries& table, const std::vector<int32_t>& file_counts);
  // Keeps the table that the build has just written to the map, with its
  // volumes as the map records them, for the load that follows.
  void KeepBuiltTable(TableEntries table, const std::vector<int32_t>& file_counts);
  // Why map volume recorded (at index i of the map) no longer matches the
  // volume list, in words.
  std::string VolumeChange(const FD_Desc& recorded, size_t i) const;
  // The listed volume of this path, or nullptr; the one at index hint is
  // tried first.
  const VLE_Node* ListedVolume(const std::string& path, size_t hint) const;

  Platform& platform_;
  MediaTable media_;
  std::string config_file_name_ = "XOLT.CFG";
  std::string map_file_name_ = "XOLT.DMP";
  int32_t volume_count_ = 0;
  std::vector<VLE_Node> volume_list_;  // only while a start runs
  // Path and identity of every volume that the last reading of the
  // configuration accepted, kept for the table that is loaded after it.
  std::vector<std::pair<std::string, std::optional<FileIdentity>>> listed_identities_;
  // While LoadVolumeList reads with the records of a map: whether no path is
  // recorded twice in them, which lets a volume find its record by index.
  bool recorded_paths_distinct_ = false;
  // Set when the last build could not write its map: LoadMap then loads
  // nothing, so an older map under that name never passes for this build.
  bool map_write_failed_ = false;
  // Our choice: a read that fails, or that ends before the file's size, while
  // a start reads the configuration or a volume's header or catalogue, makes
  // the start write no map (and so fail "Map corrupt", or "No Files" when no
  // volume could be listed). A map built from part of the data would pass
  // for current at the next start and hide the files it lacks for good; the
  // old map stays as it was, and the next start on a sound disk rebuilds.
  bool read_fault_ = false;
  bool short_of_memory_ = false;
  bool map_kept_ = false;
  std::string map_rebuild_reason_;
  std::vector<std::string> not_volumes_;
  std::vector<std::string> matched_not_volumes_;
  std::vector<std::string> over_limit_;
  // The map that the last validation kept, still open just past its volume
  // records, so that the load that follows reads only the table. Released by
  // every load, build and start, so that it never holds the file longer
  // than one start (on Windows an open file can't be replaced).
  struct KeptMap {
    std::unique_ptr<File> file;
    uint32_t entry_count = 0;
    std::vector<FD_Desc> volumes;
  };
  std::optional<KeptMap> kept_map_;
  // The table of the last build whose map was written, until the load that
  // follows takes it; released by every load, build and start.
  struct BuiltTable {
    TableEntries table;
    std::vector<FD_Desc> volumes;
  };
  std::optional<BuiltTable> built_;
  // A stop keeps the table's storage and its index's for the next start: a
  // host that starts again and again then reuses the same memory instead of
  // leaving the allocator a heap of holes the size of a table each time. A
  // build that finds no table loaded builds in that storage, and the table
  // it built becomes the loaded one as it stands, with no copy.
  TableEntries dir_table_;
  size_t entry_count_ = 0;
  uint64_t table_generation_ = 0;
  Lookup lookup_;  // over dir_table_ while a table is loaded
  std::vector<FD_Desc> fd_table_;
};

// Here, to be inlined into the existence test: a present file on the hard
// disk then costs no call beyond the export's.
[[gnu::always_inline]] inline int32_t XOLTCORE::LocateFile(std::string_view path,
                                                           int32_t* volume_index, LookupKind kind) {
  const LookupAnswer found = lookup_.Answer(path, kind);
  *volume_index = found.volume;
  if (found.code != kLookupFound) return found.code;
  // A volume on the hard disk has no rules to apply: no call.
  FD_Desc& fd = fd_table_[static_cast<size_t>(found.volume)];
  if (OnFixedDisk(fd.MediaFlags)) return kLookupFound;
  return ApplyMediaRules(fd);
}

}  // namespace xolt

#endif  // XOLT_CATALOGUE_XOLTCORE_H_
