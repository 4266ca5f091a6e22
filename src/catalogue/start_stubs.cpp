// Placeholders until the configuration reader, the directory building and the
// map file are in. Each is replaced by its own file.
#include "catalogue/xoltcore.h"

namespace xolt {

void XOLTCORE::PrepareDirectory() { volume_count_ = 0; }
void XOLTCORE::LoadMap() {}
void XOLTCORE::FreeDirectory() { dir_table_.clear(); }

}  // namespace xolt
