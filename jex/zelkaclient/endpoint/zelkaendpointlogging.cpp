// The endpoint's logging controls, debug mode and label font.
#include "jex/zelkaclient/endpoint/zelkaendpointlogging.h"

#include <string.h>

#include <mutex>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/core/zelkalog.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

JexLogCategory LoggingCategory() {
  return JexLogRegisterCategory("ZelkaEndpoint", "The endpoint object");
}
JexLogCategory AppLogCategory() {
  return JexLogRegisterCategory("Application", "The application's own log lines");
}

struct LoggingHold {
  explicit LoggingHold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~LoggingHold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

const char kDefaultDebugFilter[] =
    "warning debug@ZelkaClient debug@ZelkaNetworkService debug@JexAudioProcessing "
    "all@JexPortalSession all@JexPortalMembership debug@JexResourceManager "
    "debug@JexResourceManagerUpdates debug@JexResourceManagerPACE all@JexIce all@JexSignaling "
    "debug@ZelkaCameraEffect debug@JexWindowCapturer debug@JexDesktopCapturer "
    "debug@JexZelkaWinrtCapturer";

// The process-wide side of debug mode: the debug lock, how many endpoints
// are in debug mode, and the hashing state from before the first.
struct DebugModeState {
  std::mutex lock;
  int32_t endpoints = 0;
  bool hashingBefore = false;
};
DebugModeState& DebugMode() {
  static DebugModeState* state = new DebugModeState;  // outlives every endpoint
  return *state;
}

// The debug log server's address: the option when set, else loopback.
bool DebugServerAddress(JexString* out) {
  if (!ZelkaOptionsGetString("debugLogServerAddress", out) || JexStringIsEmpty(out))
    return JexStringAssignCStr(out, "127.0.0.1") != nullptr;
  JEX_LOG_WARNING(LoggingCategory(), "The debug log server listens on %s as the options ask",
                  JexStringGetCStr(out));
  return true;
}

bool StartDebugServer(uint32_t port, const char* filter) {
  if (port > 65535) {
    JEX_LOG_ERROR(LoggingCategory(), "Debug port %u out of range", (unsigned)port);
    return false;
  }
  JexString address;
  JexStringConstructDefault(&address, JexMemoryGetAllocator());
  JexTransportPlugIn** tcp = ZelkaTransportGetTcpTransport(ZelkaClientGetSharedTransport());
  const bool ok = tcp != nullptr && DebugServerAddress(&address) &&
                  ZelkaLogStartHttpOn(tcp, JexStringGetCStr(&address), (uint16_t)port, filter);
  JexStringDestruct(&address);
  if (!ok) JEX_LOG_ERROR(LoggingCategory(), "The debug log server did not start on port %u", port);
  return ok;
}

// Under the renderer lock, every renderer of the endpoint shows or hides
// its statistics.
void ShowStatsOnRenderers(ZelkaEndpoint* e, bool show) {
  LoggingHold hold(&e->energy.rendererLock);
  for (const JexVector<JexSharedPtr>* list : {&e->energy.selectedRenderers, &e->energy.renderers})
    for (const JexSharedPtr* r = list->begin; r != list->end; ++r)
      ZelkaEndpointShowDebugStatsOn_(r, show);
}

// The control of the logger type's sink; null for another type or a sink
// that is not running.
ZelkaLogger* LoggerOfType(int32_t type) {
  static ZelkaLogger* (*const kLoggers[])(void) = {
      &ZelkaLogGetConsoleLogger, &ZelkaLogGetFileLogger, &ZelkaLogGetFeedbackLogger,
      &ZelkaLogGetHttpLogger};
  return type >= 0 && type <= 3 ? kLoggers[type]() : nullptr;
}

// Leaves debug mode with the debug lock held; false when it was off.
bool LeaveDebugLocked(ZelkaEndpoint* e) {
  if (!e->logging.debugEnabled.exchange(false)) return false;
  DebugModeState& d = DebugMode();
  if (--d.endpoints == 0) {
    JexLogSetHashing(d.hashingBefore);
    ZelkaLogStopHttp();
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction.

bool ZelkaEndpointLoggingBuild(ZelkaEndpoint* e) {
  e->logging.debugEnabled = false;
  if (JexCriticalSectionConstruct(&e->logging.fontLock) == nullptr) return false;
  JexStringConstructDefault(&e->logging.fontFileName, e->allocator);
  return true;
}

void ZelkaEndpointLoggingUndo(ZelkaEndpoint* e) {
  {
    // The renderers go with the endpoint: only the process-wide side.
    std::lock_guard<std::mutex> guard(DebugMode().lock);
    LeaveDebugLocked(e);
  }
  JexStringDestruct(&e->logging.fontFileName);
  JexCriticalSectionDestruct(&e->logging.fontLock);
}

const char* ZelkaEndpointLoggerTypeToString(int32_t type) {
  static const char* const kNames[] = {
      "ZELKA_ENDPOINTLOGGERTYPE_CONSOLE", "ZELKA_ENDPOINTLOGGERTYPE_FILE",
      "ZELKA_ENDPOINTLOGGERTYPE_FEEDBACK", "ZELKA_ENDPOINTLOGGERTYPE_HTTP"};
  return type >= 0 && type <= 3 ? kNames[type] : "ZELKA_ENDPOINTLOGGERTYPE_UNKNOWN";
}

// ---------------------------------------------------------------------------
// Application lines and archives.

void ZelkaEndpointAppLog(ZelkaEndpoint*, int32_t level, const JexString* message) {
  static const JexLogLevel kLevels[] = {JEX_LOGLEVEL_INFO, JEX_LOGLEVEL_DEBUG, JEX_LOGLEVEL_WARNING,
                                        JEX_LOGLEVEL_ERROR};
  if (message == nullptr) return;
  const JexLogLevel l = level >= 0 && level <= 3 ? kLevels[level] : JEX_LOGLEVEL_WARNING;
  // The text is the application's: written as it is, never as a format.
  JexLogEmit(l, AppLogCategory(), __FILE__, __LINE__, "ZelkaEndpointAppLog",
             JexStringGetCStr(message));
}

bool ZelkaEndpointCompressLogs(ZelkaEndpoint* e, const JexString* fileName,
                               ZelkaEndpointOnCompressLogsComplete onComplete) {
  // The file sink lists its files but makes no archive.
  const bool compressed = ZelkaLogCompressFiles();
  if (onComplete == nullptr) return true;
  JexSharedVoidPtr strong;
  JexSharedVoidPtrConstructDefault(&strong);
  if (e != nullptr) ZelkaApiObjectPromote_(&e->head, &strong);
  zelkaapi::CallApp(onComplete, &strong, fileName != nullptr ? JexStringGetCStr(fileName) : "", !compressed);
  JexSharedVoidPtrDestruct(&strong);
  return true;
}

// ---------------------------------------------------------------------------
// Sinks.

bool ZelkaEndpointSetLogLevel(ZelkaEndpoint*, int32_t loggerType, const char* filter) {
  if (filter == nullptr) {
    JEX_LOG_ERROR(LoggingCategory(), "log filter received NULL");
    return false;
  }
  if (loggerType < ZELKA_ENDPOINTLOGGERTYPE_CONSOLE || loggerType > ZELKA_ENDPOINTLOGGERTYPE_HTTP) {
    JEX_LOG_ERROR(LoggingCategory(), "logger type received invalid = %d and not supported yet",
                  (int)loggerType);
    return false;
  }
  ZelkaLogger* logger = LoggerOfType(loggerType);
  return logger != nullptr && ZelkaLoggerSetFilter(logger, filter);
}

bool ZelkaEndpointSetConsoleLoggerFilter(ZelkaEndpoint*, const char* filter) {
  return ZelkaLogSetConsoleFilter(filter);
}
bool ZelkaEndpointSetConsoleLoggerLevelAndCategory(ZelkaEndpoint*, const char* level,
                                                   const char* category, bool enable) {
  return ZelkaLogSetConsoleLevelAndCategory(level, category, enable);
}
bool ZelkaEndpointSetConsoleLoggerUTC(ZelkaEndpoint*, bool on) { return ZelkaLogSetConsoleUTC(on); }
bool ZelkaEndpointEnableFileLogger(ZelkaEndpoint*, const char* path, const char* filter) {
  return ZelkaLogEnableFileLogger(path, filter);
}
bool ZelkaEndpointSetFileLoggerFilter(ZelkaEndpoint*, const char* filter) {
  return ZelkaLogSetFileFilter(filter);
}
bool ZelkaEndpointSetFileLoggerLevelAndCategory(ZelkaEndpoint*, const char* level,
                                                const char* category, bool enable) {
  return ZelkaLogSetFileLevelAndCategory(level, category, enable);
}
bool ZelkaEndpointSetFileLoggerUTC(ZelkaEndpoint*, bool on) { return ZelkaLogSetFileUTC(on); }
bool ZelkaEndpointSetDebugFilter(ZelkaEndpoint*, const char* filter) {
  return ZelkaLogSetHttpFilter(filter);
}

bool ZelkaEndpointSetLogFilePath(ZelkaEndpoint*, const char* path) {
  if (path == nullptr) {
    JEX_LOG_ERROR(LoggingCategory(), "log file path received NULL");
    return false;
  }
  JEX_LOG_INFO(LoggingCategory(), "Set log file path to: %s", path);
  return ZelkaLogSetFilePath(path);
}

bool ZelkaEndpointSetFileLoggerRotationParameters(ZelkaEndpoint*, uint64_t maxFileSize,
                                                  int64_t wrapPeriod, uint32_t wrapCount) {
  JEX_LOG_INFO(LoggingCategory(),
               "Set new logger parameters to max size of file: %zu, wrap period: %ld, wrap "
               "count: %zu",
               (size_t)maxFileSize, (long)wrapPeriod, (size_t)wrapCount);
  return ZelkaLogSetFileRotationParameters(maxFileSize, wrapPeriod, wrapCount);
}

bool ZelkaEndpointStartNextLogFile(ZelkaEndpoint*) {
  JEX_LOG_INFO(LoggingCategory(), "Switching to next log file");
  return ZelkaLogStartNextFile();
}

bool ZelkaEndpointGetFileLoggerCategoryList(ZelkaEndpoint*,
                                            JexVector<ZelkaLoggerCategory>* categories) {
  return categories != nullptr &&
         ZelkaEndpointGetLoggerCategoryList_(ZELKA_ENDPOINTLOGGERTYPE_FILE, categories);
}

bool ZelkaEndpointGetLoggerCategoryList_(int32_t loggerType,
                                         JexVector<ZelkaLoggerCategory>* categories) {
  ZelkaLogger* logger = LoggerOfType(loggerType);
  if (logger == nullptr || !ZelkaLoggerGetCategoryList(logger, categories)) {
    JEX_LOG_WARNING(LoggingCategory(), "Failed to get category list for %s",
                    ZelkaEndpointLoggerTypeToString(loggerType));
    return false;
  }
  return true;
}

bool ZelkaEndpointGetFileLoggerCategoryListAsync(
    ZelkaEndpoint* e, ZelkaEndpointOnGetLoggerCategoryListComplete onComplete) {
  if (e == nullptr || onComplete == nullptr) return false;
  // The job's set holds its own strong reference to the endpoint.
  JexSharedVoidPtr strong;
  if (!ZelkaApiObjectPromote_(&e->head, &strong)) return false;
  void* callback = nullptr;
  memcpy(&callback, &onComplete, sizeof(callback));
  JexProperties set;
  bool ok = JexPropertiesConstruct(&set, e->allocator) != nullptr;
  if (ok) {
    ok = JexPropertiesSetSharedVoidPtr(&set, "pointer", &strong, false) &&
         JexPropertiesSetVoidPtr(&set, "onComplete", callback, false) &&
         JexPropertiesSetInt(&set, "loggerType", ZELKA_ENDPOINTLOGGERTYPE_FILE, false) &&
         ZelkaEndpointExecuteAsync(e, &ZelkaEndpointRunLoggerCategoryListRequest_, &set);
    JexPropertiesDestruct(&set);
  }
  JexSharedVoidPtrDestruct(&strong);
  return ok;
}

void ZelkaEndpointRunLoggerCategoryListRequest_(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  int32_t* loggerType = JexPropertiesGetInt(properties, "loggerType");
  if (handle == nullptr || onComplete == nullptr || *onComplete == nullptr ||
      loggerType == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(LoggingCategory(),
                    "Fail to get data from properties, ZelkaEndpoint %p, callback %p",
                    handle != nullptr ? handle->object : nullptr,
                    onComplete != nullptr ? *onComplete : nullptr);
    return;
  }
  auto* e = static_cast<ZelkaEndpoint*>(handle->object);
  ZelkaEndpointOnGetLoggerCategoryListComplete callback = nullptr;
  memcpy(&callback, onComplete, sizeof(callback));
  JexVector<ZelkaLoggerCategory> list;
  ZelkaLoggerCategoryVectorConstruct(&list, e->allocator);
  const bool ok = ZelkaEndpointGetLoggerCategoryList_(*loggerType, &list);
  zelkaapi::CallApp(callback, handle, (ZelkaEndpointLoggerType)*loggerType, ok ? &list : nullptr, !ok);
  ZelkaLoggerCategoryVectorDestruct(&list);
}

// ---------------------------------------------------------------------------
// Statistics.

bool ZelkaEndpointLogStatsToVector(ZelkaEndpoint*, JexVector<ZelkaLogDataStats>* out,
                                   JexProperties* figures) {
  using Entries = jexcontainers::Vector<
      zelkarecord::ElementOps<ZelkaLogDataStats, &ZelkaLogDataStatsConstructCopy,
                              &ZelkaLogDataStatsAssign, &ZelkaLogDataStatsDestruct>>;
  if (out == nullptr || figures == nullptr) return true;
  JexVector<JexString> keys;
  JexVectorStringConstructDefault(&keys, out->allocator);
  if (JexPropertiesGetKeys(figures, &keys)) {
    for (const JexString* key = keys.begin; key != keys.end; ++key) {
      const uint32_t* count = JexPropertiesGetUintByKey(figures, key);
      ZelkaLogDataStats entry;
      if (count == nullptr || ZelkaLogDataStatsConstructDefault(&entry, out->allocator) == nullptr)
        continue;
      entry.occurances = *count;
      if (JexStringAssign(&entry.name, key) == nullptr || !Entries::PushBack(out, &entry))
        JEX_LOG_WARNING(LoggingCategory(), "A log figure was left out of the statistics");
      ZelkaLogDataStatsDestruct(&entry);
    }
  }
  JexVectorStringDestruct(&keys);
  return true;
}

void ZelkaEndpointGetLogStats_(ZelkaEndpoint* e, ZelkaLogStats* stats) {
  JexProperties* errors = nullptr;
  JexProperties* warnings = nullptr;
  if (stats == nullptr || !ZelkaLogGetStats(&errors, &warnings)) return;
  ZelkaEndpointLogStatsToVector(e, &stats->logErrorDataStats, errors);
  ZelkaEndpointLogStatsToVector(e, &stats->logWarningDataStats, warnings);
}

// ---------------------------------------------------------------------------
// Debug mode.

const char* ZelkaEndpointGetDefaultDebugFilter(void) { return kDefaultDebugFilter; }

void ZelkaEndpointShowDebugStatsOn_(const JexSharedVoidPtr* renderer, bool show) {
  auto* r = static_cast<ZelkaLocalRenderer*>(renderer != nullptr ? renderer->object : nullptr);
  // A virtual renderer draws no statistics.
  if (r != nullptr && !r->isVirtual && r->tiles != nullptr)
    ZelkaLocalRendererShowDebugStats(r, show);
}

bool ZelkaEndpointEnableDebug(ZelkaEndpoint* e, uint32_t port, const char* filter) {
  if (e == nullptr) return false;
  JEX_LOG_INFO(LoggingCategory(), "Port: %d filter: %s", (int)port,
               filter != nullptr ? filter : "");
  if (filter == nullptr || filter[0] == 0) filter = kDefaultDebugFilter;
  {
    DebugModeState& d = DebugMode();
    std::lock_guard<std::mutex> guard(d.lock);
    if (!StartDebugServer(port, filter)) return false;
    if (e->logging.debugEnabled) return true;
    // Set first: a renderer added from now on shows its statistics itself.
    e->logging.debugEnabled = true;
    ShowStatsOnRenderers(e, true);
    if (d.endpoints++ == 0) {
      d.hashingBefore = JexLogIsHashing();
      JexLogSetHashing(false);
    }
  }
  const char* json = ZelkaEndpointGetStatsJson(e);
  if (json != nullptr)
    JexLogEmit(JEX_LOGLEVEL_INFO, LoggingCategory(), __FILE__, __LINE__,
               "ZelkaEndpointStatisticsRun", json);
  return true;
}

void ZelkaEndpointDisableDebug(ZelkaEndpoint* e) {
  if (e == nullptr) return;
  std::lock_guard<std::mutex> guard(DebugMode().lock);
  if (!e->logging.debugEnabled) return;
  JEX_LOG_INFO(LoggingCategory(), "ZelkaEndpointDisableDebug");
  ShowStatsOnRenderers(e, false);
  LeaveDebugLocked(e);
}

bool ZelkaEndpointIsDebugEnabled(ZelkaEndpoint* e) {
  return e != nullptr && e->logging.debugEnabled.load();
}

bool ZelkaEndpointGetDebugUrl(ZelkaEndpoint* e, char* buffer, JexSizeT size) {
  if (e == nullptr || buffer == nullptr || size == 0) return false;
  JexString url;
  JexStringConstructDefault(&url, JexMemoryGetAllocator());
  bool ok;
  {
    std::lock_guard<std::mutex> guard(DebugMode().lock);
    ok = e->logging.debugEnabled && ZelkaLogGetHttpUrl(&url) && url.length < size;
  }
  // Nothing partial: a cut URL would carry a cut key.
  if (ok) memcpy(buffer, url.text, url.length + 1);
  memset(url.text, 0, url.length);
  JexStringDestruct(&url);
  if (!ok) JEX_LOG_ERROR(LoggingCategory(), "No debug URL: debug mode off or the buffer too small");
  return ok;
}

// ---------------------------------------------------------------------------
// The label font.

bool ZelkaEndpointSetFontFileName(ZelkaEndpoint* e, const char* fileName) {
  if (e == nullptr || fileName == nullptr || fileName[0] == 0) {
    JEX_LOG_ERROR(LoggingCategory(), "Invalid font file name");
    return false;
  }
  JEX_LOG_INFO(LoggingCategory(), "Set font file name to: %s", fileName);
  LoggingHold hold(&e->logging.fontLock);
  return JexStringAssignCStr(&e->logging.fontFileName, fileName) != nullptr;
}

ZelkaEndpointFontFile::ZelkaEndpointFontFile(ZelkaEndpoint* e) {
  JexStringConstructDefault(&text_, e->allocator);
  LoggingHold hold(&e->logging.fontLock);
  if (JexStringAssign(&text_, &e->logging.fontFileName) == nullptr)
    JEX_LOG_WARNING(LoggingCategory(),
                    "The font file name could not be copied: the default font is used");
}

ZelkaEndpointFontFile::~ZelkaEndpointFontFile() { JexStringDestruct(&text_); }

const char* ZelkaEndpointFontFile::Text() const { return JexStringGetCStr(&text_); }
