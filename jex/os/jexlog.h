// Log core: levels, categories, the log call, sinks with their filters, the
// text form of a record and the keyed hashing of personal values.
#ifndef JEX_OS_JEXLOG_H
#define JEX_OS_JEXLOG_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexbitset.h"

struct JexString;

typedef enum JexLogLevel {
  JEX_LOGLEVEL_FATAL = 0,
  JEX_LOGLEVEL_ERROR = 1,
  JEX_LOGLEVEL_WARNING = 2,
  JEX_LOGLEVEL_INFO = 3,
  JEX_LOGLEVEL_DEBUG = 4,
  JEX_LOGLEVEL_SENT = 5,
  JEX_LOGLEVEL_RECEIVED = 6,
  JEX_LOGLEVEL_ENTER = 7,
  JEX_LOGLEVEL_LEAVE = 8,
  JEX_LOGLEVEL_INVALID = 9
} JexLogLevel;

#define JEX_LOG_LEVEL_COUNT 9

// An index into the category table; all ones when not registered.
typedef uintptr_t JexLogCategory;
#define JEX_LOGCATEGORY_INVALID ((JexLogCategory)-1)
#define JEX_LOG_MAX_CATEGORIES 512

// Sizes of the buffers a record is built in.
#define JEX_LOG_MESSAGE_SIZE 4096
#define JEX_LOG_PREFIX_SIZE 1024
#define JEX_LOG_TIME_SIZE 64

// What a sink callback receives; valid only during the call.
struct JexLogRecord {
  JexLogLevel level;
  JexLogCategory category;
  const char* file;  // base name, without directories
  int32_t line;
  const char* function;
  const char* message;
  const char* threadName;  // "[System thread]" for a thread the framework did not make
  const char* prefix;      // full-format line with one "%s" where the message goes, or null
  JexSizeT prefixLength;
  uint32_t threadId;
  JexTime time;  // system clock, nanoseconds since 1970 (UTC)
};

struct JexLogSink;
typedef void (*JexLogSinkCallback)(JexLogSink* sink, const JexLogRecord* record);

// Embedded as the first member of every sink object.
struct JexLogSink {
  JexLogSinkCallback callback;
  JexBitSet levels[JEX_LOG_LEVEL_COUNT];  // categories accepted per level
  bool fullFormat;                        // full line (true) or the message alone
  bool utc;                               // time stamps in UTC with offset
  void* userData;                         // the owning object
};

// Module. Counted: only the first start and the last stop do work. The
// category table and the sink list also work before the first start (so a
// module may register its category early); the last stop forgets them.
bool JexLogInitialize(void);
void JexLogUninitialize(void);

// Logging.
void JexLogPrintf(JexLogLevel level, JexLogCategory category, const char* file, int line,
                  const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
void JexLogEmit(JexLogLevel level, JexLogCategory category, const char* file, int line,
                const char* function, const char* message);
// Whether any sink accepts the pair; skip building expensive text when not.
bool JexLogIsEnabled(JexLogLevel level, JexLogCategory category);

// Categories. Names and descriptions are kept by pointer: pass static texts.
JexLogCategory JexLogRegisterCategory(const char* name, const char* description);
// groups: words separated by any of " \t\r\n,;:|", e.g. "Codec,Audio,L16".
JexLogCategory JexLogRegisterCategoryWithGroups(const char* name, const char* description,
                                                const char* groups);
JexSizeT JexLogGetCategoryCount(void);
JexLogCategory JexLogGetRegisteredCategory(JexSizeT index);
JexLogCategory JexLogFindCategory(const char* name);
// The category of that name, registered with the description and groups
// when missing. *last (start it at JEX_LOGCATEGORY_INVALID) keeps the index
// found, atomically: each call checks it by its name, one comparison where a
// search compares every name, and searches again after the log module
// restarted. For categories looked up on every packet.
JexLogCategory JexLogFindOrRegisterCategory(JexLogCategory* last, const char* name,
                                            const char* description, const char* groups);
const char* JexLogGetCategoryName(JexLogCategory index);
const char* JexLogGetCategoryDescription(JexLogCategory index);
// Whether the category carries the group word (exact comparison).
bool JexLogCategoryHasGroup(JexLogCategory index, const char* group);

// Levels.
const char* JexLogLevelGetShortName(JexLogLevel level);
const char* JexLogLevelGetName(JexLogLevel level);
JexLogLevel JexLogLevelFromName(const char* text);
JexLogLevel JexLogLevelFromIndex(unsigned n);

// Sinks. A sink is registered after construction and unregistered before
// destruction. Callbacks run outside the log's lock, one call of a sink at
// a time: a callback may log (the record reaches every other sink, not
// back into the sink it was logged from), register categories and sinks,
// change filters and unregister any sink, its own too. Unregister returns
// once no call of the sink is under way on another thread; a call of the
// sink on the unregistering thread itself (its own callback) ends after,
// and reads nothing of the sink once the callback returns.
JexLogSink* JexLogSinkConstruct(JexLogSink* sink, JexLogSinkCallback callback, void* userData,
                                JexAllocator* allocator);
void JexLogSinkDestruct(JexLogSink* sink);
bool JexLogRegisterSink(JexLogSink* sink);
bool JexLogUnregisterSink(JexLogSink* sink);
// Filter language: terms separated by spaces, tabs or commas, each
// [marks]level[@target]. Marks: "-" or "!" remove, "+" keep the existing
// filter, "=" the one level only. Level: a level name, "all", "*" or
// "none". Target: a category name, "#" and a group word, "all", "*" or
// "none". Without keep, a first term without "+" or a removal replaces the
// filter. False at the first term that names no level, category or group;
// the terms before it stay applied.
bool JexLogSinkSetFilter(JexLogSink* sink, const char* filter, bool keep);
// The same, except that a category name not registered yet is no error:
// the sink remembers what the terms give that name, and the category takes
// those levels when it registers (as if the filter had been set after).
// Replacing the filter or destructing the sink forgets them.
bool JexLogSinkSetFilterDeferring(JexLogSink* sink, const char* filter, bool keep);
bool JexLogSinkSetLevelAndCategory(JexLogSink* sink, JexLogLevel level, JexLogCategory category,
                                   bool enable);
// Bit n set when the sink accepts the category at level n.
uint32_t JexLogSinkGetLevels(JexLogSink* sink, JexLogCategory category);
bool JexLogSinkIsEnabled(JexLogSink* sink, JexLogLevel level, JexLogCategory category);
void JexLogSinkSetFullFormat(JexLogSink* sink, bool fullFormat);
void JexLogSinkSetUtc(JexLogSink* sink, bool utc);

// Text.
// The time stamp: local "YYYY-MM-DD hh:mm:ss.mmm" or UTC with " +00:00".
char* JexLogFormatTime(char* buffer, JexSizeT size, JexTime time, bool utc);
typedef void (*JexLogPrintFunc)(void* context, const char* format, ...);
typedef void (*JexLogWriteFunc)(void* context, const char* bytes, JexSizeT length);
// Writes one record as text: the message alone (fullFormat false), the
// columns form, or the full line (the record's prefix, else built here).
void JexLogRecordFormat(const JexLogRecord* record, bool fullFormat, bool columns, bool utc,
                        JexLogPrintFunc print, JexLogWriteFunc write, void* context);

// Keyed hashing of personal values (JexLogHashString, jexloghash.h): mode 1
// on, 0 off (the default).
void JexLogSetHashMode(int mode);
int JexLogGetHashMode(void);
void JexLogSetHashing(bool on);
bool JexLogIsHashing(void);

// The log call every module makes, with the caller's position filled in.
#define JEX_LOG(level, category, ...) \
  JexLogPrintf((level), (category), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define JEX_LOG_FATAL(category, ...) JEX_LOG(JEX_LOGLEVEL_FATAL, category, __VA_ARGS__)
#define JEX_LOG_ERROR(category, ...) JEX_LOG(JEX_LOGLEVEL_ERROR, category, __VA_ARGS__)
#define JEX_LOG_WARNING(category, ...) JEX_LOG(JEX_LOGLEVEL_WARNING, category, __VA_ARGS__)
#define JEX_LOG_INFO(category, ...) JEX_LOG(JEX_LOGLEVEL_INFO, category, __VA_ARGS__)
#define JEX_LOG_DEBUG(category, ...) JEX_LOG(JEX_LOGLEVEL_DEBUG, category, __VA_ARGS__)
#define JEX_LOG_SENT(category, ...) JEX_LOG(JEX_LOGLEVEL_SENT, category, __VA_ARGS__)
#define JEX_LOG_RECEIVED(category, ...) JEX_LOG(JEX_LOGLEVEL_RECEIVED, category, __VA_ARGS__)
#define JEX_LOG_ENTER(category) JEX_LOG(JEX_LOGLEVEL_ENTER, category, "%s", "")
#define JEX_LOG_LEAVE(category) JEX_LOG(JEX_LOGLEVEL_LEAVE, category, "%s", "")

#endif
