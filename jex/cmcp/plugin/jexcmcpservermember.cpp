#include "jex/cmcp/plugin/jexcmcpservermember.h"

#include <string.h>

#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpserversubscriber.h"

namespace {

const char* ServerMemberPeer_(JexCmcpServerMember* m) {
  return m->dialog.connection->ops->getPeerUri(m->dialog.connection);
}

JexCmcpServerMember* ServerMemberFromRef_(JexRefCount* r) {
  return reinterpret_cast<JexCmcpServerMember*>(reinterpret_cast<char*>(r) -
                                                offsetof(JexCmcpServerMember, ref));
}

void DestroyServerMember_(JexRefCount* r) {
  JexCmcpServerMember* m = ServerMemberFromRef_(r);
  if (m->handler != nullptr) JexRefCountRelease(&m->handler->ref);
  JexCmcpServerSubscriber* sinks[] = {m->rosterSink, m->selectedSink, m->meshSink};
  for (JexCmcpServerSubscriber* s : sinks)
    if (s != nullptr) JexCmcpServerSubscriberRelease(s);
  JexString* texts[] = {&m->name,      &m->session,     &m->conferenceId, &m->meshId,
                        &m->localConferenceId, &m->displayText, &m->metaData};
  for (JexString* t : texts) JexStringDestruct(t);
  JexCmcpDialogDestruct(&m->dialog);
  JexCriticalSectionDestruct(&m->lock);
  JexAllocator* a = m->allocator;
  JexAllocatorDeallocate(a, m, sizeof *m);
}

void SetReply_(JexSharedPtr* reply, uint32_t code) { JexCmcpReplySetResult(reply, code); }

uint32_t JoinReplyCode_(uint32_t reason) {
  static const uint32_t kCodes[] = {200, 502, 458, 459, 460, 403, 461, 465, 466, 467, 501};
  return reason < sizeof kCodes / sizeof kCodes[0] ? kCodes[reason] : 500;
}

uint32_t ShowReplyCode_(uint32_t result) {
  static const uint32_t kCodes[] = {200, 463, 403, 501, 500};
  return result < sizeof kCodes / sizeof kCodes[0] ? kCodes[result] : 200;
}

// Leaves both manager tables (once, by whoever moved into Terminated).
void RemoveServerMember_(JexCmcpServerMember* m) {
  JexCmcpManagerRemoveServerMember(m->dialog.manager, m);
  JexCmcpManagerRemoveDialog(m->dialog.manager, m->dialog.localId);
}

// The handler with a reference for the caller, or null.
JexCmcpServerMemberHandler* TakeHandler_(JexCmcpServerMember* m) {
  JexCriticalSectionEnter(&m->lock);
  JexCmcpServerMemberHandler* h = m->handler;
  if (h != nullptr) JexRefCountAddRef(&h->ref);
  JexCriticalSectionLeave(&m->lock);
  return h;
}

// Ends the membership with an end reason: OnLeft when it was leaving, else
// OnTerminated; nothing when it already had ended.
void Terminate_(JexCmcpServerMember* m, uint32_t reason) {
  JexCmcpServerMemberAddRef(m);
  JexCriticalSectionEnter(&m->lock);
  uint32_t old = m->state;
  m->state = JEX_CMCPSERVERMEMBERSTATE_Terminated;
  JexCmcpServerMemberHandler* h = m->handler;
  m->handler = nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (old != JEX_CMCPSERVERMEMBERSTATE_Terminated) {
    if (h != nullptr) {
      if (old == JEX_CMCPSERVERMEMBERSTATE_Leaving) {
        if (h->ops->onLeft != nullptr) h->ops->onLeft(h, m);
      } else if (h->ops->onTerminated != nullptr) {
        h->ops->onTerminated(h, m, reason);
      }
    }
    RemoveServerMember_(m);
  }
  if (h != nullptr) JexRefCountRelease(&h->ref);
  JexCmcpServerMemberRelease(m);
}

bool SendEmpty_(JexCmcpServerMember* m, uint32_t kind, JexCmcpDialogReplyFunc onReply) {
  JexSharedPtr body;
  if (JexCmcpEmptyBodyConstruct(&body, kind, m->allocator) == nullptr) return false;
  bool sent = JexCmcpDialogSendCommand(&m->dialog, kind, &body, onReply, nullptr);
  JexSharedPtrDestruct(&body);
  return sent;
}

void JexCmcpServerMemberOnAcceptAck(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*, bool timedOut,
                  void*) {
  JexCmcpServerMember* m = ServerMemberFromRef_(d->owner);
  uint32_t code = reply != nullptr ? JexCmcpReplyGetResult(reply) : 0;
  if (code == 200) return;
  uint32_t reason;
  if (reply != nullptr)
    reason = code == 404 ? 3 : (code >= 400 && code < 500) ? 6 : 7;
  else
    reason = timedOut ? 1 : 2;
  JEX_LOG_ERROR(JexCmcpPlugInGetServerMemberLogCategory(), "%s: AcceptAck failed: %s",
                ServerMemberPeer_(m), JexCmcpEndReasonGetName(reason));
  Terminate_(m, reason);
}

void JexCmcpServerMemberSendAccept(JexCmcpServerMember* m) {
  if (SendEmpty_(m, JEX_CMCPCOMMANDTYPE_ConferenceAccept, &JexCmcpServerMemberOnAcceptAck)) {
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "%s: Sent Accept",
                  ServerMemberPeer_(m));
  } else {
    JEX_LOG_ERROR(JexCmcpPlugInGetServerMemberLogCategory(),
                  "%s: Sending terminate because of connection failure", ServerMemberPeer_(m));
    Terminate_(m, 0);
  }
}

void OnServerMemberLeaveReply_(JexCmcpDialog* d, const JexSharedPtr*, JexTransaction*, bool,
                               void*) {
  Terminate_(ServerMemberFromRef_(d->owner), 3);
}

bool CopyText_(JexString* to, const JexString* from) { return JexStringAssign(to, from) != nullptr; }

void ProcessUpdate_(JexCmcpServerMember* m, const JexSharedPtr* body) {
  JexCmcpConferenceUpdateAttrs* a = JexCmcpBodyAttrs<JexCmcpConferenceUpdateAttrs>(body);
  JexCriticalSectionEnter(&m->lock);
  if (a != nullptr) {
    if (a->presence & JEX_CMCPCONFERENCEUPDATEATTRIBUTES_RECORDING) m->recording = a->recording;
    if (a->presence & JEX_CMCPCONFERENCEUPDATEATTRIBUTES_HIDDEN) m->hidden = a->hidden;
    if (a->presence & JEX_CMCPCONFERENCEUPDATEATTRIBUTES_SELECTABLE) m->selectable = a->selectable;
  }
  JexCriticalSectionLeave(&m->lock);
  JexCmcpServerMemberHandler* h = TakeHandler_(m);
  if (h == nullptr) return;
  if (h->ops->onUpdate != nullptr) h->ops->onUpdate(h, m);
  JexRefCountRelease(&h->ref);
}

uint32_t ProcessShow_(JexCmcpServerMember* m, const JexSharedPtr* body) {
  JexCmcpConferenceShowContent* c = JexCmcpBodyContent<JexCmcpConferenceShowContent>(body);
  JexCmcpServerMemberHandler* h = TakeHandler_(m);
  uint32_t result = 3;
  if (h != nullptr && c != nullptr) {
    if (c->state == JEX_CMCPSTREAMSTATE_On) {
      if (h->ops->onShow != nullptr)
        result = h->ops->onShow(
            h, m, body, (c->presence & JEX_CMCPCONFERENCESHOWCONTENT_PARAMS) ? &c->params : nullptr);
    } else if (h->ops->onHide != nullptr) {
      result = h->ops->onHide(h, m, body);
    }
  }
  if (h != nullptr) JexRefCountRelease(&h->ref);
  return ShowReplyCode_(result);
}

// The application's self-view value of a wire policy.
uint32_t SelfViewFromWire_(uint32_t wire) {
  if (wire == JEX_CMCPSELFVIEWPOLICY_HideSelf) return 1;
  if (wire == JEX_CMCPSELFVIEWPOLICY_ShowSelfIfNoOther) return 2;
  return 0;
}

uint32_t ProcessShowSelected_(JexCmcpServerMember* m, const JexSharedPtr* body) {
  JexCmcpConferenceShowSelectedContent* c =
      JexCmcpBodyContent<JexCmcpConferenceShowSelectedContent>(body);
  JexCmcpServerMemberHandler* h = TakeHandler_(m);
  if (h == nullptr || c == nullptr) {
    if (h != nullptr) JexRefCountRelease(&h->ref);
    return 200;
  }
  const JexCmcpServerMemberHandlerOps* ops = h->ops;
  uint32_t code = 200;
  if (c->presence & JEX_CMCPCONFERENCESHOWSELECTEDCONTENT_AUDIO) {
    JexCmcpDynamicAudioContent* audio = JexCmcpBodyContent<JexCmcpDynamicAudioContent>(&c->audio);
    if (audio != nullptr && ops->onAudioCount != nullptr) ops->onAudioCount(h, m, audio->count);
  }
  if (c->presence & JEX_CMCPCONFERENCESHOWSELECTEDCONTENT_VIDEO) {
    JexCmcpDynamicVideoContent* vc = JexCmcpBodyContent<JexCmcpDynamicVideoContent>(&c->video);
    JexCmcpDynamicVideoAttrs* va = JexCmcpBodyAttrs<JexCmcpDynamicVideoAttrs>(&c->video);
    if (va != nullptr && (va->presence & JEX_CMCPDYNAMICVIDEOATTRIBUTES_POLICY) &&
        ops->onSelfViewPolicy != nullptr)
      ops->onSelfViewPolicy(h, m, SelfViewFromWire_(va->policy));
    if (va != nullptr && (va->presence & JEX_CMCPDYNAMICVIDEOATTRIBUTES_DYNAMICVIEWPOLICY) &&
        ops->onDynamicViewPolicy != nullptr)
      ops->onDynamicViewPolicy(h, m, va->dynamicViewPolicy != 0);
    if (vc != nullptr && (vc->presence & JEX_CMCPDYNAMICVIDEOCONTENT_BLOCK) &&
        ops->onBlocks != nullptr) {
      JexVector<JexString> on, off;
      bool ok = JexVectorStringConstructDefault(&on, m->allocator) != nullptr;
      if (ok && JexVectorStringConstructDefault(&off, m->allocator) == nullptr) {
        JexVectorStringDestruct(&on);
        ok = false;
      }
      if (ok) {
        for (JexSharedPtr* b = vc->block.begin; ok && b != vc->block.end; ++b) {
          JexCmcpParticipantBlockAttrs* ba = JexCmcpBodyAttrs<JexCmcpParticipantBlockAttrs>(b);
          if (ba != nullptr) ok = JexVectorStringPushBack(ba->on ? &on : &off, &ba->id);
        }
        if (ok) ops->onBlocks(h, m, &on, &off);
        JexVectorStringDestruct(&off);
        JexVectorStringDestruct(&on);
      }
    }
    if (vc != nullptr && (vc->presence & JEX_CMCPDYNAMICVIDEOCONTENT_GENERATION)) {
      JexSizeT count = (JexSizeT)(vc->generation.end - vc->generation.begin);
      bool handled = false;
      JexCmcpGenerationEntry* entries = nullptr;
      if (ops->onGenerations != nullptr && count > 0)
        entries = static_cast<JexCmcpGenerationEntry*>(
            JexAllocatorAllocateArray(m->allocator, count, sizeof *entries));
      if (entries != nullptr) {
        for (JexSizeT i = 0; i < count; ++i) {
          const JexSharedPtr* g = vc->generation.begin + i;
          JexCmcpGenerationAttrs* ga = JexCmcpBodyAttrs<JexCmcpGenerationAttrs>(g);
          JexCmcpGenerationContent* gc = JexCmcpBodyContent<JexCmcpGenerationContent>(g);
          entries[i].id = ga != nullptr ? ga->id : 0;
          entries[i].on = ga != nullptr && ga->state == JEX_CMCPGENERATIONSTATE_On;
          entries[i].params = gc != nullptr && (gc->presence & JEX_CMCPGENERATIONCONTENT_PARAMS)
                                  ? &gc->params
                                  : nullptr;
        }
        handled = ops->onGenerations(h, m, entries, count);
        JexAllocatorDeallocateArray(m->allocator, entries, count, sizeof *entries);
      }
      if (!handled) code = 500;
    }
  }
  JexRefCountRelease(&h->ref);
  return code;
}

void ProcessGeneric_(JexCmcpServerMember* m, const JexSharedPtr* body) {
  JexCmcpGenericCommandContent* c = JexCmcpBodyContent<JexCmcpGenericCommandContent>(body);
  JexCmcpGenericCommandAttrs* a = JexCmcpBodyAttrs<JexCmcpGenericCommandAttrs>(body);
  JexCmcpServerMemberHandler* h = TakeHandler_(m);
  if (h != nullptr && c != nullptr && a != nullptr && h->ops->onGenericData != nullptr)
    h->ops->onGenericData(
        h, m, (a->presence & JEX_CMCPGENERICCOMMANDATTRIBUTES_SOURCE) ? a->source.text : nullptr,
        (a->presence & JEX_CMCPGENERICCOMMANDATTRIBUTES_DESTINATION) ? a->destination.text
                                                                      : nullptr,
        a->protocol.text, c->content.text);
  if (h != nullptr) JexRefCountRelease(&h->ref);
}

// Sends a package document to the sink the selector picks.
bool Notify_(JexCmcpServerMember* m, JexCmcpServerSubscriber* JexCmcpServerMember::*sink,
             const char* what, const char* document) {
  JexCriticalSectionEnter(&m->lock);
  JexCmcpServerSubscriber* s =
      m->state == JEX_CMCPSERVERMEMBERSTATE_Joined ? m->*sink : nullptr;
  if (s != nullptr) JexCmcpServerSubscriberAddRef(s);
  JexString resource;
  bool ok = s != nullptr && JexStringConstructCopy(&resource, &m->conferenceId) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (ok) {
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "Sending a %s to [%s]", what,
                  ServerMemberPeer_(m));
    JexCmcpServerSubscriberNotify(s, JexStringGetCStr(&resource), document);
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "%s", document);
    JexStringDestruct(&resource);
  }
  if (s != nullptr) JexCmcpServerSubscriberRelease(s);
  return ok;
}

// Whether the member may notify through that sink now (Joined, sink set).
bool CanNotify_(JexCmcpServerMember* m, JexCmcpServerSubscriber* JexCmcpServerMember::*sink) {
  JexCriticalSectionEnter(&m->lock);
  bool can = m->state == JEX_CMCPSERVERMEMBERSTATE_Joined && m->*sink != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return can;
}

// Writes a package with write(output) into a text that reserves room for
// `entries` entries of `perEntry` bytes, and sends it through the sink.
template <typename Write>
bool WriteAndNotify_(JexCmcpServerMember* m, JexCmcpServerSubscriber* JexCmcpServerMember::*sink,
                     const char* what, JexSizeT entries, JexSizeT perEntry, Write write) {
  if (!CanNotify_(m, sink)) return false;
  JexString document;
  if (JexStringConstructDefault(&document, m->allocator) == nullptr) return false;
  bool ok = JexStringReserve(&document, 1024 + entries * perEntry) && write(&document);
  if (!ok)
    JEX_LOG_ERROR(JexCmcpPlugInGetServerMemberLogCategory(), "%s: the %s cannot be written",
                  ServerMemberPeer_(m), what);
  else
    ok = Notify_(m, sink, what, JexStringGetCStr(&document));
  JexStringDestruct(&document);
  return ok;
}

JexSizeT Size_(const JexVector<JexRosterMember>* v) {
  return v == nullptr ? 0 : JexVectorGetSize(v);
}

// Pushes what the handler has when a subscriber attaches.
bool PushRoster_(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m) {
  if (h->ops->getRoster == nullptr) return false;
  JexVector<JexRosterMember> roster;
  JexVectorRosterMemberConstructDefault(&roster, m->allocator);
  bool ok = h->ops->getRoster(h, m, &roster) && JexCmcpServerMemberNotifyRoster(m, &roster);
  JexVectorRosterMemberDestruct(&roster);
  return ok;
}
bool PushSelected_(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m) {
  if (h->ops->getSelectedParticipants == nullptr) return false;
  JexVector<JexRosterMember> selected;
  JexVectorRosterMemberConstructDefault(&selected, m->allocator);
  bool ok =
      h->ops->getSelectedParticipants(h, m, &selected) &&
      JexCmcpServerMemberNotifySelectedParticipants(m, selected.begin, JexVectorGetSize(&selected));
  JexVectorRosterMemberDestruct(&selected);
  return ok;
}
bool PushMesh_(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m) {
  if (h->ops->getMesh == nullptr) return false;
  JexVector<JexCmcpMeshNode> nodes;
  JexVectorCmcpMeshNodeConstructDefault(&nodes, m->allocator);
  bool ok = h->ops->getMesh(h, m, &nodes) &&
            WriteAndNotify_(m, &JexCmcpServerMember::meshSink, "Mesh Roster",
                            JexVectorGetSize(&nodes), 300, [&](JexString* out) {
                              return JexCmcpWriteMeshPackage(true, &nodes, nullptr, nullptr, out);
                            });
  JexVectorCmcpMeshNodeDestruct(&nodes);
  return ok;
}

void SetSink_(JexCmcpServerMember* m, JexCmcpServerSubscriber* JexCmcpServerMember::*sink,
              JexCmcpServerSubscriber* s,
              bool (*push)(JexCmcpServerMemberHandler*, JexCmcpServerMember*)) {
  if (s != nullptr) JexCmcpServerSubscriberAddRef(s);
  JexCriticalSectionEnter(&m->lock);
  JexCmcpServerSubscriber* old = m->*sink;
  m->*sink = s;
  JexCmcpServerMemberHandler* h = m->handler;
  if (h != nullptr) JexRefCountAddRef(&h->ref);
  JexCriticalSectionLeave(&m->lock);
  if (old != nullptr) JexCmcpServerSubscriberRelease(old);
  if (h != nullptr && s != nullptr) push(h, m);
  if (h != nullptr) JexRefCountRelease(&h->ref);
}

}  // namespace

const char* JexCmcpEndReasonGetName(uint32_t reason) {
  static const char* const kNames[] = {"Connection failure",
                                       "No response",
                                       "Protocol violation",
                                       "Left",
                                       "Expired",
                                       "Session terminated",
                                       "Miscellaneous local error",
                                       "Miscellaneous remote error",
                                       "Other"};
  return reason < sizeof kNames / sizeof kNames[0] ? kNames[reason] : "?";
}

JexCmcpServerMember* JexCmcpServerMemberConstruct(uint32_t id, JexCmcpConnection* connection,
                                                  const char* sender, JexCmcpManager* manager,
                                                  JexAllocator* a) {
  JexCmcpServerMember* m =
      static_cast<JexCmcpServerMember*>(JexAllocatorAllocate(a, sizeof(JexCmcpServerMember)));
  if (m == nullptr) return nullptr;
  memset(static_cast<void*>(m), 0, sizeof *m);
  m->allocator = a;
  JexString* texts[] = {&m->name,      &m->session,     &m->conferenceId, &m->meshId,
                        &m->localConferenceId, &m->displayText, &m->metaData};
  size_t made = 0;
  const char* userName = connection->ops->getUserName(connection);
  if (JexCriticalSectionConstruct(&m->lock) == nullptr) goto undoMemory;
  JexRefCountConstruct(&m->ref, &DestroyServerMember_);
  if (JexCmcpDialogConstruct(&m->dialog, nullptr, id, &m->ref, connection, manager,
                             &JexCmcpServerMemberProcessCommand, a) == nullptr)
    goto undoLock;
  for (; made < sizeof texts / sizeof texts[0]; ++made)
    if (JexStringConstructDefault(texts[made], a) == nullptr) goto undoTexts;
  if (JexStringAssignCStr(&m->name, userName != nullptr ? userName
                                    : sender != nullptr ? sender
                                                        : "") == nullptr)
    goto undoTexts;
  m->state = JEX_CMCPSERVERMEMBERSTATE_New;
  m->selectable = true;
  return m;
undoTexts:
  while (made > 0) JexStringDestruct(texts[--made]);
  JexCmcpDialogDestruct(&m->dialog);
undoLock:
  JexCriticalSectionDestruct(&m->lock);
undoMemory:
  JexAllocatorDeallocate(a, m, sizeof *m);
  return nullptr;
}

void JexCmcpServerMemberAddRef(JexCmcpServerMember* m) { JexRefCountAddRef(&m->ref); }
void JexCmcpServerMemberRelease(JexCmcpServerMember* m) { JexRefCountRelease(&m->ref); }

void JexCmcpServerMemberProcessCommand(JexCmcpDialog* d, const JexSharedPtr* command,
                                       JexSharedPtr* reply) {
  JexCmcpServerMember* m = ServerMemberFromRef_(d->owner);
  uint32_t kind = JexCmcpCommandGetKind(command);
  const JexSharedPtr* body = JexCmcpCommandGetBody(command);
  switch (kind) {
    case JEX_CMCPCOMMANDTYPE_ConferenceJoin:
      JexCmcpServerMemberProcessJoin(m, body, reply);
      return;
    case JEX_CMCPCOMMANDTYPE_ConferenceLeave:
      JexCmcpServerMemberProcessLeave(m, body, reply);
      return;
    case JEX_CMCPCOMMANDTYPE_ConferenceUpdate:
    case JEX_CMCPCOMMANDTYPE_ConferenceShow:
    case JEX_CMCPCOMMANDTYPE_ConferenceShowSelected:
    case JEX_CMCPCOMMANDTYPE_GenericCommand:
      break;
    default:
      SetReply_(reply, 402);
      return;
  }
  if (JexCmcpServerMemberGetState(m) != JEX_CMCPSERVERMEMBERSTATE_Joined) {
    SetReply_(reply, 404);
    return;
  }
  if (kind == JEX_CMCPCOMMANDTYPE_ConferenceUpdate) {
    ProcessUpdate_(m, body);
  } else if (kind == JEX_CMCPCOMMANDTYPE_ConferenceShow) {
    SetReply_(reply, ProcessShow_(m, body));
  } else if (kind == JEX_CMCPCOMMANDTYPE_ConferenceShowSelected) {
    SetReply_(reply, ProcessShowSelected_(m, body));
  } else {
    ProcessGeneric_(m, body);
  }
}

void JexCmcpServerMemberProcessJoin(JexCmcpServerMember* m, const JexSharedPtr* join,
                                    JexSharedPtr* reply) {
  JexCmcpConferenceJoinContent* c = JexCmcpBodyContent<JexCmcpConferenceJoinContent>(join);
  JexCmcpConferenceJoinAttrs* a = JexCmcpBodyAttrs<JexCmcpConferenceJoinAttrs>(join);
  JexCriticalSectionEnter(&m->lock);
  if (m->state != JEX_CMCPSERVERMEMBERSTATE_New || c == nullptr) {
    JEX_LOG_WARNING(JexCmcpPlugInGetServerMemberLogCategory(), "%s: In invalid state in Join %d",
                    ServerMemberPeer_(m), (int)m->state);
    JexCriticalSectionLeave(&m->lock);
    SetReply_(reply, 407);
    return;
  }
  bool ok = CopyText_(&m->conferenceId, &c->conference);
  if (ok && (c->presence & JEX_CMCPCONFERENCEJOINCONTENT_SESSION))
    ok = CopyText_(&m->session, &c->session);
  if (ok && (c->presence & JEX_CMCPCONFERENCEJOINCONTENT_MESHID)) {
    JexCmcpMeshIdContent* mc = JexCmcpBodyContent<JexCmcpMeshIdContent>(&c->meshId);
    JexCmcpMeshIdAttrs* ma = JexCmcpBodyAttrs<JexCmcpMeshIdAttrs>(&c->meshId);
    if (mc != nullptr) ok = CopyText_(&m->meshId, &mc->text);
    if (ma != nullptr && (ma->presence & JEX_CMCPMESHIDATTRIBUTES_VERSION))
      m->meshVersion = ma->version;
  }
  if (ok && (c->presence & JEX_CMCPCONFERENCEJOINCONTENT_LOCALCONFERENCEID))
    ok = CopyText_(&m->localConferenceId, &c->localConferenceId);
  if (ok && (c->presence & JEX_CMCPCONFERENCEJOINCONTENT_DISPLAYTEXT))
    ok = CopyText_(&m->displayText, &c->displayText);
  if (c->presence & JEX_CMCPCONFERENCEJOINCONTENT_PARTICIPANTTYPE)
    m->participantType = c->participantType <= 4 ? c->participantType : 0;
  if (ok && (c->presence & JEX_CMCPCONFERENCEJOINCONTENT_METADATA))
    ok = CopyText_(&m->metaData, &c->metaData);
  if (a != nullptr) {
    if (a->presence & JEX_CMCPCONFERENCEJOINATTRIBUTES_GM) m->ghostMode = a->gm;
    if (a->presence & JEX_CMCPCONFERENCEJOINATTRIBUTES_RECORDING) m->recording = a->recording;
    if (a->presence & JEX_CMCPCONFERENCEJOINATTRIBUTES_HIDDEN) m->hidden = a->hidden;
    if (a->presence & JEX_CMCPCONFERENCEJOINATTRIBUTES_SELECTABLE) m->selectable = a->selectable;
  }
  m->state = JEX_CMCPSERVERMEMBERSTATE_Authorizing;
  JexString conference;
  if (ok) ok = JexStringConstructCopy(&conference, &m->conferenceId) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  JexCmcpServerMemberHandler* handler = nullptr;
  uint32_t reason = 6;  // a join that cannot be copied is refused as an internal error
  if (ok) {
    reason = JexCmcpManagerCallJoinListener_(m->dialog.manager, m, JexStringGetCStr(&conference),
                                             &handler);
    JexStringDestruct(&conference);
  }
  if (reason != 0) {
    if (handler != nullptr) JexRefCountRelease(&handler->ref);
    JexCriticalSectionEnter(&m->lock);
    bool ends = m->state == JEX_CMCPSERVERMEMBERSTATE_Authorizing ||
                m->state == JEX_CMCPSERVERMEMBERSTATE_Accepted;
    if (ends) {
      m->state = JEX_CMCPSERVERMEMBERSTATE_Terminated;
      JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "%s: Sending %d on Join",
                    ServerMemberPeer_(m), (int)reason);
    } else {
      JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(),
                    "%s: Sending DialogTerminated on Join", ServerMemberPeer_(m));
    }
    JexCriticalSectionLeave(&m->lock);
    SetReply_(reply, JoinReplyCode_(reason));
    if (ends) RemoveServerMember_(m);
    return;
  }
  JexCriticalSectionEnter(&m->lock);
  JexCmcpServerMemberHandler* old = m->handler;
  m->handler = handler;
  bool sendAccept = false;
  if (m->state == JEX_CMCPSERVERMEMBERSTATE_Authorizing) {
    m->state = JEX_CMCPSERVERMEMBERSTATE_WaitAccept;
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "%s: Moving to WaitAccept on Join",
                  ServerMemberPeer_(m));
  } else if (m->state == JEX_CMCPSERVERMEMBERSTATE_Accepted) {
    m->state = JEX_CMCPSERVERMEMBERSTATE_Joined;
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "%s: Sending Accept on Join",
                  ServerMemberPeer_(m));
    sendAccept = true;
  }
  JexCriticalSectionLeave(&m->lock);
  if (old != nullptr) JexRefCountRelease(&old->ref);
  if (sendAccept) JexCmcpServerMemberSendAccept(m);
}

void JexCmcpServerMemberProcessLeave(JexCmcpServerMember* m, const JexSharedPtr* leave,
                                     JexSharedPtr* reply) {
  JexCmcpConferenceLeaveContent* c = JexCmcpBodyContent<JexCmcpConferenceLeaveContent>(leave);
  JexCriticalSectionEnter(&m->lock);
  uint32_t state = m->state;
  bool same = c != nullptr && JexStringEqual(&c->conference, &m->conferenceId);
  JexCriticalSectionLeave(&m->lock);
  if (state == JEX_CMCPSERVERMEMBERSTATE_New || state == JEX_CMCPSERVERMEMBERSTATE_Terminated) {
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(),
                  "%s: Sending UnknownDialog on Leave [state=%d]", ServerMemberPeer_(m),
                  (int)state);
    SetReply_(reply, 404);
  } else if (!same) {
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(),
                  "%s: Sending UnknownConference on Leave", ServerMemberPeer_(m));
    SetReply_(reply, 460);
  } else {
    Terminate_(m, 3);
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(),
                  "%s: terminated; removing dialog on Leave", ServerMemberPeer_(m));
  }
}

bool JexCmcpServerMemberAccept(JexCmcpServerMember* m) {
  JexCriticalSectionEnter(&m->lock);
  uint32_t state = m->state;
  if (state == JEX_CMCPSERVERMEMBERSTATE_Authorizing) {
    m->state = JEX_CMCPSERVERMEMBERSTATE_Accepted;
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "%s: On accept, in authorizing state",
                  ServerMemberPeer_(m));
  } else if (state == JEX_CMCPSERVERMEMBERSTATE_WaitAccept) {
    m->state = JEX_CMCPSERVERMEMBERSTATE_Joined;
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "%s: On accept, in WaitAccept",
                  ServerMemberPeer_(m));
  } else {
    JEX_LOG_WARNING(JexCmcpPlugInGetServerMemberLogCategory(), "%s: On accept, in wrong state %d",
                    ServerMemberPeer_(m), (int)state);
  }
  JexCriticalSectionLeave(&m->lock);
  if (state == JEX_CMCPSERVERMEMBERSTATE_WaitAccept) JexCmcpServerMemberSendAccept(m);
  return state == JEX_CMCPSERVERMEMBERSTATE_Authorizing ||
         state == JEX_CMCPSERVERMEMBERSTATE_WaitAccept;
}

bool JexCmcpServerMemberReject(JexCmcpServerMember* m) {
  JexCriticalSectionEnter(&m->lock);
  uint32_t state = m->state;
  bool applies = state == JEX_CMCPSERVERMEMBERSTATE_Authorizing ||
                 state == JEX_CMCPSERVERMEMBERSTATE_WaitAccept;
  JexCmcpServerMemberHandler* h = nullptr;
  if (applies) {
    m->state = JEX_CMCPSERVERMEMBERSTATE_Terminated;
    h = m->handler;
    m->handler = nullptr;
  }
  JexCriticalSectionLeave(&m->lock);
  if (!applies) return false;
  JexCmcpServerMemberAddRef(m);
  if (state == JEX_CMCPSERVERMEMBERSTATE_WaitAccept)
    SendEmpty_(m, JEX_CMCPCOMMANDTYPE_ConferenceReject, nullptr);
  RemoveServerMember_(m);
  if (h != nullptr) JexRefCountRelease(&h->ref);
  JexCmcpServerMemberRelease(m);
  return true;
}

bool JexCmcpServerMemberLeave(JexCmcpServerMember* m, uint32_t reason) {
  JexCriticalSectionEnter(&m->lock);
  if (m->state != JEX_CMCPSERVERMEMBERSTATE_Joined) {
    JexCriticalSectionLeave(&m->lock);
    return false;
  }
  m->state = JEX_CMCPSERVERMEMBERSTATE_Leaving;
  JexString conference;
  bool ok = JexStringConstructCopy(&conference, &m->conferenceId) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  JexSharedPtr body;
  bool sent = false;
  if (ok) {
    if (JexCmcpConferenceLeaveBuild(&body, JexStringGetCStr(&conference),
                                    reason <= 4 ? 901 + reason : 900, m->allocator) != nullptr) {
      sent = JexCmcpDialogSendCommand(&m->dialog, JEX_CMCPCOMMANDTYPE_ConferenceLeave, &body,
                                      &OnServerMemberLeaveReply_, nullptr);
      JexSharedPtrDestruct(&body);
    }
    JexStringDestruct(&conference);
  }
  // A leave that cannot go out ends the membership now: no reply will.
  if (!sent) Terminate_(m, 0);
  return sent;
}

bool JexCmcpServerMemberTerminate(JexCmcpServerMember* m) {
  Terminate_(m, 5);
  return true;
}

bool JexCmcpServerMemberSendGenericData(JexCmcpServerMember* m, const char* source,
                                        const char* destination, const char* protocol,
                                        const char* content) {
  uint32_t state = JexCmcpServerMemberGetState(m);
  if (state < JEX_CMCPSERVERMEMBERSTATE_Authorizing || state > JEX_CMCPSERVERMEMBERSTATE_Joined) {
    JEX_LOG_ERROR(JexCmcpPlugInGetServerMemberLogCategory(),
                  "Could not send data <%s> - server member not in joined state",
                  content != nullptr ? content : "");
    return false;
  }
  JexSharedPtr body;
  bool sent = false;
  if (JexCmcpGenericCommandBuild(&body, source, destination, protocol, content, m->allocator) !=
      nullptr) {
    sent = JexCmcpDialogSendCommand(&m->dialog, JEX_CMCPCOMMANDTYPE_GenericCommand, &body,
                                    nullptr, nullptr);
    JexSharedPtrDestruct(&body);
  }
  if (!sent) {
    JEX_LOG_ERROR(JexCmcpPlugInGetServerMemberLogCategory(),
                  "Could not send data <%s> - SendCommand failed",
                  content != nullptr ? content : "");
    return false;
  }
  JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "Sent generic data <%s>",
                content != nullptr ? content : "");
  return true;
}

bool JexCmcpServerMemberNotifyRoster(JexCmcpServerMember* m,
                                     const JexVector<JexRosterMember>* roster) {
  if (Size_(roster) == 0) {
    if (!CanNotify_(m, &JexCmcpServerMember::rosterSink)) return false;
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "Sending a Full Roster to [%s]",
                  ServerMemberPeer_(m));
    return true;
  }
  return WriteAndNotify_(
      m, &JexCmcpServerMember::rosterSink, "Full Roster", Size_(roster), 300, [&](JexString* out) {
        return JexCmcpWriteParticipantPackage(true, roster, nullptr, nullptr, out);
      });
}

bool JexCmcpServerMemberNotifyRosterChange(JexCmcpServerMember* m,
                                           const JexVector<JexRosterMember>* joined,
                                           const JexVector<JexRosterMember>* updated,
                                           const JexVector<JexRosterMember>* left) {
  JexSizeT entries = Size_(joined) + Size_(updated) + Size_(left);
  if (entries == 0) {
    if (!CanNotify_(m, &JexCmcpServerMember::rosterSink)) return false;
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerMemberLogCategory(), "Sending a Roster Change to [%s]",
                  ServerMemberPeer_(m));
    return true;
  }
  return WriteAndNotify_(m, &JexCmcpServerMember::rosterSink, "Roster Change", entries, 300,
                         [&](JexString* out) {
                           return JexCmcpWriteParticipantPackage(false, joined, updated, left, out);
                         });
}

bool JexCmcpServerMemberNotifySelectedParticipants(JexCmcpServerMember* m,
                                                   const JexRosterMember* selected,
                                                   JexSizeT count) {
  JexString conference;
  JexCriticalSectionEnter(&m->lock);
  bool byId = m->selectedById;
  bool copied = JexStringConstructCopy(&conference, &m->conferenceId) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (!copied) return false;
  bool ok = WriteAndNotify_(m, &JexCmcpServerMember::selectedSink, "Selected Participant Change",
                            count, 100, [&](JexString* out) {
                              return JexCmcpWriteSelectedParticipantPackage(
                                  JexStringGetCStr(&conference), selected, count, byId, out);
                            });
  JexStringDestruct(&conference);
  return ok;
}

bool JexCmcpServerMemberNotifyConferenceFoci(JexCmcpServerMember* m,
                                             const JexVector<JexCmcpMeshNode>* added,
                                             const JexVector<JexCmcpMeshNode>* updated,
                                             const JexVector<JexString>* removed) {
  JexSizeT entries = (added != nullptr ? JexVectorGetSize(added) : 0) +
                     (updated != nullptr ? JexVectorGetSize(updated) : 0) +
                     (removed != nullptr ? JexVectorGetSize(removed) : 0);
  return WriteAndNotify_(
      m, &JexCmcpServerMember::meshSink, "Mesh Roster Change", entries, 300,
      [&](JexString* out) { return JexCmcpWriteMeshPackage(false, added, updated, removed, out); });
}

void JexCmcpServerMemberSetRosterSink(JexCmcpServerMember* m, JexCmcpServerSubscriber* sink) {
  SetSink_(m, &JexCmcpServerMember::rosterSink, sink, &PushRoster_);
}
void JexCmcpServerMemberSetSelectedSink(JexCmcpServerMember* m, JexCmcpServerSubscriber* sink) {
  SetSink_(m, &JexCmcpServerMember::selectedSink, sink, &PushSelected_);
}
void JexCmcpServerMemberSetMeshSink(JexCmcpServerMember* m, JexCmcpServerSubscriber* sink) {
  SetSink_(m, &JexCmcpServerMember::meshSink, sink, &PushMesh_);
}

uint32_t JexCmcpServerMemberGetState(JexCmcpServerMember* m) {
  JexCriticalSectionEnter(&m->lock);
  uint32_t state = m->state;
  JexCriticalSectionLeave(&m->lock);
  return state;
}

namespace {
bool CopyOut_(JexCmcpServerMember* m, const JexString* field, JexString* out) {
  JexCriticalSectionEnter(&m->lock);
  bool ok = JexStringAssign(out, field) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return ok;
}
template <typename T>
T Read_(JexCmcpServerMember* m, T JexCmcpServerMember::*field) {
  JexCriticalSectionEnter(&m->lock);
  T value = m->*field;
  JexCriticalSectionLeave(&m->lock);
  return value;
}
}  // namespace

bool JexCmcpServerMemberGetConferenceId(JexCmcpServerMember* m, JexString* out) {
  return CopyOut_(m, &m->conferenceId, out);
}
bool JexCmcpServerMemberGetDisplayText(JexCmcpServerMember* m, JexString* out) {
  return CopyOut_(m, &m->displayText, out);
}
uint32_t JexCmcpServerMemberGetGhostMode(JexCmcpServerMember* m) {
  return Read_(m, &JexCmcpServerMember::ghostMode);
}
bool JexCmcpServerMemberGetRecording(JexCmcpServerMember* m) {
  return Read_(m, &JexCmcpServerMember::recording);
}
bool JexCmcpServerMemberGetHidden(JexCmcpServerMember* m) {
  return Read_(m, &JexCmcpServerMember::hidden);
}
bool JexCmcpServerMemberGetSelectable(JexCmcpServerMember* m) {
  return Read_(m, &JexCmcpServerMember::selectable);
}

bool JexCmcpServerMemberHasConference_(JexCmcpServerMember* m, const char* conferenceId) {
  JexCriticalSectionEnter(&m->lock);
  bool same = JexStringEqualCStr(&m->conferenceId, conferenceId);
  JexCriticalSectionLeave(&m->lock);
  return same;
}
