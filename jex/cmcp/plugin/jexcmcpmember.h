// The CMCP member: the requesting side of one conference membership.
//
// Join sends conferenceJoin; a 200 reply carrying the peer's dialog number
// moves to Joined, where the peer's conferenceAccept starts the three
// package subscriptions ("participant", "selectedparticipant" and, with a
// mesh id, "mesh") and conferenceReject ends the member. Each notification
// is read by its package's parser and reaches the listener as a roster,
// selected-participant or mesh event (a notification that does not parse
// is answered 471 and reaches nobody). Leave stops the
// subscriptions that run and sends conferenceLeave; the member ends with a
// left event when every part is done. Everything the peer says reaches the
// application as events, delivered one at a time in the order they were
// queued, never while a lock of the member is held.
//
// States: 0 New, 1 Joining, 2 Joined (waiting for the peer's decision), 3
// LeavePending (Leave while Joining), 4 Accepted, 5 Leaving, 6 Ended. The
// member leaves the manager's dialog table once, on entering Ended.
//
// Join results: 0 accepted; 1 no reply; 2 exchange failed or a 200 without
// the peer's dialog number; 3 refused (403 or conferenceReject); 4 460; 5
// 560; 6 461; 7 465; 8 466; 9 any other 4xx; 10 any other code. End reasons
// of the peer's conferenceLeave: 901 -> 4, 902 -> 5, 904 -> 3, else 2.
//
// Threads. Lock A guards the state, the fields and the event queue; lock B
// guards the listener and serialises delivery; A is never held while the
// listener runs.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPMEMBER_H
#define JEX_CMCP_PLUGIN_JEXCMCPMEMBER_H

#include "jex/cmcp/plugin/jexcmcppackages.h"
#include "jex/cmcp/plugin/jexcmcpsubscriber.h"
#include "jex/utils/jexlist.h"

#define JEX_CMCPMEMBERSTATE_New 0u
#define JEX_CMCPMEMBERSTATE_Joining 1u
#define JEX_CMCPMEMBERSTATE_Joined 2u
#define JEX_CMCPMEMBERSTATE_LeavePending 3u
#define JEX_CMCPMEMBERSTATE_Accepted 4u
#define JEX_CMCPMEMBERSTATE_Leaving 5u
#define JEX_CMCPMEMBERSTATE_Ended 6u

// The application's listener; every operation may be null.
struct JexCmcpMemberListenerOps {
  void (*onJoinResult)(JexCmcpMemberListener* l, JexCmcpMember* m, uint32_t reason);
  void (*onLeft)(JexCmcpMemberListener* l, JexCmcpMember* m, bool clean);
  void (*onEnded)(JexCmcpMemberListener* l, JexCmcpMember* m, uint32_t reason);
  // The whole roster, then its changes (lists borrowed for the call).
  void (*onRoster)(JexCmcpMemberListener* l, JexCmcpMember* m,
                   const JexVector<JexRosterMember>* joined);
  void (*onRosterChange)(JexCmcpMemberListener* l, JexCmcpMember* m,
                         const JexVector<JexRosterMember>* joined,
                         const JexVector<JexRosterMember>* updated,
                         const JexVector<JexRosterMember>* left);
  // The ids of the selected participants, in order.
  void (*onSelectedParticipants)(JexCmcpMemberListener* l, JexCmcpMember* m, const JexString* ids,
                                 JexSizeT count);
  // The whole mesh, then its changes (members made with a mesh id only).
  void (*onMesh)(JexCmcpMemberListener* l, JexCmcpMember* m,
                 const JexVector<JexCmcpMeshNode>* added);
  void (*onMeshChange)(JexCmcpMemberListener* l, JexCmcpMember* m,
                       const JexVector<JexCmcpMeshNode>* added,
                       const JexVector<JexCmcpMeshNode>* updated,
                       const JexVector<JexString>* removed);
  void (*onGenericData)(JexCmcpMemberListener* l, JexCmcpMember* m, const char* source,
                        const char* destination, const char* protocol, const char* content);
};
struct JexCmcpMemberListener {
  const JexCmcpMemberListenerOps* ops;
};

// Three optional booleans of a conferenceUpdate.
struct JexConferenceUpdateFlags {
  bool recording, hasRecording;
  bool hidden, hasHidden;
  bool selectable, hasSelectable;
};

struct JexCmcpMember {
  JexCriticalSection lockA;
  JexCriticalSection lockB;
  JexRefCount ref;
  JexCmcpDialog dialog;
  JexCmcpSubscriberSink sink;  // given to the subscriptions
  JexString conferenceId;
  JexString meshId;
  uint32_t meshVersion;
  JexString session;
  JexString localConferenceId;
  JexString displayText;
  uint32_t participantType;
  JexString metaData;
  bool mesh;
  JexConferenceUpdateFlags pendingUpdate;
  bool updating;  // a conferenceUpdate is being sent
  JexList events;  // queued event records, oldest first
  bool busy;       // an event is being delivered
  JexCmcpSubscriber* subscriptions[3];  // participant, selected, mesh (or null)
  uint32_t state;
  uint32_t pending;  // parts of a leave in progress
  bool clean;
  uint32_t ghostMode;
  JexCmcpMemberListener* listener;  // under lock B
  JexAllocator* allocator;
};

// Made by the manager (JexCmcpManagerCreateMember); one reference for the
// caller.
JexCmcpMember* JexCmcpMemberConstruct(const char* name, uint32_t id, const char* conferenceId,
                                      const char* meshId, uint32_t meshVersion,
                                      const char* session, JexCmcpConnection* connection,
                                      JexCmcpManager* manager, JexAllocator* allocator);
void JexCmcpMemberAddRef(JexCmcpMember* m);
void JexCmcpMemberRelease(JexCmcpMember* m);

bool JexCmcpMemberJoin(JexCmcpMember* m, JexCmcpMemberListener* listener);
bool JexCmcpMemberLeave(JexCmcpMember* m);
void JexCmcpMemberClose(JexCmcpMember* m);
// One conferenceShow of the source in state on, carrying the show
// parameters element (a JexProtocolShowParameters handle: the size, frame
// rate and the rest the viewer shows it at) when given and set, so that the
// peer can send the source at that size.
bool JexCmcpMemberShowSource(JexCmcpMember* m, const char* sourceId,
                             const JexSharedPtr* params = nullptr);
bool JexCmcpMemberSetSourceAuto(JexCmcpMember* m, const char* sourceId);
// One conferenceShow of the source in state off: the peer stops sending it.
bool JexCmcpMemberHideSource(JexCmcpMember* m, const char* sourceId);
bool JexCmcpMemberShowSelectedAudio(JexCmcpMember* m, uint32_t count);
// Generations 0 to 95: entry i names generation ids[i] (i when ids is null;
// 96 and above are ignored, a later entry for the same generation wins); it
// is off when its on flag (or, without flags, the default) is false, and
// carries parameters[i] when on and that handle is set. Generations without
// an entry are sent as off only with includeMissing. One
// conferenceShowSelected {video {generations}}.
bool JexCmcpMemberShowSelectedGenerations(JexCmcpMember* m, const uint32_t* ids,
                                          const bool* onFlags, bool defaultOn,
                                          const JexSharedPtr* parameters, JexSizeT count,
                                          bool includeMissing);
// 1 hides the self view, 2 shows it only without another, anything else
// shows it.
bool JexCmcpMemberSetSelfViewPolicy(JexCmcpMember* m, uint32_t value);
bool JexCmcpMemberSetDynamicViewPolicy(JexCmcpMember* m, bool showEvenIfStaticallyViewed);
bool JexCmcpMemberSetBlocks(JexCmcpMember* m, const JexVector<JexString>* on,
                            const JexVector<JexString>* off);
// 1 to 4, anything else becomes 0; any state.
bool JexCmcpMemberSetParticipantType(JexCmcpMember* m, uint32_t value);
bool JexCmcpMemberSetMetaData(JexCmcpMember* m, const char* text);
bool JexCmcpMemberSetLocalConferenceId(JexCmcpMember* m, const char* text);
bool JexCmcpMemberSendGenericData(JexCmcpMember* m, const char* source, const char* destination,
                                  const char* protocol, const char* content);
bool JexCmcpMemberSetDisplayText(JexCmcpMember* m, const char* text);
bool JexCmcpMemberSetGhostMode(JexCmcpMember* m, uint32_t value);
bool JexCmcpMemberUpdate(JexCmcpMember* m, const JexConferenceUpdateFlags* flags);
uint32_t JexCmcpMemberGetState(JexCmcpMember* m);

void JexCmcpMemberProcessCommand(JexCmcpDialog* dialog, const JexSharedPtr* command,
                                 JexSharedPtr* reply);
void JexCmcpMemberProcessDecision(JexCmcpMember* m, uint32_t kind, JexSharedPtr* reply);
void JexCmcpMemberLeavePartDone(JexCmcpMember* m, bool clean);

#endif
