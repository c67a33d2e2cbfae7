// The room's show throttle: how often a renderer's tile changes reach the
// conference engine as show requests.
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "jex/os/jextimer.h"
#include "jex/signaling/jexsource.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkatransport.h"

// Limits how many show requests for a generation get through to the engine, with one state per
// room guarded by one lock. Under the timed type the first show of a generation goes out at once,
// and later ones only replace its pending parameters, which the timer sends at its next expiry.
// Under the sized type a show goes out when the window height differs enough from the one last
// sent. The same map serves both types with different meanings, so a change of type empties it.
// The lock is released before each call into the engine and taken again afterwards where the
// result must be recorded.
struct ZelkaRoomShowThrottle {
  JexCriticalSection lock;  // last in the room's lock order
  JexTimer timer;
  // Says whether the timer may be started, stopped or destructed; it stays false when there was no
  // timer manager or the construction failed.
  bool timerBuilt = false;
  int32_t type = ZELKA_ROOMSHOWTHROTTLE_Sized;
  uint32_t intervalSeconds = 1;
  uint32_t thresholdPercent = 40;
  // Timed: what the timer sends next; sized: what was sent last.
  std::unordered_map<uint32_t, JexShowParameters> parameters;
  std::unordered_set<uint32_t> shown;  // generations sent once under the timed throttle
};

namespace {

// Null until a function is set, and shows fail until then.
std::atomic<ZelkaRoomShowSelectedFunction> g_show{nullptr};

// Holds the lock for a scope but can give it up early. The held flag makes Leave harmless when
// repeated, so the destructor does not leave the section a second time.
struct ThrottleHold {
  explicit ThrottleHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~ThrottleHold() { Leave(); }
  void Leave() {
    if (held) JexCriticalSectionLeave(section);
    held = false;
  }
  JexCriticalSection* section;
  bool held = true;
};

void TimerCallback(JexTimer*, void* data) { ZelkaRoomShowThrottleTimerCallback(static_cast<ZelkaRoomImpl*>(data)); }

// The height in a record counts only when this flag is set; without it there is nothing to
// compare.
bool HasSize(const JexShowParameters& p) { return (p.flags & JEX_SHOWPARAMETERS_WindowSize) != 0; }

}  // namespace

// The pointer is loaded once, so the null test and the call see the same function even if another
// is set meanwhile. Callers release the throttle's lock before they come here.
bool ZelkaRoomShowGeneration_(ZelkaRoomImpl* room, uint32_t generation,
                              const JexShowParameters* parameters) {
  ZelkaRoomShowSelectedFunction f = g_show.load();
  return f != nullptr && f(&room->jexRoom, generation, parameters);
}

void ZelkaRoomSetShowSelectedFunction_(ZelkaRoomShowSelectedFunction f) { g_show.store(f); }

namespace {
std::atomic<ZelkaRoomHideSelectedFunction> g_hide{nullptr};
}  // namespace

void ZelkaRoomSetHideSelectedFunction_(ZelkaRoomHideSelectedFunction f) { g_hide.store(f); }

// Expects the caller to hold the throttle's lock. The newest call wins: after three calls between
// two expiries only the third one's parameters are sent.
void ZelkaRoomShowThrottleUpdateParams_(ZelkaRoomImpl* room, uint32_t generation,
                                        const JexShowParameters* parameters) {
  ZelkaRoomShowThrottle* t = room->showThrottle;
  JexShowParameters kept{};  // none: an empty record (no flags)
  if (parameters != nullptr) kept = *parameters;
  auto found = t->parameters.find(generation);
  if (found == t->parameters.end()) {
    t->parameters.emplace(generation, kept);
    return;
  }
  if (t->type == ZELKA_ROOMSHOWTHROTTLE_Timed)
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Dropping call to JexRoomShowSelected for gen %u",
                 generation);
  found->second = kept;
}

bool ZelkaRoomHideSelected_(const JexSharedVoidPtr* handle, uint32_t generation) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->showThrottle == nullptr) return false;
  {
    // Its pending parameters go, so that the timer does not show it again.
    ThrottleHold hold(&room->showThrottle->lock);
    // Under the sized type this also forgets the last sent height, so the next show of the
    // generation passes whatever its size.
    room->showThrottle->parameters.erase(generation);
  }
  // The inner scope has ended, so the engine is called without the lock.
  ZelkaRoomHideSelectedFunction f = g_hide.load();
  return f != nullptr && f(&room->jexRoom, generation);
}

// Only missing memory or a failed lock makes this fail. Without a timer the throttle is still put
// in place.
bool ZelkaRoomShowThrottleConstruct_(ZelkaRoomImpl* room) {
  void* memory = JexAllocatorAllocate(room->allocator, sizeof(ZelkaRoomShowThrottle));
  if (memory == nullptr) return false;
  // Built in memory from the room's allocator, so it is taken down in two steps, an explicit
  // destructor call and a deallocation with the same size.
  auto* t = new (memory) ZelkaRoomShowThrottle();
  if (JexCriticalSectionConstruct(&t->lock) == nullptr) {
    t->~ZelkaRoomShowThrottle();
    JexAllocatorDeallocate(room->allocator, memory, sizeof(ZelkaRoomShowThrottle));
    return false;
  }
  JexTimerManager* manager = ZelkaTransportGetTimerManager(ZelkaClientGetSharedTransport());
  // The timer gets the bare room pointer, so the room must outlive the timer.
  t->timerBuilt = manager != nullptr && JexTimerConstruct(&t->timer, &TimerCallback, room, manager) != nullptr;
  room->showThrottle = t;
  return true;
}

void ZelkaRoomShowThrottleDestruct_(ZelkaRoomImpl* room) {
  ZelkaRoomShowThrottle* t = room->showThrottle;
  if (t == nullptr) return;
  // The timer goes first because its callback uses the lock and the maps destructed after it.
  if (t->timerBuilt) JexTimerDestruct(&t->timer);
  JexCriticalSectionDestruct(&t->lock);
  t->~ZelkaRoomShowThrottle();
  JexAllocatorDeallocate(room->allocator, t, sizeof(ZelkaRoomShowThrottle));
  room->showThrottle = nullptr;
}

bool ZelkaRoomSetShowThrottle(const JexSharedVoidPtr* handle, int32_t type) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->showThrottle == nullptr) return false;
  if (type < ZELKA_ROOMSHOWTHROTTLE_None || type > ZELKA_ROOMSHOWTHROTTLE_Sized) {
    // An unknown type would drop every show.
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Show throttle type %d is not one of 0 to 2", type);
    return false;
  }
  ZelkaRoomShowThrottle* t = room->showThrottle;
  ThrottleHold hold(&t->lock);
  // Setting the current type again counts as a failure and leaves the timer and the pending
  // parameters as they are.
  if (t->type == type) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Setting Show Throttle Type to existing value");
    return false;
  }
  // Changed under the lock and before the timer is stopped. An expiry that is still running checks
  // the type under the same lock before it restarts the timer, so it either started it before this
  // point, and the stop below ends that, or sees the new type and leaves it alone.
  t->type = type;
  if (t->timerBuilt) {
    if (type == ZELKA_ROOMSHOWTHROTTLE_Timed) {
      JexTimerStart(&t->timer, (JexTime)t->intervalSeconds * 1000000000LL);
    } else {
      hold.Leave();  // a stop waits for a running expiry, which takes the lock
      JexTimerStop(&t->timer);
      ThrottleHold again(&t->lock);
      t->parameters.clear();
      return true;
    }
  }
  // Heights last sent under the sized type must not be taken for pending shows. The timer is
  // already started here, but its callback needs the lock to reach the map and so finds it empty.
  t->parameters.clear();
  return true;
}

// Forgets which generations were shown as well as their parameters, so the next show of each goes
// out at once under both the timed and the sized type.
void ZelkaRoomShowThrottleReset_(ZelkaRoomImpl* room) {
  if (room == nullptr || room->showThrottle == nullptr) return;
  ThrottleHold hold(&room->showThrottle->lock);
  room->showThrottle->parameters.clear();
  room->showThrottle->shown.clear();
}

int32_t ZelkaRoomGetShowThrottle(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->showThrottle == nullptr) return ZELKA_ROOMSHOWTHROTTLE_None;
  ThrottleHold hold(&room->showThrottle->lock);
  return room->showThrottle->type;
}

// Does not touch a running timer; the new interval counts from the next start. An expiry that
// reads 0 does not start the timer again.
bool ZelkaRoomSetShowThrottleTimerInterval(const JexSharedVoidPtr* handle, uint32_t seconds) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->showThrottle == nullptr) return false;
  ThrottleHold hold(&room->showThrottle->lock);
  room->showThrottle->intervalSeconds = seconds;
  return true;
}

// With 0 every sized show passes. Values above 100 are allowed: 150 asks for growth from 200 to at
// least 500.
bool ZelkaRoomSetShowThrottleWindowSizeChangeThreshold(const JexSharedVoidPtr* handle,
                                                       uint32_t percent) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->showThrottle == nullptr) return false;
  ThrottleHold hold(&room->showThrottle->lock);
  room->showThrottle->thresholdPercent = percent;
  return true;
}

bool ZelkaRoomShowThrottleCheckWindowSize_(uint64_t oldHeight, uint64_t newHeight,
                                           uint32_t thresholdPercent) {
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Prior win height : %zu; Curr win height: %zu",
               (size_t)oldHeight, (size_t)newHeight);
  // A tile that had no height says nothing about the change: let it through.
  if (oldHeight == 0) return true;
  // Subtracts the smaller from the larger, since an unsigned difference would wrap when the tile
  // shrinks.
  uint64_t change = newHeight > oldHeight ? newHeight - oldHeight : oldHeight - newHeight;
  // The division drops the fraction, so a change just below the threshold does not count. From 200
  // at 40 percent, 279 gives 7900 / 200 = 39 and is held back, while 280 gives 40 and passes.
  return change * 100 / oldHeight >= thresholdPercent;
}

// True means the request was accepted, not that the engine was called: a show kept for the timer
// or dropped as too small a change also returns true.
bool ZelkaRoomShowSelected_(const JexSharedVoidPtr* handle, uint32_t generation,
                            const JexShowParameters* parameters) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->showThrottle == nullptr) return false;
  ZelkaRoomShowThrottle* t = room->showThrottle;
  ThrottleHold hold(&t->lock);
  switch (t->type) {
    case ZELKA_ROOMSHOWTHROTTLE_Timed: {
      // The insert both tests and marks the generation, under the lock, so of two simultaneous
      // first calls only one goes straight out.
      if (t->shown.insert(generation).second) {
        hold.Leave();
        JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "First call to JexRoomShowSelected for gen %u",
                     generation);
        return ZelkaRoomShowGeneration_(room, generation, parameters);
      }
      ZelkaRoomShowThrottleUpdateParams_(room, generation, parameters);
      return true;
    }
    case ZELKA_ROOMSHOWTHROTTLE_Sized: {
      if (parameters == nullptr) {
        hold.Leave();
        bool ok = ZelkaRoomShowGeneration_(room, generation, nullptr);
        JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Room show selected with no parameter for gen %u",
                     generation);
        return ok;
      }
      auto last = t->parameters.find(generation);
      // A show passes without a comparison when nothing was sent before or when either side has no
      // window size.
      bool through = last == t->parameters.end() || !HasSize(last->second) ||
                     !HasSize(*parameters) ||
                     ZelkaRoomShowThrottleCheckWindowSize_(last->second.height, parameters->height,
                                                           t->thresholdPercent);
      if (!through) {
        JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Dropping call to JexRoomShowSelected for gen %u",
                     generation);
        return true;
      }
      // The iterator from the lookup must not be used beyond this point, as other threads may
      // change the map.
      hold.Leave();
      bool ok = ZelkaRoomShowGeneration_(room, generation, parameters);
      // Only a successful show becomes the new reference. Dropped ones do not move it, so small
      // steps add up: from 100 at 40 percent, 130 is dropped, but 145 is still measured against
      // 100 and passes.
      if (ok) {
        ThrottleHold again(&t->lock);
        t->parameters[generation] = *parameters;
      }
      JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                   "Sized throttle call JexRoomShowSelected for gen %u %s", generation,
                   ok ? "succeeded" : "failed");
      return ok;
    }
    default:
      return true;
  }
}

void ZelkaRoomShowThrottleTimerCallback(ZelkaRoomImpl* room) {
  ZelkaRoomShowThrottle* t = room->showThrottle;
  if (t == nullptr) return;
  std::unordered_map<uint32_t, JexShowParameters> pending;
  uint32_t interval;
  {
    ThrottleHold hold(&t->lock);
    // Takes all pending shows in one step and leaves an empty map, so the lock is not held during
    // the engine calls and changes that arrive meanwhile wait for the next expiry.
    pending.swap(t->parameters);
    interval = t->intervalSeconds;
  }
  for (const auto& entry : pending) {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                 "Timed show throttle call to JexRoomShowSelected, gen %u", entry.first);
    // A record without flags stands for a show without parameters and is turned back into null. A
    // failed show is logged and not queued again.
    if (!ZelkaRoomShowGeneration_(room, entry.first, entry.second.flags != 0 ? &entry.second : nullptr)) {
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed, gen %u", entry.first);
    }
  }
  // Each expiry starts the next one itself, after the sends, and the chain ends when the room is
  // no longer living or the interval read above was 0.
  if (t->timerBuilt && room->living.load() && interval > 0) {
    ThrottleHold hold(&t->lock);
    // The type may have been changed during the sends, so it is read again under the lock.
    if (t->type == ZELKA_ROOMSHOWTHROTTLE_Timed) {
      JexTimerStart(&t->timer, (JexTime)interval * 1000000000LL);
    }
  }
}

// A result of 0 can mean that there is no throttle or that the interval was set to 0.
uint32_t ZelkaRoomGetShowThrottleTimerInterval(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->showThrottle == nullptr) return 0;
  ThrottleHold hold(&room->showThrottle->lock);
  return room->showThrottle->intervalSeconds;
}

uint32_t ZelkaRoomGetShowThrottleWindowSizeChangeThreshold(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->showThrottle == nullptr) return 0;
  ThrottleHold hold(&room->showThrottle->lock);
  return room->showThrottle->thresholdPercent;
}
