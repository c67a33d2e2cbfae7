// Private to the endpoint client and its tests: construction on a timer
// manager that the caller drives (JexTimerManagerExecute on the test clock)
// instead of the client's own thread. The client neither starts nor stops
// that manager; it must outlive the client.
#ifndef JEX_CONFERENCESERVER_EPCLIENT_JEXCSEPCLIENT_IMPL_H
#define JEX_CONFERENCESERVER_EPCLIENT_JEXCSEPCLIENT_IMPL_H

#include "jex/conferenceserver/epclient/jexcsepclient.h"

JexCsEpClient* JexCsEpClientConstructOnTimers(
    JexCsEpClient* client, JexTimerManager* timers, const JexString* sysVersion,
    const JexString* endpointId, const JexString* endpointName, const JexString* locationTag,
    const JexString* externalAddress, const JexString* localAddress, uint32_t heartbeatTimeout,
    const JexCsProxyInfo* proxyInfo, int32_t precedence, bool enableTls,
    const JexCsEpClientCallbacks* callbacks, void* owner);

#endif
