// What the virtual sources and the virtual renderer need of their
// endpoint, kept out of their own units (whose frame and device headers
// clash with the endpoint's event header): posting a job on its executor
// and its CPU trade-off profile, the virtualSourcePostOnEndpoint and
// virtualSourceEndpointProfile entries of ZelkaDeviceEndpoints_().
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALSOURCEENDPOINT_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALSOURCEENDPOINT_H

#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"

#endif
