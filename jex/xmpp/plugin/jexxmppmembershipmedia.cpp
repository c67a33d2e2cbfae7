// The media half of a room membership: acquiring the media route (the
// `start` request to the room, answered by a `conf` notice naming the
// media router and the conference), starting media (a Jingle session with
// the media router; once it is accepted, a conference-control member over
// the XMPP stream that joins the conference), forwarding the engine's
// requests to those two, stopping media, and the failures of every step.
// Everything runs under the membership's lock and session state; the
// listener, the session and the member are called with the lock released
// (the listener inside the callback guard). While a media session is
// attached the membership holds a reference on itself, dropped at the end
// of media, so that the session's and member's listeners never outlive it.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/signaling/jexsignalingconversions.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/xmpp/plugin/jexjinglesession.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppmembership_impl.h"
#include "jex/xmpp/plugin/jexxmppmucmedia_gen.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"

using namespace jexmembership;

namespace {

// The table is indexed by the numeric state, so its order has to follow the values of the
// JEX_XMPPMEDIASESSION constants, and a new state needs its name at the same position. A value
// below 0 or past the last entry gives "UNKNOWN" instead of reading outside the array.
const char* SessionStateName_(int32_t state) {
  static const char* const kNames[] = {"IDLE",    "WAITCONNECTED", "GETTINGCONF",
                                       "WAITSTART", "INITIATING", "JOINING",
                                       "CONNECTED", "LEAVING",    "TERMINATING"};
  return state >= 0 && state < (int32_t)(sizeof kNames / sizeof *kNames) ? kNames[state]
                                                                          : "UNKNOWN";
}

// Under the lock: the new session state, logged.
void SetSessionState_(JexXmppMembership* m, int32_t state) {
  // Only the field and the log change here. The caller starts or stops the watchdog itself, after
  // it has released the lock.
  m->media.sessionState = state;
  JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "Session state = %s", SessionStateName_(state));
}

// Under the lock: whether the watchdog is to run in this state.
bool Watched_(const JexXmppMembership* m) {
  // A route being fetched is watched whatever the wanted flag says, while an exchange with the
  // router is watched only as long as media is still wanted. WaitStart is left out because there
  // the next step is the engine's, and Leaving and Terminating because media is already on its way
  // out.
  const int32_t s = m->media.sessionState;
  return s == JEX_XMPPMEDIASESSION_WaitConnected || s == JEX_XMPPMEDIASESSION_GettingConf ||
         (m->media.wanted &&
          (s == JEX_XMPPMEDIASESSION_Initiating || s == JEX_XMPPMEDIASESSION_Joining));
}

// Goes through the membership's tell helper, so it must be called without the lock. The listener
// may leave this entry null, in which case the failure is told to nobody.
void ReportFailure_(JexXmppMembership* m, int32_t reason) {
  JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->MediaEnableFailed != nullptr) (*l)->MediaEnableFailed(l, reason);
  });
}

// The route failed before media started: from the given state back to
// IDLE with the reason reported; nothing when the state has moved on.
void FailRoute_(JexXmppMembership* m, int32_t from, int32_t reason, const char* why) {
  // The check against the expected state settles races between the watchdog, the answer, the
  // notices and the loss of the room. Whichever comes first moves the state to Idle, and the
  // others find a different state and only log, so one failed route gives one report.
  JexCriticalSectionEnter(&m->lock);
  if (m->media.sessionState != from) {
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "Media route of %s: %s (ignored in %s)",
                 JexStringGetCStr(&m->roomJid), why, SessionStateName_(m->media.sessionState));
    return;
  }
  // State, wanted flag and reason change together under the lock, before the listener hears of it.
  // A listener that asks for a new route from inside the report therefore finds Idle and is
  // accepted.
  SetSessionState_(m, JEX_XMPPMEDIASESSION_Idle);
  m->media.wanted = false;
  m->media.failureReason = reason;
  JexCriticalSectionLeave(&m->lock);
  JexTimerStop(&m->media.watchdog);
  JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Media route of %s failed (%d): %s",
                  JexStringGetCStr(&m->roomJid), reason, why);
  ReportFailure_(m, reason);
}

// Builds the start element: one ip per address, then the location.
bool BuildRequest_(JexXmppMembership* m, const JexVector<JexNetworkInterface>* interfaces,
                   const JexXmppMediaLocation* location, JexSharedPtr* out) {
  // On true the caller owns the element in out and must destruct it or hand it on. On false
  // nothing is left to free, because the element is destructed here on a later failure.
  JexAllocator* a = m->allocator;
  if (JexXmppMucMediaStartConstructDefault(out, a) == nullptr) return false;
  JexVector<JexString> ips;
  JexVectorStringConstructN(&ips, 0, nullptr, a);
  bool ok = true;
  // A null interface list is allowed and runs no round. The ok flag ends the loop at the first
  // address that fails, so a partial list is never set on the element.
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
    // Destructed on the failing rounds as well, since the loop ends through its condition and not
    // through a break.
    JexStringDestruct(&text);
  }
  // With no addresses the element carries no ip at all, which is not counted as a failure.
  if (ok && ips.begin != ips.end) ok = JexXmppMucMediaStartSetIp(out, &ips) != nullptr;
  JexVectorStringDestruct(&ips);
  if (ok && location != nullptr) {
    char lat[40], lon[40];
    // The format gives six decimals, so a latitude of 47.5 goes out as "47.500000".
    JexSnprintf(lat, sizeof lat, "%f", location->lat);
    JexSnprintf(lon, sizeof lon, "%f", location->lon);
    JexSharedPtr loc;
    ok = JexXmppMucMediaLocationConstructCStr(&loc, lat, lon, a) != nullptr;
    if (ok) {
      ok = JexXmppMucMediaStartSetLoc(out, &loc) != nullptr;
      // The local pointer is given up whether or not the element took it, so only the element's
      // own hold on the location remains.
      JexXmppMucMediaLocationDestruct(&loc);
    }
  }
  if (!ok) JexXmppMucMediaStartDestruct(out);
  return ok;
}

// A refused start that says the room does not know the user (its host
// restarted without it): once per route, the start waits for the room to
// be entered again (GettingConf back to WaitConnected). True when it waits.
bool StrangerRefused_(JexXmppMembership* m, const JexXmppIqAnswer* answer) {
  if (answer->attributes == nullptr || answer->attributes->type != JEX_XMPPIQATTRSTYPE_Error)
    return false;
  const uint32_t condition = JexXmppIqAnswerGetCondition(answer);
  if (condition != JEX_XMPPSTANZAERRORCONDITION_FORBIDDEN && !JexXmppMembershipForgotten(condition))
    return false;
  // The flag, the room state and the session state are tested and changed in one locked step. If
  // the route was stopped or failed meanwhile, the state is no longer GettingConf and the refusal
  // is handled as an ordinary one.
  JexCriticalSectionEnter(&m->lock);
  const bool waits = !m->media.enteredAgain && m->state == JEX_XMPPMEMBERSHIP_In &&
                     m->media.sessionState == JEX_XMPPMEDIASESSION_GettingConf;
  if (waits) {
    // Set before the room is entered again, so a second refusal of the same route fails it instead
    // of looping between entering and asking. A new route request sets the flag afresh.
    m->media.enteredAgain = true;
    SetSessionState_(m, JEX_XMPPMEDIASESSION_WaitConnected);
  }
  JexCriticalSectionLeave(&m->lock);
  return waits;
}

// Runs for the answer to a start request sent by SendStart_. A good result changes no state: the
// route stays in GettingConf until the conference notice arrives, and the watchdog keeps running
// for it.
void OnStartAnswer_(JexTransaction*, void* response, void* data) {
  JexXmppMembership* m = static_cast<JexXmppMembership*>(data);
  JexXmppIqAnswer answer;
  char why[96];
  bool ok = false;
  if (!JexXmppIqAnswerRead(response, &answer)) {
    JexSnprintf(why, sizeof why, "no answer to the start request");
  } else if (answer.attributes == nullptr) {
    // The attributes are tested for null before the branches below read their type, so the order
    // of these branches matters. An answer with an error element counts as refused even if its
    // type does not say error.
    JexSnprintf(why, sizeof why, "an answer without attributes");
  } else if (answer.attributes->type == JEX_XMPPIQATTRSTYPE_Error || answer.error != nullptr) {
    JexSnprintf(why, sizeof why, "the start request was refused (condition %u)",
                JexXmppIqAnswerGetCondition(&answer));
  } else if (answer.attributes->type != JEX_XMPPIQATTRSTYPE_Result) {
    JexSnprintf(why, sizeof why, "an answer that is not a result");
  } else {
    ok = true;
  }
  if (!ok && StrangerRefused_(m, &answer)) {
    JEX_LOG_WARNING(
        JexSignalingGetLogCategory(),
        "Media start in %s refused as from a stranger (condition %u): entering the room again",
        JexStringGetCStr(&m->roomJid), JexXmppIqAnswerGetCondition(&answer));
    // StrangerRefused_ has already put the state back to WaitConnected, so a failure to enter
    // again has to be reported from there. From GettingConf it would be ignored and the route
    // would hang until the watchdog.
    if (!JexXmppMembershipEnterAgain(m, true))
      FailRoute_(m, JEX_XMPPMEDIASESSION_WaitConnected, JEX_XMPPMEDIAFAILURE_Refused,
                 "the room could not be entered again");
  } else if (!ok) {
    FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused, why);
  }
  // Gives back the reference taken for the answer. It may be the last one, so nothing may touch
  // the membership after this line.
  JexRefCountRelease(&m->ref);
}

// Sends an iq set with the payload to the occupant JID; with a callback
// it holds a reference until the answer.
bool SendToOccupant_(JexXmppMembership* m, JexSharedPtr* payload, bool answered) {
  // The occupant JID is copied under the lock, and the iq is sent from the copy with the lock
  // released. An empty JID, as before the room gave us one, makes the send fail without an iq
  // going out.
  JexString to;
  JexStringConstructDefault(&to, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  bool ok = JexStringAssign(&to, &m->occupantJid) != nullptr && !JexStringIsEmpty(&to);
  JexCriticalSectionLeave(&m->lock);
  ok = ok && JexXmppMembershipSendIq(m, JEX_XMPPIQATTRSTYPE_Set, JexStringGetCStr(&to), payload,
                                     answered ? &OnStartAnswer_ : nullptr);
  JexStringDestruct(&to);
  return ok;
}

// Expects the state to be GettingConf already, because a failure to send is reported from that
// state. It is used for the first start and again after the room has been entered anew.
void SendStart_(JexXmppMembership* m) {
  JexSharedPtr start, payload;
  JexCriticalSectionEnter(&m->lock);
  bool ok = m->media.hasRequest;
  // A counted copy keeps the element alive during the send, since a later route request may
  // destruct the stored one once the state is back at Idle.
  if (ok) JexSharedPtrConstructCopy(&start, &m->media.request);
  JexCriticalSectionLeave(&m->lock);
  if (ok) {
    ok = JexXmppIqPayloadConstructStart(&payload, &start, m->allocator) != nullptr;
    if (ok) {
      ok = SendToOccupant_(m, &payload, true);
      JexXmppIqPayloadDestruct(&payload);
    }
    // Drops only the copy. The stored request stays with the membership so that the same start can
    // be sent once more after a new entry.
    JexSharedPtrDestruct(&start);
  }
  if (!ok)
    FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused,
               "the start request could not be sent");
}

// The stop is best effort: no answer is asked for, no reference is held for one, and a failed send
// is only logged. Callers go on with the end of media either way.
void SendStop_(JexXmppMembership* m) {
  JexSharedPtr stop, payload;
  if (JexXmppMucMediaStopConstructDefault(&stop, m->allocator) == nullptr) return;
  if (JexXmppIqPayloadConstructStop(&payload, &stop, m->allocator) != nullptr) {
    if (!SendToOccupant_(m, &payload, false))
      JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Media stop to %s not sent",
                      JexStringGetCStr(&m->roomJid));
    JexXmppIqPayloadDestruct(&payload);
  }
  JexXmppMucMediaStopDestruct(&stop);
}

// Declared ahead because the watchdog below ends media too. The default argument belongs to this
// first declaration and may not be repeated at the definition.
void EndMedia_(JexXmppMembership* m, bool report = true);

// Fires when a period has passed without the step being done. The state is looked at again here
// because the timer may fire just as the exchange moves on, in which case neither branch runs.
void OnWatchdog_(JexTimer*, void* data) {
  JexXmppMembership* m = static_cast<JexXmppMembership*>(data);
  // Held to the end: the end of media and a failed route may drop the
  // references others held.
  if (!JexRefCountTryAddRef(&m->ref)) return;
  JexCriticalSectionEnter(&m->lock);
  const int32_t state = m->media.sessionState;
  const bool watched = Watched_(m);
  const bool started = watched && (state == JEX_XMPPMEDIASESSION_Initiating ||
                                   state == JEX_XMPPMEDIASESSION_Joining);
  // Set under the same lock as the check, before EndMedia_ reads it, so the listener is told of
  // missing progress and not of the reason stored when media was started.
  if (started) m->media.failureReason = JEX_XMPPMEDIAFAILURE_NoProgress;
  JexCriticalSectionLeave(&m->lock);
  if (watched && !started) {
    // Passes the state read above. If the route has moved on since the lock was released,
    // FailRoute_ sees the difference and leaves it alone.
    FailRoute_(m, state, JEX_XMPPMEDIAFAILURE_NoProgress, "no progress within the media period");
  } else if (started) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Media of %s made no progress in %s",
                    JexStringGetCStr(&m->roomJid), SessionStateName_(state));
    EndMedia_(m);
  }
  JexRefCountRelease(&m->ref);
}

// Reads a decimal number that fills the whole text.
bool ReadSigned_(const char* text, int32_t* out) {
  // Empty text is refused first, because strtoll would give 0 for it with the end pointer at the
  // terminator, which would pass the test below.
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  // Three things must hold: no overflow of long long, nothing left after the digits, and a value
  // that fits 32 bits. "-5" reads as -5, while "12x" and "2147483648" are refused.
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = (int32_t)v;
  return true;
}
bool ReadMediaUnsigned_(const char* text, uint32_t* out) {
  // A leading minus is refused by hand because strtoull accepts it and wraps the value:
  // "-18446744073709551615" would come out as 1 without an error and pass the range test.
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 10);
  // The range test is needed besides errno because unsigned long long is wider than the target:
  // "4294967295" is taken, while "4294967296" parses without error and is refused here.
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
  *out = (uint32_t)v;
  return true;
}
bool ReadDouble_(const char* text, double* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double v = strtod(text, &end);
  // A value out of range for double, such as "1e999", sets errno and is refused. Other forms that
  // strtod knows, such as "1e3", are accepted as long as they fill the text.
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// One prop into the tree; false (logged by the caller) when its value does
// not read as its type or the tree refuses the name.
bool AddProperty_(JexProperties* tree, const JexXmppMucMediaPropertyAttrs* pa) {
  // The name must be present and not empty for each type. What happens with a bad value differs by
  // type: the numeric types refuse it, the other two take a substitute.
  const char* name = JexStringGetCStr(&pa->name);
  const char* value = JexStringGetCStr(&pa->value);
  if (name == nullptr || *name == '\0') return false;
  switch (pa->type) {
    case JEX_XMPPMUCMEDIAPROPERTYTYPE_String:
      // A missing value is stored as the empty string rather than refused.
      return JexPropertiesSetStringCStr(tree, name, value != nullptr ? value : "", true);
    case JEX_XMPPMUCMEDIAPROPERTYTYPE_Bool:
      // Only the exact text "true" gives true. "1", "TRUE" and a missing value are all stored as
      // false, and none of them counts as an error.
      return JexPropertiesSetBool(tree, name, value != nullptr && strcmp(value, "true") == 0, true);
    case JEX_XMPPMUCMEDIAPROPERTYTYPE_Int: {
      int32_t v;
      return ReadSigned_(value, &v) && JexPropertiesSetInt(tree, name, v, true);
    }
    case JEX_XMPPMUCMEDIAPROPERTYTYPE_Uint: {
      uint32_t v;
      return ReadMediaUnsigned_(value, &v) && JexPropertiesSetUint(tree, name, v, true);
    }
    case JEX_XMPPMUCMEDIAPROPERTYTYPE_Double: {
      double v;
      return ReadDouble_(value, &v) && JexPropertiesSetFloat64(tree, name, v, true);
    }
    default:
      return false;
  }
}

// Takes a conference notice only while one is awaited. The state is checked here to skip late or
// repeated notices, and again when the route is stored, because the lock is released while the
// notice is read.
void ProcessConference_(JexXmppMembership* m, const JexSharedPtr* conf) {
  JexCriticalSectionEnter(&m->lock);
  if (m->media.sessionState != JEX_XMPPMEDIASESSION_GettingConf) {
    const int32_t state = m->media.sessionState;
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "Conference notice for %s ignored in %s",
                 JexStringGetCStr(&m->roomJid), SessionStateName_(state));
    return;
  }
  JexCriticalSectionLeave(&m->lock);
  JexRoomReflector route;
  if (JexReflectorContextConstructDefault(&route, m->allocator) == nullptr) {
    FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused,
               "out of memory for the media route");
    return;
  }
  // Without a media router there is nothing media could start with.
  if (!JexXmppMembershipReadMediaRoute(conf, &route)) {
    // The local route is destructed on each way out. Reading into it first means a notice that
    // turns out to be incomplete leaves the stored route untouched.
    JexReflectorContextDestruct(&route);
    FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused,
               "a conference notice without a media router or conference id");
    return;
  }
  JexCriticalSectionEnter(&m->lock);
  // The state test comes first, so the stored route is overwritten only for a route still being
  // waited for. If the test fails because the route was stopped meanwhile, the FailRoute_ call
  // below only logs.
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
  // The route is complete and the engine may take as long as it likes to start media, so the
  // watchdog rests until MediaStart arms it again.
  JexTimerStop(&m->media.watchdog);
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "Media route of %s: router %s, conference %s",
               JexStringGetCStr(&m->roomJid), JexStringGetCStr(&route.reflector),
               JexStringGetCStr(&route.id));
  JexReflectorContextDestruct(&route);
  // Told after the state is WaitStart and the lock is free, so the listener can start media from
  // inside this call.
  JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->ReflectorAcquired != nullptr) (*l)->ReflectorAcquired(l, 0);
  });
}

// Of the states a room can report, only a failed conference has an effect, and only while the
// conference notice is awaited. Once a route is there, the session and the member report their own
// failures.
void ProcessMediaState_(JexXmppMembership* m, const JexSharedPtr* state) {
  const JexXmppMucMediaStateElement* e = (const JexXmppMucMediaStateElement*)state->object;
  const JexXmppMucMediaStateAttrs* sa =
      e != nullptr ? (const JexXmppMucMediaStateAttrs*)e->attributes.object : nullptr;
  if (sa == nullptr) return;
  if (sa->media == JEX_XMPPMUCMEDIASTATEATTRSMEDIA_Conference_failed)
    FailRoute_(m, JEX_XMPPMEDIASESSION_GettingConf, JEX_XMPPMEDIAFAILURE_Refused,
               "the room reports that the conference failed");
}

// ---- Starting media: the Jingle session and the conference member

JexXmppMembership* FromSession_(JexJingleSessionListener* l) {
  // Steps back from the embedded listener to the membership that contains it. This works only for
  // the sessionListener field of a membership, which is the one handed to the session in
  // MediaStart.
  return reinterpret_cast<JexXmppMembership*>(reinterpret_cast<char*>(l) -
                                              offsetof(JexXmppMembership, media.sessionListener));
}

JexXmppMembership* FromMember_(JexCmcpMemberListener* l) {
  // The same step back for the memberListener field, so the two listeners must not be mixed up:
  // each has its own offset.
  return reinterpret_cast<JexXmppMembership*>(reinterpret_cast<char*>(l) -
                                              offsetof(JexXmppMembership, media.memberListener));
}

// Under the lock: the name the media session and the member carry.
const JexString* MediaName_(JexXmppMembership* m) {
  // Returns a pointer into the membership, not a copy. The callers assign it to a string of their
  // own before they leave the lock.
  return !JexStringIsEmpty(&m->displayName) ? &m->displayName : &m->nickname;
}

// The end of media: back to IDLE with the session and member detached,
// then one report (media stopped with the disable reason when media had
// been connected, else media failed with the failure reason), then the
// member closed and the session ended. Nothing when no media is attached;
// no report when the membership is being torn down.
void EndMedia_(JexXmppMembership* m, bool report) {
  // The caller must hold a reference on the membership, because the one given back at the end may
  // be the last of the others.
  JexCriticalSectionEnter(&m->lock);
  JexJingleSession* session = m->media.session;
  JexCmcpMember* member = m->media.member;
  // The session pointer decides who ends media. Of several callers, the first takes it and clears
  // it under the lock, and the rest see null and return, so there is one report and one release.
  const bool attached = session != nullptr;
  const bool connected = m->media.connected;
  // Read together with the pointers, before the fields are reset. A failure reason left at Stopped
  // thus reaches the listener as MediaEnableFailed with Stopped when media was called off before
  // it connected.
  const int32_t reason = connected ? m->media.disableReason : m->media.failureReason;
  if (attached) {
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Idle);
    m->media.session = nullptr;
    m->media.member = nullptr;
    m->media.connected = false;
    m->media.wanted = false;
  }
  JexCriticalSectionLeave(&m->lock);
  if (!attached) return;
  JexTimerStop(&m->media.watchdog);
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "Media of %s ended (%s %d)",
               JexStringGetCStr(&m->roomJid), connected ? "disabled" : "failed", reason);
  if (report)
    JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
      // Only one of the two calls can be made, as the conditions exclude each other. The state is
      // already Idle, so the listener may ask for a new route from here.
      if (connected && (*l)->MediaStopped != nullptr) (*l)->MediaStopped(l, reason);
      if (!connected && (*l)->MediaEnableFailed != nullptr) (*l)->MediaEnableFailed(l, reason);
    });
  // The reference that the membership held moved to the local pointer when the field was cleared,
  // so it is released here. The member is null if media ended before joining or if a refused join
  // already took it out.
  if (member != nullptr) {
    JexCmcpMemberClose(member);
    JexCmcpMemberRelease(member);
  }
  // A session still running is ended towards the router as well.
  JexJingleSessionTerminate_(session);
  // Both calls run with the session already detached. A completion that arrives for it afterwards
  // finds a different session in the membership and does nothing.
  JexJingleSessionStop(session);
  JexJingleSessionRelease(session);
  JexRefCountRelease(&m->ref);  // the one taken when the session was attached
}

// Ends the session; when no asynchronous termination starts, media ends
// at once.
void TerminateSession_(JexXmppMembership* m, JexJingleSession* session) {
  // Callers move the state to Terminating first. On true the terminateCompleted listener ends
  // media later, and it does so only when it finds that state.
  if (!JexJingleSessionTerminate_(session)) EndMedia_(m);
}

// The attached session with a reference, or null.
JexJingleSession* TakeSession_(JexXmppMembership* m) {
  // Must be called under the lock: between reading the pointer and adding the reference, EndMedia_
  // could otherwise release the session. The caller releases what it gets.
  JexJingleSession* s = m->media.session;
  if (s != nullptr) JexJingleSessionAddRef(s);
  return s;
}

// Same rule as for the session: under the lock, null when no member is attached, and the caller
// owes a release.
JexCmcpMember* TakeMember_(JexXmppMembership* m) {
  JexCmcpMember* c = m->media.member;
  if (c != nullptr) JexCmcpMemberAddRef(c);
  return c;
}

// Asks the session for what the other side can do and passes it on if there is anything to pass.
// The listener gets a pointer to a local object that is destructed on return, so it must not keep
// it.
void ReportCapabilities_(JexXmppMembership* m, JexJingleSession* session) {
  JexSessionCapabilities remote;
  JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, m->allocator);
  if (JexJingleSessionGetRemoteCapabilities(session, &remote))
    JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
      if ((*l)->RemoteCapabilities != nullptr) (*l)->RemoteCapabilities(l, &remote);
    });
  JexSessionCapabilitiesDestruct(&remote);
}

// The media router accepted the session: the conference member joins.
void OnSessionAccepted_(JexXmppMembership* m, JexJingleSession* session) {
  // Works in three steps: copy what the member needs under the lock, create the member without the
  // lock, then take the lock again and attach it if nothing has changed. The copies are needed
  // because the fields may change as soon as the lock is free.
  JexString router, conference, name, sid;
  JexStringConstructDefault(&router, m->allocator);
  JexStringConstructDefault(&conference, m->allocator);
  JexStringConstructDefault(&name, m->allocator);
  JexStringConstructDefault(&sid, m->allocator);
  JexJingleSessionGetId(session, &sid);
  JexCriticalSectionEnter(&m->lock);
  // Guards against a late callback of a session that is no longer attached, or one whose exchange
  // has already moved on.
  const bool ours =
      m->media.sessionState == JEX_XMPPMEDIASESSION_Initiating && m->media.session == session;
  const bool wanted = m->media.wanted;
  bool copied = JexStringAssign(&router, &m->media.reflector.reflector) != nullptr &&
                JexStringAssign(&conference, &m->media.reflector.id) != nullptr &&
                JexStringAssign(&name, MediaName_(m)) != nullptr;
  JexString parameter;
  JexStringConstructCopy(&parameter, &m->media.conferenceParameter);
  // Media was stopped while the offer was out. Going to Terminating here lets terminateCompleted
  // finish the job, and no member is created.
  if (ours && !wanted) SetSessionState_(m, JEX_XMPPMEDIASESSION_Terminating);
  JexCriticalSectionLeave(&m->lock);
  JexCmcpMember* member = nullptr;
  if (ours && wanted && copied) {
    // The member gets the id of the Jingle session along with the conference id, and the name that
    // the media session carries.
    member = JexXmppServiceCreateCmcpMember(
        JexXmppServiceGetInterface(m->service), JexStringGetCStr(&router), JexStringGetCStr(&name),
        JexStringGetCStr(&conference), nullptr, 0, JexStringGetCStr(&sid));
    if (member != nullptr) {
      JexCmcpMemberSetDisplayText(member, JexStringGetCStr(&name));
      if (!JexStringIsEmpty(&parameter))
        JexCmcpMemberSetMetaData(member, JexStringGetCStr(&parameter));
    }
  }
  // The strings are destructed before the early returns below, so those need no clean-up of their
  // own.
  JexStringDestruct(&parameter);
  JexStringDestruct(&sid);
  JexStringDestruct(&name);
  JexStringDestruct(&conference);
  JexStringDestruct(&router);
  if (!ours) return;
  if (!wanted) {
    TerminateSession_(m, session);
    return;
  }
  // Stored only while the exchange is still this one and still wanted.
  JexCriticalSectionEnter(&m->lock);
  // The lock was free during the creation, so a stop, a leave or the end of the session may have
  // come in between. All the conditions are tested again before the member is attached.
  const bool joining = member != nullptr && m->media.wanted &&
                       m->media.sessionState == JEX_XMPPMEDIASESSION_Initiating &&
                       m->media.session == session;
  if (joining) {
    m->media.member = member;
    // The creation's reference now belongs to the membership. This second one is for the rest of
    // this call, since EndMedia_ on another thread may release the first, and it is dropped on the
    // last line.
    JexCmcpMemberAddRef(member);
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Joining);
  } else if (m->media.sessionState == JEX_XMPPMEDIASESSION_Initiating) {
    // Only a missing member is a join failure. If the member exists but media was stopped
    // meanwhile, the reason stays as the stop left it.
    if (member == nullptr) m->media.failureReason = JEX_XMPPMEDIAFAILURE_JoinFailed;
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Terminating);
  }
  JexCriticalSectionLeave(&m->lock);
  if (!joining) {
    // This member was not attached, so EndMedia_ will not see it and it has to be closed and
    // released here.
    if (member != nullptr) {
      JexCmcpMemberClose(member);
      JexCmcpMemberRelease(member);
    } else {
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "No conference member for the media of %s",
                    JexStringGetCStr(&m->roomJid));
    }
    TerminateSession_(m, session);
    return;
  }
  ReportCapabilities_(m, session);
  // The state is Joining before this call, so a join result that arrives while Join is still
  // running passes the state test in OnJoinResult_.
  if (!JexCmcpMemberJoin(member, &m->media.memberListener)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "The conference member of %s could not join",
                  JexStringGetCStr(&m->roomJid));
    JexCriticalSectionEnter(&m->lock);
    // Another path may have dealt with the member already. Only if it is still attached and
    // joining does this failure end the session, and the member is then closed by EndMedia_.
    const bool still = m->media.member == member &&
                       m->media.sessionState == JEX_XMPPMEDIASESSION_Joining;
    if (still) {
      m->media.failureReason = JEX_XMPPMEDIAFAILURE_JoinFailed;
      SetSessionState_(m, JEX_XMPPMEDIASESSION_Terminating);
    }
    JexCriticalSectionLeave(&m->lock);
    if (still) TerminateSession_(m, session);
  }
  JexCmcpMemberRelease(member);
}

// The membership is held while a listener of its media runs: the end of
// media may drop the reference the session held.
template <typename Body>
void Held_(JexXmppMembership* m, Body body) {
  // The reference is added before the body runs and dropped after it, so body may call EndMedia_
  // and still read the membership, for example for a log line.
  JexRefCountAddRef(&m->ref);
  body();
  JexRefCountRelease(&m->ref);
}

// These run on the session's callbacks. Those that can change the state or end media are wrapped
// in Held_ and compare the session they were given with the attached one, so a callback of an
// earlier session cannot touch a newer one.
const JexJingleSessionListenerOps kSessionListenerOps = {
    .accepted =
        [](JexJingleSessionListener* l, JexJingleSession* s) {
          JexXmppMembership* m = FromSession_(l);
          Held_(m, [&] { OnSessionAccepted_(m, s); });
        },
    .terminated =
        [](JexJingleSessionListener* l, JexJingleSession* s, JexSessionDialogEndReason reason) {
          JexXmppMembership* m = FromSession_(l);
          Held_(m, [&] {
            // The room is told to stop whichever session this was, before media is detached. A
            // failed send does not hold up the rest.
            SendStop_(m);
            JexCriticalSectionEnter(&m->lock);
            const bool ours = m->media.session == s;
            // A session the router ends before media was connected failed on
            // its side; one it ends later disabled media for a reason of its own.
            if (ours && !m->media.connected && m->media.wanted &&
                m->media.failureReason == JEX_XMPPMEDIAFAILURE_Stopped)
              m->media.failureReason = JEX_XMPPMEDIAFAILURE_Refused;
            // Applies only in Connected. When we are already leaving, the reason has been set to
            // the one of our own leave and must survive the router's termination.
            if (ours && m->media.connected &&
                m->media.sessionState == JEX_XMPPMEDIASESSION_Connected)
              m->media.disableReason = JEX_XMPPMEDIADISABLE_Other;
            JexCriticalSectionLeave(&m->lock);
            JEX_LOG_INFO(JexSignalingGetLogCategory(),
                         "Media session of %s terminated by the router (%d)",
                         JexStringGetCStr(&m->roomJid), (int)reason);
            if (ours) EndMedia_(m);
          });
        },
    .terminateCompleted =
        [](JexJingleSessionListener* l, JexJingleSession* s) {
          JexXmppMembership* m = FromSession_(l);
          Held_(m, [&] {
            JexCriticalSectionEnter(&m->lock);
            // The Terminating test separates a termination we began from other states of the same
            // session. EndMedia_ then runs once even if the terminated callback arrives too.
            const bool ending = m->media.session == s &&
                                m->media.sessionState == JEX_XMPPMEDIASESSION_Terminating;
            JexCriticalSectionLeave(&m->lock);
            if (ending) EndMedia_(m);
          });
        },
    .remoteUpdated =
        [](JexJingleSessionListener* l, JexJingleSession* s, bool offer) {
          JexXmppMembership* m = FromSession_(l);
          Held_(m, [&] {
            ReportCapabilities_(m, s);
            // Without an offer there is nothing to answer, and the new capabilities have been
            // reported already.
            if (!offer) return;
            JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* room) {
              if ((*room)->CapabilitiesWanted != nullptr) (*room)->CapabilitiesWanted(room);
            });
            // Comes after the listener was asked for its capabilities, so what it sets on the
            // session from inside that call is in place when the update is accepted.
            JexJingleSessionAcceptUpdate(s, true);
          });
        },
    .updateAnswered =
        [](JexJingleSessionListener* l, JexJingleSession* s, bool) {
          JexXmppMembership* m = FromSession_(l);
          Held_(m, [&] { ReportCapabilities_(m, s); });
        },
    .show =
        [](JexJingleSessionListener* l, JexJingleSession*, const JexString* source,
           const JexShowParameters* parameters) {
          JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "Show of local source %s for the room",
                        JexStringGetCStr(source));
          JexXmppMembershipTell(FromSession_(l), [&](JexRoomMembershipListenerPtr* room) {
            if ((*room)->ShowLocalSource != nullptr)
              (*room)->ShowLocalSource(room, source, parameters);
          });
        },
    .hide =
        [](JexJingleSessionListener* l, JexJingleSession*, const JexString* source) {
          JexXmppMembershipTell(FromSession_(l), [&](JexRoomMembershipListenerPtr* room) {
            if ((*room)->HideLocalSource != nullptr) (*room)->HideLocalSource(room, source);
          });
        },
    .activity =
        [](JexJingleSessionListener* l, JexJingleSession*) {
          JexXmppMembershipTell(FromSession_(l), [&](JexRoomMembershipListenerPtr* room) {
            if ((*room)->SessionAlive != nullptr) (*room)->SessionAlive(room);
          });
        },
    .transportInfo =
        [](JexJingleSessionListener* l, JexJingleSession*,
           const JexVector<JexMediaDescription>* transports) -> bool {
          // The media router restarts its side with new credentials; a
          // content without a password (candidates trickled to the
          // generation in use) is nothing the engine takes.
          JexVector<JexMediaDescription> restarted;
          JexVectorMediaDescriptionConstructDefault(&restarted, FromSession_(l)->allocator);
          bool ok = true;
          // Collects only descriptions with an ICE password. With three contents of which one has
          // a password, the listener gets a list of one; with none, it is not called.
          for (const JexMediaDescription* d = transports->begin; ok && d != transports->end; ++d)
            if (!JexStringIsEmpty(&d->icePassword))
              ok = JexVectorMediaDescriptionPushBack(&restarted, d);
          if (ok && !JexVectorIsEmpty(&restarted))
            JexXmppMembershipTell(FromSession_(l), [&](JexRoomMembershipListenerPtr* room) {
              if ((*room)->RemoteTransports != nullptr) (*room)->RemoteTransports(room, &restarted);
            });
          JexVectorMediaDescriptionDestruct(&restarted);
          // The answer is true even when nothing was passed on, so the session does not treat a
          // plain candidate update as an error.
          return true;
        }};

// The conference member's end code as the engine's disable reason.
int32_t DisableReason_(uint32_t code) {
  // The codes listed keep their number, except 0, which becomes 1. Any other code, 1 and 6
  // included, becomes Other, so code 1 is not confused with the reason that 0 maps to.
  switch (code) {
    case 0: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    case 5: return 5;
    case 7: return 7;
    default: return JEX_XMPPMEDIADISABLE_Other;
  }
}

void OnMemberGone_(JexXmppMembership* m, JexCmcpMember* member, int32_t from, int32_t disable);

// Three outcomes: accepted and wanted gives Connected, accepted but stopped meanwhile gives
// Leaving, and refused gives Terminating. The state changes under the lock, and the calls that
// follow from it are made after the lock is released.
void OnJoinResult_(JexXmppMembership* m, JexCmcpMember* member, uint32_t code) {
  JexCriticalSectionEnter(&m->lock);
  // A result is dropped if the membership has moved on, for instance because leaving the room has
  // already put it in Leaving.
  if (m->media.sessionState != JEX_XMPPMEDIASESSION_Joining || m->media.member != member) {
    JexCriticalSectionLeave(&m->lock);
    return;
  }
  const bool wanted = m->media.wanted;
  int32_t settings[4];
  // Copied in the same locked step that sets Connected. A setting stored before this point is in
  // the copy, and one stored after it finds the state Connected and is forwarded by Setting_.
  memcpy(settings, m->media.settings, sizeof settings);
  JexJingleSession* session = nullptr;
  JexCmcpMember* dropped = nullptr;
  if (code == 0 && wanted) {
    m->media.connected = true;
    // Left is the starting value for a connected session. Paths that end it for another cause
    // overwrite it before EndMedia_ reads it.
    m->media.disableReason = JEX_XMPPMEDIADISABLE_Left;
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Connected);
  } else if (code == 0) {
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Leaving);
  } else {
    m->media.failureReason = code == 5 || code == 10 ? JEX_XMPPMEDIAFAILURE_JoinRefused
                                                     : JEX_XMPPMEDIAFAILURE_JoinFailed;
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Terminating);
    // The member's reference moves to the local pointer and the field is cleared, so EndMedia_
    // will not close and release the same member a second time.
    dropped = m->media.member;
    m->media.member = nullptr;
    session = TakeSession_(m);
  }
  JexCriticalSectionLeave(&m->lock);
  // If media is no longer wanted, the stop that cleared the flag takes care of the timer. The
  // listener is told only after this, so the period cannot run out while it handles the start.
  if (wanted) JexTimerStop(&m->media.watchdog);
  if (code == 0 && wanted) {
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "Media of %s connected",
                 JexStringGetCStr(&m->roomJid));
    JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
      if ((*l)->MediaStarted != nullptr) (*l)->MediaStarted(l);
    });
    // Settings the engine changed before media connected.
    if (settings[0] != 0) JexCmcpMemberShowSelectedAudio(member, (uint32_t)settings[0]);
    // Only values that differ from the defaults set in MediaConstruct (0, 2 and 1) are sent. If
    // the engine set the first to 3 and left the others, one call goes out here.
    if (settings[1] != 2) JexCmcpMemberSetSelfViewPolicy(member, (uint32_t)settings[1]);
    if (settings[2] != 1) JexCmcpMemberSetDynamicViewPolicy(member, settings[2] != 0);
  } else if (code == 0) {
    // Stopped while joining: the accepted member leaves at once, so the
    // conference hears of it before the session ends.
    if (!JexCmcpMemberLeave(member)) OnMemberGone_(m, member, JEX_XMPPMEDIASESSION_Leaving, -1);
  } else {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "The conference of %s refused the join (%u)",
                    JexStringGetCStr(&m->roomJid), code);
    // Closed before the session is terminated. TakeSession_ gave this call its own session
    // reference, which keeps the session valid even if TerminateSession_ ends media at once.
    if (dropped != nullptr) {
      JexCmcpMemberClose(dropped);
      JexCmcpMemberRelease(dropped);
    }
    if (session != nullptr) {
      TerminateSession_(m, session);
      JexJingleSessionRelease(session);
    }
  }
}

// LEAVING (left) or CONNECTED (ended) to TERMINATING, the session ended.
void OnMemberGone_(JexXmppMembership* m, JexCmcpMember* member, int32_t from, int32_t disable) {
  // The expected state says which event the caller means. An end reported while we are Leaving
  // does not match Connected and is ignored, and the leave completes through its own callback.
  JexCriticalSectionEnter(&m->lock);
  JexJingleSession* session = nullptr;
  if (m->media.sessionState == from && m->media.member == member) {
    // A negative value means that the reason already stored is to stay, as it does when the member
    // left at our request.
    if (disable >= 0) m->media.disableReason = disable;
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Terminating);
    session = TakeSession_(m);
  }
  JexCriticalSectionLeave(&m->lock);
  // Null means that the state or the member did not match, and whoever changed it also ends the
  // session.
  if (session == nullptr) return;
  TerminateSession_(m, session);
  JexJingleSessionRelease(session);
}

void LogOnly_(JexCmcpMemberListener* l, const char* what) {
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s (%s)", what,
               JexStringGetCStr(&FromMember_(l)->roomJid));
}

// Join, leave and end go through Held_ because they can end media. The roster and selection
// callbacks are passed to the room's listener unchanged, and the mesh and generic data callbacks
// are only logged.
const JexCmcpMemberListenerOps kMemberListenerOps = {
    .onJoinResult =
        [](JexCmcpMemberListener* l, JexCmcpMember* c, uint32_t code) {
          JexXmppMembership* m = FromMember_(l);
          Held_(m, [&] { OnJoinResult_(m, c, code); });
        },
    .onLeft =
        [](JexCmcpMemberListener* l, JexCmcpMember* c, bool) {
          JexXmppMembership* m = FromMember_(l);
          Held_(m, [&] { OnMemberGone_(m, c, JEX_XMPPMEDIASESSION_Leaving, -1); });
        },
    .onEnded =
        [](JexCmcpMemberListener* l, JexCmcpMember* c, uint32_t code) {
          JexXmppMembership* m = FromMember_(l);
          Held_(m,
                [&] { OnMemberGone_(m, c, JEX_XMPPMEDIASESSION_Connected, DisableReason_(code)); });
        },
    .onRoster =
        [](JexCmcpMemberListener* l, JexCmcpMember*, const JexVector<JexRosterMember>* joined) {
          // A full roster uses the same listener call as a change, with null for the updated and
          // left lists. The listener therefore has to accept null there.
          JexXmppMembershipTell(FromMember_(l), [&](JexRoomMembershipListenerPtr* room) {
            if ((*room)->ConferenceNotification != nullptr)
              (*room)->ConferenceNotification(room, joined, nullptr, nullptr);
          });
        },
    .onRosterChange =
        [](JexCmcpMemberListener* l, JexCmcpMember*, const JexVector<JexRosterMember>* joined,
           const JexVector<JexRosterMember>* updated, const JexVector<JexRosterMember>* left) {
          JexXmppMembershipTell(FromMember_(l), [&](JexRoomMembershipListenerPtr* room) {
            if ((*room)->ConferenceNotification != nullptr)
              (*room)->ConferenceNotification(room, joined, updated, left);
          });
        },
    .onSelectedParticipants =
        [](JexCmcpMemberListener* l, JexCmcpMember*, const JexString* ids, JexSizeT count) {
          JexXmppMembershipTell(FromMember_(l), [&](JexRoomMembershipListenerPtr* room) {
            if ((*room)->SelectedParticipants != nullptr)
              (*room)->SelectedParticipants(room, ids, count);
          });
        },
    .onMesh =
        [](JexCmcpMemberListener* l, JexCmcpMember*, const JexVector<JexCmcpMeshNode>*) {
          LogOnly_(l, "JexXmppMembershipSetMeshRoster");
        },
    .onMeshChange =
        [](JexCmcpMemberListener* l, JexCmcpMember*, const JexVector<JexCmcpMeshNode>*,
           const JexVector<JexCmcpMeshNode>*,
           const JexVector<JexString>*) { LogOnly_(l, "JexXmppMembershipModifyMeshRoster"); },
    .onGenericData = [](JexCmcpMemberListener* l, JexCmcpMember*, const char*, const char*,
                        const char*,
                        const char*) { LogOnly_(l, "JexXmppMembershipGenericDataReceived"); }};

// Under the lock: the member while media is connected, with a reference.
JexCmcpMember* ConnectedMember_(JexXmppMembership* m) {
  // Same rule as TakeMember_: call it under the lock and release the result. A member that is
  // still joining or already leaving is not returned.
  return m->media.sessionState == JEX_XMPPMEDIASESSION_Connected ? TakeMember_(m) : nullptr;
}

// Stores a setting; while connected the call goes to the member too. True
// when not connected.
template <typename Forward>
bool Setting_(JexXmppMembership* m, int index, int32_t value, Forward forward) {
  // Storing the value and looking up the member happen in one locked step, which pairs with the
  // copy made in OnJoinResult_. A value set before media connects is kept there for the join.
  JexCriticalSectionEnter(&m->lock);
  m->media.settings[index] = value;
  JexCmcpMember* member = ConnectedMember_(m);
  JexCriticalSectionLeave(&m->lock);
  if (member == nullptr) return true;
  // Called with the lock released, on a reference of its own, so the member stays valid if media
  // ends meanwhile. The result is then the member's, but the stored value stays even if the member
  // refuses it.
  const bool ok = forward(member);
  JexCmcpMemberRelease(member);
  return ok;
}

}  // namespace

extern "C" {

// The caller provides a constructed route. On false it may be partly filled, so it should be
// thrown away and not used.
bool JexXmppMembershipReadMediaRoute(const JexSharedPtr* conf, JexRoomReflector* out) {
  const JexXmppMucMediaConferenceElement* e =
      conf != nullptr ? (const JexXmppMucMediaConferenceElement*)conf->object : nullptr;
  const JexXmppMucMediaConferenceAttrs* ca =
      e != nullptr ? (const JexXmppMucMediaConferenceAttrs*)e->attributes.object : nullptr;
  const JexXmppMucMediaConferenceContent* cc =
      e != nullptr ? (const JexXmppMucMediaConferenceContent*)e->content.object : nullptr;
  // The router and the conference id are required and are checked before anything is written. The
  // properties are optional.
  if (ca == nullptr || JexStringIsEmpty(&ca->reflector) || JexStringIsEmpty(&ca->id)) return false;
  if (JexStringAssign(&out->reflector, &ca->reflector) == nullptr ||
      JexStringAssign(&out->id, &ca->id) == nullptr)
    return false;
  // A notice without content is valid: both conditions guard against the null pointer, and the
  // route simply has no properties.
  for (const JexSharedPtr* p = cc != nullptr ? cc->prop.begin : nullptr;
       cc != nullptr && p != cc->prop.end; ++p) {
    const JexXmppMucMediaPropertyElement* pe = (const JexXmppMucMediaPropertyElement*)p->object;
    const JexXmppMucMediaPropertyAttrs* pa =
        pe != nullptr ? (const JexXmppMucMediaPropertyAttrs*)pe->attributes.object : nullptr;
    // One bad property does not spoil the route. It is logged and skipped, and the loop goes on
    // with the next.
    if (pa == nullptr || !AddProperty_(&out->properties, pa))
      JEX_LOG_WARNING(
          JexSignalingGetLogCategory(), "Conference property %s of %s skipped: not a valid %s",
          pa != nullptr ? JexStringGetCStr(&pa->name) : "(none)", JexStringGetCStr(&ca->id),
          pa != nullptr ? JexXmppMucMediaPropertyTypeToString(pa->type) : "property");
  }
  return true;
}

void JexXmppMembershipConfMembershipAlive(JexRoomMembershipHandle* h) {
  if (h != nullptr) LogOnly_(&Of(h)->media.memberListener, "JexXmppMembershipConfMembershipAlive");
}

// On false everything built so far has been destructed again, so MediaDestruct must not be called
// after a failure.
bool JexXmppMembershipMediaConstruct(JexXmppMembership* m) {
  m->media.sessionState = JEX_XMPPMEDIASESSION_Idle;
  m->media.period = JEX_XMPPMEMBERSHIP_MEDIA_PERIOD;
  m->media.hasRequest = false;
  m->media.enteredAgain = false;
  m->media.session = nullptr;
  m->media.member = nullptr;
  // The slots are the selected audio count, the self view policy, the dynamic view policy and the
  // renderer mode. The first three defaults are compared again in OnJoinResult_, so a change here
  // has to be made there too.
  m->media.settings[0] = 0;
  m->media.settings[1] = 2;
  m->media.settings[2] = 1;
  m->media.settings[3] = 2;
  m->media.sessionListener.ops = &kSessionListenerOps;
  m->media.memberListener.ops = &kMemberListenerOps;
  if (JexStringConstructDefault(&m->media.conferenceParameter, m->allocator) == nullptr)
    return false;
  if (JexReflectorContextConstructDefault(&m->media.reflector, m->allocator) == nullptr) {
    JexStringDestruct(&m->media.conferenceParameter);
    return false;
  }
  // Built last, so the failure path has only the two objects above to take down, in reverse order.
  if (JexTimerConstruct(&m->media.watchdog, &OnWatchdog_, m, m->service->timerManager) == nullptr) {
    JexReflectorContextDestruct(&m->media.reflector);
    JexStringDestruct(&m->media.conferenceParameter);
    return false;
  }
  return true;
}

void JexXmppMembershipMediaDestruct(JexXmppMembership* m) {
  // The watchdog goes first, since its callback works on the fields destructed after it.
  JexTimerDestruct(&m->media.watchdog);
  JexStringDestruct(&m->media.conferenceParameter);
  // The request field holds an element only while the flag is set. Without the test, a membership
  // that never asked for media would destruct an element that was not built.
  if (m->media.hasRequest) JexXmppMucMediaStartDestruct(&m->media.request);
  m->media.hasRequest = false;
  JexReflectorContextDestruct(&m->media.reflector);
}

bool JexXmppMembershipMediaGetReflector(JexRoomMembershipHandle* h,
                                        const JexVector<JexNetworkInterface>* interfaces,
                                        void* location) {
  JexXmppMembership* m = Of(h);
  JexSharedPtr request;
  // Built before the lock is taken, so no allocation for the request happens under it. The price
  // is that the element has to be destructed when the state turns out not to be Idle.
  if (!BuildRequest_(m, interfaces, static_cast<const JexXmppMediaLocation*>(location), &request)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Media request for %s not built: out of memory",
                  JexStringGetCStr(&m->roomJid));
    return true;
  }
  JexCriticalSectionEnter(&m->lock);
  // One route at a time: a second request is logged and dropped and the running one goes on. Its
  // element is freed, and the call still returns true.
  if (m->media.sessionState != JEX_XMPPMEDIASESSION_Idle) {
    const int32_t state = m->media.sessionState;
    JexCriticalSectionLeave(&m->lock);
    JexXmppMucMediaStartDestruct(&request);
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "Media route of %s already asked for (%s)",
                 JexStringGetCStr(&m->roomJid), SessionStateName_(state));
    return true;
  }
  // The request of an earlier route is kept after that route has ended and is replaced only here,
  // where the Idle state shows that no route is using it.
  if (m->media.hasRequest) JexXmppMucMediaStartDestruct(&m->media.request);
  // The element moves into the membership by plain assignment, so the local must not be destructed
  // after this.
  m->media.request = request;
  m->media.hasRequest = true;
  m->media.wanted = true;
  m->media.failureReason = JEX_XMPPMEDIAFAILURE_Stopped;
  const bool in = m->state == JEX_XMPPMEMBERSHIP_In;
  const bool lost = m->state == JEX_XMPPMEMBERSHIP_Lost;
  // For a lost room the entry about to be made is the one allowed for this route. If the start is
  // then refused as from a stranger, the route fails instead of entering a second time.
  m->media.enteredAgain = lost;
  SetSessionState_(m, in ? JEX_XMPPMEDIASESSION_GettingConf : JEX_XMPPMEDIASESSION_WaitConnected);
  const JexTime period = m->media.period;
  JexCriticalSectionLeave(&m->lock);
  // Started before the start request goes out. If sending fails, FailRoute_ stops the timer; in
  // the other order, the timer would be started after its route was already over.
  JexTimerStart(&m->media.watchdog, period);
  // While media is on the room is pinged often enough to notice its host
  // going away or coming back without the room.
  JexXmppMembershipPingSooner(m);
  // When the room is still being entered, neither this call nor the one below is made, and
  // MediaOnEntered sends the start once the entry is done.
  if (in) SendStart_(m);
  // A lost room is entered again first; the start waits for it.
  if (lost && !JexXmppMembershipEnterAgain(m, false))
    FailRoute_(m, JEX_XMPPMEDIASESSION_WaitConnected, JEX_XMPPMEDIAFAILURE_Refused,
               "the room could not be entered again");
  return true;
}

void JexXmppMembershipMediaOnEntered(JexXmppMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  // The listeners heard of the entry first and may have lost the room
  // again since (a route then asked for waits for that entry): the start
  // goes out only while the room is entered.
  const bool waiting = m->media.sessionState == JEX_XMPPMEDIASESSION_WaitConnected &&
                       m->state == JEX_XMPPMEMBERSHIP_In;
  // The state moves before the request is sent, because the answer, the notice and a failure to
  // send are all judged against GettingConf.
  if (waiting) SetSessionState_(m, JEX_XMPPMEDIASESSION_GettingConf);
  JexCriticalSectionLeave(&m->lock);
  if (waiting) SendStart_(m);
}

void JexXmppMembershipMediaStop(JexRoomMembershipHandle* h) {
  JexXmppMembership* m = Of(h);
  JexCriticalSectionEnter(&m->lock);
  const int32_t state = m->media.sessionState;
  // The flag makes a repeated stop harmless, and also a stop after media has ended, since the
  // paths that end media clear it.
  if (!m->media.wanted) {
    JexCriticalSectionLeave(&m->lock);
    return;
  }
  m->media.wanted = false;
  const bool beforeRoute = state == JEX_XMPPMEDIASESSION_WaitConnected ||
                           state == JEX_XMPPMEDIASESSION_GettingConf ||
                           state == JEX_XMPPMEDIASESSION_WaitStart;
  // Before media starts no session or member is attached, so the route can go straight to Idle.
  // The report and the stop request follow once the lock is free.
  if (beforeRoute) SetSessionState_(m, JEX_XMPPMEDIASESSION_Idle);
  m->media.failureReason = JEX_XMPPMEDIAFAILURE_Stopped;
  // Initiating or joining: the running exchange ends by its own rules
  // (accepted: terminate; joined: leave). Connected: leave now.
  JexCmcpMember* leaving = nullptr;
  if (state == JEX_XMPPMEDIASESSION_Connected) {
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Leaving);
    // Set at the moment of leaving, so the later report says Left even if the router terminates
    // the session before the member has finished.
    m->media.disableReason = JEX_XMPPMEDIADISABLE_Left;
    leaving = TakeMember_(m);
  }
  JexCriticalSectionLeave(&m->lock);
  JexTimerStop(&m->media.watchdog);
  if (leaving != nullptr) {
    if (!JexCmcpMemberLeave(leaving)) {
      JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                      "The conference member of %s could not leave; media ends here",
                      JexStringGetCStr(&m->roomJid));
      // No onLeft can be expected after a failed leave, so the step that callback would have made
      // is made here and the session is terminated at once.
      OnMemberGone_(m, leaving, JEX_XMPPMEDIASESSION_Leaving, -1);
    }
    JexCmcpMemberRelease(leaving);
  }
  if (!beforeRoute) return;
  ReportFailure_(m, JEX_XMPPMEDIAFAILURE_Stopped);
  // In WaitConnected no start is pending in the room, so there is nothing to stop there. In the
  // other two states the room has been asked and is told to stop.
  if (state != JEX_XMPPMEDIASESSION_WaitConnected) SendStop_(m);
}

// Needs a route in WaitStart; in other states the call is logged and ignored. The router comes
// from the stored route, and the route passed as the last argument is not looked at.
bool JexXmppMembershipMediaStart(JexRoomMembershipHandle* h, const JexSessionCapabilities* local,
                                 const JexReflectorContext*) {
  JexXmppMembership* m = Of(h);
  JexString router, name;
  JexStringConstructDefault(&router, m->allocator);
  JexStringConstructDefault(&name, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  const int32_t state = m->media.sessionState;
  const bool copied = JexStringAssign(&router, &m->media.reflector.reflector) != nullptr &&
                      JexStringAssign(&name, MediaName_(m)) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  JexJingleSession* session = nullptr;
  if (state != JEX_XMPPMEDIASESSION_WaitStart) {
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "StartMedia for %s ignored in %s",
                 JexStringGetCStr(&m->roomJid), SessionStateName_(state));
  } else if (copied) {
    session = JexXmppServiceCreateSession(JexXmppServiceGetInterface(m->service),
                                          JexStringGetCStr(&router));
    if (session == nullptr)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "No media session with %s for %s",
                    JexStringGetCStr(&router), JexStringGetCStr(&m->roomJid));
  }
  if (session != nullptr) {
    // Name and local capabilities are set before the session is attached and initiated, so that
    // they are there for the offer.
    if (!JexStringIsEmpty(&name)) JexJingleSessionSetName(session, JexStringGetCStr(&name));
    if (local != nullptr) JexJingleSessionSetLocalCapabilities(session, local);
  }
  JexStringDestruct(&name);
  JexStringDestruct(&router);
  if (session == nullptr) return true;  // WAITSTART: StartMedia may come again
  JexCriticalSectionEnter(&m->lock);
  // The lock was free while the session was created, so two starts could both have got this far.
  // The first one attaches its session, and the second finds another state and throws its own
  // away.
  const bool taken = m->media.sessionState == JEX_XMPPMEDIASESSION_WaitStart &&
                     m->media.session == nullptr;
  if (taken) {
    m->media.session = session;  // the creation's reference
    m->media.wanted = true;
    m->media.connected = false;
    // Stopped is the starting reason: if media ends early without a more exact cause being stored,
    // that is what the listener is told. The terminated callback relies on it to recognise a
    // refusal by the router.
    m->media.failureReason = JEX_XMPPMEDIAFAILURE_Stopped;
    m->media.disableReason = JEX_XMPPMEDIADISABLE_Left;
    JexRefCountAddRef(&m->ref);  // dropped at the end of media
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Initiating);
  }
  const JexTime period = m->media.period;
  JexCriticalSectionLeave(&m->lock);
  if (!taken) {
    JexJingleSessionStop(session);
    JexJingleSessionRelease(session);
    return true;
  }
  // Armed before the offer goes out, so that an exchange which fails at once finds the timer
  // running and stops it.
  JexTimerStart(&m->media.watchdog, period);
  // The router may refuse the offer before Initiate returns, and media
  // then ends and drops the membership's reference on another thread: the
  // call holds one of its own.
  JexJingleSessionAddRef(session);
  if (!JexJingleSessionInitiate_(session, &m->media.sessionListener)) {
    JexCriticalSectionEnter(&m->lock);
    // Replaces the starting reason before EndMedia_ reads it. If media has been ended by another
    // path already, EndMedia_ finds no session and does nothing.
    m->media.failureReason = JEX_XMPPMEDIAFAILURE_Refused;
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "The media offer of %s could not be sent",
                  JexStringGetCStr(&m->roomJid));
    EndMedia_(m);
  }
  JexJingleSessionRelease(session);
  return true;
}

void JexXmppMembershipMediaSetLocalCapabilities(JexRoomMembershipHandle* h,
                                                const JexSessionCapabilities* local) {
  JexXmppMembership* m = Of(h);
  JexCriticalSectionEnter(&m->lock);
  // Before the offer there is no session to update, and the capabilities come with MediaStart
  // instead. They are not stored here, so a call in any other state has no effect.
  const int32_t s = m->media.sessionState;
  JexJingleSession* session = s == JEX_XMPPMEDIASESSION_Initiating ||
                                      s == JEX_XMPPMEDIASESSION_Joining ||
                                      s == JEX_XMPPMEDIASESSION_Connected
                                  ? TakeSession_(m)
                                  : nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (session == nullptr) return;
  JexJingleSessionSetLocalCapabilities(session, local);
  JexJingleSessionRelease(session);
}

bool JexXmppMembershipMediaSendTransportInfo(JexRoomMembershipHandle* h,
                                             const JexVector<JexMediaDescription>* connections) {
  JexXmppMembership* m = Of(h);
  JexCriticalSectionEnter(&m->lock);
  // Stricter than for the capabilities: new transports are sent only in Connected, and the caller
  // learns from false that they did not go out.
  JexJingleSession* session =
      m->media.sessionState == JEX_XMPPMEDIASESSION_Connected ? TakeSession_(m) : nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (session == nullptr) {
    JEX_LOG_INFO(JexSignalingGetLogCategory(),
                 "New transports of %s not sent: no connected media session",
                 JexStringGetCStr(&m->roomJid));
    return false;
  }
  bool sent = JexJingleSessionSendTransportInfo(session, connections);
  JexJingleSessionRelease(session);
  return sent;
}

bool JexXmppMembershipMediaSetMaxAudioSources(JexRoomMembershipHandle* h, uint32_t count) {
  // Slot 0 is sent at the join only if it is not 0, so a count of 0 set before media connects
  // leaves the member as it was created.
  return Setting_(Of(h), 0, (int32_t)count,
                  [&](JexCmcpMember* c) { return JexCmcpMemberShowSelectedAudio(c, count); });
}

void JexXmppMembershipMediaSetRoomOption(JexRoomMembershipHandle* h, int32_t value) {
  // The result is dropped because this entry has none to give. The value stays stored and is
  // applied at the next join if it is not 2.
  Setting_(Of(h), 1, value,
           [&](JexCmcpMember* c) { return JexCmcpMemberSetSelfViewPolicy(c, (uint32_t)value); });
}

bool JexXmppMembershipMediaSetLocalRendererMode(JexRoomMembershipHandle* h, int32_t mode) {
  // Conference control has no renderer mode: kept for the engine only.
  return Setting_(Of(h), 3, mode, [](JexCmcpMember*) { return true; });
}

bool JexXmppMembershipMediaSetDynamicViewPolicy(JexRoomMembershipHandle* h, int32_t value) {
  // The stored number is turned into a flag for the member, both here and at the join: 0 is off
  // and any other value is on.
  return Setting_(Of(h), 2, value, [&](JexCmcpMember* c) {
    return JexCmcpMemberSetDynamicViewPolicy(c, value != 0);
  });
}

// A remote source shown or hidden by the engine goes to the conference
// while media is connected; false otherwise. A show carries the engine's
// show parameters (the size and frame rate the source is shown at), so that
// the conference's router can send what that view needs.
bool JexXmppMembershipMediaShowSource(JexRoomMembershipHandle* h, const JexSource* source,
                                      const JexShowParameters* parameters) {
  JexXmppMembership* m = Of(h);
  if (source == nullptr) return false;
  JexSharedPtr element;
  // Without parameters, or with no flag set in them, the show goes out with an empty element
  // pointer. Only a failed conversion stops the show.
  if (parameters == nullptr || parameters->flags == 0) {
    JexSharedPtrConstructDefault(&element);
  } else if (JexShowParametersToProtocol(&element, parameters, m->allocator) == nullptr) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Show of source %s: no parameters element",
                    JexStringGetCStr(&source->id));
    return false;
  }
  JexCriticalSectionEnter(&m->lock);
  JexCmcpMember* member = ConnectedMember_(m);
  JexCriticalSectionLeave(&m->lock);
  bool ok = false;
  // Unlike the settings, a show is not remembered: without a connected member it returns false and
  // the engine has to ask again once media has started.
  if (member != nullptr) {
    ok = JexCmcpMemberShowSource(member, JexStringGetCStr(&source->id), &element);
    JexCmcpMemberRelease(member);
  }
  // Reached with and without a member, so the element is freed on both paths.
  JexSharedPtrDestruct(&element);
  return ok;
}

bool JexXmppMembershipMediaHideSource(JexRoomMembershipHandle* h, const JexSource* source) {
  JexXmppMembership* m = Of(h);
  if (source == nullptr) return false;
  JexCriticalSectionEnter(&m->lock);
  JexCmcpMember* member = ConnectedMember_(m);
  JexCriticalSectionLeave(&m->lock);
  // As with a show, nothing is stored, and false tells the caller that the conference has not
  // heard of it.
  if (member == nullptr) return false;
  const bool ok = JexCmcpMemberHideSource(member, JexStringGetCStr(&source->id));
  JexCmcpMemberRelease(member);
  return ok;
}

bool JexXmppMembershipMediaSetConferenceParameter(JexRoomMembershipHandle* h, const char* text) {
  JexXmppMembership* m = Of(h);
  JexCriticalSectionEnter(&m->lock);
  // Null clears the parameter. The stored text is what OnSessionAccepted_ gives to a member
  // created later, where an empty one is not sent.
  const bool stored =
      JexStringAssignCStr(&m->media.conferenceParameter, text != nullptr ? text : "") != nullptr;
  // Takes the member in any state, not only in Connected, so one that is still joining gets the
  // new text as well. With a member attached, the result is that of the member and no longer that
  // of the storing.
  JexCmcpMember* member = TakeMember_(m);
  JexCriticalSectionLeave(&m->lock);
  if (member == nullptr) return stored;
  const bool ok = JexCmcpMemberSetMetaData(member, text != nullptr ? text : "");
  JexCmcpMemberRelease(member);
  return ok;
}

void JexXmppMembershipMediaOnLeave(JexXmppMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  // Each stage of media has its own way out: before the start the state goes to Idle at once, an
  // open offer is terminated, and a member leaves first and lets its callback terminate the
  // session. A state already Leaving or Terminating is left to finish.
  const int32_t state = m->media.sessionState;
  const bool beforeRoute = state == JEX_XMPPMEDIASESSION_WaitConnected ||
                           state == JEX_XMPPMEDIASESSION_GettingConf ||
                           state == JEX_XMPPMEDIASESSION_WaitStart;
  if (beforeRoute) {
    m->media.wanted = false;
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Idle);
  }
  // Leaving the room ends media: an offer in flight is withdrawn, a
  // member that joins or has joined leaves.
  JexJingleSession* terminating = nullptr;
  JexCmcpMember* leaving = nullptr;
  if (state == JEX_XMPPMEDIASESSION_Initiating) {
    m->media.wanted = false;
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Terminating);
    terminating = TakeSession_(m);
  } else if (state == JEX_XMPPMEDIASESSION_Joining || state == JEX_XMPPMEDIASESSION_Connected) {
    // Unlike a stop by the engine, leaving the room does not wait for the join result. The state
    // is Leaving at once, so a result that still arrives is ignored by OnJoinResult_.
    m->media.wanted = false;
    m->media.disableReason = JEX_XMPPMEDIADISABLE_Left;
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Leaving);
    leaving = TakeMember_(m);
  }
  JexCriticalSectionLeave(&m->lock);
  // Stopped whatever the state was, as none of the states reached here is watched.
  JexTimerStop(&m->media.watchdog);
  if (terminating != nullptr) {
    TerminateSession_(m, terminating);
    JexJingleSessionRelease(terminating);
  }
  if (leaving != nullptr) {
    if (!JexCmcpMemberLeave(leaving)) OnMemberGone_(m, leaving, JEX_XMPPMEDIASESSION_Leaving, -1);
    JexCmcpMemberRelease(leaving);
  }
}

void JexXmppMembershipMediaOnTerminate(JexXmppMembership* m) {
  JexXmppMembershipMediaOnLeave(m);
  JexTimerStop(&m->media.watchdog);
  // Torn down: whatever media is still attached ends now, without waiting
  // for the router.
  JexCriticalSectionEnter(&m->lock);
  // Read after MediaOnLeave has run, as that may have ended media completely. A reference is taken
  // under the same lock because EndMedia_ gives back the one that belongs to the session.
  const bool attached = m->media.session != nullptr;
  if (attached) JexRefCountAddRef(&m->ref);
  JexCriticalSectionLeave(&m->lock);
  if (!attached) return;
  // Called without a report, so the listener hears nothing from a membership being torn down. A
  // callback of the session that comes later finds no session attached.
  EndMedia_(m, false);
  JexRefCountRelease(&m->ref);
}

void JexXmppMembershipProcessMediaNotice(JexRoomMembershipHandle* membership,
                                         const JexSharedPtr* iq) {
  JexXmppMembership* m = Of(membership);
  const JexXmppIqElement* e = iq != nullptr ? (const JexXmppIqElement*)iq->object : nullptr;
  if (e == nullptr) return;
  // An iq may carry several payloads, and they are handled in order. Records that are null or of
  // another kind are passed over, so other iq payloads do no harm here.
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const JexXmppIqPayloadRecord* r = (const JexXmppIqPayloadRecord*)p->object;
    if (r == nullptr) continue;
    if (r->kind == JEX_XMPPIQPAYLOAD_CONFERENCE) ProcessConference_(m, &r->conference);
    if (r->kind == JEX_XMPPIQPAYLOAD_STATE) ProcessMediaState_(m, &r->state);
  }
}

namespace {

// JexXmppMembershipEndMedia with the disable reason of a connected session.
void EndMediaAs_(JexXmppMembership* m, int32_t disableReason) {
  // A route without a session goes to Idle without a report from here, so a caller that owes the
  // listener one has to make it first, as MediaOnLost does.
  JexCriticalSectionEnter(&m->lock);
  const int32_t state = m->media.sessionState;
  if (state == JEX_XMPPMEDIASESSION_WaitConnected || state == JEX_XMPPMEDIASESSION_GettingConf ||
      state == JEX_XMPPMEDIASESSION_WaitStart) {
    m->media.wanted = false;
    SetSessionState_(m, JEX_XMPPMEDIASESSION_Idle);
  }
  const bool attached = m->media.session != nullptr;
  if (attached) {
    // Held across the end: it drops the reference the session held.
    JexRefCountAddRef(&m->ref);
    // Both reasons are set, and EndMedia_ picks the one that fits: disableReason if media had
    // connected, Refused if not. In Leaving or Terminating the end has a cause already, which is
    // kept.
    if (state == JEX_XMPPMEDIASESSION_Initiating || state == JEX_XMPPMEDIASESSION_Joining ||
        state == JEX_XMPPMEDIASESSION_Connected) {
      m->media.disableReason = disableReason;
      m->media.failureReason = JEX_XMPPMEDIAFAILURE_Refused;
    }
  }
  JexCriticalSectionLeave(&m->lock);
  JexTimerStop(&m->media.watchdog);
  if (!attached) return;
  EndMedia_(m);
  JexRefCountRelease(&m->ref);
}

}  // namespace

void JexXmppMembershipEndMedia(JexRoomMembershipHandle* membership) {
  EndMediaAs_(Of(membership), JEX_XMPPMEDIADISABLE_Other);
}

void JexXmppMembershipMediaOnLost(JexXmppMembership* m) {
  // The state is only sampled here. FailRoute_ compares it again under the lock, so a change in
  // between makes it do nothing.
  JexCriticalSectionEnter(&m->lock);
  const int32_t state = m->media.sessionState;
  JexCriticalSectionLeave(&m->lock);
  // A start in the asking would be answered by a room that forgot us.
  if (state == JEX_XMPPMEDIASESSION_GettingConf || state == JEX_XMPPMEDIASESSION_WaitStart)
    FailRoute_(m, state, JEX_XMPPMEDIAFAILURE_Refused, "the room was lost");
  // For a route just failed above this finds Idle and no session, and only stops the timer again.
  // For connected media it ends the session with the signaling loss as the reason.
  EndMediaAs_(m, JEX_XMPPMEDIADISABLE_SignalingLost);
}

void JexXmppMembershipMediaOnEnterFailed(JexXmppMembership* m, const char* why) {
  // Acts only on a route that was waiting for this entry. When no media was asked for, the state
  // is not WaitConnected and the call only logs.
  FailRoute_(m, JEX_XMPPMEDIASESSION_WaitConnected, JEX_XMPPMEDIAFAILURE_Refused, why);
}

int32_t JexXmppMembershipGetSessionState(JexRoomMembershipHandle* membership) {
  JexXmppMembership* m = Of(membership);
  // A snapshot: the state may change as soon as the lock is released, so the result suits a
  // display or a check and not a decision that relies on it staying so.
  JexCriticalSectionEnter(&m->lock);
  const int32_t state = m->media.sessionState;
  JexCriticalSectionLeave(&m->lock);
  return state;
}

bool JexXmppMembershipGetMediaRoute(JexRoomMembershipHandle* membership, JexRoomReflector* out) {
  JexXmppMembership* m = Of(membership);
  JexCriticalSectionEnter(&m->lock);
  // Judged by the stored router, not by the session state. The functions here that end media leave
  // the route in place, so the last one taken can still be read afterwards.
  const bool ok = !JexStringIsEmpty(&m->media.reflector.reflector) &&
                  JexReflectorContextAssign(out, &m->media.reflector) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

void JexXmppMembershipSetMediaPeriod(JexRoomMembershipHandle* membership, JexTime period) {
  JexXmppMembership* m = Of(membership);
  JexCriticalSectionEnter(&m->lock);
  // Read when a route is asked for and when media is started. A watchdog that is already running
  // keeps the period it was started with.
  m->media.period = period;
  JexCriticalSectionLeave(&m->lock);
}

}  // extern "C"
