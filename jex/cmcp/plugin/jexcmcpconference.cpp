/*
 * Runs both ends of conference control over a CMCP dialog: a controller that sends commands and
 * hears what became of them, and a server conference that answers commands through a create
 * listener. A controller command is built as a shared body, sent with a pending record, and
 * finished in a reply handler that frees the record. Incoming commands reach either side through
 * the process function given to its dialog. Create parameters are written to a profile on one side
 * and read back on the other. Both objects are reference counted, and a dialog finds its object
 * through the embedded count.
 */
#include "jex/cmcp/plugin/jexcmcpconference.h"

#include <string.h>

#include "jex/signaling/jexsignaling.h"

namespace {

// The value is a block of JEX_CMCP_RESTRICTION_COUNT uint32_t settings. The map sees a plain
// pointer, so the parameters own the block and have to free it.
typedef JexUnorderedMapNode<JexString, JexVoidPtr> ParticipantNode_;

JexLogCategory Log_() { return JexSignalingGetLogCategory(); }

// ---------------------------------------------------------------------------
// Restrictions

typedef bool* (*RestrictionSetter_)(JexCmcpSourceRestrictions*, bool);
// The order is tied to ReadRestrictions_: entry i here, settings[i] and presence bit i must stand
// for the same attribute. Swapping two entries would make a written profile read back with those
// two settings exchanged.
const RestrictionSetter_ kSetters[JEX_CMCP_RESTRICTION_COUNT] = {
    &JexCmcpSourceRestrictionsSetInteractiveAudio,  &JexCmcpSourceRestrictionsSetNoninteractiveAudio,
    &JexCmcpSourceRestrictionsSetInteractiveVideo,  &JexCmcpSourceRestrictionsSetNoninteractiveVideo,
    &JexCmcpSourceRestrictionsSetInteractiveOther,  &JexCmcpSourceRestrictionsSetNoninteractiveOther};

// The six settings of a sourceRestrictions element (2 where absent).
void ReadRestrictions_(const JexSharedPtr* h, uint32_t* settings) {
  // Starting from 2 covers a missing element as well as a single missing attribute, since the loop
  // below overwrites just the settings whose presence bit is set.
  for (int i = 0; i < JEX_CMCP_RESTRICTION_COUNT; ++i) settings[i] = 2;
  JexCmcpSourceRestrictionsAttrs* a = JexCmcpBodyAttrs<JexCmcpSourceRestrictionsAttrs>(h);
  if (a == nullptr) return;
  const bool values[JEX_CMCP_RESTRICTION_COUNT] = {a->interactiveAudio,    a->noninteractiveAudio,
                                                   a->interactiveVideo,    a->noninteractiveVideo,
                                                   a->interactiveOther,    a->noninteractiveOther};
  // True becomes 0 and false becomes 1, the reverse of the usual reading of a bool. With presence
  // 0x3, interactiveAudio true and noninteractiveAudio false, the settings are {0, 1, 2, 2, 2, 2}.
  for (int i = 0; i < JEX_CMCP_RESTRICTION_COUNT; ++i)
    if (a->presence & (1u << i)) settings[i] = values[i] ? 0 : 1;
}

// The inverse of ReadRestrictions_: 0 is written as true and 1 as false. On failure h has already
// been cleaned up, so the caller must destruct it after a true result only.
bool WriteRestrictions_(JexSharedPtr* h, const uint32_t* settings, JexAllocator* a) {
  if (JexCmcpSourceRestrictionsConstruct(h, a) == nullptr) return false;
  for (int i = 0; i < JEX_CMCP_RESTRICTION_COUNT; ++i) {
    if (settings[i] > 1) continue;  // left out
    if (kSetters[i](h, settings[i] == 0) == nullptr) {
      JexSharedPtrDestruct(h);
      return false;
    }
  }
  return true;
}

// The profile of the parameters; false when memory runs out.
bool WriteProfile_(JexSharedPtr* profile, const JexCmcpCreateParameters* p, JexAllocator* a) {
  if (JexCmcpProfileConstruct(profile, a) == nullptr) return false;
  JexSharedPtr defaults;
  bool ok = WriteRestrictions_(&defaults, p->defaults, a);
  if (ok) {
    ok = JexCmcpProfileSetParticipantDefault(profile, &defaults) != nullptr;
    // The local handle goes whether or not the setter succeeded; the profile is expected to hold a
    // reference of its own.
    JexSharedPtrDestruct(&defaults);
  }
  JexVector<JexSharedPtr> list;
  if (ok) ok = JexVectorSharedVoidPtrConstructDefault(&list, a) != nullptr;
  // On this path the list was not constructed, so it must not reach the vector destruct further
  // down. That is why the function leaves here instead of falling through.
  if (!ok) {
    JexSharedPtrDestruct(profile);
    return false;
  }
  // The node functions take a non-const map; the loop below just reads it.
  JexUnorderedMap<JexString, JexVoidPtr>* map =
      const_cast<JexUnorderedMap<JexString, JexVoidPtr>*>(&p->participants);
  for (ParticipantNode_* n = JexUnorderedMapBeginNode(map);
       ok && n != JexUnorderedMapEndNode(map); n = JexUnorderedMapNextNode(n)) {
    JexSharedPtr participant, restrictions;
    ok = JexCmcpParticipantConstruct(&participant, a) != nullptr;
    // Leaving at once skips the destruct at the end of the loop body, which would touch a
    // participant that was not constructed.
    if (!ok) break;
    // The && stops before WriteRestrictions_ when the id cannot be set, and WriteRestrictions_
    // undoes itself when it fails. So restrictions holds a handle here exactly when ok is true.
    ok = JexCmcpParticipantSetId(&participant, &n->key) != nullptr &&
         WriteRestrictions_(&restrictions, static_cast<const uint32_t*>(n->value), a);
    if (ok) {
      ok = JexCmcpParticipantSetSourceRestrictions(&participant, &restrictions) != nullptr &&
           JexVectorSharedVoidPtrPushBack(&list, &participant);
      JexSharedPtrDestruct(&restrictions);
    }
    JexSharedPtrDestruct(&participant);
  }
  // Without participants the member is left unset instead of being set to an empty list.
  if (ok && list.begin != list.end) ok = JexCmcpProfileSetParticipants(profile, &list) != nullptr;
  JexVectorSharedVoidPtrDestruct(&list);
  if (!ok) JexSharedPtrDestruct(profile);
  return ok;
}

// Reads a received profile into the parameters; a later participant with
// the same id replaces the earlier one.
bool ReadProfile_(const JexSharedPtr* profile, JexCmcpCreateParameters* p) {
  JexCmcpProfileContent* c = JexCmcpBodyContent<JexCmcpProfileContent>(profile);
  // A profile without content is no error: the result is true, and hasProfile and the settings
  // stay as they were.
  if (c == nullptr) return true;
  p->hasProfile = true;
  ReadRestrictions_(&c->participantDefault, p->defaults);
  for (JexSharedPtr* h = c->participant.begin; h != c->participant.end; ++h) {
    JexCmcpParticipantContent* pc = JexCmcpBodyContent<JexCmcpParticipantContent>(h);
    // A participant without content has no id to be stored under and is passed over.
    if (pc == nullptr) continue;
    uint32_t settings[JEX_CMCP_RESTRICTION_COUNT];
    ReadRestrictions_(&pc->sourceRestrictions, settings);
    // The settings array lives on the stack for one round, which works because the call copies it
    // into a block owned by p.
    if (!JexCmcpCreateParametersSetParticipant(p, JexStringGetCStr(&pc->id), settings))
      return false;
  }
  return true;
}

// Maps a create listener's result to a reply code: 0 gives 200, 1 gives 403, 2 gives 502, 3 gives
// 460, and anything from 4 up gives 500. ServerCommand_ relies on this when it uses 4 for a
// listener that did not answer.
uint32_t CreateReplyCode_(uint32_t result) {
  static const uint32_t kCodes[] = {200, 403, 502, 460};
  return result < sizeof kCodes / sizeof kCodes[0] ? kCodes[result] : 500;
}

// 0 for a 200, 1 for no reply, 2 otherwise.
uint32_t Result_(const JexSharedPtr* reply, bool timedOut) {
  // A null reply is 1 only together with timedOut; without that flag it gives 2, the same as a
  // refusal.
  if (reply == nullptr) return timedOut ? 1 : 2;
  return JexCmcpReplyGetResult(reply) == 200 ? 0 : 2;
}

// The text stays the property of the string. Listeners get such pointers out of pending records
// and received bodies, so one that needs a text after its callback has to copy it.
const char* Text_(const JexString* s) { return JexStringGetCStr(s); }

// ---------------------------------------------------------------------------
// The controller

JexCmcpConference* Controller_(JexCmcpDialog* d) {
  // d->owner is the address of the ref member, handed over in JexCmcpConferenceConstruct, so
  // taking off the member's offset gives the object around it. Dialogs of a server conference have
  // to go through Server_, as they sit in a different structure.
  return reinterpret_cast<JexCmcpConference*>(reinterpret_cast<char*>(d->owner) -
                                              offsetof(JexCmcpConference, ref));
}

// Called through the count when the last reference is released. The block goes last, because the
// members and the allocator needed to free it are stored inside it.
void DestroyController_(JexRefCount* r) {
  JexCmcpConference* c = reinterpret_cast<JexCmcpConference*>(reinterpret_cast<char*>(r) -
                                                              offsetof(JexCmcpConference, ref));
  JexCmcpDialogDestruct(&c->dialog);
  JexCriticalSectionDestruct(&c->lock);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// What a reply handler needs: up to three texts, a number and, for a
// create, a copy of the parameters.
struct Pending_ {
  JexString text[3];
  uint32_t number;
  // Null except for a create. Owned by the record, which frees it together with the texts.
  JexCmcpCreateParameters* parameters;
  JexAllocator* allocator;
};

// Null texts are stored as empty strings, so the reply handlers can pass on all three without a
// test. Returns null, with nothing left allocated, when a string cannot be built.
Pending_* NewPending_(JexAllocator* a, const char* x, const char* y = nullptr,
                      const char* z = nullptr, uint32_t number = 0) {
  Pending_* p = static_cast<Pending_*>(JexAllocatorAllocate(a, sizeof(Pending_)));
  if (p == nullptr) return nullptr;
  const char* texts[3] = {x, y, z};
  int made = 0;
  for (; made < 3; ++made)
    if (JexStringConstructCStr(&p->text[made], texts[made] != nullptr ? texts[made] : "", a) ==
        nullptr)
      break;
  // made counts the strings that were built, and just those are undone. If the third one fails,
  // made is 2, and text[1] and then text[0] are destructed.
  if (made < 3) {
    while (made > 0) JexStringDestruct(&p->text[--made]);
    JexAllocatorDeallocate(a, p, sizeof *p);
    return nullptr;
  }
  p->number = number;
  // Has to be null from the start, because FreePending_ destructs whatever it finds here.
  // JexCmcpConferenceSendCreate fills it in afterwards.
  p->parameters = nullptr;
  p->allocator = a;
  return p;
}

// The parameters must be either null or fully constructed by the time this runs.
void FreePending_(Pending_* p) {
  for (JexString& t : p->text) JexStringDestruct(&t);
  if (p->parameters != nullptr) {
    JexCmcpCreateParametersDestruct(p->parameters);
    JexAllocatorDeallocate(p->allocator, p->parameters, sizeof *p->parameters);
  }
  JexAllocatorDeallocate(p->allocator, p, sizeof *p);
}

// Sends the body (consumed) with the reply handler and its pending record
// (freed when nothing is sent).
bool SendWith_(JexCmcpConference* c, uint32_t kind, JexSharedPtr* body, bool made,
               JexCmcpDialogReplyFunc onReply, Pending_* pending) {
  // Nothing goes out without a pending record, because the reply handlers use it without a test.
  // Once the command is sent, the record belongs to onReply, which frees it.
  bool sent = made && pending != nullptr &&
              JexCmcpDialogSendCommand(&c->dialog, kind, body, onReply, pending);
  // With made false, body may be uninitialised, so it is left alone.
  if (made) JexSharedPtrDestruct(body);
  if (!sent && pending != nullptr) FreePending_(pending);
  return sent;
}

// The listener is read and called under one hold of the lock, so JexCmcpConferenceSetListener on
// another thread waits until a running callback ends. A null listener or operation is skipped, and
// the arguments are then not evaluated. At least one argument must follow op, since the expansion
// puts a comma before __VA_ARGS__.
#define CALL_(c, op, ...)                                                    \
  do {                                                                       \
    JexCriticalSectionEnter(&(c)->lock);                                     \
    if ((c)->listener != nullptr && (c)->listener->ops->op != nullptr)       \
      (c)->listener->ops->op((c)->listener, (c), __VA_ARGS__);               \
    JexCriticalSectionLeave(&(c)->lock);                                     \
  } while (0)

// Turns the answer to a create into onCreated. The result is 0 once the peer's dialog id is known,
// 1 for a time-out or for a 200 that lacks that id, and 2 for other failures.
void OnCreateReply_(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*, bool timedOut,
                    void* data) {
  JexCmcpConference* c = Controller_(d);
  Pending_* p = static_cast<Pending_*>(data);
  uint32_t result = Result_(reply, timedOut), peer = 0;
  const char* conference = nullptr;
  if (result == 0) {
    if (!JexCmcpReplyGetPeerDialogId(reply, &peer)) {
      result = 1;
    } else {
      // Recorded before the listener is told, so the dialog already has its remote id while
      // onCreated runs.
      JexCmcpDialogSetRemoteId(d, peer);
      JexCmcpReplyContent* rc = JexCmcpBodyContent<JexCmcpReplyContent>(reply);
      // The choice is read only if its presence bit is set, and the acknowledgement only if the
      // kind matches. If either is missing, the create still counts as a success and conference
      // stays null, which the listener must be ready for.
      JexCmcpReplyChoiceRecord* choice =
          rc != nullptr && (rc->presence & JEX_CMCPREPLYCONTENT_CHOICE)
              ? JexCmcpRecord<JexCmcpReplyChoiceRecord>(&rc->choice)
              : nullptr;
      if (choice != nullptr && choice->kind == JEX_CMCPREPLYCHOICEKIND_ConferenceCreateAck) {
        JexCmcpConferenceCreateAckContent* ack =
            JexCmcpBodyContent<JexCmcpConferenceCreateAckContent>(&choice->conferenceCreateAck);
        if (ack != nullptr) conference = Text_(&ack->conference);
      }
    }
  }
  // A create that failed leaves no dialog registered under this local id.
  if (result != 0) JexCmcpManagerRemoveDialog(d->manager, d->localId);
  // conference points into the reply and the parameters belong to the pending record, so the
  // callback has to come before FreePending_.
  CALL_(c, onCreated, result, p->parameters, conference);
  FreePending_(p);
}

// text[0] is the conference id stored by JexCmcpConferenceSendModify; the reply is read for its
// result alone.
void OnModifyReply_(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*, bool timedOut,
                    void* data) {
  Pending_* p = static_cast<Pending_*>(data);
  CALL_(Controller_(d), onModified, Result_(reply, timedOut), Text_(&p->text[0]));
  FreePending_(p);
}

// Neither the reply nor the time-out flag is looked at: for the listener the conference is gone
// whatever the peer answered. The dialog is taken off the manager last, because the callback is
// reached through d.
void OnDestroyReply_(JexCmcpDialog* d, const JexSharedPtr*, JexTransaction*, bool, void* data) {
  Pending_* p = static_cast<Pending_*>(data);
  CALL_(Controller_(d), onDestroyed, Text_(&p->text[0]));
  FreePending_(p);
  JexCmcpManagerRemoveDialog(d->manager, d->localId);
}

// Reports failures only. After a 200 the listener hears nothing until the peer's meshed command
// reaches JexCmcpConferenceProcessCommand. The three texts are the destination conference, the
// destination node and the mesh id.
void OnMeshReply_(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*, bool timedOut,
                  void* data) {
  Pending_* p = static_cast<Pending_*>(data);
  uint32_t result = Result_(reply, timedOut);
  if (result != 0)  // success arrives later as meshed
    CALL_(Controller_(d), onMeshed, result, Text_(&p->text[0]), Text_(&p->text[1]),
          Text_(&p->text[2]));
  FreePending_(p);
}

// Follows OnMeshReply_, with success arriving as an unmeshed command. The closing 0 fills the
// place of the mesh version, which that command can supply and a failed request cannot.
void OnUnmeshReply_(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*, bool timedOut,
                    void* data) {
  Pending_* p = static_cast<Pending_*>(data);
  uint32_t result = Result_(reply, timedOut);
  if (result != 0)
    CALL_(Controller_(d), onUnmeshed, result, Text_(&p->text[0]), Text_(&p->text[1]),
          Text_(&p->text[2]), 0u);
  FreePending_(p);
}

// Unlike a mesh, adding a user is settled by the reply, so success is reported here as well. The
// texts are the conference and the resource; the user's id is not kept in the record.
void OnAddUserReply_(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*, bool timedOut,
                     void* data) {
  Pending_* p = static_cast<Pending_*>(data);
  CALL_(Controller_(d), onUsersAdded, Result_(reply, timedOut), Text_(&p->text[0]),
        Text_(&p->text[1]));
  FreePending_(p);
}

// Takes the conference before the node and writes a null one as an empty text.
bool MeshInfo_(JexSharedPtr* h, const char* conf, const char* node, JexAllocator* a) {
  return JexCmcpMeshInfoConstructCStr(h, conf != nullptr ? conf : "", node != nullptr ? node : "",
                                      a) != nullptr;
}

// ---------------------------------------------------------------------------
// The server conference

JexCmcpServerConference* Server_(JexCmcpDialog* d) {
  // The counterpart of Controller_ for dialogs built by JexCmcpServerConferenceConstruct, and
  // valid for those alone.
  return reinterpret_cast<JexCmcpServerConference*>(reinterpret_cast<char*>(d->owner) -
                                                    offsetof(JexCmcpServerConference, ref));
}

// Undoes the construction in reverse: the name was built after the dialog.
void DestroyServer_(JexRefCount* r) {
  JexCmcpServerConference* c = reinterpret_cast<JexCmcpServerConference*>(
      reinterpret_cast<char*>(r) - offsetof(JexCmcpServerConference, ref));
  JexStringDestruct(&c->name);
  JexCmcpDialogDestruct(&c->dialog);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// No reply handler is given, so true says that the command was sent and nothing about how the peer
// answered. As in SendWith_, body is consumed when made is true.
bool SendServer_(JexCmcpServerConference* c, uint32_t kind, JexSharedPtr* body, bool made) {
  bool sent = made && JexCmcpDialogSendCommand(&c->dialog, kind, body, nullptr, nullptr);
  if (made) JexSharedPtrDestruct(body);
  return sent;
}

// A meshInfo element without content gives an empty text, so its absence does not reach a listener
// as null.
const char* InfoConf_(const JexSharedPtr* info) {
  JexCmcpMeshInfoContent* m = JexCmcpBodyContent<JexCmcpMeshInfoContent>(info);
  return m != nullptr ? Text_(&m->conf) : "";
}
const char* InfoNode_(const JexSharedPtr* info) {
  JexCmcpMeshInfoContent* m = JexCmcpBodyContent<JexCmcpMeshInfoContent>(info);
  return m != nullptr ? Text_(&m->node) : "";
}

// Answers one command and returns the reply code, which the caller writes into the reply. The
// reply itself is touched here just to attach the acknowledgement of a create. In the cases that
// call the listener directly, a missing operation ends in 500.
uint32_t ServerCommand_(JexCmcpServerConference* c, uint32_t kind, const JexSharedPtr* body,
                        JexSharedPtr* reply) {
  JexCmcpCreateListener* l = c->createListener;
  JexAllocator* a = c->allocator;
  switch (kind) {
    case JEX_CMCPCOMMANDTYPE_ConferenceCreate: {
      JexCmcpConferenceCreateContent* cc = JexCmcpBodyContent<JexCmcpConferenceCreateContent>(body);
      JexCmcpCreateParameters p;
      // The order of the two tests matters: p is constructed only when there is a body, so this
      // return has nothing to destruct.
      if (cc == nullptr || JexCmcpCreateParametersConstruct(&p, a) == nullptr) return 500;
      bool ok = JexStringAssign(&p.name, &cc->name) != nullptr;
      if (ok && (cc->presence & JEX_CMCPCONFERENCECREATECONTENT_ID)) {
        ok = JexStringAssign(&p.id, &cc->id) != nullptr;
        p.hasId = true;
      }
      if (ok && (cc->presence & JEX_CMCPCONFERENCECREATECONTENT_PROFILE))
        ok = ReadProfile_(&cc->profile, &p);
      // 4 maps to 500, which is the answer if the call below leaves result alone.
      uint32_t result = 4;
      JexCmcpManagerCallCreateListener_(c->dialog.manager, c, &p, &result);
      if (!ok) result = 4;
      uint32_t code = CreateReplyCode_(result);
      if (code == 200) {
        JexSharedPtr ack, choice;
        // The acknowledgement carries the id as it stands in p after the listener has run, and p
        // must therefore outlive this block.
        bool acked = JexCmcpConferenceCreateAckConstruct(&ack, &p.id, a) != nullptr;
        if (acked) {
          acked = JexCmcpReplyChoiceConstructConferenceCreateAck(&choice, &ack, a) != nullptr;
          JexSharedPtrDestruct(&ack);
        }
        // A failure to build or attach the acknowledgement turns the 200 into 500, since the
        // controller takes the conference it reports from there.
        if (acked) {
          if (JexCmcpReplySetChoice(reply, &choice) == nullptr) code = 500;
          JexSharedPtrDestruct(&choice);
        } else {
          code = 500;
        }
      }
      JexCmcpCreateParametersDestruct(&p);
      return code;
    }
    case JEX_CMCPCOMMANDTYPE_ConferenceModify: {
      JexCmcpConferenceModifyContent* mc = JexCmcpBodyContent<JexCmcpConferenceModifyContent>(body);
      JexCmcpCreateParameters p;
      if (mc == nullptr || JexCmcpCreateParametersConstruct(&p, a) == nullptr) return 500;
      bool ok = JexStringAssign(&p.name, &mc->name) != nullptr &&
                JexStringAssign(&p.id, &mc->id) != nullptr;
      // A modify is about an existing conference, so the id is taken without a presence test,
      // unlike in a create.
      p.hasId = true;
      if (ok && (mc->presence & JEX_CMCPCONFERENCEMODIFYCONTENT_PROFILE))
        ok = ReadProfile_(&mc->profile, &p);
      // The listener sees the parameters only if they were read completely. A failed read gives 4,
      // just like a missing operation, and so a 500.
      uint32_t result = !ok ? 4 : l != nullptr && l->ops->onModify != nullptr
                                      ? l->ops->onModify(l, body, &p)
                                      : 4;
      JexCmcpCreateParametersDestruct(&p);
      return CreateReplyCode_(result);
    }
    case JEX_CMCPCOMMANDTYPE_ConferenceDestroy: {
      // The listener's result decides the code, but the dialog is removed either way. c is not
      // used after the removal, so nothing here depends on the manager still holding it.
      uint32_t result = l != nullptr && l->ops->onDestroy != nullptr ? l->ops->onDestroy(l, body) : 4;
      JexCmcpManagerRemoveDialog(c->dialog.manager, c->dialog.localId);
      return CreateReplyCode_(result);
    }
    case JEX_CMCPCOMMANDTYPE_Mesh: {
      JexCmcpMeshContent* m = JexCmcpBodyContent<JexCmcpMeshContent>(body);
      if (m == nullptr || l == nullptr || l->ops->onMesh == nullptr) return 500;
      JexCmcpMeshIdAttrs* ia = JexCmcpBodyAttrs<JexCmcpMeshIdAttrs>(&m->meshId);
      // An absent version is passed on as 0, so the listener cannot tell it from a version written
      // as 0.
      uint32_t version =
          ia != nullptr && (ia->presence & JEX_CMCPMESHIDATTRIBUTES_VERSION) ? ia->version : 0;
      return CreateReplyCode_(l->ops->onMesh(
          l, JexCmcpManagerGetCreateContext_(c->dialog.manager), InfoConf_(&m->source),
          InfoNode_(&m->source), InfoConf_(&m->dest), InfoNode_(&m->dest), &m->meshId, version));
    }
    case JEX_CMCPCOMMANDTYPE_Unmesh: {
      JexCmcpUnmeshContent* u = JexCmcpBodyContent<JexCmcpUnmeshContent>(body);
      if (u == nullptr || l == nullptr || l->ops->onUnmesh == nullptr) return 500;
      // The mesh id is plain text in this command, whereas a mesh carries it as an element whose
      // handle goes to onMesh.
      return CreateReplyCode_(l->ops->onUnmesh(l, InfoConf_(&u->source), InfoNode_(&u->source),
                                               InfoConf_(&u->dest), InfoNode_(&u->dest),
                                               Text_(&u->meshId)));
    }
    case JEX_CMCPCOMMANDTYPE_AddUsers: {
      JexCmcpAddUsersContent* u = JexCmcpBodyContent<JexCmcpAddUsersContent>(body);
      if (u == nullptr || l == nullptr || l->ops->onAddUser == nullptr) return 500;
      // Users go to the listener one at a time, and the first non-zero result ends the loop
      // without undoing the earlier ones. If the second of three users gives 3, the answer is 460
      // and the third is not tried. An empty list gives 200.
      for (JexSharedPtr* user = u->user.begin; user != u->user.end; ++user) {
        JexCmcpUserAttrs* ua = JexCmcpBodyAttrs<JexCmcpUserAttrs>(user);
        if (ua == nullptr) continue;
        uint32_t result =
            l->ops->onAddUser(l, Text_(&ua->conf), Text_(&ua->resource), Text_(&ua->id));
        if (result != 0) return CreateReplyCode_(result);
      }
      return 200;
    }
    // This also catches the kinds that a server conference sends itself, such as joined and
    // meshed.
    default:
      return 402;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Parameters

JexCmcpCreateParameters* JexCmcpCreateParametersConstruct(JexCmcpCreateParameters* p,
                                                          JexAllocator* a) {
  // The labels at the end undo what was built before the jump: a failed id drops the name, and a
  // failed map drops the id and then the name.
  if (JexStringConstructDefault(&p->name, a) == nullptr) return nullptr;
  if (JexStringConstructDefault(&p->id, a) == nullptr) goto undoName;
  if (JexUnorderedMapStringConstruct(&p->participants, &JexStringHash, 8, a, a) == nullptr)
    goto undoId;
  p->hasId = false;
  p->hasProfile = false;
  // 2 leaves an attribute out, so defaults that nobody fills in are written as an element without
  // restriction attributes.
  for (uint32_t& d : p->defaults) d = 2;
  p->allocator = a;
  return p;
undoId:
  JexStringDestruct(&p->id);
undoName:
  JexStringDestruct(&p->name);
  return nullptr;
}

void JexCmcpCreateParametersDestruct(JexCmcpCreateParameters* p) {
  // The blocks are freed while the nodes can still be walked; the map destruct that follows knows
  // the values as bare pointers and would lose them.
  for (ParticipantNode_* n = JexUnorderedMapBeginNode(&p->participants);
       n != JexUnorderedMapEndNode(&p->participants); n = JexUnorderedMapNextNode(n))
    JexAllocatorDeallocateArray(p->allocator, n->value, JEX_CMCP_RESTRICTION_COUNT,
                                sizeof(uint32_t));
  JexUnorderedMapStringDestruct(&p->participants);
  JexStringDestruct(&p->id);
  JexStringDestruct(&p->name);
}

bool JexCmcpCreateParametersSetParticipant(JexCmcpCreateParameters* p, const char* id,
                                           const uint32_t* settings) {
  // settings must hold JEX_CMCP_RESTRICTION_COUNT values, which are copied. An id that is already
  // there keeps its block and has it overwritten, so the last call for an id wins.
  JexString key;
  if (JexStringConstructCStr(&key, id, p->allocator) == nullptr) return false;
  ParticipantNode_* n = JexUnorderedMapStringFind(&p->participants, &key);
  bool ok = true;
  if (n == JexUnorderedMapEndNode(&p->participants)) {
    void* block =
        JexAllocatorAllocateArray(p->allocator, JEX_CMCP_RESTRICTION_COUNT, sizeof(uint32_t));
    JexVoidPtr value = block;
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> result;
    // result is filled in by the insert alone, which is why the next line tests block before it
    // looks at the node.
    if (block != nullptr) JexUnorderedMapStringInsert(&result, &p->participants, &key, &value);
    ok = block != nullptr && result.node != nullptr;
    // A block that the map did not take has no other owner and is freed at once.
    if (ok) n = result.node;
    else if (block != nullptr)
      JexAllocatorDeallocateArray(p->allocator, block, JEX_CMCP_RESTRICTION_COUNT,
                                  sizeof(uint32_t));
  }
  if (ok) memcpy(n->value, settings, JEX_CMCP_RESTRICTION_COUNT * sizeof(uint32_t));
  // Storing a participant switches hasProfile on, without which the send functions would leave the
  // whole profile out. A failure does not switch it off again.
  p->hasProfile = p->hasProfile || ok;
  JexStringDestruct(&key);
  return ok;
}

const uint32_t* JexCmcpCreateParametersGetParticipant(JexCmcpCreateParameters* p,
                                                      const char* id) {
  // Null stands for an unknown id and also for a key that could not be built. The result points
  // into the block owned by p: it ends with p, and setting the same id again changes the values
  // behind it.
  JexString key;
  if (JexStringConstructCStr(&key, id, p->allocator) == nullptr) return nullptr;
  ParticipantNode_* n = JexUnorderedMapStringFind(&p->participants, &key);
  JexStringDestruct(&key);
  return n == JexUnorderedMapEndNode(&p->participants) ? nullptr
                                                       : static_cast<const uint32_t*>(n->value);
}

// ---------------------------------------------------------------------------
// Controller

JexCmcpConference* JexCmcpConferenceConstruct(const char* name, uint32_t id,
                                              JexCmcpConferenceListener* listener,
                                              JexCmcpConnection* connection,
                                              JexCmcpManager* manager, JexAllocator* a) {
  JexCmcpConference* c =
      static_cast<JexCmcpConference*>(JexAllocatorAllocate(a, sizeof(JexCmcpConference)));
  if (c == nullptr) return nullptr;
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->allocator = a;
  c->listener = listener;
  // The count comes before the dialog, which is given its address as owner and is later traced
  // back to c through it.
  JexRefCountConstruct(&c->ref, &DestroyController_);
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) goto undoMemory;
  if (JexCmcpDialogConstruct(&c->dialog, name, id, &c->ref, connection, manager,
                             &JexCmcpConferenceProcessCommand, a) == nullptr)
    goto undoLock;
  return c;
// The members are undone by hand because DestroyController_ would also destruct the dialog, which
// was not constructed on this path.
undoLock:
  JexCriticalSectionDestruct(&c->lock);
undoMemory:
  JexAllocatorDeallocate(a, c, sizeof *c);
  return nullptr;
}

// The last release runs DestroyController_, so a caller must not use c once it has given up its
// own reference.
void JexCmcpConferenceRelease(JexCmcpConference* c) { JexRefCountRelease(&c->ref); }

void JexCmcpConferenceSetListener(JexCmcpConference* c, JexCmcpConferenceListener* listener) {
  // Taking the lock waits out a callback that is running on another thread. After the return, the
  // old listener gets no further calls from this conference, and null turns the callbacks off.
  JexCriticalSectionEnter(&c->lock);
  c->listener = listener;
  JexCriticalSectionLeave(&c->lock);
}

bool JexCmcpConferenceSendCreate(JexCmcpConference* c, const JexCmcpCreateParameters* parameters) {
  JexAllocator* a = c->allocator;
  JexSharedPtr body;
  bool made = JexCmcpConferenceCreateConstruct(&body, &parameters->name, a) != nullptr;
  if (made && parameters->hasId) made = JexCmcpConferenceCreateSetId(&body, &parameters->id);
  if (made && parameters->hasProfile) {
    JexSharedPtr profile;
    // WriteProfile_ leaves nothing in profile when it fails, so the destruct belongs inside the
    // success branch.
    made = WriteProfile_(&profile, parameters, a);
    if (made) {
      made = JexCmcpConferenceCreateSetProfile(&body, &profile) != nullptr;
      JexSharedPtrDestruct(&profile);
    }
  }
  // No texts are needed, as OnCreateReply_ works from the copied parameters.
  Pending_* p = NewPending_(a, nullptr);
  if (p != nullptr) {
    // The listener gets its own copy of what was asked.
    p->parameters = static_cast<JexCmcpCreateParameters*>(
        JexAllocatorAllocate(a, sizeof(JexCmcpCreateParameters)));
    bool copied = p->parameters != nullptr &&
                  JexCmcpCreateParametersConstruct(p->parameters, a) != nullptr;
    // Memory without constructed parameters in it has to be freed here and the pointer cleared,
    // because FreePending_ would otherwise destruct it.
    if (!copied && p->parameters != nullptr) {
      JexAllocatorDeallocate(a, p->parameters, sizeof *p->parameters);
      p->parameters = nullptr;
    }
    if (copied) {
      JexCmcpCreateParameters* q = p->parameters;
      copied = JexStringAssign(&q->name, &parameters->name) != nullptr &&
               JexStringAssign(&q->id, &parameters->id) != nullptr;
      q->hasId = parameters->hasId;
      q->hasProfile = parameters->hasProfile;
      memcpy(q->defaults, parameters->defaults, sizeof q->defaults);
      JexUnorderedMap<JexString, JexVoidPtr>* map =
          const_cast<JexUnorderedMap<JexString, JexVoidPtr>*>(&parameters->participants);
      // The participants are copied one by one into new blocks. The map values are pointers, and
      // sharing them would have both sets of parameters free the same block.
      for (ParticipantNode_* n = JexUnorderedMapBeginNode(map);
           copied && n != JexUnorderedMapEndNode(map); n = JexUnorderedMapNextNode(n))
        copied = JexCmcpCreateParametersSetParticipant(q, Text_(&n->key),
                                                       static_cast<const uint32_t*>(n->value));
    }
    // FreePending_ also drops a copy that was only partly filled. The null record then makes
    // SendWith_ send nothing and release a body that was built.
    if (!copied) {
      FreePending_(p);
      p = nullptr;
    }
  }
  return SendWith_(c, JEX_CMCPCOMMANDTYPE_ConferenceCreate, &body, made, &OnCreateReply_, p);
}

bool JexCmcpConferenceSendModify(JexCmcpConference* c, const char* conferenceId,
                             const JexCmcpCreateParameters* parameters) {
  JexAllocator* a = c->allocator;
  JexSharedPtr body;
  // The conference is named by the argument; the id and hasId in the parameters are not consulted.
  bool made = JexCmcpConferenceModifyConstructCStr(&body, conferenceId,
                                                   Text_(&parameters->name), a) != nullptr;
  if (made && parameters->hasProfile) {
    JexSharedPtr profile;
    made = WriteProfile_(&profile, parameters, a);
    if (made) {
      made = JexCmcpConferenceModifySetProfile(&body, &profile) != nullptr;
      JexSharedPtrDestruct(&profile);
    }
  }
  return SendWith_(c, JEX_CMCPCOMMANDTYPE_ConferenceModify, &body, made, &OnModifyReply_,
                   NewPending_(a, conferenceId));
}

bool JexCmcpConferenceSendDestroy(JexCmcpConference* c, const char* conferenceId) {
  JexSharedPtr body;
  bool made = JexCmcpConferenceDestroyConstructCStr(&body, conferenceId, c->allocator) != nullptr;
  // The id is kept in the record because onDestroyed has to name the conference and
  // OnDestroyReply_ does not read the reply.
  return SendWith_(c, JEX_CMCPCOMMANDTYPE_ConferenceDestroy, &body, made, &OnDestroyReply_,
                   NewPending_(c->allocator, conferenceId));
}

bool JexCmcpConferenceSendMesh(JexCmcpConference* c, const char* sourceConference,
                           const char* sourceNode, const char* destConference,
                           const char* destNode, const char* meshId, uint32_t meshVersion) {
  JexAllocator* a = c->allocator;
  JexSharedPtr source, dest, id, body;
  bool made = false;
  // The nesting follows ownership: a handle is destructed at the end of the block entered when it
  // was built. This happens on success too, since the body then has references of its own.
  if (MeshInfo_(&source, sourceConference, sourceNode, a)) {
    if (MeshInfo_(&dest, destConference, destNode, a)) {
      if (JexCmcpMeshIdConstruct(&id, meshId != nullptr ? meshId : "", a) != nullptr) {
        // The version is written even when it is 0, unlike in JexCmcpServerConferenceSendUnmeshed.
        made = JexCmcpMeshIdSetVersion(&id, meshVersion) != nullptr &&
               JexCmcpMeshConstruct(&body, &source, &dest, &id, a) != nullptr;
        JexSharedPtrDestruct(&id);
      }
      JexSharedPtrDestruct(&dest);
    }
    JexSharedPtrDestruct(&source);
  }
  // The destination is kept and not the source, because onMeshed names the destination for
  // failures and successes alike.
  return SendWith_(c, JEX_CMCPCOMMANDTYPE_Mesh, &body, made, &OnMeshReply_,
                   NewPending_(a, destConference, destNode, meshId));
}

bool JexCmcpConferenceSendUnmesh(JexCmcpConference* c, const char* sourceConference,
                             const char* sourceNode, const char* destConference,
                             const char* destNode, const char* meshId) {
  JexAllocator* a = c->allocator;
  JexSharedPtr source, dest, body;
  bool made = false;
  if (MeshInfo_(&source, sourceConference, sourceNode, a)) {
    if (MeshInfo_(&dest, destConference, destNode, a)) {
      // An unmesh names the mesh by its id text, without a version.
      made = JexCmcpUnmeshConstructCStr(&body, &source, &dest, meshId != nullptr ? meshId : "",
                                        a) != nullptr;
      JexSharedPtrDestruct(&dest);
    }
    JexSharedPtrDestruct(&source);
  }
  return SendWith_(c, JEX_CMCPCOMMANDTYPE_Unmesh, &body, made, &OnUnmeshReply_,
                   NewPending_(a, destConference, destNode, meshId));
}

bool JexCmcpConferenceSendAddUser(JexCmcpConference* c, const char* conference, const char* resource,
                              const char* id) {
  JexAllocator* a = c->allocator;
  JexSharedPtr user, body;
  JexVector<JexSharedPtr> users;
  bool made = false;
  if (JexCmcpUserConstructCStr(&user, conference != nullptr ? conference : "",
                               resource != nullptr ? resource : "", id != nullptr ? id : "",
                               a) != nullptr) {
    // The element takes a list of users; this command sends a list of one.
    if (JexVectorSharedVoidPtrConstructN(&users, 1, &user, a) != nullptr) {
      if (JexCmcpAddUsersConstruct(&body, a) != nullptr) {
        made = JexCmcpAddUsersSetUsers(&body, &users) != nullptr;
        // SendWith_ does not touch body when made is false, so an element whose list could not be
        // set has to be dropped here.
        if (!made) JexSharedPtrDestruct(&body);
      }
      JexVectorSharedVoidPtrDestruct(&users);
    }
    JexSharedPtrDestruct(&user);
  }
  return SendWith_(c, JEX_CMCPCOMMANDTYPE_AddUsers, &body, made, &OnAddUserReply_,
                   NewPending_(a, conference, resource));
}

// The process function of the controller's dialog, for what the server reports by itself. For the
// four known kinds the reply is left as it was passed in, even when the body is missing.
void JexCmcpConferenceProcessCommand(JexCmcpDialog* d, const JexSharedPtr* command,
                                     JexSharedPtr* reply) {
  JexCmcpConference* c = Controller_(d);
  const JexSharedPtr* body = JexCmcpCommandGetBody(command);
  switch (JexCmcpCommandGetKind(command)) {
    case JEX_CMCPCOMMANDTYPE_Meshed: {
      JexCmcpMeshedContent* m = JexCmcpBodyContent<JexCmcpMeshedContent>(body);
      // The 0 reports the success about which OnMeshReply_ stayed silent.
      if (m != nullptr)
        CALL_(c, onMeshed, 0u, InfoConf_(&m->dest), InfoNode_(&m->dest), Text_(&m->meshId));
      break;
    }
    case JEX_CMCPCOMMANDTYPE_Unmeshed: {
      JexCmcpUnmeshedContent* u = JexCmcpBodyContent<JexCmcpUnmeshedContent>(body);
      if (u == nullptr) break;
      // The mesh id is an element in this command, with its text in the content and the version
      // among the attributes. Either part may be missing and is then passed on as an empty text or
      // 0.
      JexCmcpMeshIdContent* ic = JexCmcpBodyContent<JexCmcpMeshIdContent>(&u->meshId);
      JexCmcpMeshIdAttrs* ia = JexCmcpBodyAttrs<JexCmcpMeshIdAttrs>(&u->meshId);
      CALL_(c, onUnmeshed, 0u, InfoConf_(&u->dest), InfoNode_(&u->dest),
            ic != nullptr ? Text_(&ic->text) : "",
            ia != nullptr && (ia->presence & JEX_CMCPMESHIDATTRIBUTES_VERSION) ? ia->version : 0u);
      break;
    }
    case JEX_CMCPCOMMANDTYPE_Joined: {
      JexCmcpJoinedAttrs* j = JexCmcpBodyAttrs<JexCmcpJoinedAttrs>(body);
      if (j != nullptr) CALL_(c, onJoined, Text_(&j->conf), Text_(&j->resource));
      break;
    }
    case JEX_CMCPCOMMANDTYPE_Left: {
      JexCmcpLeftAttrs* j = JexCmcpBodyAttrs<JexCmcpLeftAttrs>(body);
      if (j != nullptr) CALL_(c, onLeft, Text_(&j->conf), Text_(&j->resource));
      break;
    }
    default:
      JexCmcpReplySetResult(reply, 402);
  }
}

// ---------------------------------------------------------------------------
// Server conference

JexCmcpServerConference* JexCmcpServerConferenceConstruct(uint32_t id,
                                                          JexCmcpConnection* connection,
                                                          const char* sender,
                                                          JexCmcpManager* manager,
                                                          JexAllocator* a) {
  JexCmcpServerConference* c = static_cast<JexCmcpServerConference*>(
      JexAllocatorAllocate(a, sizeof(JexCmcpServerConference)));
  if (c == nullptr) return nullptr;
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->allocator = a;
  JexRefCountConstruct(&c->ref, &DestroyServer_);
  // The dialog is given no name; the sender is kept in c->name instead, as an empty text if it is
  // null.
  if (JexCmcpDialogConstruct(&c->dialog, nullptr, id, &c->ref, connection, manager,
                             &JexCmcpServerConferenceProcessCommand, a) == nullptr)
    goto undoMemory;
  if (JexStringConstructCStr(&c->name, sender != nullptr ? sender : "", a) == nullptr)
    goto undoDialog;
  return c;
// The name was not constructed when this label is reached, so DestroyServer_, which destructs it,
// cannot be used here.
undoDialog:
  JexCmcpDialogDestruct(&c->dialog);
undoMemory:
  JexAllocatorDeallocate(a, c, sizeof *c);
  return nullptr;
}

// Must be balanced by JexCmcpServerConferenceRelease; the release of the last reference runs
// DestroyServer_.
void JexCmcpServerConferenceAddRef(JexCmcpServerConference* c) { JexRefCountAddRef(&c->ref); }
void JexCmcpServerConferenceRelease(JexCmcpServerConference* c) { JexRefCountRelease(&c->ref); }

bool JexCmcpServerConferenceSendJoined(JexCmcpServerConference* c, const char* conference,
                                       const char* resource) {
  JexSharedPtr body;
  // A controller at the other end hears this as onJoined with the same conference and resource.
  bool made = JexCmcpJoinedConstructCStr(&body, conference, resource, c->allocator) != nullptr;
  return SendServer_(c, JEX_CMCPCOMMANDTYPE_Joined, &body, made);
}

bool JexCmcpServerConferenceSendLeft(JexCmcpServerConference* c, const char* conference,
                                     const char* resource) {
  JexSharedPtr body;
  // The counterpart of the joined command, heard by the controller as onLeft.
  bool made = JexCmcpLeftConstructCStr(&body, conference, resource, c->allocator) != nullptr;
  return SendServer_(c, JEX_CMCPCOMMANDTYPE_Left, &body, made);
}

bool JexCmcpServerConferenceSendMeshed(JexCmcpServerConference* c, const char* destNode,
                                       const char* destConference, const char* meshId) {
  JexSharedPtr dest, body;
  bool made = false;
  // The parameters come node first, but MeshInfo_ takes the conference first. Passing them on in
  // the order received would swap the two.
  if (MeshInfo_(&dest, destConference, destNode, c->allocator)) {
    made = JexCmcpMeshedConstructCStr(&body, &dest, meshId != nullptr ? meshId : "",
                                      c->allocator) != nullptr;
    JexSharedPtrDestruct(&dest);
  }
  return SendServer_(c, JEX_CMCPCOMMANDTYPE_Meshed, &body, made);
}

bool JexCmcpServerConferenceSendUnmeshed(JexCmcpServerConference* c, const char* destNode,
                                         const char* destConference, const char* meshId,
                                         uint32_t meshVersion) {
  JexSharedPtr dest, id, body;
  bool made = false;
  if (MeshInfo_(&dest, destConference, destNode, c->allocator)) {
    if (JexCmcpMeshIdConstruct(&id, meshId != nullptr ? meshId : "", c->allocator) != nullptr) {
      // A version of 0 means none: the attribute is left out, and the controller reads its absence
      // as 0 again. A version of 7 is written and arrives as 7.
      made = (meshVersion == 0 || JexCmcpMeshIdSetVersion(&id, meshVersion) != nullptr) &&
             JexCmcpUnmeshedConstruct(&body, &dest, &id, c->allocator) != nullptr;
      JexSharedPtrDestruct(&id);
    }
    JexSharedPtrDestruct(&dest);
  }
  return SendServer_(c, JEX_CMCPCOMMANDTYPE_Unmeshed, &body, made);
}

void JexCmcpServerConferenceProcessCommand(JexCmcpDialog* d, const JexSharedPtr* command,
                                           JexSharedPtr* reply) {
  JexCmcpServerConference* c = Server_(d);
  // A 200 leaves the result in the reply as it was passed in. Another code, such as 402 for a kind
  // the server does not handle, is logged with the command's name and then written into the reply.
  uint32_t code = ServerCommand_(c, JexCmcpCommandGetKind(command), JexCmcpCommandGetBody(command),
                                 reply);
  if (code != 200) {
    JEX_LOG_DEBUG(Log_(), "%s answered %u", JexCmcpCommandChoiceGetName(JexCmcpCommandGetKind(command)),
                  code);
    JexCmcpReplySetResult(reply, code);
  }
}

#undef CALL_
