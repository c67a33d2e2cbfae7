// Endpoint events.
#include "jex/zelkaclient/core/zelkaevents.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

// Keeps two bounded lists of time-stamped events, one for the library and one for the application,
// and writes them as JSON for a report. An event is built outside the lock and then stored under
// it; at the limit the oldest one makes room. Each list also carries the serial number of its
// first event, which moves forward whenever events leave the front. A marked write notes the
// serials where it ended, and a later clear up to that mark removes just what was written,
// whatever was dropped or added in between.
struct EventOps : JexElementOpsBase {
  using Type = ZelkaEvent;
  static bool Copy(ZelkaEvent* to, const ZelkaEvent* from) {
    return ZelkaEventConstructCopy(to, from) != nullptr;
  }
  // Copies before destructing the target, so a failed copy leaves it as it was and assigning an
  // event to itself works.
  static bool Assign(ZelkaEvent* to, const ZelkaEvent* from) {
    ZelkaEvent copy;
    if (ZelkaEventConstructCopy(&copy, from) == nullptr) return false;
    // The copy's strings and vector pass to the target bit by bit; the local must not be
    // destructed after that.
    ZelkaEventDestruct(to);
    *to = copy;
    return true;
  }
  static void Destruct(ZelkaEvent* x) { ZelkaEventDestruct(x); }
};
using Events = jexcontainers::Vector<EventOps>;

// Holds the lock for the enclosing scope, so that every return path leaves it.
struct Hold {
  explicit Hold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~Hold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

// A null text is stored as an empty string, so later parameters keep their positions.
bool AppendText(JexVector<JexString>* params, const char* text) {
  return JexVectorStringAddCStr(params, text != nullptr ? text : "", false);
}

// Call with the lock held, as it walks the live list. On failure the objects already appended stay
// in out: if the fourth event fails, the first three remain there.
bool WriteList(JexVector<ZelkaEvent>* list, JexJson* out, JexAllocator* allocator) {
  for (ZelkaEvent* e = list->begin; e != list->end; ++e) {
    JexJson object;
    if (JexJsonConstructObject(&object, allocator) == nullptr) {
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    "Failed to construct ZelkaEvent Json object.");
      return false;
    }
    JexJson params;
    if (JexJsonConstructArray(&params, allocator) == nullptr) {
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    "Failed to construct ZelkaEvent Json params array.");
      JexJsonDestruct(&object);
      return false;
    }
    bool ok = JexJsonObjectAddString(&object, "event", JexStringGetCStr(&e->name)) &&
              JexJsonObjectAddInt64(&object, "time", e->time);
    for (JexString* p = e->params.begin; ok && p != e->params.end; ++p)
      ok = JexJsonArrayAppendString(&params, JexStringGetCStr(p));
    ok = ok && JexJsonObjectAdd(&object, "params", &params) && JexJsonArrayAppend(out, &object);
    // Both local values are released whether or not the writes succeeded, so no path below needs
    // its own cleanup.
    JexJsonDestruct(&params);
    JexJsonDestruct(&object);
    if (!ok) {
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to write ZelkaEvent to Json.");
      return false;
    }
  }
  return true;
}

// Removes the events numbered below `end` from the front of a list.
void EraseBelow(JexVector<ZelkaEvent>* list, uint64_t* first, uint64_t end) {
  // Everything below end has already left the list, by drops or by a full clear. Without this test
  // the unsigned subtraction below would wrap around.
  if (end <= *first) return;
  JexSizeT n = Events::Size(list);
  // Clamped to the list's size. With first 3, end 1000 and 1000 events held, k is 997: serials
  // 1000 to 1002 stay and first becomes 1000.
  JexSizeT k = end - *first < n ? (JexSizeT)(end - *first) : n;
  Events::EraseRange(list, list->begin, list->begin + k);
  *first += k;
}

}  // namespace

ZelkaEvent* ZelkaEventConstructCopy(ZelkaEvent* event, const ZelkaEvent* other) {
  if (JexStringConstructCopy(&event->name, &other->name) == nullptr) return nullptr;
  if (JexVectorStringConstructCopy(&event->params, &other->params) == nullptr) {
    // Undoes the name, so the caller has nothing to release after a failure.
    JexStringDestruct(&event->name);
    return nullptr;
  }
  event->time = other->time;
  return event;
}

// Null params means none and gives an empty vector. After a failure the event owns nothing and
// must not be destructed; only its time has been set.
ZelkaEvent* ZelkaEventConstructParams(ZelkaEvent* event, const JexString* name,
                                      const JexVector<JexString>* params, JexAllocator* allocator) {
  // The system clock, nanoseconds since 1970.
  event->time = JexTimeGetCurrentSystemTime();
  if (JexStringConstructCStrLen(&event->name, JexStringGetCStr(name), JexStringGetLength(name),
                                allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to construct ZelkaEvent name.");
    return nullptr;
  }
  bool copied = params != nullptr
                    ? JexVectorStringConstructRange(&event->params, params->begin, params->end,
                                                    allocator) != nullptr
                    : JexVectorStringConstructDefault(&event->params, allocator) != nullptr;
  if (!copied) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to construct ZelkaEvent params.");
    JexStringDestruct(&event->name);
    return nullptr;
  }
  return event;
}

void ZelkaEventDestruct(ZelkaEvent* event) {
  JexVectorStringDestruct(&event->params);
  JexStringDestruct(&event->name);
}

// The lock comes first because it is the only step whose failure is checked, and at that point
// there is nothing to undo. Serials start at 0 in both lists.
ZelkaEndpointEvents* ZelkaEndpointEventsConstructDefault(ZelkaEndpointEvents* events,
                                                          JexAllocator* allocator) {
  if (JexCriticalSectionConstruct(&events->lock) == nullptr) return nullptr;
  Events::ConstructDefault(&events->libraryEvents, allocator);
  Events::ConstructDefault(&events->applicationEvents, allocator);
  events->allocator = allocator;
  events->dropped = 0;
  events->libraryFirst = 0;
  events->applicationFirst = 0;
  return events;
}

// Does not take the lock, so no other thread may still be using the record.
void ZelkaEndpointEventsDestruct(ZelkaEndpointEvents* events) {
  Events::Destruct(&events->libraryEvents);
  Events::Destruct(&events->applicationEvents);
  JexCriticalSectionDestruct(&events->lock);
}

bool ZelkaEndpointEventsNotifyEvent(ZelkaEndpointEvents* events, const JexString* name,
                                    const JexVector<JexString>* params, bool library) {
  ZelkaEvent event;
  // Done before the lock is taken, so that copying the texts does not hold up other threads. Two
  // threads may therefore store their events in another order than their times; serials follow the
  // order of storing.
  if (ZelkaEventConstructParams(&event, name, params, events->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to construct ZelkaEvent.");
    return false;
  }
  {
    Hold hold(&events->lock);
    JexVector<ZelkaEvent>* list = library ? &events->libraryEvents : &events->applicationEvents;
    uint64_t* first = library ? &events->libraryFirst : &events->applicationFirst;
    // Drops one event before adding one, so a full list stays at 1000.
    if (Events::Size(list) >= ZELKA_EVENTS_MAX) {
      // One counter serves both lists: a single warning is logged until a clear sets it back to 0.
      if (events->dropped == 0) {
        JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                        "%s events reached %d unreported: the oldest are dropped",
                        library ? "Library" : "Application", ZELKA_EVENTS_MAX);
      }
      events->dropped++;
      // An end one past the first serial removes exactly one event and moves the serial along with
      // it.
      EraseBelow(list, first, *first + 1);
    }
    if (!Events::PushBack(list, &event))
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to store ZelkaEvent %s.",
                    JexStringGetCStr(&event.name));
  }
  // The list holds its own copy, so the local event is released whether or not it was stored.
  ZelkaEventDestruct(&event);
  return true;
}

// name must not be null, because its length is taken. Entries of params may be null and are
// recorded as empty strings; params itself is read only when count is above 0.
bool ZelkaEndpointEventsNotifyEventCStr(ZelkaEndpointEvents* events, const char* name,
                                        const char* const* params, JexSizeT count, bool library) {
  JexString nameText;
  JexStringWrapCStrLen(&nameText, name, strlen(name), events->allocator);
  JexVector<JexString> list;
  JexVectorStringConstructDefault(&list, events->allocator);
  bool ok = true;
  for (JexSizeT i = 0; ok && i < count; ++i) ok = AppendText(&list, params[i]);
  if (!ok)
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to construct ZelkaEvent params.");
  ok = ok && ZelkaEndpointEventsNotifyEvent(events, &nameText, &list, library);
  JexVectorStringDestruct(&list);
  return ok;
}

// Mark and lists are read under one hold of the lock, so the mark fits exactly what is written. It
// is set before writing, so it is filled in even when false is returned; only after true does it
// stand for events that were all written. If the library list fails, the application list is not
// attempted.
bool ZelkaEndpointEventsToJsonMarked(ZelkaEndpointEvents* events, JexJson* library,
                                     JexJson* application, ZelkaEndpointEventsMark* mark) {
  Hold hold(&events->lock);
  if (mark != nullptr) {
    // With first serial 3 and 1000 events held, the mark is 1003, the serial the next stored event
    // will get.
    mark->library = events->libraryFirst + Events::Size(&events->libraryEvents);
    mark->application = events->applicationFirst + Events::Size(&events->applicationEvents);
  }
  return WriteList(&events->libraryEvents, library, events->allocator) &&
         WriteList(&events->applicationEvents, application, events->allocator);
}

bool ZelkaEndpointEventsToJson(ZelkaEndpointEvents* events, JexJson* library,
                               JexJson* application) {
  return ZelkaEndpointEventsToJsonMarked(events, library, application, nullptr);
}

void ZelkaEndpointEventsClear(ZelkaEndpointEvents* events) {
  Hold hold(&events->lock);
  // The serials move on by the number of events removed, and must do so before the lists are
  // emptied. A mark taken earlier then lies at or below them, and clearing to it removes nothing
  // newer.
  events->libraryFirst += Events::Size(&events->libraryEvents);
  events->applicationFirst += Events::Size(&events->applicationEvents);
  Events::Clear(&events->libraryEvents);
  Events::Clear(&events->applicationEvents);
  events->dropped = 0;
}

// Works with a mark from before a drop or a full clear, since events already gone are skipped. The
// mark must come from this same record, as serials mean nothing in another one.
void ZelkaEndpointEventsClearTo(ZelkaEndpointEvents* events, const ZelkaEndpointEventsMark* mark) {
  Hold hold(&events->lock);
  EraseBelow(&events->libraryEvents, &events->libraryFirst, mark->library);
  EraseBelow(&events->applicationEvents, &events->applicationFirst, mark->application);
  events->dropped = 0;
}

// The count may be out of date as soon as the lock is left.
JexSizeT ZelkaEndpointEventsGetCount(ZelkaEndpointEvents* events, bool library) {
  Hold hold(&events->lock);
  return Events::Size(library ? &events->libraryEvents : &events->applicationEvents);
}

bool ZelkaEndpointEventsComposeDeviceStatus(JexVector<JexString>* params, int32_t deviceType,
                                            bool on, int32_t muteType, const char* selectedName) {
  const char* kind = nullptr;
  // The kind is settled before anything is appended, so an unexpected device type leaves params
  // untouched.
  switch (deviceType) {
    case ZELKA_DEVICETYPE_LocalCamera: kind = "Camera"; break;
    case ZELKA_DEVICETYPE_LocalMicrophone: kind = "Mic"; break;
    case ZELKA_DEVICETYPE_LocalSpeaker: kind = "Speaker"; break;
    default:
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Unexpected device type %d",
                      (int)deviceType);
      return false;
  }
  if (!AppendText(params, on ? "On" : "Off")) return false;
  // Any mute type other than 1 and 2 is recorded as "Softmute". A microphone turned off with mute
  // type 1 and no selected name gives "Off", "Hardmute", "Mic", "None"; with type 2 it gives
  // "Off", "Mic", "None", so the kind's position depends on the mute type.
  if (muteType != 2 && !AppendText(params, muteType == 1 ? "Hardmute" : "Softmute")) return false;
  if (!AppendText(params, kind)) return false;
  return AppendText(params, selectedName != nullptr ? selectedName : "None");
}
