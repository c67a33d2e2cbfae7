// Conference control on the SCIP road. While this module runs, every SCIP
// signalling stack owns a CMCP signalling stack (made by the factory the
// module gives the SCIP plug-in): constructed with it, given its first
// listening address, started before it, stopped after it and released
// with it (the CMCP objects still held elsewhere keep what is left of it
// until they go: jexcmcpsignalingstack.h).
//
// A SCIP session serves the members that join its peer's conferences as
// their owner (JexCmcpScipSessionOwner): their packets leave as "CMCP"
// genericCommands of the session, and the session's "CMCP" genericCommands
// are handed to the stack.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPSCIP_H
#define JEX_CMCP_PLUGIN_JEXCMCPSCIP_H

#include "jex/cmcp/plugin/jexcmcpsignalingstack.h"
#include "jex/scip/plugin/jexscipsessiondialog.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"

// The CMCP stack a SCIP signalling stack owns, or null (the stack was made
// while this module was not running).
JexCmcpSignalingStack* JexCmcpSignalingStackFromScip(JexScipSignalingStack* scip);

struct JexCmcpScipSessionOwner {
  JexCmcpMemberOwner base;       // first: members hold references on it
  JexScipTunnelHandler tunnel;   // the session's receiver of "CMCP" commands
  JexCriticalSection lock;       // guards session
  JexScipSession* session;       // one reference; null once detached
  JexCmcpSignalingStack* stack;  // the stack of the session's SCIP stack
  JexString self;                // our identity on this session
  JexString peer;                // the peer's identity
  JexAllocator* allocator;
};

// Serves the session (a reference is added) for the stack: installs itself
// as the session's tunnel receiver. One reference for the caller; null when
// memory runs out.
JexCmcpScipSessionOwner* JexCmcpScipSessionOwnerCreate(JexCmcpSignalingStack* stack,
                                                       JexScipSession* session,
                                                       const char* localIdentity,
                                                       const char* peerIdentity,
                                                       JexAllocator* allocator);
// Lets go of the session (its tunnel receiver is removed first); later
// sends fail. Members may keep the owner until they end.
void JexCmcpScipSessionOwnerDetach(JexCmcpScipSessionOwner* owner);
void JexCmcpScipSessionOwnerRelease(JexCmcpScipSessionOwner* owner);

// Starts and stops the factory (the module's start and stop).
void JexCmcpScipInitialize_(void);
void JexCmcpScipUninitialize_(void);

#endif
