// Conference control carried over XMPP for the demo: a CMCP manager's
// commands to a peer JID travel as set iqs of the signalling connection
// (JexXmppPeerSendCommands), and the commands a peer sends reach the
// manager through the signalling stack's conference-control seam.
//
// Model. One ZelkaDemoCmcpEndpoint per side: it owns nothing but a map of
// CMCP connections, one per peer JID, made on first use and kept until the
// endpoint goes (so that a peer's member and subscriber dialogs share the
// connection their manager files them under). Attach sets the stack's
// seam, Detach clears it. The signalling connection and the stack are the
// caller's and outlive the endpoint; the manager is the caller's too, and
// is destructed before the endpoint goes (its dialogs use the endpoint's
// connections).
//
// Threads. Commands arrive on the socket thread; connections may be asked
// for on any. The endpoint's lock guards its map only and is never held
// while the manager runs.
#ifndef DEMO_HOST_ZELKADEMOCMCP_H
#define DEMO_HOST_ZELKADEMOCMCP_H

#include "jex/cmcp/plugin/jexcmcpmanager.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"

typedef struct ZelkaDemoCmcpEndpoint ZelkaDemoCmcpEndpoint;

// An endpoint for the manager over the connection, signed as localUri;
// null when out of memory.
ZelkaDemoCmcpEndpoint* ZelkaDemoCmcpEndpointCreate(JexCmcpManager* manager,
                                                   JexXmppSignalingConnection* connection,
                                                   const char* localUri);
// Detaches it when attached and releases every connection it made.
void ZelkaDemoCmcpEndpointDestroy(ZelkaDemoCmcpEndpoint* endpoint);
// Routes the stack's received commands to the manager.
void ZelkaDemoCmcpEndpointAttach(ZelkaDemoCmcpEndpoint* endpoint, JexXmppSignalingStack* stack);
void ZelkaDemoCmcpEndpointDetach(ZelkaDemoCmcpEndpoint* endpoint);
// The connection to a peer JID (borrowed: the endpoint keeps it); null
// for an empty JID or when out of memory.
JexCmcpConnection* ZelkaDemoCmcpEndpointGetConnection(ZelkaDemoCmcpEndpoint* endpoint,
                                                      const char* peerJid);
// Every commands or replies element the endpoint sends or receives, as
// XML text (outgoing: this side sent it; request: a commands element). Set
// before Attach; called on the thread of the exchange.
typedef void (*ZelkaDemoCmcpTrace)(void* context, bool request, bool outgoing, const char* peer,
                                   const char* xml);
void ZelkaDemoCmcpEndpointSetTrace(ZelkaDemoCmcpEndpoint* endpoint, ZelkaDemoCmcpTrace trace,
                                   void* context);
// The peer JID of a connection the endpoint made.
const char* ZelkaDemoCmcpConnectionGetPeer(JexCmcpConnection* connection);

#endif
