// Files: a buffered C stream opened by a UTF-8 path, with every failure
// logged in the category "JexFile" and reported as false, 0 or -1.
//
// Text mode writes line ends as CR LF and reads CR LF back as one line feed,
// so that text files (log files among them) look the same on every platform
// the product runs on; binary mode passes bytes through. The three standard
// streams are not translated.
#ifndef JEX_OS_JEXFILE_H
#define JEX_OS_JEXFILE_H

#include <stdarg.h>
#include <stdio.h>

#include "jex/os/jexpath.h"

typedef enum JexFileMode {
  JEX_FILEMODE_Read = 1,
  JEX_FILEMODE_Write = 2,
  JEX_FILEMODE_ReadWrite = 3,
  JEX_FILEMODE_Append = 6,
  JEX_FILEMODE_ReadAppend = 7,
  JEX_FILEMODE_ReadBinary = 9,
  JEX_FILEMODE_WriteBinary = 10,
  JEX_FILEMODE_ReadWriteBinary = 11,
  JEX_FILEMODE_AppendBinary = 14,
  JEX_FILEMODE_ReadAppendBinary = 15
} JexFileMode;

#define JEX_FILEMODE_BIT_READ 1u
#define JEX_FILEMODE_BIT_WRITE 2u
#define JEX_FILEMODE_BIT_APPEND 4u
#define JEX_FILEMODE_BIT_BINARY 8u
// With a write mode: a file the call creates or truncates is readable and
// writable by its owner only (0600), whatever it was before, and a symbolic
// link at the path is refused. For files that hold data in the clear.
#define JEX_FILEMODE_BIT_PRIVATE 16u

// JexFileReadUntil flag: keep the delimiter that ended the piece.
#define JEX_FILE_READUNTIL_KEEP_DELIMITER 1u

typedef struct JexFile {
  JexPath path;     // kind file
  bool ownsStream;  // opened by this object, closed by it
  FILE* stream;     // null when closed
  uint32_t mode;    // JexFileMode of the open stream
} JexFile;

// The file module: the "JexFile" category and the standard-stream objects.
bool JexFileInitialize(void);
void JexFileUninitialize(void);
// "(standard in)", "(standard out)", "(standard error)": not owned, so
// closing them does nothing. Null while the module is not running.
JexFile* JexFileGetStandardIn(void);
JexFile* JexFileGetStandardOut(void);
JexFile* JexFileGetStandardError(void);

// A closed file object for a valid path; null otherwise.
JexFile* JexFileConstructPath(JexFile* file, const JexString* path);
// Constructs and opens; null (the object destroyed) when the path is not
// valid or the file cannot be opened.
JexFile* JexFileConstruct(JexFile* file, const JexString* path, uint32_t mode);
JexFile* JexFileConstructCStr(JexFile* file, const char* path, uint32_t mode,
                              JexAllocator* allocator);
// Closes an owned stream and drops the path.
void JexFileDestruct(JexFile* file);

bool JexFileOpen(JexFile* file, uint32_t mode);
bool JexFileClose(JexFile* file);
bool JexFileIsOpen(const JexFile* file);
bool JexFileIsAtEnd(const JexFile* file);
const JexString* JexFileGetPath(const JexFile* file);

JexSizeT JexFileRead(JexFile* file, void* buffer, JexSizeT n);
JexSizeT JexFileWrite(JexFile* file, const void* data, JexSizeT n);
int JexFilePrintf(JexFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int JexFileVPrintf(JexFile* file, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));
// Reads one piece ended by a byte of the delimiter set (or a zero byte) into
// buffer, keeping at most size - 1 bytes (the rest of a longer piece is
// consumed); null when closed, at the end of the file with nothing read, or
// on a read error.
char* JexFileReadUntil(JexFile* file, uint32_t flags, const char* delimiters, JexSizeT size,
                       char* buffer);
// The rest of the file replaces out's content.
bool JexFileReadAll(JexFile* file, JexString* out);

int64_t JexFileGetPosition(JexFile* file);
bool JexFileSetPosition(JexFile* file, int64_t position);
// Size in bytes; 0 when closed.
int64_t JexFileGetSize(JexFile* file);
bool JexFileFlush(JexFile* file);

// Whether the path names an existing regular file.
bool JexFileExists(const JexPath* path);
// The same for a plain text path (links followed); false for null.
bool JexFileIsRegularFile(const char* path);
// Deletes the file, logging a failure.
bool JexFileRemove(const JexPath* path);
// Deletes without logging; on failure *error receives the system's code.
bool JexFileDelete(const JexPath* path, int* error);
// Renames or moves, replacing an existing destination and copying when the
// destination is on another file system; the destination must be a valid
// path. On failure *error receives the system's code.
bool JexFileMove(const JexPath* source, const JexString* destination, int* error);

// The system's description of an error code, in a per-thread buffer valid
// until the same thread asks again; "FormatMessage failure" when the
// system has none.
const char* JexOsErrorText(int code);

#endif
