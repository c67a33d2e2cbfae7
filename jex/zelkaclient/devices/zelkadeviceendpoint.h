// What a device asks of the endpoint that made it: the endpoint behind its
// handle, the endpoint's lock, a job posted on its application-event
// executor, its list of audio devices that cancel echo themselves, a
// device's own state change, the resource manager's factors of a CPU
// profile, and the table through which the endpoint drives a local window
// share. The endpoint defines them; a device holds its endpoint only
// through a weak handle.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKADEVICEENDPOINT_H
#define JEX_ZELKACLIENT_DEVICES_ZELKADEVICEENDPOINT_H

#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

struct ZelkaEndpoint;

// The endpoint behind a handle; null (logged under api) for a null handle or
// an object not constructed.
ZelkaEndpoint* ZelkaEndpointGet(const JexSharedVoidPtr* handle, const char* api);

// The lock that guards the endpoint's record; a device takes it around a
// change that must not run twice at once (a pairing for echo
// cancellation).
JexCriticalSection* ZelkaEndpointGetLock_(ZelkaEndpoint* endpoint);

// Queues a job with a copy of `properties` on the application-event
// executor; false when it cannot be queued, and without queuing after
// Disable unless the set holds "portalService".
bool ZelkaEndpointExecuteAsync(ZelkaEndpoint* endpoint, ZelkaExecutorFunction function,
                               const JexProperties* properties);

// True when one entry is contained in both names (byte-wise, case
// matters).
bool ZelkaEndpointIsAudioDeviceWhitelisted(ZelkaEndpoint* endpoint, const char* microphoneName,
                                           const char* speakerName);

// What a local device tells its endpoint (handle) about itself: type is
// the device's ZELKA_DEVICETYPE_ (camera, microphone, monitor, window
// share, speaker), relayed as ZelkaEndpointOnLocalDeviceEvent does; a
// device that is gone, an empty endpoint and other types are ignored.
void ZelkaEndpointNotifyDeviceState_(const JexSharedVoidPtr* endpoint,
                                     const JexWeakVoidPtr* device, int32_t type, int32_t state);

// The resource manager's factors of the profile: the default source limits
// and bit rates, and the profile's CPU settings. INFO "Use %s CPU Profile".
void ZelkaEndpointGetResourceManagerFactors_(int32_t profile, JexResourceManagerParameters* out);

// A local window share as the endpoint uses it, registered by the window
// share module; without it no window can be shared (the selections are
// false, logged).
struct ZelkaEndpointWindowShareOps {
  const char* (*name)(const JexSharedVoidPtr* share);
  void (*setSelected)(const JexSharedVoidPtr* share, bool selected);
  bool (*setMinFrameInterval)(const JexSharedVoidPtr* share, int64_t interval);
  bool (*addToLocalRenderer)(const JexSharedVoidPtr* share, const JexSharedVoidPtr* renderer);
  bool (*removeFromLocalRenderer)(const JexSharedVoidPtr* share,
                                  const JexSharedVoidPtr* renderer);
  // A new CPU trade-off profile: the bit-rate percentage, then the
  // resource manager's configuration for the profile and CPU headroom
  // (percent), then a reconfiguration; false when the share refuses one of
  // them. May be null (the share is then not reconfigured).
  bool (*reconfigureCapability)(const JexSharedVoidPtr* share, uint32_t maxBitRatePercentage,
                                int32_t profile, float cpuHeadroom);
};
void ZelkaEndpointSetWindowShareOps(const ZelkaEndpointWindowShareOps* ops);
// The registered table, or null.
const ZelkaEndpointWindowShareOps* ZelkaEndpointGetWindowShareOps_(void);

#endif
