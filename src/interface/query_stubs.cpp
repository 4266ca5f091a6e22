// Placeholders until the existence tests, listings and name search are in.
// Each is replaced by its own file.
#include "interface/xolt_fsm.h"

namespace xolt {

int32_t xolt_fsm::FileExists(std::string_view, int32_t) { return 0; }
int32_t xolt_fsm::DirExists(std::string_view, int32_t) { return 0; }
int32_t xolt_fsm::FindOpen(std::string_view, int32_t) { return 0; }
int32_t xolt_fsm::FindNext(int32_t, FindEntry*) { return -13; }
int32_t xolt_fsm::FindClose(int32_t) { return 0; }
int32_t xolt_fsm::CloseFind(int32_t) { return 0; }
void xolt_fsm::FreeAllFinds() {
  for (T_FindStruc& slot : find_table_) slot = T_FindStruc{};
}
int32_t xolt_fsm::SearchFile(std::string_view, char* buffer) {
  if (buffer) *buffer = '\0';
  return 0;
}

}  // namespace xolt
