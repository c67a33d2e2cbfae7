// What a device asks of the endpoint that made it: the endpoint behind its
// handle, the endpoint's lock, a job posted on its application-event
// executor, its list of audio devices that cancel echo themselves, a
// device's own state change, the resource manager's factors of a CPU
// profile, a local capture device's state and energy, and a virtual
// source's jobs and CPU profile. The endpoint defines them
// (endpoint/zelkaendpointdevicecalls.h) and fills the table below with
// them; a device holds its endpoint only through a weak handle. The table
// through which the endpoint drives a local window share is kept here too.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKADEVICEENDPOINT_H
#define JEX_ZELKACLIENT_DEVICES_ZELKADEVICEENDPOINT_H

#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

struct ZelkaEndpoint;
struct ZelkaLocalCamera;
struct ZelkaLocalMicrophone;
struct ZelkaLocalMonitor;

// The endpoint's functions a device calls, each the endpoint's function of
// the same name (ZelkaEndpointGet is get, ZelkaLocalCameraNotifyStateUpdate
// localCameraNotifyStateUpdate, and so on; zelkaendpointdevicecalls.h says
// what each does).
struct ZelkaDeviceEndpointOps {
  ZelkaEndpoint* (*get)(const JexSharedVoidPtr* handle, const char* api);
  JexCriticalSection* (*getLock)(ZelkaEndpoint* endpoint);
  bool (*executeAsync)(ZelkaEndpoint* endpoint, ZelkaExecutorFunction function,
                       const JexProperties* properties);
  bool (*isAudioDeviceWhitelisted)(ZelkaEndpoint* endpoint, const char* microphoneName,
                                   const char* speakerName);
  void (*notifyDeviceState)(const JexSharedVoidPtr* endpoint, const JexWeakVoidPtr* device,
                            int32_t type, int32_t state);
  void (*getResourceManagerFactors)(int32_t profile, JexResourceManagerParameters* out);
  void (*localCameraNotifyStateUpdate)(ZelkaLocalCamera* camera, int32_t state);
  void (*localMicrophoneNotifyStateUpdate)(ZelkaLocalMicrophone* microphone, int32_t state);
  bool (*localMicrophonePostEnergy)(ZelkaLocalMicrophone* microphone, int32_t energy);
  void (*localMonitorNotifyStateUpdate)(ZelkaLocalMonitor* monitor, int32_t state);
  bool (*virtualSourcePostOnEndpoint)(const JexWeakVoidPtr* endpoint, const JexWeakVoidPtr* self,
                                      ZelkaExecutorFunction function, JexAllocator* allocator,
                                      uint64_t token);
  int32_t (*virtualSourceEndpointProfile)(const JexWeakVoidPtr* endpoint);
};
// Set by the endpoint's module (zelkaendpoint.cpp) before the program
// starts; the endpoint's own table from then on.
void ZelkaDeviceEndpointSetOps_(const ZelkaDeviceEndpointOps* ops);
const ZelkaDeviceEndpointOps* ZelkaDeviceEndpoints_(void);

// A local window share as the endpoint uses it, registered by the window
// share module and kept here (zelkadeviceendpoint.cpp); without it no
// window can be shared (the selections are false, logged).
struct ZelkaEndpointWindowShareOps {
  // True when the handle is a local window share; a handle of another kind
  // (or a stale one) is false, its reason logged under the caller's name.
  bool (*is)(const JexSharedVoidPtr* handle, const char* api);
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
