/* Xolt32g: the read-only archive file system that a game host loads.
 * Every export uses the C calling convention, takes and returns 32-bit
 * values, and reports a failure as a negative result whose text the host
 * fetches with xol_getlasterror. Null strings count as the empty text; null
 * result buffers are written nothing. */
#ifndef XOLT32G_H_
#define XOLT32G_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define XOLT_CALL __cdecl
#if defined(XOLT_BUILDING_LIBRARY)
#define XOLT_EXPORT __declspec(dllexport)
#else
#define XOLT_EXPORT __declspec(dllimport)
#endif
#else
#define XOLT_CALL
#define XOLT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Mode bits of xol_fopen; only the low five bits are looked at. */
#define FOPEN_VOLUMES 0x01      /* the merged directory of the volumes may hold it */
#define FOPEN_DISK 0x02         /* the disk may hold it */
#define FOPEN_DISKREQUIRED 0x04 /* it must exist on disk; the volume copy wins */
#define FOPEN_RAW 0x08          /* a packed file is delivered as stored */
#define FOPEN_NOBUFFER 0x10     /* a stored file gets no read buffer */

/* Flags of xol_findopen. */
#define FIND_VOLUMES 0x01
#define FIND_DISK 0x02
#define FIND_DISKWINS 0x04 /* implies both; the disk's entry replaces the volume's */

/* Result bits of xol_fexists and xol_fdirexists. */
#define EXISTS_VOLUME 0x01
#define EXISTS_DISK 0x02

/* Option identifiers of xol_setOption and xol_GetOption. */
#define OPTION_MAXFILES 0
#define OPTION_WHOLEFILELIMIT 1

/* Values of FileInfoRecord.Method. */
#define METHOD_WINDOW 0x0
#define METHOD_WHOLE 0x100
#define METHOD_LZU_STREAM 0x400000

/* One listing entry, written byte for byte into the host's memory. */
typedef struct FindEntry {
  char Name[64]; /* upper case, zero bytes to the end of the field */
  int32_t Size;
  int32_t Attributes; /* disk attributes, or 0x50 / 0x40 from the volumes */
  double Time;        /* packed DOS date and time, or the volume's Timestamp */
} FindEntry;

/* The description of an open file that GetFileInfo writes. */
typedef struct FileInfoRecord {
  char Name[256];    /* the path as opened, zero-filled */
  char SrcName[256]; /* the volume file or the disk file, zero-filled */
  int32_t StoredSize;
  int32_t Size;
  int32_t Reserved;
  uint32_t Method;
} FileInfoRecord;

XOLT_EXPORT int32_t XOLT_CALL xol_fopen(const char* path, int32_t mode);
XOLT_EXPORT int32_t XOLT_CALL xol_fclose(int32_t handle);
XOLT_EXPORT int32_t XOLT_CALL xol_fread(int32_t handle, void* buffer, int32_t count);
XOLT_EXPORT int32_t XOLT_CALL xol_fseek(int32_t handle, int32_t position);
XOLT_EXPORT int32_t XOLT_CALL xol_fseekrel(int32_t handle, int32_t offset);
XOLT_EXPORT int32_t XOLT_CALL xol_ftell(int32_t handle);
XOLT_EXPORT int32_t XOLT_CALL xol_fexists(const char* path, int32_t mask);
XOLT_EXPORT int32_t XOLT_CALL xol_fdirexists(const char* path, int32_t mask);
XOLT_EXPORT int32_t XOLT_CALL xol_changedir(const char* path);
XOLT_EXPORT int32_t XOLT_CALL xol_getdir(char* buffer);
XOLT_EXPORT int32_t XOLT_CALL xol_findopen(const char* path, int32_t flags);
XOLT_EXPORT int32_t XOLT_CALL xol_findnext(int32_t handle, FindEntry* entry);
XOLT_EXPORT int32_t XOLT_CALL xol_findclose(int32_t handle);
XOLT_EXPORT int32_t XOLT_CALL xol_searchfile(const char* name, char* buffer);
XOLT_EXPORT int32_t XOLT_CALL xol_getlasterror(char* buffer);
XOLT_EXPORT int32_t XOLT_CALL xol_initall(int32_t discCount, const char* labelPrefix,
                                          int32_t* cdDriveCount, int32_t* discsFound);
XOLT_EXPORT int32_t XOLT_CALL xol_exitall(void);
XOLT_EXPORT int32_t XOLT_CALL xol_ffilesize(int32_t handle);
XOLT_EXPORT int32_t XOLT_CALL GetFileInfo(int32_t handle, FileInfoRecord* info);
XOLT_EXPORT int32_t XOLT_CALL xol_setOption(int32_t id, int32_t value);
XOLT_EXPORT int32_t XOLT_CALL xol_GetOption(int32_t id);

#ifdef __cplusplus
}
#endif

/* The layouts the host's memory receives, checked where the language can
 * check them at compile time (C11, C++11); hosts built as C89, C99 or C++98
 * rely on the library's own build, which always checks. */
#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(FindEntry) == 80 && offsetof(FindEntry, Time) == 72, "FindEntry layout");
static_assert(sizeof(FileInfoRecord) == 528 && offsetof(FileInfoRecord, Method) == 524,
              "FileInfoRecord layout");
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(FindEntry) == 80 && offsetof(FindEntry, Time) == 72, "FindEntry layout");
_Static_assert(sizeof(FileInfoRecord) == 528 && offsetof(FileInfoRecord, Method) == 524,
               "FileInfoRecord layout");
#endif

#endif /* XOLT32G_H_ */
