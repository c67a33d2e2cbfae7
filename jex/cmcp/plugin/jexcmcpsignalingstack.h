// The CMCP signalling stack: CMCP carried inside another signalling
// protocol (SCIP genericCommands whose protocol is "CMCP").
//
// The stack owns a CMCP protocol, a protocol stack built on it with no
// transports of its own, and a manager. Its first tunnel binding serves
// every remote entity: outgoing packets of an entity go to the entity's
// owner (the tunnelling side's session object), which sends them tagged
// "CMCP" and reports whether they were delivered; packets the owner
// receives are handed in with JexCmcpSignalingStackProcessTunnelPacket.
// Every command and reply sent or received is logged.
//
// Lifecycle. Construct -> AddListener -> Start -> ... -> Stop -> Destruct.
// A CMCP object (a member, a subscriber, a server member, a conference) may
// outlive the owner's Destruct: the portal's membership still holds its
// member while the service stops and releases its SCIP stack, whose tunnel
// this stack is. Every stack connection (and every tunnelled packet in
// flight) holds the stack from its making to the end of its destruction,
// and the owner holds it once. Destruct stops the protocol stack, lets go
// of the manager's tables and of the owner's hold; the last hold destructs
// the manager and the protocol stack and hands the memory back through the
// owner's free function (JexCmcpSignalingStackSetFree; without one the
// owner's memory must outlive every connection). The last hold goes in
// place, except on one of the library's threads (a socket-loop, timer or
// delete thread, which the protocol stack's destruction would wait for or
// return into): there a clean-up thread of the protocol stack takes it.
// Threads. Tunnelled packets are processed on the thread that hands them
// in; sends may come from any thread. The stack has no lock of its own.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPSIGNALINGSTACK_H
#define JEX_CMCP_PLUGIN_JEXCMCPSIGNALINGSTACK_H

#include "jex/cmcp/plugin/jexcmcpmanager.h"

struct JexCmcpMemberOwner;
// Called by the owner once per SendTunnelled that it took: whether the
// packet was delivered (on SCIP: its genericCommand was answered 200).
typedef void (*JexCmcpTunnelCompletion)(void* context, bool delivered);
struct JexCmcpMemberOwnerOps {
  // The session text a member sends in its conferenceJoin; false: none.
  bool (*writeSession)(JexCmcpMemberOwner* owner, JexString* out);
  // The peer's identity (the base of a member's remote URI, and the user
  // name of connections the peer opens).
  bool (*writePeerIdentity)(JexCmcpMemberOwner* owner, JexString* out);
  // Our own identity: the member's name.
  bool (*writeLocalIdentity)(JexCmcpMemberOwner* owner, JexString* out);
  // Sends one packet tagged with the protocol name; false when it cannot
  // (the completion is then not called). Called with the remote entity's
  // lock held: the completion comes later, never from inside this call.
  bool (*sendTunnelled)(JexCmcpMemberOwner* owner, const char* protocol, const char* data,
                        JexSizeT length, JexCmcpTunnelCompletion completion, void* context);
};
// Reference counted: the implementer constructs ref with its destroy.
struct JexCmcpMemberOwner {
  const JexCmcpMemberOwnerOps* ops;
  JexRefCount ref;
};

struct JexCmcpSignalingStack {
  JexCmcpProtocol protocol;
  JexProtocolStack stack;
  JexTransactionTimeouts timeouts;  // of the tunnel binding
  JexCmcpManager manager;
  JexRefCount holds;  // one per connection and packet in flight, one for the owner
  void (*freeMemory)(JexCmcpSignalingStack* stack);  // the owner's; null: none
  JexAllocator* allocator;
};

// Null, with everything undone, when a part cannot be built. The timer
// manager runs the transactions' deadlines and the subscriptions' refreshes.
JexCmcpSignalingStack* JexCmcpSignalingStackConstruct(JexCmcpSignalingStack* stack,
                                                      JexTimerManager* timerManager,
                                                      JexAllocator* allocator);
// The owner's release (see the lifecycle above): what is left goes with
// the last connection.
void JexCmcpSignalingStackDestruct(JexCmcpSignalingStack* stack);
// Called once the stack is destructed, to free the memory it lives in.
void JexCmcpSignalingStackSetFree(JexCmcpSignalingStack* stack,
                                  void (*freeMemory)(JexCmcpSignalingStack* stack));
// The local URI of the tunnel binding; the first serves every entity.
bool JexCmcpSignalingStackAddListener(JexCmcpSignalingStack* stack, const char* uri);
bool JexCmcpSignalingStackStart(JexCmcpSignalingStack* stack);
void JexCmcpSignalingStackStop(JexCmcpSignalingStack* stack);
// A member joining the owner's peer's conference over a new tagged remote
// entity; null when none can be made.
JexCmcpMember* JexCmcpSignalingStackCreateMember(JexCmcpSignalingStack* stack,
                                                 const char* conferenceId,
                                                 JexCmcpMemberOwner* owner, const char* meshId,
                                                 uint32_t meshVersion);
// A conference controller over the remote entity (a reference is added for
// its connection); null when it cannot be made.
JexCmcpConference* JexCmcpSignalingStackCreateConference(JexCmcpSignalingStack* stack,
                                                         JexRemoteEntity* remote,
                                                         JexCmcpConferenceListener* listener);
void JexCmcpSignalingStackSetJoinListener(JexCmcpSignalingStack* stack,
                                          JexCmcpJoinListener* listener);
void JexCmcpSignalingStackSetSubscribeListener(JexCmcpSignalingStack* stack,
                                               JexCmcpSubscribeListener* listener);
// A packet the owner received (text up to its NUL); the owner names the
// entity a new peer gets.
void JexCmcpSignalingStackProcessTunnelPacket(JexCmcpSignalingStack* stack,
                                              JexCmcpMemberOwner* owner, const char* text);

// The protocol stack's request handler.
void JexCmcpSignalingStackOnRequest_(JexProtocolStack* stack, JexRemoteEntity* remote,
                                     JexTransaction* transaction, void* message, void* data);
// One DEBUG line per command ("Request %u <%s> %s %s. (Dialog %u/%u)").
void JexCmcpSignalingStackLogCommands_(const JexCmcpCommands* commands, uint32_t transaction,
                                       const char* remoteUri, bool outgoing);
// One line per reply (ERROR with the code's name unless 2xx), or the
// version mismatch at ERROR.
void JexCmcpSignalingStackLogReplies_(const JexCmcpReplies* replies, uint32_t transaction,
                                      uint32_t kind, const char* remoteUri, bool outgoing);

#endif
