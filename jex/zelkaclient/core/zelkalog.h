// The client's logging: the five loggers it runs on the log core (console,
// file, feedback, HTTP log query service, statistics), the process-wide log
// start-up and teardown, the controls behind the logging exports, the log
// function handed to plug-ins and the temporary folder.
//
// Lifecycle. ZelkaLogInitialize is counted: the first call builds the
// console and file loggers, later calls only count; the last
// ZelkaLogUninitialize stops every running logger (statistics, HTTP,
// feedback, file, console). The feedback, HTTP and statistics loggers start
// and stop on request while the log runs; starting one that runs succeeds
// without effect. The process-wide calls are not locked: they belong to the
// application's thread during initialisation, teardown and endpoint calls.
//
// The log query service answers GET /logRecords?key=&index=&maxRecords=&
// bodyFilter=&notInBodyFilter=&levelCategoryFilter=&callback= with the
// records of an in-memory store as JSON, or as JSONP when "callback" names a
// plain identifier. It listens on 127.0.0.1 unless its starter names another
// numeric address. Its answer may tell much about the user and JSONP can be
// read by a script tag of any page: the records go only to a query that
// carries the access key drawn at the service's start ("key", compared in
// constant time; 403 otherwise), which the application learns through
// ZelkaLogGetHttpUrl, and the server serves only requests that name its
// address (jexhttpserver.h).
#ifndef JEX_ZELKACLIENT_CORE_ZELKALOG_H
#define JEX_ZELKACLIENT_CORE_ZELKALOG_H

#include "jex/http/jexhttpserver.h"
#include "jex/os/jexconsolelogger.h"
#include "jex/os/jexfilelogger.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexlogrecordstore.h"
#include "jex/os/jexproperties.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

// The control every logger carries.
struct ZelkaLogger {
  JexAllocator* allocator;
  JexLogSink* sink;
};

// One registered category as a logger sees it (the API value record of
// zelkarecords_gen.h): name, categoryDescr (its description) and levels,
// the short names of the accepted levels in level order, "FTL" first.
struct ZelkaLoggerCategory;

struct ZelkaConsoleLogger {
  JexConsoleLogger console;
  ZelkaLogger logger;
};

struct ZelkaFileLogger {
  JexFileLogger file;
  ZelkaLogger logger;
};

struct ZelkaFeedbackLogger {
  JexLogSink sink;
  ZelkaLogger logger;
};

// Hex digits of the query service's access key (16 random bytes).
#define ZELKA_HTTPLOGGER_KEY_LENGTH 32

struct ZelkaHttpLogger {
  JexLogRecordStore store;  // 1000 records
  JexHttpServer* server;
  ZelkaLogger logger;
  // Drawn from the DRBG at each start; never logged. Only a query that
  // carries it ("key=") is answered with records.
  char accessKey[ZELKA_HTTPLOGGER_KEY_LENGTH + 1];
  uint64_t refusedQueries;  // without the key (socket thread)
};

#define ZELKA_FILELOGGER_MAX_SIZE 20000000
#define ZELKA_FILELOGGER_WRAP_PERIOD 86400000000000LL
#define ZELKA_FILELOGGER_FILE_COUNT 10
#define ZELKA_HTTPLOGGER_CAPACITY 1000
#define ZELKA_HTTPLOGGER_MAX_CONNECTIONS 64

// Logger control.
bool ZelkaLoggerSetFilter(ZelkaLogger* logger, const char* filter);
// False for an unknown level or category name.
bool ZelkaLoggerSetLevelAndCategory(ZelkaLogger* logger, const char* level, const char* category,
                                    bool enable);
void ZelkaLoggerSetUTC(ZelkaLogger* logger, bool on);
// Appends one entry per registered category in index order.
bool ZelkaLoggerGetCategoryList(ZelkaLogger* logger, JexVector<ZelkaLoggerCategory>* out);
void ZelkaLoggerCategoryVectorConstruct(JexVector<ZelkaLoggerCategory>* v, JexAllocator* allocator);
void ZelkaLoggerCategoryVectorDestruct(JexVector<ZelkaLoggerCategory>* v);

// Loggers: each construct applies "warning" and registers the sink; each
// destruct unregisters it first. Null when something cannot be built.
ZelkaConsoleLogger* ZelkaConsoleLoggerConstruct(ZelkaConsoleLogger* logger,
                                                JexAllocator* allocator);
void ZelkaConsoleLoggerDestruct(ZelkaConsoleLogger* logger);
ZelkaFileLogger* ZelkaFileLoggerConstruct(ZelkaFileLogger* logger, const char* path,
                                          JexAllocator* allocator);
void ZelkaFileLoggerDestruct(ZelkaFileLogger* logger);
bool ZelkaFileLoggerSetFilePath(ZelkaFileLogger* logger, const char* path, JexAllocator* allocator);
// False (logged, values unchanged) for a size or count of 0 or a period that
// is not positive.
bool ZelkaFileLoggerSetRotationParameters(ZelkaFileLogger* logger, uint64_t maxFileSize,
                                          JexTime wrapPeriod, uint32_t fileCount);
void ZelkaFileLoggerStartNextFile(ZelkaFileLogger* logger);
// No archive is made: false.
bool ZelkaFileLoggerCompress(ZelkaFileLogger* logger);
ZelkaFeedbackLogger* ZelkaFeedbackLoggerConstruct(ZelkaFeedbackLogger* logger,
                                                  JexLogSinkCallback callback, void* userData,
                                                  JexAllocator* allocator);
void ZelkaFeedbackLoggerDestruct(ZelkaFeedbackLogger* logger);
// The query service on 127.0.0.1:port (0: a free port) of the transport.
ZelkaHttpLogger* ZelkaHttpLoggerConstruct(ZelkaHttpLogger* logger, JexTransportPlugIn** transport,
                                          uint16_t port, JexAllocator* allocator);
// The same on a numeric IPv4 or IPv6 address (null: 127.0.0.1); null
// (logged) for an address that is no numeric one, or when no access key can
// be drawn. Only a setting the application makes names an address other
// than the loopback one.
ZelkaHttpLogger* ZelkaHttpLoggerConstructOn(ZelkaHttpLogger* logger, JexTransportPlugIn** transport,
                                            const char* address, uint16_t port,
                                            JexAllocator* allocator);
void ZelkaHttpLoggerDestruct(ZelkaHttpLogger* logger);
// The port the query service listens on; 0 when unknown.
uint16_t ZelkaHttpLoggerGetPort(ZelkaHttpLogger* logger);
// Replaces out with the query URL, access key included
// ("http://127.0.0.1:port/logRecords?key=..."; a wildcard address is written
// as its loopback one). False (out unchanged) when the address is unknown or
// memory runs out.
bool ZelkaHttpLoggerGetUrl(ZelkaHttpLogger* logger, JexString* out);
// The request handler of the query service (exposed for tests).
void ZelkaHttpLoggerHandleRequest(JexHttpServer* server, JexHttpRequest* request,
                                  JexHttpResponse* response, void* userData);
// True for a JSONP callback name the service accepts: a letter, "_" or "$"
// followed by letters, digits, "_" or "$", at most 64 characters.
bool ZelkaLogIsPlainIdentifier(const char* text);

// Process-wide log.
bool ZelkaLogInitialize(const char* filter, const char* path, JexAllocator* allocator);
void ZelkaLogUninitialize(void);
bool ZelkaLogIsInitialized(void);
// Whether the console and the file sink run.
bool ZelkaLogHasConsoleLogger(void);
bool ZelkaLogHasFileLogger(void);
bool ZelkaLogSetConsoleFilter(const char* filter);
bool ZelkaLogSetConsoleLevelAndCategory(const char* level, const char* category, bool enable);
bool ZelkaLogSetConsoleUTC(bool on);
bool ZelkaLogEnableFileLogger(const char* path, const char* filter);
bool ZelkaLogSetFileFilter(const char* filter);
bool ZelkaLogSetFileLevelAndCategory(const char* level, const char* category, bool enable);
bool ZelkaLogSetFilePath(const char* path);
bool ZelkaLogSetFileRotationParameters(uint64_t maxFileSize, JexTime wrapPeriod,
                                       uint32_t fileCount);
bool ZelkaLogSetFileUTC(bool on);
bool ZelkaLogStartNextFile(void);
bool ZelkaLogCompressFiles(void);
bool ZelkaLogGetFileCategoryList(JexVector<ZelkaLoggerCategory>* out);
bool ZelkaLogStartFeedback(JexLogSinkCallback callback, void* userData, const char* filter);
void ZelkaLogStopFeedback(void);
bool ZelkaLogSetFeedbackFilter(const char* filter);
bool ZelkaLogStartHttp(JexTransportPlugIn** transport, uint16_t port, const char* filter);
// The same on a numeric address (null: 127.0.0.1).
bool ZelkaLogStartHttpOn(JexTransportPlugIn** transport, const char* address, uint16_t port,
                         const char* filter);
void ZelkaLogStopHttp(void);
// The running query service's URL (ZelkaHttpLoggerGetUrl); false when it
// does not run.
bool ZelkaLogGetHttpUrl(JexString* out);
bool ZelkaLogSetHttpFilter(const char* filter);
bool ZelkaLogStartStats(JexLogSinkCallback callback, void* userData);
void ZelkaLogStopStats(void);
bool ZelkaLogGetStats(JexProperties** errorData, JexProperties** warningData);
ZelkaLogger* ZelkaLogGetConsoleLogger(void);
ZelkaLogger* ZelkaLogGetFileLogger(void);
ZelkaLogger* ZelkaLogGetFeedbackLogger(void);
ZelkaLogger* ZelkaLogGetHttpLogger(void);

// Plug-ins and utilities.
void ZelkaLoggerPluginLog(int32_t level, const char* message);
struct ZelkaPluginLoggerOps {
  void (*log)(int32_t level, const char* message);
};
const ZelkaPluginLoggerOps* ZelkaPluginGetLoggerInterface(void);
// The temporary folder, ending with "/": TMPDIR, else "/tmp/". Null when
// the buffer is missing or too small, or the folder is longer than 260.
char* ZelkaGetTempPath(char* buffer, JexSizeT size);

#endif
