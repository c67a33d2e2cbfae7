// The endpoint's usage analytics: one analytics object per endpoint with
// its two back ends, the measurement-protocol collector ("Google") and the
// log-aggregation push service ("Nuvaris").
//
// The collector starts while the endpoint is built, with the process-wide
// options "id" and "key" (both or neither; neither means the analytics
// settings' own); the application may stop, restart and configure it and
// switch single event actions on or off. The push service runs only on
// request. The user and the rooms reach the analytics object through
// ZelkaEndpointGetAnalytics; the room statistics run writes the endpoint's
// events as JSON and pushes them, and a push that was accepted clears
// exactly the events it carried.
//
// Threads: calls come from the application and from room timer threads.
// The analytics object locks itself and the events record has its own
// lock; the endpoint lock only guards the texts returned to the caller.
// Analytics failures never affect the endpoint's other work, except that a
// collector that cannot start fails the endpoint's construction.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTANALYTICS_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTANALYTICS_H

#include "jex/os/jexsharedptr.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/core/zelkaevents.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

struct ZelkaEndpoint;

// Construction step: builds the analytics object and starts the collector
// with the "id" and "key" options. False (logged, nothing left built) when
// either fails. The undo releases the object, stopping both back ends.
bool ZelkaEndpointAnalyticsBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointAnalyticsUndo(ZelkaEndpoint* endpoint);

// The endpoint's analytics object (a JexAnalytics handle), for the user and
// the rooms; valid while the endpoint lives.
JexSharedPtr* ZelkaEndpointGetAnalytics(ZelkaEndpoint* endpoint);

// The application's event category and action as the analytics module
// takes them: 0 to 4 (resp. 0 to 30) unchanged, anything else the unknown
// value 5 (resp. 31).
int32_t ZelkaEndpointAnalyticsCategory(int32_t category);
int32_t ZelkaEndpointAnalyticsAction(int32_t action);

// options may be null (the settings' id and key).
bool ZelkaEndpointStartGoogleAnalyticsService(ZelkaEndpoint* endpoint,
                                              const ZelkaEndpointGoogleAnalyticsOptions* options);
bool ZelkaEndpointStopGoogleAnalyticsService(ZelkaEndpoint* endpoint);
bool ZelkaEndpointIsGoogleAnalyticsServiceEnabled(ZelkaEndpoint* endpoint);
// Stops the collector and starts it with a new id and key (the endpoint
// option "GoogleAnalyticsData").
bool ZelkaEndpointRestartGoogleAnalyticsService(ZelkaEndpoint* endpoint, const char* id,
                                                const char* key);

typedef void (*ZelkaEndpointOnGetGoogleAnalyticsOptions)(
    const JexSharedVoidPtr* endpoint, const ZelkaEndpointGoogleAnalyticsOptions* options);
// Calls the callback with copies of the collector's id and key (a null
// callback is logged and counts as done); false when a copy fails.
bool ZelkaEndpointGetGoogleAnalyticsOptions(ZelkaEndpoint* endpoint,
                                            ZelkaEndpointOnGetGoogleAnalyticsOptions callback);
typedef void (*ZelkaEndpointOnGetGoogleAnalyticsEventTable)(
    const JexSharedVoidPtr* endpoint, const ZelkaEndpointGoogleAnalyticsEventTable* const* entries,
    JexSizeT count);
// Calls the callback with one entry per event action of the analytics
// object, in the table's order; a null callback is done at once. False when
// the table cannot be read or copied.
bool ZelkaEndpointGetGoogleAnalyticsEventTable(
    ZelkaEndpoint* endpoint, ZelkaEndpointOnGetGoogleAnalyticsEventTable callback);
bool ZelkaEndpointGoogleAnalyticsControlEventAction(ZelkaEndpoint* endpoint, int32_t category,
                                                    int32_t action, bool enable);
bool ZelkaEndpointGoogleAnalyticsSendAction(ZelkaEndpoint* endpoint, int32_t action);

// A null or empty URL is refused (logged with an empty URL).
bool ZelkaEndpointStartNuvarisService(ZelkaEndpoint* endpoint, const char* url);
bool ZelkaEndpointStopNuvarisService(ZelkaEndpoint* endpoint);
bool ZelkaEndpointIsNuvarisServiceEnabled(ZelkaEndpoint* endpoint);
// The push URL the analytics object holds ("" when none); valid until the
// next call on the same endpoint.
const char* ZelkaEndpointGetNuvarisServiceUrl(ZelkaEndpoint* endpoint);
// Records an application event in the endpoint's events record.
bool ZelkaEndpointNuvarisNotifyApplicationEvent(ZelkaEndpoint* endpoint, const char* name,
                                                const char* const* params, JexSizeT count);
// The same for the application: a null name, or null params with a count,
// is refused (logged under api).
bool ZelkaEndpointNuvarisNotifyApplicationEventChecked(ZelkaEndpoint* endpoint, const char* name,
                                                       const char* const* params, JexSizeT count,
                                                       const char* api);

// The room statistics run: the endpoint's events appended to two JSON
// arrays, with the mark of where they end ...
bool ZelkaEndpointAnalyticsEventsToJson(ZelkaEndpoint* endpoint, JexJson* library,
                                        JexJson* application, ZelkaEndpointEventsMark* mark);
// ... and the report pushed. When the push is accepted the events up to
// mark are cleared (every event when mark is null); a refused push keeps
// them for the next run.
bool ZelkaEndpointNuvarisSendData(ZelkaEndpoint* endpoint, const char* json,
                                  const ZelkaEndpointEventsMark* mark);

#endif
