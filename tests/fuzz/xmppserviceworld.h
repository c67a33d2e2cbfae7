// The XMPP client service the XMPP fuzz targets hand stanzas to: built once
// per process for "alice@example.org" over a TCP transport of its own and
// never connected, so that whatever it would send is refused.
#ifndef TESTS_FUZZ_XMPPSERVICEWORLD_H
#define TESTS_FUZZ_XMPPSERVICEWORLD_H

#include <stdlib.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppservice.h"

namespace jexfuzz {

// The service is created with pointers to members of this object, and the transport with one to
// the loop's engine, so an instance must stay at its address for as long as the service is used.
// There is no destructor, so nothing is torn down.
struct XmppServiceWorld {
  JexSocketTimerLoop loop;
  JexTcpTransport tcp;
  JexTimerManager timers;
  JexXmppService* service = nullptr;
  XmppServiceWorld() {
    JexAllocator* a = JexMemoryGetAllocator();
    JexSignalingInitialize();
    JexRandomInitialize();
    JexXmppInitialize();
    if (JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(), a) == nullptr)
      abort();
    JexSocketEngine* engines[] = {&loop.engine};
    if (JexTcpTransportConstruct(&tcp, engines, 1, a) == nullptr ||
        JexTimerManagerConstruct(&timers, "FuzzTimer", JexThreadGetNormalPriority(), 1, a) ==
            nullptr)
      abort();
    JexTransportAddress server, local;
    // 11 is the length of the text: nine characters of address plus ":9". The local address has
    // the same length, and its port 0 leaves the choice of port to the system.
    JexTransportAddressConstructFromName(&server, JexTcpTransportGetPlugIn(&tcp), "127.0.0.1:9",
                                         11);
    JexTransportAddressConstructFromName(&local, JexTcpTransportGetPlugIn(&tcp), "127.0.0.1:0", 11);
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, "alice@example.org", "secret",
                                 JEX_LOGINTYPE_Password, "", a);
    // Holds a pointer to server, which is therefore destructed only after the create call.
    JexXmppServiceServer where = {&server, false, "example.org"};
    service = JexXmppServiceCreate(&where, &local, &credentials, nullptr, "ZelkaUser",
                                   JEX_XMPPSERVICETYPE_Client, &timers, a);
    JexLoginCredentialsDestruct(&credentials);
    JexTransportAddressDestruct(&local);
    JexTransportAddressDestruct(&server);
    // Users can rely on service being non-null once the constructor has returned.
    if (service == nullptr) abort();
  }
};

}  // namespace jexfuzz

#endif
