// Private: the platform half of files and directories. The portable half
// calls these; tests replace the two calls that change the file system's
// names through JexFileSetPlatform_ to provoke failures such as a rename
// across file systems.
#ifndef JEX_OS_JEXFILE_IMPL_H
#define JEX_OS_JEXFILE_IMPL_H

#include <stdio.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"

typedef struct JexFilePlatform {
  // 0, or the error code of the failure.
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
} JexFilePlatform;

// The system's calls.
const JexFilePlatform* JexFileGetSystemPlatform_(void);
// Null restores the system's calls.
void JexFileSetPlatform_(const JexFilePlatform* platform);
const JexFilePlatform* JexFileGetPlatform_(void);

typedef enum JexFileKind {
  JEX_FILEKIND_None = 0,
  JEX_FILEKIND_Regular = 1,
  JEX_FILEKIND_Directory = 2,
  JEX_FILEKIND_Other = 3
} JexFileKind;

// Opens a stream (close-on-exec) with the C runtime's mode text; null with
// *error set on failure. ownerOnly (write modes): created with, or changed
// to, owner read and write only, and a symbolic link is refused.
FILE* JexFileOpenStream_(const char* path, const char* mode, bool ownerOnly, int* error);
JexFileKind JexFileGetKind_(const char* path);
// 0 or the error code. Renames, falling back to copy and delete when the
// destination is on another file system.
int JexFileMove_(const char* from, const char* to);
int JexFileUnlink_(const char* path);
// Creates one directory; 0 or the error code.
int JexDirectoryMake_(const char* path);
// The user's home folder (from HOME), or null.
const char* JexDirectoryGetHome_(void);

// The "not found" error code of this platform.
int JexFileNotFoundCode_(void);

JexLogCategory JexFileGetCategory_(void);

#endif
