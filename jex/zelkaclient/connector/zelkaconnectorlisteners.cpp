// The connector's listener families and remote frame registries.
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"

#include <string.h>

#include <initializer_list>

#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointaudioframes.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

// A registry's map as the frame relays read it: count entries, then their
// id texts. Built whole by a change of the map and never grown; only an
// entry's device hint, and its callback when no memory is left for a new
// copy, change in place.
struct ZelkaConnectorFrameSnapshot {
  ZelkaConnectorFrameSnapshot* next;  // in the registry's retired list
  // Number of FrameSnapshotEntry objects directly behind this header. It is at least 1, because
  // BuildSnapshot answers an empty map with a null snapshot and no header. FreeSnapshots runs this
  // many entry destructors, so it must match the number of entries constructed.
  JexSizeT count;
};

namespace {

struct FrameSnapshotEntry {
  // Points into the text area of the same allocation, so it lives exactly as long as the entry and
  // is not freed on its own. It is a copy of the map's key, which lets a relay compare it while
  // another thread erases that key from the map.
  const char* id;
  // The device object last seen with this id: a frame of that object is
  // matched with one comparison of the id instead of a search.
  std::atomic<const void*> device;
  // The app's callback with its type erased. It becomes null when the device has left the map but
  // no new snapshot could be allocated; a relay treats that like a device that was not found.
  std::atomic<void*> callback;
};

FrameSnapshotEntry* SnapshotEntries(ZelkaConnectorFrameSnapshot* s) {
  // The entries start right behind the header in the same block. The header holds a pointer, so
  // its size is a multiple of a pointer's alignment, which is what the entries need. A member with
  // stricter alignment in FrameSnapshotEntry would break this arithmetic.
  return reinterpret_cast<FrameSnapshotEntry*>(s + 1);
}

// Frees a whole chain linked through next; null is an empty chain. The caller must be sure that no
// relay can still read one of them, which AwaitFrameRelays gets by waiting and
// ZelkaConnectorListenersDestruct by running when no relay is left.
void FreeSnapshots(ZelkaConnectorFrameSnapshot* s) {
  while (s != nullptr) {
    // Read before the block is freed, because the link is stored inside it. The entries were made
    // with placement new, so they are destroyed by hand, and the id texts go away with the single
    // block.
    ZelkaConnectorFrameSnapshot* next = s->next;
    FrameSnapshotEntry* entries = SnapshotEntries(s);
    for (JexSizeT i = 0; i < s->count; ++i) entries[i].~FrameSnapshotEntry();
    JexMemoryFree(s);
    s = next;
  }
}

// The families whose relays run on this thread now, innermost last.
constexpr int kRelayDepth = 8;
// A per-thread stack, so InsideRelayOf needs no lock and sees just the relays of its own thread.
// ZelkaConnectorFamilyClear_ uses it to notice that the app is unregistering from within its own
// callback.
thread_local const ZelkaConnectorListenerFamily* t_inRelay[kRelayDepth];
// Counts nested relays and may go past kRelayDepth; the array is then left alone while the count
// goes on. That keeps each leave matched with its enter, and it is why readers of the array also
// bound the index by kRelayDepth.
thread_local int t_relayDepth = 0;

// Searches the whole stack and not just its top: a callback of family A may cause an event of
// family B on the same thread, and the callback of B may then unregister A. Waiting for A there
// would wait for a relay further down this very thread.
bool InsideRelayOf(const ZelkaConnectorListenerFamily* family) {
  for (int i = 0; i < t_relayDepth && i < kRelayDepth; ++i)
    if (t_inRelay[i] == family) return true;
  return false;
}

// The frame registries whose relays run on this thread now.
thread_local const ZelkaConnectorFrameRegistry* t_inFrameRelay[kRelayDepth];
// Kept apart from t_relayDepth because frame relays are counted per registry and epoch, not per
// family. Only relays that go through EnterFrameRelay appear here; the local frame relays hold the
// registry's lock instead.
thread_local int t_frameRelayDepth = 0;

bool InsideFrameRelayOf(const ZelkaConnectorFrameRegistry* r) {
  for (int i = 0; i < t_frameRelayDepth && i < kRelayDepth; ++i)
    if (t_inFrameRelay[i] == r) return true;
  return false;
}

// Counts a frame relay in the reader count of the registry's present
// epoch; the count it answers is the one to leave.
std::atomic<int32_t>* EnterFrameRelay(ZelkaConnectorFrameRegistry* r) {
  // The atomics use the default sequentially consistent order, and the scheme rests on it. If the
  // second look at the epoch finds it unchanged, the count was made before a later change moved
  // the epoch, so that change sees the count and waits. If the relay counts in the new epoch, the
  // new snapshot was already stored and is the one it will load.
  for (;;) {
    const uint32_t epoch = r->epoch.load();
    // Only the lowest bit of the epoch picks the counter: epoch 6 uses readers[0], epoch 7 uses
    // readers[1]. The wrap from 4294967295 to 0 keeps the alternation, as the bit goes from 1 to
    // 0.
    std::atomic<int32_t>* readers = &r->readers[epoch & 1];
    readers->fetch_add(1);
    // A change that moved the epoch on in between may not wait for this
    // count: count again in the new one.
    if (r->epoch.load() == epoch) {
      if (t_frameRelayDepth < kRelayDepth) t_inFrameRelay[t_frameRelayDepth] = r;
      ++t_frameRelayDepth;
      return readers;
    }
    // Takes back the count made in the wrong counter before trying again. Until then a waiting
    // change may see it and spin a little longer, which does no harm since no snapshot has been
    // read yet.
    readers->fetch_sub(1);
  }
}

// Takes the counter that EnterFrameRelay answered and does not work it out again from the epoch:
// the epoch may have moved on while the callback ran, and the wrong counter would then be lowered,
// leaving the waiting change stuck on the other one.
void LeaveFrameRelay(std::atomic<int32_t>* readers) {
  --t_frameRelayDepth;
  readers->fetch_sub(1);
}

// The map's entries as a new snapshot (null for an empty map); false when
// there is no memory for it.
bool BuildSnapshot(ZelkaConnectorFrameRegistry* r, ZelkaConnectorFrameSnapshot** out) {
  *out = nullptr;
  // First of two walks over the map: this one sizes the block, the second fills it. Both must see
  // the same entries, so the registry's lock has to be held across the whole function. For the ids
  // "ab" and "cde" the text needs 3 + 4 = 7 bytes, terminators included.
  JexSizeT count = 0, text = 0;
  auto* end = JexUnorderedMapStringEnd(&r->map);
  for (auto* n = JexUnorderedMapStringBegin(&r->map); n != end; n = JexUnorderedMapNextNode(n)) {
    ++count;
    text += JexStringGetLength(&n->key) + 1;
  }
  // An empty map succeeds without an allocation, so removing a registry's last device can be
  // published even when memory has run out.
  if (count == 0) return true;
  auto* s = static_cast<ZelkaConnectorFrameSnapshot*>(JexMemoryAllocate(
      sizeof(ZelkaConnectorFrameSnapshot) + count * sizeof(FrameSnapshotEntry) + text));
  if (s == nullptr) return false;
  s->next = nullptr;
  s->count = count;
  FrameSnapshotEntry* entries = SnapshotEntries(s);
  // The texts follow the last entry. With the ids "ab" and "cde" the first entry points at offset
  // 0 of this area and the second at offset 3, just behind the first terminator.
  char* ids = reinterpret_cast<char*>(entries + count);
  JexSizeT i = 0;
  for (auto* n = JexUnorderedMapStringBegin(&r->map); n != end; n = JexUnorderedMapNextNode(n), ++i) {
    const JexSizeT length = JexStringGetLength(&n->key);
    memcpy(ids, JexStringGetCStr(&n->key), length);
    ids[length] = '\0';
    // Constructed in place because the raw block holds no live atomics yet. The device hint starts
    // as null and is filled by the first frame that finds this entry through its id.
    new (&entries[i]) FrameSnapshotEntry{ids, {nullptr}, {n->value}};
    ids += length + 1;
  }
  *out = s;
  return true;
}

// Under the registry's lock, after a change of its map: publishes the map
// to the relays; the replaced snapshot waits in the retired list. Without
// memory for a new copy the present one is brought up to date in place,
// which serves removals and replacements; false when a device new to the
// map is then missing from it.
bool PublishFrameRegistry(ZelkaConnectorFrameRegistry* r) {
  ZelkaConnectorFrameSnapshot* old = r->snapshot.load();
  ZelkaConnectorFrameSnapshot* fresh = nullptr;
  if (BuildSnapshot(r, &fresh)) {
    // The new snapshot is visible to relays from here on, but one that loaded the old pointer
    // earlier may still be walking it. That is why the old one goes to the retired list and is
    // freed only by AwaitFrameRelays or at destruction.
    r->snapshot.store(fresh);
    if (old != nullptr) {
      old->next = r->retired;
      r->retired = old;
    }
    return true;
  }
  // Fallback when no new copy could be made. With a snapshot of A and B, removing B finds A, so
  // kept is 1, equals the map's size and the change is fully published. Adding C finds A and B, so
  // kept is 2 against a size of 3, and the answer is false. Without an old snapshot kept stays 0
  // while the map is not empty, which is false too.
  JexSizeT kept = 0;
  if (old != nullptr) {
    FrameSnapshotEntry* entries = SnapshotEntries(old);
    for (JexSizeT i = 0; i < old->count; ++i) {
      JexString key;
      JexStringWrapCStrLen(&key, entries[i].id, strlen(entries[i].id), nullptr);
      auto* node = JexUnorderedMapStringFind(&r->map, &key);
      const bool present = node != JexUnorderedMapStringEnd(&r->map);
      // A removed device keeps its entry with a null callback, because the entries cannot be moved
      // while relays read them. If the device is registered again before a fresh copy is made,
      // this same line puts its new callback back.
      entries[i].callback.store(present ? node->value : nullptr);
      kept += present ? 1 : 0;
    }
  }
  return kept == r->map.size;
}

// Outside the registry's lock, after a publication: waits until no relay
// that may still read a replaced snapshot or call a replaced callback
// runs, then frees the snapshots retired before. From inside one of the
// registry's relays it does not wait (the relay would wait for itself).
void AwaitFrameRelays(ZelkaConnectorFrameRegistry* r) {
  // Snapshots retired by such a call stay on the list until a later change made outside the
  // registry's relays collects them, or until the registry is destroyed.
  if (InsideFrameRelayOf(r)) return;
  // Only one change at a time may move the epoch and drain. With just two counters, a second
  // change that went from epoch 5 to 6 while epoch 4 was still draining would wait for readers[1]
  // only and miss old relays in readers[0]. The order is grace first, then lock; nothing here
  // takes grace while holding lock.
  JexCriticalSectionEnter(&r->grace);
  JexCriticalSectionEnter(&r->lock);
  // The list is taken before the epoch moves, so the wait below covers each snapshot on it. One
  // retired by another thread after this point stays on the registry's list for that thread's own
  // wait.
  ZelkaConnectorFrameSnapshot* retired = r->retired;
  r->retired = nullptr;
  JexCriticalSectionLeave(&r->lock);
  const uint32_t epoch = r->epoch.load();
  // Relays that start from now on count in the other counter, so the one being drained can only
  // run down, even when frames arrive without a pause. The registry's lock is not held during the
  // wait, so a running callback may itself change a registration.
  r->epoch.store(epoch + 1);
  // Relays never block for long.
  while (r->readers[epoch & 1].load() != 0) JexThreadSleep(0);
  JexCriticalSectionLeave(&r->grace);
  FreeSnapshots(retired);
}

// Declared early because FindFrameCallback needs it before its definition further down.
const char* DeviceId(ZelkaConnector* c, const JexSharedVoidPtr* device);

// The callback of the device's entry, or null.
void* FindFrameCallback(ZelkaConnector* c, ZelkaConnectorFrameSnapshot* s,
                        const JexSharedVoidPtr* device) {
  // The caller must be counted by EnterFrameRelay, since s is read without a lock. A device
  // without an id matches nothing, and the id being non-null also proves that device can be
  // dereferenced below.
  const char* id = DeviceId(c, device);
  if (id == nullptr) return nullptr;
  const void* object = device->object;
  FrameSnapshotEntry* entries = SnapshotEntries(s);
  // The id is compared even on a hint's match: a device object freed and
  // another allocated at its address must not take over its entry.
  for (JexSizeT i = 0; i < s->count; ++i)
    if (entries[i].device.load(std::memory_order_relaxed) == object &&
        strcmp(entries[i].id, id) == 0)
      return entries[i].callback.load();
  for (JexSizeT i = 0; i < s->count; ++i)
    if (strcmp(entries[i].id, id) == 0) {
      // Remembers the object so that its next frame is found in the first loop. Several relay
      // threads may write this at once; relaxed order is enough because a hint is only believed
      // after the id has been compared as well, and a stale one merely costs the second search.
      entries[i].device.store(object, std::memory_order_relaxed);
      return entries[i].callback.load();
    }
  return nullptr;
}

// Answers with a copy of the connector's room handle, so that callers can talk to the room without
// holding the connector's lock. The output is left constructed in both cases: each caller
// destructs it whatever the answer was.
bool RoomPresent(ZelkaConnector* c, JexSharedVoidPtr* room) {
  JexSharedVoidPtrConstructDefault(room);
  JexCriticalSectionEnter(&c->lock);
  int32_t state = c->state.load();
  // Only in these three states does a registration go to the room directly. In the others just the
  // slots are filled, and ZelkaConnectorInstallRoomListeners_ brings a room up to date from them.
  bool present = (state == ZELKA_CONNECTORSTATE_ConnectingToResource ||
                  state == ZELKA_CONNECTORSTATE_EnablingMedia ||
                  state == ZELKA_CONNECTORSTATE_Connected) &&
                 c->room.object != nullptr &&
                 JexSharedVoidPtrConstructCopy(room, &c->room) != nullptr;
  JexCriticalSectionLeave(&c->lock);
  // A copy that failed may have left the handle in an unusable state, so it is made empty again
  // for the caller's destruct.
  if (!present) JexSharedVoidPtrConstructDefault(room);
  return present;
}

using RelayHold = ZelkaConnectorRelayHold;

// Finds the connector behind a room event and counts the relay in the family chosen by the member
// pointer. False means that the event has no connector to go to and is dropped; the family was not
// entered then. The hold must outlive the app's callback, since it keeps the connector referenced
// and the relay counted.
bool RelayHoldFromRoom(RelayHold* hold, const JexSharedVoidPtr* room,
                       ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member) {
  if (!ZelkaConnectorConstructFromHandleFromRoom(&hold->self, room)) return false;
  hold->family = &(hold->c()->listeners.*member);
  // Has to come before any slot is read. ZelkaConnectorFamilyClear_ empties the slots first and
  // looks at the count afterwards, so a relay either finds a null slot or is seen and waited for.
  // Reading the slot first would open a gap between the two.
  ZelkaConnectorFamilyEnter_(hold->family);
  return true;
}

void FromRoomOnParticipantAddedCallback_(const JexSharedVoidPtr* room,
                                         const JexSharedVoidPtr* participant) {
  RelayHold hold;
  if (!RelayHoldFromRoom(&hold, room, &ZelkaConnectorListeners::participant)) return;
  // The slot is loaded once into a local and tested there. Loading it a second time for the call
  // could give null if an unregistration cleared it in between.
  auto added = reinterpret_cast<ZelkaConnectorOnParticipantEvent>(hold.family->slots[0].load());
  if (added != nullptr) zelkaapi::CallApp(added, &hold.self, participant);
}

void FromRoomOnParticipantRemovedCallback_(const JexSharedVoidPtr* room,
                                           const JexSharedVoidPtr* participant) {
  RelayHold hold;
  if (!RelayHoldFromRoom(&hold, room, &ZelkaConnectorListeners::participant)) return;
  auto removed = reinterpret_cast<ZelkaConnectorOnParticipantEvent>(hold.family->slots[1].load());
  if (removed != nullptr) zelkaapi::CallApp(removed, &hold.self, participant);
}

// The connector's record of a bot, built from the room's with the
// connector's allocator; false (and nothing to destruct) when a copy fails.
bool BotInfoConstruct(ZelkaConnectorBotInfo* info, const ZelkaRoomBotInfo* bot,
                      JexAllocator* allocator) {
  if (ZelkaConnectorBotInfoConstructDefault(info, allocator) == nullptr) return false;
  if (bot == nullptr) return true;
  if (JexStringAssign(&info->name, &bot->name) == nullptr ||
      JexStringAssign(&info->id, &bot->id) == nullptr ||
      JexStringAssign(&info->data, &bot->data) == nullptr) {
    ZelkaConnectorBotInfoDestruct(info);
    return false;
  }
  return true;
}

// Shared by both bot relays; slot 0 is joined and slot 1 removed, the order in which
// ZelkaConnectorRegisterBotEventListener_ stores them. When the record cannot be built the event
// is logged and dropped, and the app is not called.
void BotEvent(const JexSharedVoidPtr* room, int slot, const char* what,
              const ZelkaRoomBotInfo* bot) {
  RelayHold hold;
  if (!RelayHoldFromRoom(&hold, room, &ZelkaConnectorListeners::bot)) return;
  ZelkaConnectorBotInfo info;
  if (!BotInfoConstruct(&info, bot, hold.c()->allocator)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Failed to construct bot info.");
    return;
  }
  // These pointers belong to the strings of info, which is destructed at the end of this function.
  // The app may use them during its callback only and must copy what it wants to keep.
  const char* name = JexStringGetCStr(&info.name);
  const char* id = JexStringGetCStr(&info.id);
  const char* data = JexStringGetCStr(&info.data);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s, name : %s, id : %s, data : %s,", what, name, id,
               data);
  auto callback = reinterpret_cast<ZelkaConnectorOnBotEvent>(hold.family->slots[slot].load());
  if (callback != nullptr) zelkaapi::CallApp(callback, &hold.self, name, id, data);
  ZelkaConnectorBotInfoDestruct(&info);
}

void FromRoomOnBotJoinedCallback_(const JexSharedVoidPtr* room, const ZelkaRoomBotInfo* bot) {
  BotEvent(room, 0, "Bot joined", bot);
}

void FromRoomOnBotRemovedCallback_(const JexSharedVoidPtr* room, const ZelkaRoomBotInfo* bot) {
  BotEvent(room, 1, "Bot left", bot);
}

bool RegisterBotsOn(const JexSharedVoidPtr* room, bool on) {
  if (on)
    return ZelkaRoomRegisterBotEventListener(room, &FromRoomOnBotJoinedCallback_,
                                             &FromRoomOnBotRemovedCallback_);
  return ZelkaRoomUnregisterBotEventListener(room);
}

// The device's node, or null (the map's find answers its end position).
JexUnorderedMapNode<JexString, JexVoidPtr>* FindDevice(ZelkaConnectorFrameRegistry* r,
                                                      const JexString* key) {
  auto* node = JexUnorderedMapStringFind(&r->map, key);
  return node != JexUnorderedMapStringEnd(&r->map) ? node : nullptr;
}

const char* DeviceId(ZelkaConnector* c, const JexSharedVoidPtr* device) {
  // Answers null for a null handle as well as when the ops table has no deviceGetId entry. Callers
  // that go on to dereference the device rely on this: a non-null id implies a non-null handle.
  // The id is the key of the frame registries.
  const char* id = device != nullptr && c->ops->deviceGetId != nullptr ? c->ops->deviceGetId(device)
                                                                       : nullptr;
  return id;
}

// The connector behind an endpoint event: the endpoint's user data is the
// connector's weak self-reference.
bool HoldFromEndpoint(RelayHold* hold, const JexSharedVoidPtr* endpoint,
                      ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member) {
  // Endpoint counterpart of RelayHoldFromRoom, with the same contract: false means the event is
  // dropped and the family was not entered, true means the hold carries the connector and the
  // family until it goes out of use.
  if (!ZelkaConnectorConstructFromHandleFromEndpoint_(&hold->self, endpoint)) return false;
  hold->family = &(hold->c()->listeners.*member);
  ZelkaConnectorFamilyEnter_(hold->family);
  return true;
}

// Reads a slot as the given function type. The slots keep plain void pointers, so nothing checks
// the type: it must be the one the registration stored at that number.
template <typename Callback>
Callback Slot(const RelayHold& hold, int slot) {
  return reinterpret_cast<Callback>(hold.family->slots[slot].load());
}

// The order of the list is the slot numbering that the relays use. Swapping two arguments in a
// registration would therefore send one event to the callback of another. A null callback is
// allowed and makes its relay skip the call.
void StoreSlots(ZelkaConnectorListenerFamily* family, std::initializer_list<void*> callbacks) {
  int i = 0;
  for (void* callback : callbacks) family->slots[i++].store(callback);
}

void FromRoomOnMessageReceivedCallback_(const JexSharedVoidPtr* room,
                                        const JexSharedVoidPtr* participant,
                                        const ZelkaChatMessage* message) {
  RelayHold hold;
  if (!RelayHoldFromRoom(&hold, room, &ZelkaConnectorListeners::message)) return;
  // The sender's name stays out of the log.
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Message received %s",
               participant == nullptr ? "No Participant" : "from a participant");
  auto received = Slot<ZelkaConnectorOnMessageEvent>(hold, 0);
  if (received != nullptr) zelkaapi::CallApp(received, &hold.self, participant, message);
}

// A remote device event of a family (slot 0 added, 1 removed).
void RemoteDeviceEvent(const JexSharedVoidPtr* endpoint,
                       ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member, int slot,
                       const char* what, const JexSharedVoidPtr* device,
                       const JexSharedVoidPtr* participant) {
  RelayHold hold;
  if (!HoldFromEndpoint(&hold, endpoint, member)) return;
  const char* id = DeviceId(hold.c(), device);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s %s", what, id != nullptr ? id : "");
  auto callback = Slot<ZelkaConnectorOnRemoteDeviceEvent>(hold, slot);
  if (callback != nullptr) zelkaapi::CallApp(callback, &hold.self, device, participant);
}

// Like RemoteDeviceEvent with the state added. Slot 2 is fixed because the families served here
// are registered in the order added, removed, updated.
void RemoteDeviceState(const JexSharedVoidPtr* endpoint,
                       ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member,
                       const char* what, const JexSharedVoidPtr* device,
                       const JexSharedVoidPtr* participant, int32_t state) {
  RelayHold hold;
  if (!HoldFromEndpoint(&hold, endpoint, member)) return;
  const char* id = DeviceId(hold.c(), device);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s %s", what, id != nullptr ? id : "");
  auto callback = Slot<ZelkaConnectorOnRemoteDeviceStateUpdated>(hold, 2);
  if (callback != nullptr) zelkaapi::CallApp(callback, &hold.self, device, participant, state);
}

// Registers an endpoint family below: the row's answer, true without a row.
template <typename Row, typename... Relays>
bool Below(ZelkaConnector* c, Row row, Relays... relays) {
  return row == nullptr || row(&c->endpoint, relays...);
}

// A registration of an endpoint family: guard, callbacks kept, relays below.
template <typename Row, typename... Relays>
bool RegisterWithEndpoint(ZelkaConnector* c, const char* api, ZelkaConnectorListenerFamily* family,
                          std::initializer_list<void*> callbacks, Row row, Relays... relays) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", api);
  if (ZelkaConnectorInDeadOrDisablingState(c, api)) return false;
  // The callbacks are stored before the endpoint hears of the relays, so an event that arrives
  // during the registration already finds them.
  StoreSlots(family, callbacks);
  return Below(c, row, relays...);
}

// Its unregistration: the endpoint's answer; the callbacks cleared once no
// relay of the family runs.
template <typename Row>
bool UnregisterWithEndpoint(ZelkaConnector* c, const char* api,
                            ZelkaConnectorListenerFamily* family, Row row) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", api);
  if (ZelkaConnectorInDeadOrDisablingState(c, api)) return false;
  // The endpoint is asked first, so that it stops sending before the slots go. The callbacks are
  // cleared whatever it answers; its answer is only handed back to the caller.
  bool ok = Below(c, row);
  ZelkaConnectorFamilyClear_(family);
  return ok;
}

// Turns a callback of any function pointer type into the common slot type; Slot casts it back. A
// null callback stays null.
void* ListenerFn(auto callback) { return reinterpret_cast<void*>(callback); }

void FromRoomRecordingStateChange(const JexSharedVoidPtr* room, bool recording, bool paused) {
  RelayHold hold;
  if (!RelayHoldFromRoom(&hold, room, &ZelkaConnectorListeners::recorder)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "hasRecorder %d, isPaused %d", recording ? 1 : 0,
               paused ? 1 : 0);
  auto changed = Slot<ZelkaConnectorOnRecorderInCall>(hold, 0);
  if (changed != nullptr) zelkaapi::CallApp(changed, &hold.self, recording, false);
}

bool RegisterRecorderOn(const JexSharedVoidPtr* room) {
  return ZelkaRoomRegisterRecorderInCallEventListener(room, &FromRoomRecordingStateChange);
}

// The connector takes received messages only; the family's other events
// go to these.
void NoSecondMessage(const JexSharedVoidPtr*, const ZelkaChatMessage*) {}
void NoMessageAcknowledged(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const char*) {}
void NoChatState(const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t) {}

bool RegisterMessagesOn(const JexSharedVoidPtr* room) {
  return ZelkaRoomRegisterMessageEventListener(room, &FromRoomOnMessageReceivedCallback_,
                                               &NoSecondMessage, &NoMessageAcknowledged,
                                               &NoChatState);
}

// The room's participants, joined and left (the family's other events are
// not the connector's).
void RegisterParticipantsOn(const JexSharedVoidPtr* room) {
  ZelkaRoomRegisterParticipantEventListener(room, &FromRoomOnParticipantAddedCallback_,
                                            &FromRoomOnParticipantRemovedCallback_, nullptr,
                                            nullptr);
}

// Virtual source events of a family: slot `slot` gets the source (added,
// removed, selected), slot 2 the state, the family's last slot the buffer.
void VirtualSourceEvent(const JexSharedVoidPtr* endpoint,
                        ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member, int slot,
                        const char* what, const JexSharedVoidPtr* source) {
  RelayHold hold;
  if (!HoldFromEndpoint(&hold, endpoint, member)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s", what);
  auto callback = Slot<ZelkaConnectorOnVirtualSourceEvent>(hold, slot);
  if (callback != nullptr) zelkaapi::CallApp(callback, &hold.self, source);
}

void VirtualSourceState(const JexSharedVoidPtr* endpoint,
                        ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member,
                        const char* what, const JexSharedVoidPtr* source, int32_t state) {
  RelayHold hold;
  if (!HoldFromEndpoint(&hold, endpoint, member)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s %d", what, state);
  auto callback = Slot<ZelkaConnectorOnVirtualSourceStateUpdated>(hold, 2);
  if (callback != nullptr) zelkaapi::CallApp(callback, &hold.self, source, state);
}

// Hands a media buffer back to the app. Its slot is a parameter because the audio family has the
// additional selected event in slot 3: buffers use slot 3 for video and slot 4 for audio. Nothing
// is logged here, unlike in the other virtual source relays.
void VirtualSourceBuffer(const JexSharedVoidPtr* endpoint,
                         ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member, int slot,
                         const JexSharedVoidPtr* source, void* buffer, JexSizeT size) {
  RelayHold hold;
  if (!HoldFromEndpoint(&hold, endpoint, member)) return;
  auto callback = Slot<ZelkaConnectorOnVirtualSourceBufferReleased>(hold, slot);
  if (callback != nullptr) zelkaapi::CallApp(callback, &hold.self, source, buffer, size);
}

constexpr auto kVideo = &ZelkaConnectorListeners::virtualVideoSource;
constexpr auto kAudio = &ZelkaConnectorListeners::virtualAudioSource;

void FromEndpointOnVirtualVideoSourceAdded(const JexSharedVoidPtr* e, const JexSharedVoidPtr* s) {
  VirtualSourceEvent(e, kVideo, 0, "ZelkaConnectorOnVirtualVideoSourceAdded", s);
}
void FromEndpointOnVirtualVideoSourceRemoved(const JexSharedVoidPtr* e, const JexSharedVoidPtr* s) {
  VirtualSourceEvent(e, kVideo, 1, "ZelkaConnectorOnVirtualVideoSourceRemoved", s);
}
void FromEndpointOnVirtualVideoSourceState(const JexSharedVoidPtr* e, const JexSharedVoidPtr* s,
                                           int32_t state) {
  VirtualSourceState(e, kVideo, "ZelkaConnectorOnVirtualVideoSourceStateUpdated", s, state);
}
void FromEndpointOnVirtualVideoSourceBuffer(const JexSharedVoidPtr* e, const JexSharedVoidPtr* s,
                                            void* buffer, JexSizeT size) {
  VirtualSourceBuffer(e, kVideo, 3, s, buffer, size);
}
void FromEndpointOnVirtualAudioSourceAdded(const JexSharedVoidPtr* e, const JexSharedVoidPtr* s) {
  VirtualSourceEvent(e, kAudio, 0, "virtual audio source added", s);
}
void FromEndpointOnVirtualAudioSourceRemoved(const JexSharedVoidPtr* e, const JexSharedVoidPtr* s) {
  VirtualSourceEvent(e, kAudio, 1, "virtual audio source removed", s);
}
void FromEndpointOnVirtualAudioSourceState(const JexSharedVoidPtr* e, const JexSharedVoidPtr* s,
                                           int32_t state) {
  VirtualSourceState(e, kAudio, "virtual audio source state changed to", s, state);
}
void FromEndpointOnVirtualAudioSourceSelected(const JexSharedVoidPtr* e,
                                              const JexSharedVoidPtr* s) {
  // The source may be null here; that is passed on to the app like any other selection and only
  // changes the log text.
  VirtualSourceEvent(e, kAudio, 3, s != nullptr ? "virtual audio source selected"
                                                : "NULL virtual audio source selected", s);
}
void FromEndpointOnVirtualAudioSourceBuffer(const JexSharedVoidPtr* e, const JexSharedVoidPtr* s,
                                            void* buffer, JexSizeT size) {
  VirtualSourceBuffer(e, kAudio, 4, s, buffer, size);
}

// Keeps a device's frame callback in its registry, then asks the endpoint
// (outside the registry's lock) to start delivering; a refusal puts back
// what was there before: the previous callback of a repeated registration,
// or nothing.
template <typename RegisterWithEndpoint>
bool RegisterFrameCallback(ZelkaConnector* c, ZelkaConnectorFrameRegistry* r, const char* id,
                           JexVoidPtr value, RegisterWithEndpoint&& registerWithEndpoint) {
  // The key is built with the connector's allocator for the insertion and destructed on the single
  // way out, so there must be no early return between here and the end.
  JexString key;
  JexStringConstructCStr(&key, id, c->allocator);
  JexVoidPtr previous = nullptr;
  JexCriticalSectionEnter(&r->lock);
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted;
  bool ok = JexUnorderedMapStringInsert(&inserted, &r->map, &key, &value) != nullptr &&
            inserted.node != nullptr;
  // The id was already known and the insertion left its old value in place, so the value is
  // swapped by hand and the old one kept for a rollback. If "cam1" had callback A and now gets B,
  // a refusal puts A back; if it had none, previous stays null and the entry is erased. This works
  // because the callers refuse null callbacks.
  if (ok && !inserted.inserted) {
    previous = inserted.node->value;
    inserted.node->value = value;
  }
  const bool stored = ok;
  // A failed publication counts as a failed registration, because the relays would not find the
  // new device. The endpoint is then not asked at all and the rollback below restores the map.
  ok = ok && PublishFrameRegistry(r);
  JexCriticalSectionLeave(&r->lock);
  // A replaced callback is called no more once the registration returns.
  if (stored) AwaitFrameRelays(r);
  // Runs without the registry's lock, so an endpoint that delivers a frame during this call does
  // not meet a lock held by its own caller. By now the callback is published, so such a first
  // frame already reaches the app.
  ok = ok && registerWithEndpoint();
  if (!ok && stored) {
    JexCriticalSectionEnter(&r->lock);
    auto* node = FindDevice(r, &key);
    // The lock was free in the meantime, so another thread may have registered this device again
    // or removed it. Only the value stored by this call is undone; another callback found here is
    // left alone.
    if (node != nullptr && node->value == value) {
      if (previous != nullptr)
        node->value = previous;
      else
        JexUnorderedMapStringEraseKey(&r->map, &key);
    }
    PublishFrameRegistry(r);
    JexCriticalSectionLeave(&r->lock);
    // Waits a second time, so that after a failed registration the refused callback is no longer
    // running and the app may drop whatever it uses. Called from inside one of the registry's
    // relays it returns at once, as everywhere.
    AwaitFrameRelays(r);
  }
  JexStringDestruct(&key);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------

bool ZelkaConnectorListenersConstruct(ZelkaConnectorListeners* l, JexAllocator* allocator) {
  // Prepares all slots and counters before the registries, which are the only part that can fail.
  // On false everything built here has been taken down again, so ZelkaConnectorListenersDestruct
  // must not be called.
  ZelkaConnectorListenersClearAll_(l);
  ZelkaConnectorForEachFamily_(l, [](ZelkaConnectorListenerFamily* f) { f->running.store(0); });
  l->localMicrophoneFrame = nullptr;
  // The same six registries are named in ZelkaConnectorListenersDestruct; a new one has to be
  // added in both places.
  ZelkaConnectorFrameRegistry* registries[] = {
      &l->remoteCameraFrames, &l->remoteMicrophoneFrames, &l->localVideoFrames,
      &l->remoteWindowShareFrames, &l->remoteCameraRequests, &l->remoteWindowShareRequests};
  for (size_t i = 0; i < sizeof registries / sizeof registries[0]; ++i) {
    ZelkaConnectorFrameRegistry* r = registries[i];
    r->snapshot.store(nullptr);
    r->epoch.store(0);
    r->readers[0].store(0);
    r->readers[1].store(0);
    r->retired = nullptr;
    bool ok = JexCriticalSectionConstruct(&r->lock) != nullptr;
    // The failing registry cleans up after itself, in reverse order of construction, and the loop
    // below deals with the registries before it. Each step therefore runs only if ok is still
    // true.
    if (ok && JexCriticalSectionConstruct(&r->grace) == nullptr) {
      JexCriticalSectionDestruct(&r->lock);
      ok = false;
    }
    if (ok && JexUnorderedMapStringConstruct(&r->map, &JexStringHash, 16, allocator, allocator) ==
                  nullptr) {
      JexCriticalSectionDestruct(&r->grace);
      JexCriticalSectionDestruct(&r->lock);
      ok = false;
    }
    if (!ok) {
      // Takes down the registries that were completed, leaving out the present one. If the
      // registry at index 2 fails, the test lets i become 1 and then 0, and the loop ends when i
      // is 0. No snapshot has to be freed, as none was published yet.
      while (i-- > 0) {
        JexUnorderedMapStringDestruct(&registries[i]->map);
        JexCriticalSectionDestruct(&registries[i]->grace);
        JexCriticalSectionDestruct(&registries[i]->lock);
      }
      return false;
    }
  }
  return true;
}

void ZelkaConnectorListenersDestruct(ZelkaConnectorListeners* l) {
  for (ZelkaConnectorFrameRegistry* r :
       {&l->remoteCameraFrames, &l->remoteMicrophoneFrames, &l->localVideoFrames,
        &l->remoteWindowShareFrames, &l->remoteCameraRequests, &l->remoteWindowShareRequests}) {
    // No relay runs: each holds the connector it reads.
    FreeSnapshots(r->snapshot.exchange(nullptr));
    // The retired list can still hold snapshots when the last changes were made from inside a
    // relay, where AwaitFrameRelays returns without collecting them.
    FreeSnapshots(r->retired);
    r->retired = nullptr;
    JexUnorderedMapStringDestruct(&r->map);
    JexCriticalSectionDestruct(&r->grace);
    JexCriticalSectionDestruct(&r->lock);
  }
}

void ZelkaConnectorFamilyEnter_(ZelkaConnectorListenerFamily* family) {
  // The counter is raised before the caller reads a slot; ZelkaConnectorFamilyClear_ depends on
  // that order. The per-thread stack is written only while there is room, but the depth is counted
  // in any case.
  family->running.fetch_add(1);
  if (t_relayDepth < kRelayDepth) t_inRelay[t_relayDepth] = family;
  ++t_relayDepth;
}

void ZelkaConnectorFamilyLeave_(ZelkaConnectorListenerFamily* family) {
  // Must run on the thread that entered, since the depth is per thread. The shared counter comes
  // last: once it reaches zero a waiting unregistration returns, and the app may discard what its
  // callback was using.
  --t_relayDepth;
  family->running.fetch_sub(1);
}

void ZelkaConnectorFamilyClear_(ZelkaConnectorListenerFamily* family) {
  // The slots are emptied before the counter is read, the mirror image of a relay, which counts
  // itself and then reads its slot. With sequentially consistent atomics at least one side sees
  // the other.
  for (auto& slot : family->slots) slot.store(nullptr);
  // Called from the app's own callback, waiting would not end, because the running relay is
  // counted too. The slots are empty by now, so later events are not delivered, but a relay on
  // another thread may still be finishing its call when this returns.
  if (InsideRelayOf(family)) return;
  // A relay that counted itself before the slots were cleared may still
  // call the old callback; wait for it. Relays never block for long.
  while (family->running.load() != 0) JexThreadSleep(0);
}

// Empties the slots without waiting for running relays, unlike ZelkaConnectorFamilyClear_. A
// caller that needs the callbacks to have ended must use the latter for the family concerned.
void ZelkaConnectorListenersClearAll_(ZelkaConnectorListeners* l) {
  ZelkaConnectorForEachFamily_(l, [](ZelkaConnectorListenerFamily* f) {
    for (auto& slot : f->slots) slot.store(nullptr);
  });
}

void ZelkaConnectorInstallRoomListeners_(ZelkaConnector* c, const JexSharedVoidPtr* room) {
  // Participants and messages are registered whether or not the app listens; their relays find a
  // null slot and do nothing. That way the room needs no further call when the app's callbacks are
  // cleared.
  RegisterParticipantsOn(room);
  // Testing slot 0 is enough, as the bot callbacks are accepted only as a pair. The room reports
  // its present bots on registration, so this can call the app before the function returns.
  if (c->listeners.bot.slots[0].load() != nullptr) RegisterBotsOn(room, true);
  RegisterMessagesOn(room);
  if (c->listeners.recorder.slots[0].load() != nullptr) {
    RegisterRecorderOn(room);
  } else {
    // The room is told explicitly that nobody listens for the recorder, where the bot family is
    // simply left unregistered.
    ZelkaRoomUnregisterRecorderInCallEventListener(room);
  }
  ZelkaConnectorInstallRoomFamilies_(c, room);
}

bool ZelkaConnectorRegisterRecorderInCallEventListener(ZelkaConnector* c,
                                                       ZelkaConnectorOnRecorderInCall changed) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Stored before looking for a room. If there is none, the registration still succeeds and
  // ZelkaConnectorInstallRoomListeners_ finds the callback in the slot later.
  StoreSlots(&c->listeners.recorder, {ListenerFn(changed)});
  JexSharedVoidPtr room;
  if (RoomPresent(c, &room)) RegisterRecorderOn(&room);
  JexSharedVoidPtrDestruct(&room);
  return true;
}

bool ZelkaConnectorUnregisterRecorderInCallEventListener(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  JexSharedVoidPtr room;
  bool ok = true;
  // Without a room there is nothing to undo and ok stays true. The room is asked before the slot
  // is cleared, and the slot is cleared even when the room refuses.
  if (RoomPresent(c, &room)) ok = ZelkaRoomUnregisterRecorderInCallEventListener(&room);
  JexSharedVoidPtrDestruct(&room);
  ZelkaConnectorFamilyClear_(&c->listeners.recorder);
  return ok;
}

bool ZelkaConnectorRegisterMessageEventListener(ZelkaConnector* c,
                                                ZelkaConnectorOnMessageEvent received) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  StoreSlots(&c->listeners.message, {ListenerFn(received)});
  JexSharedVoidPtr room;
  if (RoomPresent(c, &room)) RegisterMessagesOn(&room);
  JexSharedVoidPtrDestruct(&room);
  return true;
}

bool ZelkaConnectorUnregisterMessageEventListener(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  JexSharedVoidPtr room;
  // The room's answer is not looked at, in contrast to the recorder family: once the slot has been
  // cleared the app gets no more messages anyway, so the call succeeds.
  if (RoomPresent(c, &room)) ZelkaRoomUnregisterMessageEventListener(&room);
  JexSharedVoidPtrDestruct(&room);
  ZelkaConnectorFamilyClear_(&c->listeners.message);
  return true;
}

// ---------------------------------------------------------------------------
// Endpoint families.

void FromEndpointOnLocalMicrophoneEnergyCallback_(const JexSharedVoidPtr* endpoint,
                                                  const JexSharedVoidPtr* microphone,
                                                  int32_t energy) {
  RelayHold hold;
  if (!HoldFromEndpoint(&hold, endpoint, &ZelkaConnectorListeners::localMicrophoneEnergy)) return;
  auto callback = Slot<ZelkaConnectorOnLocalMicrophoneEnergy>(hold, 0);
  if (callback != nullptr) zelkaapi::CallApp(callback, &hold.self, microphone, energy);
}

void FromEndpointOnRemoteMicrophoneEnergyCallback_(const JexSharedVoidPtr* endpoint,
                                                   const JexSharedVoidPtr* microphone,
                                                   const JexSharedVoidPtr* participant,
                                                   int32_t energy) {
  RelayHold hold;
  if (!HoldFromEndpoint(&hold, endpoint, &ZelkaConnectorListeners::remoteMicrophoneEnergy)) return;
  auto callback = Slot<ZelkaConnectorOnRemoteMicrophoneEnergy>(hold, 0);
  if (callback != nullptr) zelkaapi::CallApp(callback, &hold.self, microphone, participant, energy);
}

void FromEndpointOnRemoteCameraAddedCallback_(const JexSharedVoidPtr* endpoint,
                                              const JexSharedVoidPtr* camera,
                                              const JexSharedVoidPtr* participant) {
  RemoteDeviceEvent(endpoint, &ZelkaConnectorListeners::remoteCamera, 0,
                    "ZelkaConnectorOnRemoteCameraAdded", camera, participant);
}

void FromEndpointOnRemoteCameraRemovedCallback_(const JexSharedVoidPtr* endpoint,
                                                const JexSharedVoidPtr* camera,
                                                const JexSharedVoidPtr* participant) {
  RemoteDeviceEvent(endpoint, &ZelkaConnectorListeners::remoteCamera, 1,
                    "ZelkaConnectorOnRemoteCameraRemoved", camera, participant);
}

void FromEndpointOnRemoteCameraStateUpdatedCallback_(const JexSharedVoidPtr* endpoint,
                                                     const JexSharedVoidPtr* camera,
                                                     const JexSharedVoidPtr* participant,
                                                     int32_t state) {
  RemoteDeviceState(endpoint, &ZelkaConnectorListeners::remoteCamera,
                    "ZelkaConnectorOnRemoteCameraStateUpdated", camera, participant, state);
}

void FromEndpointOnRemoteMicrophoneAddedCallback_(const JexSharedVoidPtr* endpoint,
                                                  const JexSharedVoidPtr* microphone,
                                                  const JexSharedVoidPtr* participant) {
  RemoteDeviceEvent(endpoint, &ZelkaConnectorListeners::remoteMicrophone, 0,
                    "ZelkaConnectorOnRemoteMicrophoneAdded", microphone, participant);
}

void FromEndpointOnRemoteMicrophoneRemovedCallback_(const JexSharedVoidPtr* endpoint,
                                                    const JexSharedVoidPtr* microphone,
                                                    const JexSharedVoidPtr* participant) {
  RemoteDeviceEvent(endpoint, &ZelkaConnectorListeners::remoteMicrophone, 1,
                    "ZelkaConnectorOnRemoteMicrophoneRemoved", microphone, participant);
}

void FromEndpointOnRemoteMicrophoneStateUpdatedCallback_(const JexSharedVoidPtr* endpoint,
                                                         const JexSharedVoidPtr* microphone,
                                                         const JexSharedVoidPtr* participant,
                                                         int32_t state) {
  RemoteDeviceState(endpoint, &ZelkaConnectorListeners::remoteMicrophone,
                    "ZelkaConnectorOnRemoteMicrophoneStateUpdated", microphone, participant, state);
}

bool ZelkaConnectorRegisterLocalMicrophoneEnergyListener(
    ZelkaConnector* c, ZelkaConnectorOnLocalMicrophoneEnergy energy) {
  // The wrappers pass __func__ themselves, because inside the shared helper it would name the
  // helper and the log and the state guard would report the wrong function. The row is read from
  // the ops table and may be null, which counts as success.
  return RegisterWithEndpoint(c, __func__, &c->listeners.localMicrophoneEnergy,
                              {ListenerFn(energy)},
                              c->ops->endpointRegisterLocalMicrophoneEnergyListener,
                              &FromEndpointOnLocalMicrophoneEnergyCallback_);
}

bool ZelkaConnectorUnregisterLocalMicrophoneEnergyListener(ZelkaConnector* c) {
  return UnregisterWithEndpoint(c, __func__, &c->listeners.localMicrophoneEnergy,
                                c->ops->endpointUnregisterLocalMicrophoneEnergyListener);
}

bool ZelkaConnectorRegisterRemoteMicrophoneEnergyListener(
    ZelkaConnector* c, ZelkaConnectorOnRemoteMicrophoneEnergy energy) {
  return RegisterWithEndpoint(c, __func__, &c->listeners.remoteMicrophoneEnergy,
                              {ListenerFn(energy)},
                              c->ops->endpointRegisterRemoteMicrophoneEnergyListener,
                              &FromEndpointOnRemoteMicrophoneEnergyCallback_);
}

bool ZelkaConnectorUnregisterRemoteMicrophoneEnergyListener(ZelkaConnector* c) {
  return UnregisterWithEndpoint(c, __func__, &c->listeners.remoteMicrophoneEnergy,
                                c->ops->endpointUnregisterRemoteMicrophoneEnergyListener);
}

bool ZelkaConnectorRegisterRemoteCameraEventListener(ZelkaConnector* c,
                                                     ZelkaConnectorOnRemoteDeviceEvent added,
                                                     ZelkaConnectorOnRemoteDeviceEvent removed,
                                                     ZelkaConnectorOnRemoteDeviceStateUpdated updated) {
  // The callbacks and the relays are listed in the same order: added to slot 0, removed to slot 1,
  // updated to slot 2. RemoteDeviceEvent and RemoteDeviceState read them by these numbers.
  return RegisterWithEndpoint(c, __func__, &c->listeners.remoteCamera,
                              {ListenerFn(added), ListenerFn(removed), ListenerFn(updated)},
                              c->ops->endpointRegisterRemoteCameraEventListener,
                              &FromEndpointOnRemoteCameraAddedCallback_,
                              &FromEndpointOnRemoteCameraRemovedCallback_,
                              &FromEndpointOnRemoteCameraStateUpdatedCallback_);
}

bool ZelkaConnectorUnregisterRemoteCameraEventListener(ZelkaConnector* c) {
  return UnregisterWithEndpoint(c, __func__, &c->listeners.remoteCamera,
                                c->ops->endpointUnregisterRemoteCameraEventListener);
}

bool ZelkaConnectorRegisterRemoteMicrophoneEventListener(
    ZelkaConnector* c, ZelkaConnectorOnRemoteDeviceEvent added,
    ZelkaConnectorOnRemoteDeviceEvent removed, ZelkaConnectorOnRemoteDeviceStateUpdated updated) {
  return RegisterWithEndpoint(c, __func__, &c->listeners.remoteMicrophone,
                              {ListenerFn(added), ListenerFn(removed), ListenerFn(updated)},
                              c->ops->endpointRegisterRemoteMicrophoneEventListener,
                              &FromEndpointOnRemoteMicrophoneAddedCallback_,
                              &FromEndpointOnRemoteMicrophoneRemovedCallback_,
                              &FromEndpointOnRemoteMicrophoneStateUpdatedCallback_);
}

bool ZelkaConnectorUnregisterRemoteMicrophoneEventListener(ZelkaConnector* c) {
  return UnregisterWithEndpoint(c, __func__, &c->listeners.remoteMicrophone,
                                c->ops->endpointUnregisterRemoteMicrophoneEventListener);
}

bool ZelkaConnectorRegisterParticipantEventListener(ZelkaConnector* c,
                                                    ZelkaConnectorOnParticipantEvent added,
                                                    ZelkaConnectorOnParticipantEvent removed) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Either callback may be null; its relay then skips the call. Both are stored before the room is
  // given the relays, so participants reported during the registration are not missed.
  c->listeners.participant.slots[0].store(reinterpret_cast<void*>(added));
  c->listeners.participant.slots[1].store(reinterpret_cast<void*>(removed));
  JexSharedVoidPtr room;
  if (RoomPresent(c, &room)) RegisterParticipantsOn(&room);
  JexSharedVoidPtrDestruct(&room);
  return true;
}

bool ZelkaConnectorUnregisterParticipantEventListener(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // The room keeps reporting to the connector's relays, which find no
  // callback from now on.
  ZelkaConnectorFamilyClear_(&c->listeners.participant);
  return true;
}

bool ZelkaConnectorRegisterBotEventListener_(ZelkaConnector* c, ZelkaConnectorOnBotEvent joined,
                                             ZelkaConnectorOnBotEvent removed) {
  // A dead connector refuses like every other guard.
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Both callbacks switch the family on, anything else switches it off. The public functions use
  // this: registering refuses an incomplete pair beforehand, and unregistering passes two nulls.
  const bool on = joined != nullptr && removed != nullptr;
  JexSharedVoidPtr room;
  bool ok = true;
  if (on) {
    // The room reports its present bots at once: the slots come first.
    c->listeners.bot.slots[0].store(reinterpret_cast<void*>(joined));
    c->listeners.bot.slots[1].store(reinterpret_cast<void*>(removed));
    // A refusal by the room clears both slots again, so that ZelkaConnectorInstallRoomListeners_
    // does not take the family as registered for a later room. Without a room ok stays true and
    // the callbacks wait in their slots.
    if (RoomPresent(c, &room)) ok = RegisterBotsOn(&room, true);
    if (!ok) ZelkaConnectorFamilyClear_(&c->listeners.bot);
  } else {
    // RoomPresent has to come first in this expression, also because it constructs room: the
    // destruct below runs on both branches and needs a constructed handle. No room counts as
    // success.
    ok = !RoomPresent(c, &room) || RegisterBotsOn(&room, false);
    ZelkaConnectorFamilyClear_(&c->listeners.bot);
  }
  JexSharedVoidPtrDestruct(&room);
  return ok;
}

bool ZelkaConnectorRegisterBotEventListener(ZelkaConnector* c, ZelkaConnectorOnBotEvent joined,
                                            ZelkaConnectorOnBotEvent removed) {
  // Refused here because the shared function would read a missing callback as a request to
  // unregister.
  if (joined == nullptr || removed == nullptr) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "Invalid parameter");
    return false;
  }
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "called");
  return ZelkaConnectorRegisterBotEventListener_(c, joined, removed);
}

bool ZelkaConnectorUnregisterBotEventListener(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "called");
  return ZelkaConnectorRegisterBotEventListener_(c, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Remote camera frames.

namespace {

// A remote device's frame to the callback registered for its id in the
// registry, read from the registry's snapshot without its lock; the relay
// counts itself as a reader meanwhile, so an unregistration returns only
// after the device's last frame.
void RelayRemoteFrame(ZelkaConnectorFrameRegistry ZelkaConnectorListeners::*registry,
                      const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device,
                      const JexSharedVoidPtr* participant, const JexSharedVoidPtr* frame) {
  // Constructed by the lookup below when it succeeds; from then on each way out must pass
  // ZelkaExecutorReleaseHeld, which is why the rest is nested and not left by early returns.
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromEndpoint_(&self, endpoint)) return;
  auto* c = static_cast<ZelkaConnector*>(self.object);
  if (c != nullptr && device != nullptr) {
    ZelkaConnectorFrameRegistry* r = &(c->listeners.*registry);
    // Counted before the snapshot is loaded. In the other order a change could replace and free
    // the snapshot between the load and the count, since it would not know of this relay.
    std::atomic<int32_t>* readers = EnterFrameRelay(r);
    ZelkaConnectorFrameSnapshot* s = r->snapshot.load();
    void* callback = s != nullptr ? FindFrameCallback(c, s, device) : nullptr;
    if (callback != nullptr)
      zelkaapi::CallApp(reinterpret_cast<ZelkaConnectorOnRemoteFrame>(callback), &self, device, participant, frame);
    // Left only after the app's callback has returned, as unregistration waits for that. It also
    // has to come before self is released: the counter lies inside the connector, which self keeps
    // alive.
    LeaveFrameRelay(readers);
  }
  ZelkaExecutorReleaseHeld(&self);
}

// Takes the device's entry out of a registry; true when it had one. Its
// frames are delivered no more once this returns.
bool ForgetDevice(ZelkaConnectorFrameRegistry* r, const char* id) {
  JexString key;
  JexStringWrapCStrLen(&key, id, strlen(id), nullptr);
  JexCriticalSectionEnter(&r->lock);
  // Looked up before the erase, which is then done in either case. Publishing and waiting also
  // happen for an unknown device, so a caller can rely on the quiet state whatever the answer is.
  const bool had = FindDevice(r, &key) != nullptr;
  JexUnorderedMapStringEraseKey(&r->map, &key);
  PublishFrameRegistry(r);
  JexCriticalSectionLeave(&r->lock);
  AwaitFrameRelays(r);
  return had;
}

}  // namespace

// The relay handed to the endpoint for each remote camera. It is the same function for all of
// them; RelayRemoteFrame finds the right callback through the id of the device.
void FromEndpointOnRemoteCameraFrameCallback_(const JexSharedVoidPtr* endpoint,
                                              const JexSharedVoidPtr* device,
                                              const JexSharedVoidPtr* participant,
                                              const JexSharedVoidPtr* frame) {
  RelayRemoteFrame(&ZelkaConnectorListeners::remoteCameraFrames, endpoint, device, participant,
                   frame);
}

bool ZelkaConnectorRegisterRemoteCameraFrameListener(ZelkaConnector* c,
                                                     ZelkaConnectorOnRemoteFrame onFrame,
                                                     const JexSharedVoidPtr* camera, uint32_t width,
                                                     uint32_t height, int64_t frameInterval) {
  // Read before the state guard, because the log line names the camera even for a call that is
  // then refused.
  const char* id = DeviceId(c, camera);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "%s called, camera : %s, width : %u, height : %u, frameInterval : %ld", __func__,
               id != nullptr ? id : "No Camera", (unsigned)width, (unsigned)height,
               (long)frameInterval);
  // Camera frames need a connected connector, whereas the remote microphone's frame listener is
  // refused only in the dead or disabling states.
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  if (id == nullptr || onFrame == nullptr) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: no camera or no callback", __func__);
    return false;
  }
  return RegisterFrameCallback(c, &c->listeners.remoteCameraFrames, id,
                               reinterpret_cast<void*>(onFrame), [&] {
                                 // A missing row counts as a refusal here, so the stored callback
                                 // is rolled back. This differs from Below, where a null row means
                                 // success: without an endpoint call no frame would arrive.
                                 return c->ops->endpointRegisterRemoteCameraFrameListener !=
                                            nullptr &&
                                        c->ops->endpointRegisterRemoteCameraFrameListener(
                                            &c->endpoint, camera,
                                            &FromEndpointOnRemoteCameraFrameCallback_, width,
                                            height, frameInterval);
                               });
}

bool ZelkaConnectorUnregisterRemoteCameraFrameListener(ZelkaConnector* c,
                                                       const JexSharedVoidPtr* camera) {
  const char* id = DeviceId(c, camera);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called for camera : %s", __func__,
               id != nullptr ? id : "No Camera");
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  if (id == nullptr) return false;
  // The callback goes first, so frames that the endpoint still sends until it is told find nobody.
  // Whether the camera was registered is not considered, and the endpoint is asked in any case; a
  // missing row counts as success.
  ForgetDevice(&c->listeners.remoteCameraFrames, id);
  return c->ops->endpointUnregisterRemoteCameraFrameListener == nullptr ||
         c->ops->endpointUnregisterRemoteCameraFrameListener(&c->endpoint, camera);
}

// ---------------------------------------------------------------------------
// Local camera, monitor and window share frames.

namespace {

// Used as an index into kLocalVideoNames, kRegisterLocalVideo and kUnregisterLocalVideo. A new
// kind needs an entry at the same position in all three, and a case in ListedByEndpoint.
enum LocalVideoKind { kLocalCamera, kLocalMonitor, kLocalWindowShare };

const char* const kLocalVideoNames[] = {"camera", "monitor", "window share"};

// Whether the endpoint lists the handle's object as a device of the kind:
// only those are wrapped and shown (another object would be taken for one).
bool ListedByEndpoint(ZelkaEndpoint* e, LocalVideoKind kind, const JexSharedVoidPtr* device) {
  const void* object = device->object;
  JexCriticalSectionEnter(&e->lock);
  bool listed = false;
  // Stops as soon as listed is true. For window shares this matters: a match with the current
  // window set before the call is kept, as the loop body, which assigns listed anew, is not
  // entered.
  auto in = [&](const JexVector<JexSharedPtr>* list) {
    for (const JexSharedPtr* p = list->begin; p != list->end && !listed; ++p)
      listed = p->object == object;
  };
  switch (kind) {
    case kLocalCamera:
      in(&e->devices.cameras);
      break;
    case kLocalMonitor:
      in(&e->shares.monitors);
      break;
    case kLocalWindowShare:
      listed = e->shares.window.object == object;
      in(&e->shares.selectedWindowShares);
      break;
  }
  JexCriticalSectionLeave(&e->lock);
  return listed;
}

// One relay for cameras, monitors and window shares. It reads the map under the lock and not the
// snapshot, so AwaitFrameRelays knows nothing of it; the lock alone separates it from changes. The
// app's callback thus runs with the registry locked and should be short, since registrations of
// all local video wait for it.
void FromEndpointOnLocalVideoFrame(const JexSharedVoidPtr* endpoint,
                                   const JexSharedVoidPtr* device, const JexSharedVoidPtr* frame) {
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromEndpoint_(&self, endpoint)) return;
  auto* c = static_cast<ZelkaConnector*>(self.object);
  const char* id = c != nullptr ? DeviceId(c, device) : nullptr;
  if (id != nullptr) {
    JexString key;
    JexStringWrapCStrLen(&key, id, strlen(id), nullptr);
    ZelkaConnectorFrameRegistry* r = &c->listeners.localVideoFrames;
    // Called with the registry locked: an unregistration returns only
    // after the device's last frame.
    JexCriticalSectionEnter(&r->lock);
    auto* node = FindDevice(r, &key);
    if (node != nullptr)
      zelkaapi::CallApp(reinterpret_cast<ZelkaConnectorOnLocalVideoFrame>(node->value), &self, device, frame);
    JexCriticalSectionLeave(&r->lock);
  }
  ZelkaExecutorReleaseHeld(&self);
}

typedef bool (*EndpointRegisterLocalVideo)(ZelkaEndpoint*, const JexSharedVoidPtr*,
                                           ZelkaEndpointOnLocalVideoFrame, int32_t, int32_t,
                                           uint64_t);
typedef bool (*EndpointUnregisterLocalVideo)(ZelkaEndpoint*, const JexSharedVoidPtr*);

// Indexed by LocalVideoKind, so the order is camera, monitor, window share, as in the table of the
// unregistering functions.
const EndpointRegisterLocalVideo kRegisterLocalVideo[] = {
    &ZelkaEndpointRegisterLocalCameraFrameListener, &ZelkaEndpointRegisterLocalMonitorFrameListener,
    &ZelkaEndpointRegisterLocalWindowShareFrameListener};
const EndpointUnregisterLocalVideo kUnregisterLocalVideo[] = {
    &ZelkaEndpointUnregisterLocalCameraFrameListener,
    &ZelkaEndpointUnregisterLocalMonitorFrameListener,
    &ZelkaEndpointUnregisterLocalWindowShareFrameListener};

// Keeps a size within what the signed parameters below can carry. 4000000000 becomes 2147483647,
// while a plain cast to int32_t would give -294967296. A value such as 1920 passes unchanged.
uint32_t Clamp31(uint32_t value) { return value > INT32_MAX ? (uint32_t)INT32_MAX : value; }

bool RegisterLocalVideo(ZelkaConnector* c, const char* api, LocalVideoKind kind,
                        ZelkaConnectorOnLocalVideoFrame onFrame, const JexSharedVoidPtr* device,
                        uint32_t width, uint32_t height, int64_t frameInterval) {
  const char* id = DeviceId(c, device);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "%s called, %s : %s, width : %u, height : %u, frameInterval : %ld", api,
               kLocalVideoNames[kind], id != nullptr ? id : "none", (unsigned)width,
               (unsigned)height, (long)frameInterval);
  if (!ZelkaConnectorInConnectedState(c, api)) return false;
  // Fetched after the state guard and tested together with the id and the callback, so one message
  // covers all three missing inputs.
  ZelkaEndpoint* e = ZelkaEndpointGet(&c->endpoint, api);
  if (id == nullptr || onFrame == nullptr || e == nullptr) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: no %s or no callback", api,
                  kLocalVideoNames[kind]);
    return false;
  }
  // The interval is cast to an unsigned type for the endpoint, where -1 would turn into
  // 18446744073709551615. Zero is let through.
  if (frameInterval < 0) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: negative frame interval", api);
    return false;
  }
  // Must follow the id check, which guarantees a non-null device, and precede the registration, so
  // that an object of another kind is refused before a callback is stored for its id. The three
  // kinds share one registry, keyed by id alone.
  if (!ListedByEndpoint(e, kind, device)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: %s %s is not one of the endpoint's", api,
                  kLocalVideoNames[kind], id);
    return false;
  }
  return RegisterFrameCallback(c, &c->listeners.localVideoFrames, id,
                               reinterpret_cast<void*>(onFrame), [&] {
                                 return kRegisterLocalVideo[kind](
                                     e, device, &FromEndpointOnLocalVideoFrame,
                                     (int32_t)Clamp31(width), (int32_t)Clamp31(height),
                                     (uint64_t)frameInterval);
                               });
}

bool UnregisterLocalVideo(ZelkaConnector* c, const char* api, LocalVideoKind kind,
                          const JexSharedVoidPtr* device) {
  const char* id = DeviceId(c, device);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called for %s : %s", api, kLocalVideoNames[kind],
               id != nullptr ? id : "none");
  if (!ZelkaConnectorInConnectedState(c, api)) return false;
  ZelkaEndpoint* e = ZelkaEndpointGet(&c->endpoint, api);
  if (id == nullptr || e == nullptr) return false;
  ZelkaConnectorFrameRegistry* r = &c->listeners.localVideoFrames;
  JexString key;
  JexStringWrapCStrLen(&key, id, strlen(id), nullptr);
  // Taking the lock is all the waiting needed here: the relay calls the app with this lock held,
  // so once the entry is erased no callback for the device is running on another thread.
  JexCriticalSectionEnter(&r->lock);
  const bool known = FindDevice(r, &key) != nullptr;
  JexUnorderedMapStringEraseKey(&r->map, &key);
  JexCriticalSectionLeave(&r->lock);
  // The endpoint is told only of what it was asked for.
  return known && kUnregisterLocalVideo[kind](e, device);
}

}  // namespace

bool ZelkaConnectorRegisterLocalCameraFrameListener(ZelkaConnector* c,
                                                    ZelkaConnectorOnLocalVideoFrame onFrame,
                                                    const JexSharedVoidPtr* camera, uint32_t width,
                                                    uint32_t height, int64_t frameInterval) {
  return RegisterLocalVideo(c, __func__, kLocalCamera, onFrame, camera, width, height,
                            frameInterval);
}

bool ZelkaConnectorUnregisterLocalCameraFrameListener(ZelkaConnector* c,
                                                      const JexSharedVoidPtr* camera) {
  return UnregisterLocalVideo(c, __func__, kLocalCamera, camera);
}

bool ZelkaConnectorRegisterLocalMonitorFrameListener(ZelkaConnector* c,
                                                     ZelkaConnectorOnLocalVideoFrame onFrame,
                                                     const JexSharedVoidPtr* monitor,
                                                     uint32_t width, uint32_t height,
                                                     int64_t frameInterval) {
  return RegisterLocalVideo(c, __func__, kLocalMonitor, onFrame, monitor, width, height,
                            frameInterval);
}

bool ZelkaConnectorUnregisterLocalMonitorFrameListener(ZelkaConnector* c,
                                                       const JexSharedVoidPtr* monitor) {
  return UnregisterLocalVideo(c, __func__, kLocalMonitor, monitor);
}

bool ZelkaConnectorRegisterLocalWindowShareFrameListener(ZelkaConnector* c,
                                                         ZelkaConnectorOnLocalVideoFrame onFrame,
                                                         const JexSharedVoidPtr* windowShare,
                                                         uint32_t width, uint32_t height,
                                                         int64_t frameInterval) {
  return RegisterLocalVideo(c, __func__, kLocalWindowShare, onFrame, windowShare, width, height,
                            frameInterval);
}

bool ZelkaConnectorUnregisterLocalWindowShareFrameListener(ZelkaConnector* c,
                                                           const JexSharedVoidPtr* windowShare) {
  return UnregisterLocalVideo(c, __func__, kLocalWindowShare, windowShare);
}

// ---------------------------------------------------------------------------
// Remote microphone frames: the endpoint's listener of each microphone
// relays its decoded frames to the callback registered for its id.

namespace {

// The remote microphone relay; window shares have their own below. The two differ only in the
// registry, so a microphone and a window share with the same id do not disturb each other.
void FromEndpointOnRemoteMicrophoneFrame(const JexSharedVoidPtr* endpoint,
                                         const JexSharedVoidPtr* microphone,
                                         const JexSharedVoidPtr* participant,
                                         const JexSharedVoidPtr* frame) {
  RelayRemoteFrame(&ZelkaConnectorListeners::remoteMicrophoneFrames, endpoint, microphone,
                   participant, frame);
}

void FromEndpointOnRemoteWindowShareFrame(const JexSharedVoidPtr* endpoint,
                                          const JexSharedVoidPtr* windowShare,
                                          const JexSharedVoidPtr* participant,
                                          const JexSharedVoidPtr* frame) {
  RelayRemoteFrame(&ZelkaConnectorListeners::remoteWindowShareFrames, endpoint, windowShare,
                   participant, frame);
}

// Local microphones share one callback.
void FromEndpointOnLocalMicrophoneFrame(const JexSharedVoidPtr* endpoint,
                                        const JexSharedVoidPtr* microphone,
                                        const JexSharedVoidPtr* frame) {
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromEndpoint_(&self, endpoint)) return;
  auto* c = static_cast<ZelkaConnector*>(self.object);
  if (c != nullptr) {
    // The single local callback has no registry of its own and borrows the lock of the remote
    // microphones' registry. Each access to localMicrophoneFrame after construction must take this
    // same lock.
    ZelkaConnectorFrameRegistry* r = &c->listeners.remoteMicrophoneFrames;
    JexCriticalSectionEnter(&r->lock);
    auto callback = reinterpret_cast<ZelkaConnectorOnLocalAudioFrame>(
        c->listeners.localMicrophoneFrame);
    // Called with the lock held, so ZelkaConnectorUnregisterLocalMicrophoneFrameListener cannot
    // return while another thread is inside the callback. Registrations for remote microphone
    // frames wait for it as well.
    if (callback != nullptr) zelkaapi::CallApp(callback, &self, microphone, frame);
    JexCriticalSectionLeave(&r->lock);
  }
  ZelkaExecutorReleaseHeld(&self);
}

// The connector's endpoint, or null when its handle is empty. The pointer carries no reference of
// its own, so it is good only as long as the connector keeps its endpoint. Registrations take null
// as failure, unregistrations as nothing left to do.
ZelkaEndpoint* ListenerEndpointOf(ZelkaConnector* c) {
  return JexSharedPtrIsNull(&c->endpoint) ? nullptr : static_cast<ZelkaEndpoint*>(c->endpoint.object);
}

}  // namespace

bool ZelkaConnectorRegisterRemoteMicrophoneFrameListener(ZelkaConnector* c,
                                                         ZelkaConnectorOnRemoteFrame onFrame,
                                                         const JexSharedVoidPtr* microphone) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  const char* id = DeviceId(c, microphone);
  if (id == nullptr || onFrame == nullptr) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: no microphone or no callback", __func__);
    return false;
  }
  return RegisterFrameCallback(c, &c->listeners.remoteMicrophoneFrames, id,
                               reinterpret_cast<void*>(onFrame), [&] {
                                 // Evaluated after the callback has been stored and published.
                                 // Without an endpoint the answer is false, and
                                 // RegisterFrameCallback removes the entry or restores the
                                 // previous callback.
                                 ZelkaEndpoint* e = ListenerEndpointOf(c);
                                 return e != nullptr &&
                                        ZelkaEndpointRegisterRemoteMicrophoneFrameListener(
                                            e, microphone, &FromEndpointOnRemoteMicrophoneFrame);
                               });
}

bool ZelkaConnectorUnregisterRemoteMicrophoneFrameListener(ZelkaConnector* c,
                                                           const JexSharedVoidPtr* microphone) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  const char* id = DeviceId(c, microphone);
  if (id == nullptr) return false;
  // Done before the endpoint is asked, so the app's callback has ended even if there is no
  // endpoint or it refuses. The result then speaks of the endpoint only.
  ForgetDevice(&c->listeners.remoteMicrophoneFrames, id);
  ZelkaEndpoint* e = ListenerEndpointOf(c);
  return e == nullptr || ZelkaEndpointUnregisterRemoteMicrophoneFrameListener(e, microphone);
}

// Remote window share frames (Connected only): the endpoint delivers the
// share's frames at the size and rate asked for to the callback
// registered for its id.
bool ZelkaConnectorRegisterRemoteWindowShareFrameListener(ZelkaConnector* c,
                                                          ZelkaConnectorOnRemoteFrame onFrame,
                                                          const JexSharedVoidPtr* windowShare,
                                                          uint32_t width, uint32_t height,
                                                          int64_t frameInterval) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "%s called, width : %u, height : %u, frameInterval : %ld ", __func__,
               (unsigned)width, (unsigned)height, (long)frameInterval);
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  const char* id = DeviceId(c, windowShare);
  if (id == nullptr || onFrame == nullptr) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: no window share or no callback", __func__);
    return false;
  }
  // The endpoint takes sizes as signed and the interval as unsigned.
  if (width > INT32_MAX || height > INT32_MAX || frameInterval < 0) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: invalid size or frame interval", __func__);
    return false;
  }
  // Only a window share the endpoint lists is taken as one: the handle
  // carries no type of its own.
  ZelkaEndpoint* listing = ListenerEndpointOf(c);
  // The id check above already showed that windowShare is not null, so its object can be read. The
  // search compares that object with what the endpoint knows as remote window shares; a missing
  // endpoint ends in the same warning.
  if (listing == nullptr || !ZelkaEndpointFindRemoteDevice_(listing, ZELKA_ENDPOINTREMOTE_WindowShare,
                                                            windowShare->object, nullptr)) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                    "There is no such remote window share %p in the conference.",
                    windowShare->object);
    return false;
  }
  return RegisterFrameCallback(c, &c->listeners.remoteWindowShareFrames, id,
                               reinterpret_cast<void*>(onFrame), [&] {
                                 // The endpoint is read again here, because the registration runs
                                 // after the registry's lock was released and after the wait for
                                 // running relays.
                                 ZelkaEndpoint* e = ListenerEndpointOf(c);
                                 return e != nullptr &&
                                        ZelkaEndpointRegisterRemoteWindowShareFrameListener(
                                            e, windowShare, &FromEndpointOnRemoteWindowShareFrame,
                                            (int32_t)width, (int32_t)height,
                                            (uint64_t)frameInterval);
                               });
}

bool ZelkaConnectorUnregisterRemoteWindowShareFrameListener(ZelkaConnector* c,
                                                            const JexSharedVoidPtr* windowShare) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  const char* id = DeviceId(c, windowShare);
  if (id == nullptr) return false;
  ForgetDevice(&c->listeners.remoteWindowShareFrames, id);
  ZelkaEndpoint* e = ListenerEndpointOf(c);
  return e == nullptr || ZelkaEndpointUnregisterRemoteWindowShareFrameListener(e, windowShare);
}

// One callback for all local microphones: a later registration replaces it
// for every microphone registered before.
bool ZelkaConnectorRegisterLocalMicrophoneFrameListener(ZelkaConnector* c,
                                                        ZelkaConnectorOnLocalAudioFrame onFrame,
                                                        const JexSharedVoidPtr* microphone) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  if (onFrame == nullptr || microphone == nullptr || JexSharedPtrIsNull(microphone)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: no microphone or no callback", __func__);
    return false;
  }
  ZelkaConnectorFrameRegistry* r = &c->listeners.remoteMicrophoneFrames;
  JexCriticalSectionEnter(&r->lock);
  // Kept for the rollback. As the callback is shared, a refusal for this microphone must give the
  // others back the callback they had.
  void* previous = c->listeners.localMicrophoneFrame;
  c->listeners.localMicrophoneFrame = reinterpret_cast<void*>(onFrame);
  JexCriticalSectionLeave(&r->lock);
  ZelkaEndpoint* e = ListenerEndpointOf(c);
  const bool ok = e != nullptr && ZelkaEndpointRegisterLocalMicrophoneFrameListener(
                                      e, microphone, &FromEndpointOnLocalMicrophoneFrame);
  if (!ok) {
    JexCriticalSectionEnter(&r->lock);
    // Only this call's own value is replaced. If another thread has registered a different
    // callback in the meantime, that one stays.
    if (c->listeners.localMicrophoneFrame == reinterpret_cast<void*>(onFrame))
      c->listeners.localMicrophoneFrame = previous;
    JexCriticalSectionLeave(&r->lock);
  }
  return ok;
}

bool ZelkaConnectorUnregisterLocalMicrophoneFrameListener(ZelkaConnector* c,
                                                          const JexSharedVoidPtr* microphone) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  ZelkaConnectorFrameRegistry* r = &c->listeners.remoteMicrophoneFrames;
  JexCriticalSectionEnter(&r->lock);
  // The microphone passed in only matters to the endpoint. The callback is shared, so clearing it
  // ends delivery for each local microphone, including those the endpoint still has registered.
  c->listeners.localMicrophoneFrame = nullptr;
  JexCriticalSectionLeave(&r->lock);
  ZelkaEndpoint* e = ListenerEndpointOf(c);
  return e == nullptr || ZelkaEndpointUnregisterLocalMicrophoneFrameListener(e, microphone);
}

// ---------------------------------------------------------------------------
// The endpoint's virtual source families: their relays go straight to the
// connector's own endpoint.

bool ZelkaConnectorRegisterVirtualVideoSourceEventListener(
    ZelkaConnector* c, ZelkaConnectorOnVirtualSourceEvent added,
    ZelkaConnectorOnVirtualSourceEvent removed, ZelkaConnectorOnVirtualSourceStateUpdated updated,
    ZelkaConnectorOnVirtualSourceBufferReleased released) {
  // Static, so the table of relays outlives the call and the pointer given to the endpoint stays
  // valid for the rest of the program. It holds no connector: the relays find theirs through the
  // endpoint they are called with.
  static const ZelkaEndpointVirtualVideoCallbacks relays = {
      .onAdded = &FromEndpointOnVirtualVideoSourceAdded,
      .onRemoved = &FromEndpointOnVirtualVideoSourceRemoved,
      .onStateUpdated = &FromEndpointOnVirtualVideoSourceState,
      .onExternalMediaBufferReleased = &FromEndpointOnVirtualVideoSourceBuffer};
  // The buffer callback goes into slot 3, where FromEndpointOnVirtualVideoSourceBuffer reads it.
  // The lambda only adapts the handle that Below passes to the plain endpoint pointer that the
  // function wants.
  return RegisterWithEndpoint(
      c, __func__, &c->listeners.virtualVideoSource,
      {ListenerFn(added), ListenerFn(removed), ListenerFn(updated), ListenerFn(released)},
      +[](const JexSharedVoidPtr* e, const ZelkaEndpointVirtualVideoCallbacks* r) {
        return ZelkaEndpointRegisterVirtualVideoSourceEventListener(
            static_cast<ZelkaEndpoint*>(e->object), r);
      },
      &relays);
}

bool ZelkaConnectorUnregisterVirtualVideoSourceEventListener(ZelkaConnector* c) {
  // The plus sign turns the lambda into an ordinary function pointer. Below compares its row with
  // nullptr, which a lambda object itself would not allow.
  return UnregisterWithEndpoint(c, __func__, &c->listeners.virtualVideoSource,
                                +[](const JexSharedVoidPtr* e) {
                                  return ZelkaEndpointUnregisterVirtualVideoSourceEventListener(
                                      static_cast<ZelkaEndpoint*>(e->object));
                                });
}

bool ZelkaConnectorRegisterVirtualAudioSourceEventListener(
    ZelkaConnector* c, ZelkaConnectorOnVirtualSourceEvent added,
    ZelkaConnectorOnVirtualSourceEvent removed, ZelkaConnectorOnVirtualSourceStateUpdated updated,
    ZelkaConnectorOnVirtualSourceEvent selected, ZelkaConnectorOnVirtualSourceBufferReleased released) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Register virtual audio source called");
  static const ZelkaEndpointVirtualAudioCallbacks relays = {
      .onAdded = &FromEndpointOnVirtualAudioSourceAdded,
      .onRemoved = &FromEndpointOnVirtualAudioSourceRemoved,
      .onStateUpdated = &FromEndpointOnVirtualAudioSourceState,
      .onSelected = &FromEndpointOnVirtualAudioSourceSelected,
      .onExternalMediaBufferReleased = &FromEndpointOnVirtualAudioSourceBuffer};
  // The audio family has five slots: added, removed, updated, selected, released. The selected
  // event takes slot 3 and moves the buffer callback to slot 4, in step with the numbers used in
  // the audio relays.
  return RegisterWithEndpoint(
      c, __func__, &c->listeners.virtualAudioSource,
      {ListenerFn(added), ListenerFn(removed), ListenerFn(updated), ListenerFn(selected),
       ListenerFn(released)},
      +[](const JexSharedVoidPtr* e, const ZelkaEndpointVirtualAudioCallbacks* r) {
        return ZelkaEndpointRegisterVirtualAudioSourceEventListener(
            static_cast<ZelkaEndpoint*>(e->object), r);
      },
      &relays);
}

bool ZelkaConnectorUnregisterVirtualAudioSourceEventListener(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Unregister virtual audio source called");
  return UnregisterWithEndpoint(c, __func__, &c->listeners.virtualAudioSource,
                                +[](const JexSharedVoidPtr* e) {
                                  return ZelkaEndpointUnregisterVirtualAudioSourceEventListener(
                                      static_cast<ZelkaEndpoint*>(e->object));
                                });
}

// ---------------------------------------------------------------------------
// For the relays of the other families (zelkaconnectorfamilies.cpp).

bool ZelkaConnectorRoomPresent_(ZelkaConnector* c, JexSharedVoidPtr* room) {
  // This and the functions below give other source files access to helpers that have internal
  // linkage here. The same rules hold: the room handle must be destructed whatever the answer is,
  // and a hold must be kept until the app's callback has returned.
  return RoomPresent(c, room);
}

bool ZelkaConnectorHoldFromRoom_(ZelkaConnectorRelayHold* hold, const JexSharedVoidPtr* room,
                                 ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member) {
  return RelayHoldFromRoom(hold, room, member);
}

bool ZelkaConnectorHoldFromEndpoint_(ZelkaConnectorRelayHold* hold,
                                     const JexSharedVoidPtr* endpoint,
                                     ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member) {
  return HoldFromEndpoint(hold, endpoint, member);
}

const char* ZelkaConnectorDeviceId_(ZelkaConnector* c, const JexSharedVoidPtr* device) {
  return DeviceId(c, device);
}
