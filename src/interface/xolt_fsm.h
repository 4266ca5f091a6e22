// xolt_fsm: start and stop, the current directory, the option dispatch and
// the directory queries (existence tests, listings, name search). Each method
// stands behind one export and returns that export's result.
#ifndef XOLT_INTERFACE_XOLT_FSM_H_
#define XOLT_INTERFACE_XOLT_FSM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/xoltcore.h"
#include "xolt32g.h"

namespace xolt {

class FileIO;
class Platform;

inline constexpr int32_t kFindSlots = 5;

// The reason of error 1 for a start that can't get memory.
inline constexpr const char* kReasonOutOfMemory = "Out of Memory";

// One listing: built whole by FindOpen, handed out by FindNext. The work
// lists that FindOpen sorts and merges (TreeDirs, TreeFiles, DiskDirs,
// DiskFiles) live only inside that call, so a slot holds just the snapshot.
// A listing of the merged directory alone is no copy: the loaded table
// can't change under it, so FindNext reads its group where it lies,
// directories first, then files, and the slot holds only its place.
struct T_FindStruc {
  bool Active = false;
  std::vector<FindEntry> Results;
  int32_t NextIndex = 0;
  int32_t WalkFirst = -1;  // the group's first entry; -1 when Results holds the listing
  int32_t WalkAt = 0;      // the entry FindNext hands out next
  bool WalkFiles = false;  // in the files' pass (else the directories')
  uint64_t WalkTable = 0;  // the TableGeneration of the table walked
};

class xolt_fsm {  // NOLINT(readability-identifier-naming): the system's name
 public:
  xolt_fsm(Platform& platform, FileIO& files, XOLTCORE& catalogue);

  // Start and stop. A start that can't get memory fails with error 1,
  // "Out of Memory", and leaves the library stopped.
  int32_t InitAll(int32_t disc_count, std::string_view label_prefix, int32_t* cd_drive_count,
                  int32_t* discs_found);
  int32_t ExitAll();

  // Current directory. GetDir writes at most 255 bytes; a null buffer is
  // written nothing. A change that can't get memory fails with error 16 and
  // leaves CurrentDir as it was.
  int32_t ChangeDir(std::string_view path);
  int32_t GetDir(char* buffer);
  const std::string& CurrentDir() const { return current_dir_; }

  // The host's path as a path from the root of the merged directory: a first
  // backslash roots it and is dropped, any other path goes behind CurrentDir.
  // Nothing else changes (no upper-casing, no "." or ".."), so the same text
  // also serves as a path on disk.
  // The view stays valid until the next call. A rooted path, or any path while
  // CurrentDir is the root, is viewed in place; a joined one is written into a
  // text this object keeps, so once that text has grown to the host's paths a
  // call allocates nothing. One text is enough: the host calls from one thread
  // at a time, and nothing that takes a prefixed path calls an export back.
  // Inline, with the join out of line, so that an existence test that needs
  // no join costs hardly more than its lookup.
  [[gnu::always_inline]] std::string_view PrefixPath(std::string_view arg) {
    if (!arg.empty() && arg.front() == '\\') return arg.substr(1);
    if (current_dir_.empty()) return arg;
    return JoinBehindCurrentDir(arg);
  }

  // Options 0 (slots) and 1 (WholeFileLimit); other ids are error 17.
  int32_t SetOption(int32_t id, int32_t value);
  int32_t GetOption(int32_t id);
  // Writes the last error text and two zero bytes, and clears the state.
  int32_t GetLastError(char* buffer);

  // Existence tests: result bits AND mask; nothing is reported. The path is
  // already prefixed. A mask without EXISTS_DISK leaves the disk untouched.
  // Here, to be inlined into the export: a present file on the hard disk
  // then costs no call at all, the lookup's index probe included.
  // The merged directory is always asked, whatever the mask, because its
  // lookup brings the drive letter of a volume on a disc up to date. The disk
  // is asked only when the mask lets its bit through: the answer can't depend
  // on it otherwise, and a disk test costs an operating-system call or two.
  [[gnu::always_inline]] int32_t FileExists(std::string_view path, int32_t mask) {
    if ((mask & EXISTS_DISK) == 0) return (VolumeOf(path) >= 0 ? EXISTS_VOLUME : 0) & mask;
    return FileExistsWithDisk(path, mask);
  }
  int32_t DirExists(std::string_view path, int32_t mask);

  // Listings: handles 1..5. FindOpen takes the prefixed path and returns the
  // handle, 0 for an empty listing (no handle stays open), -5 or -3, or -16
  // when the listing can't get memory (the other slots stay as they were).
  int32_t FindOpen(std::string_view path, int32_t flags);
  int32_t FindNext(int32_t handle, FindEntry* entry);
  int32_t FindClose(int32_t handle);

  // Name search below CurrentDir: the number of matches, or -3 when
  // CurrentDir no longer resolves, or -16 (and the empty text) when the
  // search can't get memory. A null buffer is written nothing.
  int32_t SearchFile(std::string_view name, char* buffer);

 private:
  // The volume index of the file that the merged directory holds at path,
  // or -1.
  [[gnu::always_inline]] int32_t VolumeOf(std::string_view path) {
    // Our choice: a path longer than the 255 characters a lookup takes is not
    // in the merged directory. Cutting it would look up a shorter path, which
    // names another file, and a false "yes" would send the host to open it.
    // Code 199 (the disc of the volume is in no drive) counts as absent, like
    // 2 and 3: the host could not read the file now.
    int32_t volume = -1;
    if (path.size() <= kLookupLimit &&
        catalogue_.LocateFile(path, &volume, LookupKind::kFilePresence) == kLookupFound) {
      return volume;
    }
    return -1;
  }
  // The merged directory's lookups take at most 255 characters.
  static constexpr size_t kLookupLimit = 255;
  // Negative, -(VolumeIndex + 1), when the merged directory holds the file
  // (and in_volumes); otherwise 1 or 0 from the disk, 0 without on_disk.
  int32_t ProbeFile(std::string_view path, bool in_volumes, bool on_disk);
  // -1 when the merged directory holds the directory (and in_volumes);
  // otherwise 1 or 0 from the disk, 0 without on_disk.
  int32_t ProbeDir(std::string_view path, bool in_volumes, bool on_disk);

  // InitAll's work; may throw std::bad_alloc, which InitAll turns into its
  // failure.
  int32_t StartWork(int32_t disc_count, std::string_view label_prefix, int32_t* cd_drive_count,
                    int32_t* discs_found);
  // The work of ChangeDir, FindOpen and SearchFile; each may throw
  // std::bad_alloc, which its caller turns into error 16.
  int32_t MoveCurrentDir(std::string_view path);
  int32_t CollectListing(std::string_view path, int32_t flags);
  int32_t SearchBelowCurrentDir(std::string_view name, char* buffer);
  [[gnu::noinline]] std::string_view JoinBehindCurrentDir(std::string_view arg);
  // FileExists with the disk asked too.
  [[gnu::noinline]] int32_t FileExistsWithDisk(std::string_view path, int32_t mask);
  int32_t CloseFind(int32_t handle);
  void FreeAllFinds();
  // Moves a walking listing on to its next entry; false after its last.
  bool AdvanceWalk(T_FindStruc& slot) const;
  // Turns every walking listing into a snapshot of the entries it has yet
  // to hand out, before the table it walks is freed.
  void CopyWalkingFinds();

  // The running name search: key, upper-cased name, count and result text.
  struct SearchState;
  // Walks the group at first and everything below it, depth first, adding
  // every match to the search; prefix is the group's path.
  void SearchTree(std::string_view prefix, int32_t first, SearchState& search);

  Platform& platform_;
  FileIO& files_;
  XOLTCORE& catalogue_;
  std::string current_dir_;
  std::string prefixed_;                    // PrefixPath's joined text, reused
  T_FindStruc find_table_[kFindSlots + 1];  // [1..5]; slot 0 unused
};

}  // namespace xolt

#endif  // XOLT_INTERFACE_XOLT_FSM_H_
