// The file log sink: writes records to a log file, rotates it by size and
// by time keeping a fixed number of older files, and marks every end of a
// file with an end line ("### END ... ###").
#ifndef JEX_OS_JEXFILELOGGER_H
#define JEX_OS_JEXFILELOGGER_H

#include "jex/os/jexfile.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"

struct JexFileLoggerPending;

struct JexFileLogger {
  JexAllocator* allocator;
  JexLogSink sink;  // user data = the logger
  JexFile file;
  bool fileOpen;
  int64_t maxFileSize;  // bytes; negative: no size limit
  int64_t highWater;    // largest position seen since the file was started
  bool busy;            // set while the logger writes; records raised then are dropped
  JexString path;
  JexTime startTime;      // system clock at construction
  JexTime wrapPeriod;     // nanoseconds; JEX_TIME_INFINITE (or not positive): no time limit
  int64_t currentPeriod;  // INT64_MAX while not yet known
  JexSizeT fileCount;     // 0: rewrite one file in place; 1: one file; N: current + N - 1 older
  bool flushEachRecord;

  // Serialises records with the setters. A record that finds it taken by
  // another thread is queued as text and written by whoever holds it, so
  // that neither side waits for the other (see the .cpp).
  JexCriticalSection lock;
  JexCriticalSection pendingLock;
  JexFileLoggerPending* pendingHead;
  JexFileLoggerPending* pendingTail;
};

// Shifts the older files when fileCount is above 1, opens the path for
// writing (truncating, text mode) and writes the time-zone header. Null when
// the file cannot be opened.
JexFileLogger* JexFileLoggerConstruct(JexFileLogger* logger, const JexString* path,
                                      int64_t maxFileSize, JexTime wrapPeriod, JexSizeT fileCount,
                                      JexAllocator* allocator);
// Writes "### END ###" and closes the file. Unregister the sink first.
void JexFileLoggerDestruct(JexFileLogger* logger);

// Ends the current file with "### END FILE PATH CHANGED TO <path> ###" and
// continues in the new file; false, keeping the old file, when the new one
// cannot be opened.
bool JexFileLoggerSetFilePath(JexFileLogger* logger, const char* path, JexAllocator* allocator);
// Take effect at the next record; always true.
bool JexFileLoggerSetMaxFileSize(JexFileLogger* logger, int64_t bytes);
bool JexFileLoggerSetWrapPeriod(JexFileLogger* logger, JexTime nanoseconds);
bool JexFileLoggerSetFileCount(JexFileLogger* logger, JexSizeT n);
// Ends the current file with "### END NEXT FILE STARTED ###" and starts the
// next one.
void JexFileLoggerStartNextFile(JexFileLogger* logger);
// Appends the current file name and the numbered names 0 to fileCount - 1
// ("<base>-<n><extension>") to names; true.
bool JexFileLoggerGetFileNames(JexFileLogger* logger, JexVector<JexString>* names);

#endif
