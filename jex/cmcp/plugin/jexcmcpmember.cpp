/*
 * Runs the client side of a conference membership as a state machine: a join is sent, the peer
 * answers and later accepts or rejects, and either side may leave. State changes are made under
 * lock A, while messages are sent and events delivered after it is left. What the application
 * should hear becomes an event in a queue drained by one thread at a time, which calls the
 * listener under lock B. Two or three subscriptions feed package notifications into the same queue
 * through the embedded sink. A leave counts its outstanding parts and ends the member when the
 * last one is done. A member that ends gives up its place in the manager's dialog table, which may
 * destroy it.
 */
#include "jex/cmcp/plugin/jexcmcpmember.h"

#include <string.h>

#include "jex/signaling/jexsignaling.h"

namespace {

// The index is the subscription's slot in the member and the `which` of PackageEvent_. The mesh
// entry must stay last, because a member without a mesh creates only the first two.
const char* const kPackages[3] = {"participant", "selectedparticipant", "mesh"};

// Event kinds.
enum : uint32_t {
  kJoinResult = 0,
  kLeft = 1,
  kEnded = 2,
  kRoster = 3,
  kRosterChange = 4,
  kSelected = 5,
  kMesh = 6,
  kMeshChange = 7,
  kGenericData = 8
};

// One queued event: a number, up to four texts (null when absent) and, for
// the package kinds, what the package said (owned by the event).
struct Event_ {
  uint32_t kind;
  // The join result for kJoinResult, 1 or 0 for a clean or unclean kLeft, the end reason for
  // kEnded, and 0 for the other kinds.
  uint32_t value;
  // Used by kGenericData only, in the order source, destination, protocol, content.
  JexString text[4];
  bool present[4];
  JexCmcpPackageContent* package;
};

// Steps back from the embedded reference count to the member that contains it. The dialog's owner
// pointer is this same count, so the dialog callbacks find their member this way too.
JexCmcpMember* MemberFromRef_(JexRefCount* r) {
  return reinterpret_cast<JexCmcpMember*>(reinterpret_cast<char*>(r) -
                                          offsetof(JexCmcpMember, ref));
}
JexCmcpMember* FromSink_(JexCmcpSubscriberSink* sink) {
  return reinterpret_cast<JexCmcpMember*>(reinterpret_cast<char*>(sink) -
                                          offsetof(JexCmcpMember, sink));
}

void FreePackage_(JexCmcpMember* m, JexCmcpPackageContent* package) {
  if (package == nullptr) return;
  JexCmcpPackageContentDestruct(package);
  JexAllocatorDeallocate(m->allocator, package, sizeof *package);
}

// Also works on a half-built event: only texts marked present are destructed, and a null package
// is skipped.
void FreeEvent_(JexCmcpMember* m, Event_* e) {
  for (int i = 0; i < 4; ++i)
    if (e->present[i]) JexStringDestruct(&e->text[i]);
  FreePackage_(m, e->package);
  JexAllocatorDeallocate(m->allocator, e, sizeof *e);
}

// A new event with the texts copied (null texts stay absent); null, logged,
// when memory runs out.
Event_* NewEvent_(JexCmcpMember* m, uint32_t kind, uint32_t value, const char* a = nullptr,
                  const char* b = nullptr, const char* c = nullptr, const char* d = nullptr) {
  Event_* e = static_cast<Event_*>(JexAllocatorAllocate(m->allocator, sizeof(Event_)));
  if (e == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Member %u: event %u lost, out of memory",
                  m->dialog.localId, kind);
    return nullptr;
  }
  // Zeroing marks every text absent and the package null, which is what lets FreeEvent_ undo the
  // event at any later point.
  memset(static_cast<void*>(e), 0, sizeof *e);
  e->kind = kind;
  e->value = value;
  const char* texts[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    if (texts[i] == nullptr) continue;
    if (JexStringConstructCStr(&e->text[i], texts[i], m->allocator) == nullptr) {
      FreeEvent_(m, e);
      return nullptr;
    }
    // Marked only after the string exists, so a failure on text 2 frees texts 0 and 1 and leaves
    // the rest alone.
    e->present[i] = true;
  }
  return e;
}

const char* EventText_(Event_* e, int i) {
  return e->present[i] ? JexStringGetCStr(&e->text[i]) : nullptr;
}

// Calls the listener for one event; a null listener or a null operation drops it. The package
// lists and texts passed on belong to the event and are freed after the call, so a listener that
// needs them longer has to copy them.
void JexCmcpMemberDeliverEvents(JexCmcpMember* m, Event_* e) {
  // Held for the whole callback, so that JexCmcpMemberClose on another thread waits for a running
  // callback before it clears the listener. A callback may call methods that take lock A, so the
  // order is B before A: lock B must not be entered while A is held.
  JexCriticalSectionEnter(&m->lockB);
  JexCmcpMemberListener* l = m->listener;
  if (l != nullptr) {
    const JexCmcpMemberListenerOps* ops = l->ops;
    switch (e->kind) {
      case kJoinResult:
        if (ops->onJoinResult != nullptr) ops->onJoinResult(l, m, e->value);
        break;
      case kLeft:
        if (ops->onLeft != nullptr) ops->onLeft(l, m, e->value != 0);
        break;
      case kEnded:
        if (ops->onEnded != nullptr) ops->onEnded(l, m, e->value);
        break;
      case kRoster:
        if (ops->onRoster != nullptr) ops->onRoster(l, m, &e->package->joined);
        break;
      case kRosterChange:
        if (ops->onRosterChange != nullptr)
          ops->onRosterChange(l, m, &e->package->joined, &e->package->updated, &e->package->left);
        break;
      case kSelected:
        if (ops->onSelectedParticipants != nullptr)
          ops->onSelectedParticipants(l, m, e->package->selected.begin,
                                      JexVectorGetSize(&e->package->selected));
        break;
      case kMesh:
        if (ops->onMesh != nullptr) ops->onMesh(l, m, &e->package->added);
        break;
      case kMeshChange:
        if (ops->onMeshChange != nullptr)
          ops->onMeshChange(l, m, &e->package->added, &e->package->changed, &e->package->removed);
        break;
      case kGenericData:
        if (ops->onGenericData != nullptr)
          ops->onGenericData(l, m, EventText_(e, 0), EventText_(e, 1), EventText_(e, 2),
                             EventText_(e, 3));
        break;
    }
  }
  JexCriticalSectionLeave(&m->lockB);
}

// Delivers the event (freed afterwards when owned), then every event queued
// behind it, one at a time, in order; clears the busy mark when none is left.
void RunQueue_(JexCmcpMember* m, Event_* e, bool owned) {
  while (e != nullptr) {
    JexCmcpMemberDeliverEvents(m, e);
    if (owned) FreeEvent_(m, e);
    // Whatever follows the first event was taken from the queue, and the queue owned it.
    owned = true;
    e = nullptr;
    JexCriticalSectionEnter(&m->lockA);
    // The emptiness test and the clearing of the mark share one hold of the lock. An event queued
    // at the same moment is therefore either seen here or finds the member idle and is delivered
    // by its own thread.
    if (JexListIsEmpty(&m->events)) {
      m->busy = false;
    } else {
      JexListNode<JexVoidPtr>* n = JexListBegin<JexVoidPtr>(&m->events);
      e = static_cast<Event_*>(n->element);
      JexListVoidPtrErase(&m->events, n);
    }
    JexCriticalSectionLeave(&m->lockA);
  }
}

// Queues the event; the thread that finds the queue idle delivers it and
// every event queued behind it, one at a time, in order.
void JexCmcpMemberQueueEvent(JexCmcpMember* m, Event_* e) {
  // A failed NewEvent_ may be passed straight in: the event is lost, but the caller's state change
  // and clean-up still go on.
  if (e == nullptr) return;
  JexCriticalSectionEnter(&m->lockA);
  // Another thread is delivering, or this one is inside a callback. Either way the event waits its
  // turn, so an event raised from within a callback is delivered only after that callback returns.
  if (m->busy) {
    JexVoidPtr value = e;
    if (!JexListVoidPtrPushBack(&m->events, &value)) {
      JexCriticalSectionLeave(&m->lockA);
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Member %u: event %u lost, out of memory",
                    m->dialog.localId, e->kind);
      FreeEvent_(m, e);
      return;
    }
    JexCriticalSectionLeave(&m->lockA);
    return;
  }
  // The mark is set before the lock is left, so a second thread queues behind this event instead
  // of overtaking it.
  m->busy = true;
  JexCriticalSectionLeave(&m->lockA);
  RunQueue_(m, e, true);
}

// Gives up the reference held by the manager's table. It may be the last one, so a caller without
// a reference of its own must not touch the member afterwards.
void RemoveMember_(JexCmcpMember* m) {
  JexCmcpManagerRemoveDialog(m->dialog.manager, m->dialog.localId);
}

// Runs when the last reference goes. The subscribers are dealt with first, since they were given
// the sink that lies inside this member's memory.
void DestroyMember_(JexRefCount* r) {
  JexCmcpMember* m = MemberFromRef_(r);
  for (JexCmcpSubscriber* s : m->subscriptions) {
    // The third slot stays null in a member without a mesh.
    if (s == nullptr) continue;
    JexCmcpSubscriberDestroy(s);
    JexCmcpSubscriberRelease(s);
  }
  // Events still undelivered are freed without reaching the listener.
  while (!JexListIsEmpty(&m->events)) {
    JexListNode<JexVoidPtr>* n = JexListBegin<JexVoidPtr>(&m->events);
    FreeEvent_(m, static_cast<Event_*>(n->element));
    JexListVoidPtrErase(&m->events, n);
  }
  JexListVoidPtrDestruct(&m->events);
  JexString* texts[] = {&m->conferenceId, &m->meshId,   &m->session,
                        &m->localConferenceId, &m->displayText, &m->metaData};
  for (JexString* t : texts) JexStringDestruct(t);
  JexCmcpDialogDestruct(&m->dialog);
  JexCriticalSectionDestruct(&m->lockB);
  JexCriticalSectionDestruct(&m->lockA);
  JexAllocatorDeallocate(m->allocator, m, sizeof *m);
}

// Turns the outcome of the conferenceJoin into the listener's join result, where 0 is success. No
// reply gives 1 after a timeout and 2 otherwise. A 200 counts only when it carries the peer's
// dialog id, or else it is 2 as well. Codes without a case of their own split by range: 404 gives
// 9, 503 gives 10.
uint32_t JoinResult_(const JexSharedPtr* reply, bool timedOut) {
  if (reply == nullptr) return timedOut ? 1 : 2;
  uint32_t code = JexCmcpReplyGetResult(reply), peer = 0;
  switch (code) {
    case 200:
      return JexCmcpReplyGetPeerDialogId(reply, &peer) ? 0 : 2;
    case 403:
      return 3;
    case 460:
      return 4;
    case 560:
      return 5;
    case 461:
      return 6;
    case 465:
      return 7;
    case 466:
      return 8;
    default:
      return code >= 400 && code < 500 ? 9 : 10;
  }
}

void OnMemberLeaveReply_(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*, bool,
                         void*) {
  // Any reply finishes this part cleanly, whatever its result code; only the lack of one makes the
  // leave unclean.
  JexCmcpMemberLeavePartDone(MemberFromRef_(d->owner), reply != nullptr);
}

bool SendLeave_(JexCmcpMember* m) {
  JexSharedPtr body;
  if (JexCmcpConferenceLeaveBuild(&body, JexStringGetCStr(&m->conferenceId), 0, m->allocator) ==
      nullptr)
    return false;
  bool sent = JexCmcpDialogSendCommand(&m->dialog, JEX_CMCPCOMMANDTYPE_ConferenceLeave, &body,
                                       &OnMemberLeaveReply_, nullptr);
  // The body is this function's own and is destructed whether or not the command went out.
  JexSharedPtrDestruct(&body);
  return sent;
}

// Handles the answer to the conferenceJoin. Success only moves Joining to Joined, without an
// event, because the listener's result 0 comes with the peer's accept. An accept may overtake this
// reply; the state is then already Accepted and nothing happens here.
void OnJoinReply_(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*, bool timedOut,
                  void*) {
  JexCmcpMember* m = MemberFromRef_(d->owner);
  uint32_t result = JoinResult_(reply, timedOut);
  uint32_t peer = 0;
  if (result == 0 && JexCmcpReplyGetPeerDialogId(reply, &peer) &&
      !JexCmcpDialogMatchRemoteId(d, peer))
    result = 2;  // the peer's decision came from another dialog
  JexCriticalSectionEnter(&m->lockA);
  uint32_t old = m->state;
  if (old == JEX_CMCPMEMBERSTATE_Joining)
    m->state = result == 0 ? JEX_CMCPMEMBERSTATE_Joined : JEX_CMCPMEMBERSTATE_Ended;
  else if (old == JEX_CMCPMEMBERSTATE_LeavePending)
    m->state = JEX_CMCPMEMBERSTATE_Leaving;
  JexCriticalSectionLeave(&m->lockA);
  if (old == JEX_CMCPMEMBERSTATE_Joining && result != 0) {
    // The event goes first, since removing the member from the table may destroy it.
    JexCmcpMemberQueueEvent(m, NewEvent_(m, kJoinResult, result));
    RemoveMember_(m);
  } else if (old == JEX_CMCPMEMBERSTATE_LeavePending) {
    // The application left while the join was open, with one part pending. After a successful join
    // the conferenceLeave goes out now and its reply completes that part. After a failed join
    // there is nothing to leave, so the part is done at once and cleanly; a conferenceLeave that
    // cannot be sent makes it unclean.
    if (result != 0 || !SendLeave_(m)) JexCmcpMemberLeavePartDone(m, result != 0);
  }
}

// The sink of the member's subscriptions.
// Reads a notification of subscription `which` (0 participant, 1 selected,
// 2 mesh) into a new package event; null (logged) when it does not parse.
Event_* PackageEvent_(JexCmcpMember* m, int which, const char* document) {
  JexCmcpPackageContent* package = static_cast<JexCmcpPackageContent*>(
      JexAllocatorAllocate(m->allocator, sizeof(JexCmcpPackageContent)));
  if (package == nullptr) return nullptr;
  JexCmcpPackageContentConstruct(package, m->allocator);
  bool read = false;
  uint32_t kind = kSelected;
  if (which == 0) {
    // Fields that the application may change are read under the lock; the
    // connection's URI does not change.
    JexString name;
    // The URI pointer and the copied name are used after the lock is left, so parsing the document
    // does not hold up the other threads.
    JexCriticalSectionEnter(&m->lockA);
    bool copied = JexStringConstructCopy(&name, &m->dialog.name) != nullptr;
    JexCriticalSectionLeave(&m->lockA);
    if (copied) {
      JexCmcpConnection* c = m->dialog.connection;
      read = JexCmcpReadParticipantPackage(document, JexStringGetCStr(&name),
                                           c->ops->getLocalUri(c), package);
      JexStringDestruct(&name);
    }
    // A full document replaces the whole roster, any other one reports changes; the mesh package
    // below is split the same way.
    kind = package->full ? kRoster : kRosterChange;
  } else if (which == 1) {
    read = JexCmcpReadSelectedParticipantPackage(document, package);
  } else {
    // Read without the lock: the conference id is set at construction and no method here changes
    // it.
    read = JexCmcpReadMeshPackage(document, JexStringGetCStr(&m->conferenceId), package);
    kind = package->full ? kMesh : kMeshChange;
  }
  Event_* e = read ? NewEvent_(m, kind, 0) : nullptr;
  // Covers a document that did not parse as well as an event that could not be made. The package
  // does not belong to an event yet, so it is freed on its own.
  if (e == nullptr) {
    FreePackage_(m, package);
    return nullptr;
  }
  // From here on FreeEvent_ frees the package along with the event.
  e->package = package;
  return e;
}

// Finds the subscription by its pointer and queues what it reported. Returns 1 for a subscriber
// that is not the member's and 2 when no event could be made. A document that arrives outside
// Accepted is still parsed, then dropped with 0.
uint32_t SinkNotify_(JexCmcpSubscriberSink* sink, JexCmcpSubscriber* s, const char*,
                     const char* document) {
  JexCmcpMember* m = FromSink_(sink);
  int which = -1;
  for (int i = 0; i < 3; ++i)
    if (m->subscriptions[i] == s) which = i;
  if (which < 0) return 1;
  Event_* e = PackageEvent_(m, which, document);
  if (e == nullptr) return 2;
  // Only an accepted member passes package events on.
  if (JexCmcpMemberGetState(m) != JEX_CMCPMEMBERSTATE_Accepted) {
    FreeEvent_(m, e);
    return 0;
  }
  JexCmcpMemberQueueEvent(m, e);
  return 0;
}
void SinkEnded_(JexCmcpSubscriberSink* sink, JexCmcpSubscriber*, bool clean) {
  JexCmcpMember* m = FromSink_(sink);
  // While the member is accepted, the end of a subscription does not end the membership;
  // JexCmcpMemberLeave finds it ended later and counts it then. In the other states it is reported
  // as a part of the leave.
  if (JexCmcpMemberGetState(m) != JEX_CMCPMEMBERSTATE_Accepted)
    JexCmcpMemberLeavePartDone(m, clean);
}
void SinkFailed_(JexCmcpSubscriberSink*, JexCmcpSubscriber*, uint32_t) {}

const JexCmcpSubscriberSinkOps kSinkOps = {
    .onNotify = &SinkNotify_, .onEnded = &SinkEnded_, .onFailed = &SinkFailed_};

// Maps the peer's reason to the listener's end reason. A missing body, an absent reason and a
// number without a case, such as 903, all give 2.
uint32_t EndReason_(const JexSharedPtr* leave) {
  JexCmcpConferenceLeaveContent* c = JexCmcpBodyContent<JexCmcpConferenceLeaveContent>(leave);
  if (c == nullptr || (c->presence & JEX_CMCPCONFERENCELEAVECONTENT_REASON) == 0) return 2;
  if (c->reason == 901) return 4;
  if (c->reason == 902) return 5;
  if (c->reason == 904) return 3;
  return 2;
}

// Consumes the body whether or not it is sent. No reply handler is given, so true does not mean
// that the peer agreed.
bool SendBody_(JexCmcpMember* m, uint32_t kind, JexSharedPtr* body) {
  bool sent = JexCmcpDialogSendCommand(&m->dialog, kind, body, nullptr, nullptr);
  JexSharedPtrDestruct(body);
  return sent;
}

bool SendUpdate_(JexCmcpMember* m, const JexConferenceUpdateFlags* f) {
  JexSharedPtr body;
  if (JexCmcpConferenceUpdateConstructDefault(&body, m->allocator) == nullptr) return false;
  // Only flags marked as present are written to the body. One failed setter drops the whole
  // update, so a partial one is never sent.
  bool ok = (!f->hasRecording || JexCmcpConferenceUpdateSetRecording(&body, f->recording)) &&
            (!f->hasHidden || JexCmcpConferenceUpdateSetHidden(&body, f->hidden)) &&
            (!f->hasSelectable || JexCmcpConferenceUpdateSetSelectable(&body, f->selectable));
  if (!ok) {
    JexSharedPtrDestruct(&body);
    return false;
  }
  return SendBody_(m, JEX_CMCPCOMMANDTYPE_ConferenceUpdate, &body);
}

// Lays newer flags over older ones field by field. With recording on pending, a newer recording
// off plus hidden on gives recording off and hidden on.
void Merge_(JexConferenceUpdateFlags* to, const JexConferenceUpdateFlags* from) {
  if (from->hasRecording) to->recording = from->recording, to->hasRecording = true;
  if (from->hasHidden) to->hidden = from->hidden, to->hasHidden = true;
  if (from->hasSelectable) to->selectable = from->selectable, to->hasSelectable = true;
}

bool Empty_(const JexConferenceUpdateFlags* f) {
  // Looks at presence, not values: hidden set to false is still an update to send.
  return !f->hasRecording && !f->hasHidden && !f->hasSelectable;
}

// New is left out because its updates are gathered for the join. The leaving states and Ended are
// left out because an update no longer has a use there.
bool Updatable_(uint32_t state) {
  return state == JEX_CMCPMEMBERSTATE_Joining || state == JEX_CMCPMEMBERSTATE_Joined ||
         state == JEX_CMCPMEMBERSTATE_Accepted;
}

// Builds the conferenceJoin from the member's fields (lock A held).
bool BuildJoin_(JexCmcpMember* m, const JexConferenceUpdateFlags* u, JexSharedPtr* body) {
  // On success the caller owns the body. On failure it has already been destructed and must not be
  // destructed again.
  if (JexCmcpConferenceJoinConstruct(body, &m->conferenceId, m->allocator) == nullptr)
    return false;
  bool ok = true;
  // Empty texts are left out of the join instead of being sent as empty elements.
  if (!JexStringIsEmpty(&m->session))
    ok = JexCmcpConferenceJoinSetSession(body, &m->session) != nullptr;
  if (ok && m->mesh) {
    JexSharedPtr meshId;
    ok = JexCmcpMeshIdConstruct(&meshId, &m->meshId, m->allocator) != nullptr;
    if (ok) {
      // Version 0 stands for none and is not written.
      if (m->meshVersion != 0) ok = JexCmcpMeshIdSetVersion(&meshId, m->meshVersion) != nullptr;
      if (ok) ok = JexCmcpConferenceJoinSetMeshId(body, &meshId) != nullptr;
      // The local handle is released even when setting it failed.
      JexSharedPtrDestruct(&meshId);
    }
  }
  if (ok && !JexStringIsEmpty(&m->localConferenceId))
    ok = JexCmcpConferenceJoinSetLocalConferenceId(body, &m->localConferenceId) != nullptr;
  if (ok && !JexStringIsEmpty(&m->displayText))
    ok = JexCmcpConferenceJoinSetDisplayText(body, &m->displayText) != nullptr;
  if (ok && !JexStringIsEmpty(&m->metaData))
    ok = JexCmcpConferenceJoinSetMetaData(body, &m->metaData) != nullptr;
  // The setter stores a value outside 1 to 4 as 0, and 0 is omitted here.
  if (ok && m->participantType >= 1 && m->participantType <= 4)
    ok = JexCmcpConferenceJoinSetParticipantType(body, m->participantType) != nullptr;
  if (ok)
    ok = JexCmcpConferenceJoinSetGm(body, m->ghostMode == 1 || m->ghostMode == 2 ? m->ghostMode
                                                                                 : 0) != nullptr;
  // Of the updates gathered before the join, only recording on, hidden on and selectable off are
  // written. Recording off with hidden on, for example, adds just the hidden element.
  if (ok && u->hasRecording && u->recording)
    ok = JexCmcpConferenceJoinSetRecording(body, true) != nullptr;
  if (ok && u->hasHidden && u->hidden) ok = JexCmcpConferenceJoinSetHidden(body, true) != nullptr;
  if (ok && u->hasSelectable && !u->selectable)
    ok = JexCmcpConferenceJoinSetSelectable(body, false) != nullptr;
  if (!ok) JexSharedPtrDestruct(body);
  return ok;
}

}  // namespace

// Builds a member in state New with its subscribers created but not started; they start only on
// the peer's accept. Any failure jumps to the label that undoes exactly what was built so far, and
// null is returned.
JexCmcpMember* JexCmcpMemberConstruct(const char* name, uint32_t id, const char* conferenceId,
                                      const char* meshId, uint32_t meshVersion,
                                      const char* session, JexCmcpConnection* connection,
                                      JexCmcpManager* manager, JexAllocator* a) {
  JexCmcpMember* m = static_cast<JexCmcpMember*>(JexAllocatorAllocate(a, sizeof(JexCmcpMember)));
  if (m == nullptr) return nullptr;
  memset(static_cast<void*>(m), 0, sizeof *m);
  m->allocator = a;
  m->sink.ops = &kSinkOps;
  JexString* texts[] = {&m->conferenceId, &m->meshId,   &m->session,
                        &m->localConferenceId, &m->displayText, &m->metaData};
  const char* values[] = {conferenceId, meshId, session, nullptr, nullptr, nullptr};
  // These counters tell the undo code how far the loops came. They are declared ahead of the first
  // goto because C++ does not allow a jump past an initialised variable into its scope.
  size_t made = 0;
  int subscriptions = 0;
  JexVector<JexString> resources;
  if (JexCriticalSectionConstruct(&m->lockA) == nullptr) goto undoMemory;
  if (JexCriticalSectionConstruct(&m->lockB) == nullptr) goto undoLockA;
  // Must precede the dialog, which receives this count as its owner.
  JexRefCountConstruct(&m->ref, &DestroyMember_);
  if (JexCmcpDialogConstruct(&m->dialog, name, id, &m->ref, connection, manager,
                             &JexCmcpMemberProcessCommand, a) == nullptr)
    goto undoLockB;
  // Null values become empty strings, so the destructor can treat all six texts alike.
  for (; made < sizeof texts / sizeof texts[0]; ++made)
    if (JexStringConstructCStr(texts[made], values[made] != nullptr ? values[made] : "", a) ==
        nullptr)
      goto undoTexts;
  if (JexListVoidPtrConstructDefault(&m->events, a) == nullptr) goto undoTexts;
  // Kept apart from the text: an empty but non-null mesh id still makes a mesh member with three
  // subscriptions.
  m->mesh = meshId != nullptr;
  m->meshVersion = meshVersion;
  // Every subscription names one resource, the conference id.
  if (JexVectorStringConstructN(&resources, 1, &m->conferenceId, a) == nullptr) goto undoEvents;
  for (; subscriptions < (m->mesh ? 3 : 2); ++subscriptions) {
    m->subscriptions[subscriptions] = JexCmcpManagerCreateSubscriber(
        manager, name, kPackages[subscriptions], &resources, &m->sink, connection);
    if (m->subscriptions[subscriptions] == nullptr) break;
  }
  // Needed only while the subscribers are created, and released here for the failure path as well.
  JexVectorStringDestruct(&resources);
  if (subscriptions < (m->mesh ? 3 : 2)) goto undoSubscriptions;
  m->state = JEX_CMCPMEMBERSTATE_New;
  m->ghostMode = 2;
  // Starts true and is only ever lowered, by the first part of a leave that ends badly.
  m->clean = true;
  return m;
undoSubscriptions:
  // Counts down from the number created; the slot that failed is null and is not touched.
  while (subscriptions > 0) {
    JexCmcpSubscriber* s = m->subscriptions[--subscriptions];
    JexCmcpSubscriberDestroy(s);
    JexCmcpSubscriberRelease(s);
  }
undoEvents:
  JexListVoidPtrDestruct(&m->events);
undoTexts:
  while (made > 0) JexStringDestruct(texts[--made]);
  JexCmcpDialogDestruct(&m->dialog);
undoLockB:
  JexCriticalSectionDestruct(&m->lockB);
undoLockA:
  JexCriticalSectionDestruct(&m->lockA);
undoMemory:
  JexAllocatorDeallocate(a, m, sizeof *m);
  return nullptr;
}

void JexCmcpMemberAddRef(JexCmcpMember* m) { JexRefCountAddRef(&m->ref); }
void JexCmcpMemberRelease(JexCmcpMember* m) { JexRefCountRelease(&m->ref); }

// A snapshot: another thread may change the state as soon as the lock is left.
uint32_t JexCmcpMemberGetState(JexCmcpMember* m) {
  JexCriticalSectionEnter(&m->lockA);
  uint32_t state = m->state;
  JexCriticalSectionLeave(&m->lockA);
  return state;
}

// Starts the join and works only once, since it needs the state New. False means that no join was
// sent; the failure is told by this return value alone, without an event.
bool JexCmcpMemberJoin(JexCmcpMember* m, JexCmcpMemberListener* listener) {
  JexCriticalSectionEnter(&m->lockA);
  if (m->state != JEX_CMCPMEMBERSTATE_New) {
    JexCriticalSectionLeave(&m->lockA);
    return false;
  }
  m->state = JEX_CMCPMEMBERSTATE_Joining;
  // Updates made before the join travel inside it. They are cleared so that JexCmcpMemberUpdate
  // does not send them a second time.
  JexConferenceUpdateFlags update = m->pendingUpdate;
  memset(&m->pendingUpdate, 0, sizeof m->pendingUpdate);
  JexSharedPtr body;
  // Built under the lock because the setters may change the same texts from another thread.
  bool built = BuildJoin_(m, &update, &body);
  JexCriticalSectionLeave(&m->lockA);
  JexCriticalSectionEnter(&m->lockB);
  // Set before the command is sent, since the reply or the accept may arrive on another thread
  // before the send returns.
  m->listener = listener;
  JexCriticalSectionLeave(&m->lockB);
  bool sent = built && JexCmcpDialogSendCommand(&m->dialog, JEX_CMCPCOMMANDTYPE_ConferenceJoin,
                                                &body, &OnJoinReply_, nullptr);
  if (built) JexSharedPtrDestruct(&body);
  if (sent) return true;
  JexCriticalSectionEnter(&m->lockA);
  // A leave or a close may have moved the state on meanwhile. Only a member still joining is ended
  // here, so the table entry is not removed twice.
  bool ends = m->state == JEX_CMCPMEMBERSTATE_Joining;
  if (ends) m->state = JEX_CMCPMEMBERSTATE_Ended;
  JexCriticalSectionLeave(&m->lockA);
  if (ends) RemoveMember_(m);
  return false;
}

// Starts a leave. True means it is under way, and kLeft follows when the last part is done. False
// means either that the state did not allow it, or that a message could not go out; in the second
// case the member ends without kLeft.
bool JexCmcpMemberLeave(JexCmcpMember* m) {
  JexCriticalSectionEnter(&m->lockA);
  uint32_t old = m->state;
  int parts = 0;  // subscriptions to stop
  if (old == JEX_CMCPMEMBERSTATE_Accepted) {
    // Set before the subscriptions are stopped, because SinkEnded_ ignores an end reported while
    // the state is still Accepted.
    m->state = JEX_CMCPMEMBERSTATE_Leaving;
    parts = m->mesh ? 3 : 2;
    // One part for each subscription and one for the conferenceLeave: 4 with a mesh, 3 without.
    m->pending = (uint32_t)parts + 1;
  } else if (old == JEX_CMCPMEMBERSTATE_Joined) {
    // The subscriptions start only on the peer's accept: only the
    // conferenceLeave is outstanding.
    m->state = JEX_CMCPMEMBERSTATE_Leaving;
    m->pending = 1;
  } else if (old == JEX_CMCPMEMBERSTATE_Joining) {
    // The conferenceLeave has to wait for the join's outcome. The join reply, the peer's decision
    // or the peer's own leave completes the single pending part, whichever comes first.
    m->state = JEX_CMCPMEMBERSTATE_LeavePending;
    m->pending = 1;
  }
  JexCriticalSectionLeave(&m->lockA);
  if (old == JEX_CMCPMEMBERSTATE_Joining) return true;
  if (old != JEX_CMCPMEMBERSTATE_Accepted && old != JEX_CMCPMEMBERSTATE_Joined) return false;
  // A part done below may be the last one and release the table's reference, yet the loop and the
  // lines after it still use the member.
  JexCmcpMemberAddRef(m);
  bool ok = true;
  for (int i = 0; i < parts; ++i) {
    JexCmcpSubscriber* s = m->subscriptions[i];
    // Left right after the accept: a subscription not yet started is never
    // started, and the conferenceLeave still goes.
    if (JexCmcpSubscriberCancel(s)) {
      JexCmcpMemberLeavePartDone(m, true);
      continue;
    }
    // The part is counted later, when the subscriber reports its end to SinkEnded_.
    if (JexCmcpSubscriberStop(s)) continue;
    // A subscription that already ended (refused, failed) is a part done;
    // one that could not unsubscribe ended too, uncleanly.
    if (JexCmcpSubscriberGetState(s) == JEX_CMCPSUBSCRIBERSTATE_Ended)
      JexCmcpMemberLeavePartDone(m, false);
    else
      ok = false;
  }
  if (ok) ok = SendLeave_(m);
  if (!ok) {
    JexCriticalSectionEnter(&m->lockA);
    // The parts counted above may already have ended the member, or a close may have; then the
    // removal is not this thread's to do.
    bool ends = m->state == JEX_CMCPMEMBERSTATE_Leaving;
    if (ends) m->state = JEX_CMCPMEMBERSTATE_Ended;
    JexCriticalSectionLeave(&m->lockA);
    if (ends) RemoveMember_(m);
  }
  JexCmcpMemberRelease(m);
  return ok;
}

// Counts one finished part of a leave and, with the last one, ends the member and queues kLeft. A
// single unclean part makes the whole leave unclean, whatever the order.
void JexCmcpMemberLeavePartDone(JexCmcpMember* m, bool clean) {
  JexCriticalSectionEnter(&m->lockA);
  if (!clean) m->clean = false;
  // The test for a positive count keeps a surplus call from wrapping the unsigned number. The
  // state is checked last, so after JexCmcpMemberClose, which sets Ended, the final part is
  // counted but no kLeft follows.
  bool done = m->pending > 0 && --m->pending == 0 && m->state == JEX_CMCPMEMBERSTATE_Leaving;
  if (done) m->state = JEX_CMCPMEMBERSTATE_Ended;
  bool wasClean = m->clean;
  JexCriticalSectionLeave(&m->lockA);
  if (!done) return;
  // Keeps the member valid through the delivery and the removal, whatever references are dropped
  // meanwhile.
  JexCmcpMemberAddRef(m);
  JexCmcpMemberQueueEvent(m, NewEvent_(m, kLeft, wasClean ? 1 : 0));
  RemoveMember_(m);
  JexCmcpMemberRelease(m);
}

// Ends the member at once, without a conferenceLeave and without kLeft. Once the listener is
// cleared, events still queued are freed unheard.
void JexCmcpMemberClose(JexCmcpMember* m) {
  JexCriticalSectionEnter(&m->lockA);
  // Whoever moves the state to Ended also removes the table entry, so the removal is skipped when
  // that has already happened.
  bool was = m->state == JEX_CMCPMEMBERSTATE_Ended;
  m->state = JEX_CMCPMEMBERSTATE_Ended;
  JexCriticalSectionLeave(&m->lockA);
  JexCriticalSectionEnter(&m->lockB);
  m->listener = nullptr;
  JexCriticalSectionLeave(&m->lockB);
  if (!was) RemoveMember_(m);
}

namespace {
// Common to show, automatic and hide, which differ only in the stream state. A null source id is
// sent as an empty one, and null or empty parameters are left out.
bool SendShow_(JexCmcpMember* m, const char* sourceId, uint32_t state,
               const JexSharedPtr* params = nullptr) {
  JexString id;
  if (JexStringConstructCStr(&id, sourceId != nullptr ? sourceId : "", m->allocator) == nullptr)
    return false;
  JexSharedPtr body;
  bool made = JexCmcpConferenceShowConstruct(&body, &id, state, m->allocator) != nullptr;
  JexStringDestruct(&id);
  if (made && params != nullptr && !JexSharedPtrIsNull(params) &&
      JexCmcpConferenceShowSetParams(&body, params) == nullptr) {
    JexSharedPtrDestruct(&body);
    return false;
  }
  // When the body was never made there is nothing to destruct, and SendBody_ is not reached.
  return made && SendBody_(m, JEX_CMCPCOMMANDTYPE_ConferenceShow, &body);
}
}  // namespace

bool JexCmcpMemberShowSource(JexCmcpMember* m, const char* sourceId, const JexSharedPtr* params) {
  return SendShow_(m, sourceId, JEX_CMCPSTREAMSTATE_On, params);
}

bool JexCmcpMemberSetSourceAuto(JexCmcpMember* m, const char* sourceId) {
  return SendShow_(m, sourceId, JEX_CMCPSTREAMSTATE_Auto);
}

bool JexCmcpMemberHideSource(JexCmcpMember* m, const char* sourceId) {
  return SendShow_(m, sourceId, JEX_CMCPSTREAMSTATE_Off);
}

namespace {

// Sends conferenceShowSelected with the video part (consumed) or the audio
// part (consumed).
bool SendShowSelected_(JexCmcpMember* m, JexSharedPtr* video, JexSharedPtr* audio) {
  JexSharedPtr body;
  bool made = JexCmcpConferenceShowSelectedConstruct(&body, m->allocator) != nullptr;
  if (made && video != nullptr) made = JexCmcpConferenceShowSelectedSetVideo(&body, video) != nullptr;
  if (made && audio != nullptr) made = JexCmcpConferenceShowSelectedSetAudio(&body, audio) != nullptr;
  // Both parts are consumed on failure too, so callers must not destruct them after this call.
  if (video != nullptr) JexSharedPtrDestruct(video);
  if (audio != nullptr) JexSharedPtrDestruct(audio);
  if (!made) {
    JexSharedPtrDestruct(&body);
    return false;
  }
  return SendBody_(m, JEX_CMCPCOMMANDTYPE_ConferenceShowSelected, &body);
}

// Appends one block per id to the list; a null id list adds nothing and succeeds. After a failure
// the blocks already added stay in the list, which the caller destructs.
bool PushBlocks_(JexVector<JexSharedPtr>* list, const JexVector<JexString>* ids, bool on,
                 JexAllocator* a) {
  if (ids == nullptr) return true;
  for (const JexString* id = ids->begin; id != ids->end; ++id) {
    JexSharedPtr block;
    if (JexCmcpParticipantBlockConstruct(&block, a) == nullptr) return false;
    bool ok = JexCmcpParticipantBlockSetId(&block, id) != nullptr &&
              JexCmcpParticipantBlockSetOn(&block, on) != nullptr &&
              JexVectorSharedVoidPtrPushBack(list, &block);
    JexSharedPtrDestruct(&block);
    if (!ok) return false;
  }
  return true;
}

// Generation numbers run from 0 to 95, and the table in JexCmcpMemberShowSelectedGenerations has
// one slot for each.
constexpr uint32_t kGenerations = 96;

}  // namespace

bool JexCmcpMemberShowSelectedAudio(JexCmcpMember* m, uint32_t count) {
  JexSharedPtr audio;
  if (JexCmcpDynamicAudioConstruct(&audio, count,
                                   JEX_CMCPDYNAMICAUDIOSTREAMSELECTIONPOLICY_LoudestSpeaker,
                                   m->allocator) == nullptr)
    return false;
  return SendShowSelected_(m, nullptr, &audio);
}

bool JexCmcpMemberSetSelfViewPolicy(JexCmcpMember* m, uint32_t value) {
  JexSharedPtr video;
  if (JexCmcpDynamicVideoConstruct(&video, m->allocator) == nullptr) return false;
  // Every value other than 1 and 2, including 0, selects ShowSelf.
  uint32_t wire = value == 1   ? JEX_CMCPSELFVIEWPOLICY_HideSelf
                  : value == 2 ? JEX_CMCPSELFVIEWPOLICY_ShowSelfIfNoOther
                               : JEX_CMCPSELFVIEWPOLICY_ShowSelf;
  if (JexCmcpDynamicVideoSetPolicy(&video, wire) == nullptr) {
    JexSharedPtrDestruct(&video);
    return false;
  }
  return SendShowSelected_(m, &video, nullptr);
}

bool JexCmcpMemberSetDynamicViewPolicy(JexCmcpMember* m, bool showEvenIfStaticallyViewed) {
  JexSharedPtr video;
  if (JexCmcpDynamicVideoConstruct(&video, m->allocator) == nullptr) return false;
  if (JexCmcpDynamicVideoSetDynamicViewPolicy(
          &video, showEvenIfStaticallyViewed ? JEX_CMCPDYNAMICVIEWPOLICY_ShowEvenIfStaticallyViewed
                                             : JEX_CMCPDYNAMICVIEWPOLICY_ShowIfNotStaticallyViewed) ==
      nullptr) {
    JexSharedPtrDestruct(&video);
    return false;
  }
  return SendShowSelected_(m, &video, nullptr);
}

// Sends the ids to switch on, followed by those to switch off, as one list. An id found in both
// lists gives two blocks, the on block first.
bool JexCmcpMemberSetBlocks(JexCmcpMember* m, const JexVector<JexString>* on,
                            const JexVector<JexString>* off) {
  JexSharedPtr video;
  JexVector<JexSharedPtr> blocks;
  if (JexVectorSharedVoidPtrConstructDefault(&blocks, m->allocator) == nullptr) return false;
  bool ok = PushBlocks_(&blocks, on, true, m->allocator) &&
            PushBlocks_(&blocks, off, false, m->allocator) &&
            JexCmcpDynamicVideoConstruct(&video, m->allocator) != nullptr;
  // Reached with a video part only when every step before it worked; `ok` also keeps the last line
  // from using one that was never made.
  if (ok && JexCmcpDynamicVideoSetBlocks(&video, &blocks) == nullptr) {
    JexSharedPtrDestruct(&video);
    ok = false;
  }
  JexVectorSharedVoidPtrDestruct(&blocks);
  return ok && SendShowSelected_(m, &video, nullptr);
}

// Sends the wanted state of the selected video generations in ascending order, whatever the order
// of the ids. With ids 5, 2, 5 and flags on, on, off, generation 2 is sent on and 5 off. With
// includeMissing the other 94 are sent too, as off.
bool JexCmcpMemberShowSelectedGenerations(JexCmcpMember* m, const uint32_t* ids,
                                          const bool* onFlags, bool defaultOn,
                                          const JexSharedPtr* parameters, JexSizeT count,
                                          bool includeMissing) {
  // The entry that names each generation (the later one wins), or -1.
  int64_t entry[kGenerations];
  for (int64_t& e : entry) e = -1;
  for (JexSizeT i = 0; i < count; ++i) {
    // Without an id array, the position in the other arrays is the generation number.
    uint32_t g = ids != nullptr ? ids[i] : (uint32_t)i;
    // Numbers of 96 and above are ignored, which also keeps the write inside the table.
    if (g < kGenerations) entry[g] = (int64_t)i;
  }
  JexVector<JexSharedPtr> generations;
  if (JexVectorSharedVoidPtrConstructDefault(&generations, m->allocator) == nullptr) return false;
  bool ok = true;
  for (uint32_t g = 0; ok && g < kGenerations; ++g) {
    if (entry[g] < 0 && !includeMissing) continue;
    bool on = false;
    const JexSharedPtr* params = nullptr;
    if (entry[g] >= 0) {
      JexSizeT i = (JexSizeT)entry[g];
      on = onFlags != nullptr ? onFlags[i] : defaultOn;
      // Parameters are attached only to a generation that is switched on; those given for one that
      // is off are not sent.
      if (on && parameters != nullptr && !JexSharedPtrIsNull(&parameters[i]))
        params = &parameters[i];
    }
    JexSharedPtr generation;
    ok = JexCmcpGenerationConstruct(&generation, g,
                                    on ? JEX_CMCPGENERATIONSTATE_On : JEX_CMCPGENERATIONSTATE_Off,
                                    m->allocator) != nullptr;
    if (!ok) break;
    if (params != nullptr) ok = JexCmcpGenerationSetParams(&generation, params) != nullptr;
    if (ok) ok = JexVectorSharedVoidPtrPushBack(&generations, &generation);
    JexSharedPtrDestruct(&generation);
  }
  JexSharedPtr video;
  if (ok) ok = JexCmcpDynamicVideoConstruct(&video, m->allocator) != nullptr;
  // With no generation selected the list is not set, but the video part is still sent.
  if (ok && generations.begin != generations.end &&
      JexCmcpDynamicVideoSetGenerations(&video, &generations) == nullptr) {
    JexSharedPtrDestruct(&video);
    ok = false;
  }
  JexVectorSharedVoidPtrDestruct(&generations);
  return ok && SendShowSelected_(m, &video, nullptr);
}

bool JexCmcpMemberSetParticipantType(JexCmcpMember* m, uint32_t value) {
  JexCriticalSectionEnter(&m->lockA);
  // Values outside 1 to 4 become 0, which BuildJoin_ leaves out. The value is read only while the
  // join is built, so a later change does not alter a join already made.
  m->participantType = value >= 1 && value <= 4 ? value : 0;
  JexCriticalSectionLeave(&m->lockA);
  return true;
}

bool JexCmcpMemberSetMetaData(JexCmcpMember* m, const char* text) {
  JexCriticalSectionEnter(&m->lockA);
  bool ok = JexStringAssignCStr(&m->metaData, text != nullptr ? text : "") != nullptr;
  JexCriticalSectionLeave(&m->lockA);
  return ok;
}

bool JexCmcpMemberSetLocalConferenceId(JexCmcpMember* m, const char* text) {
  JexCriticalSectionEnter(&m->lockA);
  // Accepted only before the join, since the join is where this text is sent. A null text clears
  // it. The display text and the ghost mode follow the same state rule.
  bool ok = m->state == JEX_CMCPMEMBERSTATE_New &&
            JexStringAssignCStr(&m->localConferenceId, text != nullptr ? text : "") != nullptr;
  JexCriticalSectionLeave(&m->lockA);
  return ok;
}

bool JexCmcpMemberSendGenericData(JexCmcpMember* m, const char* source, const char* destination,
                                  const char* protocol, const char* content) {
  uint32_t state = JexCmcpMemberGetState(m);
  if (state != JEX_CMCPMEMBERSTATE_Joining && state != JEX_CMCPMEMBERSTATE_Accepted) return false;
  // A null source falls back to the dialog's name or, when that is empty, to the connection's
  // local URI.
  if (source == nullptr)
    source = !JexStringIsEmpty(&m->dialog.name)
                 ? JexStringGetCStr(&m->dialog.name)
                 : m->dialog.connection->ops->getLocalUri(m->dialog.connection);
  JexSharedPtr body;
  if (JexCmcpGenericCommandBuild(&body, source, destination, protocol, content, m->allocator) ==
      nullptr)
    return false;
  return SendBody_(m, JEX_CMCPCOMMANDTYPE_GenericCommand, &body);
}

bool JexCmcpMemberSetDisplayText(JexCmcpMember* m, const char* text) {
  JexCriticalSectionEnter(&m->lockA);
  bool ok = m->state == JEX_CMCPMEMBERSTATE_New &&
            JexStringAssignCStr(&m->displayText, text != nullptr ? text : "") != nullptr;
  JexCriticalSectionLeave(&m->lockA);
  return ok;
}

bool JexCmcpMemberSetGhostMode(JexCmcpMember* m, uint32_t value) {
  JexCriticalSectionEnter(&m->lockA);
  bool ok = m->state == JEX_CMCPMEMBERSTATE_New;
  // Stored unchecked; BuildJoin_ turns values other than 1 and 2 into 0.
  if (ok) m->ghostMode = value;
  JexCriticalSectionLeave(&m->lockA);
  return ok;
}

// Changes the member's flags now or later, with one update on its way out at a time. Before the
// join they are stored for it; while another caller is sending they are merged and sent by that
// caller. True in these two cases means only that they were stored.
bool JexCmcpMemberUpdate(JexCmcpMember* m, const JexConferenceUpdateFlags* flags) {
  JexCriticalSectionEnter(&m->lockA);
  uint32_t state = m->state;
  if (state == JEX_CMCPMEMBERSTATE_New || (Updatable_(state) && m->updating)) {
    Merge_(&m->pendingUpdate, flags);
    JexCriticalSectionLeave(&m->lockA);
    return true;
  }
  if (!Updatable_(state)) {
    JexCriticalSectionLeave(&m->lockA);
    return false;
  }
  // Makes this thread the only sender until the loop below finds nothing left, so updates cannot
  // overtake each other.
  m->updating = true;
  JexCriticalSectionLeave(&m->lockA);
  bool first = SendUpdate_(m, flags);
  for (;;) {
    JexCriticalSectionEnter(&m->lockA);
    JexConferenceUpdateFlags next = m->pendingUpdate;
    // Flags merged during a send go out as one update: recording on, then recording off, sends
    // only the off. If the state has meanwhile stopped allowing updates, the loop ends with them
    // unsent.
    bool more = !Empty_(&next) && Updatable_(m->state);
    if (more) memset(&m->pendingUpdate, 0, sizeof m->pendingUpdate);
    else m->updating = false;
    JexCriticalSectionLeave(&m->lockA);
    if (!more) break;
    // The result is not kept: the return value speaks for this caller's own flags, sent first.
    SendUpdate_(m, &next);
  }
  return first;
}

// Handles a command the peer sends to this dialog. The reply is changed only to refuse; otherwise
// its result stays as the caller prepared it.
void JexCmcpMemberProcessCommand(JexCmcpDialog* d, const JexSharedPtr* command,
                                 JexSharedPtr* reply) {
  JexCmcpMember* m = MemberFromRef_(d->owner);
  uint32_t kind = JexCmcpCommandGetKind(command);
  const JexSharedPtr* body = JexCmcpCommandGetBody(command);
  if (kind == JEX_CMCPCOMMANDTYPE_ConferenceAccept || kind == JEX_CMCPCOMMANDTYPE_ConferenceReject) {
    JexCmcpMemberProcessDecision(m, kind, reply);
  } else if (kind == JEX_CMCPCOMMANDTYPE_ConferenceLeave) {
    JexCriticalSectionEnter(&m->lockA);
    uint32_t old = m->state;
    // The peer's leave crossed one made here while joining. It completes the single pending part,
    // so the listener hears a clean kLeft, and the late join reply then finds the member ended and
    // does nothing.
    if (old == JEX_CMCPMEMBERSTATE_LeavePending) m->state = JEX_CMCPMEMBERSTATE_Leaving;
    else if (old == JEX_CMCPMEMBERSTATE_Accepted) m->state = JEX_CMCPMEMBERSTATE_Ended;
    JexCriticalSectionLeave(&m->lockA);
    if (old == JEX_CMCPMEMBERSTATE_LeavePending) {
      JexCmcpReplySetResult(reply, 405);
      JexCmcpMemberLeavePartDone(m, true);
    } else if (old == JEX_CMCPMEMBERSTATE_Accepted) {
      // The peer ended an accepted membership, so kEnded is queued and not kLeft, and no
      // conferenceLeave is sent back.
      JexCmcpMemberQueueEvent(m, NewEvent_(m, kEnded, EndReason_(body)));
      RemoveMember_(m);
    } else {
      // The comparison depends on the numeric order of the states: a state added above Leaving
      // would be answered 405, one below it 407.
      JexCmcpReplySetResult(reply, old >= JEX_CMCPMEMBERSTATE_Leaving ? 405 : 407);
    }
  } else if (kind == JEX_CMCPCOMMANDTYPE_GenericCommand) {
    JexCmcpGenericCommandContent* c = JexCmcpBodyContent<JexCmcpGenericCommandContent>(body);
    JexCmcpGenericCommandAttrs* a = JexCmcpBodyAttrs<JexCmcpGenericCommandAttrs>(body);
    uint32_t state = JexCmcpMemberGetState(m);
    // In other states, or when a part of the body is missing, the data is dropped without changing
    // the reply.
    if (c != nullptr && a != nullptr &&
        (state == JEX_CMCPMEMBERSTATE_Joining || state == JEX_CMCPMEMBERSTATE_Joined ||
         state == JEX_CMCPMEMBERSTATE_Accepted))
      JexCmcpMemberQueueEvent(m, NewEvent_(m, kGenericData, 0,
                               (a->presence & JEX_CMCPGENERICCOMMANDATTRIBUTES_SOURCE)
                                   ? a->source.text
                                   : nullptr,
                               (a->presence & JEX_CMCPGENERICCOMMANDATTRIBUTES_DESTINATION)
                                   ? a->destination.text
                                   : nullptr,
                               a->protocol.text, c->content.text));
  } else {
    JexCmcpReplySetResult(reply, 402);
  }
}

// Applies the peer's accept or reject. The state is switched under the lock first, and the old
// state then picks the reaction, so of two decisions arriving together only one takes effect and
// the other is refused.
void JexCmcpMemberProcessDecision(JexCmcpMember* m, uint32_t kind, JexSharedPtr* reply) {
  bool accept = kind == JEX_CMCPCOMMANDTYPE_ConferenceAccept;
  JexCriticalSectionEnter(&m->lockA);
  uint32_t old = m->state;
  // Joining is allowed as well as Joined, because the decision can arrive before the reply to the
  // join.
  if (old == JEX_CMCPMEMBERSTATE_Joining || old == JEX_CMCPMEMBERSTATE_Joined)
    m->state = accept ? JEX_CMCPMEMBERSTATE_Accepted : JEX_CMCPMEMBERSTATE_Ended;
  else if (old == JEX_CMCPMEMBERSTATE_LeavePending)
    m->state = JEX_CMCPMEMBERSTATE_Leaving;
  JexCriticalSectionLeave(&m->lockA);
  switch (old) {
    case JEX_CMCPMEMBERSTATE_New:
    case JEX_CMCPMEMBERSTATE_Accepted:
      JexCmcpReplySetResult(reply, 407);
      return;
    case JEX_CMCPMEMBERSTATE_Leaving:
    case JEX_CMCPMEMBERSTATE_Ended:
      JexCmcpReplySetResult(reply, 405);
      return;
    case JEX_CMCPMEMBERSTATE_LeavePending:
      JexCmcpReplySetResult(reply, 405);
      // The application has already left, so even an accept only completes the pending leave; no
      // subscription starts and no join result is queued.
      JexCmcpMemberLeavePartDone(m, true);
      return;
    default:
      break;
  }
  if (accept) {
    // Queued before the subscriptions start, so the listener gets the join result ahead of the
    // first roster.
    JexCmcpMemberQueueEvent(m, NewEvent_(m, kJoinResult, 0));
    // A leave made from the join result (or meanwhile) cancels the
    // subscriptions not yet started; they fail to start without a word.
    for (JexCmcpSubscriber* s : m->subscriptions)
      if (s != nullptr && !JexCmcpSubscriberStart(s) &&
          JexCmcpMemberGetState(m) == JEX_CMCPMEMBERSTATE_Accepted)
        JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Member %u: could not subscribe",
                      m->dialog.localId);
  } else {
    // Gives the same join result as a 403 reply to the join, so the listener handles both refusals
    // alike.
    JexCmcpMemberQueueEvent(m, NewEvent_(m, kJoinResult, 3));
    RemoveMember_(m);
  }
}
