// The connector's analytics operations: the measurement collector
// ("Google") and the push service ("Nuvaris") of its endpoint. Each is
// refused (false, or null) while Idle, Disabling or Dead.
#ifndef JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORANALYTICS_H
#define JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORANALYTICS_H

#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "zelkaapi_connector.h"

struct ZelkaConnector;

// options may be null: the collector's configured id and key. False when
// the copy fails or the endpoint refuses.
bool ZelkaConnectorStartGoogleAnalyticsService(ZelkaConnector* connector,
                                               const ZelkaConnectorGoogleAnalyticsOptions* options);
// Category and action are passed clamped: above 4 (resp. 30), or negative,
// as 5 (resp. 31).
bool ZelkaConnectorGoogleAnalyticsControlEventAction(ZelkaConnector* connector, int32_t category,
                                                     int32_t action, bool enable);
// The collector's options, through onComplete once (a later call replaces
// a callback still waiting).
bool ZelkaConnectorGetGoogleAnalyticsOptions(ZelkaConnector* connector,
                                             ZelkaConnectorOnGetGoogleAnalyticsOptions onComplete);
// The event table, through onComplete once; one request at a time (false,
// logged, while one waits).
bool ZelkaConnectorGetGoogleAnalyticsEventTable(
    ZelkaConnector* connector, ZelkaConnectorOnGetGoogleAnalyticsEventTable onComplete);
// An application event with count parameter texts for the next push.
bool ZelkaConnectorNuvarisNotifyEvent(ZelkaConnector* connector, const char* eventName,
                                      const char* const* params, JexSizeT count);

#endif
