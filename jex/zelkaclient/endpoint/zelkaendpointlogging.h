// The endpoint's logging controls, debug mode and label font.
//
// Sinks. The logger controls act on the process-wide sinks of zelkalog.h
// and ignore the endpoint they are called on; each returns false and changes
// nothing when the sink it addresses is not running, and none starts one
// (EnableFileLogger aside). The category list request runs on the
// endpoint's application-event worker and calls back there.
//
// Debug mode. Off -> On by EnableDebug: the debug log server (the log query
// service) is started when it does not run yet, every renderer of the
// endpoint shows its debug statistics, and the log's value hashing is
// switched off while any endpoint is in debug mode (its purpose: values in
// the clear while debugging); the hashing state from before is restored
// when the last one leaves it. On -> Off by DisableDebug or the endpoint's
// destruction; the server stops when no endpoint is in debug mode any more.
// The server listens on 127.0.0.1 unless the option "debugLogServerAddress"
// names another numeric address: it answers without authentication.
//
// Locks: one process-wide debug lock serialises the debug transitions, the
// server's start and stop and the hashing count; it is taken before the
// renderer lock (zelkaendpointenergy.h) and never held while the endpoint
// logs its statistics. The font name has a lock of its own, never held
// while calling out.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTLOGGING_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTLOGGING_H

#include <atomic>

#include "zelkaapi_endpointlogging.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

struct ZelkaEndpoint;

struct ZelkaEndpointLogging {
  std::atomic<bool> debugEnabled;  // written under the debug lock
  JexCriticalSection fontLock;
  JexString fontFileName;  // empty when none is set; fontLock
};
// Construction step and its undo (which leaves debug mode).
bool ZelkaEndpointLoggingBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointLoggingUndo(ZelkaEndpoint* endpoint);

// "ZELKA_ENDPOINTLOGGERTYPE_CONSOLE" ... "ZELKA_ENDPOINTLOGGERTYPE_HTTP";
// "ZELKA_ENDPOINTLOGGERTYPE_UNKNOWN" for any other value.
const char* ZelkaEndpointLoggerTypeToString(int32_t type);

// The message under "Application" at the level: 0 INFO, 1 DEBUG, 2
// WARNING, 3 ERROR, any other WARNING; a null message logs nothing.
void ZelkaEndpointAppLog(ZelkaEndpoint* endpoint, int32_t level, const JexString* message);
// Calls onComplete (when given) at once with failed true: the file sink
// makes no archive. Always true.
bool ZelkaEndpointCompressLogs(ZelkaEndpoint* endpoint, const JexString* fileName,
                               ZelkaEndpointOnCompressLogsComplete onComplete);

// Adds the filter to the sink of the logger type (0 console, 1 file, 2
// feedback, 3 debug log server). False (logged) for a null filter or
// another type; false when the sink is not running or the filter does not
// parse. The endpoint may be null.
bool ZelkaEndpointSetLogLevel(ZelkaEndpoint* endpoint, int32_t loggerType, const char* filter);
bool ZelkaEndpointSetConsoleLoggerFilter(ZelkaEndpoint* endpoint, const char* filter);
bool ZelkaEndpointSetConsoleLoggerLevelAndCategory(ZelkaEndpoint* endpoint, const char* level,
                                                   const char* category, bool enable);
bool ZelkaEndpointSetConsoleLoggerUTC(ZelkaEndpoint* endpoint, bool on);
bool ZelkaEndpointEnableFileLogger(ZelkaEndpoint* endpoint, const char* path, const char* filter);
bool ZelkaEndpointSetFileLoggerFilter(ZelkaEndpoint* endpoint, const char* filter);
bool ZelkaEndpointSetFileLoggerLevelAndCategory(ZelkaEndpoint* endpoint, const char* level,
                                                const char* category, bool enable);
bool ZelkaEndpointSetFileLoggerUTC(ZelkaEndpoint* endpoint, bool on);
bool ZelkaEndpointSetDebugFilter(ZelkaEndpoint* endpoint, const char* filter);
// False also for a null path.
bool ZelkaEndpointSetLogFilePath(ZelkaEndpoint* endpoint, const char* path);
bool ZelkaEndpointSetFileLoggerRotationParameters(ZelkaEndpoint* endpoint, uint64_t maxFileSize,
                                                  int64_t wrapPeriod, uint32_t wrapCount);
bool ZelkaEndpointStartNextLogFile(ZelkaEndpoint* endpoint);
// Appends the file sink's categories to a constructed vector.
bool ZelkaEndpointGetFileLoggerCategoryList(ZelkaEndpoint* endpoint,
                                            JexVector<ZelkaLoggerCategory>* categories);
// The categories of the logger type (ZELKA_ENDPOINTLOGGERTYPE_...) into a
// constructed vector; false (logged with the type's name) when its sink is
// not running.
bool ZelkaEndpointGetLoggerCategoryList_(int32_t loggerType,
                                         JexVector<ZelkaLoggerCategory>* categories);
// Posts the file sink's list request ("pointer", "onComplete", "loggerType"
// 1); false when it cannot be posted or onComplete is null.
bool ZelkaEndpointGetFileLoggerCategoryListAsync(
    ZelkaEndpoint* endpoint, ZelkaEndpointOnGetLoggerCategoryListComplete onComplete);
// The request's worker (the application-event executor's).
void ZelkaEndpointRunLoggerCategoryListRequest_(JexProperties* properties);

// Statistics: each figure of the set (an unsigned count by name) appended
// to out as a {name, count} entry, in key order; values of another kind
// are skipped. Always true.
bool ZelkaEndpointLogStatsToVector(ZelkaEndpoint* endpoint, JexVector<ZelkaLogDataStats>* out,
                                   JexProperties* figures);
// The statistics log sink's error and warning figures into the record
// (nothing while that sink does not run).
void ZelkaEndpointGetLogStats_(ZelkaEndpoint* endpoint, ZelkaLogStats* stats);

// A local renderer handle shows or hides its debug statistics (a virtual
// renderer, or one without tiles, has none to show).
void ZelkaEndpointShowDebugStatsOn_(const JexSharedVoidPtr* renderer, bool show);
// Debug mode (see above). EnableDebug: port up to 65535; a null or empty
// filter is the default debug filter, a filter the server refuses
// "warning". False when the server cannot start (or the address setting is
// no numeric address).
bool ZelkaEndpointEnableDebug(ZelkaEndpoint* endpoint, uint32_t port, const char* filter);
void ZelkaEndpointDisableDebug(ZelkaEndpoint* endpoint);
bool ZelkaEndpointIsDebugEnabled(ZelkaEndpoint* endpoint);
// Copies the debug log server's URL, its access key included, into buffer
// (NUL-terminated); false (buffer untouched, logged) when the endpoint is
// not in debug mode or the URL does not fit.
bool ZelkaEndpointGetDebugUrl(ZelkaEndpoint* endpoint, char* buffer, JexSizeT size);
// The filter used when EnableDebug is given none.
const char* ZelkaEndpointGetDefaultDebugFilter(void);

// The label font: false for a null endpoint, a null or empty name or a
// failed copy (the name kept is then unchanged).
bool ZelkaEndpointSetFontFileName(ZelkaEndpoint* endpoint, const char* fileName);
// A copy of the font file name ("" when none) for a renderer being built;
// the text lives as long as the copy.
class ZelkaEndpointFontFile {
 public:
  explicit ZelkaEndpointFontFile(ZelkaEndpoint* endpoint);
  ~ZelkaEndpointFontFile();
  ZelkaEndpointFontFile(const ZelkaEndpointFontFile&) = delete;
  ZelkaEndpointFontFile& operator=(const ZelkaEndpointFontFile&) = delete;
  const char* Text() const;

 private:
  JexString text_;
};

#endif
