// The endpoint's usage analytics.
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"

#include "jex/analytics/jexanalytics.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

struct AnalyticsHold {
  explicit AnalyticsHold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~AnalyticsHold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

const char* OrNull(const JexString* s) { return s->length != 0 ? s->text : nullptr; }

// A strong handle to the endpoint for a callback's first argument; false
// once the endpoint is going away.
struct Self {
  explicit Self(ZelkaEndpoint* e) { ok = ZelkaApiObjectPromote_(&e->head, &handle); }
  ~Self() {
    if (ok) JexSharedVoidPtrDestruct(&handle);
  }
  JexSharedVoidPtr handle;
  bool ok;
};

bool StartGoogle(ZelkaEndpoint* e, const char* id, const char* key) {
  return JexAnalyticsStartGoogleService(&e->analytics, id, key, ZelkaEndpointGetId(e));
}

}  // namespace

bool ZelkaEndpointAnalyticsBuild(ZelkaEndpoint* e) {
  JexStringConstructDefault(&e->nuvarisUrl, e->allocator);
  if (JexAnalyticsConstruct(&e->analytics, ZelkaClientGetVersion(), e->allocator) == nullptr) {
    JexStringDestruct(&e->nuvarisUrl);
    return false;
  }
  JexString id, key;
  JexStringConstructDefault(&id, e->allocator);
  JexStringConstructDefault(&key, e->allocator);
  ZelkaOptionsGetString("id", &id);
  ZelkaOptionsGetString("key", &key);
  const bool ok = StartGoogle(e, OrNull(&id), OrNull(&key));
  JexStringDestruct(&key);
  JexStringDestruct(&id);
  if (ok) return true;
  JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to start Google Analytics service.");
  ZelkaEndpointAnalyticsUndo(e);
  return false;
}

void ZelkaEndpointAnalyticsUndo(ZelkaEndpoint* e) {
  JexSharedPtrDestruct(&e->analytics);
  JexStringDestruct(&e->nuvarisUrl);
}

JexSharedPtr* ZelkaEndpointGetAnalytics(ZelkaEndpoint* e) { return &e->analytics; }

int32_t ZelkaEndpointAnalyticsCategory(int32_t category) {
  return category >= 0 && category < JEX_ANALYTICSEVENTCATEGORY_Unknown
             ? category
             : JEX_ANALYTICSEVENTCATEGORY_Unknown;
}

int32_t ZelkaEndpointAnalyticsAction(int32_t action) {
  return action >= 0 && action < JEX_ANALYTICSEVENTACTION_Invalid
             ? action
             : JEX_ANALYTICSEVENTACTION_Invalid;
}

bool ZelkaEndpointStartGoogleAnalyticsService(ZelkaEndpoint* e,
                                              const ZelkaEndpointGoogleAnalyticsOptions* options) {
  return StartGoogle(e, options != nullptr ? options->id.text : nullptr,
                     options != nullptr ? options->key.text : nullptr);
}

bool ZelkaEndpointStopGoogleAnalyticsService(ZelkaEndpoint* e) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Google analytics service is stopped");
  return JexAnalyticsStopGoogleService(&e->analytics);
}

bool ZelkaEndpointIsGoogleAnalyticsServiceEnabled(ZelkaEndpoint* e) {
  return JexAnalyticsIsGoogleServiceStarted(&e->analytics);
}

bool ZelkaEndpointRestartGoogleAnalyticsService(ZelkaEndpoint* e, const char* id, const char* key) {
  ZelkaEndpointStopGoogleAnalyticsService(e);
  return StartGoogle(e, id, key);
}

bool ZelkaEndpointGetGoogleAnalyticsOptions(ZelkaEndpoint* e,
                                            ZelkaEndpointOnGetGoogleAnalyticsOptions callback) {
  ZelkaEndpointGoogleAnalyticsOptions options;
  ZelkaEndpointGoogleAnalyticsOptionsConstructDefault(&options, e->allocator);
  const bool ok = JexAnalyticsGetGoogleOptions(&e->analytics, &options.id, &options.key);
  if (ok) {
    if (callback == nullptr) {
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Callback is not triggered.");
    } else {
      Self self(e);
      if (self.ok) zelkaapi::CallApp(callback, &self.handle, &options);
    }
  }
  ZelkaEndpointGoogleAnalyticsOptionsDestruct(&options);
  return ok;
}

bool ZelkaEndpointGetGoogleAnalyticsEventTable(
    ZelkaEndpoint* e, ZelkaEndpointOnGetGoogleAnalyticsEventTable callback) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Get analytics events table");
  if (callback == nullptr) return true;
  JexMap<uint32_t, JexVoidPtr> actions;
  if (!JexAnalyticsGetActions(&e->analytics, &actions)) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to read the analytics event table");
    return false;
  }
  JexSizeT count = 0;
  for (auto* n = JexMapUint32Begin(&actions); n != JexMapUint32End(&actions);
       n = JexMapUint32Next(n))
    ++count;
  bool ok = true;
  typedef ZelkaEndpointGoogleAnalyticsEventTable Entry;
  auto* entries = static_cast<Entry*>(
      count != 0 ? JexAllocatorAllocateArray(e->allocator, count, sizeof(Entry)) : nullptr);
  auto* pointers = static_cast<const Entry**>(
      count != 0 ? JexAllocatorAllocateArray(e->allocator, count, sizeof(Entry*)) : nullptr);
  if (count != 0 && (entries == nullptr || pointers == nullptr)) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy the analytics event table");
    ok = false;
  } else {
    JexSizeT i = 0;
    for (auto* n = JexMapUint32Begin(&actions); n != JexMapUint32End(&actions);
         n = JexMapUint32Next(n), ++i) {
      ZelkaEndpointGoogleAnalyticsEventTableConstructDefault(&entries[i], e->allocator);
      entries[i].eventAction = ZelkaEndpointAnalyticsAction((int32_t)n->key);
      entries[i].eventCategory =
          ZelkaEndpointAnalyticsCategory(JexAnalyticsEventCategoryOfAction((int32_t)n->key));
      entries[i].enable = n->value != nullptr;
      pointers[i] = &entries[i];
    }
    Self self(e);
    if (self.ok) zelkaapi::CallApp(callback, &self.handle, pointers, count);
    for (JexSizeT k = 0; k < count; ++k)
      ZelkaEndpointGoogleAnalyticsEventTableDestruct(&entries[k]);
  }
  if (entries != nullptr)
    JexAllocatorDeallocateArray(e->allocator, entries, count, sizeof(*entries));
  if (pointers != nullptr)
    JexAllocatorDeallocateArray(e->allocator, pointers, count, sizeof(*pointers));
  JexMapUint32Destruct(&actions);
  return ok;
}

bool ZelkaEndpointGoogleAnalyticsControlEventAction(ZelkaEndpoint* e, int32_t category,
                                                    int32_t action, bool enable) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Control analytics event action eventCategory: %d, eventAction: %d, enable: %d",
               category, action, enable ? 1 : 0);
  return JexAnalyticsGoogleControlEventAction(&e->analytics,
                                              ZelkaEndpointAnalyticsCategory(category),
                                              ZelkaEndpointAnalyticsAction(action), enable);
}

bool ZelkaEndpointGoogleAnalyticsSendAction(ZelkaEndpoint* e, int32_t action) {
  return JexAnalyticsGoogleSendAction(&e->analytics, ZelkaEndpointAnalyticsAction(action));
}

bool ZelkaEndpointStartNuvarisService(ZelkaEndpoint* e, const char* url) {
  const char* shown = url != nullptr ? url : "";
  if (JexAnalyticsNuvarisStartService(&e->analytics, url)) {
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                 "Nuvaris service is started with, Server Url : %s", shown);
    return true;
  }
  JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                "Failed to start Nuvaris service, Server Url : %s", shown);
  return false;
}

bool ZelkaEndpointStopNuvarisService(ZelkaEndpoint* e) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Nuvaris service is stopped");
  return JexAnalyticsNuvarisStopService(&e->analytics);
}

bool ZelkaEndpointIsNuvarisServiceEnabled(ZelkaEndpoint* e) {
  return JexAnalyticsIsNuvarisServiceStarted(&e->analytics);
}

const char* ZelkaEndpointGetNuvarisServiceUrl(ZelkaEndpoint* e) {
  JexString url;
  JexStringConstructDefault(&url, e->allocator);
  const bool ok = JexAnalyticsGetNuvarisUrl(&e->analytics, &url);
  AnalyticsHold hold(&e->lock);
  if (!ok || JexStringAssignMove(&e->nuvarisUrl, &url) == nullptr) JexStringClear(&e->nuvarisUrl);
  JexStringDestruct(&url);
  return e->nuvarisUrl.text != nullptr ? e->nuvarisUrl.text : "";
}

bool ZelkaEndpointNuvarisNotifyApplicationEvent(ZelkaEndpoint* e, const char* name,
                                                const char* const* params, JexSizeT count) {
  return ZelkaEndpointNotifyApplicationEvent(e, name, params, count);
}

bool ZelkaEndpointNuvarisNotifyApplicationEventChecked(ZelkaEndpoint* e, const char* name,
                                                       const char* const* params, JexSizeT count,
                                                       const char* api) {
  return ZelkaApiCheckArgument_(name, api, "eventName") &&
         (count == 0 || ZelkaApiCheckArgument_(params, api, "params")) &&
         ZelkaEndpointNuvarisNotifyApplicationEvent(e, name, params, count);
}

bool ZelkaEndpointAnalyticsEventsToJson(ZelkaEndpoint* e, JexJson* library, JexJson* application,
                                        ZelkaEndpointEventsMark* mark) {
  ZelkaEndpointEventsMark unused;
  return ZelkaEndpointEventsToJsonMarked(&e->events, library, application,
                                         mark != nullptr ? mark : &unused);
}

bool ZelkaEndpointNuvarisSendData(ZelkaEndpoint* e, const char* json,
                                  const ZelkaEndpointEventsMark* mark) {
  if (!JexAnalyticsNuvarisSendData(&e->analytics, json)) return false;
  if (mark != nullptr) {
    ZelkaEndpointEventsClearTo(&e->events, mark);
  } else {
    ZelkaEndpointEventsClear(&e->events);
  }
  return true;
}
