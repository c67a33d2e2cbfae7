// The transport manager: the process-wide registry in which transport
// plug-ins are found by their address type ("TCP", "UDP", "TLS",
// "PROXY-SIG"), compared without regard to ASCII case.
//
// Registration does not take ownership: a plug-in must be unregistered
// before it is destructed, and the pointer a lookup returns is not counted,
// so a plug-in must outlive its users. All operations may be called from
// any thread; each holds the manager's critical section (a leaf lock: no
// other lock is taken under it, and no plug-in operation is called under it
// except the address-type text).
#ifndef JEX_TRANSPORT_JEXTRANSPORTMANAGER_H
#define JEX_TRANSPORT_JEXTRANSPORTMANAGER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexstring.h"

struct JexTransportManager {
  JexCriticalSection lock;
  JexUnorderedMap<JexString, void*> transports;  // lower-cased address type -> JexTransportPlugIn**
  JexAllocator* allocator;
  bool constructed;
};

// A manager of one's own (the process-wide one is built by the module).
JexTransportManager* JexTransportManagerConstruct(JexTransportManager* manager,
                                                  JexAllocator* allocator);
void JexTransportManagerDestruct(JexTransportManager* manager);

// The process-wide manager; usable between JexTransportManagerInitialize
// and JexTransportManagerUninitialize.
JexTransportManager* JexTransportManagerGetDefault(void);

// Registers under the plug-in's lower-cased address type. False when the
// type is taken (warning, the first registration stays) or memory runs out.
bool JexTransportManagerRegisterTransport(JexTransportManager* manager,
                                          JexTransportPlugIn** plugIn);
// The plug-in registered for the type in any letter case; null (logged)
// when none is.
JexTransportPlugIn** JexTransportManagerGetTransport(JexTransportManager* manager,
                                                     const char* type);
// Removes the plug-in's registration; a type held by another plug-in stays
// (warning).
void JexTransportManagerUnregisterTransport(JexTransportManager* manager,
                                            JexTransportPlugIn** plugIn);

// The JexTransportManager module entry: registers the "JexTransportManager"
// category and builds the process-wide manager with the default allocator.
bool JexTransportManagerInitialize(void);
void JexTransportManagerUninitialize(void);

#endif
