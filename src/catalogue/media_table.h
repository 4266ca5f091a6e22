// CD drives found at load, the product's discs found at each start, and the
// drive that holds each disc.
#ifndef XOLT_CATALOGUE_MEDIA_TABLE_H_
#define XOLT_CATALOGUE_MEDIA_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace xolt {

struct MediaTable {
  std::string CdDrives;     // letters C..Z of CD-ROM drives, ascending
  char StartDrive = '\\';   // first character of the current directory at load
  std::string LabelPrefix;  // at most 32 characters
  uint16_t DiscCount = 0;
  std::vector<uint8_t> FoundDiscs;  // disc * 32 + drive index, at most 8
  char DiscDrive[9] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};  // [1..8]
  uint8_t DiscMask = 0;
};

}  // namespace xolt

#endif  // XOLT_CATALOGUE_MEDIA_TABLE_H_
