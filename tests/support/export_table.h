// The 21 exports a host finds, by undecorated name and by ordinal. Both the
// in-process loader test and the Win32 host check the built library against
// this one list; the .def check keeps its own, so a slip here cannot hide a
// slip in the .def file.
#ifndef XOLT_TESTS_SUPPORT_EXPORT_TABLE_H_
#define XOLT_TESTS_SUPPORT_EXPORT_TABLE_H_

namespace xolt::test {

struct ExportName {
  const char* name;
  int ordinal;
};

constexpr ExportName kExports[] = {
    {"xol_fopen", 1},      {"xol_fclose", 2},      {"xol_fread", 3},         {"xol_fseek", 4},
    {"xol_fseekrel", 5},   {"xol_ftell", 6},       {"xol_fexists", 7},       {"xol_fdirexists", 8},
    {"xol_changedir", 9},  {"xol_getdir", 10},     {"xol_findopen", 11},     {"xol_findnext", 12},
    {"xol_findclose", 13}, {"xol_searchfile", 14}, {"xol_getlasterror", 15}, {"xol_initall", 16},
    {"xol_exitall", 17},   {"xol_ffilesize", 18},  {"GetFileInfo", 19},      {"xol_setOption", 20},
    {"xol_GetOption", 21},
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_SUPPORT_EXPORT_TABLE_H_
