// Virtual device and share managers.
#include "jex/zelkaclient/room/zelkavirtualdevicemanager.h"

#include <new>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkacall.h"
#include "jex/zelkaclient/user/zelkauser.h"

namespace {

// The reason MediaFailed hands to ZelkaRoomOnMediaFailed_, the same for every room it visits.
const int32_t kMediaConnectionLost = 3;

// Frees a manager when its last strong handle goes. The allocator is kept in the object itself, so
// it is read into a local before the destructor runs. The deallocation size must match the
// sizeof(T) that Construct allocated. The two Get functions pass this function's address too, so
// Construct must keep using the same instantiation for T.
template <typename T>
void Deleter(void* object, JexAllocator*) {
  auto* m = static_cast<T*>(object);
  JexAllocator* a = m->allocator;
  JexWeakVoidPtrDestruct(&m->head.weakSelf);
  m->~T();
  JexAllocatorDeallocate(a, m, sizeof *m);
}

// Builds either manager in one allocation under a shared handle. The handle is made empty before
// anything can fail, so a null return leaves the caller an empty handle. T needs the members head
// and allocator.
template <typename T>
JexSharedVoidPtr* Construct(JexSharedVoidPtr* handle, JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(allocator, sizeof(T));
  if (storage == nullptr) return nullptr;
  auto* m = new (storage) T();
  m->allocator = allocator;
  JexWeakVoidPtrConstructDefault(&m->head.weakSelf);
  // No deleter is attached when this fails, so the object is undone by hand in the same steps as
  // in Deleter, and the handle is set back to empty.
  if (JexSharedVoidPtrConstruct(handle, m, allocator, &Deleter<T>) == nullptr) {
    JexWeakVoidPtrDestruct(&m->head.weakSelf);
    m->~T();
    JexAllocatorDeallocate(allocator, m, sizeof *m);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  // The self reference can be taken only now that the handle owns the object. The constructed flag
  // goes last, so it marks an object that is completely set up.
  ZelkaApiObjectStoreSelf_(&m->head, handle);
  m->head.constructed = 1;
  return handle;
}

// Serves both media failure events. It visits the rooms first, then the users, and answers true
// once both passes have run, even if there was no room or user to tell.
bool MediaFailed(ZelkaEndpoint* e) {
  if (e == nullptr) return false;
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "The application reports a media failure");
  ZelkaEndpointForEachRoom_(
      e,
      [](const JexSharedVoidPtr* room, const ZelkaEndpointRoomOps*, void*) {
        // A room hears of the loss before its media is disabled.
        ZelkaRoomOnMediaFailed_(room, kMediaConnectionLost);
        ZelkaRoomDisableMedia(room);
      },
      nullptr);
  // Every call of every user ends once, and is hung up.
  ZelkaEndpointForEachUser(
      e,
      [](const JexSharedVoidPtr* user, void*) {
        ZelkaUserEndCallsOnMediaFailure_(ZelkaUserGet(user, "ZelkaVirtualDeviceManager"));
      },
      nullptr);
  return true;
}

}  // namespace

// The deleter's address tells ZelkaApiHandleObject_ which kind of object the handle must hold, so
// it has to name the same type as the cast.
ZelkaVirtualDeviceManager* ZelkaVirtualDeviceManagerGet(const JexSharedVoidPtr* handle,
                                                        const char* api) {
  return static_cast<ZelkaVirtualDeviceManager*>(ZelkaApiHandleObject_(
      handle, &Deleter<ZelkaVirtualDeviceManager>, api, "virtual device manager"));
}

ZelkaVirtualShareManager* ZelkaVirtualShareManagerGet(const JexSharedVoidPtr* handle,
                                                      const char* api) {
  return static_cast<ZelkaVirtualShareManager*>(ZelkaApiHandleObject_(
      handle, &Deleter<ZelkaVirtualShareManager>, api, "virtual share manager"));
}

JexSharedVoidPtr* ZelkaVirtualDeviceManagerConstruct(JexSharedVoidPtr* handle,
                                                     JexAllocator* allocator) {
  return Construct<ZelkaVirtualDeviceManager>(handle, allocator);
}

JexSharedVoidPtr* ZelkaVirtualShareManagerConstruct(JexSharedVoidPtr* handle,
                                                    JexAllocator* allocator) {
  return Construct<ZelkaVirtualShareManager>(handle, allocator);
}

bool ZelkaVirtualDeviceManagerLocalCameraEvent(const JexSharedVoidPtr*, ZelkaEndpoint* e,
                                               const JexSharedVoidPtr* camera, int32_t state) {
  // The null test short-circuits, so the endpoint call is reached with a real endpoint. The
  // microphone, speaker and monitor events follow the same pattern.
  return e != nullptr && ZelkaEndpointDeviceManagerLocalCameraEvent(e, camera, state);
}

bool ZelkaVirtualDeviceManagerLocalMicrophoneEvent(const JexSharedVoidPtr*, ZelkaEndpoint* e,
                                                   const JexSharedVoidPtr* microphone,
                                                   int32_t state) {
  return e != nullptr && ZelkaEndpointDeviceManagerLocalMicrophoneEvent(e, microphone, state);
}

bool ZelkaVirtualDeviceManagerLocalSpeakerEvent(const JexSharedVoidPtr*, ZelkaEndpoint* e,
                                                const JexSharedVoidPtr* speaker, int32_t state) {
  return e != nullptr && ZelkaEndpointDeviceManagerLocalSpeakerEvent(e, speaker, state);
}

bool ZelkaVirtualShareManagerLocalMonitorEvent(const JexSharedVoidPtr*, ZelkaEndpoint* e,
                                               const JexSharedVoidPtr* monitor, int32_t state) {
  return e != nullptr && ZelkaEndpointDeviceManagerLocalMonitorEvent(e, monitor, state);
}

bool ZelkaVirtualShareManagerLocalWindowShareEvent(const JexSharedVoidPtr*, ZelkaEndpoint* e,
                                                   const JexSharedVoidPtr*, int32_t state) {
  // A missing endpoint is refused without the warning below.
  if (e == nullptr) return false;
  JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                  "Local window share event %d ignored: the endpoint keeps no window shares",
                  (int)state);
  return false;
}

// Runs the same sweep as the share manager's event, so reporting one failure through both managers
// tells the rooms twice.
bool ZelkaVirtualDeviceManagerMediaFailedEvent(const JexSharedVoidPtr*, ZelkaEndpoint* e) {
  return MediaFailed(e);
}

bool ZelkaVirtualShareManagerMediaFailedEvent(const JexSharedVoidPtr*, ZelkaEndpoint* e) {
  return MediaFailed(e);
}
