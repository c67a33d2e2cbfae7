/*
 * Builds and controls the client's log outputs: console, rotating file, a feedback callback, an
 * HTTP query service and a second callback used for statistics. Each output wraps a framework sink
 * and a ZelkaLogger control that points at that sink, so one set of filter functions serves them
 * all. The process-wide functions keep one instance of each in g_log, with a flag telling whether
 * it is constructed; calls for an output whose flag is off return false, null or do nothing.
 * ZelkaLogInitialize comes first, since it supplies the allocator the others need, and nested
 * initialisations are counted until the last ZelkaLogUninitialize tears everything down. The HTTP
 * service stores records in memory and answers queries on the server's thread, but only for
 * requests that carry its access key.
 */
#include "jex/zelkaclient/core/zelkalog.h"

#include <stdlib.h>
#include <string.h>

#include "jex/os/jexdirectory.h"
#include "jex/os/jexpath.h"
#include "jex/os/jexrandom.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexhex.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"

namespace {

// Asked for by name at each use instead of being kept in a variable, so logging works whether or
// not ZelkaLogInitialize has run yet.
JexLogCategory ClientCategory_(void) {
  return JexLogRegisterCategory("ZelkaClient", "Zelka client");
}
JexLogCategory PluginCategory_(void) {
  return JexLogRegisterCategory("ZelkaPlugin", "Zelka plugin");
}

// The control borrows the sink, which lives in the same logger structure. It must not be used
// after that logger is destructed, and the logger must not be moved in memory while it is in use.
void ControlConstruct_(ZelkaLogger* control, JexLogSink* sink, JexAllocator* allocator) {
  control->allocator = allocator;
  control->sink = sink;
}

// Applies "warning" and registers the sink.
bool Register_(JexLogSink* sink) {
  // The filter is set before registration because records may arrive from other threads as soon as
  // the sink is registered. Callers that want another level replace the filter afterwards.
  return JexLogSinkSetFilter(sink, "warning", false) && JexLogRegisterSink(sink);
}

// Only the presence of the variable counts, not its value: JEX_LOG_COLUMNS=0 and an empty
// JEX_LOG_COLUMNS both switch the columns on.
bool EnvironmentSet_(const char* name) { return getenv(name) != nullptr; }

// --- process-wide state -----------------------------------------------------

struct LogState {
  // Set by ZelkaLogInitialize. While it is null the functions that start further outputs refuse to
  // run.
  JexAllocator* allocator;
  bool console, file, feedback, http, stats;
  ZelkaConsoleLogger consoleLogger;
  ZelkaFileLogger fileLogger;
  ZelkaFeedbackLogger feedbackLogger;
  ZelkaHttpLogger httpLogger;
  ZelkaFeedbackLogger statsLogger;
  JexProperties errorData;
  JexProperties warningData;
  int32_t count;
};
// Static storage, so it starts with all flags false, a count of 0 and a null allocator. A flag is
// true only while its logger member is constructed, which is what the stop functions rely on. No
// lock guards it: calls that start or stop loggers must not overlap.
LogState g_log;

// The default log path: the temporary folder and "ZelkaClient.log".
bool LogPath_(const char* path, JexString* out) {
  // A given path is taken as it stands; null and the empty string both select the default.
  if (path != nullptr && path[0] != 0) return JexStringAssignCStr(out, path) != nullptr;
  // Room for the 260 characters that ZelkaGetTempPath allows at most, plus the terminator.
  char folder[261];
  if (ZelkaGetTempPath(folder, sizeof folder) == nullptr) return false;
  const JexSizeT n = strlen(folder);
  const bool separator = n != 0 && folder[n - 1] == '/';
  return JexStringAssignFormatted(out, separator ? "%s%s" : "%s/%s", folder, "ZelkaClient.log") !=
         nullptr;
}

// Steps 4 to 6 of the start-up: the file logger on the path (or the default).
bool StartFileLogger_(const char* path, const char* filter) {
  // Owned by this function and destructed on each way out, the early return included.
  JexString file;
  JexStringConstructDefault(&file, g_log.allocator);
  if (!LogPath_(path, &file)) {
    JexStringDestruct(&file);
    return false;
  }
  // Creates the folder of the log file first, missing parents included: for /data/app/logs/z.log
  // that is /data/app/logs. Nothing here is checked for success, because the folder may exist
  // already; the construction of the file logger below decides whether the path is usable.
  JexPath parent;
  if (JexPathConstruct(&parent, &file) != nullptr) {
    if (JexPathRemoveLastComponent(&parent)) {
      JexDirectory directory;
      if (JexDirectoryConstructAndCreate(&directory, &parent.string,
                                         JEX_DIRECTORY_CREATE_PARENTS) != nullptr)
        JexDirectoryDestruct(&directory);
    }
    JexPathDestruct(&parent);
  }
  const bool ok = ZelkaFileLoggerConstruct(&g_log.fileLogger, file.text, g_log.allocator) !=
                  nullptr;
  JexStringDestruct(&file);
  if (!ok) return false;
  // Without a filter the logger stays at the "warning" set by Register_. The result is not looked
  // at, so a refused filter does not fail the start of the file logger.
  if (filter != nullptr && filter[0] != 0) ZelkaLoggerSetFilter(&g_log.fileLogger.logger, filter);
  g_log.file = true;
  return true;
}

// --- query service ------------------------------------------------------------

bool ParseDecimal_(const char* text, uint64_t* value) {
  // An empty value, as in "index=", is an error and not zero. Signs, blanks and hex digits fail in
  // the loop, and `*value` is written only on success, so the caller's default survives a failure.
  if (text == nullptr || text[0] == 0) return false;
  uint64_t v = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t next = v * 10 + (uint64_t)(*p - '0');
    // Unsigned arithmetic wraps, and a wrapped result no longer divides back to v. For
    // 18446744073709551616, v is 1844674407370955161 before the last digit; v * 10 + 6 wraps to 0,
    // and 0 / 10 differs from v. With a last digit of 5 the result is the largest uint64_t and is
    // accepted.
    if (next / 10 != v) return false;  // overflow
    v = next;
  }
  *value = v;
  return true;
}

// Appends one stored record to the array as a JSON object. The first call that fails ends the
// chain of additions and makes the result false; the object and the level name are destructed in
// either case.
bool AddRecord_(JexJson* array, const JexLogStoredRecord* r, JexAllocator* allocator) {
  JexJson o;
  if (JexJsonConstructObject(&o, allocator) == nullptr) return false;
  // The stored level is a plain integer, so its range is checked before the cast. A value outside
  // it is reported as JEX_LOGLEVEL_INVALID instead of dropping the record.
  const char* level = r->level >= 0 && r->level < (int32_t)JEX_LOG_LEVEL_COUNT
                          ? JexLogLevelGetName((JexLogLevel)r->level)
                          : nullptr;
  JexString levelName;
  JexStringConstructDefault(&levelName, allocator);
  bool ok = JexStringAssignFormatted(&levelName, "JEX_LOGLEVEL_%s",
                                     level != nullptr ? level : "INVALID") != nullptr;
  // Upper-cases by hand for ASCII letters only, which does not depend on the locale:
  // "JEX_LOGLEVEL_" followed by "warning" becomes JEX_LOGLEVEL_WARNING. `ok` is tested first so
  // that the text is not walked after a failed assignment.
  for (char* p = levelName.text; ok && *p != 0; ++p)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
  ok = ok && JexJsonObjectAddUint64(&o, "index", r->index) &&
       JexJsonObjectAddUint(&o, "category", (uint32_t)r->category) &&
       JexJsonObjectAddString(&o, "categoryName", r->categoryName.text) &&
       JexJsonObjectAddUint64(&o, "eventTime", (uint64_t)r->time) &&
       JexJsonObjectAddString(&o, "file", r->file.text) &&
       JexJsonObjectAddString(&o, "functionName", r->function.text) &&
       JexJsonObjectAddString(&o, "level", levelName.text) &&
       JexJsonObjectAddInt64(&o, "line", r->line) &&
       JexJsonObjectAddString(&o, "message", r->message.text) &&
       JexJsonObjectAddString(&o, "threadName", r->threadName.text) &&
       JexJsonObjectAddUint(&o, "threadId", r->threadId) && JexJsonArrayAppend(array, &o);
  JexStringDestruct(&levelName);
  JexJsonDestruct(&o);
  return ok;
}

// All answers of the query service go through here and forbid unchecked reuse from a cache: the
// same URL gives other records later, and a browser polling it must not be shown an old answer.
void Answer_(JexHttpResponse* response, uint32_t status, const char* contentType,
             const JexString* body) {
  response->status = status;
  JexHttpResponseSetContent(response, contentType, body);
  JexHttpResponseAddHeader(response, "Cache-Control", "no-cache");
}

void AnswerText_(JexHttpResponse* response, uint32_t status, const char* text) {
  JexString body;
  JexStringWrapCStrLen(&body, text, strlen(text), response->allocator);
  Answer_(response, status, "text/plain", &body);
}

}  // namespace

// --- control -----------------------------------------------------------------------

bool ZelkaLoggerSetFilter(ZelkaLogger* logger, const char* filter) {
  // Unlike ZelkaLoggerSetLevelAndCategory, which refuses an unknown category, this accepts names
  // of categories that do not exist yet.
  if (logger == nullptr || filter == nullptr) return false;
  // Modules register their categories when first used: a filter set at
  // start-up names many that are not there yet.
  return JexLogSinkSetFilterDeferring(logger->sink, filter, false);
}

bool ZelkaLoggerSetLevelAndCategory(ZelkaLogger* logger, const char* level, const char* category,
                                    bool enable) {
  if (logger == nullptr || level == nullptr || category == nullptr) return false;
  const JexLogLevel l = JexLogLevelFromName(level);
  const JexLogCategory c = JexLogFindCategory(category);
  // The cast covers both ends of the range with one comparison: a negative level, such as -1,
  // becomes a very large unsigned number and fails as well. The category has to be registered
  // already, since nothing is deferred here.
  if ((unsigned)l >= JEX_LOG_LEVEL_COUNT || c == JEX_LOGCATEGORY_INVALID) return false;
  return JexLogSinkSetLevelAndCategory(logger->sink, l, c, enable);
}

void ZelkaLoggerSetUTC(ZelkaLogger* logger, bool on) {
  if (logger != nullptr) JexLogSinkSetUtc(logger->sink, on);
}

namespace {
using CategoryOps_ =
    zelkarecord::ElementOps<ZelkaLoggerCategory, &ZelkaLoggerCategoryConstructCopy,
                            &ZelkaLoggerCategoryAssign, &ZelkaLoggerCategoryDestruct>;
using CategoryVector_ = jexcontainers::Vector<CategoryOps_>;

// Fills a default-constructed entry for category c as the sink sees it.
bool FillCategory_(ZelkaLoggerCategory* e, JexLogSink* sink, JexLogCategory c) {
  // A category may have no description; the entry then gets an empty string, as the assignment
  // needs a text.
  const char* description = JexLogGetCategoryDescription(c);
  bool ok = JexStringAssignCStr(&e->name, JexLogGetCategoryName(c)) != nullptr &&
            JexStringAssignCStr(&e->categoryDescr, description != nullptr ? description : "") !=
                nullptr;
  // Lists the short names of the levels enabled for this category in this sink, in ascending order
  // of the level's number. A category that is switched off entirely yields an empty list, which is
  // not an error.
  for (unsigned l = 0; ok && l < JEX_LOG_LEVEL_COUNT; ++l) {
    if (JexLogSinkIsEnabled(sink, (JexLogLevel)l, c))
      ok = JexVectorStringAddCStr(&e->levels, JexLogLevelGetShortName((JexLogLevel)l), false);
  }
  return ok;
}
}  // namespace

void ZelkaLoggerCategoryVectorConstruct(JexVector<ZelkaLoggerCategory>* v,
                                        JexAllocator* allocator) {
  CategoryVector_::ConstructDefault(v, allocator);
}

void ZelkaLoggerCategoryVectorDestruct(JexVector<ZelkaLoggerCategory>* v) {
  CategoryVector_::Destruct(v);
}

// Appends to `out` without clearing it, so a caller that wants only the current list passes an
// empty vector. On failure the entries added so far remain in it and still belong to the caller.
bool ZelkaLoggerGetCategoryList(ZelkaLogger* logger, JexVector<ZelkaLoggerCategory>* out) {
  if (logger == nullptr || out == nullptr) return false;
  // Read once: a category registered by another thread during the loop is left out of this list.
  const JexSizeT count = JexLogGetCategoryCount();
  bool ok = true;
  for (JexSizeT i = 0; ok && i < count; ++i) {
    ZelkaLoggerCategory e;
    if (ZelkaLoggerCategoryConstructDefault(&e, out->allocator) == nullptr) return false;
    ok = FillCategory_(&e, logger->sink, JexLogGetRegisteredCategory(i)) &&
         CategoryVector_::PushBack(out, &e);
    // The temporary entry is released in each round, whether or not it was filled and stored.
    ZelkaLoggerCategoryDestruct(&e);
  }
  return ok;
}

// --- loggers -----------------------------------------------------------------------

ZelkaConsoleLogger* ZelkaConsoleLoggerConstruct(ZelkaConsoleLogger* l, JexAllocator* allocator) {
  if (l == nullptr || JexConsoleLoggerConstruct(&l->console, allocator) == nullptr) return nullptr;
  JexLogSinkSetUtc(&l->console.sink, false);
  if (EnvironmentSet_("JEX_LOG_MESSAGE_ONLY")) JexLogSinkSetFullFormat(&l->console.sink, false);
  if (EnvironmentSet_("JEX_LOG_COLUMNS")) JexConsoleLoggerSetColumns(&l->console, true);
  // JEX_LOG_COLORING wins when both variables are set; the ANSI variant is looked at only without
  // it.
  if (EnvironmentSet_("JEX_LOG_COLORING"))
    JexConsoleLoggerSetColoring(&l->console, true);
  else if (EnvironmentSet_("JEX_LOG_ANSICOLORING"))
    JexConsoleLoggerSetAnsiColoring(&l->console, true);
  ControlConstruct_(&l->logger, &l->console.sink, allocator);
  if (!Register_(&l->console.sink)) {
    JexConsoleLoggerDestruct(&l->console);
    return nullptr;
  }
  return l;
}

void ZelkaConsoleLoggerDestruct(ZelkaConsoleLogger* l) {
  // Unregistering comes first in each of these destructors: a registered sink can still be handed
  // records, which must not reach a logger that is already destructed.
  JexLogUnregisterSink(&l->console.sink);
  JexConsoleLoggerDestruct(&l->console);
}

// Null is returned with nothing left constructed or registered, so the caller must not call the
// destructor after a failure. The other loggers' constructors follow the same rule.
ZelkaFileLogger* ZelkaFileLoggerConstruct(ZelkaFileLogger* l, const char* path,
                                          JexAllocator* allocator) {
  if (l == nullptr || path == nullptr) return nullptr;
  JexString text;
  JexStringWrapCStrLen(&text, path, strlen(path), allocator);
  if (JexFileLoggerConstruct(&l->file, &text, ZELKA_FILELOGGER_MAX_SIZE,
                             ZELKA_FILELOGGER_WRAP_PERIOD, ZELKA_FILELOGGER_FILE_COUNT,
                             allocator) == nullptr)
    return nullptr;
  JexLogSinkSetUtc(&l->file.sink, false);
  ControlConstruct_(&l->logger, &l->file.sink, allocator);
  if (!Register_(&l->file.sink)) {
    JexFileLoggerDestruct(&l->file);
    return nullptr;
  }
  return l;
}

void ZelkaFileLoggerDestruct(ZelkaFileLogger* l) {
  JexLogUnregisterSink(&l->file.sink);
  JexFileLoggerDestruct(&l->file);
}

bool ZelkaFileLoggerSetFilePath(ZelkaFileLogger* l, const char* path, JexAllocator* allocator) {
  if (l == nullptr || path == nullptr || !JexFileLoggerSetFilePath(&l->file, path, allocator)) {
    JEX_LOG_ERROR(ClientCategory_(), "Failed to set new path to log file");
    return false;
  }
  return true;
}

bool ZelkaFileLoggerSetRotationParameters(ZelkaFileLogger* l, uint64_t maxFileSize,
                                          JexTime wrapPeriod, uint32_t fileCount) {
  // All arguments are checked before the first setter runs, so a refused call changes none of the
  // three values. The upper limit exists because the framework takes a signed size: anything above
  // INT64_MAX would turn negative in the cast below.
  if (l == nullptr || maxFileSize == 0 || wrapPeriod <= 0 || fileCount == 0 ||
      maxFileSize > (uint64_t)INT64_MAX) {
    JEX_LOG_ERROR(ClientCategory_(), "Failed to set rotation due to invalid arguments");
    return false;
  }
  JexFileLoggerSetMaxFileSize(&l->file, (int64_t)maxFileSize);
  JexFileLoggerSetWrapPeriod(&l->file, wrapPeriod);
  JexFileLoggerSetFileCount(&l->file, fileCount);
  return true;
}

void ZelkaFileLoggerStartNextFile(ZelkaFileLogger* l) {
  if (l != nullptr) JexFileLoggerStartNextFile(&l->file);
}

bool ZelkaFileLoggerCompress(ZelkaFileLogger* l) {
  if (l == nullptr) return false;
  JexVector<JexString> names;
  JexVectorStringConstructDefault(&names, l->file.allocator);
  JexFileLoggerGetFileNames(&l->file, &names);
  JexVectorStringDestruct(&names);
  return false;
}

// The callback can run before this function returns, because registration is its last step.
// Whatever `userData` points at must be ready before the call and stay valid until the logger is
// destructed.
ZelkaFeedbackLogger* ZelkaFeedbackLoggerConstruct(ZelkaFeedbackLogger* l,
                                                  JexLogSinkCallback callback, void* userData,
                                                  JexAllocator* allocator) {
  if (l == nullptr || callback == nullptr ||
      JexLogSinkConstruct(&l->sink, callback, userData, allocator) == nullptr)
    return nullptr;
  JexLogSinkSetUtc(&l->sink, false);
  ControlConstruct_(&l->logger, &l->sink, allocator);
  if (!Register_(&l->sink)) {
    JexLogSinkDestruct(&l->sink);
    return nullptr;
  }
  return l;
}

void ZelkaFeedbackLoggerDestruct(ZelkaFeedbackLogger* l) {
  JexLogUnregisterSink(&l->sink);
  JexLogSinkDestruct(&l->sink);
}

ZelkaHttpLogger* ZelkaHttpLoggerConstruct(ZelkaHttpLogger* l, JexTransportPlugIn** transport,
                                          uint16_t port, JexAllocator* allocator) {
  return ZelkaHttpLoggerConstructOn(l, transport, nullptr, port, allocator);
}

ZelkaHttpLogger* ZelkaHttpLoggerConstructOn(ZelkaHttpLogger* l, JexTransportPlugIn** transport,
                                            const char* address, uint16_t port,
                                            JexAllocator* allocator) {
  if (l == nullptr || transport == nullptr || allocator == nullptr) return nullptr;
  // The records may tell much about the user: loopback unless told
  // otherwise, and never a name to resolve.
  if (address == nullptr) address = "127.0.0.1";
  JexSocketAddress numeric;
  // Cleared first, so that fields the parser does not set hold zero and not stack contents.
  memset(&numeric, 0, sizeof numeric);
  char text[96];
  if (JexSocketAddressConstructFromHostString(&numeric, address) == nullptr) {
    JEX_LOG_ERROR(ClientCategory_(), "The log query service needs a numeric address, not %s",
                  address);
    return nullptr;
  }
  numeric.port = port;
  // The text with the port serves twice: to build the transport address, and in the error message
  // at the end of the function.
  JexSocketAddressToString(&numeric, text, sizeof text);
  JexTransportAddress local;
  if (JexTransportAddressConstructFromName(&local, transport, text, strlen(text)) == nullptr)
    return nullptr;
  // A new key at each start: a page that learned an earlier one, or only
  // the port, reads nothing.
  uint8_t key[ZELKA_HTTPLOGGER_KEY_LENGTH / 2];
  // Without random bytes the service does not start at all; there is no fallback to a fixed or
  // weaker key.
  if (!JexRandomGetBytes(key, sizeof key)) {
    JexTransportAddressDestruct(&local);
    JEX_LOG_ERROR(ClientCategory_(), "The log query service cannot draw its access key");
    return nullptr;
  }
  // Each byte gives two hex digits, hence the array of half the key length. The terminator goes
  // behind the last digit, so accessKey holds one character more than ZELKA_HTTPLOGGER_KEY_LENGTH.
  JexHexEncode(key, sizeof key, l->accessKey, true);
  l->accessKey[ZELKA_HTTPLOGGER_KEY_LENGTH] = '\0';
  memset(key, 0, sizeof key);
  l->refusedQueries = 0;
  // The store and the control are ready before the server takes its first
  // request on its socket thread.
  l->server = nullptr;
  // serverMade and storeMade record how far the construction got. A non-null l->server alone says
  // only that memory was allocated, not that there is a server to destruct.
  bool serverMade = false;
  const bool storeMade =
      JexLogRecordStoreConstruct(&l->store, ZELKA_HTTPLOGGER_CAPACITY, allocator) != nullptr;
  bool ok = storeMade;
  if (ok) {
    // This store works in UTC, while the console, file and feedback loggers switch their sinks to
    // local time.
    JexLogSinkSetUtc(&l->store.sink, true);
    ControlConstruct_(&l->logger, &l->store.sink, allocator);
    l->server = (JexHttpServer*)JexAllocatorAllocate(allocator, sizeof(JexHttpServer));
    ok = l->server != nullptr;
  }
  if (ok)
    ok = serverMade = JexHttpServerConstruct(l->server, transport, &local,
                                             &ZelkaHttpLoggerHandleRequest, l,
                                             allocator) != nullptr;
  // Needed only to construct the server; released here for success and failure alike.
  JexTransportAddressDestruct(&local);
  // A local viewer needs few connections; slow or idle ones are closed.
  if (ok)
    JexHttpServerSetLimits(l->server, JEX_HTTP_DEFAULT_HEADER_TIMEOUT,
                           JEX_HTTP_DEFAULT_IDLE_TIMEOUT, ZELKA_HTTPLOGGER_MAX_CONNECTIONS);
  // Registration comes last, so there is no registered sink to remove when an earlier step fails,
  // and the clean-up below need not unregister anything.
  if (ok) ok = Register_(&l->store.sink);
  if (ok) return l;
  // Undone in reverse order: the server goes first because its handler reads the store, then its
  // memory, then the store. Null in l->server afterwards makes the port and URL functions answer 0
  // and false.
  if (serverMade) JexHttpServerDestruct(l->server);
  if (l->server != nullptr) JexAllocatorDeallocate(allocator, l->server, sizeof(JexHttpServer));
  l->server = nullptr;
  if (storeMade) JexLogRecordStoreDestruct(&l->store);
  JEX_LOG_ERROR(ClientCategory_(), "The log query service cannot start on %s", text);
  return nullptr;
}

void ZelkaHttpLoggerDestruct(ZelkaHttpLogger* l) {
  JexAllocator* allocator = l->logger.allocator;
  // The server goes before the sink and the store, because a request being answered still reads
  // both the store and the access key. Its memory is given back separately, as destructing does
  // not free it. This expects a logger whose construction succeeded.
  JexHttpServerDestruct(l->server);
  JexLogUnregisterSink(&l->store.sink);
  JexLogRecordStoreDestruct(&l->store);
  JexAllocatorDeallocate(allocator, l->server, sizeof(JexHttpServer));
  l->server = nullptr;
  memset(l->accessKey, 0, sizeof l->accessKey);
}

// Asks the listening socket for its address instead of remembering the constructor's argument. 0
// stands for "not known": no server, no socket, a transport that cannot tell, or an address that
// is not a socket address.
uint16_t ZelkaHttpLoggerGetPort(ZelkaHttpLogger* l) {
  if (l == nullptr || l->server == nullptr) return 0;
  JexTransportSocket* s = l->server->set.socket;
  JexTransportAddress a;
  if (JexTransportAddressConstructDefault(&a, l->server->set.transport) == nullptr) return 0;
  uint16_t port = 0;
  if (s != nullptr && s->plugIn->getLocalAddress != nullptr && s->plugIn->getLocalAddress(s, &a) &&
      (a.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0)
    port = (uint16_t)a.socketAddress.port;
  JexTransportAddressDestruct(&a);
  return port;
}

bool ZelkaHttpLoggerGetUrl(ZelkaHttpLogger* l, JexString* out) {
  if (l == nullptr || l->server == nullptr || out == nullptr) return false;
  JexTransportSocket* s = l->server->set.socket;
  JexTransportAddress a;
  if (JexTransportAddressConstructDefault(&a, l->server->set.transport) == nullptr) return false;
  bool ok = s != nullptr && s->plugIn->getLocalAddress != nullptr &&
            s->plugIn->getLocalAddress(s, &a) &&
            (a.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0;
  // Copied out before the transport address is destructed, but used only once `ok` has been
  // checked.
  JexSocketAddress at = a.socketAddress;
  JexTransportAddressDestruct(&a);
  if (!ok) return false;
  // A wildcard listener is reached on loopback, as the server reads a Host.
  if (JexSocketAddressIsUnspecified(&at)) {
    memset(at.address, 0, sizeof at.address);
    if (at.family == JEX_SOCKETADDRESS_FAMILY_IPV4) {
      at.address[0] = 127;
      at.address[3] = 1;
    } else {
      at.address[15] = 1;
    }
  }
  char host[80];
  JexSocketAddressToString(&at, host, sizeof host);
  // The URL contains the access key, so whoever holds it can read the records until the service is
  // started anew. Handle it like the key itself and keep it out of the log.
  return JexStringAssignFormatted(out, "http://%s/logRecords?key=%s", host, l->accessKey) !=
         nullptr;
}

namespace {

// Whether the query's key is the service's, compared in constant time.
bool KeyMatches_(const ZelkaHttpLogger* l, const char* given) {
  // Returning early on the length reveals only the length, which is fixed and no secret. It also
  // keeps the loop below within the given text.
  if (given == nullptr || strlen(given) != ZELKA_HTTPLOGGER_KEY_LENGTH) return false;
  // Collects the differing bits of all positions, so the loop does not stop at the first mismatch.
  // One 'a' (0x61) against 'b' (0x62) leaves 0x03 and the key is refused. Upper and lower case hex
  // digits count as different.
  uint8_t difference = 0;
  for (JexSizeT i = 0; i < ZELKA_HTTPLOGGER_KEY_LENGTH; ++i)
    difference |= (uint8_t)(given[i] ^ l->accessKey[i]);
  return difference == 0;
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits, "_" and "$", with no digit in front: "$cb1" passes, "1cb"
// and "a.b" do not.
bool ZelkaLogIsPlainIdentifier(const char* text) {
  if (text == nullptr || text[0] == 0) return false;
  JexSizeT n = 0;
  for (const char* p = text; *p != 0; ++p, ++n) {
    const char c = *p;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && p != text)) return false;
    // n counts the characters before this one, so the 64th (n = 63) still passes and the 65th is
    // refused.
    if (n >= 64) return false;
  }
  return true;
}

void ZelkaHttpLoggerHandleRequest(JexHttpServer*, JexHttpRequest* request,
                                  JexHttpResponse* response, void* userData) {
  // The logger given to JexHttpServerConstruct as user data. Requests can arrive before
  // ZelkaHttpLoggerConstructOn has returned, so everything read here is set up before the server
  // is constructed.
  ZelkaHttpLogger* l = (ZelkaHttpLogger*)userData;
  const JexUri* uri = &request->uri;
  // Only the first path segment decides, without regard to case: /logrecords and /logRecords/x are
  // both answered. A request for the root path has no segment and gets the 404.
  const char* first = JexUriGetPathSegmentCount(uri) > 0 ? JexUriGetPathSegmentCStr(uri, 0) : "";
  if (first == nullptr || JexStrCaseCmp(first, "logRecords") != 0) {
    AnswerText_(response, 404, "Not Found");
    return;
  }
  // The key is checked before any other parameter is read, so a caller without it gets the same
  // 403 whatever else the query holds.
  if (!KeyMatches_(l, JexUriGetQueryValueCStr(uri, "key"))) {
    // Said once; a page that keeps knocking adds only to the count.
    if (l->refusedQueries++ == 0)
      JEX_LOG_WARNING(ClientCategory_(), "A log query without the access key was refused");
    AnswerText_(response, 403, "Forbidden: the query needs the service's access key");
    return;
  }
  const char* indexText = JexUriGetQueryValueCStr(uri, "index");
  const char* maxText = JexUriGetQueryValueCStr(uri, "maxRecords");
  const char* bodyFilter = JexUriGetQueryValueCStr(uri, "bodyFilter");
  const char* notInBodyFilter = JexUriGetQueryValueCStr(uri, "notInBodyFilter");
  const char* levelCategoryFilter = JexUriGetQueryValueCStr(uri, "levelCategoryFilter");
  const char* callback = JexUriGetQueryValueCStr(uri, "callback");
  // The defaults for absent parameters: start at index 0 and return as many records as JexSizeT
  // can count. An absent parameter is a null pointer, which is different from one that is present
  // but malformed; the latter gives a 400.
  uint64_t index = 0, maxRecords = (uint64_t)(JexSizeT)-1;
  if ((indexText != nullptr && !ParseDecimal_(indexText, &index)) ||
      (maxText != nullptr && !ParseDecimal_(maxText, &maxRecords))) {
    AnswerText_(response, 400, "index and maxRecords are decimal numbers");
    return;
  }
  // The callback name goes into script the browser runs: a plain name only.
  if (callback != nullptr && !ZelkaLogIsPlainIdentifier(callback)) {
    AnswerText_(response, 400, "callback must be a plain identifier");
    return;
  }
  JexAllocator* allocator = l->logger.allocator;
  JexVector<JexSharedPtr> records;
  JexVectorSharedVoidPtrConstructDefault(&records, allocator);
  // `next` goes out as nextIndex, so that a viewer can send it as the index of its following query
  // and carry on from there.
  const uint64_t next = JexLogRecordStoreQuery(&l->store, index, (JexSizeT)maxRecords, bodyFilter,
                                               notInBodyFilter, levelCategoryFilter, &records);
  JexJson answer, array;
  JexJsonConstructObject(&answer, allocator);
  JexJsonConstructArray(&array, allocator);
  bool ok = JexJsonObjectAddUint64(&answer, "index", index) &&
            JexJsonObjectAddUint64(&answer, "nextIndex", next);
  if (ok && bodyFilter != nullptr) ok = JexJsonObjectAddString(&answer, "bodyFilter", bodyFilter);
  // Echoed as the text the caller sent, so it appears as a JSON string, while index and nextIndex
  // are numbers. Filters and the limit are echoed only when they were given.
  if (ok && maxText != nullptr) ok = JexJsonObjectAddString(&answer, "maxRecords", maxText);
  if (ok && notInBodyFilter != nullptr)
    ok = JexJsonObjectAddString(&answer, "notInBodyFilter", notInBodyFilter);
  if (ok && levelCategoryFilter != nullptr)
    ok = JexJsonObjectAddString(&answer, "levelCategoryFilter", levelCategoryFilter);
  for (JexSharedPtr* p = records.begin; ok && p != records.end; ++p)
    ok = AddRecord_(&array, (const JexLogStoredRecord*)JexSharedPtrGet(p), allocator);
  ok = ok && JexJsonObjectAdd(&answer, "records", &array);
  JexString json, body;
  JexStringConstructDefault(&json, allocator);
  JexStringConstructDefault(&body, allocator);
  ok = ok && JexJsonSerialize(&answer, &json);
  if (ok && callback != nullptr) {
    // With callback=show the body is show({...}), a script that hands the answer to the page's
    // function. It therefore goes out as text/javascript and not as JSON.
    ok = JexStringAssignFormatted(&body, "%s(%s)", callback, json.text) != nullptr;
    if (ok) Answer_(response, 200, "text/javascript", &body);
  } else if (ok) {
    Answer_(response, 200, "application/json", &json);
  }
  // A failure at any step above ends here before an answer with status 200 was made, so the client
  // gets either the complete answer or this error, never a shortened record list.
  if (!ok) AnswerText_(response, 500, "Out of memory");
  JexStringDestruct(&body);
  JexStringDestruct(&json);
  JexJsonDestruct(&array);
  JexJsonDestruct(&answer);
  JexVectorSharedVoidPtrDestruct(&records);
}

// --- process-wide --------------------------------------------------------------------

bool ZelkaLogInitialize(const char* filter, const char* path, JexAllocator* allocator) {
  // Later calls only count: their filter, path and allocator are ignored and the running loggers
  // stay as they are. Each successful call needs its own ZelkaLogUninitialize.
  if (g_log.count > 0) {
    ++g_log.count;
    return true;
  }
  if (filter == nullptr || filter[0] == 0 || allocator == nullptr) return false;
  // the categories of this file exist before any filter names them
  ClientCategory_();
  PluginCategory_();
  g_log.allocator = allocator;
  g_log.console = g_log.file = g_log.feedback = g_log.http = g_log.stats = false;
  if (ZelkaConsoleLoggerConstruct(&g_log.consoleLogger, allocator) == nullptr) return false;
  // The result is not checked: a filter the framework refuses does not stop the start-up.
  ZelkaLoggerSetFilter(&g_log.consoleLogger.logger, filter);
  g_log.console = true;
  // The file logger is required here. When it cannot start, the console logger is taken down again
  // and the count stays 0, so a failed call must not be paired with ZelkaLogUninitialize.
  if (!StartFileLogger_(path, filter)) {
    ZelkaConsoleLoggerDestruct(&g_log.consoleLogger);
    g_log.console = false;
    return false;
  }
  g_log.count = 1;
  return true;
}

void ZelkaLogUninitialize(void) {
  if (g_log.count <= 0) return;
  // With two successful initialisations, the first call brings the count from 2 to 1 and returns;
  // the second reaches 0 and tears down. Surplus calls are ignored by the check above.
  if (--g_log.count > 0) return;
  // The stop functions do nothing for an output that is not running, so they need no check here.
  // The file and console loggers, started by the initialisation itself, go last and can still take
  // records while the others stop.
  ZelkaLogStopStats();
  ZelkaLogStopHttp();
  ZelkaLogStopFeedback();
  if (g_log.file) ZelkaFileLoggerDestruct(&g_log.fileLogger);
  g_log.file = false;
  if (g_log.console) ZelkaConsoleLoggerDestruct(&g_log.consoleLogger);
  g_log.console = false;
}

bool ZelkaLogIsInitialized(void) { return g_log.count > 0; }
bool ZelkaLogHasConsoleLogger(void) { return g_log.console; }
bool ZelkaLogHasFileLogger(void) { return g_log.file; }

// The flag is tested first in this and the following functions because the logger member holds
// nothing usable until it has been constructed.
bool ZelkaLogSetConsoleFilter(const char* filter) {
  return g_log.console && ZelkaLoggerSetFilter(&g_log.consoleLogger.logger, filter);
}
bool ZelkaLogSetConsoleLevelAndCategory(const char* level, const char* category, bool enable) {
  return g_log.console &&
         ZelkaLoggerSetLevelAndCategory(&g_log.consoleLogger.logger, level, category, enable);
}
bool ZelkaLogSetConsoleUTC(bool on) {
  if (!g_log.console) return false;
  ZelkaLoggerSetUTC(&g_log.consoleLogger.logger, on);
  return true;
}

bool ZelkaLogEnableFileLogger(const char* path, const char* filter) {
  // Success here means that a file logger runs, not that it uses these arguments: with one running
  // already, its path and filter stay unchanged.
  if (g_log.file) return true;
  if (g_log.allocator == nullptr) return false;
  return StartFileLogger_(path, filter);
}
bool ZelkaLogSetFileFilter(const char* filter) {
  return g_log.file && ZelkaLoggerSetFilter(&g_log.fileLogger.logger, filter);
}
bool ZelkaLogSetFileLevelAndCategory(const char* level, const char* category, bool enable) {
  return g_log.file &&
         ZelkaLoggerSetLevelAndCategory(&g_log.fileLogger.logger, level, category, enable);
}
bool ZelkaLogSetFilePath(const char* path) {
  return g_log.file && ZelkaFileLoggerSetFilePath(&g_log.fileLogger, path, g_log.allocator);
}
bool ZelkaLogSetFileRotationParameters(uint64_t maxFileSize, JexTime wrapPeriod,
                                       uint32_t fileCount) {
  return g_log.file && ZelkaFileLoggerSetRotationParameters(&g_log.fileLogger, maxFileSize,
                                                            wrapPeriod, fileCount);
}
bool ZelkaLogSetFileUTC(bool on) {
  if (!g_log.file) return false;
  ZelkaLoggerSetUTC(&g_log.fileLogger.logger, on);
  return true;
}
bool ZelkaLogStartNextFile(void) {
  if (!g_log.file) return false;
  ZelkaFileLoggerStartNextFile(&g_log.fileLogger);
  return true;
}
bool ZelkaLogCompressFiles(void) {
  return g_log.file && ZelkaFileLoggerCompress(&g_log.fileLogger);
}
bool ZelkaLogGetFileCategoryList(JexVector<ZelkaLoggerCategory>* out) {
  return g_log.file && ZelkaLoggerGetCategoryList(&g_log.fileLogger.logger, out);
}

bool ZelkaLogStartFeedback(JexLogSinkCallback callback, void* userData, const char* filter) {
  // There is one feedback sink. While it runs, a second start reports true but neither the new
  // callback nor the new filter is taken over; stop it first to change the receiver.
  if (g_log.feedback) return true;
  if (g_log.allocator == nullptr ||
      ZelkaFeedbackLoggerConstruct(&g_log.feedbackLogger, callback, userData, g_log.allocator) ==
          nullptr)
    return false;
  // A refused filter undoes the start, so the callback is not left running at a level its owner
  // did not ask for. A null filter keeps "warning".
  if (filter != nullptr && !ZelkaLoggerSetFilter(&g_log.feedbackLogger.logger, filter)) {
    ZelkaFeedbackLoggerDestruct(&g_log.feedbackLogger);
    return false;
  }
  g_log.feedback = true;
  return true;
}
void ZelkaLogStopFeedback(void) {
  if (g_log.feedback) ZelkaFeedbackLoggerDestruct(&g_log.feedbackLogger);
  g_log.feedback = false;
}
bool ZelkaLogSetFeedbackFilter(const char* filter) {
  return g_log.feedback && ZelkaLoggerSetFilter(&g_log.feedbackLogger.logger, filter);
}

bool ZelkaLogStartHttp(JexTransportPlugIn** transport, uint16_t port, const char* filter) {
  return ZelkaLogStartHttpOn(transport, nullptr, port, filter);
}

bool ZelkaLogStartHttpOn(JexTransportPlugIn** transport, const char* address, uint16_t port,
                         const char* filter) {
  if (g_log.http) return true;
  if (transport == nullptr || g_log.allocator == nullptr ||
      ZelkaHttpLoggerConstructOn(&g_log.httpLogger, transport, address, port, g_log.allocator) ==
          nullptr)
    return false;
  // Unlike the feedback logger, the service stays up when its filter is refused and goes back to
  // "warning".
  if (filter != nullptr && !ZelkaLoggerSetFilter(&g_log.httpLogger.logger, filter))
    ZelkaLoggerSetFilter(&g_log.httpLogger.logger, "warning");
  g_log.http = true;
  return true;
}
bool ZelkaLogGetHttpUrl(JexString* out) {
  return g_log.http && ZelkaHttpLoggerGetUrl(&g_log.httpLogger, out);
}
void ZelkaLogStopHttp(void) {
  if (g_log.http) ZelkaHttpLoggerDestruct(&g_log.httpLogger);
  g_log.http = false;
}
bool ZelkaLogSetHttpFilter(const char* filter) {
  return g_log.http && ZelkaLoggerSetFilter(&g_log.httpLogger.logger, filter);
}

bool ZelkaLogStartStats(JexLogSinkCallback callback, void* userData) {
  if (g_log.stats) return true;
  if (g_log.allocator == nullptr) return false;
  // Both property sets exist before the sink is registered, and each failure releases what was
  // made before it. There is no filter argument, so the sink stays at "warning".
  if (JexPropertiesConstruct(&g_log.errorData, g_log.allocator) == nullptr) return false;
  if (JexPropertiesConstruct(&g_log.warningData, g_log.allocator) == nullptr) {
    JexPropertiesDestruct(&g_log.errorData);
    return false;
  }
  if (ZelkaFeedbackLoggerConstruct(&g_log.statsLogger, callback, userData, g_log.allocator) ==
      nullptr) {
    JexPropertiesDestruct(&g_log.warningData);
    JexPropertiesDestruct(&g_log.errorData);
    return false;
  }
  g_log.stats = true;
  return true;
}
void ZelkaLogStopStats(void) {
  if (!g_log.stats) return;
  // The sink goes first, so that the callback is no longer fed with records when the property sets
  // disappear.
  ZelkaFeedbackLoggerDestruct(&g_log.statsLogger);
  JexPropertiesDestruct(&g_log.warningData);
  JexPropertiesDestruct(&g_log.errorData);
  g_log.stats = false;
}
bool ZelkaLogGetStats(JexProperties** errorData, JexProperties** warningData) {
  // The pointers handed out lead into g_log. They stay owned by it and are valid only until
  // ZelkaLogStopStats.
  if (!g_log.stats || errorData == nullptr || warningData == nullptr) return false;
  *errorData = &g_log.errorData;
  *warningData = &g_log.warningData;
  return true;
}

// Null while the logger does not run. The pointer returned by this and the following getters must
// not be kept beyond the stop of its logger.
ZelkaLogger* ZelkaLogGetConsoleLogger(void) {
  return g_log.console ? &g_log.consoleLogger.logger : nullptr;
}
ZelkaLogger* ZelkaLogGetFileLogger(void) { return g_log.file ? &g_log.fileLogger.logger : nullptr; }
ZelkaLogger* ZelkaLogGetFeedbackLogger(void) {
  return g_log.feedback ? &g_log.feedbackLogger.logger : nullptr;
}
ZelkaLogger* ZelkaLogGetHttpLogger(void) { return g_log.http ? &g_log.httpLogger.logger : nullptr; }

// --- plug-ins and utilities ---------------------------------------------------------------

void ZelkaLoggerPluginLog(int32_t level, const char* message) {
  JexLogLevel l;
  switch (level) {
    case 0:
      l = JEX_LOGLEVEL_FATAL;
      break;
    case 1:
      l = JEX_LOGLEVEL_ERROR;
      break;
    case 3:
      l = JEX_LOGLEVEL_INFO;
      break;
    case 4:
      l = JEX_LOGLEVEL_DEBUG;
      break;
    case 5:
      l = JEX_LOGLEVEL_SENT;
      break;
    case 6:
      l = JEX_LOGLEVEL_RECEIVED;
      break;
    default:
      // Level 2 lands here along with numbers outside 0 to 6, so a message with an unknown level
      // is still logged, as a warning.
      l = JEX_LOGLEVEL_WARNING;
      break;
  }
  // The message is passed as an argument and not as the format, so a percent sign in a plug-in's
  // text is printed as it is. A null message is logged as an empty line of text.
  JEX_LOG(l, PluginCategory_(), "%s", message != nullptr ? message : "");
}

const ZelkaPluginLoggerOps* ZelkaPluginGetLoggerInterface(void) {
  // Static, so a plug-in may keep the pointer for as long as the process runs.
  static const ZelkaPluginLoggerOps kInterface = {.log = &ZelkaLoggerPluginLog};
  return &kInterface;
}

char* ZelkaGetTempPath(char* buffer, JexSizeT size) {
  if (buffer == nullptr || size == 0) return nullptr;
  const char* folder = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. This also guarantees at least one character, which the look
  // at folder[n - 1] below needs.
  if (folder == nullptr || folder[0] == 0) folder = "/tmp";
  const JexSizeT n = strlen(folder);
  const bool separator = folder[n - 1] == '/';
  // The length with its closing slash: "/tmp" has n = 4 and total = 5, and needs a buffer of 6
  // with the terminator; "/tmp/" gives the same total without an added slash.
  const JexSizeT total = n + (separator ? 0 : 1);
  // Checked before anything is written, so the buffer is untouched when null is returned. A path
  // that does not fit is refused, not cut short, since a shortened one would name another folder.
  if (total > 260 || total + 1 > size) return nullptr;
  memcpy(buffer, folder, n);
  if (!separator) buffer[n] = '/';
  buffer[total] = 0;
  return buffer;
}
