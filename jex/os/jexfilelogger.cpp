// File log sink.
//
// Records and the setters (path, rotation, next file) are serialised by the
// logger's own lock. A record arrives inside the log core's per-sink
// critical section; a setter that holds the logger's lock may itself log (a
// file error), and that record needs the same per-sink section on its way
// to the other sinks. Were records to wait for the logger's lock, a record
// on one thread and a setter on another could each wait for the other. So a
// record only ever tries the lock: when another thread holds it, the record
// is formatted into a queue, and the holder writes the queue, in order,
// before it lets the lock go (and looks again after letting it go, so that
// nothing queued meanwhile is left behind).
//
// Records raised on the thread that is writing (file errors while busy) are
// dropped, so the logger never recurses into itself.
#include "jex/os/jexfilelogger.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexgregoriantime.h"
#include "jex/utils/jexcontainers_gen.h"

struct JexFileLoggerPending {
  JexFileLoggerPending* next;
  JexSizeT size;  // of this block, header and text
  JexTime time;
  JexSizeT length;
  // the text follows
};

namespace {

const int64_t kUnknownPeriod = INT64_MAX;

char* PendingText_(JexFileLoggerPending* p) { return reinterpret_cast<char*>(p + 1); }

// The base of the file names is the path up to the last "." of its last
// component; the extension, with its ".", is the rest. No "." or a "." at
// the start or the end of the component: the whole path is the base.
JexSizeT BaseLength_(const JexString* path) {
  JexSizeT length = JexStringGetLength(path);
  const char* text = JexStringGetCStr(path);
  JexSizeT start = 0;
  for (JexSizeT i = 0; i < length; ++i)
    if (text[i] == '/' || text[i] == '\\') start = i + 1;
  JexSizeT dot = length;
  for (JexSizeT i = start; i < length; ++i)
    if (text[i] == '.') dot = i;
  if (dot == length || dot == start || dot + 1 == length) return length;
  return dot;
}

// The older file numbered n: "<base>-<n><extension>".
bool NumberedName_(const JexString* path, JexSizeT n, JexString* out) {
  JexSizeT base = BaseLength_(path);
  const char* text = JexStringGetCStr(path);
  return JexStringAssignFormatted(out, "%.*s-%zu%s", (int)base, text, n, text + base) != nullptr;
}

void MoveFile_(const JexString* from, const JexString* to, JexAllocator* allocator) {
  JexPath source;
  if (JexPathConstruct(&source, from) != nullptr) {
    int error = 0;
    JexFileMove(&source, to, &error);
  }
  JexPathDestruct(&source);
  (void)allocator;
}

// Makes room for the current file as the older file 0: the oldest kept
// name is deleted and the others move up by one. Failures are ignored.
void ShiftFiles_(JexFileLogger* l) {
  if (l->fileCount < 2) return;
  JexString from, to;
  JexStringConstructDefault(&from, l->allocator);
  JexStringConstructDefault(&to, l->allocator);
  if (NumberedName_(&l->path, l->fileCount - 2, &from)) {
    JexPath oldest;
    if (JexPathConstruct(&oldest, &from) != nullptr) {
      int error = 0;
      JexFileDelete(&oldest, &error);
    }
    JexPathDestruct(&oldest);
  }
  for (JexSizeT k = l->fileCount - 2; k >= 1; --k) {
    if (NumberedName_(&l->path, k - 1, &from) && NumberedName_(&l->path, k, &to))
      MoveFile_(&from, &to, l->allocator);
  }
  if (NumberedName_(&l->path, 0, &to)) MoveFile_(&l->path, &to, l->allocator);
  JexStringDestruct(&from);
  JexStringDestruct(&to);
}

void WriteText_(JexFileLogger* l, const char* text) { JexFileWrite(&l->file, text, strlen(text)); }

// "<local time> Time Zone is (UTC+hh:mm)", unless time stamps are in UTC.
void WriteHeader_(JexFileLogger* l) {
  if (!l->fileOpen || l->sink.utc) return;
  JexGregorianTime now;
  if (JexGregorianTimeConstructFromSystemTime(&now, JexTimeGetCurrentSystemTime(), true) ==
      nullptr) {
    WriteText_(l, "Unable to construct gregorian time.");
    return;
  }
  char stamp[JEX_LOG_TIME_SIZE];
  if (JexGregorianTimeToCStr(&now, stamp, sizeof stamp) == nullptr) {
    WriteText_(l, "Unable to get a string representation of gregorian time.");
    return;
  }
  int32_t offset = now.offset;
  int32_t magnitude = offset < 0 ? -offset : offset;
  JexFilePrintf(&l->file, "%s Time Zone is (UTC%s%02d:%02d)\n", stamp, offset < 0 ? "-" : "+",
                (int)(magnitude / 3600), (int)((magnitude % 3600) / 60));
  if (l->flushEachRecord) JexFileFlush(&l->file);
}

// The log names the accounts, rooms and addresses of its calls and usually
// lies in a folder every user of the machine can write to: the file is the
// owner's alone, and a link put at its name is not followed.
bool OpenCurrent_(JexFileLogger* l) {
  l->fileOpen = JexFileOpen(&l->file, JEX_FILEMODE_Write | JEX_FILEMODE_BIT_PRIVATE);
  if (l->fileOpen) WriteHeader_(l);
  return l->fileOpen;
}

// Ends nothing itself: the caller has written the end line.
void StartNextFile_(JexFileLogger* l) {
  if (l->fileCount == 0) {
    // One file rewritten in place; the furthest position stays known so
    // that the next end line covers everything written before.
    JexFileSetPosition(&l->file, 0);
    return;
  }
  l->highWater = 0;
  JexFileClose(&l->file);
  if (l->fileCount == 1) {
    int error = 0;
    JexFileDelete(&l->file.path, &error);
  } else {
    ShiftFiles_(l);
  }
  OpenCurrent_(l);
}

void WriteSpaces_(JexFileLogger* l, int64_t n) {
  static const char kSpaces[256] = {
#define JEX_S16_ ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '
      JEX_S16_, JEX_S16_, JEX_S16_, JEX_S16_, JEX_S16_, JEX_S16_, JEX_S16_, JEX_S16_,
      JEX_S16_, JEX_S16_, JEX_S16_, JEX_S16_, JEX_S16_, JEX_S16_, JEX_S16_, JEX_S16_};
#undef JEX_S16_
  while (n > 0) {
    JexSizeT piece = n > (int64_t)sizeof kSpaces ? sizeof kSpaces : (JexSizeT)n;
    if (JexFileWrite(&l->file, kSpaces, piece) != piece) return;
    n -= (int64_t)piece;
  }
}

// After a record was written: rotation by size, then by time.
void AfterRecord_(JexFileLogger* l, JexTime time) {
  int64_t position = JexFileGetPosition(&l->file);
  if (position < 0) {
    StartNextFile_(l);
    return;
  }
  if (position > l->highWater) l->highWater = position;
  if (l->maxFileSize >= 0 && position > l->maxFileSize) {
    if (position < l->highWater) WriteSpaces_(l, l->highWater - position);
    WriteText_(l, "### END FILE SIZE LIMIT ###\n");
    StartNextFile_(l);
  } else if (l->wrapPeriod != JEX_TIME_INFINITE && l->wrapPeriod > 0) {
    JexTime elapsed;
    if (__builtin_sub_overflow(time, l->startTime, &elapsed)) return;
    int64_t period = elapsed / l->wrapPeriod;
    if (l->currentPeriod == kUnknownPeriod) {
      l->currentPeriod = period;
    } else if (period != l->currentPeriod) {
      WriteText_(l, "### END TIME LIMIT ###\n");
      l->currentPeriod = period;
      StartNextFile_(l);
    }
  }
}

void PrintToFile_(void* context, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  JexFileVPrintf(&static_cast<JexFileLogger*>(context)->file, format, arguments);
  va_end(arguments);
}

void WriteToFile_(void* context, const char* bytes, JexSizeT length) {
  if (length > 0) JexFileWrite(&static_cast<JexFileLogger*>(context)->file, bytes, length);
}

void PrintToString_(void* context, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  JexStringAppendFormattedV(static_cast<JexString*>(context), format, arguments);
  va_end(arguments);
}

void WriteToString_(void* context, const char* bytes, JexSizeT length) {
  if (length > 0) JexStringAppendCStrLen(static_cast<JexString*>(context), bytes, length);
}

// With the lock held and busy clear: writes one record, given as a record
// or as text formatted earlier.
void WriteOne_(JexFileLogger* l, const JexLogRecord* record, const char* text, JexSizeT length,
               JexTime time) {
  if (!l->fileOpen) return;
  l->busy = true;
  if (record != nullptr)
    JexLogRecordFormat(record, l->sink.fullFormat, false, l->sink.utc, &PrintToFile_, &WriteToFile_,
                       l);
  else if (length > 0)
    JexFileWrite(&l->file, text, length);
  if (l->flushEachRecord) JexFileFlush(&l->file);
  AfterRecord_(l, time);
  l->busy = false;
}

JexFileLoggerPending* TakePending_(JexFileLogger* l) {
  JexCriticalSectionEnter(&l->pendingLock);
  JexFileLoggerPending* head = l->pendingHead;
  l->pendingHead = l->pendingTail = nullptr;
  JexCriticalSectionLeave(&l->pendingLock);
  return head;
}

bool HasPending_(JexFileLogger* l) {
  JexCriticalSectionEnter(&l->pendingLock);
  bool any = l->pendingHead != nullptr;
  JexCriticalSectionLeave(&l->pendingLock);
  return any;
}

// With the lock held: writes what other threads queued, oldest first.
void WritePending_(JexFileLogger* l) {
  if (l->busy) return;
  for (JexFileLoggerPending* p = TakePending_(l); p != nullptr;) {
    JexFileLoggerPending* next = p->next;
    WriteOne_(l, nullptr, PendingText_(p), p->length, p->time);
    JexAllocatorDeallocate(l->allocator, p, p->size);
    p = next;
  }
}

void Enter_(JexFileLogger* l) {
  JexCriticalSectionEnter(&l->lock);
  WritePending_(l);
}

// Lets the lock go, then writes whatever was queued while it was held,
// unless another thread has taken the lock (which then does it).
void Leave_(JexFileLogger* l) {
  WritePending_(l);
  JexCriticalSectionLeave(&l->lock);
  while (HasPending_(l) && JexCriticalSectionTryEnter(&l->lock)) {
    WritePending_(l);
    JexCriticalSectionLeave(&l->lock);
  }
}

void QueueRecord_(JexFileLogger* l, const JexLogRecord* record) {
  JexString text;
  JexStringConstructDefault(&text, l->allocator);
  JexLogRecordFormat(record, l->sink.fullFormat, false, l->sink.utc, &PrintToString_,
                     &WriteToString_, &text);
  JexSizeT length = JexStringGetLength(&text);
  JexSizeT size = 0;
  JexFileLoggerPending* p =
      JexAllocatorArrayBytes(l->allocator, length + 1, 1, sizeof(JexFileLoggerPending), &size)
          ? static_cast<JexFileLoggerPending*>(JexAllocatorAllocate(l->allocator, size))
          : nullptr;
  if (p != nullptr) {
    p->next = nullptr;
    p->size = size;
    p->time = record->time;
    p->length = length;
    memcpy(PendingText_(p), JexStringGetCStr(&text), length + 1);
    JexCriticalSectionEnter(&l->pendingLock);
    if (l->pendingTail != nullptr)
      l->pendingTail->next = p;
    else
      l->pendingHead = p;
    l->pendingTail = p;
    JexCriticalSectionLeave(&l->pendingLock);
  }
  JexStringDestruct(&text);
}

void RecordToFile_(JexLogSink* sink, const JexLogRecord* record) {
  JexFileLogger* l = static_cast<JexFileLogger*>(sink->userData);
  if (JexCriticalSectionTryEnter(&l->lock)) {
    if (l->busy) {
      // Raised by this logger's own writing on this thread.
      JexCriticalSectionLeave(&l->lock);
      return;
    }
    WritePending_(l);
    WriteOne_(l, record, nullptr, 0, record->time);
    Leave_(l);
    return;
  }
  // Another thread holds the logger (a setter, or a record written outside
  // the log core): leave the record to it.
  QueueRecord_(l, record);
  while (HasPending_(l) && JexCriticalSectionTryEnter(&l->lock)) {
    WritePending_(l);
    JexCriticalSectionLeave(&l->lock);
  }
}

void FreePending_(JexFileLogger* l) {
  for (JexFileLoggerPending* p = TakePending_(l); p != nullptr;) {
    JexFileLoggerPending* next = p->next;
    JexAllocatorDeallocate(l->allocator, p, p->size);
    p = next;
  }
}

}  // namespace

JexFileLogger* JexFileLoggerConstruct(JexFileLogger* logger, const JexString* path,
                                      int64_t maxFileSize, JexTime wrapPeriod, JexSizeT fileCount,
                                      JexAllocator* allocator) {
  if (logger == nullptr) return nullptr;
  memset((void*)logger, 0, sizeof *logger);
  if (allocator == nullptr || path == nullptr) return nullptr;
  JexFileLogger* l = logger;
  l->allocator = allocator;
  l->maxFileSize = maxFileSize;
  l->wrapPeriod = wrapPeriod;
  l->fileCount = fileCount;
  l->startTime = JexTimeGetCurrentSystemTime();
  l->currentPeriod = kUnknownPeriod;
  l->flushEachRecord = true;
  JexStringConstructDefault(&l->path, allocator);
  // Every failure leaves the logger cleared, so that a Destruct after a
  // failed construction does nothing (and touches no destroyed lock).
  if (JexLogSinkConstruct(&l->sink, &RecordToFile_, l, allocator) == nullptr) goto on_error_clear;
  if (JexCriticalSectionConstruct(&l->lock) == nullptr) goto on_error_sink;
  if (JexCriticalSectionConstruct(&l->pendingLock) == nullptr) goto on_error_lock;
  if (JexStringConstructCStrLen(&l->path, JexStringGetCStr(path), JexStringGetLength(path),
                                allocator) == nullptr ||
      JexFileConstructPath(&l->file, &l->path) == nullptr) {
    goto on_error_path;
  }
  ShiftFiles_(l);
  if (!OpenCurrent_(l)) goto on_error_file;
  return l;

on_error_file:
  JexFileDestruct(&l->file);
on_error_path:
  JexStringDestruct(&l->path);
  JexCriticalSectionDestruct(&l->pendingLock);
on_error_lock:
  JexCriticalSectionDestruct(&l->lock);
on_error_sink:
  JexLogSinkDestruct(&l->sink);
on_error_clear:
  memset((void*)logger, 0, sizeof *logger);
  return nullptr;
}

void JexFileLoggerDestruct(JexFileLogger* logger) {
  if (logger == nullptr || logger->allocator == nullptr) return;
  JexFileLogger* l = logger;
  JexCriticalSectionEnter(&l->lock);
  WritePending_(l);
  l->busy = true;
  JexStringDestruct(&l->path);
  if (l->fileOpen) {
    WriteText_(l, "### END ###\n");
    JexFileClose(&l->file);
    l->fileOpen = false;
  }
  JexFileDestruct(&l->file);
  FreePending_(l);
  JexCriticalSectionLeave(&l->lock);
  JexCriticalSectionDestruct(&l->pendingLock);
  JexCriticalSectionDestruct(&l->lock);
  JexLogSinkDestruct(&l->sink);
  l->allocator = nullptr;
}

bool JexFileLoggerSetFilePath(JexFileLogger* logger, const char* path, JexAllocator* allocator) {
  if (logger == nullptr || path == nullptr || allocator == nullptr) return false;
  JexFileLogger* l = logger;
  Enter_(l);
  l->busy = true;
  bool result = false;
  JexString newPath;
  JexFile trial;
  memset((void*)&trial, 0, sizeof trial);
  if (JexStringConstructCStr(&newPath, path, allocator) == nullptr) {
    // Nothing changed.
  } else if (JexFileConstruct(&trial, &newPath, JEX_FILEMODE_Write) == nullptr) {
    JexStringDestruct(&newPath);
  } else {
    if (l->fileOpen) {
      JexFilePrintf(&l->file, "### END FILE PATH CHANGED TO %s ###\n", path);
      JexFileClose(&l->file);
      l->fileOpen = false;
    }
    JexFileDestruct(&l->file);
    JexStringSwap(&l->path, &newPath);
    JexStringDestruct(&newPath);
    JexFileClose(&trial);
    int error = 0;
    JexFileDelete(&trial.path, &error);
    JexFileDestruct(&trial);
    l->highWater = 0;
    if (JexFileConstructPath(&l->file, &l->path) != nullptr) result = OpenCurrent_(l);
  }
  l->busy = false;
  Leave_(l);
  return result;
}

bool JexFileLoggerSetMaxFileSize(JexFileLogger* logger, int64_t bytes) {
  Enter_(logger);
  logger->maxFileSize = bytes;
  Leave_(logger);
  return true;
}

bool JexFileLoggerSetWrapPeriod(JexFileLogger* logger, JexTime nanoseconds) {
  Enter_(logger);
  logger->wrapPeriod = nanoseconds;
  Leave_(logger);
  return true;
}

bool JexFileLoggerSetFileCount(JexFileLogger* logger, JexSizeT n) {
  Enter_(logger);
  logger->fileCount = n;
  Leave_(logger);
  return true;
}

void JexFileLoggerStartNextFile(JexFileLogger* logger) {
  JexFileLogger* l = logger;
  Enter_(l);
  if (l->fileOpen) {
    l->busy = true;
    WriteText_(l, "### END NEXT FILE STARTED ###\n");
    StartNextFile_(l);
    l->busy = false;
  }
  Leave_(l);
}

bool JexFileLoggerGetFileNames(JexFileLogger* logger, JexVector<JexString>* names) {
  JexFileLogger* l = logger;
  Enter_(l);
  JexString name;
  JexStringConstructDefault(&name, names->allocator);
  if (JexStringAssign(&name, &l->path) != nullptr) JexVectorStringPushBack(names, &name);
  for (JexSizeT k = 0; k < l->fileCount; ++k)
    if (NumberedName_(&l->path, k, &name)) JexVectorStringPushBack(names, &name);
  JexStringDestruct(&name);
  Leave_(l);
  return true;
}
