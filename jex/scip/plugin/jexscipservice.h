// The SCIP service: the endpoint's SCIP node as one service of the client
// layer. It owns one SCIP signalling stack and offers the stack's interface
// record ({self, the 32-slot table}: slot 1 the signalling connection, 6 a
// session towards a peer, 8 conference control over a session, 30 and 31
// start and stop) to whoever drives the service, so that every caller goes
// through the one stack and its one set of operations.
//
// Lifecycle. Reference counted (one reference at creation; the last release
// stops the stack if it still runs and releases it). Create -> SetDscp /
// AddListener -> Start -> ... -> Stop -> Release. Start and Stop may be
// repeated: a running service starts without effect, a stopped one stops
// without effect.
//
// Threads. Start, Stop and the reference count may be used from any
// thread; SetDscp and AddListener belong to the set-up before Start.
#ifndef JEX_SCIP_PLUGIN_JEXSCIPSERVICE_H
#define JEX_SCIP_PLUGIN_JEXSCIPSERVICE_H

#include <atomic>

#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimermanager.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexuri.h"

struct JexScipService {
  JexRefCount references;        // count 1 at creation; the last release destroys
  JexScipSignalingStack* stack;  // one reference
  std::atomic<bool> running;     // between a successful Start and Stop
  JexAllocator* allocator;
};

extern "C" {

// A service whose stack has the URI text as its user id (null: random);
// null when the stack cannot be built.
JexScipService* JexScipServiceCreate(const char* uri, JexTimerManager* timerManager,
                                     JexAllocator* allocator);
void JexScipServiceAddReference(JexScipService* service);
void JexScipServiceRelease(JexScipService* service);
// The signalling DSCP value of the listeners added afterwards (-1: none).
void JexScipServiceSetDscp(JexScipService* service, int32_t value);
// A listening address named by the local URI; false (logged by the stack)
// when no socket could be bound.
bool JexScipServiceAddListener(JexScipService* service, const JexUri* localUri,
                               const JexTransportAddress* address);
bool JexScipServiceStart(JexScipService* service);
void JexScipServiceStop(JexScipService* service);
bool JexScipServiceIsRunning(JexScipService* service);
// The stack's interface record (not referenced: valid while the service
// is), or null.
JexScipSignalingStack* JexScipServiceGetStack(JexScipService* service);
// Slot 1 of the interface: the stack's signalling connection.
JexScipSignalingConnection* JexScipServiceGetSignalingConnection(JexScipService* service);

}  // extern "C"

#endif  // JEX_SCIP_PLUGIN_JEXSCIPSERVICE_H
