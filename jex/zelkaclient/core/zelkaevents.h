// Endpoint events: a time-stamped record of notable happenings (library
// events such as a mute or a device change, and events the application
// reports) kept for the analytics report, which writes them as JSON and
// empties the record once the report has been accepted.
//
// Any thread may record; recording, writing and clearing take the record's
// lock, which is never held while calling out of the record. Each list
// keeps at most ZELKA_EVENTS_MAX events: when a report is not accepted for a
// long time the oldest events make room for new ones (the first drop after
// a clear is logged).
#ifndef JEX_ZELKACLIENT_CORE_ZELKAEVENTS_H
#define JEX_ZELKACLIENT_CORE_ZELKAEVENTS_H

#include "zelkaapi_device.h"  // ZelkaDeviceType
#include "jex/os/jexmutex.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/web/jexjson.h"

#define ZELKA_EVENTS_MAX 1000

struct ZelkaEvent {
  JexString name;                // "Mute", "DeviceChanged", ...
  int64_t time;                  // nanoseconds since 1970-01-01 UTC, when recorded
  JexVector<JexString> params;  // in order
};

struct ZelkaEndpointEvents {
  JexCriticalSection lock;
  JexVector<ZelkaEvent> libraryEvents;
  JexVector<ZelkaEvent> applicationEvents;
  JexAllocator* allocator;
  uint64_t dropped;  // events dropped since the last clear, both lists
  // The serial number of each list's first event: events are numbered in
  // the order they were stored, so that a report can clear exactly what it
  // carried although older events were dropped or newer ones added.
  uint64_t libraryFirst;
  uint64_t applicationFirst;
};

// Where a written report ends in each list (serials past its last events).
struct ZelkaEndpointEventsMark {
  uint64_t library;
  uint64_t application;
};


// Deep copy; null, with nothing left to release, on failure.
ZelkaEvent* ZelkaEventConstructCopy(ZelkaEvent* event, const ZelkaEvent* other);
// The name and parameters of a new event stamped with the system time;
// null (logged) on failure.
ZelkaEvent* ZelkaEventConstructParams(ZelkaEvent* event, const JexString* name,
                                      const JexVector<JexString>* params, JexAllocator* allocator);
void ZelkaEventDestruct(ZelkaEvent* event);

// A lock and two empty lists; null when the lock cannot be made.
ZelkaEndpointEvents* ZelkaEndpointEventsConstructDefault(ZelkaEndpointEvents* events,
                                                          JexAllocator* allocator);
void ZelkaEndpointEventsDestruct(ZelkaEndpointEvents* events);
// Records an event in the library list (library true) or the application
// list. False only when the event itself cannot be built; an event that
// cannot be stored is dropped (logged) and the call still returns true.
bool ZelkaEndpointEventsNotifyEvent(ZelkaEndpointEvents* events, const JexString* name,
                                    const JexVector<JexString>* params, bool library);
bool ZelkaEndpointEventsNotifyEventCStr(ZelkaEndpointEvents* events, const char* name,
                                        const char* const* params, JexSizeT count, bool library);
// Appends one {"event", "time", "params"} object per library event to
// `library` and per application event to `application` (both JSON arrays).
// The events stay. False (logged) when an object cannot be built.
bool ZelkaEndpointEventsToJson(ZelkaEndpointEvents* events, JexJson* library,
                               JexJson* application);
// As ToJson, and records in `mark` where the written events end.
bool ZelkaEndpointEventsToJsonMarked(ZelkaEndpointEvents* events, JexJson* library,
                                     JexJson* application, ZelkaEndpointEventsMark* mark);
// Empties both lists.
void ZelkaEndpointEventsClear(ZelkaEndpointEvents* events);
// Removes the events a marked ToJson wrote (those still held), keeping the
// ones recorded since: what a report carried is cleared once it has been
// accepted.
void ZelkaEndpointEventsClearTo(ZelkaEndpointEvents* events, const ZelkaEndpointEventsMark* mark);
JexSizeT ZelkaEndpointEventsGetCount(ZelkaEndpointEvents* events, bool library);

// The device status parameters of a "Mute" event: "On"/"Off"; "Hardmute"
// (mute type 1) or "Softmute" (0), none for a privacy change (2); "Camera",
// "Mic" or "Speaker"; the selected device's name or "None" (null). False
// (nothing recorded) for another device type or when an append fails.
bool ZelkaEndpointEventsComposeDeviceStatus(JexVector<JexString>* params, int32_t deviceType,
                                            bool on, int32_t muteType, const char* selectedName);

#endif
