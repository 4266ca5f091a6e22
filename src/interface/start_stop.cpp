// Start and stop of the library's work.
#include <new>

#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"
#include "interface/xolt_fsm.h"
#include "platform/platform.h"

namespace xolt {

xolt_fsm::xolt_fsm(Platform& platform, FileIO& files, XOLTCORE& catalogue)
    : platform_(platform), files_(files), catalogue_(catalogue) {}

int32_t xolt_fsm::InitAll(int32_t disc_count, std::string_view label_prefix,
                          int32_t* cd_drive_count, int32_t* discs_found) {
  int32_t cd_drives = 0, found = 0;
  int32_t rc = 0;
  try {
    rc = StartWork(disc_count, label_prefix, &cd_drives, &found);
  } catch (const std::bad_alloc&) {
    // A start that can't get memory leaves the library stopped, as after
    // xol_exitall, so a later start finds nothing of it and begins afresh.
    // Our choice: the reason names the want of memory rather than passing
    // it off as "Map corrupt", which would send the user looking at a sound
    // map.
    catalogue_.AbandonStart();
    files_.CloseVolumeFiles();
    rc = files_.Errors().ReportError(kErrCantStart, {kReasonOutOfMemory});
  }
  // Both counts are written whatever happened, as the host relies on.
  if (cd_drive_count) *cd_drive_count = cd_drives;
  if (discs_found) *discs_found = found;
  return rc;
}

int32_t xolt_fsm::StartWork(int32_t disc_count, std::string_view label_prefix,
                            int32_t* cd_drive_count, int32_t* discs_found) {
  current_dir_.clear();
  FreeAllFinds();
  // The volume files kept open for the old table go with it; on Windows this
  // also lets others change the volumes again.
  files_.CloseVolumeFiles();
  std::string base_dir = platform_.CurrentDirectory();
  // At a drive root the current directory already ends in a backslash; a
  // second one would give the file names an empty component.
  if (base_dir.empty() || base_dir.back() != '\\') base_dir += '\\';
  int32_t cd_drives = 0, found = 0;
  catalogue_.SetupMedia(disc_count, base_dir, label_prefix, &cd_drives, &found);
  if (cd_drive_count) *cd_drive_count = cd_drives;
  if (discs_found) *discs_found = found;
  catalogue_.PrepareDirectory();
  if (catalogue_.VolumeCount() == 0) {
    return files_.Errors().ReportError(kErrCantStart, {"No Files"});
  }
  // A second start without a stop replaces the table of the first.
  catalogue_.FreeDirectory();
  catalogue_.LoadMap();
  if (!catalogue_.TableLoaded() && catalogue_.MapKept()) {
    // A kept map whose table fails the load's checks is stale like any
    // other: validation reads no entries, so only the load can tell. It is
    // built again from the volumes and replaced as every new map is; only a
    // rebuild that fails too leaves the start failing.
    catalogue_.BuildDirectory();
    catalogue_.LoadMap();
  }
  if (!catalogue_.TableLoaded()) {
    return files_.Errors().ReportError(
        kErrCantStart, {catalogue_.ShortOfMemory() ? kReasonOutOfMemory : "Map corrupt"});
  }
  return 0;
}

int32_t xolt_fsm::ExitAll() {
  // Listings outlive the stop; those that read the table take their copy now.
  CopyWalkingFinds();
  catalogue_.FreeDirectory();
  files_.CloseVolumeFiles();
  return 0;
}

}  // namespace xolt
