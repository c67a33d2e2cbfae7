// Usage analytics: events of the client posted to a measurement-protocol
// collector (when the application starts that back end) and statistics
// records posted to a log-aggregation push endpoint, both through a network
// service of their own, asynchronously and without reading the answers.
//
// Settings. The collector's host and the measurement id and API secret used
// when the application gives none are process-wide settings
// (JexAnalyticsSetSettings), with built-in defaults; they are not part of
// the record. The API secret never appears in the log.
//
// Threads. Every operation takes the record's lock; sending only builds the
// request under it and hands it to the network service's worker.
#ifndef JEX_ANALYTICS_JEXANALYTICS_H
#define JEX_ANALYTICS_JEXANALYTICS_H

#include "jex/networkservice/jexnetworkservice.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"

enum JexAnalyticsEventCategory {
  JEX_ANALYTICSEVENTCATEGORY_Login = 0,
  JEX_ANALYTICSEVENTCATEGORY_UserType = 1,
  JEX_ANALYTICSEVENTCATEGORY_JoinConference = 2,
  JEX_ANALYTICSEVENTCATEGORY_ConferenceEnd = 3,
  JEX_ANALYTICSEVENTCATEGORY_InCallCodec = 4,
  JEX_ANALYTICSEVENTCATEGORY_Unknown = 5,
};

// Event actions 0 to 29 (their names in JexAnalyticsEventActionName), 30 for
// every action of a category in JexAnalyticsGoogleControlEventAction, 31 for
// no valid action.
enum JexAnalyticsEventAction {
  JEX_ANALYTICSEVENTACTION_LoginSuccess = 0,
  JEX_ANALYTICSEVENTACTION_UserTypeGuest = 8,
  JEX_ANALYTICSEVENTACTION_JoinConferenceSuccess = 13,
  JEX_ANALYTICSEVENTACTION_ConferenceEndLeft = 22,
  JEX_ANALYTICSEVENTACTION_VideoH264 = 27,
  JEX_ANALYTICSEVENTACTION_All = 30,
  JEX_ANALYTICSEVENTACTION_Invalid = 31,
};
#define JEX_ANALYTICS_ACTION_COUNT 30

// The settings of the collector. A measurement id is "G-" and 10 upper-case
// letters or digits; an API secret 22 characters of the URL-safe base64
// alphabet. No id or secret is built in: until the application or the
// process-wide settings name both, events stay on this machine.
#define JEX_ANALYTICS_DEFAULT_HOST "www.google-analytics.com"
#define JEX_ANALYTICS_DEFAULT_MEASUREMENT_ID ""
#define JEX_ANALYTICS_DEFAULT_API_SECRET ""

struct JexAnalyticsImpl {
  JexAllocator* allocator;
  JexCriticalSection lock;  // guards every field below
  bool constructed;
  JexSharedPtr networkService;
  JexString clientId;
  JexString clientVersion;
  JexString userType;
  JexString applicationName;
  JexString applicationVersion;
  JexString measurementId;               // the application's; empty: the setting's
  JexString apiSecret;                   // the application's; empty: the setting's
  JexMap<uint32_t, JexVoidPtr> actions;  // action -> enabled flag (as a pointer-sized value)
  JexString hostUrl;
  bool googleStarted;
  JexString nuvarisUrl;
  bool nuvarisStarted;
};

// Replaces the process-wide settings; null values keep the current ones.
// False (nothing changed) for an id or secret not of the forms above.
bool JexAnalyticsSetSettings(const char* host, const char* measurementId, const char* apiSecret);
// Back to the built-in defaults.
void JexAnalyticsResetSettings(void);
bool JexAnalyticsIsMeasurementId(const char* text);
bool JexAnalyticsIsApiSecret(const char* text);

const char* JexAnalyticsEventActionName(int32_t action);
const char* JexAnalyticsEventCategoryName(int32_t category);
int32_t JexAnalyticsEventCategoryOfAction(int32_t action);

JexSharedPtr* JexAnalyticsConstruct(JexSharedPtr* handle, const char* clientVersion,
                                    JexAllocator* allocator);
JexAnalyticsImpl* JexAnalyticsImplConstruct(JexAnalyticsImpl* impl, const char* clientVersion,
                                            JexAllocator* allocator);
// The handle's deleter: stops both back ends and frees the record.
void JexAnalyticsImplDestruct(void* impl, JexAllocator* allocator);

bool JexAnalyticsStartGoogleService(JexSharedPtr* handle, const char* measurementId,
                                    const char* apiSecret, const char* clientId);
bool JexAnalyticsStopGoogleService(JexSharedPtr* handle);
bool JexAnalyticsIsGoogleServiceStarted(JexSharedPtr* handle);
bool JexAnalyticsIsNuvarisServiceStarted(JexSharedPtr* handle);
void JexAnalyticsGoogleSetConferenceInfo(JexSharedPtr* handle, const char* hostUrl,
                                         const char* userType);
void JexAnalyticsSetApplicationInfo(JexSharedPtr* handle, const char* name, const char* version);
void JexAnalyticsSetCA(JexSharedPtr* handle, const char* caContent, const char* caFile);
bool JexAnalyticsGoogleControlEventAction(JexSharedPtr* handle, int32_t category, int32_t action,
                                          bool enable);
// A copy of the action table into map (constructed here; destruct it with
// JexMapUint32Destruct).
bool JexAnalyticsGetActions(JexSharedPtr* handle, JexMap<uint32_t, JexVoidPtr>* map);
bool JexAnalyticsGoogleSendAction(JexSharedPtr* handle, int32_t action);
// Copies of the measurement id and API secret the application gave (empty
// when the settings' are used) into constructed strings; false when a copy
// fails or there is no record.
bool JexAnalyticsGetGoogleOptions(JexSharedPtr* handle, JexString* measurementId,
                                  JexString* apiSecret);
// A copy of the push endpoint's URL (empty while none is set).
bool JexAnalyticsGetNuvarisUrl(JexSharedPtr* handle, JexString* url);
bool JexAnalyticsNuvarisStartService(JexSharedPtr* handle, const char* url);
bool JexAnalyticsNuvarisStopService(JexSharedPtr* handle);
bool JexAnalyticsNuvarisSendData(JexSharedPtr* handle, const char* json);

// The "JexAnalytics" category and the module entry.
JexLogCategory JexAnalyticsGetLogCategory(void);
bool JexAnalyticsInitialize(void);
void JexAnalyticsUninitialize(void);

#endif
