// What the virtual sources and the virtual renderer need of their
// endpoint, kept out of their own units (whose frame and device headers
// clash with the endpoint's event header): posting a job on its executor
// and its CPU trade-off profile.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALSOURCEENDPOINT_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALSOURCEENDPOINT_H

#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

// Posts function with a set holding "pointer" = self (and "token" = token
// when token is not 0) on the endpoint's executor; false when the endpoint
// or self is gone or the job is refused.
bool ZelkaVirtualSourcePostOnEndpoint_(const JexWeakVoidPtr* endpoint,
                                       const JexWeakVoidPtr* self,
                                       ZelkaExecutorFunction function, JexAllocator* allocator,
                                       uint64_t token = 0);
// The endpoint's CPU trade-off profile; Medium (1) once it is gone.
int32_t ZelkaVirtualSourceEndpointProfile_(const JexWeakVoidPtr* endpoint);

#endif
