// The configuration file XOLT.CFG: its volume lines become the volume list,
// and its age and checksum tell the map file whether it changed.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "catalogue/xoltcore.h"
#include "platform/platform.h"
#include "util/file_tool.h"
#include "util/string32.h"

namespace xolt {
namespace {

constexpr char kDefaultConfig[] = "[XOLT]\r\n*.XOL\r\n[END]\r\n";

// Our choice: no text we read may grow memory without end, so the
// configuration is read (and summed for its checksum) up to its first MiB,
// as if it ended there, and a line up to 4,096 bytes. A cleaned line holds
// at most 255 characters anyway, so only blanks, a comment or a line that
// no volume could match lose anything.
constexpr int64_t kConfigSizeLimit = int64_t{1} << 20;
constexpr size_t kConfigLineLimit = 4096;

}  // namespace

// Splits an open file into lines. A line ends at CR LF, at a CR alone, or at
// an LF alone; a byte 0x1A ends the file.
// Our choice: a lone LF ends a line too, since these files are also edited
// on systems that end lines with LF only; without it such a file would read
// as one long line and list nothing.
class XOLTCORE::ConfigLines {
 public:
  // The lines of an open file, or of a text when file is nullptr.
  ConfigLines(File* file, std::string_view text) : file_(file), data_(text.data()) {
    if (!file_) length_ = text.size();
  }
  // A read failed, or the file ended before the size it has.
  bool ReadFailed() const { return read_failed_; }

  // False at the end of the file (or when a read fails, which counts as the
  // end). *cut tells that the line ran past kConfigLineLimit bytes, whose
  // rest was skipped.
  bool Next(std::string* line, bool* cut) {
    line->clear();
    *cut = false;
    if (AtEnd()) return false;
    for (;;) {
      int c = Get();
      if (c < 0) return true;
      if (c == '\n') return true;
      if (c == '\r') {
        if (Peek() == '\n') Get();
        return true;
      }
      if (line->size() < kConfigLineLimit) {
        line->push_back(static_cast<char>(c));
      } else {
        *cut = true;
      }
    }
  }

 private:
  bool AtEnd() { return Peek() < 0; }
  int Peek() {
    if (at_ == length_ && !Fill()) return -1;
    const int c = static_cast<unsigned char>(data_[at_]);
    if (c == 0x1A) {
      ended_ = true;
      return -1;
    }
    return c;
  }
  int Get() {
    const int c = Peek();
    if (c >= 0) ++at_;
    return c;
  }
  bool Fill() {
    if (ended_ || file_ == nullptr || consumed_ >= kConfigSizeLimit) return false;
    const int32_t got = file_->Read(block_, static_cast<int32_t>(std::min<int64_t>(
                                                sizeof block_, kConfigSizeLimit - consumed_)));
    if (got <= 0) {
      if (got < 0) {
        read_failed_ = true;
      } else {
        const int64_t size = file_->Size();  // asked only at the end
        read_failed_ = size < 0 || consumed_ < std::min(size, kConfigSizeLimit);
      }
      ended_ = true;
      return false;
    }
    data_ = block_;
    at_ = 0;
    length_ = static_cast<size_t>(got);
    consumed_ += got;
    return true;
  }

  File* file_;
  const char* data_;  // the text, or block_ once the file has been read
  char block_[4096];
  size_t at_ = 0;
  size_t length_ = 0;
  int64_t consumed_ = 0;  // bytes read from the file so far
  bool ended_ = false;
  bool read_failed_ = false;
};

std::string XOLTCORE::ReadConfigLine(ConfigLines& lines) {
  std::string line;
  bool cut = false;
  while (lines.Next(&line, &cut)) {
    const size_t comment = line.find(';');
    // A line cut before its comment began could name another file than the
    // one it was written for: it is skipped.
    if (cut && comment == std::string::npos) continue;
    if (comment != std::string::npos) line.resize(comment);
    line = STRING32::TrimBlanks(
        STRING32::UpperText(platform_, STRING32::SqueezeBlanks(std::move(line))));
    if (!line.empty()) return line;
  }
  return "[END]";
}

bool XOLTCORE::LoadVolumeList(const std::vector<FD_Desc>* recorded, const std::string* text) {
  listed_identities_.clear();
  not_volumes_.clear();
  matched_not_volumes_.clear();
  over_limit_.clear();
  recorded_paths_distinct_ = false;
  if (recorded) {
    std::vector<std::string_view> paths;
    paths.reserve(recorded->size());
    for (const FD_Desc& volume : *recorded) paths.push_back(volume.Path);
    std::sort(paths.begin(), paths.end());
    recorded_paths_distinct_ = std::adjacent_find(paths.begin(), paths.end()) == paths.end();
  }
  if (text) {
    // The bytes that the stamp summed are the ones listed, so a file changed
    // during the start can't give the map one version's checksum and another
    // version's volumes.
    ConfigLines lines(nullptr, *text);
    ReadVolumeLines(lines, recorded);
    return true;
  }
  int32_t os_error = 0;
  std::unique_ptr<File> file = platform_.OpenRead(config_file_name_, &os_error);
  // Without a file this start reads the default content, whether or not it
  // could be written: a full disk must not leave an empty XOLT.CFG that every
  // later start would read instead of the default.
  // Our choice: the default stands in only where no file is. A name that
  // something else holds (a folder, a FIFO, a device, a file we may not
  // read) is left as it is and lists nothing, so the start fails "No Files"
  // instead of mounting volumes that its owner may not have listed.
  const bool missing = !file && os_error == kOsFileNotFound;
  if (missing) {
    FileTool::WriteWhole(platform_, config_file_name_, kDefaultConfig, sizeof kDefaultConfig - 1,
                         std::nullopt);
  }
  ConfigLines lines(file.get(), missing ? std::string_view(kDefaultConfig) : std::string_view());
  ReadVolumeLines(lines, recorded);
  return true;
}

void XOLTCORE::ReadVolumeLines(ConfigLines& lines, const std::vector<FD_Desc>* recorded) {
  std::string line;
  do {
    line = ReadConfigLine(lines);
  } while (line != "[END]" && line != "[XOLT]");
  if (line == "[XOLT]") {
    for (line = ReadConfigLine(lines); line[0] != '['; line = ReadConfigLine(lines)) {
      AddVolumeLine(line, recorded);
    }
  }
  if (lines.ReadFailed()) read_fault_ = true;
}

void XOLTCORE::AddVolumeLine(const std::string& line, const std::vector<FD_Desc>* recorded) {
  int32_t media_flags = kMediaFixedDisk;
  std::string path = line;
  if (STRING32::CountFields(line, ',') == 2) {
    media_flags = STRING32::ParseInt(STRING32::ExtractField(line, ',', 2)) & 0xFFFF;
    path = STRING32::ExtractField(line, ',', 1);
  }
  if (path.rfind("$:\\", 0) == 0) {
    if (media_.FoundDiscs.empty()) return;
    path[0] = static_cast<char>('A' + (media_.FoundDiscs.front() & 31));
  }
  if (!FileTool::HasWildcard(path)) {
    AddVolume(path, media_flags, recorded);
    return;
  }
  const std::string pattern = FileTool::FullPath(platform_, path);
  const std::string dir = FileTool::FullDir(platform_, pattern);
  for (const std::string& name : platform_.FindFileNames(pattern)) {
    AddVolume(dir + name, media_flags, recorded, /*from_wildcard=*/true);
  }
}

void XOLTCORE::AddVolume(const std::string& path, int32_t media_flags,
                         const std::vector<FD_Desc>* recorded, bool from_wildcard) {
  const std::string full = FileTool::FullPath(platform_, path);
  for (const VLE_Node& node : volume_list_) {
    if (node.Path == full) return;
  }
  // Checked after the duplicate test, so a volume named again past the 64th
  // still counts as the one already listed.
  if (volume_list_.size() >= static_cast<size_t>(kMaxVolumes)) {
    over_limit_.push_back(full);
    return;
  }
  VLE_Node node;
  if (!TakeRecordedVolume(full, recorded, &node)) {
    bool read_failed = false;
    const std::optional<VolumeHeader> header =
        CheckVolumeHeader(platform_, full, &node.Identity, &read_failed);
    // Our choice: a file that a wildcard line offers and whose header can't
    // be read is no volume of this start, as one that can't be opened isn't:
    // the start goes on without it. Nothing is lost for good, since the map
    // doesn't record it, and the next start that reads it sees one volume
    // more than the map holds and builds again. A volume that a line names
    // is expected, and a failed read of it fails the start.
    if (read_failed && !from_wildcard) read_fault_ = true;
    if (!header) {
      (from_wildcard ? matched_not_volumes_ : not_volumes_).push_back(full);
      return;
    }
    node.Spare0 = header->Spare0;
    node.FileCount = header->FileCount;
    node.Timestamp = header->Timestamp;
    node.Spare12 = header->Spare12;
    node.CatalogOffset = header->CatalogOffset;
    node.EntrySize = header->EntrySize;
  }
  listed_identities_.emplace_back(full, node.Identity);
  node.Path = full;
  node.MediaFlags = media_flags;
  volume_list_.push_back(std::move(node));
  volume_count_ = static_cast<int32_t>(volume_list_.size());
}

int32_t XOLTCORE::ConfigAge() {
  const std::optional<uint32_t> age = FileTool::FileThereWriteTime(platform_, config_file_name_);
  return age ? static_cast<int32_t>(*age) : -1;
}

ConfigStampValue XOLTCORE::ConfigStamp(std::optional<int32_t> known_age,
                                       std::optional<std::string>* text) {
  ConfigStampValue stamp;
  stamp.ConfigAge = known_age ? *known_age : ConfigAge();
  if (text) text->reset();
  uint16_t sum = 0;
  int32_t os_error = 0;
  if (std::unique_ptr<File> file = platform_.OpenRead(config_file_name_, &os_error)) {
    if (text) text->emplace();
    uint8_t block[4096];
    for (int64_t summed = 0; summed < kConfigSizeLimit;) {
      const int32_t got = file->Read(
          block, static_cast<int32_t>(std::min<int64_t>(sizeof block, kConfigSizeLimit - summed)));
      if (got <= 0) {
        const int64_t size = got < 0 ? -1 : file->Size();
        if (size < 0 || summed < size) read_fault_ = true;
        break;
      }
      for (int32_t i = 0; i < got; ++i) {
        sum = static_cast<uint16_t>((sum ^ block[i]) + block[i]);
      }
      if (text) (*text)->append(reinterpret_cast<const char*>(block), static_cast<size_t>(got));
      summed += got;
    }
  }
  const uint32_t hi = sum >> 8, lo = sum & 0xFF;
  stamp.ConfigChecksum = static_cast<int32_t>(((lo ^ hi) << 8) + ((lo + hi) & 0xFF));
  return stamp;
}

}  // namespace xolt
