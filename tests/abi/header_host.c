/* The smallest host: the header must compile without a warning in every
 * language level that hosts of this age are built with, and link against the
 * product. Its body only touches each record and a few exports. */
#include "xolt32g.h"

int main(void) {
  FindEntry entry;
  FileInfoRecord info;
  int32_t slots;
  entry.Size = 0;
  info.Method = METHOD_WHOLE;
  slots = xol_GetOption(OPTION_MAXFILES);
  (void)entry;
  (void)info;
  return slots == 10 && xol_fexists("NO.SUCH", EXISTS_VOLUME | EXISTS_DISK) == 0 ? 0 : 1;
}
