/*
 * Runs one Jingle session with one peer: it builds and sends session, content, transport and view
 * actions as XMPP iqs, handles those the peer sends, and tells a listener what came of them.
 * Incoming requests enter through JexJingleSessionProcessRequest, which checks the sender and
 * picks a handler; local calls end in Send, whose answer callbacks move the same state on. That
 * state is guarded by the session lock, while sends and calls to the listener or owner happen
 * after the lock is released. An initiator goes from idle through wait remote accept to active, a
 * responder from idle through authorizing to active. Local capabilities set while an offer or
 * update is unanswered are kept as deferred and applied once the answer is in.
 */
#include "jex/xmpp/plugin/jexjinglesession.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexjingleview_gen.h"
#include "jex/xmpp/plugin/jexxmppprotocol.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"

struct JexJingleSessionOps {
  int32_t slots;  // 22: the generic table's length
};

namespace {

const JexJingleSessionOps kOps = {22};

std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};

// The first call registers the category and later calls find it in g_category. The release store
// pairs with the acquire load, so a thread that sees the stored category also sees what the
// registration wrote before it.
JexLogCategory Category() {
  JexLogCategory c = g_category.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups("JexJingleSession", "Jingle Session", "Signaling,XMPP");
  g_category.store(c, std::memory_order_release);
  return c;
}

// The text must be a string literal, since " %s" is pasted onto it for the session's tag, which is
// passed as the last argument. The tag is built once in JexJingleSessionConstruct and not changed
// later, so these macros can be used with or without the session lock.
#define LOG_DEBUG(s, text, ...) \
  JEX_LOG_DEBUG(Category(), text " %s", ##__VA_ARGS__, JexStringGetCStr(&(s)->logTag))
#define LOG_ERROR(s, text, ...) \
  JEX_LOG_ERROR(Category(), text " %s", ##__VA_ARGS__, JexStringGetCStr(&(s)->logTag))
#define LOG_WARNING(s, text, ...) \
  JEX_LOG_WARNING(Category(), text " %s", ##__VA_ARGS__, JexStringGetCStr(&(s)->logTag))

// Stanza error conditions, numbered as JexXmppIqSetError numbers them.
constexpr uint32_t kBadRequest = 1, kFeatureNotImplemented = 3, kForbidden = 4, kGone = 5,
                   kInternalServerError = 6, kItemNotFound = 7, kJidMalformed = 8,
                   kNotAuthorized = 10, kNotAllowed = 11, kRecipientUnavailable = 14,
                   kResourceConstraint = 19, kServiceUnavailable = 20, kUnexpectedRequest = 24;

// Holds the session lock for the enclosing scope, early returns included. Notify, Send and
// FillSessionElement take the lock themselves, so the code here closes a Lock scope before it
// calls them.
struct Lock {
  JexCriticalSection* l;
  explicit Lock(JexJingleSession* s) : l(&s->lock) { JexCriticalSectionEnter(l); }
  ~Lock() { JexCriticalSectionLeave(l); }
};

// Gives the content record behind a shared element handle, or null when the handle or its object
// is null. The casts check nothing: Element and Record have to match what the handle really holds,
// which callers know from where they took it or from a presence bit.
template <typename Element, typename Record>
const Record* ContentOf(const JexSharedPtr* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return static_cast<const Record*>(static_cast<const Element*>(h->object)->content.object);
}
// The same lookup for the attribute record. An element can exist without attributes, so callers
// test the result before they look at presence bits.
template <typename Element, typename Record>
const Record* AttributesOf(const JexSharedPtr* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return static_cast<const Record*>(static_cast<const Element*>(h->object)->attributes.object);
}

// ---- Listener calls, through the guard and never under the lock.

template <typename Call>
void Notify(JexJingleSession* s, Call call) {
  // When the guard refuses entry the call is skipped without a sign to the caller. A caller that
  // must know whether the listener ran records it inside the lambda, as ProcessTransports does
  // with its heard flag.
  if (!JexCallbackGuardEnter(&s->guard)) return;
  JexJingleSessionListener* l;
  {
    // The pointer is copied under the lock and used after the lock is released, so a listener
    // method can call back into the session, for example to accept or terminate it, without
    // finding the lock held by its own thread.
    Lock lock(s);
    l = s->listener;
  }
  // Only the listener and its table are checked here. Each entry of the table is optional too, so
  // every lambda tests the one it calls.
  if (l != nullptr && l->ops != nullptr) call(l);
  JexCallbackGuardLeave(&s->guard);
}

// Both the owner table and its remove entry are optional; a session without them ends without
// telling anyone here.
void RemoveFromOwner(JexJingleSession* s) {
  if (s->ownerOps != nullptr && s->ownerOps->remove != nullptr) s->ownerOps->remove(s->owner, s);
}

// Ends the session: terminated, logged, reported when asked, removed.
void DoTerminate(JexJingleSession* s, JexSessionDialogEndReason reason, bool report);

}  // namespace

// The session's terminate step under its own name, for callers outside this unit.
void JexJingleSessionDoTerminate(JexJingleSession* s, JexSessionDialogEndReason reason, bool report) {
  DoTerminate(s, reason, report);
}

namespace {

// The state change under the lock decides who ends the session: the first caller moves it to
// terminated and goes on, later ones return at once. So the listener hears at most one ending and
// the owner is asked to remove the session once, even when a failed send and the peer's terminate
// come together.
void DoTerminate(JexJingleSession* s, JexSessionDialogEndReason reason, bool report) {
  int32_t old;
  {
    Lock lock(s);
    old = s->state;
    if (old == JEX_JINGLESESSION_Terminated) return;
    s->state = JEX_JINGLESESSION_Terminated;
    // With the ping off, a tick that is already due finds nothing to do in SendPing and does not
    // start the timer again.
    s->ping = JEX_JINGLEPING_Off;
  }
  // The old state picks the listener call. A session that was terminating ended by this side's
  // wish and gets terminateCompleted without a reason; from any other state it is terminated with
  // the reason.
  const bool completed = old == JEX_JINGLESESSION_Terminating;
  LOG_DEBUG(s, "Terminating session. reason:%s. (%s %s)", JexSessionDialogEndReasonGetName(reason),
            report ? "reporting" : "not reporting", completed ? "terminate completed" : "terminated");
  if (report) {
    Notify(s, [&](JexJingleSessionListener* l) {
      if (completed) {
        if (l->ops->terminateCompleted != nullptr) l->ops->terminateCompleted(l, s);
      } else if (l->ops->terminated != nullptr) {
        l->ops->terminated(l, s, reason);
      }
    });
  }
  // Removal comes last, after the log line and the listener call, because both still use the
  // session and the owner may give up its reference here.
  RemoveFromOwner(s);
}

// ---- Sending

// A Jingle element of the action and sid, for the session's iqs.
bool MakeJingle(JexJingleSession* s, JexJingleAttrsAction action, JexSharedPtr* jingle) {
  // On false no element was made, so the caller must not destruct jingle; that is why the senders
  // keep the result apart from their later ok flag.
  return JexJingleConstruct(jingle, action, &s->sid, s->allocator) != nullptr;
}

// Under the session lock: the contents of connections become (or stop
// being) ones the responder created, for the creator every later mention
// of them carries. A mark that cannot be kept (out of memory) leaves the
// content the initiator's, logged.
void MarkResponderContents(JexJingleSession* s, const JexVector<JexMediaDescription>* connections,
                           bool responder) {
  // A null vector leaves the loop without a pass. A content whose mark fails is skipped with a
  // warning and the ones after it are still marked.
  for (const JexMediaDescription* d = connections != nullptr ? connections->begin : nullptr;
       d != nullptr && d != connections->end; ++d)
    if (!JexJingleNameMapSetResponderContent(&s->names, d->connectionId, responder))
      LOG_WARNING(s, "Content %u not marked as the responder's.", (unsigned)d->connectionId);
}

// Sends the element in an iq set to the remote JID; the callback gets the
// session and holds a reference until it has run. False when not sent.
bool Send(JexJingleSession* s, const JexSharedPtr* jingle, JexRemoteEntityCallback callback) {
  // id "1" until the connection numbers it; "from" the local JID when the
  // peer's initiate named one (a component speaks for many), else the
  // connection's bound JID.
  JexSharedPtr iq, payload;
  if (JexXmppIqConstructCStr(&iq, "1", JEX_XMPPIQATTRSTYPE_Set, s->allocator) == nullptr) return false;
  bool ok = JexXmppIqSetTo(&iq, &s->remoteJid) != nullptr;
  {
    // Send takes the lock to read localJid, so it has to be called with the lock free. An
    // initiator's localJid stays empty, since JexJingleSessionProcessInitiate is what fills it,
    // and then no "from" is set here.
    Lock lock(s);
    if (ok && s->localJid.length != 0) ok = JexXmppIqSetFrom(&iq, &s->localJid) != nullptr;
  }
  ok = ok && JexXmppIqPayloadConstructJingle(&payload, jingle, s->allocator) != nullptr;
  if (ok) {
    // The iq keeps the payload through its own share, so the local handle is given up right after,
    // whether or not setting it worked.
    ok = JexXmppIqSetPayload(&iq, &payload) != nullptr;
    JexSharedPtrDestruct(&payload);
  }
  JexTransaction* t = nullptr;
  if (ok) {
    // The reference for the callback is taken before sending, because the answer can arrive on
    // another thread before the send call returns. Each callback ends with one release; when no
    // transaction was made the callback will not run, and the release is done here instead.
    JexJingleSessionAddRef(s);
    t = JexXmppSignalingConnectionSendIq(s->connection, &iq, callback, s);
    if (t == nullptr) JexJingleSessionRelease(s);
  }
  JexSharedPtrDestruct(&iq);
  return t != nullptr;
}

// The contents, conference-info, name, ids and useMidsRids of an initiate
// or accept, under the lock.
bool FillSessionElement(JexJingleSession* s, JexSharedPtr* jingle) {
  // Takes the lock itself and works only on the element it is given, so that the local
  // capabilities, name and properties put into one initiate or accept belong together.
  Lock lock(s);
  bool ok = true;
  JexVector<JexSharedPtr> contents;
  JexVectorSharedVoidPtrConstructDefault(&contents, s->allocator);
  if (JexJingleCapabilitiesConstructFromGeneric(&contents, &s->local, &s->local, &s->names,
                                                s->allocator) != nullptr &&
      JexVectorGetSize(&contents) != 0)
    ok = JexJingleSetContents(jingle, &contents) != nullptr;
  JexVectorSharedVoidPtrDestruct(&contents);
  JexSharedPtr info;
  // The conference-info is written whether or not this side is the focus, so the peer gets a plain
  // isfocus value; ReadCapabilities reads it on the other end.
  if (ok && JexJingleConferenceInfoConstruct(&info, s->allocator) != nullptr) {
    ok = JexJingleConferenceInfoSetIsFocus(&info, s->local.focus) != nullptr &&
         JexJingleSetConferenceInfo(jingle, &info) != nullptr;
    JexSharedPtrDestruct(&info);
  }
  // An empty name means none was set, and the element then carries no name. The receiver falls
  // back to the sender's JID in ReadPeerDetails.
  if (ok && s->name.length != 0) ok = JexJingleSetName(jingle, &s->name) != nullptr;
  if (ok && JexVectorGetSize(&s->localProperties) != 0) {
    JexVector<JexSharedPtr> ids;
    JexVectorSharedVoidPtrConstructDefault(&ids, s->allocator);
    // Each local property pair becomes one identity, first as its name and second as its version.
    // The peer reads them back in that order in ReadPeerDetails.
    for (const JexStringPair* p = s->localProperties.begin; ok && p != s->localProperties.end; ++p) {
      JexSharedPtr id;
      ok = JexProtocolIdentityConstruct(&id, &p->first, &p->second, s->allocator) != nullptr;
      if (!ok) break;
      // The vector holds its own share of the identity after the push, so the local one is dropped
      // in every pass, including one where the push failed.
      ok = JexVectorSharedVoidPtrPushBack(&ids, &id);
      JexSharedPtrDestruct(&id);
    }
    ok = ok && JexJingleSetIds(jingle, &ids) != nullptr;
    JexVectorSharedVoidPtrDestruct(&ids);
  }
  if (ok && s->local.midsAndRids) ok = JexJingleSetUseMidsRids(jingle, true) != nullptr;
  return ok;
}

// The answer an iq callback got: none, an error (with its condition), or a
// result.
struct Answer {
  bool came = false;
  bool error = false;
  uint32_t condition = 0;
};
Answer ReadAnswer(void* response) {
  // The defaults stand for "no answer": when the response cannot be read as an iq, came stays
  // false and error means nothing. Callers therefore test came before error.
  Answer out;
  JexXmppIqAnswer a;
  if (!JexXmppIqAnswerRead(response, &a)) return out;
  out.came = true;
  // Either sign is enough for an error: an error child, or the iq type "error" without one. In the
  // second case the condition may not name a cause, and the switch in
  // JexJingleSessionOnInitiateAck then falls to its default.
  out.error = a.error != nullptr ||
              (a.attributes != nullptr && a.attributes->type == JEX_XMPPIQATTRSTYPE_Error);
  out.condition = JexXmppIqAnswerGetCondition(&a);
  return out;
}

void OnActivity(JexJingleSession* s) {
  {
    Lock lock(s);
    // Only an armed ping is turned to activity seen. While the ping is off or in flight the state
    // is left alone, so traffic after the end of a session cannot bring the ping back to life.
    if (s->ping == JEX_JINGLEPING_Armed) s->ping = JEX_JINGLEPING_ActivitySeen;
  }
  Notify(s, [&](JexJingleSessionListener* l) {
    if (l->ops->activity != nullptr) l->ops->activity(l, s);
  });
}

}  // namespace

void JexJingleSessionOnActivity(JexJingleSession* s) { OnActivity(s); }

// ---- Answers to what the session sent

void JexJingleSessionOnInitiateAck(JexTransaction*, void* response, void* data) {
  // The data pointer is the reference that Send took for this callback. It keeps the session alive
  // through DoTerminate and is released on the last line.
  auto* s = static_cast<JexJingleSession*>(data);
  Answer a = ReadAnswer(response);
  if (a.came && !a.error) {
    LOG_DEBUG(s, "Received an initiate-ack.");
    bool start;
    {
      Lock lock(s);
      // The session can have ended while the initiate was on its way. A late acknowledgement must
      // not arm the ping again, so the state is checked and the ping set under the same lock. For
      // the responder the ping is armed in JexJingleSessionProcessInitiate instead.
      start = s->state != JEX_JINGLESESSION_Terminated;
      if (start) s->ping = JEX_JINGLEPING_Armed;
    }
    if (start) JexTimerStart(&s->pingTimer, JEX_JINGLESESSION_PING_NS);
  } else {
    JexSessionDialogEndReason reason = JEX_SESSIONDIALOGENDREASON_NoResponse;
    if (a.came) {
      // The peer's stanza condition is folded into the end reasons the listener knows. For example
      // item-not-found, number 7, becomes ConnectionFailure and not-allowed, number 11, becomes
      // Unauthorized, while resource-constraint, number 19, has no case and becomes
      // MiscLocalError. No answer at all skips the switch and keeps NoResponse.
      switch (a.condition) {
        case kFeatureNotImplemented:
        case kInternalServerError: reason = JEX_SESSIONDIALOGENDREASON_MiscRemoteError; break;
        case kForbidden:
        case kNotAuthorized:
        case kNotAllowed: reason = JEX_SESSIONDIALOGENDREASON_Unauthorized; break;
        case kGone:
        case kItemNotFound:
        case kJidMalformed:
        case kRecipientUnavailable:
        case kServiceUnavailable: reason = JEX_SESSIONDIALOGENDREASON_ConnectionFailure; break;
        default: reason = JEX_SESSIONDIALOGENDREASON_MiscLocalError; break;
      }
      LOG_DEBUG(s, "Received an initiate-nack.");
    }
    LOG_DEBUG(s, "Terminating session on initiate nack.");
    DoTerminate(s, reason, true);
  }
  JexJingleSessionRelease(s);
}

namespace {

// Answers to session-accept and content updates: an error ends the session
// with a protocol violation, no answer with no response.
void UpdateAck(JexJingleSession* s, void* response, bool accept) {
  // The three outcomes are told apart by came and error: a result counts as activity and leaves
  // the session running, an error ends it with ProtocolViolation, and silence ends it with
  // NoResponse. The accept flag changes only the log text.
  Answer a = ReadAnswer(response);
  if (a.came && !a.error) OnActivity(s);
  if (a.came && a.error) {
    if (accept) {
      LOG_DEBUG(s, "Received an accept-nack.");
      LOG_DEBUG(s, "Terminating session on accept nack.");
    } else {
      LOG_DEBUG(s, "Received a content-update-nack.");
      LOG_DEBUG(s, "Terminating session on content-update-nack.");
    }
    DoTerminate(s, JEX_SESSIONDIALOGENDREASON_ProtocolViolation, true);
  } else if (a.came) {
    if (accept)
      LOG_DEBUG(s, "Received an accept-ack.");
    else
      LOG_DEBUG(s, "Received a content-update-ack.");
  } else {
    if (accept)
      LOG_DEBUG(s, "Terminating session on accept nack.");
    else
      LOG_DEBUG(s, "Terminating session on content-update-nack.");
    DoTerminate(s, JEX_SESSIONDIALOGENDREASON_NoResponse, true);
  }
  JexJingleSessionRelease(s);
}

// Answers to session-info (pings, view commands) and content-accept/reject:
// a result is activity; nothing else counts.
void InfoAck(JexTransaction*, void* response, void* data) {
  auto* s = static_cast<JexJingleSession*>(data);
  Answer a = ReadAnswer(response);
  // An error or a missing answer is ignored on purpose of these actions being optional to the
  // session: a ping that nobody answers does not end it here.
  if (a.came && !a.error) OnActivity(s);
  JexJingleSessionRelease(s);
}

}  // namespace

void JexJingleSessionOnAcceptAck(JexTransaction*, void* response, void* data) {
  UpdateAck(static_cast<JexJingleSession*>(data), response, true);
}

void JexJingleSessionContentAddRemoveModifyAck(JexTransaction*, void* response, void* data) {
  UpdateAck(static_cast<JexJingleSession*>(data), response, false);
}

void JexJingleSessionOnTerminateAck(JexTransaction*, void*, void* data) {
  auto* s = static_cast<JexJingleSession*>(data);
  int32_t old;
  {
    Lock lock(s);
    // The state is set to terminated whatever the answer was, even when none came: once this side
    // has asked to end, the peer cannot keep the session open by refusing or staying silent.
    old = s->state;
    s->state = JEX_JINGLESESSION_Terminated;
    s->ping = JEX_JINGLEPING_Off;
  }
  // Only the change from terminating is reported. When something else has already ended the
  // session, the listener and the owner have been told and this callback just gives back its
  // reference.
  if (old == JEX_JINGLESESSION_Terminating) {
    Notify(s, [&](JexJingleSessionListener* l) {
      if (l->ops->terminateCompleted != nullptr) l->ops->terminateCompleted(l, s);
    });
    RemoveFromOwner(s);
    LOG_DEBUG(s, "Received a terminate-ack.");
  }
  JexJingleSessionRelease(s);
}

// ---- Sending the actions

bool JexJingleSessionSendInitiate(JexJingleSession* s) {
  JexSharedPtr jingle;
  const bool made = MakeJingle(s, JEX_JINGLEATTRSACTION_SessionInitiate, &jingle);
  // The steps are chained so that the first failure stops the rest. Unlike the other senders, this
  // one does not end the session when it fails; JexJingleSessionInitiate_ does so and tells its
  // caller through the return value.
  const bool ok = made && FillSessionElement(s, &jingle) && Send(s, &jingle, &JexJingleSessionOnInitiateAck);
  if (made) JexSharedPtrDestruct(&jingle);
  if (ok)
    LOG_DEBUG(s, "Sent an initiate.");
  else
    LOG_DEBUG(s, "Terminating session as SendInitiate failed.");
  return ok;
}

bool JexJingleSessionSendAccept(JexJingleSession* s) {
  {
    // The peer's connections that this side does not answer are dropped.
    Lock lock(s);
    // With no connections on one of the sides there is nothing to match, and the remote
    // description is left as it came.
    if (s->local.connections.count != 0 && s->remote.connections.count != 0) {
      JexVector<JexMediaDescription> theirs;
      JexVectorMediaDescriptionConstructDefault(&theirs, s->allocator);
      JexSessionCapabilitiesGetConnections(&s->remote, &theirs);
      JexVector<JexMediaDescription> mine;
      JexVectorMediaDescriptionConstructDefault(&mine, s->allocator);
      JexSessionCapabilitiesGetConnections(&s->local, &mine);
      JexVector<JexMediaDescription> kept;
      JexVectorMediaDescriptionConstructDefault(&kept, s->allocator);
      // The result keeps the peer's order and the peer's descriptions; the local ones serve only
      // to match ids. If the peer offered connections 1, 2 and 3 and this side answers 1 and 3,
      // kept becomes 1, 3. The sources are carried over whole, including those of a dropped
      // connection.
      for (const JexMediaDescription* d = theirs.begin; d != theirs.end; ++d)
        for (const JexMediaDescription* m = mine.begin; m != mine.end; ++m)
          if (m->connectionId == d->connectionId) JexVectorMediaDescriptionPushBack(&kept, d);
      JexVectorMediaDescriptionDestruct(&mine);
      JexVector<JexSource> sources;
      JexVectorSourceConstructDefault(&sources, s->allocator);
      JexSessionCapabilitiesGetSources(&s->remote, &sources);
      JexSessionCapabilities trimmed;
      if (JexSessionCapabilitiesConstruct(&trimmed, &sources, &kept, s->remote.bandwidth,
                                          s->remote.focus, s->allocator) != nullptr) {
        // These fields are not parameters of the constructor and have to be copied by hand. A new
        // field of the capabilities that the constructor does not take needs a line here, or it is
        // lost each time a session is accepted.
        trimmed.marker = s->remote.marker;
        trimmed.markerFlag = s->remote.markerFlag;
        trimmed.midsAndRids = s->remote.midsAndRids;
        trimmed.iceRestartSupported = s->remote.iceRestartSupported;
        JexSessionCapabilitiesAssign(&s->remote, &trimmed);
        JexSessionCapabilitiesDestruct(&trimmed);
      }
      JexVectorSourceDestruct(&sources);
      JexVectorMediaDescriptionDestruct(&kept);
      JexVectorMediaDescriptionDestruct(&theirs);
    }
  }
  JexSharedPtr jingle;
  bool ok = MakeJingle(s, JEX_JINGLEATTRSACTION_SessionAccept, &jingle);
  // The lock scope above is closed by now, since filling the element and sending it take the lock
  // again.
  bool sent = ok && FillSessionElement(s, &jingle) && Send(s, &jingle, &JexJingleSessionOnAcceptAck);
  if (ok) JexSharedPtrDestruct(&jingle);
  if (sent) {
    LOG_DEBUG(s, "Sent an accept.");
  } else {
    LOG_DEBUG(s, "Terminating session as SendAccept failed.");
    // The session is already active when this is reached from JexJingleSessionAccept, so a failed
    // send is reported to the listener as a terminated session.
    DoTerminate(s, JEX_SESSIONDIALOGENDREASON_NoResponse, true);
  }
  return sent;
}

bool JexJingleSessionSendTerminate(JexJingleSession* s) {
  JexSharedPtr jingle, reason, condition;
  bool ok = MakeJingle(s, JEX_JINGLEATTRSACTION_SessionTerminate, &jingle);
  bool made = ok;
  if (ok) {
    // Each part is given to the next and its local handle dropped at once: the condition goes into
    // the reason element, and that into the jingle element.
    ok = JexJingleReasonConditionConstructSuccessCStr(&condition, "", s->allocator) != nullptr;
    if (ok) {
      ok = JexJingleReasonElementConstruct(&reason, condition, s->allocator) != nullptr;
      JexSharedPtrDestruct(&condition);
      if (ok) {
        ok = JexJingleSetReason(&jingle, &reason) != nullptr;
        JexSharedPtrDestruct(&reason);
      }
    }
  }
  ok = ok && Send(s, &jingle, &JexJingleSessionOnTerminateAck);
  if (made) JexSharedPtrDestruct(&jingle);
  if (ok) {
    LOG_DEBUG(s, "Sent a terminate.");
    return true;
  }
  LOG_DEBUG(s, "Terminating session as SendTerminate failed.");
  int32_t state;
  {
    Lock lock(s);
    state = s->state;
  }
  LOG_ERROR(s, "Failed to send terminate in invalid state (%s).", JexJingleSessionStateName(state));
  // With no acknowledgement to wait for, the session is closed on the spot. It is not reported to
  // the listener, because the false returned below tells the caller.
  DoTerminate(s, JEX_SESSIONDIALOGENDREASON_TerminateCompleted, false);
  return false;
}

bool JexJingleSessionSendContentAddRemoveModify(JexJingleSession* s, JexJingleAttrsAction action,
                                                const JexVector<JexSource>* sources,
                                                const JexVector<JexMediaDescription>* connections,
                                                const JexSessionCapabilities* fallback) {
  JexSharedPtr jingle;
  bool ok = MakeJingle(s, action, &jingle);
  bool made = ok;
  if (ok) {
    // The lock covers the marking of creators and the building of the contents together, since
    // both work on the session's name map. It is released before Send, which takes it again.
    Lock lock(s);
    // The contents this side adds are of its role's creation, as long as
    // they last (a removal still names them so).
    if (action == JEX_JINGLEATTRSACTION_ContentAdd && s->responder)
      MarkResponderContents(s, connections, true);
    // The update carries only the sources and connections passed in, wrapped in a temporary set of
    // capabilities because the element builder takes that form. It is gone again before the
    // element is sent.
    JexSessionCapabilities part;
    if (JexSessionCapabilitiesConstruct(&part, sources, connections, 0, false, s->allocator) != nullptr) {
      JexVector<JexSharedPtr> contents;
      JexVectorSharedVoidPtrConstructDefault(&contents, s->allocator);
      if (JexJingleCapabilitiesConstructFromGeneric(&contents, &part, fallback, &s->names,
                                                    s->allocator) != nullptr &&
          JexVectorGetSize(&contents) != 0)
        ok = JexJingleSetContents(&jingle, &contents) != nullptr;
      JexVectorSharedVoidPtrDestruct(&contents);
      JexSessionCapabilitiesDestruct(&part);
    }
    // The marks are cleared after the contents have been built. Done earlier, the removal would
    // name the responder's contents as the initiator's, and the peer would look for contents that
    // do not exist under that creator.
    if (action == JEX_JINGLEATTRSACTION_ContentRemove) MarkResponderContents(s, connections, false);
  }
  // A removal has its own callback because its plain result already completes the update. For an
  // add or a modify the result only confirms receipt, and the update stays pending until a
  // content-accept or content-reject comes in.
  ok = ok && Send(s, &jingle,
                  action == JEX_JINGLEATTRSACTION_ContentRemove ? &JexJingleSessionContentRemoveAck
                                                                : &JexJingleSessionContentAddRemoveModifyAck);
  if (made) JexSharedPtrDestruct(&jingle);
  if (ok) {
    LOG_DEBUG(s, "Sent a %s.", JexJingleAttrsActionGetName(action));
  } else {
    LOG_DEBUG(s, "Terminating session as SendContentAdd failed.");
    // The peer never learned of the change, so both ends would now disagree about the contents.
    // The session is ended and reported instead of being left in that condition.
    DoTerminate(s, JEX_SESSIONDIALOGENDREASON_NoResponse, true);
  }
  return ok;
}

bool JexJingleSessionSendContentAcceptReject(JexJingleSession* s, bool accept) {
  JexSharedPtr jingle;
  bool ok = MakeJingle(s, accept ? JEX_JINGLEATTRSACTION_ContentAccept : JEX_JINGLEATTRSACTION_ContentReject,
                       &jingle);
  bool made = ok;
  // A reject goes out without contents. An accept carries the whole local description, not just
  // the contents that were updated, and the peer merges it over what it holds.
  if (ok && accept) {
    Lock lock(s);
    JexVector<JexSharedPtr> contents;
    JexVectorSharedVoidPtrConstructDefault(&contents, s->allocator);
    if (JexJingleCapabilitiesConstructFromGeneric(&contents, &s->local, &s->local, &s->names,
                                                  s->allocator) != nullptr &&
        JexVectorGetSize(&contents) != 0)
      ok = JexJingleSetContents(&jingle, &contents) != nullptr;
    JexVectorSharedVoidPtrDestruct(&contents);
  }
  // The answer is handled by InfoAck, so a peer that refuses the accept or reject does not end the
  // session, unlike a refused content update.
  ok = ok && Send(s, &jingle, &InfoAck);
  if (made) JexSharedPtrDestruct(&jingle);
  if (ok) {
    LOG_DEBUG(s, "Sent a %s.", accept ? "content-accept" : "content-reject");
  } else {
    LOG_DEBUG(s, "Terminating session as SendAcceptReject failed.");
    DoTerminate(s, JEX_SESSIONDIALOGENDREASON_NoResponse, true);
  }
  return ok;
}

bool JexJingleSessionSendShow(JexJingleSession* s, const JexString* source,
                              const JexShowParameters* params, bool enable) {
  JexSharedPtr jingle, view, item;
  bool ok = MakeJingle(s, JEX_JINGLEATTRSACTION_SessionInfo, &jingle);
  bool made = ok;
  ok = ok && JexJingleViewSourceConstruct(&item, source, s->allocator) != nullptr;
  if (ok) {
    ok = JexJingleViewSourceSetEnable(&item, enable) != nullptr;
    // A parameter element is added only when at least one flag is set. A hide passes null here and
    // sends the source with enable false and no parameters.
    if (ok && params != nullptr && params->flags != 0) {
      JexSharedPtr p;
      ok = JexJingleViewParametersConstructDefault(&p, s->allocator) != nullptr;
      if (ok) {
        const uint32_t f = params->flags;
        // Only the values whose flag is set are written, so a value of 0 with its flag goes out
        // while an unset one is left off. ProcessInfo maps the attributes back to the same flags,
        // except for the trade-off, which it does not read.
        if (f & JEX_SHOWPARAMETERS_Preference) JexJingleViewParametersSetPreference(&p, params->preference);
        if (f & JEX_SHOWPARAMETERS_WindowSize) {
          JexJingleViewParametersSetWidth(&p, (uint32_t)params->width);
          JexJingleViewParametersSetHeight(&p, (uint32_t)params->height);
        }
        if (f & JEX_SHOWPARAMETERS_FrameRate) JexJingleViewParametersSetFramerate(&p, params->frameRate);
        if (f & JEX_SHOWPARAMETERS_PixelRate) JexJingleViewParametersSetPixelrate(&p, params->pixelRate);
        if (f & JEX_SHOWPARAMETERS_Bandwidth) JexJingleViewParametersSetBandwidth(&p, params->bandwidth);
        if (f & JEX_SHOWPARAMETERS_WindowSizeRange) {
          JexJingleViewParametersSetMinWidth(&p, (uint32_t)params->minWidth);
          JexJingleViewParametersSetMinHeight(&p, (uint32_t)params->minHeight);
        }
        if (f & JEX_SHOWPARAMETERS_FrameRateRange) JexJingleViewParametersSetMinFrameRate(&p, params->minFrameRate);
        if (f & JEX_SHOWPARAMETERS_PixelRateRange) JexJingleViewParametersSetMinPixelRate(&p, params->minPixelRate);
        if (f & JEX_SHOWPARAMETERS_BandwidthRange) JexJingleViewParametersSetMinBandwidth(&p, params->minBandwidth);
        if (f & JEX_SHOWPARAMETERS_Tradeoff) {
          char text[16];
          // An unsigned 32-bit value has at most 10 digits, as in 4294967295, so with its
          // terminator it takes 11 of the 16 bytes and is not cut.
          snprintf(text, sizeof text, "%u", params->tradeoff);
          JexJingleViewParametersSetTstoCStr(&p, text);
        }
        ok = JexJingleViewSourceSetParams(&item, &p) != nullptr;
        JexSharedPtrDestruct(&p);
      }
    }
    JexVector<JexSharedPtr> items;
    JexVectorSharedVoidPtrConstructDefault(&items, s->allocator);
    // The view is made last in the chain, so ok being true below also means that the view exists
    // and has to be destructed.
    ok = ok && JexVectorSharedVoidPtrPushBack(&items, &item) &&
         JexJingleViewConstructDefault(&view, s->allocator) != nullptr;
    if (ok) {
      ok = JexJingleViewSetSources(&view, &items) != nullptr && JexJingleSetView(&jingle, &view) != nullptr;
      JexSharedPtrDestruct(&view);
    }
    JexVectorSharedVoidPtrDestruct(&items);
    JexSharedPtrDestruct(&item);
  }
  ok = ok && Send(s, &jingle, &InfoAck);
  if (made) JexSharedPtrDestruct(&jingle);
  if (ok) {
    LOG_DEBUG(s, "Sent a view command.");
  } else {
    LOG_DEBUG(s, "Terminating session as view command failed.");
    // A view command that cannot be sent ends the whole session, so JexJingleSessionShowSource and
    // JexJingleSessionHideSource can end it too, not just return false.
    DoTerminate(s, JEX_SESSIONDIALOGENDREASON_NoResponse, true);
  }
  return ok;
}

namespace {

// The ping timer: a due ping is a session-info without payload; activity
// since the last tick makes it unnecessary.
void SendPing(JexTimer*, void* data) {
  auto* s = static_cast<JexJingleSession*>(data);
  bool due = false, again = false;
  {
    Lock lock(s);
    // Each tick moves the ping state one step. Armed means a quiet period, and a ping goes out;
    // activity seen turns back to armed and skips this one. With traffic in the first period and
    // silence after it, tick 1 only re-arms and tick 2 sends. The result of a ping is activity
    // itself, so an idle peer that answers is pinged about every second period. Any other state
    // does nothing, and the timer is not started again.
    if (s->ping == JEX_JINGLEPING_Armed) {
      s->ping = JEX_JINGLEPING_InFlight;
      due = true;
    } else if (s->ping == JEX_JINGLEPING_ActivitySeen) {
      s->ping = JEX_JINGLEPING_Armed;
      again = true;
    }
  }
  if (due) {
    JexSharedPtr jingle;
    if (!MakeJingle(s, JEX_JINGLEATTRSACTION_SessionInfo, &jingle) || !Send(s, &jingle, &InfoAck))
      LOG_ERROR(s, "Send of session ping failed.");
    JexSharedPtrDestruct(&jingle);
    Lock lock(s);
    // The lock was free during the send, so the session may have ended meanwhile and turned the
    // ping off. Only a ping that is still in flight is armed again, which keeps the timer from
    // restarting after the end.
    if (s->ping == JEX_JINGLEPING_InFlight) {
      s->ping = JEX_JINGLEPING_Armed;
      again = true;
    }
  }
  if (again) JexTimerStart(&s->pingTimer, JEX_JINGLESESSION_PING_NS);
}

// The capabilities of a Jingle element, with the focus flag of its
// conference-info; false when they do not translate.
bool ReadCapabilities(JexJingleSession* s, const JexSharedPtr* jingle, JexSessionCapabilities* out) {
  // On false, out has not been constructed and must not be destructed; on true the caller owns it.
  // The translation uses the session's name map, so callers hold the lock.
  if (JexSessionCapabilitiesConstructFromJingle(out, jingle, JexTransportManagerGetDefault(), &s->names,
                                                s->allocator) == nullptr)
    return false;
  auto* c = ContentOf<JexJingleElement, JexJingleChildren>(jingle);
  if (c != nullptr && (c->presence & JEX_JINGLECONTENT_CONFERENCEINFO) != 0) {
    auto* a = AttributesOf<JexJingleConferenceInfoElement, JexJingleConferenceInfoAttrs>(&c->conferenceInfo);
    // The flag is set from the conference-info whenever one is present: an absent isfocus
    // attribute counts as false.
    out->focus = a != nullptr && (a->presence & JEX_JINGLECONFERENCEINFOATTRIBUTES_ISFOCUS) != 0 && a->isfocus;
  }
  return true;
}

// Whether a payload format only carries, repairs or accompanies another
// (it cannot be the one codec two sides share).
bool CarrierFormat(const JexMediaCodec* c) {
  static const char* const kNames[] = {"rtx", "ulpfec", "flexfec-03", "red", "telephone-event", "CN"};
  // Letter case is ignored, so "RTX" and "rtx" are the same. A description made up of nothing but
  // these names has no codec that media could be coded with, and CodecsKnown refuses it.
  for (const char* n : kNames)
    if (strcasecmp(JexStringGetCStr(&c->name), n) == 0) return true;
  return false;
}

// Whether this side offered the codec on a content of the same kind (by
// encoding name in any letter case and clock rate).
bool Offered(const JexVector<JexMediaDescription>* mine, int32_t kind, const JexMediaCodec* c) {
  for (const JexMediaDescription* m = mine->begin; m != mine->end; ++m) {
    if (m->mediaKind != kind) continue;
    for (const JexPayloadBinding* b = m->codecs.begin; b != m->codecs.end; ++b) {
      const JexMediaCodec* o = JexMediaCodecGet(&b->codec);
      // A clock rate of 0 on either side means it is not known and matches any rate. An offered
      // opus at 48000 thus matches "OPUS" at 48000 or at 0, but not at 16000. Payload type numbers
      // and format parameters are not compared.
      if (o != nullptr && strcasecmp(JexStringGetCStr(&o->name), JexStringGetCStr(&c->name)) == 0 &&
          (o->clockRate == 0 || c->clockRate == 0 || o->clockRate == c->clockRate))
        return true;
    }
  }
  return false;
}

// Under the lock: false, the reason logged, when a content of the peer's
// description lists codecs but none that this side offered on a content of
// its kind, or only formats that carry others: media the engine could
// neither decode nor send. A kind this side offered no codec of is not
// held to it.
bool CodecsKnown(JexJingleSession* s, const JexSessionCapabilities* remote) {
  JexVector<JexMediaDescription> mine, theirs;
  JexVectorMediaDescriptionConstructDefault(&mine, s->allocator);
  JexVectorMediaDescriptionConstructDefault(&theirs, s->allocator);
  JexSessionCapabilitiesGetConnections(&s->local, &mine);
  JexSessionCapabilitiesGetConnections(remote, &theirs);
  bool known = true;
  // The loop ends at the first content that fails, so one bad content refuses the whole
  // description and only that one is named in the log.
  for (const JexMediaDescription* d = theirs.begin; known && d != theirs.end; ++d) {
    if (JexVectorIsEmpty(&d->codecs)) continue;
    bool kindOffered = false;
    // A content is measured only against offered contents of its own kind that list codecs. While
    // the local capabilities are still empty, no kind counts as offered and this check lets
    // everything through.
    for (const JexMediaDescription* m = mine.begin; m != mine.end; ++m)
      kindOffered = kindOffered || (m->mediaKind == d->mediaKind && !JexVectorIsEmpty(&m->codecs));
    if (!kindOffered) continue;
    known = false;
    for (const JexPayloadBinding* b = d->codecs.begin; !known && b != d->codecs.end; ++b) {
      const JexMediaCodec* c = JexMediaCodecGet(&b->codec);
      // One real codec in common is enough. If this side offered opus and the peer's audio lists
      // telephone-event and opus, the first is passed over as a carrier and the second matches;
      // telephone-event alone is refused even if it was offered.
      known = c != nullptr && !CarrierFormat(c) && Offered(&mine, d->mediaKind, c);
    }
    if (known) continue;
    char names[160];
    JexSizeT n = 0;
    names[0] = '\0';
    // snprintf returns the length it wanted, not the length it wrote, so n can pass the end of the
    // buffer. The test of n against the size stops the loop before the subtraction could wrap.
    // With 155 bytes used and an 8-byte entry, 4 characters and the terminator are written, n
    // becomes 163 and the loop ends with a cut list.
    for (const JexPayloadBinding* b = d->codecs.begin; b != d->codecs.end && n < sizeof names; ++b) {
      const JexMediaCodec* c = JexMediaCodecGet(&b->codec);
      int w = snprintf(names + n, sizeof names - n, "%s%s", n != 0 ? ", " : "",
                       c != nullptr ? JexStringGetCStr(&c->name) : "?");
      if (w > 0) n += (JexSizeT)w;
    }
    LOG_ERROR(s, "Description refused: content %u names no codec this side offered (it names %s).",
              (unsigned)d->connectionId, names);
  }
  JexVectorMediaDescriptionDestruct(&theirs);
  JexVectorMediaDescriptionDestruct(&mine);
  return known;
}

// Remote name ("name", else from) and properties ("id" children), under
// the lock.
void ReadPeerDetails(JexJingleSession* s, const JexSharedPtr* jingle, const JexString* from) {
  auto* c = ContentOf<JexJingleElement, JexJingleChildren>(jingle);
  if (c != nullptr && (c->presence & JEX_JINGLECONTENT_NAME) != 0)
    JexStringAssign(&s->remoteName, &c->name);
  else if (from != nullptr)
    JexStringAssign(&s->remoteName, from);
  // The new list replaces the old one only when the element carries ids; without them the
  // properties from before stay.
  if (c != nullptr && (c->presence & JEX_JINGLECONTENT_IDS) != 0) {
    JexVectorStringPairClear(&s->remoteProperties);
    for (const JexSharedPtr* p = c->ids.begin; p != c->ids.end; ++p) {
      auto* id = ContentOf<JexProtocolIdentityElement, JexProtocolIdentityContent>(p);
      // An entry that cannot be read is skipped and the rest are kept, so a single odd identity
      // does not cost the peer its other properties.
      if (id == nullptr) continue;
      JexStringPair pair;
      if (JexStringPairConstruct(&pair, &id->name, &id->version) == nullptr) continue;
      JexVectorStringPairPushBack(&s->remoteProperties, &pair);
      JexStringPairDestruct(&pair);
    }
  }
}

// Takes the deferred capabilities when they are pending (under the lock).
bool TakeDeferred(JexJingleSession* s, JexSessionCapabilities* out) {
  // On false, out has not been constructed and the caller must not apply or destruct it. On true
  // the caller owns the copy and passes it to ApplyDeferredCaps, which destructs it.
  if (!s->deferredPending) return false;
  // The pending flag is cleared under the caller's lock, so when two answers arrive together only
  // one of them gets the deferred set.
  s->deferredPending = false;
  bool ok = JexSessionCapabilitiesConstructCopy(out, &s->deferred) != nullptr;
  JexSessionCapabilities empty;
  JexSessionCapabilitiesConstruct(&empty, nullptr, nullptr, 0, false, s->allocator);
  JexSessionCapabilitiesAssign(&s->deferred, &empty);
  JexSessionCapabilitiesDestruct(&empty);
  return ok;
}

void ApplyDeferredCaps(JexJingleSession* s, JexSessionCapabilities* deferred) {
  LOG_DEBUG(s, "Applying deferred local capabilities.");
  // This may send a new update and takes the lock, so it has to run after the caller has released
  // it. The state that held the capabilities back must be cleared first, or they are simply
  // deferred once more.
  JexJingleSessionSetLocalCapabilities(s, deferred);
  JexSessionCapabilitiesDestruct(deferred);
}

}  // namespace

// ---- Received actions

uint32_t JexJingleSessionProcessInitiate(JexJingleSession* s, const JexString* from,
                                         const JexString* to, const JexSharedPtr* jingle) {
  uint32_t error = 0;
  bool wasIdle, isFocus = false;
  {
    Lock lock(s);
    // A session takes one initiate. A second one under the same sid gets unexpected-request and
    // changes nothing in the session that is already running.
    wasIdle = s->state == JEX_JINGLESESSION_Idle;
    if (!wasIdle) {
      error = kUnexpectedRequest;
    } else {
      // The address the peer called is kept as the local JID, and Send uses it as "from" for
      // everything that follows. A missing or empty "to" leaves it unset, and the connection's own
      // address is used.
      if (to != nullptr && to->length != 0) JexStringAssign(&s->localJid, to);
      JexSessionCapabilities caps;
      if (!ReadCapabilities(s, jingle, &caps)) {
        error = kBadRequest;
      } else if (!CodecsKnown(s, &caps)) {
        error = kBadRequest;
        JexSessionCapabilitiesDestruct(&caps);
      } else {
        JexSessionCapabilitiesAssign(&s->remote, &caps);
        s->responder = true;
        isFocus = caps.focus;
        // The focus flag is copied out before this, because the owner is asked about the session
        // only after the lock is released and caps is gone.
        JexSessionCapabilitiesDestruct(&caps);
        ReadPeerDetails(s, jingle, from);
        s->state = JEX_JINGLESESSION_Authorizing;
        s->ping = JEX_JINGLEPING_Armed;
      }
    }
  }
  if (!wasIdle) return error;
  if (error == 0) {
    JexTimerStart(&s->pingTimer, JEX_JINGLESESSION_PING_NS);
    LOG_DEBUG(s, "Received a new initiate for session.");
  }
  int32_t result = 0;
  if (s->ownerOps != nullptr && s->ownerOps->incoming != nullptr)
    result = s->ownerOps->incoming(s->owner, s, isFocus);
  if (result != 0) {
    bool end;
    {
      // The owner may have accepted or ended the session inside its callback. Only a session that
      // is still authorizing is closed here; one that moved on keeps its state. The listener is
      // not told, since the refusal came from this side.
      Lock lock(s);
      end = s->state == JEX_JINGLESESSION_Authorizing;
      if (end) {
        s->state = JEX_JINGLESESSION_Terminated;
        s->ping = JEX_JINGLEPING_Off;
      }
    }
    if (end) RemoveFromOwner(s);
    // The owner's result becomes the stanza error of the reply: 1 gives not-authorized, 2 and 4
    // recipient-unavailable, 5 resource-constraint, 7 feature-not-implemented, and any other
    // nonzero value bad-request. It replaces an error found earlier.
    error = result == 1 ? kNotAuthorized
            : result == 2 || result == 4 ? kRecipientUnavailable
            : result == 5 ? kResourceConstraint
            : result == 7 ? kFeatureNotImplemented
                          : kBadRequest;
    LOG_DEBUG(s, "Initiated callback returned failure, terminating session.");
  }
  return error;
}

uint32_t JexJingleSessionProcessAccept(JexJingleSession* s, const JexString* from, const JexSharedPtr* jingle) {
  JexSessionCapabilities deferred;
  bool haveDeferred = false, read;
  {
    Lock lock(s);
    // An accept that nobody waits for is logged and answered with 0, so the peer gets no error and
    // the session stays as it is.
    if (s->state != JEX_JINGLESESSION_WaitRemoteAccept) {
      LOG_ERROR(s, "Received accept for initiate in an invalid state (%s).", JexJingleSessionStateName(s->state));
      return 0;
    }
    // The session turns active before the answer is read. If the answer then proves unusable,
    // DoTerminate finds an active session and reports it as terminated with a reason.
    s->state = JEX_JINGLESESSION_Active;
    JexSessionCapabilities caps;
    read = ReadCapabilities(s, jingle, &caps);
    if (read && !CodecsKnown(s, &caps)) {
      JexSessionCapabilitiesDestruct(&caps);
      read = false;
    }
    if (read) {
      JexSessionCapabilitiesAssign(&s->remote, &caps);
      JexSessionCapabilitiesDestruct(&caps);
      ReadPeerDetails(s, jingle, from);
      LOG_DEBUG(s, "Received accept for initiate.");
      // Capabilities set while the offer was unanswered are taken out here, under the same lock
      // that made the session active, but applied only after the listener has heard of the
      // acceptance.
      haveDeferred = TakeDeferred(s, &deferred);
    }
  }
  if (!read) {
    // An answer whose media cannot be read, or names no codec offered, is
    // no acceptance: the engine is told the session failed instead of being
    // handed capabilities it cannot use.
    LOG_ERROR(s, "Received accept for initiate whose capabilities do not translate or name no codec offered.");
    DoTerminate(s, JEX_SESSIONDIALOGENDREASON_ProtocolViolation, true);
    return kBadRequest;
  }
  Notify(s, [&](JexJingleSessionListener* l) {
    if (l->ops->accepted != nullptr) l->ops->accepted(l, s);
  });
  // The session is active with no update pending by now, so the deferred set is compared with the
  // local one and any difference goes out as a first content update.
  if (haveDeferred) ApplyDeferredCaps(s, &deferred);
  return 0;
}

uint32_t JexJingleSessionProcessContentAddModifyRemove(JexJingleSession* s, JexJingleAttrsAction action,
                                                       const JexSharedPtr* jingle) {
  uint32_t error = 0;
  {
    Lock lock(s);
    // Updates count only in an active session; in other states they are acknowledged and have no
    // effect.
    if (s->state != JEX_JINGLESESSION_Active) return 0;
    if (s->inUpdate != JEX_JINGLEINUPDATE_Idle) {
      LOG_ERROR(s, "Received a content update in an invalid IN update state (%s).",
                s->inUpdate == JEX_JINGLEINUPDATE_WaitLocalAnswer ? "wait local answer" : "wait local accept");
      return kBadRequest;
    }
    // This opens the exchange for an incoming update. JexJingleSessionSetLocalCapabilities then
    // takes the local answer and moves to wait local accept, and JexJingleSessionAcceptUpdate
    // sends the verdict and returns to idle. Until then a further update from the peer is refused.
    s->inUpdate = JEX_JINGLEINUPDATE_WaitLocalAnswer;
    LOG_DEBUG(s, "Received a content update.");
    JexSessionCapabilities caps;
    if (!ReadCapabilities(s, jingle, &caps)) {
      // A removal skips the codec check, because it only has to name contents and need not
      // describe media that this side could use.
      error = kBadRequest;
    } else if (action != JEX_JINGLEATTRSACTION_ContentRemove && !CodecsKnown(s, &caps)) {
      error = kBadRequest;
      JexSessionCapabilitiesDestruct(&caps);
    } else {
      // Who created a content is who added it, whatever its creator
      // attribute says (peers write "initiator" throughout).
      if (action != JEX_JINGLEATTRSACTION_ContentModify) {
        JexVector<JexMediaDescription> named;
        JexVectorMediaDescriptionConstructDefault(&named, s->allocator);
        JexSessionCapabilitiesGetConnections(&caps, &named);
        if (action == JEX_JINGLEATTRSACTION_ContentRemove)
          MarkResponderContents(s, &named, false);
        else if (!s->responder)
          MarkResponderContents(s, &named, true);
        JexVectorMediaDescriptionDestruct(&named);
      }
      // An add is merged in, a modify overrides what is there, and a removal takes the named parts
      // out of the remote description.
      bool ok = action == JEX_JINGLEATTRSACTION_ContentAdd
                    ? JexSessionCapabilitiesMerge(&s->remote, &caps, s->allocator)
                : action == JEX_JINGLEATTRSACTION_ContentModify
                    ? JexSessionCapabilitiesMergeOverride(&s->remote, &caps, s->allocator)
                    : JexSessionCapabilitiesRemove(&s->remote, &caps, s->allocator);
      if (!ok) error = kBadRequest;
      JexSessionCapabilitiesDestruct(&caps);
    }
  }
  LOG_DEBUG(s, "Calling RemoteUpdated with offer set to TRUE.");
  Notify(s, [&](JexJingleSessionListener* l) {
    if (l->ops->remoteUpdated != nullptr) l->ops->remoteUpdated(l, s, true);
  });
  return error;
}

uint32_t JexJingleSessionProcessContentAcceptReject(JexJingleSession* s, bool accept,
                                                    const JexSharedPtr* jingle) {
  uint32_t error = 0;
  JexSessionCapabilities deferred;
  bool haveDeferred;
  {
    Lock lock(s);
    // Without an update waiting for its answer the message is stale or a repeat, and is
    // acknowledged without effect. This is also the path for an accept that follows a
    // content-remove already completed by its result.
    if (!s->outUpdatePending) return 0;
    s->outUpdatePending = false;
    // The deferred set is taken on a reject as well as on an accept: either one ends the pending
    // update and frees the way for the next.
    haveDeferred = TakeDeferred(s, &deferred);
    auto* c = ContentOf<JexJingleElement, JexJingleChildren>(jingle);
    if (accept && c != nullptr && (c->presence & JEX_JINGLECONTENT_CONTENTS) != 0) {
      JexSessionCapabilities caps;
      if (!ReadCapabilities(s, jingle, &caps)) {
        error = kBadRequest;
      } else {
        JexSessionCapabilitiesMergeOverride(&s->remote, &caps, s->allocator);
        JexSessionCapabilitiesDestruct(&caps);
      }
    }
  }
  LOG_DEBUG(s, "Received accept for re-initiate.");
  Notify(s, [&](JexJingleSessionListener* l) {
    if (l->ops->updateAnswered != nullptr) l->ops->updateAnswered(l, s, accept);
  });
  // The listener hears the result of the finished update before the next one is started, so the
  // two do not overlap from its point of view.
  if (haveDeferred) ApplyDeferredCaps(s, &deferred);
  return error;
}

void JexJingleSessionContentRemoveAck(JexTransaction* t, void* response, void* data) {
  // A content-remove is acknowledged and never accepted (XEP-0166 has no
  // content-accept for a removal): its result ends the outgoing update, so
  // that a peer that answers it so does not hold every later update back.
  // A peer of this library that accepts it all the same finds no update
  // pending then.
  auto* s = static_cast<JexJingleSession*>(data);
  const Answer a = ReadAnswer(response);
  JexSessionCapabilities deferred;
  bool ended = false, haveDeferred = false;
  if (a.came && !a.error) {
    Lock lock(s);
    // Both conditions are needed: the update may already have been ended by a content-accept from
    // the peer, and the session may no longer be active. In either case only the common
    // acknowledgement below is left to do.
    ended = s->outUpdatePending && s->state == JEX_JINGLESESSION_Active;
    if (ended) {
      s->outUpdatePending = false;
      haveDeferred = TakeDeferred(s, &deferred);
    }
  }
  if (ended) {
    LOG_DEBUG(s, "Received a content-remove-ack; the update is done.");
    Notify(s, [&](JexJingleSessionListener* l) {
      if (l->ops->updateAnswered != nullptr) l->ops->updateAnswered(l, s, true);
    });
  }
  if (haveDeferred) ApplyDeferredCaps(s, &deferred);
  // The shared handler counts the activity, ends the session on an error or a missing answer, and
  // gives back the reference from Send. Nothing above releases it, so it is released exactly once,
  // and s must not be used after this call.
  JexJingleSessionContentAddRemoveModifyAck(t, response, data);
}

void JexJingleSessionProcessTerminate(JexJingleSession* s) {
  int32_t state;
  {
    Lock lock(s);
    state = s->state;
  }
  // A terminate that crosses this side's own is ignored: the acknowledgement still to come
  // finishes that one and reports terminateCompleted.
  if (state == JEX_JINGLESESSION_Terminating || state == JEX_JINGLESESSION_Terminated) return;
  LOG_DEBUG(s, "Received terminate for session, Terminating the session.");
  // A terminate that arrives before any accept is the peer declining the call and is reported as
  // RemoteReject; in other states it is an ordinary hang-up.
  DoTerminate(s, state == JEX_JINGLESESSION_WaitRemoteAccept ? JEX_SESSIONDIALOGENDREASON_RemoteReject
                                                            : JEX_SESSIONDIALOGENDREASON_RemoteTerminated,
              true);
}

namespace {

// A session-info: each view source with "enable" shows or hides.
void ProcessInfo(JexJingleSession* s, const JexSharedPtr* jingle) {
  auto* c = ContentOf<JexJingleElement, JexJingleChildren>(jingle);
  if (c == nullptr || (c->presence & JEX_JINGLECONTENT_VIEW) == 0) return;  // a ping
  auto* view = ContentOf<JexJingleViewElement, JexJingleViewContent>(&c->view);
  if (view == nullptr) return;
  LOG_DEBUG(s, "Received a view command of %zu sources.", (size_t)JexVectorGetSize(&view->sources));
  for (const JexSharedPtr* p = view->sources.begin; p != view->sources.end; ++p) {
    auto* a = AttributesOf<JexJingleViewSourceElement, JexJingleViewSourceAttrs>(p);
    auto* sc = ContentOf<JexJingleViewSourceElement, JexJingleViewSourceContent>(p);
    // Without enable it cannot be told whether to show or to hide, so that source is skipped and
    // the others in the same command are still handled.
    if (a == nullptr || (a->presence & JEX_JINGLEVIEWSOURCEATTRIBUTES_ENABLE) == 0) {
      LOG_DEBUG(s, "A view source without enable is left.");
      continue;
    }
    JexShowParameters params;
    // Flags start at 0, so a show without parameters reaches the listener as a request with no
    // limits named, and unset fields read as 0 instead of stale stack contents.
    memset(&params, 0, sizeof params);
    if (a->enable && sc != nullptr && (sc->presence & JEX_JINGLEVIEWSOURCECONTENT_PARAMS) != 0) {
      auto* v = AttributesOf<JexJingleViewParametersElement, JexJingleViewParametersAttrs>(&sc->params);
      if (v != nullptr) {
        const uint32_t pr = v->presence;
        auto has = [&](uint32_t bit) { return (pr & bit) != 0; };
        if (has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_PREFERENCE)) { params.flags |= JEX_SHOWPARAMETERS_Preference; params.preference = v->preference; }
        // Width and height count only as a pair. A width of 640 without a height sets neither the
        // field nor the flag, and the same holds for the minimum sizes.
        if (has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_WIDTH) && has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_HEIGHT)) { params.flags |= JEX_SHOWPARAMETERS_WindowSize; params.width = v->width; params.height = v->height; }
        if (has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_FRAMERATE)) { params.flags |= JEX_SHOWPARAMETERS_FrameRate; params.frameRate = v->framerate; }
        if (has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_PIXELRATE)) { params.flags |= JEX_SHOWPARAMETERS_PixelRate; params.pixelRate = v->pixelrate; }
        if (has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_BANDWIDTH)) { params.flags |= JEX_SHOWPARAMETERS_Bandwidth; params.bandwidth = v->bandwidth; }
        if (has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_MINWIDTH) && has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_MINHEIGHT)) { params.flags |= JEX_SHOWPARAMETERS_WindowSizeRange; params.minWidth = v->minWidth; params.minHeight = v->minHeight; }
        if (has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_MINFRAMERATE)) { params.flags |= JEX_SHOWPARAMETERS_FrameRateRange; params.minFrameRate = v->minFrameRate; }
        if (has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_MINPIXELRATE)) { params.flags |= JEX_SHOWPARAMETERS_PixelRateRange; params.minPixelRate = v->minPixelRate; }
        if (has(JEX_JINGLEVIEWPARAMETERSATTRIBUTES_MINBANDWIDTH)) { params.flags |= JEX_SHOWPARAMETERS_BandwidthRange; params.minBandwidth = v->minBandwidth; }
      }
    }
    LOG_DEBUG(s, "View source %s: %s.", JexStringGetCStr(&a->id), a->enable ? "show" : "hide");
    // The id and params passed on belong to the received element and to this loop pass, so they
    // last only for the time of the call.
    Notify(s, [&](JexJingleSessionListener* l) {
      if (a->enable) {
        if (l->ops->show != nullptr) l->ops->show(l, s, &a->id, &params);
      } else if (l->ops->hide != nullptr) {
        l->ops->hide(l, s, &a->id);
      }
    });
  }
}

bool SendTransports(JexJingleSession* s, JexJingleAttrsAction action,
                    const JexVector<JexMediaDescription>* connections);

// A transport-info or transport-replace (active only; answered and left in
// other states): the contents must read as media descriptions with an ICE
// username fragment (new credentials, or trickled candidates of the
// generation it names), else the request is refused as bad-request and the
// listener hears nothing; one the listener cannot take is refused so too.
// A replace no listener takes is answered with a transport-reject.
uint32_t ProcessTransports(JexJingleSession* s, const JexSharedPtr* jingle, bool replace) {
  JexVector<JexMediaDescription> transports;
  JexVectorMediaDescriptionConstructDefault(&transports, s->allocator);
  uint32_t error = 0;
  bool active;
  const char* name = replace ? "Transport-replace" : "Transport-info";
  {
    Lock lock(s);
    active = s->state == JEX_JINGLESESSION_Active;
    JexSessionCapabilities caps;
    if (active && ReadCapabilities(s, jingle, &caps)) {
      JexSessionCapabilitiesGetConnections(&caps, &transports);
      JexSessionCapabilitiesDestruct(&caps);
    }
    for (const JexMediaDescription* d = transports.begin; active && d != transports.end; ++d)
      if (JexStringIsEmpty(&d->iceUserFragment)) error = kBadRequest;
    // Contents that do not translate leave the vector empty, so an unreadable request and one
    // without any content end in the same refusal.
    if (active && JexVectorIsEmpty(&transports)) error = kBadRequest;
  }
  if (!active) {
    LOG_DEBUG(s, "%s outside the active state left.", name);
  } else if (error != 0) {
    LOG_ERROR(s, "%s refused: a content without an ICE username fragment, or none.", name);
  } else {
    LOG_DEBUG(s, "Received a %s for %zu contents.", name, (size_t)JexVectorGetSize(&transports));
    // These defaults describe a session without a listener for the action: nothing refused it and
    // nobody heard it. A transport-info then passes without an error, while a transport-replace is
    // turned down with a transport-reject.
    bool taken = true, heard = false;
    Notify(s, [&](JexJingleSessionListener* l) {
      auto op = replace ? l->ops->transportReplace : l->ops->transportInfo;
      if (op == nullptr) return;
      heard = true;
      // A listener that takes a replace is not followed by a transport-accept here; that goes out
      // through JexJingleSessionSendTransportAccept.
      taken = op(l, s, &transports);
    });
    if (!taken) {
      LOG_WARNING(s, "%s refused: the session's listener cannot take it.", name);
      error = kBadRequest;
    } else if (replace && !heard) {
      LOG_DEBUG(s, "Transport-replace rejected: nothing here takes another transport.");
      SendTransports(s, JEX_JINGLEATTRSACTION_TransportReject, &transports);
    }
  }
  JexVectorMediaDescriptionDestruct(&transports);
  return error;
}

}  // namespace

// The reply is changed only to turn it into an error; a request that is handled leaves it as it
// was passed in. The caller needs a reference of its own for the whole call, since a handler may
// remove the session from its owner and the allocator is still read afterwards.
void JexJingleSessionProcessRequest(JexJingleSession* s, const JexSharedPtr* request, JexSharedPtr* reply) {
  JexXmppResponse response;
  JexXmppResponseConstruct(&response, request);
  JexXmppIqAnswer a;
  if (!JexXmppIqAnswerRead(&response, &a) || a.attributes == nullptr || a.payload == nullptr ||
      a.payload->kind != JEX_XMPPIQPAYLOAD_JINGLE) {
    JexXmppIqSetError(reply, kBadRequest, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, s->allocator);
    return;
  }
  // Only the peer of the session speaks for it: a sid is no secret.
  if (!JexStringEqual(&a.attributes->from, &s->remoteJid)) {
    JEX_LOG_WARNING(Category(), "Jingle request from %s refused: the session's peer is %s %s",
                    JexStringGetCStr(&a.attributes->from), JexStringGetCStr(&s->remoteJid),
                    JexStringGetCStr(&s->logTag));
    JexXmppIqSetError(reply, kItemNotFound, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, s->allocator);
    return;
  }
  const JexSharedPtr* jingle = &a.payload->jingle;
  auto* ja = AttributesOf<JexJingleElement, JexJingleAttrs>(jingle);
  if (ja == nullptr) {
    JexXmppIqSetError(reply, kBadRequest, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, s->allocator);
    return;
  }
  // Placed after the checks of sender and payload, so that stanzas from anyone else do not put off
  // the ping. Every valid request from the peer counts as activity, even if its handler then
  // refuses it.
  OnActivity(s);
  uint32_t error = 0;
  switch (ja->action) {
    case JEX_JINGLEATTRSACTION_ContentAccept:
    case JEX_JINGLEATTRSACTION_ContentReject:
      error = JexJingleSessionProcessContentAcceptReject(s, ja->action == JEX_JINGLEATTRSACTION_ContentAccept,
                                                         jingle);
      break;
    case JEX_JINGLEATTRSACTION_ContentAdd:
    case JEX_JINGLEATTRSACTION_ContentModify:
    case JEX_JINGLEATTRSACTION_ContentRemove:
      error = JexJingleSessionProcessContentAddModifyRemove(s, ja->action, jingle);
      break;
    case JEX_JINGLEATTRSACTION_TransportInfo:
    case JEX_JINGLEATTRSACTION_TransportReplace:
      error = ProcessTransports(s, jingle, ja->action == JEX_JINGLEATTRSACTION_TransportReplace);
      break;
    // These actions are acknowledged and otherwise ignored; the listener is not told of them.
    case JEX_JINGLEATTRSACTION_DescriptionInfo:
    case JEX_JINGLEATTRSACTION_TransportAccept:
    case JEX_JINGLEATTRSACTION_TransportReject:
      break;
    case JEX_JINGLEATTRSACTION_SessionAccept:
      error = JexJingleSessionProcessAccept(s, &a.attributes->from, jingle);
      break;
    case JEX_JINGLEATTRSACTION_SessionInfo:
      ProcessInfo(s, jingle);
      break;
    case JEX_JINGLEATTRSACTION_SessionInitiate:
      error = JexJingleSessionProcessInitiate(s, &a.attributes->from, &a.attributes->to, jingle);
      break;
    case JEX_JINGLEATTRSACTION_SessionTerminate:
      JexJingleSessionProcessTerminate(s);
      break;
    default:
      error = kUnexpectedRequest;
      break;
  }
  // A request that does not read may be sent again mended ("modify");
  // every other refusal stands ("cancel").
  if (error != 0)
    JexXmppIqSetError(reply, error,
                      error == kBadRequest ? JEX_XMPPSTANZAERRORATTRSTYPE_Modify
                                           : JEX_XMPPSTANZAERRORATTRSTYPE_Cancel,
                      s->allocator);
}

// ---- The interface

bool JexJingleSessionGetId(JexJingleSession* s, JexString* id) { return JexStringAssign(id, &s->sid) != nullptr; }

// A null name clears it. The name travels in the initiate or accept, so a change after that does
// not reach the peer.
void JexJingleSessionSetName(JexJingleSession* s, const char* name) {
  Lock lock(s);
  JexStringAssignCStr(&s->name, name != nullptr ? name : "");
}

void JexJingleSessionSetProperties(JexJingleSession* s, const JexVector<JexStringPair>* properties) {
  Lock lock(s);
  // Null keeps the properties as they are; an empty vector clears them.
  if (properties != nullptr) JexVectorStringPairAssign(&s->localProperties, properties);
}

const void* JexJingleSessionGetContact(JexJingleSession*) { return nullptr; }

bool JexJingleSessionGetPeer(JexJingleSession* s, JexString* jid) {
  return JexStringAssign(jid, &s->remoteJid) != nullptr;
}

bool JexJingleSessionGetRemoteCapabilities(JexJingleSession* s, JexSessionCapabilities* c) {
  Lock lock(s);
  // The remote description is readable from the peer's initiate or accept until the session has
  // terminated, and not while this side still waits for an answer.
  if (s->state != JEX_JINGLESESSION_Authorizing && s->state != JEX_JINGLESESSION_Active &&
      s->state != JEX_JINGLESESSION_Terminating)
    return false;
  return JexSessionCapabilitiesAssign(c, &s->remote) != nullptr;
}

bool JexJingleSessionGetRemoteName(JexJingleSession* s, JexString* name) {
  Lock lock(s);
  // The comparison relies on the order of the states as listed in JexJingleSessionStateName, where
  // idle and wait remote accept come before authorizing. Unlike the capabilities, the name and the
  // properties can still be read after the session has terminated.
  if (s->state < JEX_JINGLESESSION_Authorizing) return false;
  return JexStringAssign(name, &s->remoteName) != nullptr;
}

bool JexJingleSessionGetRemoteProperties(JexJingleSession* s, JexVector<JexStringPair>* properties) {
  Lock lock(s);
  if (s->state < JEX_JINGLESESSION_Authorizing) return false;
  return JexVectorStringPairAssign(properties, &s->remoteProperties) != nullptr;
}

bool JexJingleSessionHasRemoteProperty(JexJingleSession* s, const char* name, const char* value) {
  Lock lock(s);
  if (s->state < JEX_JINGLESESSION_Authorizing) return false;
  // Name and value have to match within the same pair. The peer may list a name several times with
  // different values, and each of them is tried.
  for (const JexStringPair* p = s->remoteProperties.begin; p != s->remoteProperties.end; ++p)
    if (JexStringEqualCStr(&p->first, name) && JexStringEqualCStr(&p->second, value)) return true;
  return false;
}

bool JexJingleSessionInitiate_(JexJingleSession* s, JexJingleSessionListener* listener) {
  {
    Lock lock(s);
    if (s->state != JEX_JINGLESESSION_Idle) {
      LOG_DEBUG(s, "Initiate() called in an invalid state (%s); No action.", JexJingleSessionStateName(s->state));
      return false;
    }
    // State and listener are set together before anything is sent. The peer's accept can come in
    // before the send returns, and it would be dropped if the session were still idle.
    s->state = JEX_JINGLESESSION_WaitRemoteAccept;
    s->listener = listener;
  }
  // The peer's answer may end the session on the socket thread while the
  // offer is still being logged here.
  JexJingleSessionAddRef(s);
  const bool sent = JexJingleSessionSendInitiate(s);
  if (!sent) {
    LOG_DEBUG(s, "Terminating session on SendInitiate failed.");
    // Not reported to the listener, because the false returned below already tells the caller that
    // the session did not start.
    DoTerminate(s, JEX_SESSIONDIALOGENDREASON_NoResponse, false);
  }
  JexJingleSessionRelease(s);
  return sent;
}

bool JexJingleSessionSetListener(JexJingleSession* s, JexJingleSessionListener* listener) {
  Lock lock(s);
  // Only an incoming session that has not been accepted takes a listener this way, so the owner
  // sets it before it calls JexJingleSessionAccept. An outgoing one gets its listener with the
  // initiate.
  if (s->state != JEX_JINGLESESSION_Authorizing) return false;
  s->listener = listener;
  return true;
}

bool JexJingleSessionAccept(JexJingleSession* s) {
  {
    Lock lock(s);
    if (s->state != JEX_JINGLESESSION_Authorizing) return false;
    // The change under the lock lets only one of two concurrent accepts through; the other finds
    // the session active and returns false.
    s->state = JEX_JINGLESESSION_Active;
  }
  // The result is not passed on: true means that the session was waiting to be accepted. A failed
  // send ends the session in JexJingleSessionSendAccept and reaches the caller through the
  // listener.
  JexJingleSessionSendAccept(s);
  return true;
}

bool JexJingleSessionTerminate_(JexJingleSession* s) {
  bool result;
  {
    Lock lock(s);
    switch (s->state) {
      case JEX_JINGLESESSION_WaitRemoteAccept:
      case JEX_JINGLESESSION_Active: result = true; break;
      case JEX_JINGLESESSION_Authorizing: result = false; break;
      default:
        LOG_DEBUG(s, "Terminate() called in invalid state (%s).", JexJingleSessionStateName(s->state));
        return false;
    }
    // Set before sending, so that the acknowledgement, a failed send and a crossing terminate from
    // the peer all recognise an ending that this side asked for. The session stays in this state
    // until JexJingleSessionOnTerminateAck or DoTerminate finishes it.
    s->state = JEX_JINGLESESSION_Terminating;
  }
  if (!JexJingleSessionSendTerminate(s)) return false;
  return result;
}

void JexJingleSessionStop(JexJingleSession* s) {
  // Ends the session locally and sends nothing to the peer. The guard is closed before the state
  // changes, so the listener is cut off first and does not hear of the stop.
  JexCallbackGuardClose(&s->guard);
  int32_t oldState, oldPing;
  {
    Lock lock(s);
    s->listener = nullptr;
    oldPing = s->ping;
    oldState = s->state;
    s->ping = JEX_JINGLEPING_Off;
    s->state = JEX_JINGLESESSION_Terminated;
  }
  if (oldState != JEX_JINGLESESSION_Terminated) {
    RemoveFromOwner(s);
    LOG_DEBUG(s, "Stopped session.");
  }
  // The timer is stopped outside the lock, because a tick that is just running needs the lock in
  // SendPing to finish.
  if (oldPing != JEX_JINGLEPING_Off) JexTimerStop(&s->pingTimer);
}

void JexJingleSessionSetLocalCapabilities(JexJingleSession* s, const JexSessionCapabilities* c) {
  if (c == nullptr) return;
  JexVector<JexSource> added, removed, changed;
  JexVector<JexMediaDescription> addedC, removedC, changedC;
  JexJingleAttrsAction action;
  JexSessionCapabilities fallback;
  {
    Lock lock(s);
    const bool active = s->state == JEX_JINGLESESSION_Active;
    // Nothing may be sent while the offer or an earlier update is unanswered, so the set is stored
    // and the answer handlers apply it. Only one set is kept: of several calls in that time, the
    // last one wins.
    if (s->state == JEX_JINGLESESSION_WaitRemoteAccept || (active && s->outUpdatePending)) {
      if (active)
        LOG_DEBUG(s, "SetLocalCapabilities called while outgoing update pending; Postponing re-initiate.");
      else
        LOG_DEBUG(s, "SetLocalCapabilities called while session is being setup; Postponing a new re-initiate.");
      s->deferredPending = true;
      JexSessionCapabilitiesAssign(&s->deferred, c);
      return;
    }
    // Two cases just store the set. Before the session is active it will go out with the initiate
    // or accept; while a peer's update waits for an answer it is that answer, and
    // JexJingleSessionAcceptUpdate sends it.
    if (!active || s->inUpdate == JEX_JINGLEINUPDATE_WaitLocalAnswer) {
      LOG_DEBUG(s, "Updating local capabilities.");
      if (active) s->inUpdate = JEX_JINGLEINUPDATE_WaitLocalAccept;
      JexSessionCapabilitiesAssign(&s->local, c);
      return;
    }
    // A re-initiate: the difference goes out as one content update.
    s->outUpdatePending = true;
    JexVectorSourceConstructDefault(&added, s->allocator);
    JexVectorSourceConstructDefault(&removed, s->allocator);
    JexVectorSourceConstructDefault(&changed, s->allocator);
    JexVectorMediaDescriptionConstructDefault(&addedC, s->allocator);
    JexVectorMediaDescriptionConstructDefault(&removedC, s->allocator);
    JexVectorMediaDescriptionConstructDefault(&changedC, s->allocator);
    JexSessionCapabilities before;
    JexSessionCapabilitiesConstructCopy(&before, &s->local);
    // The local set becomes the new one and the differences land in the six lists. The copy taken
    // just before is needed in case removed parts have to be put back.
    JexSessionCapabilitiesReplace(&s->local, c, &added, &removed, &changed, &addedC, &removedC, &changedC);
    LOG_DEBUG(s,
              "SetLocalCapabilities called. Starting a new re-initiate. Sources: %zu added, %zu removed, %zu "
              "updated. Connections: %zu added, %zu removed, %zu updated.",
              (size_t)JexVectorGetSize(&added), (size_t)JexVectorGetSize(&removed),
              (size_t)JexVectorGetSize(&changed), (size_t)JexVectorGetSize(&addedC),
              (size_t)JexVectorGetSize(&removedC), (size_t)JexVectorGetSize(&changedC));
    const bool anyChanged = JexVectorGetSize(&changed) != 0 || JexVectorGetSize(&changedC) != 0;
    const bool anyAdded = JexVectorGetSize(&added) != 0 || JexVectorGetSize(&addedC) != 0;
    const bool anyRemoved = JexVectorGetSize(&removed) != 0 || JexVectorGetSize(&removedC) != 0;
    bool send = true;
    // One update can carry one action, and a change goes first. A modify sends the complete new
    // description, so anything added at the same time travels with it. The lists are refilled
    // before the removed parts are merged back below, so these do not show up in the modify.
    if (anyChanged) {
      action = JEX_JINGLEATTRSACTION_ContentModify;
      JexVectorSourceClear(&changed);
      JexVectorMediaDescriptionClear(&changedC);
      JexSessionCapabilitiesGetSources(&s->local, &changed);
      JexSessionCapabilitiesGetConnections(&s->local, &changedC);
    } else if (anyAdded) {
      action = JEX_JINGLEATTRSACTION_ContentAdd;
    } else if (anyRemoved) {
      action = JEX_JINGLEATTRSACTION_ContentRemove;
    } else {
      s->outUpdatePending = false;
      send = false;
    }
    // Say the local set is A and B and the new one is B and C. An add goes out with C, the local
    // set is made A, B and C again, and the new set is deferred. Once the add is answered, the
    // deferred set differs only by the missing A, and a content-remove follows.
    if (send && (anyChanged || anyAdded) && anyRemoved) {
      // The removal follows as its own update once this one is answered.
      JexSessionCapabilitiesAssign(&s->deferred, c);
      s->deferredPending = true;
      JexSessionCapabilitiesMerge(&s->local, &before, s->allocator);
    }
    JexSessionCapabilitiesDestruct(&before);
    if (send) JexSessionCapabilitiesConstructCopy(&fallback, c);
    // Nothing differs, so no answer will come; the pending flag has been cleared above and the
    // lists are given back here. The fallback copy was not made on this path and is not
    // destructed.
    if (!send) {
      JexVectorSourceDestruct(&added);
      JexVectorSourceDestruct(&removed);
      JexVectorSourceDestruct(&changed);
      JexVectorMediaDescriptionDestruct(&addedC);
      JexVectorMediaDescriptionDestruct(&removedC);
      JexVectorMediaDescriptionDestruct(&changedC);
      return;
    }
  }
  const JexVector<JexSource>* sources =
      action == JEX_JINGLEATTRSACTION_ContentModify ? &changed
      : action == JEX_JINGLEATTRSACTION_ContentAdd  ? &added
                                                    : &removed;
  const JexVector<JexMediaDescription>* connections =
      action == JEX_JINGLEATTRSACTION_ContentModify ? &changedC
      : action == JEX_JINGLEATTRSACTION_ContentAdd  ? &addedC
                                                    : &removedC;
  // Called with the lock released, as it takes the lock and sends. If sending fails, it ends the
  // session and reports that, so the result is not needed here.
  JexJingleSessionSendContentAddRemoveModify(s, action, sources, connections, &fallback);
  JexSessionCapabilitiesDestruct(&fallback);
  JexVectorSourceDestruct(&added);
  JexVectorSourceDestruct(&removed);
  JexVectorSourceDestruct(&changed);
  JexVectorMediaDescriptionDestruct(&addedC);
  JexVectorMediaDescriptionDestruct(&removedC);
  JexVectorMediaDescriptionDestruct(&changedC);
}

bool JexJingleSessionAcceptUpdate(JexJingleSession* s, bool accept) {
  JexSessionCapabilities deferred;
  bool haveDeferred;
  {
    Lock lock(s);
    // With no update waiting for a verdict the call has no effect and still returns true. That
    // includes an update whose local answer has not been set through
    // JexJingleSessionSetLocalCapabilities.
    if (s->inUpdate != JEX_JINGLEINUPDATE_WaitLocalAccept) return true;
    s->inUpdate = JEX_JINGLEINUPDATE_Idle;
    haveDeferred = TakeDeferred(s, &deferred);
  }
  JexJingleSessionSendContentAcceptReject(s, accept);
  // If an update of this side is still unanswered at this point, the set is not lost:
  // JexJingleSessionSetLocalCapabilities defers it again.
  if (haveDeferred) ApplyDeferredCaps(s, &deferred);
  return true;
}

namespace {

// A transport action (info, accept, reject) with one content per description.
bool SendTransports(JexJingleSession* s, JexJingleAttrsAction action,
                    const JexVector<JexMediaDescription>* connections) {
  JexSharedPtr jingle;
  const char* name = JexJingleAttrsActionToString(action);
  // The element is made by the last of the three tests, so this return never leaves one behind.
  // From here on it exists and is destructed below.
  if (connections == nullptr || JexVectorIsEmpty(connections) || !MakeJingle(s, action, &jingle))
    return false;
  bool ok = true;
  {
    Lock lock(s);
    // The state is checked under the lock that also covers the building of the contents. When it
    // is not active, ok turns false, the loop does not run, and the common cleanup still does.
    if (s->state != JEX_JINGLESESSION_Active) {
      LOG_DEBUG(s, "A %s not sent in state %s.", name, JexJingleSessionStateName(s->state));
      ok = false;
    }
    JexVector<JexSharedPtr> contents;
    JexVectorSharedVoidPtrConstructDefault(&contents, s->allocator);
    for (const JexMediaDescription* d = connections->begin; ok && d != connections->end; ++d) {
      JexJingleContent content;
      ok = JexJingleContentConstructFromGeneric(&content, d, nullptr, &s->names, s->allocator) != nullptr;
      if (ok) {
        // The vector keeps its own share of the content, so the local one is destructed in each
        // pass, whether or not the push worked.
        ok = JexJingleContentVectorPushBack(&contents, &content);
        JexJingleContentDestruct(&content);
      }
    }
    ok = ok && JexJingleSetContents(&jingle, &contents) != nullptr;
    JexVectorSharedVoidPtrDestruct(&contents);
  }
  ok = ok && Send(s, &jingle, &InfoAck);
  JexSharedPtrDestruct(&jingle);
  if (ok)
    LOG_DEBUG(s, "Sent a %s for %zu contents.", name, (size_t)JexVectorGetSize(connections));
  else
    LOG_WARNING(s, "A %s not sent.", name);
  return ok;
}

}  // namespace

bool JexJingleSessionSendTransportInfo(JexJingleSession* s,
                                       const JexVector<JexMediaDescription>* connections) {
  return SendTransports(s, JEX_JINGLEATTRSACTION_TransportInfo, connections);
}

bool JexJingleSessionSendTransportAccept(JexJingleSession* s,
                                         const JexVector<JexMediaDescription>* connections) {
  return SendTransports(s, JEX_JINGLEATTRSACTION_TransportAccept, connections);
}

bool JexJingleSessionSendTransportReject(JexJingleSession* s,
                                         const JexVector<JexMediaDescription>* connections) {
  return SendTransports(s, JEX_JINGLEATTRSACTION_TransportReject, connections);
}

bool JexJingleSessionShowSource(JexJingleSession* s, const JexString* source, const JexShowParameters* params) {
  {
    Lock lock(s);
    if (s->state != JEX_JINGLESESSION_Active) return false;
  }
  return JexJingleSessionSendShow(s, source, params, true);
}

bool JexJingleSessionHideSource(JexJingleSession* s, const JexString* source) {
  {
    Lock lock(s);
    if (s->state != JEX_JINGLESESSION_Active) return false;
  }
  return JexJingleSessionSendShow(s, source, nullptr, false);
}

// Null when the owner offers no service entry.
void* JexJingleSessionGetService(JexJingleSession* s) {
  return s->ownerOps != nullptr && s->ownerOps->service != nullptr ? s->ownerOps->service(s->owner) : nullptr;
}

const char* JexJingleSessionStateName(int32_t state) {
  static const char* const kNames[] = {"idle",        "wait remote accept", "authorizing",
                                       "active",      "terminating",        "terminated"};
  // The range check keeps a value outside 0 to 5 from reading past the table; such a state is
  // shown as "?". The order of the names has to follow the numbers of the states.
  return state >= 0 && state <= 5 ? kNames[state] : "?";
}

// ---- Construction

JexJingleSession* JexJingleSessionConstruct(JexJingleSession* s, const char* sid, const char* remoteJid,
                                            JexXmppSignalingConnection* connection,
                                            const JexJingleSessionOwnerOps* ownerOps, void* owner,
                                            JexTimerManager* timers, JexAllocator* allocator) {
  if (s == nullptr || sid == nullptr || remoteJid == nullptr || connection == nullptr || timers == nullptr)
    return nullptr;
  // Clearing the memory gives the state fields their starting values: state 0 is idle, there is no
  // listener, and no update is pending.
  memset(s, 0, sizeof *s);
  s->ops = &kOps;
  // This first reference belongs to whoever constructs the session and is given back through
  // JexJingleSessionRelease.
  s->references = 1;
  s->connection = connection;
  s->ownerOps = ownerOps;
  s->owner = owner;
  s->allocator = allocator;
  // Counts the stages that are complete, so that on_error undoes just those, last one first. If
  // the name map fails at step 3, the property vectors, capabilities, strings, guard and lock are
  // taken down, but not the map or the timer.
  int step = 0;
  JexCriticalSectionConstruct(&s->lock);
  ++step;  // 1
  if (JexCallbackGuardConstruct(&s->guard, 1, allocator) == nullptr) goto on_error;
  ++step;  // 2
  // Declared without a value because the goto above jumps past this line, and C++ does not allow a
  // jump over an initialisation.
  bool texts;
  texts = JexStringConstructCStr(&s->sid, sid, allocator) != nullptr;
  JexStringConstructDefault(&s->localJid, allocator);
  JexStringConstructDefault(&s->name, allocator);
  JexStringConstructDefault(&s->remoteName, allocator);
  // The construct call stands before "&& texts" so that it runs even when an earlier string has
  // failed. All strings of this stage are destructed together on error, so each must have been
  // through its constructor.
  texts = JexStringConstructCStr(&s->remoteJid, remoteJid, allocator) != nullptr && texts;
  texts = JexStringConstructFormatted(&s->logTag, allocator, "[%s, %s]", sid, remoteJid) != nullptr && texts;
  JexSessionCapabilitiesConstruct(&s->local, nullptr, nullptr, 0, false, allocator);
  JexSessionCapabilitiesConstruct(&s->remote, nullptr, nullptr, 0, false, allocator);
  JexSessionCapabilitiesConstruct(&s->deferred, nullptr, nullptr, 0, false, allocator);
  JexVectorStringPairConstructDefault(&s->localProperties, allocator);
  JexVectorStringPairConstructDefault(&s->remoteProperties, allocator);
  ++step;  // 3
  if (!texts) goto on_error;
  if (JexJingleNameMapConstruct(&s->names, allocator) == nullptr) goto on_error;
  ++step;  // 4
  // The timer comes last, so no failure after it has to be undone. It is only constructed here;
  // the first start comes with the initiate or its acknowledgement.
  if (JexTimerConstruct(&s->pingTimer, &SendPing, s, timers) == nullptr) goto on_error;
  return s;

on_error:
  if (step >= 4) JexJingleNameMapDestruct(&s->names);
  if (step >= 3) {
    JexVectorStringPairDestruct(&s->remoteProperties);
    JexVectorStringPairDestruct(&s->localProperties);
    JexSessionCapabilitiesDestruct(&s->deferred);
    JexSessionCapabilitiesDestruct(&s->remote);
    JexSessionCapabilitiesDestruct(&s->local);
    JexStringDestruct(&s->logTag);
    JexStringDestruct(&s->remoteJid);
    JexStringDestruct(&s->remoteName);
    JexStringDestruct(&s->name);
    JexStringDestruct(&s->localJid);
    JexStringDestruct(&s->sid);
  }
  if (step >= 2) JexCallbackGuardDestruct(&s->guard);
  JexCriticalSectionDestruct(&s->lock);
  return nullptr;
}

void JexJingleSessionDestruct(JexJingleSession* s) {
  // The timer goes first because its callback uses the session; the other members follow in the
  // reverse order of their construction. A member added to JexJingleSessionConstruct needs its
  // line both here and under on_error.
  JexTimerDestruct(&s->pingTimer);
  JexJingleNameMapDestruct(&s->names);
  JexVectorStringPairDestruct(&s->remoteProperties);
  JexVectorStringPairDestruct(&s->localProperties);
  JexSessionCapabilitiesDestruct(&s->deferred);
  JexSessionCapabilitiesDestruct(&s->remote);
  JexSessionCapabilitiesDestruct(&s->local);
  JexStringDestruct(&s->logTag);
  JexStringDestruct(&s->remoteJid);
  JexStringDestruct(&s->remoteName);
  JexStringDestruct(&s->name);
  JexStringDestruct(&s->localJid);
  JexStringDestruct(&s->sid);
  JexCallbackGuardDestruct(&s->guard);
  JexCriticalSectionDestruct(&s->lock);
}

JexJingleSession* JexJingleSessionCreate(const char* sid, const char* remoteJid,
                                         JexXmppSignalingConnection* connection,
                                         const JexJingleSessionOwnerOps* ownerOps, void* owner,
                                         JexTimerManager* timers, JexAllocator* allocator) {
  auto* s = (JexJingleSession*)JexAllocatorAllocate(allocator, sizeof(JexJingleSession));
  if (s == nullptr) return nullptr;
  if (JexJingleSessionConstruct(s, sid, remoteJid, connection, ownerOps, owner, timers, allocator) == nullptr) {
    // A failed construct has already undone its own stages, so only the memory is left to give
    // back.
    JexAllocatorDeallocate(allocator, s, sizeof(JexJingleSession));
    return nullptr;
  }
  return s;
}

// Relaxed order is enough, because whoever adds a reference already holds one or has just been
// handed the session. The ordering that matters for destruction is in JexJingleSessionRelease.
void JexJingleSessionAddRef(JexJingleSession* s) { __atomic_add_fetch(&s->references, 1, __ATOMIC_RELAXED); }

void JexJingleSessionRelease(JexJingleSession* s) {
  // The release half publishes this thread's writes, and the acquire half lets the thread that
  // drops the last reference see everyone's writes before it destructs the session.
  if (__atomic_sub_fetch(&s->references, 1, __ATOMIC_ACQ_REL) != 0) return;
  // The allocator is read out first, because the session's fields must not be used once it has
  // been destructed. This fits sessions from JexJingleSessionCreate, whose memory came from that
  // same allocator.
  JexAllocator* a = s->allocator;
  JexJingleSessionDestruct(s);
  JexAllocatorDeallocate(a, s, sizeof(JexJingleSession));
}

#undef LOG_DEBUG
#undef LOG_ERROR
#undef LOG_WARNING
