/*
 * Runs one SCIP session from its first initiate to its end, on the calling and on the called side,
 * with changes of capabilities while it is active. The peer's commands come in through the
 * dialog's table to the Process functions, acknowledgements of sent commands come to the
 * completion functions, and the local user acts through the session's own table. They share the
 * session state, two update states and the pending flags, which change under the session lock. The
 * pattern is to decide and build under the lock, leave it, and only then send or call the
 * listener. A session that ends leaves the stack's dialog map.
 */
#include "jex/scip/plugin/jexscipsessiondialog.h"

#include <stdio.h>
#include <string.h>

#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"
#include "jex/signaling/jexsceltranslation.h"
#include "jex/signaling/jexsignalingconversions.h"

namespace {

// Indexed by the state's value, so the order has to follow the enum; a new state needs its name at
// the same position.
const char* kStateNames[] = {"idle",
                             "initiating",
                             "wait remote accept",
                             "authorizing",
                             "wait local answer",
                             "wait local accept",
                             "delay accept",
                             "active",
                             "terminating",
                             "terminated"};
// Indexed by the update state in the same way, for both the incoming and the outgoing direction.
const char* kUpdateNames[] = {"idle", "initiating", "wait local answer", "wait local accept",
                              "wait remote accept"};
// The dialog's callbacks get just the dialog pointer; this leads back to the session that embeds
// it.
JexScipSession* Of_(JexScipDialog* d) {
  return reinterpret_cast<JexScipSession*>(reinterpret_cast<char*>(d) -
                                           offsetof(JexScipSession, dialog));
}

const char* Direction_(const JexScipSession* s) { return s->incoming ? "incoming" : "outgoing"; }
const char* Remote_(const JexScipSession* s) { return JexStringGetCStr(&s->remoteUri); }
const char* StateName_(JexScipSessionState state) { return JexScipSessionStateGetName(state); }

// The session's tag in log records: "[local/remote/direction]".
#define SESSION_FMT "[%d/%d/%s]"
// The argument is evaluated three times, so pass a plain pointer without side effects.
#define SESSION_ARGS(s) (int)(s)->dialog.localId, (int)JexScipDialogGetRemoteId(&(s)->dialog), Direction_(s)

// ---------------------------------------------------------------------------
// Listener calls: inside the callback guard, never under the session lock.

struct GuardedListener_ {
  JexScipSession* session;
  JexScipSessionListener* listener;
  bool entered;
  // Enters the guard first and then holds the lock just long enough to copy the listener pointer.
  // The call itself then runs without the lock, so the listener can call back into the session.
  // When the guard refuses entry, the listener stays null.
  explicit GuardedListener_(JexScipSession* s) : session(s), listener(nullptr), entered(false) {
    entered = JexCallbackGuardEnter(&s->guard);
    if (entered) {
      JexCriticalSectionEnter(&s->lock);
      listener = s->listener;
      JexCriticalSectionLeave(&s->lock);
    }
  }
  // Leaving only after a successful entry keeps the guard's entries and exits paired.
  ~GuardedListener_() {
    if (entered) JexCallbackGuardLeave(&session->guard);
  }
  // Null stands for both a refused guard and a missing listener, so callers need a single test for
  // the two.
  const JexScipSessionListenerOps* ops() const {
    return listener != nullptr ? listener->ops : nullptr;
  }
};

// Here and in the calls below the table entry is tested too, so a listener may leave out the calls
// it has no use for.
void CallAccepted_(JexScipSession* s) {
  GuardedListener_ g(s);
  if (g.ops() != nullptr && g.ops()->accepted != nullptr) g.ops()->accepted(g.listener, s);
}
void CallTerminated_(JexScipSession* s, JexSessionDialogEndReason reason) {
  GuardedListener_ g(s);
  if (g.ops() != nullptr && g.ops()->terminated != nullptr)
    g.ops()->terminated(g.listener, s, reason);
}
// Reports the end of a termination asked for on this side. CallTerminated_ is its counterpart for
// an end that came from elsewhere and needs a reason.
void CallTerminateCompleted_(JexScipSession* s) {
  GuardedListener_ g(s);
  if (g.ops() != nullptr && g.ops()->terminateCompleted != nullptr)
    g.ops()->terminateCompleted(g.listener, s);
}
// An offer of true means that the peer's re-initiate waits for an answer from here. With false
// there is nothing to answer: an answer or update of the peer was applied, or it acknowledged an
// update from this side.
void CallRemoteUpdated_(JexScipSession* s, bool offer) {
  GuardedListener_ g(s);
  if (g.ops() != nullptr && g.ops()->remoteUpdated != nullptr)
    g.ops()->remoteUpdated(g.listener, s, offer);
}
void CallUpdateCompleted_(JexScipSession* s, bool accepted) {
  GuardedListener_ g(s);
  if (g.ops() != nullptr && g.ops()->updateCompleted != nullptr)
    g.ops()->updateCompleted(g.listener, s, accepted);
}

// ---------------------------------------------------------------------------
// Helpers

template <typename T>
T* Content_(const JexSharedPtr* body) {
  // Every command element is {content, attributes, allocator}.
  JexScipSessionInitiateElement* e = JexScipRecord<JexScipSessionInitiateElement>(body);
  // Reading each element as an initiate element holds only while content sits at the same place in
  // all of them. A missing element gives null, which ProcessInitiate and ProcessAnswer answer with
  // 400.
  return e == nullptr ? nullptr : JexScipRecord<T>(&e->content);
}

// The end reason of a refused initiate, answer or accept.
JexSessionDialogEndReason ReasonOfResult_(uint32_t code) {
  // The listed codes are tested before the range, or 403 would end up as a local error. So 403
  // gives RemoteReject, 407 gives MiscLocalError, and 500 or 503 fall through to MiscRemoteError.
  if (code == 403) return JEX_SESSIONDIALOGENDREASON_RemoteReject;
  if (code == 502) return JEX_SESSIONDIALOGENDREASON_RemoteTerminated;
  if (code == 520) return JEX_SESSIONDIALOGENDREASON_RemoteBusy;
  if (code == 521) return JEX_SESSIONDIALOGENDREASON_Glare;
  if (code >= 400 && code <= 499) return JEX_SESSIONDIALOGENDREASON_MiscLocalError;
  return JEX_SESSIONDIALOGENDREASON_MiscRemoteError;
}

// Empties the capabilities and marks the session terminated; under the lock.
JexScipSessionState MarkTerminated_(JexScipSession* s) {
  // The old state is returned so that the caller can tell a first ending from a repeated one and
  // choose the right notification.
  JexScipSessionState was = s->state;
  s->state = JEX_SCIPSESSIONSTATE_Terminated;
  // Both sets are built empty again rather than left destructed, because JexScipSessionDestruct
  // destructs them once more.
  JexSessionCapabilitiesDestruct(&s->localCapabilities);
  JexSessionCapabilitiesConstruct(&s->localCapabilities, nullptr, nullptr, 0, false, s->allocator);
  JexSessionCapabilitiesDestruct(&s->remoteCapabilities);
  JexSessionCapabilitiesConstruct(&s->remoteCapabilities, nullptr, nullptr, 0, false,
                                  s->allocator);
  // Cleared as well, so that LocalScel_ refuses to describe the emptied capabilities.
  s->localCapabilitiesSet = false;
  return was;
}

// Replaces the remote capabilities by the translation of received ones;
// under the lock. The focus flag is the message's when it has one, else the
// one held. False (nothing changed) when none came or they do not translate.
bool ApplyRemote_(JexScipSession* s, const JexScelCapabilities* scel, bool hasFocus, bool focus) {
  if (scel == nullptr || JexSharedPtrIsNull(scel)) return false;
  JexSessionCapabilities received;
  // The translation goes into a local value first, so a failure leaves the capabilities held so
  // far whole.
  if (JexSessionCapabilitiesConstructFromScel(&received, scel, s->allocator) == nullptr) {
    JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                  "Capabilities from %s could not be translated", Remote_(s));
    return false;
  }
  // When the message has no flag, as with an update, a held focus of true survives the new
  // capabilities.
  received.focus = hasFocus ? focus : s->remoteCapabilities.focus;
  bool ok = JexSessionCapabilitiesAssign(&s->remoteCapabilities, &received) != nullptr;
  JexSessionCapabilitiesDestruct(&received);
  return ok;
}

// The SCEL form of the local capabilities; under the lock. False (logged)
// when none were set or they do not translate.
bool LocalScel_(JexScipSession* s, JexScelCapabilities* scel) {
  // On true the caller owns scel and has to release it; on false there is nothing to release.
  if (!s->localCapabilitiesSet) {
    JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                  "No capabilities to describe for session " SESSION_FMT " towards %s",
                  SESSION_ARGS(s), Remote_(s));
    return false;
  }
  if (JexScelCapabilitiesConstructFromGeneric(scel, &s->localCapabilities, s->allocator) ==
      nullptr) {
    JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                  "Capabilities of session " SESSION_FMT " towards %s could not be translated",
                  SESSION_ARGS(s), Remote_(s));
    return false;
  }
  return true;
}

// The identity elements of the local identities; under the lock. Each pair
// becomes an identity {name, version}.
bool LocalIdentities_(JexScipSession* s, JexVector<JexSharedPtr>* list) {
  // The list is destructed here on each failure, so the caller releases it only after true.
  JexVectorSharedVoidPtrConstructDefault(list, s->allocator);
  for (const JexNameValue* p = s->localIdentities.begin; p != s->localIdentities.end; ++p) {
    JexProtocolIdentity identity;
    if (JexProtocolIdentitySharedPtrConstructWithNameVersion(
            &identity, JexStringGetCStr(&p->name), JexStringGetCStr(&p->value), s->allocator) ==
        nullptr) {
      JexVectorSharedVoidPtrDestruct(list);
      return false;
    }
    bool pushed = JexVectorSharedVoidPtrPushBack(list, &identity);
    // Released before the result of the push is looked at, so that a failed push does not leak the
    // identity.
    JexSharedPtrDestruct(&identity);
    if (!pushed) {
      JexVectorSharedVoidPtrDestruct(list);
      return false;
    }
  }
  return true;
}

// Reads the identities of a received initiate or answer; under the lock.
bool ReadIdentities_(JexScipSession* s, const JexVector<JexSharedPtr>* list) {
  // Converts into a temporary list and assigns that, so a failed conversion leaves the identities
  // held before.
  JexVector<JexNameValue> pairs;
  JexVectorNameValueConstructDefault(&pairs, s->allocator);
  bool ok = JexVectorNameValueFromProtocolList(&pairs, list) != nullptr &&
            JexVectorNameValueAssign(&s->remoteIdentities, &pairs) != nullptr;
  JexVectorNameValueDestruct(&pairs);
  return ok;
}

// Bodies, built under the lock.
bool BuildInitiate_(JexScipSession* s, JexScipSessionInitiate* body) {
  // Builds the first initiate with addresses, capabilities, focus flag and identities. On true the
  // body belongs to the caller; on false it has already been released or was not built. The other
  // builders below follow the same rule.
  JexScelCapabilities scel;
  if (!LocalScel_(s, &scel)) return false;
  bool ok = JexScipSessionInitiateConstruct(body, &s->displayText, s->allocator) != nullptr;
  if (!ok) {
    JexSharedPtrDestruct(&scel);
    return false;
  }
  ok = JexScipSessionInitiateSetEndpointId(body, &s->localUri) != nullptr &&
       JexScipSessionInitiateSetTo(body, &s->remoteUri) != nullptr &&
       JexScipSessionInitiateSetCapabilities(body, &scel) != nullptr &&
       JexScipSessionInitiateSetFocusFlag(body, s->localCapabilities.focus) != nullptr;
  // Released on success and failure alike, so from here on only the body may need undoing.
  JexSharedPtrDestruct(&scel);
  // With no local identities the element is left out altogether instead of being sent empty.
  if (ok && s->localIdentities.begin != s->localIdentities.end) {
    JexVector<JexSharedPtr> identities;
    ok = LocalIdentities_(s, &identities);
    if (ok) {
      ok = JexScipSessionInitiateSetIdentity(body, &identities) != nullptr;
      JexVectorSharedVoidPtrDestruct(&identities);
    }
  }
  if (!ok) JexScipSessionInitiateDestruct(body);
  return ok;
}

// Used only on an active session, where the dialog already ties both ends together, so the
// addresses and identities of the first initiate are left out.
bool BuildReinitiate_(JexScipSession* s, JexScipSessionInitiate* body) {
  JexScelCapabilities scel;
  if (!LocalScel_(s, &scel)) return false;
  bool ok = JexScipSessionInitiateConstruct(body, &s->displayText, s->allocator) != nullptr;
  if (!ok) {
    JexSharedPtrDestruct(&scel);
    return false;
  }
  ok = JexScipSessionInitiateSetCapabilities(body, &scel) != nullptr;
  JexSharedPtrDestruct(&scel);
  if (ok && s->localCapabilities.focus) ok = JexScipSessionInitiateSetFocusFlag(body, true) != nullptr;
  if (!ok) JexScipSessionInitiateDestruct(body);
  return ok;
}

// Serves the first answer to an incoming session as well as the answer to a re-initiate of the
// peer. Unlike a re-initiate it carries the local identities, which the caller has not seen yet
// when the first answer arrives.
bool BuildAnswer_(JexScipSession* s, JexScipSessionAnswer* body) {
  JexScelCapabilities scel;
  if (!LocalScel_(s, &scel)) return false;
  bool ok = JexScipSessionAnswerConstruct(body, &s->displayText, s->allocator) != nullptr;
  if (!ok) {
    JexSharedPtrDestruct(&scel);
    return false;
  }
  ok = JexScipSessionAnswerSetCapabilities(body, &scel) != nullptr;
  JexSharedPtrDestruct(&scel);
  if (ok && s->localCapabilities.focus) ok = JexScipSessionAnswerSetFocusFlag(body, true) != nullptr;
  if (ok && s->localIdentities.begin != s->localIdentities.end) {
    JexVector<JexSharedPtr> identities;
    ok = LocalIdentities_(s, &identities);
    if (ok) {
      ok = JexScipSessionAnswerSetIdentity(body, &identities) != nullptr;
      JexVectorSharedVoidPtrDestruct(&identities);
    }
  }
  if (!ok) JexScipSessionAnswerDestruct(body);
  return ok;
}

// Carries capabilities and nothing else, which is why ProcessUpdate at the receiving end keeps the
// focus flag it holds.
bool BuildUpdate_(JexScipSession* s, JexScipSessionUpdate* body) {
  JexScelCapabilities scel;
  if (!LocalScel_(s, &scel)) return false;
  bool ok = JexScipSessionUpdateConstructDefault(body, s->allocator) != nullptr;
  if (ok && JexScipSessionUpdateSetCapabilities(body, &scel) == nullptr) {
    JexScipSessionUpdateDestruct(body);
    ok = false;
  }
  JexSharedPtrDestruct(&scel);
  return ok;
}

// Sends a built body and releases it.
bool SendSessionCommand_(JexScipSession* s, uint32_t kind, JexSharedPtr* body,
                         JexScipDialogCompletion done, void* data = nullptr) {
  // The body is taken over in either case, sent or not, so callers must not destruct it
  // afterwards.
  bool sent = JexScipDialogSendCommand(&s->dialog, kind, body, done, data) != nullptr;
  JexSharedPtrDestruct(body);
  return sent;
}

// Builds the three commands that need no input beyond the session itself. Another kind leaves
// built false, so nothing is sent and the result is false.
bool SendSimple_(JexScipSession* s, uint32_t kind, JexScipDialogCompletion done) {
  JexSharedPtr body;
  bool built = false;
  if (kind == JEX_SCIPCOMMANDCHOICEKIND_SessionAccept) {
    built = JexScipSessionAcceptConstructDefault(&body, s->allocator) != nullptr;
    if (built) {
      // Callers come here without the session lock, so the two locks are not nested.
      JexCriticalSectionEnter(&s->dialog.refresherLock);  // the dialog's URIs
      bool set = JexScipSessionAcceptSetEndpointId(&body, &s->dialog.localUri) != nullptr;
      JexCriticalSectionLeave(&s->dialog.refresherLock);
      if (!set) {
        JexSharedPtrDestruct(&body);
        built = false;
      }
    }
  } else if (kind == JEX_SCIPCOMMANDCHOICEKIND_SessionReject) {
    built = JexScipSessionRejectConstructDefault(&body, s->allocator) != nullptr;
  } else if (kind == JEX_SCIPCOMMANDCHOICEKIND_SessionTerminate) {
    built = JexScipSessionTerminateConstructDefault(&body, s->allocator) != nullptr;
  }
  return built && SendSessionCommand_(s, kind, &body, done);
}

// Reverts an outgoing re-initiate that could not go out; under the lock.
void ResetOutgoingUpdate_(JexScipSession* s) {
  // Only a re-initiate that still waits for its answer is taken back. Once an answer has moved the
  // state on, the exchange is left to run its course.
  if (s->outgoingUpdateState == JEX_SCIPUPDATESTATE_Initiating) {
    s->outgoingUpdateState = JEX_SCIPUPDATESTATE_Idle;
    s->outgoingUpdatePending = false;
  }
}

// Starts the refresher with the listener's interval.
void StartRefresher_(JexScipSession* s) {
  int64_t interval = 0;
  {
    // The inner scope leaves the guard as soon as the listener has answered, so the refresher is
    // built and started outside the callback.
    GuardedListener_ g(s);
    if (!g.entered) return;
    if (g.ops() != nullptr && g.ops()->getSessionInterval != nullptr)
      interval = g.ops()->getSessionInterval(g.listener, s);
  }
  if (interval <= 0) return;  // no listener, no interval: no refresher
  // The refresh is an initiate without capabilities. ProcessInitiate at the other end recognises
  // it by that and lets it pass without a change of state.
  JexScipSessionInitiate body;
  JexCriticalSectionEnter(&s->lock);
  bool built = JexScipSessionInitiateConstruct(&body, &s->displayText, s->allocator) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  if (!built) return;
  // The listener's interval is in nanoseconds, the command's expiry in seconds. An interval of 120
  // s gives an expiry of 120 and hands the refresher 30 s, a quarter of it, so that a lost refresh
  // does not use up the whole time.
  if (JexScipSessionInitiateSetExpires(&body, (uint32_t)(interval / JEX_TIME_NANOSECONDS_PER_SECOND)) !=
      nullptr)
    JexScipDialogStartRefresher(&s->dialog, JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, &body,
                                interval / 4);
  JexScipSessionInitiateDestruct(&body);
}

// Callers go on using s after this, so they rely on a reference other than the one the map may
// hold.
void RemoveFromStack_(JexScipSession* s) {
  JexScipSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

// ---------------------------------------------------------------------------
// Dialog operations

void ProcessGeneric_(JexScipSession* s, const JexSharedPtr* body) {
  // Splits on the protocol name: CMCP goes to the tunnel handler, the others go to the listener. A
  // missing element or missing content does not make the command fail; the listener then gets
  // empty text with length 0.
  JexScipGenericCommandElement* e = JexScipRecord<JexScipGenericCommandElement>(body);
  JexScipGenericCommandContent* c =
      e == nullptr ? nullptr : JexScipRecord<JexScipGenericCommandContent>(&e->content);
  JexScipGenericCommandAttrs* a =
      e == nullptr ? nullptr : JexScipRecord<JexScipGenericCommandAttrs>(&e->attributes);
  const char* protocol = a != nullptr ? JexStringGetCStr(&a->protocol) : "";
  if (strcmp(protocol, "CMCP") == 0) {
    // Conference control has its own tunnel, and its own receiver.
    if (JexCallbackGuardEnter(&s->guard)) {
      // The call is counted under the same lock that reads the handler.
      // JexScipSessionSetTunnelHandler therefore either swaps the handler before this read or sees
      // the call in progress and waits for it.
      JexCriticalSectionEnter(&s->lock);
      JexScipTunnelHandler* tunnel = c != nullptr ? s->tunnel : nullptr;
      if (tunnel != nullptr) {
        ++s->tunnelCalls;
        s->tunnelThread = JexThreadGetCurrentId();
      }
      JexCriticalSectionLeave(&s->lock);
      if (tunnel != nullptr) {
        tunnel->ops->onTunnelled(tunnel, s, JexStringGetCStr(&c->content),
                                 JexStringGetLength(&c->content));
        JexCriticalSectionEnter(&s->lock);
        // Lowered only after the handler has returned. From here a JexScipSessionSetTunnelHandler
        // waiting on another thread can go on, and its caller may discard the old handler.
        --s->tunnelCalls;
        JexCriticalSectionLeave(&s->lock);
      } else {
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                      "Conference control command from %s not delivered", Remote_(s));
      }
      JexCallbackGuardLeave(&s->guard);
    }
    return;
  }
  GuardedListener_ g(s);
  if (g.ops() != nullptr && g.ops()->genericCommand != nullptr)
    g.ops()->genericCommand(g.listener, s, protocol, c != nullptr ? JexStringGetCStr(&c->content) : "",
                            c != nullptr ? JexStringGetLength(&c->content) : 0);
}

void ProcessRequest_(JexScipDialog* d, const char*, const JexSharedPtr* command,
                     JexScipReply* reply) {
  JexScipSession* s = Of_(d);
  const JexSharedPtr* body = JexScipCommandGetBody(command);
  // The functions called here write a result only to refuse a command; an accepted one leaves the
  // reply as it came.
  switch (JexScipCommandGetKind(command)) {
    case JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate:
      JexScipSessionProcessInitiate(s, body, reply);
      break;
    case JEX_SCIPCOMMANDCHOICEKIND_SessionAnswer:
      JexScipSessionProcessAnswer(s, body, reply);
      break;
    case JEX_SCIPCOMMANDCHOICEKIND_SessionAccept:
      JexScipSessionProcessAccept(s, reply);
      break;
    case JEX_SCIPCOMMANDCHOICEKIND_SessionReject:
      JexScipSessionProcessReject(s, reply);
      break;
    case JEX_SCIPCOMMANDCHOICEKIND_SessionTerminate:
      JexScipSessionProcessTerminate(s, reply);
      break;
    case JEX_SCIPCOMMANDCHOICEKIND_SessionUpdate:
      JexScipSessionProcessUpdate(s, body, reply);
      break;
    case JEX_SCIPCOMMANDCHOICEKIND_GenericCommand:
      ProcessGeneric_(s, body);
      break;
    default:
      // A kind that has no meaning for a session is refused with 400 and changes nothing.
      JexScipReplySetResult(reply, 400);
      break;
  }
}

void OnPeerAlive_(JexScipDialog* d) {
  JexScipSession* s = Of_(d);
  // Once a termination has begun, signs of life from the peer are no longer passed on, as the user
  // has already given the session up or been told of its end.
  JexCriticalSectionEnter(&s->lock);
  bool ending = s->state == JEX_SCIPSESSIONSTATE_Terminating ||
                s->state == JEX_SCIPSESSIONSTATE_Terminated;
  JexCriticalSectionLeave(&s->lock);
  if (ending) return;
  GuardedListener_ g(s);
  if (g.ops() != nullptr && g.ops()->peerAlive != nullptr) g.ops()->peerAlive(g.listener, s);
}

void OnDialogGone_(JexScipDialog* d) {
  // DoTerminate sorts out the rest: it does nothing for an ended session, and reports a completed
  // termination instead of the failure when one was already under way.
  JexScipSessionDoTerminate(Of_(d), JEX_SESSIONDIALOGENDREASON_ConnectionFailure, true);
}

const JexScipDialogOps kDialogOps = {.processRequest = &ProcessRequest_,
                                     .onPeerAlive = &OnPeerAlive_,
                                     .onDialogGone = &OnDialogGone_};

// ---------------------------------------------------------------------------
// The session interface's table

bool OpGetDialogId_(JexScipSession* s, JexString* out, bool local) {
  // The largest 32-bit id, 4294967295, has ten digits, so it fits with its terminator.
  char text[16];
  snprintf(text, sizeof text, "%u", local ? s->dialog.localId : JexScipDialogGetRemoteId(&s->dialog));
  return JexStringAssignCStr(out, text) != nullptr;
}
int OpSetLocalCapabilities_(JexScipSession* s, const JexSessionCapabilities* c) {
  JexCriticalSectionEnter(&s->lock);
  // The capabilities are stored even in a state where nothing is sent. In Idle the call returns 0,
  // yet JexScipSessionInitiate_ needs the stored set later, so a 0 there does not mean that they
  // were lost.
  bool ok = c != nullptr && JexSessionCapabilitiesAssign(&s->localCapabilities, c) != nullptr;
  if (ok) s->localCapabilitiesSet = true;
  JexCriticalSectionLeave(&s->lock);
  // Called after leaving the lock because it takes the lock itself. What it sends follows from the
  // state it finds then, not from the one at the time of storing.
  return ok ? JexScipSessionSendCapabilities_(s) : 0;
}
bool OpSetDisplayText_(JexScipSession* s, const char* text) {
  JexCriticalSectionEnter(&s->lock);
  // Takes effect with the next command that is built with a display text. Null sets an empty text.
  bool ok = JexStringAssignCStr(&s->displayText, text != nullptr ? text : "") != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}
bool OpSetLocalIdentities_(JexScipSession* s, const JexVector<JexNameValue>* v) {
  if (v == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  bool ok = JexVectorNameValueAssign(&s->localIdentities, v) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}
// Points into the session, so it is valid only while the caller keeps the session referenced.
const JexContact* OpGetRemoteContact_(JexScipSession* s) { return &s->remoteContact; }
bool OpGetRemoteUri_(JexScipSession* s, JexString* out) {
  JexCriticalSectionEnter(&s->lock);
  bool ok = JexStringAssign(out, &s->remoteUri) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}
bool OpGetRemoteAddressUri_(JexScipSession* s, JexUri* out) {
  // This is the address of the remote entity. It can differ from remoteUri, which may come from
  // the creator of the session or from the peer's first initiate.
  return JexUriConstructStr(out, JexRemoteEntityGetUri(s->dialog.remote), s->allocator) != nullptr;
}
bool AtLeast_(JexScipSession* s, JexScipSessionState from, JexScipSessionState to) {
  // Compares by enum order and expects the caller to hold the lock. A state added in the middle of
  // the enum changes what such ranges cover.
  return s->state >= from && s->state <= to;
}
bool OpGetRemoteCapabilities_(JexScipSession* s, JexSessionCapabilities* out) {
  JexCriticalSectionEnter(&s->lock);
  // Open from the moment the peer's capabilities have arrived until MarkTerminated_ empties them.
  // Authorizing comes after WaitRemoteAccept in the order of states, so incoming sessions are
  // covered too.
  bool ok = out != nullptr &&
            AtLeast_(s, JEX_SCIPSESSIONSTATE_WaitRemoteAccept, JEX_SCIPSESSIONSTATE_Terminating) &&
            JexSessionCapabilitiesAssign(out, &s->remoteCapabilities) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}
bool OpGetRemoteDisplayText_(JexScipSession* s, JexString* out) {
  JexCriticalSectionEnter(&s->lock);
  // There is no upper bound here, because ending a session empties the capabilities but keeps the
  // display text and the identities.
  bool ok = s->state >= JEX_SCIPSESSIONSTATE_WaitRemoteAccept &&
            JexStringAssign(out, &s->remoteDisplayText) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}
bool OpGetRemoteIdentities_(JexScipSession* s, JexVector<JexNameValue>* out) {
  JexCriticalSectionEnter(&s->lock);
  bool ok = out != nullptr && s->state >= JEX_SCIPSESSIONSTATE_WaitRemoteAccept &&
            JexVectorNameValueAssign(out, &s->remoteIdentities) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}
bool OpHasRemoteIdentity_(JexScipSession* s, const char* name, const char* version) {
  if (name == nullptr || version == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  bool has = s->state >= JEX_SCIPSESSIONSTATE_WaitRemoteAccept &&
             JexVectorNameValueHasValue(&s->remoteIdentities, name, version);
  JexCriticalSectionLeave(&s->lock);
  return has;
}
bool OpSetListener_(JexScipSession* s, JexScipSessionListener* listener) {
  JexCriticalSectionEnter(&s->lock);
  // An incoming session gets its listener while the stack's handler decides on it, and an outgoing
  // one gets it from JexScipSessionInitiate_. A change at another time is refused.
  bool ok = s->state == JEX_SCIPSESSIONSTATE_Authorizing;
  if (ok) s->listener = listener;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}
bool OpShowSource_(JexScipSession* s, const char* id, const JexShowParameters* params) {
  return JexScipSessionShowHideSource(s, id, params, false);
}
bool OpHideSource_(JexScipSession* s, const char* id) {
  return JexScipSessionShowHideSource(s, id, nullptr, true);
}

// Carries the user's completion through the dialog's callback, which has a different signature. It
// exists only when a completion was given, and is freed by OnGenericAck_ or, when sending fails,
// by SendGeneric_.
struct GenericContext_ {
  JexScipSessionCommandCompletion completion;
  void* data;
};

void OnGenericAck_(JexScipDialog* d, const JexSharedPtr* reply, const char*, JexTransaction* t,
                   bool, void* data) {
  GenericContext_* c = static_cast<GenericContext_*>(data);
  JexScipSession* s = Of_(d);
  // A missing reply counts as a failure, just like a code other than 200.
  c->completion(s, c->data, reply != nullptr && JexScipReplyGetResult(reply) == 200, t);
  JexAllocatorDeallocate(s->allocator, c, sizeof *c);
}

bool SendGeneric_(JexScipSession* s, const char* protocol, const char* content,
                  JexScipSessionCommandCompletion completion, void* data) {
  JexCriticalSectionEnter(&s->lock);
  // Commands may go out from Initiating on, before the peer has accepted, but not once a
  // termination has begun. This is a snapshot, since the sending itself happens without the lock.
  bool allowed = AtLeast_(s, JEX_SCIPSESSIONSTATE_Initiating, JEX_SCIPSESSIONSTATE_Active);
  JexCriticalSectionLeave(&s->lock);
  if (!allowed || protocol == nullptr || content == nullptr) return false;
  JexScipGenericCommand body;
  if (JexScipGenericCommandConstructCStr(&body, content, protocol, s->allocator) == nullptr)
    return false;
  GenericContext_* context = nullptr;
  if (completion != nullptr) {
    context = static_cast<GenericContext_*>(JexAllocatorAllocate(s->allocator, sizeof *context));
    if (context == nullptr) {
      JexScipGenericCommandDestruct(&body);
      return false;
    }
    *context = {completion, data};
  }
  // Without a completion the dialog gets a null callback as well, so the acknowledgement goes
  // unheeded and no context is needed.
  bool sent = SendSessionCommand_(s, JEX_SCIPCOMMANDCHOICEKIND_GenericCommand, &body,
                                  context != nullptr ? &OnGenericAck_ : nullptr, context);
  // Relies on the callback not running for a command that was not sent; otherwise the context
  // would be freed twice.
  if (!sent && context != nullptr) JexAllocatorDeallocate(s->allocator, context, sizeof *context);
  return sent;
}
bool OpSendGeneric_(JexScipSession* s, const char* protocol, const char* content) {
  return SendGeneric_(s, protocol, content, nullptr, nullptr);
}
bool OpSendGenericWithResult_(JexScipSession* s, const char* protocol, const char* content, void*,
                              JexScipSessionCommandCompletion completion, void* data) {
  // A null completion is refused, as the table has sendGenericCommand for callers that do not want
  // a result.
  return completion != nullptr && SendGeneric_(s, protocol, content, completion, data);
}
JexScipSignalingStack* OpGetSignalingStack_(JexScipSession* s) {
  return JexScipSignalingStackGetFirstOwner(s->stack);
}

const JexScipSessionOps kSessionOps = {.getDialogId = &OpGetDialogId_,
                                       .setLocalCapabilities = &OpSetLocalCapabilities_,
                                       .setDisplayText = &OpSetDisplayText_,
                                       .setLocalIdentities = &OpSetLocalIdentities_,
                                       .getRemoteContact = &OpGetRemoteContact_,
                                       .getRemoteUri = &OpGetRemoteUri_,
                                       .getRemoteAddressUri = &OpGetRemoteAddressUri_,
                                       .getRemoteCapabilities = &OpGetRemoteCapabilities_,
                                       .getRemoteDisplayText = &OpGetRemoteDisplayText_,
                                       .getRemoteIdentities = &OpGetRemoteIdentities_,
                                       .hasRemoteIdentity = &OpHasRemoteIdentity_,
                                       .initiate = &JexScipSessionInitiate_,
                                       .setListener = &OpSetListener_,
                                       .accept = &JexScipSessionAccept_,
                                       .terminate = &JexScipSessionTerminate_,
                                       .stop = &JexScipSessionStop,
                                       .acceptUpdate = &JexScipSessionAcceptUpdate,
                                       .showSource = &OpShowSource_,
                                       .hideSource = &OpHideSource_,
                                       .sendGenericCommand = &OpSendGeneric_,
                                       .sendGenericCommandWithResult = &OpSendGenericWithResult_,
                                       .getSignalingStack = &OpGetSignalingStack_};

void JexScipSessionDestruct(JexRefCount* record) {
  // The count is not taken to be the first member, so its offset is subtracted to reach the
  // session.
  JexScipSession* s = reinterpret_cast<JexScipSession*>(reinterpret_cast<char*>(record) -
                                                        offsetof(JexScipSession, references));
  // Logged before anything is destructed, since the tag and the URI are read from members that go
  // below.
  JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Destructing session " SESSION_FMT " from %s",
                SESSION_ARGS(s), Remote_(s));
  // Members go in the reverse order of their construction. A member added to
  // JexScipSessionConstruct needs its place here and among the undo labels there.
  JexVectorNameValueDestruct(&s->remoteIdentities);
  JexVectorNameValueDestruct(&s->localIdentities);
  JexStringDestruct(&s->remoteDisplayText);
  JexStringDestruct(&s->displayText);
  JexSessionCapabilitiesDestruct(&s->remoteCapabilities);
  JexSessionCapabilitiesDestruct(&s->localCapabilities);
  JexContactDestruct(&s->remoteContact);
  JexStringDestruct(&s->remoteUri);
  JexStringDestruct(&s->localUri);
  JexScipDialogDestruct(&s->dialog);
  JexCallbackGuardDestruct(&s->guard);
  JexCriticalSectionDestruct(&s->lock);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

const char* JexScipSessionStateGetName(JexScipSessionState state) {
  // The unsigned cast lets one comparison catch negative values too: -1 becomes a huge number and
  // gives the name for unknown states.
  return (unsigned)state < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[state]
                                                                      : "unknown";
}
const char* JexScipUpdateStateGetName(JexScipUpdateState state) {
  // Bounded in the same way, against the shorter table of update names.
  return (unsigned)state < sizeof kUpdateNames / sizeof kUpdateNames[0] ? kUpdateNames[state]
                                                                        : "unknown";
}
// ---------------------------------------------------------------------------
// Construction

JexScipSession* JexScipSessionConstruct(JexScipSession* s, uint32_t localId,
                                        JexRemoteEntity* remote, const char* localUri,
                                        const char* remoteUri, bool elementOrigin,
                                        JexScipStackCore* stack, JexAllocator* a) {
  // The zero fill stands for the idle state, no listener, no tunnel handler and no pending
  // updates, so only the other fields are set below.
  memset(s, 0, sizeof *s);
  s->allocator = a;
  s->stack = stack;
  s->self = s;
  s->ops = &kSessionOps;
  // A new session counts as incoming until JexScipSessionInitiate_ has sent its command and turns
  // this off.
  s->incoming = true;
  // Decides whether the endpoint id in the peer's first initiate may replace the remote URI.
  s->elementOrigin = elementOrigin;
  JexRefCountConstruct(&s->references, &JexScipSessionDestruct);
  // Falls back from the given URI to the remote entity's local name, and from there to empty text.
  // The peer's URI has a fallback too, but must not end up empty.
  const char* local = localUri != nullptr && localUri[0] != '\0'
                          ? localUri
                          : (remote->localName != nullptr ? remote->localName : "");
  const char* peer = remoteUri != nullptr && remoteUri[0] != '\0' ? remoteUri
                                                                  : JexRemoteEntityGetUri(remote);
  // Tested before the first construction that would need undoing, so a plain return is enough.
  if (peer == nullptr || peer[0] == '\0') {
    JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(), "A session needs a remote URI");
    return nullptr;
  }
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) return nullptr;
  if (JexCallbackGuardConstruct(&s->guard, 0, a) == nullptr) goto undoLock;
  // The dialog works on the session's own count, so a reference through the dialog keeps the
  // session alive. It gets the URIs as they were passed in, not the fallbacks chosen above.
  if (JexScipDialogConstruct(&s->dialog, localId, &s->references, remote, localUri, remoteUri,
                             stack, &kDialogOps, a) == nullptr)
    goto undoGuard;
  if (JexStringConstructCStr(&s->localUri, local, a) == nullptr) goto undoDialog;
  if (JexStringConstructCStr(&s->remoteUri, peer, a) == nullptr) goto undoLocalUri;
  if (JexContactConstruct(&s->remoteContact, &s->remoteUri, a) == nullptr) goto undoRemoteUri;
  JexSessionCapabilitiesConstruct(&s->localCapabilities, nullptr, nullptr, 0, false, a);
  JexSessionCapabilitiesConstruct(&s->remoteCapabilities, nullptr, nullptr, 0, false, a);
  if (JexStringConstructDefault(&s->displayText, a) == nullptr) goto undoContact;
  if (JexStringConstructDefault(&s->remoteDisplayText, a) == nullptr) goto undoDisplayText;
  JexVectorNameValueConstructDefault(&s->localIdentities, a);
  JexVectorNameValueConstructDefault(&s->remoteIdentities, a);
  return s;
// The labels fall through, so a jump undoes the named step and those before it. The memory itself
// stays with the caller, which has to free it after a null result.
undoDisplayText:
  JexStringDestruct(&s->displayText);
undoContact:
  JexSessionCapabilitiesDestruct(&s->remoteCapabilities);
  JexSessionCapabilitiesDestruct(&s->localCapabilities);
  JexContactDestruct(&s->remoteContact);
undoRemoteUri:
  JexStringDestruct(&s->remoteUri);
undoLocalUri:
  JexStringDestruct(&s->localUri);
undoDialog:
  JexScipDialogDestruct(&s->dialog);
undoGuard:
  JexCallbackGuardDestruct(&s->guard);
undoLock:
  JexCriticalSectionDestruct(&s->lock);
  return nullptr;
}

void JexScipSessionAddReference(JexScipSession* s) { JexRefCountAddRef(&s->references); }

void JexScipSessionRelease(JexScipSession* s) {
  if (s != nullptr) JexRefCountRelease(&s->references);
}

JexScipSessionState JexScipSessionGetState(JexScipSession* s) {
  JexCriticalSectionEnter(&s->lock);
  JexScipSessionState state = s->state;
  JexCriticalSectionLeave(&s->lock);
  return state;
}

JexScipDialog* JexScipSessionGetDialog(JexScipSession* s) { return &s->dialog; }

JexScipSession* JexScipSignalingStackCreateSessionDialog(JexScipStackCore* core,
                                                         JexRemoteEntity* remote,
                                                         const char* localUri,
                                                         const char* remoteUri, bool elementOrigin) {
  JexAllocator* a = core->allocator;
  JexScipSession* s = static_cast<JexScipSession*>(JexAllocatorAllocate(a, sizeof(JexScipSession)));
  if (s == nullptr) return nullptr;
  if (JexScipSessionConstruct(s, JexScipSignalingStackTakeDialogId(core), remote, localUri,
                              remoteUri, elementOrigin, core, a) == nullptr) {
    // A failed construction has undone itself and leaves nothing but the memory, so it is freed
    // directly.
    JexAllocatorDeallocate(a, s, sizeof *s);
    return nullptr;
  }
  if (!JexScipSignalingStackAddDialog(core, &s->dialog)) {
    // The session is fully built by now, so it goes through its count: the last release destructs
    // the members and frees the memory as well.
    JexScipSessionRelease(s);
    return nullptr;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Outgoing

bool JexScipSessionInitiate_(JexScipSession* s, JexScipSessionListener* listener) {
  JexScipSessionInitiate body;
  JexCriticalSectionEnter(&s->lock);
  JexScipSessionState state = s->state;
  // The state is tested first, so in another state no body is built and there is nothing to
  // release.
  bool built = state == JEX_SCIPSESSIONSTATE_Idle && BuildInitiate_(s, &body);
  if (built) {
    // Set before the command is sent, because the peer's reaction can arrive on another thread
    // before the send returns, and ProcessAnswer takes a first answer only in Initiating.
    s->state = JEX_SCIPSESSIONSTATE_Initiating;
    s->listener = listener;
  }
  JexCriticalSectionLeave(&s->lock);
  if (state != JEX_SCIPSESSIONSTATE_Idle) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Initiate() called in an invalid state (%s);No action for session " SESSION_FMT
                  " towards %s",
                  StateName_(state), SESSION_ARGS(s), Remote_(s));
    return false;
  }
  // The state is still Idle here, so the caller can set usable capabilities and try again.
  if (!built) return false;
  if (SendSessionCommand_(s, JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, &body,
                          &JexScipSessionOnInitiateAck)) {
    JexCriticalSectionEnter(&s->lock);
    s->incoming = false;
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Sending a new initiate for session " SESSION_FMT " to %s", SESSION_ARGS(s),
                  Remote_(s));
    return true;
  }
  JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                "Terminating session " SESSION_FMT " towards %s on SendInitiate failed",
                SESSION_ARGS(s), Remote_(s));
  // The listener is not told, since the false result already tells the caller.
  JexScipSessionDoTerminate(s, JEX_SESSIONDIALOGENDREASON_NoResponse, false);
  return false;
}

// Settles the first initiate in one of three ways: it finishes a terminate that was waiting for
// this moment, learns the peer's dialog id from an accepted initiate, or ends the session on a
// failure.
void JexScipSessionOnInitiateAck(JexScipDialog* d, const JexSharedPtr* reply, const char* from,
                                 JexTransaction*, bool timedOut, void*) {
  JexScipSession* s = Of_(d);
  JexSessionDialogEndReason reason = 0;
  JexCriticalSectionEnter(&s->lock);
  // A terminate during Initiating only marked the session. Either this acknowledgement or the
  // peer's answer in ProcessAnswer, whichever comes first, clears the mark under the lock and
  // finishes the job, so it is done once.
  bool deferred = s->deferredTerminate && s->state == JEX_SCIPSESSIONSTATE_Terminating;
  if (deferred) s->deferredTerminate = false;
  JexCriticalSectionLeave(&s->lock);
  if (deferred) {
    JEX_LOG_DEBUG(
        JexScipSessionDialogGetLogCategory(),
        "Processing a deferred Terminate upon receiving initiate-ack for session " SESSION_FMT
        " from %s",
        SESSION_ARGS(s), Remote_(s));
    // A peer that took the session holds a dialog for it now: it is told
    // that this side is gone rather than left to find out on its refresh.
    uint32_t local = 0, peerId = 0;
    bool hasRemote = false;
    const JexSharedPtr* header = reply != nullptr ? JexScipReplyGetHeader(reply) : nullptr;
    if (header != nullptr) JexScipHeaderGetDialogIds(header, &local, &peerId, &hasRemote);
    if (JexScipReplyGetResult(reply) == 200 && hasRemote && peerId != 0) {
      JexCriticalSectionEnter(&s->stack->dialogLock);
      // The id is set only while still unknown, so one learned in the meantime is not overwritten.
      // It has to be there before the terminate is sent, for the peer to find its dialog.
      if (JexScipDialogGetRemoteId(d) == 0) JexScipDialogSetRemoteId(d, peerId);
      JexCriticalSectionLeave(&s->stack->dialogLock);
      // No completion is attached, because the session ends right below without waiting for an
      // acknowledgement.
      SendSimple_(s, JEX_SCIPCOMMANDCHOICEKIND_SessionTerminate, nullptr);
    }
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Terminating session " SESSION_FMT " towards %s on initiate nack",
                  SESSION_ARGS(s), Remote_(s));
    // Called without a report, as the state is Terminating and the listener is told by the next
    // call. With a report it would hear of the completion twice.
    JexScipSessionDoTerminate(s, JEX_SESSIONDIALOGENDREASON_ConnectionFailure, false);
    CallTerminateCompleted_(s);
    return;
  } else {
    uint32_t code = reply != nullptr ? JexScipReplyGetResult(reply) : 0;
    uint32_t local = 0, peerId = 0;
    bool hasRemote = false;
    const JexSharedPtr* header = reply != nullptr ? JexScipReplyGetHeader(reply) : nullptr;
    if (header != nullptr) JexScipHeaderGetDialogIds(header, &local, &peerId, &hasRemote);
    // A 200 is complete only with a nonzero dialog id of the peer, which later commands need. The
    // session state does not change here; the peer's answer moves it from Initiating to
    // WaitRemoteAccept.
    if (code == 200 && hasRemote && peerId != 0) {
      JexCriticalSectionEnter(&s->stack->dialogLock);
      JexScipDialogSetRemoteId(d, peerId);
      JexCriticalSectionLeave(&s->stack->dialogLock);
      // The replying side may name a URI other than the one called, and the dialog goes on with
      // that one.
      if (from != nullptr && from[0] != '\0') JexScipDialogSetRemoteUri(d, from);
      StartRefresher_(s);
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                    "Received an initiate-ack for session " SESSION_FMT " from %s", SESSION_ARGS(s),
                    Remote_(s));
      return;
    }
    if (reply == nullptr) {
      // No reply after a timeout gives NoResponse. No reply for another cause counts as a protocol
      // violation, and so does a 200 that lacks the peer's dialog id.
      reason = timedOut ? JEX_SESSIONDIALOGENDREASON_NoResponse
                        : JEX_SESSIONDIALOGENDREASON_ProtocolViolation;
    } else if (code == 200) {
      reason = JEX_SESSIONDIALOGENDREASON_ProtocolViolation;
    } else {
      reason = ReasonOfResult_(code);
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                    "Received an initiate-nack for session " SESSION_FMT " from %s",
                    SESSION_ARGS(s), Remote_(s));
    }
  }
  JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                "Terminating session " SESSION_FMT " towards %s on initiate nack", SESSION_ARGS(s),
                Remote_(s));
  JexScipSessionDoTerminate(s, reason, true);
}

// Sends the local capabilities in the form the state asks for: an update during set-up, an answer
// to the peer's initiate, or an initiate of its own once active. It returns 0 in a state with
// nothing to do and 1 otherwise, also when a re-initiate was only postponed, so 1 does not promise
// that a command has left.
int JexScipSessionSendCapabilities_(JexScipSession* s) {
  enum { kNone, kUpdate, kAnswer, kAnswerAccept, kIncomingAnswer, kReinitiate } what = kNone;
  JexSharedPtr body;
  bool built = false;
  int result = 1;
  JexCriticalSectionEnter(&s->lock);
  switch (s->state) {
    case JEX_SCIPSESSIONSTATE_WaitRemoteAccept:
    case JEX_SCIPSESSIONSTATE_WaitLocalAccept:
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                    "SetLocalCapabilities called while session was being setup;Sending an "
                    "update to %s",
                    Remote_(s));
      // Pending together with the update state Idle marks a session update, as opposed to a
      // re-initiate. ProcessAccept tells the two apart by this and still lets the accept of the
      // first initiate through.
      s->outgoingUpdatePending = true;
      s->outgoingUpdateState = JEX_SCIPUPDATESTATE_Idle;
      what = kUpdate;
      built = BuildUpdate_(s, &body);
      break;
    case JEX_SCIPSESSIONSTATE_Authorizing:
    case JEX_SCIPSESSIONSTATE_WaitLocalAnswer:
      // With the answer on its way, JexScipSessionAccept_ can from now on send the accept
      // directly.
      s->state = JEX_SCIPSESSIONSTATE_WaitLocalAccept;
      what = kAnswer;
      built = BuildAnswer_(s, &body);
      break;
    case JEX_SCIPSESSIONSTATE_DelayAccept:
      // JexScipSessionAccept_ was already called during Authorizing, so the accept follows the
      // answer at once and the session becomes active here.
      s->state = JEX_SCIPSESSIONSTATE_Active;
      what = kAnswerAccept;
      built = BuildAnswer_(s, &body);
      break;
    case JEX_SCIPSESSIONSTATE_Active:
      // An open re-initiate of the peer has priority: the new capabilities then serve as the
      // answer to it instead of starting an exchange from this side.
      if (s->incomingUpdatePending &&
          s->incomingUpdateState == JEX_SCIPUPDATESTATE_WaitLocalAnswer) {
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                      "Incoming re-initiate pending; Sending an answer to %s", Remote_(s));
        s->incomingUpdateState = JEX_SCIPUPDATESTATE_WaitLocalAccept;
        what = kIncomingAnswer;
        built = BuildAnswer_(s, &body);
      } else if (s->outgoingUpdatePending) {
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                      "SetLocalCapabilities called while outgoing update pending;Postponing "
                      "re-initiate towards %s",
                      Remote_(s));
        // Only one outgoing exchange runs at a time. The capabilities are already stored, so a
        // flag is enough, and several changes in the meantime collapse into one re-initiate with
        // the latest set.
        s->postponedReinitiate = true;
      } else {
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                      "SetLocalCapabilities called while no outgoing update pending;Starting a "
                      "new re-initiate to %s",
                      Remote_(s));
        s->outgoingUpdateState = JEX_SCIPUPDATESTATE_Initiating;
        s->outgoingUpdatePending = true;
        what = kReinitiate;
        built = BuildReinitiate_(s, &body);
      }
      break;
    default:
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                    "SetLocalCapabilities called in an invalid state (%s);No action to %s",
                    StateName_(s->state), Remote_(s));
      result = 0;
      break;
  }
  // A body that could not be built brings no acknowledgement, so a re-initiate just marked as
  // started is taken back before the lock is left.
  if (what != kNone && !built) ResetOutgoingUpdate_(s);
  JexCriticalSectionLeave(&s->lock);
  if (what == kNone || !built) return result;
  bool sent = false;
  switch (what) {
    case kUpdate:
      sent = SendSessionCommand_(s, JEX_SCIPCOMMANDCHOICEKIND_SessionUpdate, &body,
                                 &JexScipSessionOnUpdateAck);
      if (sent)
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Sent an update to %s", Remote_(s));
      break;
    case kAnswer:
      sent = SendSessionCommand_(s, JEX_SCIPCOMMANDCHOICEKIND_SessionAnswer, &body,
                                 &JexScipSessionOnAnswerAck);
      if (sent)
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Sent an answer to %s", Remote_(s));
      break;
    case kAnswerAccept:
      // The answer has to go before the accept, since the other side takes a first accept only
      // after an answer has brought it to WaitRemoteAccept.
      sent = SendSessionCommand_(s, JEX_SCIPCOMMANDCHOICEKIND_SessionAnswer, &body,
                                 &JexScipSessionOnAnswerAck);
      if (sent)
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Sent an answer to %s", Remote_(s));
      JexScipSessionSendAccept(s);
      break;
    case kIncomingAnswer:
      sent = SendSessionCommand_(s, JEX_SCIPCOMMANDCHOICEKIND_SessionAnswer, &body,
                                 &JexScipSessionOnAnswerAck);
      if (sent)
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Sent an answer to %s", Remote_(s));
      break;
    case kReinitiate:
      sent = SendSessionCommand_(s, JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, &body,
                                 &JexScipSessionOnReinitiateAck);
      if (sent)
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Sent an initiate to %s", Remote_(s));
      break;
    default:
      break;
  }
  if (!sent) {
    JexCriticalSectionEnter(&s->lock);
    ResetOutgoingUpdate_(s);
    JexCriticalSectionLeave(&s->lock);
  }
  return result;
}

// A failure to send ends the session with a report, because the state is already Active and the
// peer would go on waiting for the accept.
void JexScipSessionSendAccept(JexScipSession* s) {
  if (SendSimple_(s, JEX_SCIPCOMMANDCHOICEKIND_SessionAccept, &JexScipSessionOnAcceptAck)) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Sent an accept to %s", Remote_(s));
    return;
  }
  JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                "Terminating session " SESSION_FMT " towards %s as SendAccept failed",
                SESSION_ARGS(s), Remote_(s));
  JexScipSessionDoTerminate(s, JEX_SESSIONDIALOGENDREASON_ConnectionFailure, true);
}

bool JexScipSessionAccept_(JexScipSession* s) {
  JexCriticalSectionEnter(&s->lock);
  JexScipSessionState was = s->state;
  // Two states can accept. In WaitLocalAccept the answer is out and the accept is sent now. In
  // Authorizing it is only noted as DelayAccept, and the accept goes out later, from
  // JexScipSessionSendCapabilities_ or from ProcessInitiate when the stack's handler has returned.
  if (was == JEX_SCIPSESSIONSTATE_WaitLocalAccept) s->state = JEX_SCIPSESSIONSTATE_Active;
  if (was == JEX_SCIPSESSIONSTATE_Authorizing) s->state = JEX_SCIPSESSIONSTATE_DelayAccept;
  JexCriticalSectionLeave(&s->lock);
  if (was == JEX_SCIPSESSIONSTATE_WaitLocalAccept)
    JexScipSessionSendAccept(s);
  else if (was != JEX_SCIPSESSIONSTATE_Authorizing)
    return false;
  // The called side starts its refresher here; the calling side does so when the initiate is
  // acknowledged.
  StartRefresher_(s);
  return true;
}

void JexScipSessionOnAnswerAck(JexScipDialog* d, const JexSharedPtr* reply, const char*,
                               JexTransaction*, bool timedOut, void*) {
  JexScipSession* s = Of_(d);
  JexCriticalSectionEnter(&s->lock);
  // Tells which answer is being acknowledged. While a re-initiate of the peer is open, the result
  // belongs to that and must not end the running session.
  bool update = s->incomingUpdatePending;
  JexCriticalSectionLeave(&s->lock);
  uint32_t code = reply != nullptr ? JexScipReplyGetResult(reply) : 0;
  if (reply != nullptr && (update || code == 200)) return;
  if (reply == nullptr && update) return;  // a failed answer to a re-initiate is ignored
  // For the first answer a timeout gives NoResponse, and a refusal is translated, so that 520, for
  // example, is reported as RemoteBusy.
  JexSessionDialogEndReason reason = reply == nullptr ? (timedOut ? JEX_SESSIONDIALOGENDREASON_NoResponse
                                            : JEX_SESSIONDIALOGENDREASON_ProtocolViolation)
                                : ReasonOfResult_(code);
  JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                "Terminating session " SESSION_FMT " towards %s on answer nack", SESSION_ARGS(s),
                Remote_(s));
  JexScipSessionDoTerminate(s, reason, true);
}

void JexScipSessionOnAcceptAck(JexScipDialog* d, const JexSharedPtr* reply, const char*,
                               JexTransaction*, bool timedOut, void*) {
  JexScipSession* s = Of_(d);
  JexSessionDialogEndReason reason;
  // A 200 changes nothing, as the state was already Active before the accept was sent.
  if (reply != nullptr && JexScipReplyGetResult(reply) == 200) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Received an accept-ack from %s",
                  Remote_(s));
    return;
  }
  if (reply != nullptr) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Received an accept-nack from %s",
                  Remote_(s));
    reason = ReasonOfResult_(JexScipReplyGetResult(reply));
  } else {
    reason = timedOut ? JEX_SESSIONDIALOGENDREASON_NoResponse
                      : JEX_SESSIONDIALOGENDREASON_ProtocolViolation;
  }
  JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                "Terminating session " SESSION_FMT " towards %s on accept nack", SESSION_ARGS(s),
                Remote_(s));
  JexScipSessionDoTerminate(s, reason, true);
}

void JexScipSessionOnUpdateAck(JexScipDialog* d, const JexSharedPtr* reply, const char*,
                               JexTransaction*, bool, void*) {
  JexScipSession* s = Of_(d);
  JexCriticalSectionEnter(&s->lock);
  // The mark is tested and cleared in one step, so an acknowledgement that comes after the update
  // has been settled is ignored.
  bool pending = s->outgoingUpdatePending;
  if (pending) {
    s->outgoingUpdatePending = false;
    s->outgoingUpdateState = JEX_SCIPUPDATESTATE_Idle;
  }
  JexCriticalSectionLeave(&s->lock);
  if (!pending) return;
  // Silence ends only the update; the session goes on and the listener is not told.
  if (reply == nullptr) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "No response to Update for %s", Remote_(s));
  } else if (JexScipReplyGetResult(reply) == 200) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Received an update-ack from %s",
                  Remote_(s));
    GuardedListener_ g(s);
    if (g.entered) {
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                    "Calling RemoteUpdated with offer set to FALSE for %s in OnUpdateAck",
                    Remote_(s));
      if (g.ops() != nullptr && g.ops()->remoteUpdated != nullptr)
        g.ops()->remoteUpdated(g.listener, s, false);
    }
  } else {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Update-ack failed. Do reinit for %s",
                  Remote_(s));
    // Sends again in the form that fits the state now: a re-initiate if the session has become
    // active meanwhile, or another update while it is still being set up. The pending mark was
    // cleared above, otherwise the active case would only postpone it.
    JexScipSessionSendCapabilities_(s);
  }
}

void JexScipSessionOnReinitiateAck(JexScipDialog* d, const JexSharedPtr* reply, const char*,
                                   JexTransaction*, bool, void*) {
  JexScipSession* s = Of_(d);
  // The mark stays on after a 200, so that the peer's answer and its accept or reject are matched
  // to this re-initiate.
  if (reply != nullptr && JexScipReplyGetResult(reply) == 200) return;  // the answer follows
  JexCriticalSectionEnter(&s->lock);
  bool pending = s->outgoingUpdatePending;
  if (pending) {
    // A refusal or silence gives up this exchange only. The session stays as it is, and the next
    // change of capabilities can start a new re-initiate.
    s->outgoingUpdatePending = false;
    s->outgoingUpdateState = JEX_SCIPUPDATESTATE_Idle;
  }
  JexCriticalSectionLeave(&s->lock);
  if (!pending) return;
  if (reply != nullptr)
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Received a re-initiate-ack from %s",
                  Remote_(s));
  else
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "No response received for re-initiate from %s", Remote_(s));
}

// Asks the peer to show or hide one source, by an initiate whose capabilities hold a single
// receive source; ProcessInitiate at the other end takes that for a show command. The update
// states are not involved, so it can go out while a re-initiate is open.
bool JexScipSessionShowHideSource(JexScipSession* s, const char* sourceId,
                                  const JexShowParameters* params, bool hide) {
  if (sourceId == nullptr) return false;
  // An unsigned decimal number of at most 32 bits.
  uint64_t id = 0;
  const char* p = sourceId;
  // The loop stops as soon as id passes 32 bits, so the 64-bit sum cannot overflow. The text
  // 4294967295 is taken, while 4294967296 ends above the limit and is refused. Empty text, a sign,
  // or trailing characters as in 12a fail the tests that follow.
  for (; *p >= '0' && *p <= '9' && id <= 0xFFFFFFFFull; ++p) id = id * 10 + (uint64_t)(*p - '0');
  if (p == sourceId || *p != '\0' || id > 0xFFFFFFFFull) return false;
  JexCriticalSectionEnter(&s->lock);
  bool active = s->state == JEX_SCIPSESSIONSTATE_Active;
  JexScipSessionInitiate body;
  // Built under the lock because the display text can be changed by another thread; the steps
  // after it work on local values.
  bool built =
      active && JexScipSessionInitiateConstruct(&body, &s->displayText, s->allocator) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  if (!built) return false;
  JexAllocator* a = s->allocator;
  JexScelReceiveSource source;
  JexScelCapabilities capabilities;
  bool ok = false;
  if (JexScelReceiveSourceConstruct(&source, a) != nullptr) {
    // Each step runs only if the one before succeeded, and each object is destructed in the scope
    // that built it. A failure at any depth therefore leaves just the body to release after the
    // block.
    ok = JexScelReceiveSourceSetSourceId(&source, (uint32_t)id) != nullptr;
    if (ok && params != nullptr) {
      JexProtocolShowParameters element;
      ok = JexShowParametersToProtocol(&element, params, a) != nullptr;
      if (ok) {
        ok = JexScelReceiveSourceSetParams(&source, &element) != nullptr;
        JexSharedPtrDestruct(&element);
      }
    }
    // Written only for hiding, since ProcessShow takes a source without the flag as enabled.
    if (ok && hide) ok = JexScelReceiveSourceSetEnabled(&source, false) != nullptr;
    if (ok && JexScelCapabilitiesConstruct(&capabilities, a) != nullptr) {
      JexVector<JexSharedPtr> list;
      JexVectorSharedVoidPtrConstructDefault(&list, a);
      ok = JexVectorSharedVoidPtrPushBack(&list, &source) &&
           JexScelCapabilitiesSetReceiveSources(&capabilities, &list) != nullptr &&
           JexScipSessionInitiateSetCapabilities(&body, &capabilities) != nullptr;
      JexVectorSharedVoidPtrDestruct(&list);
      JexScelCapabilitiesDestruct(&capabilities);
    } else {
      ok = false;
    }
    JexScelReceiveSourceDestruct(&source);
  }
  if (!ok) {
    JexScipSessionInitiateDestruct(&body);
    return false;
  }
  // No completion is attached, so true means that the command went out, not that the peer followed
  // it.
  bool sent = SendSessionCommand_(s, JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, &body, nullptr);
  if (sent)
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Sent a show command to %s", Remote_(s));
  return sent;
}

bool JexScipSessionAcceptUpdate(JexScipSession* s, bool accept) {
  JexCriticalSectionEnter(&s->lock);
  // Open only after the local answer to the re-initiate: until the capabilities have been set for
  // it the state is WaitLocalAnswer and the call returns false. This keeps an accept from
  // overtaking the answer.
  bool pending = s->incomingUpdatePending &&
                 s->incomingUpdateState == JEX_SCIPUPDATESTATE_WaitLocalAccept;
  bool postponed = false;
  if (pending) {
    // Taken and cleared together with the pending mark, so the postponed re-initiate is started by
    // one caller only.
    postponed = s->postponedReinitiate;
    s->postponedReinitiate = false;
    s->incomingUpdateState = JEX_SCIPUPDATESTATE_Idle;
    s->incomingUpdatePending = false;
  }
  JexCriticalSectionLeave(&s->lock);
  if (!pending) return false;
  JEX_LOG_DEBUG(
      JexScipSessionDialogGetLogCategory(),
      accept ? "Accepting the re-initiate towards %s" : "Rejecting the re-initiate towards %s",
      Remote_(s));
  bool sent = SendSimple_(s,
                          accept ? JEX_SCIPCOMMANDCHOICEKIND_SessionAccept
                                 : JEX_SCIPCOMMANDCHOICEKIND_SessionReject,
                          nullptr);
  // The peer gets its accept or reject first, so it can close its own exchange before a new one
  // reaches it. If an outgoing exchange is still pending, the call below just postpones the
  // re-initiate once more.
  if (postponed) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Doing the postponed re-initiate towards %s", Remote_(s));
    JexScipSessionSendCapabilities_(s);
  }
  return sent;
}

bool JexScipSessionTerminate_(JexScipSession* s) {
  JexCriticalSectionEnter(&s->lock);
  JexScipSessionState was = s->state;
  // In Initiating the peer's dialog id may not be known yet, so the terminate is left to the
  // acknowledgement or the answer, whichever comes first. From WaitRemoteAccept to Active it is
  // sent at once; this range relies on the order of the enum.
  bool deferred = was == JEX_SCIPSESSIONSTATE_Initiating;
  bool send = was >= JEX_SCIPSESSIONSTATE_WaitRemoteAccept && was <= JEX_SCIPSESSIONSTATE_Active;
  if (deferred) s->deferredTerminate = true;
  if (deferred || send) {
    // Set before sending, so a terminate of the peer that crosses this one finds the session
    // already ending, and a second call here is refused.
    s->state = JEX_SCIPSESSIONSTATE_Terminating;
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Set state to terminating (%s)",
                  Remote_(s));
  }
  JexCriticalSectionLeave(&s->lock);
  if (deferred) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Terminate() deferred for session " SESSION_FMT " towards %s", SESSION_ARGS(s),
                  Remote_(s));
    return true;
  }
  if (!send) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Terminate() called for session " SESSION_FMT " towards %s in invalid state (%s)",
                  SESSION_ARGS(s), Remote_(s), StateName_(was));
    // Reached from Idle, Terminating and Terminated, with nothing changed.
    return false;
  }
  if (SendSimple_(s, JEX_SCIPCOMMANDCHOICEKIND_SessionTerminate, &JexScipSessionOnTerminateAck)) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Sent a terminate for session " SESSION_FMT " to %s", SESSION_ARGS(s),
                  Remote_(s));
    return true;
  }
  JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                "Failed to send terminate to %s in invalid state (%s)", Remote_(s),
                StateName_(was));
  // No acknowledgement will come to finish the session, so it ends here. The listener is not
  // called, as false tells the caller.
  JexScipSessionDoTerminate(s, JEX_SESSIONDIALOGENDREASON_TerminateCompleted, false);
  return false;
}

void JexScipSessionOnTerminateAck(JexScipDialog* d, const JexSharedPtr*, const char*,
                                  JexTransaction*, bool, void*) {
  JexScipSession* s = Of_(d);
  JexCriticalSectionEnter(&s->lock);
  // The reply is not looked at: acknowledged, refused or unanswered, the session is over on this
  // side.
  JexScipSessionState was = MarkTerminated_(s);
  JexCriticalSectionLeave(&s->lock);
  // Out of the map before the listener hears of it.
  JexScipDialogStopRefresher(d);
  RemoveFromStack_(s);
  // If the session had already ended another way, its notice was settled then, so only one that
  // was still Terminating reports completion.
  if (was == JEX_SCIPSESSIONSTATE_Terminating) CallTerminateCompleted_(s);
  JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                "Received a terminate-ack for session " SESSION_FMT " from %s", SESSION_ARGS(s),
                Remote_(s));
}

void JexScipSessionDoTerminate(JexScipSession* s, JexSessionDialogEndReason reason, bool report) {
  JexCriticalSectionEnter(&s->lock);
  JexScipSessionState was = s->state;
  // Test and change happen under one lock, so of several callers that end the session at the same
  // time one goes on and the listener hears of a single end.
  if (was != JEX_SCIPSESSIONSTATE_Terminated) MarkTerminated_(s);
  JexCriticalSectionLeave(&s->lock);
  if (was == JEX_SCIPSESSIONSTATE_Terminated) return;
  // Once a local terminate is under way, whatever ends the session counts as its completion, and
  // the reason only goes to the log.
  bool completed = was == JEX_SCIPSESSIONSTATE_Terminating;
  JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                "Terminating session " SESSION_FMT " towards %s for the reason %s, %s to SDK [%s]",
                SESSION_ARGS(s), Remote_(s), JexSessionDialogEndReasonGetName(reason),
                report ? "reporting" : "not reporting",
                completed ? "terminate completed" : "terminated");
  // The refresher is stopped and the map entry removed first, so during the callback the session
  // neither refreshes nor is found by new commands.
  JexScipDialogStopRefresher(&s->dialog);
  RemoveFromStack_(s);
  if (report) {
    if (completed)
      CallTerminateCompleted_(s);
    else
      CallTerminated_(s, reason);
  }
}

void JexScipSessionSetTunnelHandler(JexScipSession* s, JexScipTunnelHandler* handler) {
  JexCriticalSectionEnter(&s->lock);
  // The new handler is in place before the wait, so a call that starts meanwhile already goes to
  // it and not to the old one.
  s->tunnel = handler;
  // A call into the old receiver in progress on another thread ends first.
  while (s->tunnelCalls != 0 && !JexThreadIdIsCurrent(s->tunnelThread)) {
    // The lock is let go while sleeping, or ProcessGeneric_ could not lower the count and the wait
    // would not end. A handler that is replaced from inside its own call is on the current thread
    // and is not waited for, as it would wait for itself.
    JexCriticalSectionLeave(&s->lock);
    JexThreadSleep(JEX_TIME_NANOSECONDS_PER_MILLISECOND);
    JexCriticalSectionEnter(&s->lock);
  }
  JexCriticalSectionLeave(&s->lock);
}

void JexScipSessionStop(JexScipSession* s) {
  // The guard is closed before the lock is taken, the same order that GuardedListener_ follows.
  // The listener gets no notice of a Stop.
  JexCallbackGuardClose(&s->guard);
  JexCriticalSectionEnter(&s->lock);
  JexScipSessionState was = MarkTerminated_(s);
  // Cleared even when the session had ended before, so no later call can reach a listener or
  // handler that its owner gives up after the Stop.
  s->listener = nullptr;
  s->tunnel = nullptr;
  JexCriticalSectionLeave(&s->lock);
  // Whoever ended the session first has already dealt with the refresher and the map entry.
  if (was == JEX_SCIPSESSIONSTATE_Terminated) return;
  JexScipDialogStopRefresher(&s->dialog);
  RemoveFromStack_(s);
  JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                "Stopped the session " SESSION_FMT " towards %s", SESSION_ARGS(s), Remote_(s));
}

// ---------------------------------------------------------------------------
// Incoming

void JexScipSessionProcessInitiate(JexScipSession* s, const JexSharedPtr* body,
                                   JexScipReply* reply) {
  // The same command serves four purposes, told apart by state and content. Capabilities in Idle
  // open the session, receive sources in Active are a show command, other capabilities in Active
  // are a re-initiate, and an initiate without capabilities is a refresh. The case is chosen under
  // the lock and carried out after it.
  JexScipSessionInitiateContent* c = Content_<JexScipSessionInitiateContent>(body);
  if (c == nullptr) {
    JexScipReplySetResult(reply, 400);
    return;
  }
  bool hasCapabilities = (c->presence & JEX_SCIPSESSIONINITIATECONTENT_CAPABILITIES) != 0 &&
                         !JexSharedPtrIsNull(&c->capabilities);
  bool hasFocus = (c->presence & JEX_SCIPSESSIONINITIATECONTENT_FOCUSFLAG) != 0;
  JexScelCapabilitiesContent* caps =
      hasCapabilities ? JexScipRecord<JexScelCapabilitiesContent>(
                            &JexScipRecord<JexScelCapabilitiesElement>(&c->capabilities)->content)
                      : nullptr;
  // A single receive source is enough to make it a show command; the other capabilities in it are
  // then not applied.
  bool show = caps != nullptr && caps->receiveSources.begin != caps->receiveSources.end;
  enum { kNone, kNew, kShow, kReinitiate } next = kNone;
  JexCriticalSectionEnter(&s->lock);
  JexScipSessionState state = s->state;
  if (state == JEX_SCIPSESSIONSTATE_Idle && hasCapabilities) {
    if (!ApplyRemote_(s, &c->capabilities, hasFocus, c->focusFlag)) {
      JexScipReplySetResult(reply, 400);
    } else {
      bool ok = JexStringAssign(&s->remoteDisplayText, &c->displayText) != nullptr;
      // Only a session created with elementOrigin takes its remote URI from the message; for the
      // others the URI given at creation stands.
      if (ok && (c->presence & JEX_SCIPSESSIONINITIATECONTENT_ENDPOINTID) != 0 &&
          s->elementOrigin)
        ok = JexStringAssign(&s->remoteUri, &c->endpointId) != nullptr;
      if (ok && (c->presence & JEX_SCIPSESSIONINITIATECONTENT_IDENTITY) != 0)
        ok = ReadIdentities_(s, &c->identity);
      if (ok) {
        // Set only after everything has been read. A failure above leaves the state Idle and
        // refuses the initiate with 500.
        s->state = JEX_SCIPSESSIONSTATE_Authorizing;
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                      "Received a new initiate for session " SESSION_FMT " from %s",
                      SESSION_ARGS(s), Remote_(s));
        next = kNew;
      } else {
        JexScipReplySetResult(reply, 500);
      }
    }
  } else if (state == JEX_SCIPSESSIONSTATE_Active && show) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Received a show command from %s",
                  Remote_(s));
    next = kShow;
  } else if (state == JEX_SCIPSESSIONSTATE_Active && hasCapabilities) {
    // One incoming re-initiate at a time: until JexScipSessionAcceptUpdate has closed the last
    // one, another is refused with 421 and its capabilities are not applied.
    if (s->incomingUpdatePending || s->incomingUpdateState != JEX_SCIPUPDATESTATE_Idle) {
      JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                    "Received a re-initiate in an invalid in update state (%s) from %s",
                    JexScipUpdateStateGetName(s->incomingUpdateState), Remote_(s));
      JexScipReplySetResult(reply, 421);
    } else if (!ApplyRemote_(s, &c->capabilities, hasFocus, c->focusFlag)) {
      JexScipReplySetResult(reply, 400);
    } else {
      s->incomingUpdateState = JEX_SCIPUPDATESTATE_WaitLocalAnswer;
      // From now on the next local capabilities are sent as the answer to this re-initiate, and
      // after that JexScipSessionAcceptUpdate can close it.
      s->incomingUpdatePending = true;
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Received a re-initiate from %s",
                    Remote_(s));
      next = kReinitiate;
    }
  } else if (!hasCapabilities && state != JEX_SCIPSESSIONSTATE_Idle &&
             state != JEX_SCIPSESSIONSTATE_Authorizing && state < JEX_SCIPSESSIONSTATE_Terminating) {
    // Neither the state nor the reply is touched, so the refresh passes as accepted.
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Received a refresh initiate from %s",
                  Remote_(s));
  } else if (state == JEX_SCIPSESSIONSTATE_Terminating) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Received an initiate from %s while shutting down", Remote_(s));
    // The caller reads 502 as RemoteTerminated, see ReasonOfResult_.
    JexScipReplySetResult(reply, 502);
  } else {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Received an initiate from %s in invalid state (%s)", Remote_(s),
                  StateName_(state));
    // What is left are an initiate without capabilities on an idle session, one that is repeated
    // during Authorizing, new capabilities while the session is still being set up, and one for a
    // terminated session.
    JexScipReplySetResult(reply, 407);
  }
  JexCriticalSectionLeave(&s->lock);
  if (next == kShow) {
    JexScipSessionProcessShow(s, &c->capabilities);
  } else if (next == kReinitiate) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Calling RemoteUpdated with offer set to TRUE for %s", Remote_(s));
    CallRemoteUpdated_(s, true);
  } else if (next == kNew) {
    // Called without the lock, since setListener is possible only now, during Authorizing, and the
    // handler may also set capabilities or accept. These take the lock themselves, and the state
    // may have moved on when the call returns.
    int result = JexScipSignalingStackIncomingSession(s->stack, s, hasFocus && c->focusFlag);
    if (result == 0) {
      JexCriticalSectionEnter(&s->lock);
      // Shows what the handler has done. If it left the state alone, the session now waits for the
      // local answer. If it accepted without setting capabilities, the state is DelayAccept and
      // the accept goes out now. Other states are already on their way and stay.
      JexScipSessionState now = s->state;
      if (now == JEX_SCIPSESSIONSTATE_Authorizing) s->state = JEX_SCIPSESSIONSTATE_WaitLocalAnswer;
      if (now == JEX_SCIPSESSIONSTATE_DelayAccept) s->state = JEX_SCIPSESSIONSTATE_Active;
      JexCriticalSectionLeave(&s->lock);
      if (now == JEX_SCIPSESSIONSTATE_DelayAccept) JexScipSessionSendAccept(s);
    } else {
      // A 2, for example, gives 520, which the caller's ReasonOfResult_ turns into RemoteBusy; a
      // result that is not listed gives 500.
      uint32_t code = result == 1   ? 403
                      : result == 2 ? 520
                      : result == 3 ? 521
                      : result == 4 ? 502
                      : result == 5 ? 503
                                    : 500;
      JexScipReplySetResult(reply, code);
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                    "Initiated callback returned failure for %s, terminating session", Remote_(s));
      JexCriticalSectionEnter(&s->lock);
      JexScipSessionState now = s->state;
      JexCriticalSectionLeave(&s->lock);
      // The reply carries the refusal, so no terminate is sent. Only a session that the handler
      // neither answered nor ended is taken out of the map here.
      if (now == JEX_SCIPSESSIONSTATE_Authorizing || now == JEX_SCIPSESSIONSTATE_DelayAccept)
        RemoveFromStack_(s);
    }
  }
}

void JexScipSessionProcessShow(JexScipSession* s, const JexScelCapabilities* capabilities) {
  JexScelCapabilitiesElement* e = JexScipRecord<JexScelCapabilitiesElement>(capabilities);
  JexScelCapabilitiesContent* c =
      e == nullptr ? nullptr : JexScipRecord<JexScelCapabilitiesContent>(&e->content);
  if (c == nullptr) return;
  // One guard covers the whole list, so all its sources go to the same listener.
  GuardedListener_ g(s);
  for (JexSharedPtr* r = c->receiveSources.begin; r != c->receiveSources.end; ++r) {
    JexScelReceiveSourceElement* re = JexScipRecord<JexScelReceiveSourceElement>(r);
    JexScelReceiveSourceContent* rc =
        re == nullptr ? nullptr : JexScipRecord<JexScelReceiveSourceContent>(&re->content);
    JexScelReceiveSourceAttributes* ra =
        re == nullptr ? nullptr : JexScipRecord<JexScelReceiveSourceAttributes>(&re->attributes);
    // A source without content has no id to pass on, so it is skipped and the rest of the list
    // still counts.
    if (rc == nullptr) continue;
    char id[16];
    if (snprintf(id, sizeof id, "%u", rc->sourceId) <= 0) {
      JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                    "Failed to construct a string for source ID %u", rc->sourceId);
      return;
    }
    // Missing attributes or a missing flag mean enabled, so only an explicit false hides the
    // source. This is the other half of JexScipSessionShowHideSource, which writes the flag just
    // for hiding.
    bool enabled = ra == nullptr || (ra->presence & JEX_SCELRECEIVESOURCEATTRIBUTES_ENABLED) == 0 ||
                   ra->enabled;
    if (g.ops() == nullptr) continue;
    if (enabled) {
      JexShowParameters params{};  // flags 0 when none came
      if ((rc->presence & JEX_SCELRECEIVESOURCECONTENT_PARAMS) != 0)
        JexShowParametersFromProtocol(&params, &rc->params, s->allocator);
      if (g.ops()->showSource != nullptr) g.ops()->showSource(g.listener, s, id, &params);
    } else if (g.ops()->hideSource != nullptr) {
      g.ops()->hideSource(g.listener, s, id);
    }
  }
}

void JexScipSessionProcessAnswer(JexScipSession* s, const JexSharedPtr* body,
                                 JexScipReply* reply) {
  JexScipSessionAnswerContent* c = Content_<JexScipSessionAnswerContent>(body);
  if (c == nullptr) {
    JexScipReplySetResult(reply, 400);
    return;
  }
  bool hasFocus = (c->presence & JEX_SCIPSESSIONANSWERCONTENT_FOCUSFLAG) != 0;
  const JexSharedPtr* capabilities =
      (c->presence & JEX_SCIPSESSIONANSWERCONTENT_CAPABILITIES) != 0 ? &c->capabilities : nullptr;
  bool updated = false, deferred = false;
  JexCriticalSectionEnter(&s->lock);
  // The update is tested first: while an exchange started here is pending, an answer belongs to it
  // and not to the first initiate.
  if (s->outgoingUpdatePending) {
    if (s->outgoingUpdateState == JEX_SCIPUPDATESTATE_Initiating) {
      if (!ApplyRemote_(s, capabilities, hasFocus, c->focusFlag)) {
        JexScipReplySetResult(reply, 400);
      } else {
        // The exchange is now half done; the peer's accept or reject closes it and leads to
        // updateCompleted.
        s->outgoingUpdateState = JEX_SCIPUPDATESTATE_WaitRemoteAccept;
        JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                      "Received answer for the re-initiate from %s", Remote_(s));
        JexStringAssign(&s->remoteDisplayText, &c->displayText);
        ReadIdentities_(s, &c->identity);
        updated = true;
      }
    } else {
      JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                    "Received answer for the re-initiate in an invalid out update state (%s) "
                    "from %s",
                    JexScipUpdateStateGetName(s->outgoingUpdateState), Remote_(s));
      JexScipReplySetResult(reply, 407);
    }
  } else if (s->deferredTerminate && s->state == JEX_SCIPSESSIONSTATE_Terminating) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Processing a deferred Terminate upon receiving an answer from %s", Remote_(s));
    // The peer's answer has overtaken the acknowledgement of the initiate. Clearing the flag under
    // the lock keeps the same terminate from being finished twice, and 502 tells the peer that the
    // caller is gone.
    s->deferredTerminate = false;
    JexScipReplySetResult(reply, 502);
    deferred = true;
  } else if (s->state == JEX_SCIPSESSIONSTATE_Initiating) {
    if (!ApplyRemote_(s, capabilities, hasFocus, c->focusFlag)) {
      JexScipReplySetResult(reply, 400);
    } else {
      // Reached only with translated capabilities. If they are missing or do not translate, the
      // answer is refused with 400 and the session stays in Initiating.
      s->state = JEX_SCIPSESSIONSTATE_WaitRemoteAccept;
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                    "Received answer for the initiate from %s", Remote_(s));
      JexStringAssign(&s->remoteDisplayText, &c->displayText);
      ReadIdentities_(s, &c->identity);
      updated = true;
    }
  } else {
    JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                  "Received answer for the initiate in an invalid state (%s) from %s",
                  StateName_(s->state), Remote_(s));
    JexScipReplySetResult(reply, 520);
  }
  JexCriticalSectionLeave(&s->lock);
  if (deferred) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Processing a deferred terminate for session " SESSION_FMT
                  " towards %s on answer",
                  SESSION_ARGS(s), Remote_(s));
    // Ended before the listener hears of it, so that it sees the final state.
    JexScipSessionDoTerminate(s, JEX_SESSIONDIALOGENDREASON_ConnectionFailure, false);
    CallTerminateCompleted_(s);
  }
  if (updated) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Calling RemoteUpdated with offer set to FALSE for %s", Remote_(s));
    CallRemoteUpdated_(s, false);
  }
}

void JexScipSessionProcessAccept(JexScipSession* s, JexScipReply* reply) {
  enum { kNone, kUpdated, kAccepted } next = kNone;
  bool postponed = false;
  JexCriticalSectionEnter(&s->lock);
  // A pending update whose state is Idle is a session update sent during set-up. It does not wait
  // for an accept, so this one is then taken as the accept of the first initiate.
  if (s->outgoingUpdatePending && s->outgoingUpdateState != JEX_SCIPUPDATESTATE_Idle) {
    if (s->outgoingUpdateState == JEX_SCIPUPDATESTATE_WaitRemoteAccept) {
      s->outgoingUpdatePending = false;
      s->outgoingUpdateState = JEX_SCIPUPDATESTATE_Idle;
      // Read and cleared in the same step that closes the exchange, so a change of capabilities
      // postponed meanwhile is sent once, further down.
      postponed = s->postponedReinitiate;
      s->postponedReinitiate = false;
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                    "Received accept for the re-initiate from %s", Remote_(s));
      next = kUpdated;
    } else {
      JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                    "Received accept for the re-initiate in an invalid out update state (%s) "
                    "from %s",
                    JexScipUpdateStateGetName(s->outgoingUpdateState), Remote_(s));
      JexScipReplySetResult(reply, 407);
    }
  } else if (s->state == JEX_SCIPSESSIONSTATE_WaitRemoteAccept) {
    s->state = JEX_SCIPSESSIONSTATE_Active;
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Received accept for the initiate from %s",
                  Remote_(s));
    next = kAccepted;
  } else {
    JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                  "Received accept for the initiate in an invalid state (%s) from %s",
                  StateName_(s->state), Remote_(s));
    JexScipReplySetResult(reply, 407);
  }
  JexCriticalSectionLeave(&s->lock);
  if (next == kAccepted) CallAccepted_(s);
  if (next == kUpdated) {
    // The listener learns that the old exchange is finished before the postponed one starts, so
    // its reports come in the order of the exchanges.
    CallUpdateCompleted_(s, true);
    if (postponed) {
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(), "Doing the postponed re-initiate to %s",
                    Remote_(s));
      JexScipSessionSendCapabilities_(s);
    }
  }
}

void JexScipSessionProcessReject(JexScipSession* s, JexScipReply* reply) {
  enum { kNone, kUpdate, kTerminate } next = kNone;
  JexCriticalSectionEnter(&s->lock);
  if (s->outgoingUpdatePending) {
    if (s->outgoingUpdateState == JEX_SCIPUPDATESTATE_WaitRemoteAccept) {
      // Only the exchange ends. The session stays active, and the listener gets updateCompleted
      // with false.
      s->outgoingUpdateState = JEX_SCIPUPDATESTATE_Idle;
      s->outgoingUpdatePending = false;
      JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                    "Received reject for the re-initiate from %s", Remote_(s));
      next = kUpdate;
    } else {
      JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                    "Received reject for the re-initiate in an invalid out update state (%s) "
                    "from %s",
                    JexScipUpdateStateGetName(s->outgoingUpdateState), Remote_(s));
      JexScipReplySetResult(reply, 407);
    }
  } else if (s->state == JEX_SCIPSESSIONSTATE_WaitRemoteAccept) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Received reject for the initiate from %s, Terminating the session", Remote_(s));
    // The state is not changed here, because JexScipSessionDoTerminate does so itself and skips a
    // session that it finds already terminated.
    next = kTerminate;
  } else {
    JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                  "Received reject for the initiate in an invalid state (%s) from %s",
                  StateName_(s->state), Remote_(s));
    JexScipReplySetResult(reply, 407);
  }
  JexCriticalSectionLeave(&s->lock);
  if (next == kUpdate) CallUpdateCompleted_(s, false);
  if (next == kTerminate) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Terminating session " SESSION_FMT " towards %s on session reject",
                  SESSION_ARGS(s), Remote_(s));
    JexScipSessionDoTerminate(s, JEX_SESSIONDIALOGENDREASON_RemoteReject, true);
  }
}

void JexScipSessionProcessTerminate(JexScipSession* s, JexScipReply* reply) {
  JexCriticalSectionEnter(&s->lock);
  JexScipSessionState state = s->state;
  JexCriticalSectionLeave(&s->lock);
  // This side is already ending the session, so the peer's terminate is not refused, and the
  // termination under way completes by its own path.
  if (state == JEX_SCIPSESSIONSTATE_Terminating) return;
  if (state == JEX_SCIPSESSIONSTATE_Terminated) {
    JexScipReplySetResult(reply, 404);
    return;
  }
  JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                "Received terminate for session " SESSION_FMT " from %s, Terminating the session",
                SESSION_ARGS(s), Remote_(s));
  // Should a local terminate slip in after the state was read, the listener gets the completion
  // instead of this reason.
  JexScipSessionDoTerminate(s, JEX_SESSIONDIALOGENDREASON_RemoteTerminated, true);
}

void JexScipSessionProcessUpdate(JexScipSession* s, const JexSharedPtr* body,
                                 JexScipReply* reply) {
  JexScipSessionUpdateContent* c = Content_<JexScipSessionUpdateContent>(body);
  bool updated = false;
  JexCriticalSectionEnter(&s->lock);
  JexScipSessionState state = s->state;
  // Updates are for the set-up phase. An active session changes its capabilities by a re-initiate,
  // so an update that arrives then is refused with 407.
  if (state == JEX_SCIPSESSIONSTATE_WaitRemoteAccept || state == JEX_SCIPSESSIONSTATE_Authorizing ||
      state == JEX_SCIPSESSIONSTATE_WaitLocalAccept) {
    const JexSharedPtr* caps = c != nullptr && (c->presence & JEX_SCIPSESSIONUPDATECONTENT_CAPABILITIES) != 0
                                   ? &c->capabilities
                                   : nullptr;
    // An update without content or capabilities passes null, which ApplyRemote_ turns down, and
    // the reply becomes 400.
    updated = ApplyRemote_(s, caps, false, false);  // the focus flag held stays
    if (!updated) JexScipReplySetResult(reply, 400);
  } else {
    JEX_LOG_ERROR(JexScipSessionDialogGetLogCategory(),
                  "Received update in an invalid state (%s) from %s", StateName_(state),
                  Remote_(s));
    JexScipReplySetResult(reply, 407);
  }
  JexCriticalSectionLeave(&s->lock);
  if (updated) {
    JEX_LOG_DEBUG(JexScipSessionDialogGetLogCategory(),
                  "Calling RemoteUpdated with offer set to FALSE for %s", Remote_(s));
    // Reported without an offer, since the acknowledgement of the update is the whole response and
    // no answer is due.
    CallRemoteUpdated_(s, false);
  }
}

#undef SESSION_FMT
#undef SESSION_ARGS
