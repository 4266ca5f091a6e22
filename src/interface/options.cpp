// The option dispatch and the last-error export.
#include <cstring>

#include "fileio/file_io.h"
#include "interface/xolt_fsm.h"

namespace xolt {

// An unknown id reaches neither setter, so nothing changes but the recorded error.
int32_t xolt_fsm::SetOption(int32_t id, int32_t value) {
  if (id == OPTION_MAXFILES) return files_.SetMaxFiles(value);
  if (id == OPTION_WHOLEFILELIMIT) return files_.SetWholeFileLimit(value);
  return files_.Errors().ReportError(kErrBadOptionId, {"xol_setoption"});
}

int32_t xolt_fsm::GetOption(int32_t id) {
  // The read goes through the same setter with -1 as the value, and what that returns is the
  // answer.
  if (id == OPTION_MAXFILES) return files_.SetMaxFiles(-1);
  if (id == OPTION_WHOLEFILELIMIT) return files_.SetWholeFileLimit(-1);
  return files_.Errors().ReportError(kErrBadOptionId, {"xol_getoption"});
}

int32_t xolt_fsm::GetLastError(char* buffer) {
  // Copied from where it lies, so fetching the text of a failure for want of
  // memory needs none, and the text keeps its room for the next report.
  files_.Errors().MoveLastErrorTo(buffer);
  return 0;
}

}  // namespace xolt
