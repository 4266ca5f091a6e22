/*
 * Answers platform calls from the settings a test made and hands the rest to the wrapped platform.
 * Calls on a path go through Resolve, which turns a fake drive's letter into its folder, while
 * faults and counters are looked up by KeyOf's expanded, upper-cased form of the same path.
 * StateOf finds or makes the PathState of that key, and the files handed out share it, so a fault
 * set later still reaches files already open. Drives and the current directory belong before the
 * faults, because a key is worked out when the fault is set.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <utility>

namespace xolt {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Looks at the letter and the colon alone, so "E:", "E:x" and "E:\x" all count as having a drive.
bool HasDrive(std::string_view path) {
  return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
}

bool HasPattern(std::string_view key) { return key.find_first_of("*?") != std::string_view::npos; }

// Whether text matches pattern, where "*" stands for any run of characters
// and "?" for one; both are upper-cased keys already.
bool MatchesPattern(std::string_view pattern, std::string_view text) {
  // Goes back only to the latest "*": "A*B" on "AXBYB" tries the B at index 2, finds Y left over,
  // returns to the star and ends on the B at index 4. star holds that star's place in the pattern,
  // resume the place in the text where its run ends for now.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Equal characters are tested before "*", so a "*" in the text would use up the pattern's star
    // as a plain character. StateOf passes only texts without one.
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for an empty run; the pattern moves on and the text stays.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Lets the star swallow one more character and tries the rest of the pattern again from
      // there.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the text used up, the pattern matches only if nothing but stars was left.
  return p == pattern.size();
}

// True, and the mark taken, when the counted call `index` is one of marks.
bool TakeMark(std::vector<int>& marks, int index) {
  // Takes out one mark at a time. When the same number was marked twice, the second mark stays
  // unused, since the counter has moved past it by the next call.
  auto it = std::find(marks.begin(), marks.end(), index);
  if (it == marks.end()) return false;
  marks.erase(it);
  return true;
}

// Counts reads and injects the failures that the test asked for on its path.
class FakeFile final : public File {
 public:
  FakeFile(std::unique_ptr<File> inner, std::shared_ptr<FakePlatform::PathState> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}

  int32_t Read(void* buffer, int32_t count) override {
    // The read is counted before anything else, so failed reads and those after a cut have numbers
    // too. A failed read doesn't reach the inner file and leaves its position alone.
    if (CountAndFail()) return -1;
    if (state_->cut) return 0;
    return inner_->Read(buffer, CutCount(count));
  }
  // A positional read counts as a read and positions the file, so both the
  // failing reads and a failing seek of the path reach it.
  int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
    // CountAndFail stands on the left so that the read is counted, and its mark taken, even while
    // seeks fail.
    if (CountAndFail() || state_->fail_seek) return -1;
    if (state_->cut) return 0;
    return inner_->ReadAt(buffer, CutCount(count), position);
  }
  // Seeks aren't counted. After a cut they still succeed, though reads go on giving 0.
  bool Seek(int64_t position) override {
    if (state_->fail_seek) return false;
    return inner_->Seek(position);
  }
  // Still the full size of the inner file after a cut, so a caller sees fewer bytes than the size
  // promised.
  int64_t Size() override { return inner_->Size(); }
  std::optional<FileIdentity> Identity() override { return inner_->Identity(); }

 private:
  // Counts one read; true when the test asked this one to fail.
  bool CountAndFail() { return TakeMark(state_->failing_reads, ++state_->read_count); }
  // The count this read may deliver: half of it when the test cut it here.
  int32_t CutCount(int32_t count) {
    // Relies on CountAndFail having raised read_count for this same call. A read of 9 bytes asks
    // the inner file for 4, a read of 1 for none. If the same number is marked as failing too, the
    // failure returns first and this mark isn't reached.
    if (!TakeMark(state_->cut_reads, state_->read_count)) return count;
    state_->cut = true;
    return count / 2;
  }

  std::unique_ptr<File> inner_;
  std::shared_ptr<FakePlatform::PathState> state_;
};

// Counts writes and fails or cuts those the test asked for on its path.
class FakeWritableFile final : public WritableFile {
 public:
  FakeWritableFile(std::unique_ptr<WritableFile> inner,
                   std::shared_ptr<FakePlatform::PathState> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}

  bool Write(const void* data, size_t count) override {
    // Write and WriteAt share this counter: a Write followed by a WriteAt are numbers 1 and 2. A
    // failing mark is looked at before a cut one, so with both on one number nothing is written.
    const int index = ++state_->write_count;
    if (TakeMark(state_->failing_writes, index)) return false;
    if (TakeMark(state_->cut_writes, index)) {
      // The result of the half write doesn't matter, as the call fails either way. Of 5 bytes, 2
      // are handed on.
      inner_->Write(data, count / 2);
      return false;
    }
    return inner_->Write(data, count);
  }
  bool WriteAt(const void* data, size_t count, uint64_t position) override {
    const int index = ++state_->write_count;
    if (TakeMark(state_->failing_writes, index)) return false;
    if (TakeMark(state_->cut_writes, index)) {
      inner_->WriteAt(data, count / 2, position);
      return false;
    }
    return inner_->WriteAt(data, count, position);
  }
  // Truncate, Close and Discard take no number and no injected failure.
  bool Truncate(uint64_t size) override { return inner_->Truncate(size); }
  bool Close() override { return inner_->Close(); }
  bool Discard() noexcept override { return inner_->Discard(); }

 private:
  std::unique_ptr<WritableFile> inner_;
  std::shared_ptr<FakePlatform::PathState> state_;
};

}  // namespace

FakePlatform::FakePlatform() : FakePlatform(MakeHostPlatform()) {}

FakePlatform::FakePlatform(std::unique_ptr<Platform> inner) : inner_(std::move(inner)) {}

FakePlatform::~FakePlatform() = default;

// Separators at the end go, because Resolve puts its own between folder and file: "/tmp/disc/" is
// kept as "Z:/tmp/disc". Three characters always stay, so a root such as "C:\" keeps its
// separator.
void FakePlatform::AddCdDrive(char letter, std::string folder) {
  // A folder given as a Unix path is reached through the drive that the
  // POSIX platform gives the Unix root, whatever the current drive is.
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;
  while (folder.size() > 3 && IsSeparator(folder.back())) folder.pop_back();
  // The empty string is a label that is set, meaning a disc is in; nullopt would mean an empty
  // drive. Adding a letter again replaces its folder and label.
  cd_drives_[UpperLetter(letter)] = CdDrive{std::move(folder), std::string()};
}

void FakePlatform::SetLabel(char letter, std::optional<std::string> label) {
  // A letter that AddCdDrive hasn't set up is ignored, so that call has to come first.
  if (auto it = cd_drives_.find(UpperLetter(letter)); it != cd_drives_.end()) {
    it->second.label = std::move(label);
  }
}

void FakePlatform::SetDriveKind(char letter, DriveKind kind) {
  drive_kinds_[UpperLetter(letter)] = kind;
}

void FakePlatform::SetFreeMemory(uint32_t bytes) { free_memory_ = bytes; }

void FakePlatform::SetLocalTime(const LocalDateTime& time) { local_time_ = time; }

void FakePlatform::SetCurrentDirectory(std::string directory) {
  current_directory_ = std::move(directory);
}

void FakePlatform::FailNthRead(std::string_view path, int n) {
  // A number below 1 would mark a count already reached, which no later read could meet.
  if (n < 1) return;
  auto state = StateOf(path);
  // Marks are absolute counts: after 3 reads, n = 2 marks read number 5.
  state->failing_reads.push_back(state->read_count + n);
}

void FakePlatform::CutNthRead(std::string_view path, int n) {
  if (n < 1) return;
  auto state = StateOf(path);
  state->cut_reads.push_back(state->read_count + n);
}

void FakePlatform::FailNthWrite(std::string_view path, int n, bool cut) {
  if (n < 1) return;
  // Both lists are measured against the one write_count, so cut and plain failures can be mixed on
  // a path.
  auto state = StateOf(path);
  (cut ? state->cut_writes : state->failing_writes).push_back(state->write_count + n);
}

void FakePlatform::FailOpen(std::string_view path, int32_t os_error) {
  // Holds for every later open until ClearFaults, unlike the numbered marks, which are used up
  // when they strike.
  StateOf(path)->open_error = os_error;
}

void FakePlatform::FailCreate(std::string_view path) { StateOf(path)->fail_create = true; }

void FakePlatform::FailReplace() { fail_replace_ = true; }

void FakePlatform::FailSeek(std::string_view path) { StateOf(path)->fail_seek = true; }

void FakePlatform::BeforeNthOpen(std::string_view path, int n, std::function<void()> action) {
  if (n < 1) return;
  open_actions_.push_back({KeyOf(path), StateOf(path)->open_count + n, std::move(action)});
}

void FakePlatform::ClearFaults() {
  fail_replace_ = false;
  open_actions_.clear();
  after_replace_ = nullptr;
  // The states are emptied in place and not erased, since open files hold them too: their faults
  // end as well, and a file that was cut reads on. Pattern entries also stay, so files that match
  // them keep sharing one state.
  for (auto& [key, state] : paths_) {
    state->failing_reads.clear();
    state->cut_reads.clear();
    state->cut = false;
    state->failing_writes.clear();
    state->cut_writes.clear();
    state->open_error.reset();
    state->fail_create = false;
    state->fail_seek = false;
  }
}

// Asking for a count goes through StateOf, so it makes an entry with zero counts for a path not
// used before. Asked with a pattern, it ties the matching files to that pattern from then on.
int FakePlatform::OpenCount(std::string_view path) { return StateOf(path)->open_count; }

int FakePlatform::ReadCount(std::string_view path) { return StateOf(path)->read_count; }

int FakePlatform::CreateCount(std::string_view path) { return StateOf(path)->create_count; }

int FakePlatform::WriteCount(std::string_view path) { return StateOf(path)->write_count; }

// Points into cd_drives_, or is nullptr when the letter is no fake CD drive.
const FakePlatform::CdDrive* FakePlatform::DriveOfLetter(char letter) const {
  auto it = cd_drives_.find(UpperLetter(letter));
  return it == cd_drives_.end() ? nullptr : &it->second;
}

std::string FakePlatform::AgainstCurrentDirectory(std::string_view path) const {
  std::string resolved(path);
  // "E:x" has a drive, so it too passes unchanged.
  if (!current_directory_ || resolved.empty() || HasDrive(resolved)) return resolved;
  const std::string& current = *current_directory_;
  if (IsSeparator(resolved[0])) {
    // A rooted path takes the drive of the current directory; a UNC path
    // (two separators) names its own server and is left alone.
    const bool unc = resolved.size() >= 2 && IsSeparator(resolved[1]);
    // With "E:\GAME" as current directory, "\A.XOL" becomes "E:\A.XOL". If the current directory
    // has no drive to lend, the path stays as it is.
    if (!unc && HasDrive(current)) resolved = current.substr(0, 2) + resolved;
    return resolved;
  }
  const bool ends_in_separator = !current.empty() && IsSeparator(current.back());
  // "E:\" and "E:\GAME" give "E:\A.XOL" and "E:\GAME\A.XOL": the separator is added only where
  // none is.
  return current + (ends_in_separator ? "" : "\\") + resolved;
}

std::string FakePlatform::Resolve(std::string_view path, const CdDrive** cd) const {
  std::string resolved = AgainstCurrentDirectory(path);
  *cd = nullptr;
  // Without an override a relative path gets here with no drive and goes on unmapped, with cd left
  // null.
  if (!HasDrive(resolved)) return resolved;
  const CdDrive* drive = DriveOfLetter(resolved[0]);
  if (drive == nullptr) return resolved;
  *cd = drive;
  // "E:x" is read as "E:\x": the fake keeps no current directory per drive.
  size_t rest = 2;
  while (rest < resolved.size() && IsSeparator(resolved[rest])) ++rest;
  // The root of the drive is the folder itself, with no separator added.
  if (rest == resolved.size()) return drive->folder;
  // With the folder "C:\T", "E:\A\B" becomes "C:\T\A\B".
  return drive->folder + "\\" + resolved.substr(rest);
}

std::string FakePlatform::KeyOf(std::string_view path) {
  const CdDrive* cd = nullptr;
  const std::string resolved = Resolve(path, &cd);
  // The colon counts as an end of the folder part, so "C:A*" splits into "C:" and "A*".
  const size_t last = resolved.find_last_of("\\/:");
  const std::string_view tail =
      std::string_view(resolved).substr(last == std::string::npos ? 0 : last + 1);
  if (HasPattern(tail)) {
    // A full path may refuse "*" and "?", so the folder is expanded with a
    // plain name in the pattern's place.
    const std::string stand_in = resolved.substr(0, resolved.size() - tail.size()) + "X";
    std::string full = inner_->FullPath(stand_in).value_or(stand_in);
    full.pop_back();
    full += tail;
    return inner_->UpperAnsi(std::move(full));
  }
  // A path that can't be expanded is keyed by its resolved text, so it still gets a state.
  return inner_->UpperAnsi(inner_->FullPath(resolved).value_or(resolved));
}

std::shared_ptr<FakePlatform::PathState> FakePlatform::StateOf(std::string_view path) {
  const std::string key = KeyOf(path);
  // Patterns are tried before the exact entry, so a file that had its own state moves to the
  // pattern's once one matches. If several match, the first in the map's order wins. A pattern
  // itself skips this and gets its own entry.
  if (!HasPattern(key)) {
    for (const auto& [pattern, shared] : paths_) {
      if (HasPattern(pattern) && MatchesPattern(pattern, key)) return shared;
    }
  }
  auto& state = paths_[key];
  if (!state) state = std::make_shared<PathState>();
  return state;
}

std::unique_ptr<File> FakePlatform::OpenRead(std::string_view path, int32_t* os_error) {
  auto state = StateOf(path);
  ++state->open_count;
  if (!open_actions_.empty()) {
    const std::string key = KeyOf(path);
    for (size_t i = 0; i < open_actions_.size(); ++i) {
      if (open_actions_[i].key != key || open_actions_[i].at_open != state->open_count) continue;
      // The action is moved out and its entry erased before it runs, because it may call back into
      // this object and change open_actions_. For the same reason the loop stops after it, so one
      // open runs at most one action.
      const std::function<void()> action = std::move(open_actions_[i].action);
      open_actions_.erase(open_actions_.begin() + static_cast<ptrdiff_t>(i));
      action();
      break;
    }
  }
  // Checked after the action, so an action that sets or clears a failure, or takes the disc out,
  // already affects this open.
  if (state->open_error) {
    *os_error = *state->open_error;
    return nullptr;
  }
  const CdDrive* cd = nullptr;
  const std::string resolved = Resolve(path, &cd);
  if (cd && !cd->label) {
    *os_error = kOsNotReady;
    return nullptr;
  }
  std::unique_ptr<File> file = inner_->OpenRead(resolved, os_error);
  if (!file) return nullptr;
  return std::make_unique<FakeFile>(std::move(file), std::move(state));
}

std::unique_ptr<WritableFile> FakePlatform::CreateNew(std::string_view path, int32_t* os_error) {
  auto state = StateOf(path);
  ++state->create_count;
  const CdDrive* cd = nullptr;
  const std::string resolved = Resolve(path, &cd);
  // The drive is checked before fail_create, so an empty drive reports not ready even when
  // creating was set to fail.
  if (cd) {
    *os_error = cd->label ? kOsAccessDenied : kOsNotReady;
    return nullptr;
  }
  if (state->fail_create) {
    *os_error = kOsAccessDenied;
    return nullptr;
  }
  std::unique_ptr<WritableFile> file = inner_->CreateNew(resolved, os_error);
  if (!file) return nullptr;
  return std::make_unique<FakeWritableFile>(std::move(file), std::move(state));
}

bool FakePlatform::ReplaceFile(std::string_view from, std::string_view to) {
  if (fail_replace_) return false;
  const CdDrive* cd_from = nullptr;
  const CdDrive* cd_to = nullptr;
  const std::string real_from = Resolve(from, &cd_from);
  const std::string real_to = Resolve(to, &cd_to);
  // One side on a fake CD drive is enough to refuse, whether or not a disc is in.
  if (cd_from || cd_to) return false;
  if (!inner_->ReplaceFile(real_from, real_to)) return false;
  // The action is cleared before it runs, so it can set up the next one or replace files itself
  // without being run again. A replace that fails leaves it waiting.
  if (after_replace_) std::exchange(after_replace_, nullptr)();
  return true;
}

bool FakePlatform::RemoveFile(std::string_view path) {
  const CdDrive* cd = nullptr;
  const std::string resolved = Resolve(path, &cd);
  if (cd) return false;
  return inner_->RemoveFile(resolved);
}

std::optional<uint32_t> FakePlatform::LastWriteTime(std::string_view path) {
  const CdDrive* cd = nullptr;
  const std::string resolved = Resolve(path, &cd);
  if (cd && !cd->label) return std::nullopt;
  return inner_->LastWriteTime(resolved);
}

bool FakePlatform::SetLastWriteTime(std::string_view path, uint32_t dos_time) {
  const CdDrive* cd = nullptr;
  const std::string resolved = Resolve(path, &cd);
  if (cd) return false;
  return inner_->SetLastWriteTime(resolved, dos_time);
}

uint32_t FakePlatform::Attributes(std::string_view path) {
  const CdDrive* cd = nullptr;
  const std::string resolved = Resolve(path, &cd);
  if (cd && !cd->label) return kNoAttributes;
  const uint32_t attributes = inner_->Attributes(resolved);
  // The answer kNoAttributes passes through untouched; the read-only bit is added to real
  // attributes only.
  if (cd && attributes != kNoAttributes) return attributes | kAttrReadOnly;
  return attributes;
}

std::optional<FileIdentity> FakePlatform::IdentityOf(std::string_view path) {
  const CdDrive* cd = nullptr;
  const std::string resolved = Resolve(path, &cd);
  if (cd && !cd->label) return std::nullopt;
  // The identity is that of the file in the folder, so two fake drives on one folder give the same
  // answer for the same file.
  return inner_->IdentityOf(resolved);
}

std::vector<FoundEntry> FakePlatform::FindFiles(std::string_view pattern, bool all_kinds) {
  const CdDrive* cd = nullptr;
  const std::string resolved = Resolve(pattern, &cd);
  if (cd && !cd->label) return {};
  std::vector<FoundEntry> found = inner_->FindFiles(resolved, all_kinds);
  if (cd) {
    for (FoundEntry& entry : found) entry.attributes |= kAttrReadOnly;
  }
  return found;
}

std::vector<std::string> FakePlatform::FindFileNames(std::string_view pattern) {
  const CdDrive* cd = nullptr;
  const std::string resolved = Resolve(pattern, &cd);
  if (cd && !cd->label) return {};
  // Names carry no attributes, so unlike in FindFiles there is nothing to mark read-only.
  return inner_->FindFileNames(resolved);
}

std::optional<std::string> FakePlatform::FullPath(std::string_view path) {
  // Only the current-directory override is applied: a full path names the
  // fake drive ("E:\DATA.XOL"), never the folder behind it.
  return inner_->FullPath(AgainstCurrentDirectory(path));
}

std::string FakePlatform::CurrentDirectory() {
  return current_directory_ ? *current_directory_ : inner_->CurrentDirectory();
}

DriveKind FakePlatform::KindOfDrive(char letter) {
  letter = UpperLetter(letter);
  // The override comes first, so it also beats a fake CD drive. It changes this answer alone:
  // paths and labels still go by cd_drives_.
  if (auto it = drive_kinds_.find(letter); it != drive_kinds_.end()) return it->second;
  if (DriveOfLetter(letter)) return DriveKind::kCdRom;
  const DriveKind kind = inner_->KindOfDrive(letter);
  // Our choice: the machine's own CD drives are hidden, so that a test sees
  // exactly the drives it set up, whatever discs the build machine has.
  return kind == DriveKind::kCdRom ? DriveKind::kNoRoot : kind;
}

std::optional<std::string> FakePlatform::VolumeLabel(char letter) {
  // An empty label is still an answer; nullopt, for a drive without a disc, is the failure.
  if (const CdDrive* drive = DriveOfLetter(letter)) return drive->label;
  // Keeps the machine's own CD drives hidden here too, by asking the wrapped platform and not the
  // overrides.
  if (inner_->KindOfDrive(UpperLetter(letter)) == DriveKind::kCdRom) return std::nullopt;
  return inner_->VolumeLabel(letter);
}

uint32_t FakePlatform::SetErrorMode(uint32_t mode) {
  // The mode is recorded and not passed to the wrapped platform, so the process keeps its own. The
  // result is the mode before: setting 1 and then 3 returns 0 and then 1.
  error_modes_.push_back(mode);
  return std::exchange(error_mode_, mode);
}

uint32_t FakePlatform::FreePhysicalMemory() {
  return free_memory_ ? *free_memory_ : inner_->FreePhysicalMemory();
}

LocalDateTime FakePlatform::LocalTime() { return local_time_ ? *local_time_ : inner_->LocalTime(); }

uint32_t FakePlatform::ProcessId() { return process_id_ ? *process_id_ : inner_->ProcessId(); }

std::string FakePlatform::UpperAnsi(std::string text) { return inner_->UpperAnsi(std::move(text)); }

int FakePlatform::CompareNoCase(std::string_view a, std::string_view b) {
  return inner_->CompareNoCase(a, b);
}

}  // namespace xolt
