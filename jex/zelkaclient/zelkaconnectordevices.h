// The connector's device and view operations that are more than a
// forwarder to the endpoint (the rest are generated rows). Each is refused
// (false) while Idle, Disabling or Dead.
#ifndef JEX_ZELKACLIENT_ZELKACONNECTORDEVICES_H
#define JEX_ZELKACLIENT_ZELKACONNECTORDEVICES_H

#include "jex/os/jexsharedptr.h"
#include "zelkaapi_connector.h"

struct ZelkaConnector;

// frame is an audio frame handle of the application; it is not kept.
bool ZelkaConnectorSendVirtualAudioSourceFrame(ZelkaConnector* connector,
                                               const JexSharedVoidPtr* source,
                                               const JexSharedVoidPtr* frame);
// The interfaces media and signalling use now, through onComplete once;
// one request at a time (false, logged, while one waits).
bool ZelkaConnectorGetActiveNetworkInterface(ZelkaConnector* connector,
                                             ZelkaConnectorOnGetActiveNetworkInterface onComplete);

#endif
