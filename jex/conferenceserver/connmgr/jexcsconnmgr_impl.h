// Private to the connection manager and its tests: a listener added by
// hand. Nothing in the library adds one (the conference manager is always
// reached by connecting out), so the manager-connects-in road is driven in
// tests through this. The listener opens on the manager's top transport at
// the given address (port 0 picks one), at once when the manager runs,
// else at its next start; the manager frees it at its destruct.
#ifndef JEX_CONFERENCESERVER_CONNMGR_JEXCSCONNMGR_IMPL_H
#define JEX_CONFERENCESERVER_CONNMGR_JEXCSCONNMGR_IMPL_H

#include "jex/conferenceserver/connmgr/jexcsconnmgr.h"

// NULL when the address cannot be read, memory runs out, or the listener
// cannot open on a running manager.
JexCsConnMgrListener* JexCsConnMgrAddListener_(JexCsConnMgr* mgr, const JexString* localAddress);
// The port the listener is bound to; 0 while it is not open.
uint16_t JexCsConnMgrListenerGetPort_(JexCsConnMgrListener* listener);

#endif
