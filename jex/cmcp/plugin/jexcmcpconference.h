// CMCP conference control: the controller that asks a peer to create,
// modify and destroy conferences, to mesh and unmesh two of them and to
// add users, and the server conference that answers through the
// application's create listener and reports joined, left, meshed and
// unmeshed.
//
// A controller's dialog opens with its conferenceCreate and is removed when
// the create fails or after a destroy; a server conference's dialog is
// removed by a conferenceDestroy. Neither keeps other state.
//
// Threads. Replies and commands arrive on the signalling threads; the
// controller calls its listener under its lock, which SetListener also
// takes, so no call reaches a replaced listener.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPCONFERENCE_H
#define JEX_CMCP_PLUGIN_JEXCMCPCONFERENCE_H

#include "jex/cmcp/plugin/jexcmcpmanager.h"

// Restriction settings, in the order of the sourceRestrictions attributes
// interactiveAudio ... noninteractiveOther: 0 true, 1 false, 2 absent.
#define JEX_CMCP_RESTRICTION_COUNT 6

// What a conferenceCreate or conferenceModify carries.
struct JexCmcpCreateParameters {
  JexString name;
  JexString id;
  bool hasId;
  uint32_t defaults[JEX_CMCP_RESTRICTION_COUNT];
  JexUnorderedMap<JexString, JexVoidPtr> participants;  // id -> uint32_t[6]
  bool hasProfile;
  JexAllocator* allocator;
};
JexCmcpCreateParameters* JexCmcpCreateParametersConstruct(JexCmcpCreateParameters* p,
                                                          JexAllocator* allocator);
void JexCmcpCreateParametersDestruct(JexCmcpCreateParameters* p);
// Sets (or replaces) one participant's six settings; false when memory
// runs out.
bool JexCmcpCreateParametersSetParticipant(JexCmcpCreateParameters* p, const char* id,
                                           const uint32_t* settings);
// A participant's settings, or null.
const uint32_t* JexCmcpCreateParametersGetParticipant(JexCmcpCreateParameters* p, const char* id);

struct JexCmcpConference;
struct JexCmcpServerConference;

// The controller's listener; results: 0 success, 1 no reply (or a create
// answered without the peer's dialog number), 2 any other failure.
struct JexCmcpConferenceListener;
struct JexCmcpConferenceListenerOps {
  void (*onCreated)(JexCmcpConferenceListener* l, JexCmcpConference* c, uint32_t result,
                    const JexCmcpCreateParameters* parameters, const char* conferenceId);
  void (*onModified)(JexCmcpConferenceListener* l, JexCmcpConference* c, uint32_t result,
                     const char* conferenceId);
  void (*onDestroyed)(JexCmcpConferenceListener* l, JexCmcpConference* c, const char* conferenceId);
  void (*onMeshed)(JexCmcpConferenceListener* l, JexCmcpConference* c, uint32_t result,
                   const char* destConference, const char* destNode, const char* meshId);
  void (*onUnmeshed)(JexCmcpConferenceListener* l, JexCmcpConference* c, uint32_t result,
                     const char* destConference, const char* destNode, const char* meshId,
                     uint32_t meshVersion);
  void (*onUsersAdded)(JexCmcpConferenceListener* l, JexCmcpConference* c, uint32_t result,
                       const char* conference, const char* resource);
  void (*onJoined)(JexCmcpConferenceListener* l, JexCmcpConference* c, const char* conference,
                   const char* resource);
  void (*onLeft)(JexCmcpConferenceListener* l, JexCmcpConference* c, const char* conference,
                 const char* resource);
};
struct JexCmcpConferenceListener {
  const JexCmcpConferenceListenerOps* ops;
};

// The application's answers on the server side: 0 -> 200, 1 -> 403,
// 2 -> 502, 3 -> 460, any other -> 500.
struct JexCmcpCreateListener;
struct JexCmcpCreateListenerOps {
  uint32_t (*onCreate)(JexCmcpCreateListener* l, JexCmcpCreateParameters* parameters,
                       JexCmcpServerConference* conference);
  uint32_t (*onModify)(JexCmcpCreateListener* l, const JexSharedPtr* modify,
                       JexCmcpCreateParameters* parameters);
  uint32_t (*onDestroy)(JexCmcpCreateListener* l, const JexSharedPtr* destroy);
  uint32_t (*onMesh)(JexCmcpCreateListener* l, void* context, const char* sourceConference,
                     const char* sourceNode, const char* destConference, const char* destNode,
                     const JexSharedPtr* meshId, uint32_t meshVersion);
  uint32_t (*onUnmesh)(JexCmcpCreateListener* l, const char* sourceConference,
                       const char* sourceNode, const char* destConference, const char* destNode,
                       const char* meshId);
  uint32_t (*onAddUser)(JexCmcpCreateListener* l, const char* conference, const char* resource,
                        const char* id);
};
struct JexCmcpCreateListener {
  const JexCmcpCreateListenerOps* ops;
};

struct JexCmcpConference {
  JexRefCount ref;
  JexCmcpDialog dialog;
  JexCriticalSection lock;  // the listener and every call to it
  JexCmcpConferenceListener* listener;
  JexAllocator* allocator;
};

struct JexCmcpServerConference {
  JexRefCount ref;
  JexCmcpDialog dialog;
  JexString name;  // the sender of the commands that created it
  JexCmcpCreateListener* createListener;
  JexAllocator* allocator;
};

JexCmcpConference* JexCmcpConferenceConstruct(const char* name, uint32_t id,
                                              JexCmcpConferenceListener* listener,
                                              JexCmcpConnection* connection,
                                              JexCmcpManager* manager, JexAllocator* allocator);
void JexCmcpConferenceRelease(JexCmcpConference* c);
void JexCmcpConferenceSetListener(JexCmcpConference* c, JexCmcpConferenceListener* listener);
// Each sends one command and returns whether it was sent.
bool JexCmcpConferenceSendCreate(JexCmcpConference* c, const JexCmcpCreateParameters* parameters);
bool JexCmcpConferenceSendModify(JexCmcpConference* c, const char* conferenceId,
                             const JexCmcpCreateParameters* parameters);
bool JexCmcpConferenceSendDestroy(JexCmcpConference* c, const char* conferenceId);
bool JexCmcpConferenceSendMesh(JexCmcpConference* c, const char* sourceConference,
                           const char* sourceNode, const char* destConference,
                           const char* destNode, const char* meshId, uint32_t meshVersion);
bool JexCmcpConferenceSendUnmesh(JexCmcpConference* c, const char* sourceConference,
                             const char* sourceNode, const char* destConference,
                             const char* destNode, const char* meshId);
bool JexCmcpConferenceSendAddUser(JexCmcpConference* c, const char* conference, const char* resource,
                              const char* id);
void JexCmcpConferenceProcessCommand(JexCmcpDialog* dialog, const JexSharedPtr* command,
                                     JexSharedPtr* reply);

JexCmcpServerConference* JexCmcpServerConferenceConstruct(uint32_t id,
                                                          JexCmcpConnection* connection,
                                                          const char* sender,
                                                          JexCmcpManager* manager,
                                                          JexAllocator* allocator);
void JexCmcpServerConferenceAddRef(JexCmcpServerConference* c);
void JexCmcpServerConferenceRelease(JexCmcpServerConference* c);
bool JexCmcpServerConferenceSendJoined(JexCmcpServerConference* c, const char* conference,
                                       const char* resource);
bool JexCmcpServerConferenceSendLeft(JexCmcpServerConference* c, const char* conference,
                                     const char* resource);
bool JexCmcpServerConferenceSendMeshed(JexCmcpServerConference* c, const char* destNode,
                                       const char* destConference, const char* meshId);
bool JexCmcpServerConferenceSendUnmeshed(JexCmcpServerConference* c, const char* destNode,
                                         const char* destConference, const char* meshId,
                                         uint32_t meshVersion);
void JexCmcpServerConferenceProcessCommand(JexCmcpDialog* dialog, const JexSharedPtr* command,
                                           JexSharedPtr* reply);

#endif
