#include "jex/analytics/jexanalytics.h"

#include <stdint.h>
#include <string.h>

#include <mutex>

#include "jex/utils/jexinittable.h"
#include "jex/web/jexjson.h"

namespace {

typedef JexAnalyticsImpl Impl;

JexLogCategory Cat_(void) { return JexAnalyticsGetLogCategory(); }

// --- settings ----------------------------------------------------------------------

struct Settings {
  char host[256];
  char measurementId[16];
  char apiSecret[32];
};
std::mutex g_settingsLock;
Settings g_settings = {JEX_ANALYTICS_DEFAULT_HOST, JEX_ANALYTICS_DEFAULT_MEASUREMENT_ID,
                       JEX_ANALYTICS_DEFAULT_API_SECRET};

const char* const kCategories[] = {"Login",         "UserType",    "JoinConference",
                                   "ConferenceEnd", "InCallCodec", "Unknown"};
const char* const kActions[JEX_ANALYTICS_ACTION_COUNT + 1] = {
    "LoginSuccess",
    "LoginAttempt",
    "LoginFailedAuthentication",
    "LoginFailedConnect",
    "LoginFailedResponseTimeout",
    "LoginFailedMiscError",
    "LoginFailedWebProxyAuthRequired",
    "LoginFailedUnsupportedTenantVersion",
    "UserTypeGuest",
    "UserTypeRegularToken",
    "UserTypeRegularPassword",
    "UserTypeRegularSaml",
    "UserTypeRegularExtdata",
    "JoinConferenceSuccess",
    "JoinConferenceAttempt",
    "JoinConferenceReconnectRequests",
    "JoinConferenceFailedConnectionError",
    "JoinConferenceFailedWrongPin",
    "JoinConferenceFailedRoomFull",
    "JoinConferenceFailedRoomDisabled",
    "JoinConferenceFailedConferenceLocked",
    "JoinConferenceFailedUnknownError",
    "ConferenceEndLeft",
    "ConferenceEndBooted",
    "ConferenceEndSignalingConnectionLost",
    "ConferenceEndMediaConnectionLost",
    "ConferenceEndUnknownError",
    "Video-H264",
    "Video-H264-SVC",
    "Audio-SPEEX-RED",
    "All"};

Impl* ImplOf_(JexSharedPtr* handle) {
  return handle != nullptr ? (Impl*)JexSharedPtrGet(handle) : nullptr;
}

bool Assign_(JexString* target, const char* value) {
  return JexStringAssignCStr(target, value != nullptr ? value : "") != nullptr;
}

void ClearClientIdIfIdle_(Impl* a) {
  if (!a->googleStarted && !a->nuvarisStarted) JexStringAssignCStr(&a->clientId, "");
}

void StopGoogleService_(Impl* a) {
  if (!a->googleStarted) {
    JEX_LOG_DEBUG(Cat_(), "Google analytics service is already stopped.");
    return;
  }
  JexStringAssignCStr(&a->measurementId, "");
  JexStringAssignCStr(&a->apiSecret, "");
  a->googleStarted = false;
  ClearClientIdIfIdle_(a);
  JEX_LOG_INFO(Cat_(), "Google analytics service is stopped.");
}

void NuvarisStopService_(Impl* a) {
  if (!a->nuvarisStarted) {
    JEX_LOG_DEBUG(Cat_(), "Nuvaris service is already stopped.");
    return;
  }
  JexStringAssignCStr(&a->nuvarisUrl, "");
  a->nuvarisStarted = false;
  ClearClientIdIfIdle_(a);
  JEX_LOG_INFO(Cat_(), "Nuvaris service is stopped.");
}

bool IsEnabled_(Impl* a, uint32_t action, bool* found) {
  JexMapNode<uint32_t, JexVoidPtr>* n = JexMapUint32Find(&a->actions, &action);
  *found = n != JexMapUint32End(&a->actions);
  return *found && n->value != nullptr;
}

bool SetFlag_(Impl* a, uint32_t action, bool enable) {
  JexMapNode<uint32_t, JexVoidPtr>* n = JexMapUint32Find(&a->actions, &action);
  if (n == JexMapUint32End(&a->actions)) return false;
  const JexVoidPtr value = enable ? (JexVoidPtr)(uintptr_t)1 : nullptr;
  if (n->value == value) return false;
  n->value = value;
  JEX_LOG_DEBUG(Cat_(), "Action was enabled");
  return true;
}

bool Post_(Impl* a, const char* url, const JexString* body) {
  JexNetworkServiceRequestHeader h;
  if (JexNetworkServiceRequestHeaderConstruct(
          &h, nullptr, url, JEX_NETWORKSERVICEREQUESTMETHOD_Post, nullptr, "application/json",
          nullptr, nullptr, nullptr, a->allocator) == nullptr)
    return false;
  bool ok = JexStringAssign(&h.body, body) != nullptr &&
            JexNetworkServiceHttpRequestASync(&a->networkService, &h, false, nullptr, nullptr,
                                              nullptr) == JEX_NETWORKSERVICERESULT_Success;
  JexNetworkServiceRequestHeaderDestruct(&h);
  if (!ok) JEX_LOG_ERROR(Cat_(), "Failed to send data.");
  return ok;
}

bool Payload_(Impl* a, int32_t action, JexString* out) {
  JexJson root, events, event, params;
  JexJsonConstructObject(&root, a->allocator);
  JexJsonConstructArray(&events, a->allocator);
  JexJsonConstructObject(&event, a->allocator);
  JexJsonConstructObject(&params, a->allocator);
  const bool ok =
      JexJsonObjectAddString(&root, "client_id", a->clientId.text) &&
      JexJsonObjectAddString(&event, "name", JexAnalyticsEventActionName(action)) &&
      JexJsonObjectAddString(
          &params, "event_category",
          JexAnalyticsEventCategoryName(JexAnalyticsEventCategoryOfAction(action))) &&
      JexJsonObjectAddString(&params, "binary_name", "ZelkaClient Binary") &&
      JexJsonObjectAddString(&params, "binary_version", a->clientVersion.text) &&
      JexJsonObjectAddString(&params, "host_url", a->hostUrl.text) &&
      JexJsonObjectAddString(&params, "user_type", a->userType.text) &&
      JexJsonObjectAddString(&params, "application_name", a->applicationName.text) &&
      JexJsonObjectAddString(&params, "application_version", a->applicationVersion.text) &&
      JexJsonObjectAdd(&event, "params", &params) && JexJsonArrayAppend(&events, &event) &&
      JexJsonObjectAdd(&root, "events", &events) && JexJsonSerialize(&root, out);
  JexJsonDestruct(&params);
  JexJsonDestruct(&event);
  JexJsonDestruct(&events);
  JexJsonDestruct(&root);
  return ok;
}

bool AllOf_(const char* text, size_t length, bool (*allowed)(char)) {
  if (text == nullptr || strlen(text) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (!allowed(text[i])) return false;
  return true;
}
bool UpperOrDigit_(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool UrlSafe_(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

// --- settings, names ----------------------------------------------------------------

bool JexAnalyticsIsMeasurementId(const char* text) {
  return text != nullptr && strncmp(text, "G-", 2) == 0 && AllOf_(text + 2, 10, &UpperOrDigit_);
}

bool JexAnalyticsIsApiSecret(const char* text) { return AllOf_(text, 22, &UrlSafe_); }

bool JexAnalyticsSetSettings(const char* host, const char* measurementId, const char* apiSecret) {
  if ((measurementId != nullptr && !JexAnalyticsIsMeasurementId(measurementId)) ||
      (apiSecret != nullptr && !JexAnalyticsIsApiSecret(apiSecret)) ||
      (host != nullptr && (host[0] == 0 || strlen(host) >= sizeof g_settings.host))) {
    JEX_LOG_ERROR(Cat_(), "Invalid analytics settings.");
    return false;
  }
  std::lock_guard<std::mutex> lock(g_settingsLock);
  if (host != nullptr) strcpy(g_settings.host, host);
  if (measurementId != nullptr) strcpy(g_settings.measurementId, measurementId);
  if (apiSecret != nullptr) strcpy(g_settings.apiSecret, apiSecret);
  return true;
}

void JexAnalyticsResetSettings(void) {
  std::lock_guard<std::mutex> lock(g_settingsLock);
  strcpy(g_settings.host, JEX_ANALYTICS_DEFAULT_HOST);
  strcpy(g_settings.measurementId, JEX_ANALYTICS_DEFAULT_MEASUREMENT_ID);
  strcpy(g_settings.apiSecret, JEX_ANALYTICS_DEFAULT_API_SECRET);
}

const char* JexAnalyticsEventActionName(int32_t action) {
  return action >= 0 && action <= JEX_ANALYTICS_ACTION_COUNT ? kActions[action] : "Unknown";
}

const char* JexAnalyticsEventCategoryName(int32_t category) {
  return category >= 0 && category <= JEX_ANALYTICSEVENTCATEGORY_Unknown ? kCategories[category]
                                                                         : "Unknown";
}

int32_t JexAnalyticsEventCategoryOfAction(int32_t action) {
  if (action >= 0 && action <= 7) return JEX_ANALYTICSEVENTCATEGORY_Login;
  if (action >= 8 && action <= 12) return JEX_ANALYTICSEVENTCATEGORY_UserType;
  if (action >= 13 && action <= 21) return JEX_ANALYTICSEVENTCATEGORY_JoinConference;
  if (action >= 22 && action <= 26) return JEX_ANALYTICSEVENTCATEGORY_ConferenceEnd;
  if (action >= 27 && action <= 29) return JEX_ANALYTICSEVENTCATEGORY_InCallCodec;
  return JEX_ANALYTICSEVENTCATEGORY_Unknown;
}

// --- module ---------------------------------------------------------------------------

JexLogCategory JexAnalyticsGetLogCategory(void) {
  return JexLogRegisterCategoryWithGroups("JexAnalytics", "Analytics Mechanism.", "Web");
}

namespace {
bool Register_(void) { return JexAnalyticsGetLogCategory() != JEX_LOGCATEGORY_INVALID; }
void Forget_(void) {}
const JexInitTableEntry kTable[] = {{&Register_, &Forget_, "JexAnalytics"}};
int32_t g_counter = 0;
}  // namespace

bool JexAnalyticsInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}
void JexAnalyticsUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

// --- record -----------------------------------------------------------------------------

JexAnalyticsImpl* JexAnalyticsImplConstruct(Impl* a, const char* clientVersion,
                                            JexAllocator* allocator) {
  memset((void*)a, 0, sizeof *a);
  a->allocator = allocator;
  JexString* strings[] = {
      &a->clientId,           &a->clientVersion, &a->userType,  &a->applicationName,
      &a->applicationVersion, &a->measurementId, &a->apiSecret, &a->hostUrl,
      &a->nuvarisUrl};
  for (JexString* s : strings) JexStringConstructDefault(s, allocator);
  JexMapUint32Construct(&a->actions, allocator);
  bool ok = JexCriticalSectionConstruct(&a->lock) != nullptr;
  bool serviceMade = false;
  if (ok)
    ok = serviceMade = JexNetworkServiceConstruct(&a->networkService, 1, nullptr, nullptr,
                                                  clientVersion, allocator) != nullptr;
  ok = ok && Assign_(&a->clientVersion, clientVersion);
  for (uint32_t action = 0; ok && action < JEX_ANALYTICS_ACTION_COUNT; ++action) {
    JexMapInsertResult<uint32_t, JexVoidPtr> result;
    const JexVoidPtr enabled = (JexVoidPtr)(uintptr_t)1;
    ok = JexMapUint32Insert(&result, &a->actions, &action, &enabled) != nullptr;
  }
  if (ok) {
    a->constructed = true;
    return a;
  }
  JEX_LOG_ERROR(Cat_(), "Failed to construct analytics.");
  if (serviceMade) JexSharedPtrDestruct(&a->networkService);
  JexMapUint32Destruct(&a->actions);
  for (JexString* s : strings) JexStringDestruct(s);
  JexCriticalSectionDestruct(&a->lock);
  return nullptr;
}

void JexAnalyticsImplDestruct(void* object, JexAllocator* allocator) {
  Impl* a = (Impl*)object;
  if (a == nullptr) return;
  JEX_LOG_INFO(Cat_(), "Destruct the analytics service.");
  if (a->constructed) {
    JexCriticalSectionEnter(&a->lock);
    StopGoogleService_(a);
    NuvarisStopService_(a);
    JexCriticalSectionLeave(&a->lock);
    JexSharedPtrDestruct(&a->networkService);
    JexMapUint32Destruct(&a->actions);
    JexString* strings[] = {
        &a->clientId,           &a->clientVersion, &a->userType,  &a->applicationName,
        &a->applicationVersion, &a->measurementId, &a->apiSecret, &a->hostUrl,
        &a->nuvarisUrl};
    for (JexString* s : strings) JexStringDestruct(s);
    JexCriticalSectionDestruct(&a->lock);
  }
  JexAllocatorDeallocate(allocator, a, sizeof *a);
}

JexSharedPtr* JexAnalyticsConstruct(JexSharedPtr* handle, const char* clientVersion,
                                    JexAllocator* allocator) {
  JEX_LOG_INFO(Cat_(), "Construct analytics service, clientVersion : %s",
               clientVersion != nullptr ? clientVersion : "");
  if (handle == nullptr || allocator == nullptr) {
    JEX_LOG_ERROR(Cat_(), "Invalid params.");
    return nullptr;
  }
  Impl* a = (Impl*)JexAllocatorAllocate(allocator, sizeof(Impl));
  if (a == nullptr) {
    JEX_LOG_ERROR(Cat_(), "Failed to allocate memory for impl.");
    return nullptr;
  }
  if (JexAnalyticsImplConstruct(a, clientVersion, allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, a, sizeof *a);
    JEX_LOG_ERROR(Cat_(), "Failed to construct impl.");
    return nullptr;
  }
  if (JexSharedPtrConstruct(handle, a, allocator, &JexAnalyticsImplDestruct) == nullptr) {
    JexAnalyticsImplDestruct(a, allocator);
    JEX_LOG_ERROR(Cat_(), "Failed to construct shared pointer.");
    return nullptr;
  }
  return handle;
}

// --- operations ---------------------------------------------------------------------------

bool JexAnalyticsStartGoogleService(JexSharedPtr* handle, const char* measurementId,
                                    const char* apiSecret, const char* clientId) {
  Impl* a = ImplOf_(handle);
  const bool hasId = measurementId != nullptr && measurementId[0] != 0;
  const bool hasSecret = apiSecret != nullptr && apiSecret[0] != 0;
  if (a == nullptr || clientId == nullptr || hasId != hasSecret) {
    JEX_LOG_ERROR(Cat_(), "Invalid params.");
    return false;
  }
  JexCriticalSectionEnter(&a->lock);
  bool ok = true;
  if (a->googleStarted) {
    JEX_LOG_WARNING(Cat_(), "Google analytics service already started.");
    ok = false;
  }
  if (ok && hasId && !Assign_(&a->measurementId, measurementId)) {
    JEX_LOG_ERROR(Cat_(), "Failed to assign id.");
    ok = false;
  }
  if (ok && hasSecret && !Assign_(&a->apiSecret, apiSecret)) {
    JEX_LOG_ERROR(Cat_(), "Failed to assign key.");
    JexStringAssignCStr(&a->measurementId, "");
    ok = false;
  }
  if (ok && !Assign_(&a->clientId, clientId)) {
    JEX_LOG_ERROR(Cat_(), "Failed to assign cliend id.");
    ok = false;
  }
  if (ok) {
    a->googleStarted = true;
    JEX_LOG_INFO(Cat_(), "Google analytics service is started, measurementId : %s",
                 hasId ? a->measurementId.text : "(default)");
  }
  JexCriticalSectionLeave(&a->lock);
  return ok;
}

bool JexAnalyticsStopGoogleService(JexSharedPtr* handle) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr) return false;
  JexCriticalSectionEnter(&a->lock);
  StopGoogleService_(a);
  JexCriticalSectionLeave(&a->lock);
  return true;
}

bool JexAnalyticsIsGoogleServiceStarted(JexSharedPtr* handle) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr) return false;
  JexCriticalSectionEnter(&a->lock);
  const bool started = a->googleStarted;
  JexCriticalSectionLeave(&a->lock);
  return started;
}

bool JexAnalyticsIsNuvarisServiceStarted(JexSharedPtr* handle) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr) return false;
  JexCriticalSectionEnter(&a->lock);
  const bool started = a->nuvarisStarted;
  JexCriticalSectionLeave(&a->lock);
  return started;
}

void JexAnalyticsGoogleSetConferenceInfo(JexSharedPtr* handle, const char* hostUrl,
                                         const char* userType) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr) return;
  JexCriticalSectionEnter(&a->lock);
  JexString url;
  JexStringConstructDefault(&url, a->allocator);
  bool ok = true;
  if (hostUrl != nullptr && hostUrl[0] != 0) {
    ok = JexStringAssignCStr(&url, hostUrl) != nullptr;
    for (JexSizeT i = 0; ok && i < url.length; ++i)
      if (url.text[i] >= 'A' && url.text[i] <= 'Z') url.text[i] = (char)(url.text[i] - 'A' + 'a');
    if (ok && strncmp(url.text, "https://", 8) != 0 && strncmp(url.text, "http://", 7) != 0)
      ok = JexStringInsertCStr(&url, 0, "https://") != nullptr;
  }
  if (!ok || JexStringAssign(&a->hostUrl, &url) == nullptr)
    JEX_LOG_ERROR(Cat_(), "Failed to assign host url.");
  JexStringDestruct(&url);
  if (!Assign_(&a->userType, userType)) JEX_LOG_ERROR(Cat_(), "Failed to assign user type.");
  JEX_LOG_INFO(Cat_(), "Set info for analytics, hostUrl : %s, userType : %s", a->hostUrl.text,
               a->userType.text);
  JexCriticalSectionLeave(&a->lock);
}

void JexAnalyticsSetApplicationInfo(JexSharedPtr* handle, const char* name, const char* version) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr) return;
  JexCriticalSectionEnter(&a->lock);
  if (!Assign_(&a->applicationName, name))
    JEX_LOG_ERROR(Cat_(), "Failed to assign application name.");
  if (!Assign_(&a->applicationVersion, version))
    JEX_LOG_ERROR(Cat_(), "Failed to assign application version.");
  JEX_LOG_INFO(Cat_(),
               "Set application info for analytics, applicationName : %s, applicationVersion : %s",
               a->applicationName.text, a->applicationVersion.text);
  JexCriticalSectionLeave(&a->lock);
}

void JexAnalyticsSetCA(JexSharedPtr* handle, const char* caContent, const char* caFile) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr) return;
  JexCriticalSectionEnter(&a->lock);
  JexNetworkServiceSetCA((JexNetworkServiceImpl*)JexSharedPtrGet(&a->networkService), caContent,
                         caFile);
  JEX_LOG_INFO(Cat_(), "Set CA for analytics, caFilePath : %s, caFileContent : %p",
               caFile != nullptr ? caFile : "", (const void*)caContent);
  JexCriticalSectionLeave(&a->lock);
}

bool JexAnalyticsGoogleControlEventAction(JexSharedPtr* handle, int32_t category, int32_t action,
                                          bool enable) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr || action == JEX_ANALYTICSEVENTACTION_Invalid || action < 0 || action > 31 ||
      category < 0 || category >= JEX_ANALYTICSEVENTCATEGORY_Unknown)
    return false;
  JexCriticalSectionEnter(&a->lock);
  bool ok = true;
  if (action == JEX_ANALYTICSEVENTACTION_All) {
    for (JexMapNode<uint32_t, JexVoidPtr>* n = JexMapUint32Begin(&a->actions);
         n != JexMapUint32End(&a->actions); n = JexMapUint32Next(n))
      if (n->key != JEX_ANALYTICSEVENTACTION_All &&
          JexAnalyticsEventCategoryOfAction((int32_t)n->key) == category)
        SetFlag_(a, n->key, enable);
  } else if (JexAnalyticsEventCategoryOfAction(action) != category) {
    JEX_LOG_ERROR(Cat_(), "Event action doesn't correspond to the event category.");
    ok = false;
  } else {
    SetFlag_(a, (uint32_t)action, enable);
  }
  JexCriticalSectionLeave(&a->lock);
  return ok;
}

bool JexAnalyticsGetActions(JexSharedPtr* handle, JexMap<uint32_t, JexVoidPtr>* map) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr || map == nullptr) return false;
  JexCriticalSectionEnter(&a->lock);
  const bool ok = JexMapUint32ConstructCopy(map, &a->actions) != nullptr;
  JexCriticalSectionLeave(&a->lock);
  return ok;
}

bool JexAnalyticsGetGoogleOptions(JexSharedPtr* handle, JexString* measurementId,
                                  JexString* apiSecret) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr || measurementId == nullptr || apiSecret == nullptr) return false;
  JexCriticalSectionEnter(&a->lock);
  const bool ok = JexStringAssign(measurementId, &a->measurementId) != nullptr &&
                  JexStringAssign(apiSecret, &a->apiSecret) != nullptr;
  JexCriticalSectionLeave(&a->lock);
  return ok;
}

bool JexAnalyticsGetNuvarisUrl(JexSharedPtr* handle, JexString* url) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr || url == nullptr) return false;
  JexCriticalSectionEnter(&a->lock);
  const bool ok = JexStringAssign(url, &a->nuvarisUrl) != nullptr;
  JexCriticalSectionLeave(&a->lock);
  return ok;
}

bool JexAnalyticsGoogleSendAction(JexSharedPtr* handle, int32_t action) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr) return false;
  if (action == JEX_ANALYTICSEVENTACTION_Invalid || action < 0 || action > 31) {
    JEX_LOG_ERROR(Cat_(), "Unknown event action.");
    return false;
  }
  JexCriticalSectionEnter(&a->lock);
  bool found = false;
  const bool enabled = IsEnabled_(a, (uint32_t)action, &found);
  bool ok = a->googleStarted && (enabled || !found);
  if (ok) {
    Settings settings;
    {
      std::lock_guard<std::mutex> lock(g_settingsLock);
      settings = g_settings;
    }
    const char* id = a->measurementId.length != 0 ? a->measurementId.text : settings.measurementId;
    const char* secret = a->apiSecret.length != 0 ? a->apiSecret.text : settings.apiSecret;
    if (id[0] == 0 || secret[0] == 0) {
      JEX_LOG_DEBUG(Cat_(), "No measurement id and secret are set: the event is not sent.");
      JexCriticalSectionLeave(&a->lock);
      return false;
    }
    JexString url, shown, payload;
    JexStringConstructDefault(&payload, a->allocator);
    const bool urlMade =
        JexStringConstructFormatted(&url, a->allocator,
                                    "https://%s/mp/collect?measurement_id=%s&api_secret=%s",
                                    settings.host, id, secret) != nullptr;
    ok = urlMade;
    if (ok) {
      if (!Payload_(a, action, &payload)) {
        JEX_LOG_ERROR(Cat_(), "Failed to get payload data.");
        ok = false;
      }
    }
    if (ok && JexStringConstructFormatted(&shown, a->allocator,
                                          "https://%s/mp/collect?measurement_id=%s&api_secret=",
                                          settings.host, id) != nullptr) {
      JEX_LOG_DEBUG(Cat_(), "requestUrl : %s", shown.text);
      JexStringDestruct(&shown);
    }
    if (ok) {
      JEX_LOG_DEBUG(Cat_(), "requestPayload : %s", payload.text);
      ok = Post_(a, url.text, &payload);
    }
    if (urlMade) {
      if (url.length != 0) memset(url.text, 0, url.length);  // it holds the secret
      JexStringDestruct(&url);
    }
    JexStringDestruct(&payload);
  }
  JexCriticalSectionLeave(&a->lock);
  return ok;
}

bool JexAnalyticsNuvarisStartService(JexSharedPtr* handle, const char* url) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr || url == nullptr || url[0] == 0) {
    JEX_LOG_ERROR(Cat_(), "Invalid params.");
    return false;
  }
  JexCriticalSectionEnter(&a->lock);
  bool ok;
  if (a->nuvarisStarted) {
    ok = strcmp(a->nuvarisUrl.text, url) == 0;
    if (!ok) JEX_LOG_WARNING(Cat_(), "Nuvaris service is already started.");
  } else {
    ok = JexStringAssignCStr(&a->nuvarisUrl, url) != nullptr;
    if (ok && strstr(url, "/loki/") == nullptr) {
      if (a->nuvarisUrl.length != 0 && a->nuvarisUrl.text[a->nuvarisUrl.length - 1] == '/')
        JexStringErase(&a->nuvarisUrl, a->nuvarisUrl.length - 1, 1);
      ok = JexStringAppendCStr(&a->nuvarisUrl, "/loki/api/v1/push") != nullptr;
    }
    if (ok) {
      a->nuvarisStarted = true;
      JEX_LOG_INFO(Cat_(), "Nuvaris service is started with Server Url : %s", a->nuvarisUrl.text);
    } else {
      JexStringAssignCStr(&a->nuvarisUrl, "");
      JEX_LOG_ERROR(Cat_(), "Failed to assign server url.");
    }
  }
  JexCriticalSectionLeave(&a->lock);
  return ok;
}

bool JexAnalyticsNuvarisStopService(JexSharedPtr* handle) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr) return false;
  JexCriticalSectionEnter(&a->lock);
  NuvarisStopService_(a);
  JexCriticalSectionLeave(&a->lock);
  return true;
}

bool JexAnalyticsNuvarisSendData(JexSharedPtr* handle, const char* json) {
  Impl* a = ImplOf_(handle);
  if (a == nullptr) return false;
  JexCriticalSectionEnter(&a->lock);
  bool ok = a->nuvarisStarted;
  if (ok && (json == nullptr || json[0] == 0)) {
    JEX_LOG_ERROR(Cat_(), "Invalid stats.");
    ok = false;
  }
  if (ok) {
    JexString body;
    JexStringWrapCStrLen(&body, json, strlen(json), a->allocator);
    ok = Post_(a, a->nuvarisUrl.text, &body);
  }
  JexCriticalSectionLeave(&a->lock);
  return ok;
}
