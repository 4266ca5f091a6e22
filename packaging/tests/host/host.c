/* A small host built against an installed Xolt32g: it starts the library in
 * the current folder, which the test leaves empty, and checks what a host
 * sees there. Exits 0 when every answer is the expected one. */
#include <stdio.h>
#include <string.h>
#include <xolt32g.h>

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "host: %s\n", what);
    ++failures;
  }
}

int main(void) {
  int32_t drives = -1;
  int32_t discs = -1;
  const int32_t start = xol_initall(0, "", &drives, &discs);
  expect(start < 0, "xol_initall succeeded in a folder without volumes");

  char text[512];
  memset(text, 0, sizeof text);
  expect(xol_getlasterror(text) == 0, "xol_getlasterror did not return 0");
  char prefix[32];
  snprintf(prefix, sizeof prefix, "Err: %d: ", (int)start);
  expect(strncmp(text, prefix, strlen(prefix)) == 0, "the error text lacks its code");
  expect(strstr(text, "No Files") != NULL, "the error text does not say No Files");

  expect(xol_GetOption(OPTION_WHOLEFILELIMIT) > 0, "no whole-file limit");
  expect(xol_fexists("NOTHERE.TXT", EXISTS_VOLUME | EXISTS_DISK) == 0, "a missing file exists");
  expect(xol_exitall() >= 0, "xol_exitall failed");

  if (failures == 0) printf("host: %s\n", text);
  return failures == 0 ? 0 : 1;
}
