// The media half of a room membership: acquiring the media route (the
// `start` request to the room, answered by a `conf` notice naming the
// media router and the conference), stopping it, and the failures of that
// exchange. Everything runs under the membership's lock and session state;
// the listener is called with the lock released, inside the callback guard.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppmembership_impl.h"
#include "jex/xmpp/plugin/jexxmppmucmedia_gen.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"

namespace {

JexLogCategory Log_() { return JexSignalingGetLogCategory(); }

JexXmppMembership* Of_(JexRoomMembershipHandle* h) {
  return reinterpret_cast<JexXmppMembership*>(reinterpret_cast<char*>(h) -
                                              offsetof(JexXmppMembership, handle));
}

const char* SessionStateName_(int32_t state) {
  static const char* const kNames[] = {"IDLE",    "WAITCONNECTED", "GETTINGCONF",
                                       "WAITSTART", "INITIATING", "JOINING",
                                       "CONNECTED", "LEAVING",    "TERMINATING"};
  return state >= 0 && state < (int32_t)(sizeof kNames / sizeof *kNames) ? kNames[state]
                                                                          : "UNKNOWN";
}

// Under the lock: the new session state, logged.
void SetSessionState_(JexXmppMembership* m, int32_t state) {
  m->media.sessionState = state;
  JEX_LOG_DEBUG(Log_(), "Session state = %s", SessionStateName_(state));
}

// Under the lock: whether the watchdog is to run in this state.
bool Watched_(const JexXmppMembership* m) {
  const int32_t s = m->media.sessionState;
  return s == JEX_XMPPMEDIASESSION_WaitConnected || s == JEX_XMPPMEDIASESSION_GettingConf ||
         (m->media.wanted &&
          (s == JEX_XMPPMEDIASESSION_Initiating || s == JEX_XMPPMEDIASESSION_Joining));
}

void ReportFailure_(JexXmppMembership* m, int32_t reason) {
  JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->MediaEnableFailed != nullptr) (*l)->MediaEnableFailed(l, reason);
  });
}

// The route failed before media started: from the given state back to
// IDLE with the reason reported; nothing when the state has moved on.
void FailRoute_(JexXmppMembership* m, int32_t from, int32_t reason, const char* why) {
  JexCriticalSectionEnter(&m->lock);
  if (m->media.sessionState != from) {
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_INFO(Log_(), "Media route of %s: %s (ignored in %s)", JexStringGetCStr(&m->roomJid),
                 why, SessionStateName_(m->media.sessionState));
    return;
  }
  SetSessionState_(m, JEX_XMPPMEDIASESSION_Idle);
  m->media.wanted = false;
  m->media.failureReason = reason;
  JexCriticalSectionLeave(&m->lock);
  JexTimerStop(&m->media.watchdog);
  JEX_LOG_WARNING(Log_(), "Media route of %s failed (%d): %s", JexStringGetCStr(&m->roomJid),
                  reason, why);
  ReportFailure_(m, reason);
}

// Builds the start element: one ip per address, then the location.
bool BuildRequest_(JexXmppMembership* m, const JexVector<JexNetworkInterface>* interfaces,
                   const JexXmppMediaLocation* location, JexSharedPtr* out) {
  JexAllocator* a = m->allocator;
  if (JexXmppMucMediaStartConstructDefault(out, a) == nullptr) return false;
  JexVector<JexString> ips;
  JexVectorStringConstructN(&ips, 0, nullptr, a);
  bool ok = true;
  for (const JexNetworkInterface* i = interfaces != nullptr ? interfaces->begin : nullptr;
       ok && interfaces != nullptr && i != interfaces->end; ++i) {
    JexString text;
    JexStringConstructDefault(&text, a);
    const JexSocketAddress* s = &i->address;
    if (s->family == JEX_SOCKETADDRESS_FAMILY_IPV4) {
      char v4[16];
      JexSnprintf(v4, sizeof v4, "%u.%u.%u.%u", s->address[0], s->address[1], s->address[2],
                  s->address[3]);
      ok = JexStringAssignCStr(&text, v4) != nullptr;
    } else {
      ok = JexSocketAddressAppendHostToString(&text, s);
    }
    ok = ok && JexVectorStringPushBack(&ips, &text);
    JexStringDestruct(&text);
  }
  if (ok && ips.begin != ips.end) ok = JexXmppMucMediaStartSetIp(out, &ips) != nullptr;
  JexVectorStringDestruct(&ips);
  if (ok && location != nullptr) {
    char lat[40], lon[40];
    JexSnprintf(lat, sizeof lat, "%f", location->lat);
    JexSnprintf(lon, sizeof lon, "%f", location->lon);
    JexSharedPtr loc;
    ok = JexXmppMucMediaLocationConstructCStr(&loc, lat, lon, a) != nullptr;
    if (ok) {
      ok = JexXmppMucMediaStartSetLoc(out, &loc) != nullptr;
      JexXmppMucMediaLocationDestruct(&loc);
    }
  }
  if (!ok) JexXmppMucMediaStartDestruct(out);
  return ok;
}

void OnStartAnswer_(JexTransaction*, void* response, void* data) {
  JexXmppMembership* m = static_cast<JexXmppMembership*>(data);
  JexXmppIqAnswer answer;
  char why[96];
  bool ok = false;
  if (!JexXmppIqAnswerRead(response, &answer)) {
    JexSnprintf(why, sizeof why, "no answer to the start request");
  } else if (answer.attributes == nullptr) {
    JexSnprintf(why, sizeof why, "an answer without attributes");
  } else if (answer.attributes->type == JEX_XMPPIQATTRSTYPE_Error || answer.error != nullptr) {
    JexSnprintf(why, sizeof why, "the start request was refused (condition %u)",
                JexXmppIqAnswerGetCondition(&answer));
  } else if (answer.attributes->type != JEX_XMPPIQATTRSTYPE_Result) {
    JexSnprintf(why, sizeof why, "an answer that is not a result");
  } else {
    ok = true;
  }
  if (!ok) FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused, why);
  JexRefCountRelease(&m->ref);
}

// Sends an iq set with the payload to the occupant JID; with a callback
// it holds a reference until the answer.
bool SendToOccupant_(JexXmppMembership* m, JexSharedPtr* payload, bool answered) {
  JexString to;
  JexStringConstructDefault(&to, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  bool ok = JexStringAssign(&to, &m->occupantJid) != nullptr && !JexStringIsEmpty(&to);
  JexCriticalSectionLeave(&m->lock);
  const bool held = ok && answered;
  if (held) JexRefCountAddRef(&m->ref);
  ok = ok && JexXmppSignalingConnectionSendIqPayload(
                 JexXmppServiceGetConnection(m->service), JEX_XMPPIQATTRSTYPE_Set,
                 JexStringGetCStr(&to), payload, answered ? &OnStartAnswer_ : nullptr,
                 answered ? m : nullptr) != nullptr;
  if (!ok && held) JexRefCountRelease(&m->ref);
  JexStringDestruct(&to);
  return ok;
}

void SendStart_(JexXmppMembership* m) {
  JexSharedPtr start, payload;
  JexCriticalSectionEnter(&m->lock);
  bool ok = m->media.hasRequest;
  if (ok) JexSharedPtrConstructCopy(&start, &m->media.request);
  JexCriticalSectionLeave(&m->lock);
  if (ok) {
    ok = JexXmppIqPayloadConstructStart(&payload, &start, m->allocator) != nullptr;
    if (ok) {
      ok = SendToOccupant_(m, &payload, true);
      JexXmppIqPayloadDestruct(&payload);
    }
    JexSharedPtrDestruct(&start);
  }
  if (!ok)
    FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused,
               "the start request could not be sent");
}

void SendStop_(JexXmppMembership* m) {
  JexSharedPtr stop, payload;
  if (JexXmppMucMediaStopConstructDefault(&stop, m->allocator) == nullptr) return;
  if (JexXmppIqPayloadConstructStop(&payload, &stop, m->allocator) != nullptr) {
    if (!SendToOccupant_(m, &payload, false))
      JEX_LOG_WARNING(Log_(), "Media stop to %s not sent", JexStringGetCStr(&m->roomJid));
    JexXmppIqPayloadDestruct(&payload);
  }
  JexXmppMucMediaStopDestruct(&stop);
}

void OnWatchdog_(JexTimer*, void* data) {
  JexXmppMembership* m = static_cast<JexXmppMembership*>(data);
  JexCriticalSectionEnter(&m->lock);
  const int32_t state = m->media.sessionState;
  const bool watched = Watched_(m);
  JexCriticalSectionLeave(&m->lock);
  if (!watched) return;
  FailRoute_(m, state, JEX_XMPPMEDIAFAILURE_NoProgress, "no progress within the media period");
}

// Reads a decimal number that fills the whole text.
bool ReadSigned_(const char* text, int32_t* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = (int32_t)v;
  return true;
}
bool ReadUnsigned_(const char* text, uint32_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
  *out = (uint32_t)v;
  return true;
}
bool ReadDouble_(const char* text, double* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double v = strtod(text, &end);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// One prop into the tree; false (logged by the caller) when its value does
// not read as its type or the tree refuses the name.
bool AddProperty_(JexProperties* tree, const JexXmppMucMediaPropertyAttrs* pa) {
  const char* name = JexStringGetCStr(&pa->name);
  const char* value = JexStringGetCStr(&pa->value);
  if (name == nullptr || *name == '\0') return false;
  switch (pa->type) {
    case JEX_XMPPMUCMEDIAPROPERTYTYPE_String:
      return JexPropertiesSetStringCStr(tree, name, value != nullptr ? value : "", true);
    case JEX_XMPPMUCMEDIAPROPERTYTYPE_Bool:
      return JexPropertiesSetBool(tree, name, value != nullptr && strcmp(value, "true") == 0, true);
    case JEX_XMPPMUCMEDIAPROPERTYTYPE_Int: {
      int32_t v;
      return ReadSigned_(value, &v) && JexPropertiesSetInt(tree, name, v, true);
    }
    case JEX_XMPPMUCMEDIAPROPERTYTYPE_Uint: {
      uint32_t v;
      return ReadUnsigned_(value, &v) && JexPropertiesSetUint(tree, name, v, true);
    }
    case JEX_XMPPMUCMEDIAPROPERTYTYPE_Double: {
      double v;
      return ReadDouble_(value, &v) && JexPropertiesSetFloat64(tree, name, v, true);
    }
    default:
      return false;
  }
}

void ProcessConference_(JexXmppMembership* m, const JexSharedPtr* conf) {
  JexCriticalSectionEnter(&m->lock);
  if (m->media.sessionState != JEX_XMPPMEDIASESSION_GettingConf) {
    const int32_t state = m->media.sessionState;
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_INFO(Log_(), "Conference notice for %s ignored in %s", JexStringGetCStr(&m->roomJid),
                 SessionStateName_(state));
    return;
  }
  JexCriticalSectionLeave(&m->lock);
  JexReflectorContext route;
  if (JexReflectorContextConstructDefault(&route, m->allocator) == nullptr) {
    FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused,
               "out of memory for the media route");
    return;
  }
  // Without a media router there is nothing media could start with.
  if (!JexXmppMembershipReadMediaRoute(conf, &route)) {
    JexReflectorContextDestruct(&route);
    FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused,
               "a conference notice without a media router or conference id");
    return;
  }
  JexCriticalSectionEnter(&m->lock);
  const bool taken = m->media.sessionState == JEX_XMPPMEDIASESSION_GettingConf &&
                     JexReflectorContextAssign(&m->media.reflector, &route) != nullptr;
  if (taken) SetSessionState_(m, JEX_XMPPMEDIASESSION_WaitStart);
  JexCriticalSectionLeave(&m->lock);
  if (!taken) {
    JexReflectorContextDestruct(&route);
    FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused,
               "the media route could not be kept");
    return;
  }
  JexTimerStop(&m->media.watchdog);
  JEX_LOG_INFO(Log_(), "Media route of %s: router %s, conference %s", JexStringGetCStr(&m->roomJid),
               JexStringGetCStr(&route.reflector), JexStringGetCStr(&route.id));
  JexReflectorContextDestruct(&route);
  JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->ReflectorAcquired != nullptr) (*l)->ReflectorAcquired(l, 0);
  });
}

void ProcessMediaState_(JexXmppMembership* m, const JexSharedPtr* state) {
  const JexXmppMucMediaStateElement* e = (const JexXmppMucMediaStateElement*)state->object;
  const JexXmppMucMediaStateAttrs* sa =
      e != nullptr ? (const JexXmppMucMediaStateAttrs*)e->attributes.object : nullptr;
  if (sa == nullptr) return;
  if (sa->media == JEX_XMPPMUCMEDIASTATEATTRSMEDIA_Conference_failed)
    FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused,
               "the room reports that the conference failed");
}

}  // namespace

extern "C" {

bool JexXmppMembershipReadMediaRoute(const JexSharedPtr* conf, JexReflectorContext* out) {
  const JexXmppMucMediaConferenceElement* e =
      conf != nullptr ? (const JexXmppMucMediaConferenceElement*)conf->object : nullptr;
  const JexXmppMucMediaConferenceAttrs* ca =
      e != nullptr ? (const JexXmppMucMediaConferenceAttrs*)e->attributes.object : nullptr;
  const JexXmppMucMediaConferenceContent* cc =
      e != nullptr ? (const JexXmppMucMediaConferenceContent*)e->content.object : nullptr;
  if (ca == nullptr || JexStringIsEmpty(&ca->reflector) || JexStringIsEmpty(&ca->id)) return false;
  if (JexStringAssign(&out->reflector, &ca->reflector) == nullptr ||
      JexStringAssign(&out->id, &ca->id) == nullptr)
    return false;
  for (const JexSharedPtr* p = cc != nullptr ? cc->prop.begin : nullptr;
       cc != nullptr && p != cc->prop.end; ++p) {
    const JexXmppMucMediaPropertyElement* pe = (const JexXmppMucMediaPropertyElement*)p->object;
    const JexXmppMucMediaPropertyAttrs* pa =
        pe != nullptr ? (const JexXmppMucMediaPropertyAttrs*)pe->attributes.object : nullptr;
    if (pa == nullptr || !AddProperty_(&out->properties, pa))
      JEX_LOG_WARNING(Log_(), "Conference property %s of %s skipped: not a valid %s",
                      pa != nullptr ? JexStringGetCStr(&pa->name) : "(none)",
                      JexStringGetCStr(&ca->id),
                      pa != nullptr ? JexXmppMucMediaPropertyTypeToString(pa->type) : "property");
  }
  return true;
}

bool JexXmppMembershipMediaConstruct(JexXmppMembership* m) {
  m->media.sessionState = JEX_XMPPMEDIASESSION_Idle;
  m->media.period = JEX_XMPPMEMBERSHIP_MEDIA_PERIOD;
  m->media.hasRequest = false;
  if (JexReflectorContextConstructDefault(&m->media.reflector, m->allocator) == nullptr)
    return false;
  if (JexTimerConstruct(&m->media.watchdog, &OnWatchdog_, m, m->service->timerManager) == nullptr) {
    JexReflectorContextDestruct(&m->media.reflector);
    return false;
  }
  return true;
}

void JexXmppMembershipMediaDestruct(JexXmppMembership* m) {
  JexTimerDestruct(&m->media.watchdog);
  if (m->media.hasRequest) JexXmppMucMediaStartDestruct(&m->media.request);
  m->media.hasRequest = false;
  JexReflectorContextDestruct(&m->media.reflector);
}

bool JexXmppMembershipMediaGetReflector(JexRoomMembershipHandle* h,
                                        const JexVector<JexNetworkInterface>* interfaces,
                                        void* location) {
  JexXmppMembership* m = Of_(h);
  JexSharedPtr request;
  if (!BuildRequest_(m, interfaces, static_cast<const JexXmppMediaLocation*>(location), &request)) {
    JEX_LOG_ERROR(Log_(), "Media request for %s not built: out of memory",
                  JexStringGetCStr(&m->roomJid));
    return true;
  }
  JexCriticalSectionEnter(&m->lock);
  if (m->media.sessionState != JEX_XMPPMEDIASESSION_Idle) {
    const int32_t state = m->media.sessionState;
    JexCriticalSectionLeave(&m->lock);
    JexXmppMucMediaStartDestruct(&request);
    JEX_LOG_INFO(Log_(), "Media route of %s already asked for (%s)", JexStringGetCStr(&m->roomJid),
                 SessionStateName_(state));
    return true;
  }
  if (m->media.hasRequest) JexXmppMucMediaStartDestruct(&m->media.request);
  m->media.request = request;
  m->media.hasRequest = true;
  m->media.wanted = true;
  m->media.failureReason = JEX_XMPPMEDIAFAILURE_Stopped;
  const bool in = m->state == JEX_XMPPMEMBERSHIP_In;
  SetSessionState_(m, in ? JEX_XMPPMEDIASESSION_GettingConf : JEX_XMPPMEDIASESSION_WaitConnected);
  const JexTime period = m->media.period;
  JexCriticalSectionLeave(&m->lock);
  JexTimerStart(&m->media.watchdog, period);
  if (in) SendStart_(m);
  return true;
}

void JexXmppMembershipMediaOnEntered(JexXmppMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  const bool waiting = m->media.sessionState == JEX_XMPPMEDIASESSION_WaitConnected;
  if (waiting) SetSessionState_(m, JEX_XMPPMEDIASESSION_GettingConf);
  JexCriticalSectionLeave(&m->lock);
  if (waiting) SendStart_(m);
}

void JexXmppMembershipMediaStop(JexRoomMembershipHandle* h) {
  JexXmppMembership* m = Of_(h);
  JexCriticalSectionEnter(&m->lock);
  const int32_t state = m->media.sessionState;
  if (!m->media.wanted) {
    JexCriticalSectionLeave(&m->lock);
    return;
  }
  m->media.wanted = false;
  const bool beforeRoute = state == JEX_XMPPMEDIASESSION_WaitConnected ||
                           state == JEX_XMPPMEDIASESSION_GettingConf ||
                           state == JEX_XMPPMEDIASESSION_WaitStart;
  if (beforeRoute) SetSessionState_(m, JEX_XMPPMEDIASESSION_Idle);
  m->media.failureReason = JEX_XMPPMEDIAFAILURE_Stopped;
  JexCriticalSectionLeave(&m->lock);
  JexTimerStop(&m->media.watchdog);
  if (!beforeRoute) return;
  ReportFailure_(m, JEX_XMPPMEDIAFAILURE_Stopped);
  if (state != JEX_XMPPMEDIASESSION_WaitConnected) SendStop_(m);
}

void JexXmppMembershipMediaOnLeave(JexXmppMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  const int32_t state = m->media.sessionState;
  const bool beforeRoute = state == JEX_XMPPMEDIASESSION_WaitConnected ||
                           state == JEX_XMPPMEDIASESSION_GettingConf ||
                           state == JEX_XMPPMEDIASESSION_WaitStart;
  if (beforeRoute) {
    m->media.wanted = false;
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Idle);
  }
  JexCriticalSectionLeave(&m->lock);
  if (beforeRoute) JexTimerStop(&m->media.watchdog);
}

void JexXmppMembershipMediaOnTerminate(JexXmppMembership* m) {
  JexXmppMembershipMediaOnLeave(m);
  JexTimerStop(&m->media.watchdog);
}

void JexXmppMembershipProcessMediaNotice(JexRoomMembershipHandle* membership,
                                         const JexSharedPtr* iq) {
  JexXmppMembership* m = Of_(membership);
  const JexXmppIqElement* e = iq != nullptr ? (const JexXmppIqElement*)iq->object : nullptr;
  if (e == nullptr) return;
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const JexXmppIqPayloadRecord* r = (const JexXmppIqPayloadRecord*)p->object;
    if (r == nullptr) continue;
    if (r->kind == JEX_XMPPIQPAYLOAD_CONFERENCE) ProcessConference_(m, &r->conference);
    if (r->kind == JEX_XMPPIQPAYLOAD_STATE) ProcessMediaState_(m, &r->state);
  }
}

int32_t JexXmppMembershipGetSessionState(JexRoomMembershipHandle* membership) {
  JexXmppMembership* m = Of_(membership);
  JexCriticalSectionEnter(&m->lock);
  const int32_t state = m->media.sessionState;
  JexCriticalSectionLeave(&m->lock);
  return state;
}

bool JexXmppMembershipGetMediaRoute(JexRoomMembershipHandle* membership, JexReflectorContext* out) {
  JexXmppMembership* m = Of_(membership);
  JexCriticalSectionEnter(&m->lock);
  const bool ok = !JexStringIsEmpty(&m->media.reflector.reflector) &&
                  JexReflectorContextAssign(out, &m->media.reflector) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

void JexXmppMembershipSetMediaPeriod(JexRoomMembershipHandle* membership, JexTime period) {
  JexXmppMembership* m = Of_(membership);
  JexCriticalSectionEnter(&m->lock);
  m->media.period = period;
  JexCriticalSectionLeave(&m->lock);
}

}  // extern "C"
