// The XMPP signalling stack: the protocol stack (jexprotocolstack.h) read
// with the XMPP stream protocol, its transports and listeners, the remote
// entity of the server, the counter received requests are numbered with,
// and the answer to every received get or set iq.
//
// Model. The XMPP service builds the stack first, adds its listeners and
// transports, starts it, and asks it for the server's remote entity; the
// signalling connection owns that entity. Every received get or set iq
// reaches ProcessRequest on the socket thread: a result reply addressed
// back to the sender is made, the connection's owner may fill it (or set
// an error on it), and it is sent, so that every request gets exactly one
// answer (an unhandled ping gets an empty result).
//
// Conference control (the CMCP manager the stack embeds) is reached
// through a seam: GetCmcp gives what SetCmcp was given, and
// ProcessCommands answers bad-request while none is set.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSIGNALINGSTACK_H
#define JEX_XMPP_PLUGIN_JEXXMPPSIGNALINGSTACK_H

#include "jex/os/jexmutex.h"
#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/xmpp/plugin/jexxmppprotocol.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"

// The conference-control exchange: the replies payload for a request's
// commands payload from a peer JID to one of ours (localJid, the request's
// "to", empty when it had none); false when it has none.
typedef bool (*JexXmppCmcpProcessFunc)(void* cmcp, const char* peerJid, const char* localJid,
                                       const JexSharedPtr* commands, JexSharedPtr* replies);

struct JexXmppSignalingStack {
  JexCriticalSection lock;  // guards the request counter
  JexXmppProtocol protocol;
  JexProtocolStack stack;
  JexTransactionTimeouts timeouts;
  void* cmcp;  // the conference-control manager, null until set
  JexXmppCmcpProcessFunc cmcpProcess;
  uint32_t requestCount;  // the next received request's number, from 1
  JexTimerManager* timerManager;
  JexAllocator* allocator;
};

// Null, nothing left built, when a step fails.
JexXmppSignalingStack* JexXmppSignalingStackConstruct(JexXmppSignalingStack* s,
                                                      JexTimerManager* timerManager,
                                                      JexAllocator* allocator);
void JexXmppSignalingStackDestruct(JexXmppSignalingStack* s);
// Registers the transport (once) and listens on the local address under
// the name; false, logged, when the address cannot be bound.
bool JexXmppSignalingStackAddListener(JexXmppSignalingStack* s, const char* name,
                                      JexTransportPlugIn** transport,
                                      const JexTransportAddress* localAddress);
bool JexXmppSignalingStackStart(JexXmppSignalingStack* s);
void JexXmppSignalingStackStop(JexXmppSignalingStack* s);
// The server's remote entity on the transport at the address, under a
// random name, with one reference; null, logged, when none can be made.
JexRemoteEntity* JexXmppSignalingStackGetRemote(JexXmppSignalingStack* s,
                                                JexTransportPlugIn** transport,
                                                const JexTransportAddress* address);
uint32_t JexXmppSignalingStackGetNextRequestNumber(JexXmppSignalingStack* s);
void JexXmppSignalingStackSetCmcp(JexXmppSignalingStack* s, void* cmcp,
                                  JexXmppCmcpProcessFunc process);
void* JexXmppSignalingStackGetCmcp(JexXmppSignalingStack* s);
// The protocol stack's request callback.
void JexXmppSignalingStackProcessRequest(JexProtocolStack* stack, JexRemoteEntity* remote,
                                         JexTransaction* transaction, void* message,
                                         void* userData);
// Fills the reply to a request whose payload is conference-control
// commands: the replies, or the error bad-request when the request has no
// sender, no conference control is set or it gives no replies.
void JexXmppSignalingStackProcessCommands(JexXmppSignalingStack* s, const JexSharedPtr* request,
                                          JexSharedPtr* reply);

// 16 lower-case hex digits from 8 random bytes; false when none could be
// drawn or memory runs out.
bool JexXmppMakeRandomId(JexString* id);

// Makes an error of the condition (1 bad-request ... 24
// unexpected-request) and type the reply's payload; the stack then sends
// it as an error. False, the reply as it was, for another number or when
// out of memory.
bool JexXmppIqSetError(JexSharedPtr* reply, uint32_t condition, JexXmppStanzaErrorAttrsType type,
                       JexAllocator* allocator);

#endif
