// What the endpoint's device units share: the list helpers and the outbox,
// through which an operation tells rooms, renderers and the application
// about its changes once its locks are released, in the order they were
// made.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTDEVICES_IMPL_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTDEVICES_IMPL_H

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"

namespace zelkadevices {

struct Hold {
  explicit Hold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~Hold() { JexCriticalSectionLeave(lock_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  JexCriticalSection* lock_;
};

inline bool IsEmpty(const JexSharedVoidPtr* p) { return p == nullptr || JexSharedPtrIsNull(p); }
inline bool Same(const JexSharedVoidPtr* a, const JexSharedVoidPtr* b) {
  return !IsEmpty(a) && !IsEmpty(b) && a->object == b->object;
}
// The position of the object in the list, or the list's end.
JexSharedPtr* Find(JexVector<JexSharedPtr>* list, const void* object);
// False (logged) when memory runs out.
bool Append(JexVector<JexSharedPtr>* list, const JexSharedVoidPtr* device);
// True when the object was in the list.
bool Unlink(JexVector<JexSharedPtr>* list, const void* object);
// Replaces the held reference by a copy of device (empty: none).
void Set(JexSharedVoidPtr* slot, const JexSharedVoidPtr* device);

// A detection stop asked for on the thread that tells the kind's reports
// (a family callback unregistering), which the stop would wait for: runs
// stop(endpoint, kind, round) on a clean-up thread with the endpoint held.
// round is the kind's start count now, so that the stop can leave alone a
// detection started again meanwhile. False (the caller stops at once) when
// the endpoint is going away or nothing can be handed over (logged).
typedef void (*DetectionStop)(ZelkaEndpoint* endpoint, int32_t kind, uint64_t round);
bool HandStopAway(ZelkaEndpoint* e, int32_t kind, uint64_t round, DetectionStop stop);

// Shows a local video source of a kind on one renderer or takes it off.
void OnRenderer(int32_t kind, const JexSharedVoidPtr* device, const JexSharedVoidPtr* renderer,
                bool add);

// The device kinds the outbox knows (ZELKA_ENDPOINTLOCAL_...); monitors
// and window shares are shown on renderers and announced too.
const char* NameOf(int32_t kind, const JexSharedVoidPtr* device);

class Outbox {
 public:
  enum Kind {
    kFamily,          // the kind's Added, Removed or StateUpdated callback
    kSelected,        // the kind's Selected callback
    kAnnounce,        // to rooms
    kShow,            // a camera onto the selected renderers
    kHide,            // a camera off the selected renderers
    kHideEverywhere,  // a camera off every renderer
    kDeviceChanged,   // the endpoint event
    kMute,            // the endpoint's mute event
    kLeaveVirtualCamera,
    kLeaveVirtualMicrophone,
    kLevel,  // -100 for a microphone
    kError,  // OnError with code value and the operation's name
    kLoopbackSource,  // the loopback's audio source: value 0 selected, 1 unselected
  };
  explicit Outbox(ZelkaEndpoint* endpoint) : e_(endpoint) {}
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;
  void Add(Kind kind, int32_t deviceKind, const JexSharedVoidPtr* device, int32_t value = 0);
  void DeviceChanged(int32_t deviceKind, const char* oldName, const char* newName);
  void Error(int32_t code, const char* operation);
  // Runs every item in order; call with no lock of the endpoint held.
  void Deliver();

 private:
  struct Item {
    Kind kind;
    int32_t deviceKind;
    int32_t value;
    JexSharedVoidPtr device;
    char oldName[128];
    char newName[128];
  };
  static const int kCapacity = 32;  // an operation makes at most a dozen
  Item items_[kCapacity];
  int count_ = 0;
  ZelkaEndpoint* e_;
};

// Internal steps shared by the device units; they record what must be told
// in out. Each takes the locks it needs (they are recursive).
void CameraSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* camera, Outbox* out);
void CameraUnselectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* camera, Outbox* out);
void SwitchCamera(ZelkaEndpoint* e, const JexSharedVoidPtr* camera, bool privacy, Outbox* out);
void ChooseDefaultCamera(ZelkaEndpoint* e, const JexSharedVoidPtr* candidate, Outbox* out);
// The caller holds the virtual-microphone lock.
void SwitchMicrophone(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone, bool privacy,
                      bool deviceGone, Outbox* out);
void SwitchSpeaker(ZelkaEndpoint* e, const JexSharedVoidPtr* speaker, bool privacy,
                   bool deviceGone, Outbox* out);
void DropMicrophone(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone, Outbox* out);
// The shares (zelkaendpointshare.cpp): the monitor (monitor true) or window
// switch, false when the loopback a share with audio needs does not start;
// the content shares.
bool SwitchShare(ZelkaEndpoint* e, bool monitor, const JexSharedVoidPtr* device, bool withAudio,
                 Outbox* out);
void SwitchVideoContent(ZelkaEndpoint* e, const JexSharedVoidPtr* camera, Outbox* out);
void SwitchAudioContent(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone, Outbox* out);

}  // namespace zelkadevices

#endif
