// The device handle: one handle type behind which every local, remote and
// virtual device travels where the kind does not matter (renderer streams,
// speaker inputs, device events, participants' sources).
//
// A handle is an API object handle whose record holds a strong reference to
// the typed device object and the type code. The handle has no lock: the
// typed objects lock themselves. Each kind's unit supplies one row of
// operations for its type code (ZelkaDeviceRegisterKind_); the dispatchers
// below call through that row and answer a kind that has registered no row
// (or leaves an entry null) as they answer a kind they do not serve. Every
// dispatcher holds its own reference to the typed object for the duration
// of the call, so an application releasing its last handle meanwhile does
// not pull the object away under it.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKADEVICE_H
#define JEX_ZELKACLIENT_DEVICES_ZELKADEVICE_H

#include <stdint.h>

#include "jex/os/jexsharedptr.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "zelkaapi_device.h"

#define ZELKA_DEVICETYPE_COUNT 13

// The record behind a device handle.
struct ZelkaDevice {
  JexSharedVoidPtr object;  // strong reference to the typed object
  int32_t type;             // ZelkaDeviceType
  void* userData;           // the application's word, null at construction
  JexAllocator* allocator;  // the record's allocator
};

// One kind's operations. Each receives the typed object; null entries are
// operations the kind does not have.
struct ZelkaDeviceKindOps {
  // Id and name texts owned by the typed object; null when it has none.
  const JexString* (*getId)(void* object);
  const JexString* (*getName)(void* object);
  // True when the object now has a stream in the renderer. staticPlacement
  // is 1 for a static placement (stream swapping), 0 for a dynamic one.
  bool (*addToLocalRenderer)(void* object, const JexSharedVoidPtr* renderer,
                             int32_t staticPlacement);
  bool (*removeFromLocalRenderer)(void* object, const JexSharedVoidPtr* renderer);
  bool (*addToLocalSpeaker)(void* object, const JexSharedVoidPtr* speaker);
  bool (*removeFromLocalSpeaker)(void* object, const JexSharedVoidPtr* speaker);
  bool (*setPositionInLocalRenderer)(void* object, const JexSharedVoidPtr* renderer, int32_t x,
                                     int32_t y, uint32_t width, uint32_t height,
                                     JexTime frameInterval);
  // The label a renderer shows under the device's picture.
  const JexString* (*getPreviewLabel)(void* object);
  // A new reference to the local camera behind the object (local cameras).
  bool (*getLocalCamera)(void* object, JexSharedVoidPtr* camera);
  // Remote sources: media delivered, source removed, decoder made, sink
  // configuration changed.
  void (*addFrame)(void* object, const JexSharedPtr* mediaFrame);
  void (*disable)(void* object);
  // The codec name of the decoder made for the source.
  void (*onDecoderCreated)(void* object, const char* codecName);
  void (*updateShowParams)(void* object, uint32_t width, uint32_t height, uint32_t frameRate,
                           uint64_t flags);
};

// Runs op with a new strong handle of the API object behind a row's entry
// (a typed object whose first member is its ZelkaApiObject head); false,
// op not run, once the object is gone.
template <typename Object, typename Op>
bool ZelkaDeviceWithStrong_(void* object, Op op) {
  JexSharedVoidPtr strong;
  if (!ZelkaApiObjectPromote_(&static_cast<Object*>(object)->head, &strong)) return false;
  const bool result = op(&strong);
  JexSharedVoidPtrDestruct(&strong);
  return result;
}

// Installs the row of a type code (0 to 12). The row must outlive the
// library; installing it again replaces it. False for another code.
bool ZelkaDeviceRegisterKind_(int32_t type, const ZelkaDeviceKindOps* operations);
// The row installed for a type code; null when none is, or for another
// code (a test that installs a row of its own puts this one back).
const ZelkaDeviceKindOps* ZelkaDeviceKind_(int32_t type);

// "LocalCamera" ... "VirtualAudioSource", "Added" ... "UnexpectedEvent";
// "Unknown" for any other value.
const char* ZelkaDeviceTypeToString(int32_t type);
const char* ZelkaDeviceStateToString(int32_t state);

// Construction: fills handle with the only reference to a new record that
// shares the typed object; null (handle empty, object untouched) when
// memory runs out.
JexSharedVoidPtr* ZelkaDeviceConstruct_(JexSharedVoidPtr* handle, const JexSharedVoidPtr* object,
                                        int32_t type, JexAllocator* allocator);
// One constructor per kind that can be wrapped (no remote speaker or remote
// renderer handles are built).
JexSharedVoidPtr* ZelkaDeviceConstructFromLocalCamera(JexSharedVoidPtr* handle,
                                                      const JexSharedVoidPtr* camera,
                                                      JexAllocator* allocator);
JexSharedVoidPtr* ZelkaDeviceConstructFromLocalMicrophone(JexSharedVoidPtr* handle,
                                                          const JexSharedVoidPtr* microphone,
                                                          JexAllocator* allocator);
JexSharedVoidPtr* ZelkaDeviceConstructFromLocalMonitor(JexSharedVoidPtr* handle,
                                                       const JexSharedVoidPtr* monitor,
                                                       JexAllocator* allocator);
JexSharedVoidPtr* ZelkaDeviceConstructFromLocalWindowShare(JexSharedVoidPtr* handle,
                                                           const JexSharedVoidPtr* windowShare,
                                                           JexAllocator* allocator);
JexSharedVoidPtr* ZelkaDeviceConstructFromLocalSpeaker(JexSharedVoidPtr* handle,
                                                       const JexSharedVoidPtr* speaker,
                                                       JexAllocator* allocator);
JexSharedVoidPtr* ZelkaDeviceConstructFromLocalRenderer(JexSharedVoidPtr* handle,
                                                        const JexSharedVoidPtr* renderer,
                                                        JexAllocator* allocator);
JexSharedVoidPtr* ZelkaDeviceConstructFromRemoteCamera(JexSharedVoidPtr* handle,
                                                       const JexSharedVoidPtr* camera,
                                                       JexAllocator* allocator);
JexSharedVoidPtr* ZelkaDeviceConstructFromRemoteMicrophone(JexSharedVoidPtr* handle,
                                                           const JexSharedVoidPtr* microphone,
                                                           JexAllocator* allocator);
JexSharedVoidPtr* ZelkaDeviceConstructFromRemoteWindowShare(JexSharedVoidPtr* handle,
                                                            const JexSharedVoidPtr* windowShare,
                                                            JexAllocator* allocator);
JexSharedVoidPtr* ZelkaDeviceConstructFromVirtualVideoSource(JexSharedVoidPtr* handle,
                                                             const JexSharedVoidPtr* source,
                                                             JexAllocator* allocator);
JexSharedVoidPtr* ZelkaDeviceConstructFromVirtualAudioSource(JexSharedVoidPtr* handle,
                                                             const JexSharedVoidPtr* source,
                                                             JexAllocator* allocator);

// Plain operations (exported with the suffix Native).
bool ZelkaDeviceDerivedEqual(const ZelkaDevice* device, const ZelkaDevice* other);
// Null when the kind gives no text.
const JexString* ZelkaDeviceGetId(const ZelkaDevice* device);
const JexString* ZelkaDeviceGetName(const ZelkaDevice* device);
int32_t ZelkaDeviceGetType(const ZelkaDevice* device);
void* ZelkaDeviceGetUserData(const ZelkaDevice* device);
void ZelkaDeviceSetUserData(ZelkaDevice* device, void* userData);

// Dispatchers: false (or null, or nothing done) for a type they do not
// serve. Types served: add to renderer 0, 2, 3, 6, 8, 11; remove from
// renderer 0, 2, 3, 6, 8, 11; speaker add and remove 1, 7, 12; position 0,
// 2, 3, 6, 8, 11; preview label 0, 2, 3, 6, 8, 11; local camera 0.
bool ZelkaDeviceAddToLocalRenderer(const ZelkaDevice* device, const JexSharedVoidPtr* renderer,
                                   int32_t staticPlacement);
bool ZelkaDeviceRemoveFromLocalRenderer(const ZelkaDevice* device,
                                        const JexSharedVoidPtr* renderer);
bool ZelkaDeviceAddToLocalSpeaker(const ZelkaDevice* device, const JexSharedVoidPtr* speaker);
bool ZelkaDeviceRemoveFromLocalSpeaker(const ZelkaDevice* device, const JexSharedVoidPtr* speaker);
bool ZelkaDeviceSetPositionInLocalRenderer(const ZelkaDevice* device,
                                           const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
                                           uint32_t width, uint32_t height,
                                           JexTime frameInterval);
const JexString* ZelkaDeviceGetPreviewLabel(const ZelkaDevice* device);
// For a local camera a new reference to it in camera; otherwise camera is
// left empty and null returned.
JexSharedVoidPtr* ZelkaDeviceGetLocalCamera(JexSharedVoidPtr* camera, const ZelkaDevice* device);

// Remote-source relays (types 6, 7, 8; decoder 7 only): a type not served
// is logged at WARNING with its text and nothing else happens.
void ZelkaDeviceAddFrame_(const ZelkaDevice* device, const JexSharedPtr* mediaFrame);
void ZelkaDeviceDisable_(const ZelkaDevice* device);
void ZelkaDeviceOnDecoderCreated_(const ZelkaDevice* device, const char* codecName);
void ZelkaDeviceUpdateShowParams_(const ZelkaDevice* device, uint32_t width, uint32_t height,
                                  uint32_t frameRate, uint64_t flags);

// The record behind a handle; null (logged under api) for a null or empty
// handle.
ZelkaDevice* ZelkaDeviceOf_(const JexSharedVoidPtr* handle, const char* api);
// Whether the device copy and destruct exports take the handle: always.
// Every device kind's handle comes to them (a remote camera's from its added
// event, a virtual source's from its construct), so they refuse only what
// the handle table refuses (stale ids, destructed handles, forged ids).
bool ZelkaDeviceHandleOfAnyKind_(const JexSharedVoidPtr* handle, const char* api);

#endif
