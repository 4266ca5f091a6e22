// Removable-media discovery: which drives are CD-ROM drives (once, at load)
// and which of them hold the product's discs (at every start).
#include "catalogue/xoltcore.h"
#include "platform/platform.h"

namespace xolt {

XOLTCORE::XOLTCORE(Platform& platform) : platform_(platform) { ScanCdDrives(); }

XOLTCORE::~XOLTCORE() = default;

void XOLTCORE::ScanCdDrives() {
  const std::string current = platform_.CurrentDirectory();
  media_.StartDrive = current.empty() ? '\\' : current[0];
  map_file_name_ = "XOLT.DMP";
  media_.DiscMask = 0;
  media_.CdDrives.clear();
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (platform_.KindOfDrive(letter) == DriveKind::kCdRom) media_.CdDrives += letter;
  }
  dir_table_ = {};
  entry_count_ = 0;
}

void XOLTCORE::SetupMedia(int32_t disc_count, const std::string& base_dir,
                          std::string_view label_prefix, int32_t* cd_drive_count,
                          int32_t* discs_found) {
  *cd_drive_count = static_cast<int32_t>(media_.CdDrives.size());
  media_.LabelPrefix = std::string(label_prefix.substr(0, 32));
  media_.DiscCount = static_cast<uint16_t>(disc_count);

  // FindDiscs.
  media_.FoundDiscs.clear();
  media_.DiscMask = 0;
  for (char& d : media_.DiscDrive) d = ' ';
  const uint32_t previous = platform_.SetErrorMode(kSemFailCriticalErrors | kSemNoOpenFileErrorBox);
  for (char letter : media_.CdDrives) {
    const std::optional<std::string> label = platform_.VolumeLabel(letter);
    if (!label) continue;
    const std::string& text = *label;
    if (text.size() < media_.LabelPrefix.size() ||
        text.compare(0, media_.LabelPrefix.size(), media_.LabelPrefix) != 0) {
      continue;
    }
    int disc = 1;
    if (media_.DiscCount > 1) {
      disc = text.size() > media_.LabelPrefix.size()
                 ? static_cast<unsigned char>(text[media_.LabelPrefix.size()]) - 48
                 : -48;
    }
    if (disc < 1 || disc > media_.DiscCount) continue;
    if (media_.FoundDiscs.size() < 8) {
      media_.FoundDiscs.push_back(static_cast<uint8_t>(disc * 32 + (letter - 'A')));
    }
    // Our choice for discs above 8: the drive counts as found but has no
    // position in the disc table, since the table has room for discs 1 to 8.
    if (disc <= 8) {
      media_.DiscMask = static_cast<uint8_t>(media_.DiscMask | 1u << (disc - 1));
      media_.DiscDrive[disc] = letter;
    }
  }
  platform_.SetErrorMode(previous);
  *discs_found = static_cast<int32_t>(media_.FoundDiscs.size());

  config_file_name_ = base_dir + "XOLT.CFG";
  map_file_name_ = base_dir + "XOLT.DMP";
}

int32_t XOLTCORE::ApplyMediaRules(FD_Desc& volume) {
  if (OnFixedDisk(volume.MediaFlags)) return kLookupFound;
  const uint32_t flags = static_cast<uint32_t>(volume.MediaFlags) & 0xFFFF;
  const uint8_t mask = media_.DiscMask;
  if ((flags & mask) == 0) return kLookupDiscAbsent;
  char letter = 0;
  if (flags & 1) {
    letter = (mask & 1) ? media_.DiscDrive[1] : media_.DiscDrive[2];
  } else if (mask & 2) {
    letter = media_.DiscDrive[2];
  }
  // Our choice for discs 3 to 8: the path is used as it stands, since the
  // rules name a drive only for discs 1 and 2.
  if (letter != 0 && letter != ' ' && !volume.Path.empty()) volume.Path[0] = letter;
  return kLookupFound;
}

}  // namespace xolt
