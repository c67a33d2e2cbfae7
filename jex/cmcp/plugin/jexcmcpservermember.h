// The CMCP server member: the answering side of one conference membership.
//
// The manager makes one for a conferenceJoin that names no dialog of ours
// while a join listener is set, and hands it the join. The member copies
// the join, asks the join listener (which may Accept at once or later, or
// Reject), sends conferenceAccept once both the listener and Accept said
// yes, handles the peer's conferenceUpdate, conferenceShow,
// conferenceShowSelected and genericCommand while Joined, and ends with
// either side's conferenceLeave or Terminate.
//
// States: 0 New, 1 Authorizing, 2 Accepted (Accept came while the listener
// was still deciding), 3 WaitAccept, 4 Joined, 5 Leaving, 6 Terminated.
// Terminated is final: the member leaves both manager tables once, on the
// way in, and its handler is released then.
//
// Package documents (participant, selected participants, mesh) are written
// by the application and handed in as text; each goes to the server
// subscriber that subscribed to that package of this membership.
//
// Threads. Commands arrive on the signalling threads, the application calls
// on its own. The lock guards the state, the copied join fields, the
// handler and the sinks; it is never held while the handler, a sink, the
// join listener or the manager is called, and the handler is called with
// a reference taken under the lock.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPSERVERMEMBER_H
#define JEX_CMCP_PLUGIN_JEXCMCPSERVERMEMBER_H

#include "jex/cmcp/plugin/jexcmcpmanager.h"
#include "jex/cmcp/plugin/jexcmcppackages.h"

#define JEX_CMCPSERVERMEMBERSTATE_New 0u
#define JEX_CMCPSERVERMEMBERSTATE_Authorizing 1u
#define JEX_CMCPSERVERMEMBERSTATE_Accepted 2u
#define JEX_CMCPSERVERMEMBERSTATE_WaitAccept 3u
#define JEX_CMCPSERVERMEMBERSTATE_Joined 4u
#define JEX_CMCPSERVERMEMBERSTATE_Leaving 5u
#define JEX_CMCPSERVERMEMBERSTATE_Terminated 6u

// One generation of a conferenceShowSelected, in document order.
struct JexCmcpGenerationEntry {
  uint32_t id;
  bool on;
  const JexSharedPtr* params;  // the generation's show parameters, or null
};

// The application's side of a membership; every operation may be null.
struct JexCmcpServerMemberHandlerOps {
  void (*onTerminated)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m, uint32_t reason);
  void (*onLeft)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m);
  void (*onUpdate)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m);
  // Show results: 0 -> 200, 1 -> 463, 2 -> 403, 3 -> 501, 4 -> 500.
  uint32_t (*onShow)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m,
                     const JexSharedPtr* show, const JexSharedPtr* params);
  bool (*onGenerations)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m,
                        const JexCmcpGenerationEntry* entries, JexSizeT count);
  void (*onAudioCount)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m, uint32_t count);
  uint32_t (*onHide)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m,
                     const JexSharedPtr* show);
  void (*onSelfViewPolicy)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m, uint32_t value);
  void (*onDynamicViewPolicy)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m, bool value);
  void (*onBlocks)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m,
                   const JexVector<JexString>* on, const JexVector<JexString>* off);
  // 10 to 12: the current roster, selected participants (in order) and
  // mesh, appended to the empty list given; pushed when a subscriber
  // attaches. False when there is none.
  bool (*getRoster)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m,
                    JexVector<JexRosterMember>* roster);
  bool (*getSelectedParticipants)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m,
                                  JexVector<JexRosterMember>* selected);
  bool (*getMesh)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m,
                  JexVector<JexCmcpMeshNode>* nodes);
  void (*onGenericData)(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m, const char* source,
                        const char* destination, const char* protocol, const char* content);
};
// Reference counted: the implementer constructs ref with its destroy.
struct JexCmcpServerMemberHandler {
  const JexCmcpServerMemberHandlerOps* ops;
  JexRefCount ref;
};

struct JexCmcpServerMember {
  JexCriticalSection lock;
  JexRefCount ref;
  JexCmcpDialog dialog;
  JexString name;  // the connection's user name, else the commands' sender
  JexString session;
  JexString conferenceId;
  JexString meshId;
  uint32_t meshVersion;
  JexString localConferenceId;
  JexString displayText;
  uint32_t participantType;  // 0, or 1 to 4
  JexString metaData;
  uint32_t state;  // JEX_CMCPSERVERMEMBERSTATE_*
  uint32_t ghostMode;
  bool recording;
  bool hidden;
  bool selectable;
  bool selectedById;
  JexCmcpServerMemberHandler* handler;     // one reference, or null
  JexCmcpServerSubscriber* rosterSink;     // one reference each, or null
  JexCmcpServerSubscriber* selectedSink;
  JexCmcpServerSubscriber* meshSink;
  JexAllocator* allocator;
};

// A new member (one reference for the caller) in state New; null when
// memory runs out. Called by the manager only.
JexCmcpServerMember* JexCmcpServerMemberConstruct(uint32_t id, JexCmcpConnection* connection,
                                                  const char* sender, JexCmcpManager* manager,
                                                  JexAllocator* allocator);
void JexCmcpServerMemberAddRef(JexCmcpServerMember* m);
void JexCmcpServerMemberRelease(JexCmcpServerMember* m);

// The command handler of the member's dialog.
void JexCmcpServerMemberProcessCommand(JexCmcpDialog* dialog, const JexSharedPtr* command,
                                       JexSharedPtr* reply);
void JexCmcpServerMemberProcessJoin(JexCmcpServerMember* m, const JexSharedPtr* join,
                                    JexSharedPtr* reply);
void JexCmcpServerMemberProcessLeave(JexCmcpServerMember* m, const JexSharedPtr* leave,
                                     JexSharedPtr* reply);

// The application's operations. Accept, Reject and Leave return false in a
// state where they do not apply (logged).
bool JexCmcpServerMemberAccept(JexCmcpServerMember* m);
bool JexCmcpServerMemberReject(JexCmcpServerMember* m);
// Leave reasons 0 to 4 send the codes 901 to 905, any other 900. A leave
// that cannot be sent ends the member at once (OnLeft) and returns false.
bool JexCmcpServerMemberLeave(JexCmcpServerMember* m, uint32_t reason);
// Ends with end reason 5, sending nothing. Always true.
bool JexCmcpServerMemberTerminate(JexCmcpServerMember* m);
bool JexCmcpServerMemberSendGenericData(JexCmcpServerMember* m, const char* source,
                                        const char* destination, const char* protocol,
                                        const char* content);
// Package notifications to the subscribed peer: false unless Joined with
// that package's subscriber set, or when the package cannot be written.
// The whole roster (an empty one sends nothing and gives true):
bool JexCmcpServerMemberNotifyRoster(JexCmcpServerMember* m,
                                     const JexVector<JexRosterMember>* roster);
// Its changes (nothing is sent when all three are empty; any may be null):
bool JexCmcpServerMemberNotifyRosterChange(JexCmcpServerMember* m,
                                           const JexVector<JexRosterMember>* joined,
                                           const JexVector<JexRosterMember>* updated,
                                           const JexVector<JexRosterMember>* left);
// The selected participants, in order (named by id after SetSelectedById):
bool JexCmcpServerMemberNotifySelectedParticipants(JexCmcpServerMember* m,
                                                   const JexRosterMember* selected, JexSizeT count);
// Changes of the mesh (any list may be null):
bool JexCmcpServerMemberNotifyConferenceFoci(JexCmcpServerMember* m,
                                             const JexVector<JexCmcpMeshNode>* added,
                                             const JexVector<JexCmcpMeshNode>* updated,
                                             const JexVector<JexString>* removed);
uint32_t JexCmcpServerMemberGetState(JexCmcpServerMember* m);
// Copies of the join's texts (empty when absent); false when memory runs out.
bool JexCmcpServerMemberGetConferenceId(JexCmcpServerMember* m, JexString* out);
bool JexCmcpServerMemberGetDisplayText(JexCmcpServerMember* m, JexString* out);
uint32_t JexCmcpServerMemberGetGhostMode(JexCmcpServerMember* m);
bool JexCmcpServerMemberGetRecording(JexCmcpServerMember* m);
bool JexCmcpServerMemberGetHidden(JexCmcpServerMember* m);
bool JexCmcpServerMemberGetSelectable(JexCmcpServerMember* m);

// Package subscribers attach here; the member pushes the handler's current
// roster, selection or mesh (a full mesh package) at once.
void JexCmcpServerMemberSetRosterSink(JexCmcpServerMember* m, JexCmcpServerSubscriber* sink);
void JexCmcpServerMemberSetSelectedSink(JexCmcpServerMember* m, JexCmcpServerSubscriber* sink);
void JexCmcpServerMemberSetMeshSink(JexCmcpServerMember* m, JexCmcpServerSubscriber* sink);

// Whether the member's conference id is exactly the text (the manager's
// lookup).
bool JexCmcpServerMemberHasConference_(JexCmcpServerMember* m, const char* conferenceId);

// The names of the session end reasons ("Connection failure" ... "Other",
// "?" beyond).
const char* JexCmcpEndReasonGetName(uint32_t reason);

#endif
