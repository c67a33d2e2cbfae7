/*
 * Routes calls on a kind-neutral device record to the typed object behind it. The kinds' units
 * install operation rows in a table indexed by type code; a dispatcher tests the type against its
 * mask, loads the row, takes a temporary reference to the object and calls the entry. Getters and
 * renderer or speaker operations hand back the entry's result, while the remote-source relays
 * return nothing and log a warning when no entry ran. Records are built around a copied object
 * reference and torn down by one deleter. A kind's row has to be installed before its operations
 * can reach the object.
 */
#include "jex/zelkaclient/devices/zelkadevice.h"

#include "jex/zelkaclient/devices/zelkarendererstreams.h"

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

JexLogCategory DeviceCategory() { return JexLogRegisterCategory("ZelkaDevice", "Device handles"); }

// Indexed by type code, so the order must follow the ZELKA_DEVICETYPE values. The array has a
// fixed size: a forgotten text would still compile and leave a null pointer at the end, which
// would then reach the log's %s.
const char* const kTypeTexts[ZELKA_DEVICETYPE_COUNT] = {
    "LocalCamera",      "LocalMicrophone",   "LocalMonitor", "LocalWindowShare",
    "LocalSpeaker",     "LocalRenderer",     "RemoteCamera", "RemoteMicrophone",
    "RemoteWindowShare", "RemoteSpeaker",    "RemoteRenderer", "VirtualVideoSource",
    "VirtualAudioSource"};

// Indexed by state code, in the order of the state values. The size comes from the list itself, so
// a text added at the end widens the range that ZelkaDeviceStateToString accepts.
const char* const kStateTexts[] = {"Added",
                                   "Removed",
                                   "Started",
                                   "Stopped",
                                   "Suspended",
                                   "Unsuspended",
                                   "InUse",
                                   "Available",
                                   "Paused",
                                   "Resumed",
                                   "ControlledByRemoteEntity",
                                   "NotControlledByRemoteEntity",
                                   "Controllable",
                                   "NotControllable",
                                   "DefaultChanged",
                                   "ConfigureSuccess",
                                   "ConfigureError",
                                   "ConfigurationChanged",
                                   "Error",
                                   "UnableGetDeviceData",
                                   "UnexpectedEvent"};

// The kinds' rows; written by the kinds' units, read by every dispatcher.
std::atomic<const ZelkaDeviceKindOps*> rows[ZELKA_DEVICETYPE_COUNT];

// One bit per type code: RemoteCamera is 6, giving 1u << 6 = 64. The code must lie in 0 to 31,
// since a negative or larger shift is undefined; Dispatch therefore checks the range before it
// calls this.
constexpr uint32_t Bit(int32_t type) { return 1u << type; }
// Which types each dispatcher serves.
constexpr uint32_t kRendererTypes = Bit(ZELKA_DEVICETYPE_LocalCamera) |
                                    Bit(ZELKA_DEVICETYPE_LocalMonitor) |
                                    Bit(ZELKA_DEVICETYPE_LocalWindowShare) |
                                    Bit(ZELKA_DEVICETYPE_RemoteCamera) |
                                    Bit(ZELKA_DEVICETYPE_RemoteWindowShare) |
                                    Bit(ZELKA_DEVICETYPE_VirtualVideoSource);
// Codes 1, 7 and 12, so 2 + 128 + 4096 = 4226. A type outside the mask is refused even when its
// row fills the entry, so serving a new kind takes both the bit and the row.
constexpr uint32_t kSpeakerTypes = Bit(ZELKA_DEVICETYPE_LocalMicrophone) |
                                   Bit(ZELKA_DEVICETYPE_RemoteMicrophone) |
                                   Bit(ZELKA_DEVICETYPE_VirtualAudioSource);
constexpr uint32_t kRemoteMediaTypes = Bit(ZELKA_DEVICETYPE_RemoteCamera) |
                                       Bit(ZELKA_DEVICETYPE_RemoteMicrophone) |
                                       Bit(ZELKA_DEVICETYPE_RemoteWindowShare);
// Remote microphones are left out here although they belong to kRemoteMediaTypes: the parameters
// are a picture's width, height and frame rate.
constexpr uint32_t kShowParamTypes =
    Bit(ZELKA_DEVICETYPE_RemoteCamera) | Bit(ZELKA_DEVICETYPE_RemoteWindowShare);
// 13 types give (1u << 13) - 1 = 8191, bits 0 to 12 set. The 32-bit mask limits the type count to
// 31 in this form.
constexpr uint32_t kAllTypes = (1u << ZELKA_DEVICETYPE_COUNT) - 1;

// Accepts null because Relay also ends in its warning for a null device, and the message still
// needs a text.
const char* TypeText(const ZelkaDevice* device) {
  return device != nullptr ? ZelkaDeviceTypeToString(device->type) : "null device";
}

// A call on the typed object through its row: holds a reference to the
// object for the call; answers `none` when the type is not among `types`,
// has no row or the row lacks the entry.
template <typename Entry, typename Call, typename Result>
Result Dispatch(const ZelkaDevice* device, uint32_t types, Entry ZelkaDeviceKindOps::*entry,
                Result none, Call call) {
  // The order matters: null before the type is read, then the range before the type serves as
  // shift count and as index into rows.
  if (device == nullptr || device->type < 0 || device->type >= ZELKA_DEVICETYPE_COUNT ||
      (types & Bit(device->type)) == 0)
    return none;
  // Pairs with the release store in ZelkaDeviceRegisterKind_, so a thread that sees the pointer
  // also sees the row's filled entries. The row is loaded once, so a replacement during the call
  // cannot mix two rows.
  const ZelkaDeviceKindOps* row = rows[device->type].load(std::memory_order_acquire);
  // The table has static storage and starts out null, so a kind that was never registered ends
  // here.
  if (row == nullptr || row->*entry == nullptr) return none;
  JexSharedVoidPtr held;
  // The device record itself is borrowed: the caller must keep it alive at least until this copy
  // is made.
  if (JexSharedVoidPtrConstructCopy(&held, &device->object) == nullptr) return none;
  void* object = JexSharedVoidPtrGet(&held);
  Result result = object != nullptr ? call(row->*entry, object) : none;
  // Dropped after the entry has returned. If this was the last reference, the typed object goes
  // away here, so a text pointer returned by a getter stays usable only while someone else,
  // normally the device record, still holds the object.
  JexSharedVoidPtrDestruct(&held);
  return result;
}

// The relays that log the type they do not serve.
template <typename Entry, typename Call>
void Relay(const ZelkaDevice* device, uint32_t types, Entry ZelkaDeviceKindOps::*entry,
           const char* notSupported, Call call) {
  // The relayed entries return void, so the lambda supplies true as proof that one ran. False
  // covers a null device, an unserved type, a missing row or entry and an empty object alike.
  bool done = Dispatch(device, types, entry, false, [&](Entry function, void* object) {
    call(function, object);
    return true;
  });
  // The message is used as the format string and must contain exactly one %s, filled with the
  // type's text.
  if (!done) JEX_LOG_WARNING(DeviceCategory(), notSupported, TypeText(device));
}

// Runs when the last reference to the record goes. The object reference is released first because
// it lives inside the memory freed next. ZelkaDeviceOf_ passes this same function when it looks up
// a handle's record, so the two uses must stay in step.
void DeviceDeleter(void* object, JexAllocator* allocator) {
  ZelkaDevice* device = static_cast<ZelkaDevice*>(object);
  JexSharedVoidPtrDestruct(&device->object);
  JexAllocatorDeallocate(allocator, device, sizeof(*device));
}

}  // namespace

bool ZelkaDeviceRegisterKind_(int32_t type, const ZelkaDeviceKindOps* operations) {
  if (type < 0 || type >= ZELKA_DEVICETYPE_COUNT) return false;
  // A null row is accepted and makes the type unserved again. Calls already running keep using the
  // row they loaded, so a replaced row must stay valid too.
  rows[type].store(operations, std::memory_order_release);
  return true;
}

const ZelkaDeviceKindOps* ZelkaDeviceKind_(int32_t type) {
  if (type < 0 || type >= ZELKA_DEVICETYPE_COUNT) return nullptr;
  return rows[type].load(std::memory_order_acquire);
}

const char* ZelkaDeviceTypeToString(int32_t type) {
  return type >= 0 && type < ZELKA_DEVICETYPE_COUNT ? kTypeTexts[type] : "Unknown";
}

const char* ZelkaDeviceStateToString(int32_t state) {
  // 21 texts: state 20 gives "UnexpectedEvent", while 21 and -1 give "Unknown".
  constexpr int32_t count = sizeof(kStateTexts) / sizeof(kStateTexts[0]);
  return state >= 0 && state < count ? kStateTexts[state] : "Unknown";
}

JexSharedVoidPtr* ZelkaDeviceConstruct_(JexSharedVoidPtr* handle, const JexSharedVoidPtr* object,
                                        int32_t type, JexAllocator* allocator) {
  // Emptied before the first check so that the early returns leave the caller a valid empty
  // handle.
  JexSharedVoidPtrConstructDefault(handle);
  if (object == nullptr || allocator == nullptr) return nullptr;
  auto* device = static_cast<ZelkaDevice*>(JexAllocatorAllocate(allocator, sizeof(ZelkaDevice)));
  if (device == nullptr) return nullptr;
  // The allocated memory is raw, hence a construct and not an assignment. The caller keeps its own
  // reference to the object.
  JexSharedVoidPtrConstructCopy(&device->object, object);
  device->type = type;
  device->userData = nullptr;
  device->allocator = allocator;
  // On failure the record still belongs to this function, so it undoes its steps in reverse:
  // object reference, memory, then the handle back to empty.
  if (JexSharedVoidPtrConstruct(handle, device, allocator, &DeviceDeleter) == nullptr) {
    JexSharedVoidPtrDestruct(&device->object);
    JexAllocatorDeallocate(allocator, device, sizeof(*device));
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// The type code given here selects the row that later casts the object. Nothing compares it with
// the object's real kind, so a wrong pairing would hand the object to another kind's operations.
#define ZELKA_DEVICE_CONSTRUCT_FROM(Kind, Type)                                              \
  JexSharedVoidPtr* ZelkaDeviceConstructFrom##Kind(                                          \
      JexSharedVoidPtr* handle, const JexSharedVoidPtr* object, JexAllocator* allocator) {   \
    return ZelkaDeviceConstruct_(handle, object, Type, allocator);                           \
  }
ZELKA_DEVICE_CONSTRUCT_FROM(LocalCamera, ZELKA_DEVICETYPE_LocalCamera)
ZELKA_DEVICE_CONSTRUCT_FROM(LocalMicrophone, ZELKA_DEVICETYPE_LocalMicrophone)
ZELKA_DEVICE_CONSTRUCT_FROM(LocalMonitor, ZELKA_DEVICETYPE_LocalMonitor)
ZELKA_DEVICE_CONSTRUCT_FROM(LocalWindowShare, ZELKA_DEVICETYPE_LocalWindowShare)
ZELKA_DEVICE_CONSTRUCT_FROM(LocalSpeaker, ZELKA_DEVICETYPE_LocalSpeaker)
ZELKA_DEVICE_CONSTRUCT_FROM(LocalRenderer, ZELKA_DEVICETYPE_LocalRenderer)
ZELKA_DEVICE_CONSTRUCT_FROM(RemoteCamera, ZELKA_DEVICETYPE_RemoteCamera)
ZELKA_DEVICE_CONSTRUCT_FROM(RemoteMicrophone, ZELKA_DEVICETYPE_RemoteMicrophone)
ZELKA_DEVICE_CONSTRUCT_FROM(RemoteWindowShare, ZELKA_DEVICETYPE_RemoteWindowShare)
ZELKA_DEVICE_CONSTRUCT_FROM(VirtualVideoSource, ZELKA_DEVICETYPE_VirtualVideoSource)
ZELKA_DEVICE_CONSTRUCT_FROM(VirtualAudioSource, ZELKA_DEVICETYPE_VirtualAudioSource)
#undef ZELKA_DEVICE_CONSTRUCT_FROM

bool ZelkaDeviceDerivedEqual(const ZelkaDevice* device, const ZelkaDevice* other) {
  if (device == nullptr || other == nullptr) return false;
  // Compares the typed objects, not the records: two handles built separately around one camera
  // are equal, even with different user data. Two null devices are not equal, because of the check
  // above.
  return JexSharedVoidPtrGet(&device->object) == JexSharedVoidPtrGet(&other->object);
}

const JexString* ZelkaDeviceGetId(const ZelkaDevice* device) {
  // The cast is needed for template deduction: a bare nullptr would make Result std::nullptr_t
  // instead of a text pointer.
  return Dispatch(device, kAllTypes, &ZelkaDeviceKindOps::getId,
                  static_cast<const JexString*>(nullptr),
                  [](auto getId, void* object) { return getId(object); });
}

const JexString* ZelkaDeviceGetName(const ZelkaDevice* device) {
  return Dispatch(device, kAllTypes, &ZelkaDeviceKindOps::getName,
                  static_cast<const JexString*>(nullptr),
                  [](auto getName, void* object) { return getName(object); });
}

// Unlike the dispatchers, this and the two user data accessors read the record without a null
// check, so device must be valid.
int32_t ZelkaDeviceGetType(const ZelkaDevice* device) { return device->type; }

void* ZelkaDeviceGetUserData(const ZelkaDevice* device) { return device->userData; }

// A plain write without lock or atomic; threads sharing a record must coordinate themselves. The
// word belongs to the record, so another record around the same object has its own.
void ZelkaDeviceSetUserData(ZelkaDevice* device, void* userData) { device->userData = userData; }

bool ZelkaDeviceAddToLocalRenderer(const ZelkaDevice* device, const JexSharedVoidPtr* renderer,
                                   int32_t staticPlacement) {
  return Dispatch(device, kRendererTypes, &ZelkaDeviceKindOps::addToLocalRenderer, false,
                  [&](auto add, void* object) { return add(object, renderer, staticPlacement); });
}

bool ZelkaDeviceRemoveFromLocalRenderer(const ZelkaDevice* device,
                                        const JexSharedVoidPtr* renderer) {
  return Dispatch(device, kRendererTypes, &ZelkaDeviceKindOps::removeFromLocalRenderer, false,
                  [&](auto remove, void* object) { return remove(object, renderer); });
}

bool ZelkaDeviceAddToLocalSpeaker(const ZelkaDevice* device, const JexSharedVoidPtr* speaker) {
  return Dispatch(device, kSpeakerTypes, &ZelkaDeviceKindOps::addToLocalSpeaker, false,
                  [&](auto add, void* object) { return add(object, speaker); });
}

bool ZelkaDeviceRemoveFromLocalSpeaker(const ZelkaDevice* device,
                                       const JexSharedVoidPtr* speaker) {
  return Dispatch(device, kSpeakerTypes, &ZelkaDeviceKindOps::removeFromLocalSpeaker, false,
                  [&](auto remove, void* object) { return remove(object, speaker); });
}

bool ZelkaDeviceSetPositionInLocalRenderer(const ZelkaDevice* device,
                                           const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
                                           uint32_t width, uint32_t height,
                                           JexTime frameInterval) {
  // Tells an entry that ran and returned false from one that never ran; Dispatch answers false for
  // both. A failed placement by the kind's own entry is therefore final and does not fall through
  // to the renderer.
  bool placed = false;
  const bool ok = Dispatch(device, kRendererTypes, &ZelkaDeviceKindOps::setPositionInLocalRenderer,
                           false, [&](auto set, void* object) {
                             placed = true;
                             return set(object, renderer, x, y, width, height, frameInterval);
                           });
  if (placed) return ok;
  // Local cameras, monitors and window shares place no stream themselves:
  // the renderer places the one their sink list shows there.
  if (device != nullptr && (device->type == ZELKA_DEVICETYPE_LocalCamera ||
                            device->type == ZELKA_DEVICETYPE_LocalMonitor ||
                            device->type == ZELKA_DEVICETYPE_LocalWindowShare))
    return ZelkaRendererStreams_()->placeSourceStream(device, renderer, x, y, width, height,
                                                      frameInterval);
  // Reached by a null device, by types outside the mask, and by remote or virtual sources for
  // which no entry ran.
  return false;
}

const JexString* ZelkaDeviceGetPreviewLabel(const ZelkaDevice* device) {
  return Dispatch(device, kRendererTypes, &ZelkaDeviceKindOps::getPreviewLabel,
                  static_cast<const JexString*>(nullptr),
                  [](auto get, void* object) { return get(object); });
}

JexSharedVoidPtr* ZelkaDeviceGetLocalCamera(JexSharedVoidPtr* camera, const ZelkaDevice* device) {
  JexSharedVoidPtrConstructDefault(camera);
  bool got = Dispatch(device, Bit(ZELKA_DEVICETYPE_LocalCamera),
                      &ZelkaDeviceKindOps::getLocalCamera, false,
                      [&](auto get, void* object) { return get(object, camera); });
  // The returned pointer is the caller's own camera argument, serving as a success flag; the
  // reference stored in it is the caller's to destruct.
  return got ? camera : nullptr;
}

void ZelkaDeviceAddFrame_(const ZelkaDevice* device, const JexSharedPtr* mediaFrame) {
  Relay(device, kRemoteMediaTypes, &ZelkaDeviceKindOps::addFrame,
        "Add frame is not supported for %s",
        [&](auto add, void* object) { add(object, mediaFrame); });
}

void ZelkaDeviceDisable_(const ZelkaDevice* device) {
  Relay(device, kRemoteMediaTypes, &ZelkaDeviceKindOps::disable,
        "Device disable is not supported for %s",
        [](auto disable, void* object) { disable(object); });
}

void ZelkaDeviceOnDecoderCreated_(const ZelkaDevice* device, const char* codecName) {
  // A single-type mask: remote cameras and window shares are served by the other media relays but
  // get the warning here.
  Relay(device, Bit(ZELKA_DEVICETYPE_RemoteMicrophone), &ZelkaDeviceKindOps::onDecoderCreated,
        "On decoder created is not supported for %s",
        [&](auto created, void* object) { created(object, codecName); });
}

void ZelkaDeviceUpdateShowParams_(const ZelkaDevice* device, uint32_t width, uint32_t height,
                                  uint32_t frameRate, uint64_t flags) {
  Relay(device, kShowParamTypes, &ZelkaDeviceKindOps::updateShowParams,
        "Debug show params is not supported for %s",
        [&](auto update, void* object) { update(object, width, height, frameRate, flags); });
}

ZelkaDevice* ZelkaDeviceOf_(const JexSharedVoidPtr* handle, const char* api) {
  // The cast relies on ZelkaDeviceConstruct_ pairing DeviceDeleter with ZelkaDevice records alone.
  // The result is a plain pointer, so the caller's handle must outlive its use.
  return static_cast<ZelkaDevice*>(ZelkaApiHandleRecord_(handle, &DeviceDeleter, api, "device"));
}

bool ZelkaDeviceHandleOfAnyKind_(const JexSharedVoidPtr*, const char*) { return true; }
