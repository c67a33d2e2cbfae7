/*
 * Judges a room's bandwidth from a timer that expires each second, and reports when it has been
 * low for too long and when it has recovered. The timer callback promotes the room, reads a sample
 * and hands it to the averaging step, whose verdict decides whether the started event goes out or
 * the timer is armed again. Changes in the remote source count pause a running check and drive the
 * recovery clock of a stopped one. The last part ties the monitor to its room: it is built first,
 * then configured, and released at the end.
 */
#include "jex/zelkaclient/room/zelkaroomlowbwmonitor.h"

#include <atomic>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/core/zelkatransport.h"

namespace {

struct MonitorHold {
  explicit MonitorHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~MonitorHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

const int64_t kSecond = 1000000000;

// Under the lock: sampling starts over.
void ResetLocked(ZelkaRoomLowBwMonitor* m) {
  m->average = ZELKA_ROOMLOWBW_IGNORED;
  m->lastSample = 0;
  m->recoveryStart = 0;
  m->lowCount = 0;
  m->running = true;
  m->paused = false;
}

// One sample (b below the ignored level), under the lock; true when the
// started event is due.
bool TakeSampleLocked(ZelkaRoomLowBwMonitor* m, uint32_t b, int64_t now) {
  // The first sample after a start seeds the average instead of being smoothed into it: 500,000
  // gives 5,000,000. For 10,000,000 ten times the sample would reach the ignored level, so the
  // second formula is taken and gives 77,500,000. No period is judged yet; lastSample only marks
  // where the first one begins.
  if (m->lastSample == 0) {
    uint64_t first = 10 * (uint64_t)b;
    if (first > ZELKA_ROOMLOWBW_IGNORED - 1) first = ((uint64_t)b + 300000000u) / 4;
    m->average = (uint32_t)first;
    m->lastSample = now;
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Initial low bw check set to %u", m->average);
    return false;
  }
  uint32_t old = m->average;
  m->average = (uint32_t)(((uint64_t)b + 3 * (uint64_t)old) >> 2);
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Low bw check %u, avg %u -> %u", b, old,
                m->average);
  // The average moves with each sample but is judged once per period. With an average of
  // 1,000,000, a sample of 100,000 makes it 775,000 at once, while the comparison with the
  // threshold waits until sampleTime seconds have passed since lastSample.
  if (now < m->lastSample + (int64_t)m->sampleTime * kSecond) return false;
  m->lastSample = now;
  if (m->average < m->threshold) {
    ++m->lowCount;
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                 "Increasing low bw count to %u with avg bw of %u", m->lowCount, m->average);
    // This is a whole-number division: 30 / 5 asks for 6 low periods in a row, and so does 32 / 5.
    // A response time below the sample time gives 0, so the first low period is enough. The
    // divisor must not be 0, which is why the start raises a sample time of 0 to 1.
    if (m->lowCount >= m->responseTime / m->sampleTime) {
      m->running = false;
      return true;
    }
  } else if (m->lowCount != 0) {
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                 "Resetting low bw count from %u with avg bw of %u", m->lowCount, m->average);
    m->lowCount = 0;
  }
  return false;
}

}  // namespace

ZelkaRoomLowBwMonitor* ZelkaRoomLowBwMonitorConstruct(ZelkaRoomLowBwMonitor* m, JexTimerManager* timers,
                                                      ZelkaRoomLowBwCallback callback,
                                                      ZelkaRoomLowBwSample sample,
                                                      const JexSharedVoidPtr* room) {
  if (m == nullptr || timers == nullptr || room == nullptr || JexSharedPtrIsNull(room)) return nullptr;
  if (JexCriticalSectionConstruct(&m->lock) == nullptr) return nullptr;
  if (JexTimerConstruct(&m->timer, &ZelkaRoomLowBwMonTimerCallback, m, timers) == nullptr) {
    JexCriticalSectionDestruct(&m->lock);
    return nullptr;
  }
  // The weak reference is made after the last step that can fail, so the failure path above has
  // just the lock to undo.
  JexWeakVoidPtrConstructFromShared(&m->room, room);
  m->callback = callback;
  m->sample = sample;
  m->responseTime = 30;
  m->sampleTime = 5;
  m->threshold = 200000;
  m->recoveryTime = 0;
  m->average = ZELKA_ROOMLOWBW_IGNORED;
  m->lowCount = 0;
  m->lastSample = 0;
  m->recoveryStart = 0;
  m->running = false;
  m->paused = false;
  return m;
}

void ZelkaRoomLowBwMonitorDestruct(ZelkaRoomLowBwMonitor* m) {
  {
    // Cleared first, so an expiry that has yet to read it does not arm the timer again. The timer
    // then goes before the lock and the weak room, because its callback uses both.
    MonitorHold hold(&m->lock);
    m->running = false;
  }
  JexTimerDestruct(&m->timer);
  JexCriticalSectionDestruct(&m->lock);
  JexWeakVoidPtrDestruct(&m->room);
}

bool ZelkaRoomLowBwMonitorStart(ZelkaRoomLowBwMonitor* m, uint32_t responseTime, uint32_t sampleTime,
                                uint32_t thresholdKbps, uint32_t recoveryTime) {
  if (sampleTime == 0) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "invalid sampleTime of 0 forced to 1");
    sampleTime = 1;
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
               "low bw parameters: responseTime %us, sampleTime %us, bandwidthThreshold %ukbps, "
               "recoveryTime %us",
               responseTime, sampleTime, thresholdKbps, recoveryTime);
  {
    MonitorHold hold(&m->lock);
    m->responseTime = responseTime;
    m->sampleTime = sampleTime;
    // Kept in bits per second; a threshold beyond 32 bits is held at the top.
    uint64_t threshold = (uint64_t)thresholdKbps * 1000u;
    m->threshold = threshold > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)threshold;
    m->recoveryTime = recoveryTime;
    ResetLocked(m);
  }
  JexTimerStart(&m->timer, kSecond);
  return true;
}

void ZelkaRoomLowBwMonitorStop(ZelkaRoomLowBwMonitor* m) {
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "about to stop low bw monitor");
  {
    MonitorHold hold(&m->lock);
    m->running = false;
  }
  JexTimerStop(&m->timer);
}

void ZelkaRoomLowBwMonTimerCallback(JexTimer*, void* data) {
  auto* m = static_cast<ZelkaRoomLowBwMonitor*>(data);
  JexSharedVoidPtr room;
  if (JexSharedVoidPtrConstructFromWeakPtr(&room, &m->room) == nullptr) return;  // room gone
  // Read before the lock is taken, since the sampler goes into the room and the engine. Without a
  // sampler the value lies above the ignored level, so nothing is averaged.
  uint32_t b = m->sample != nullptr ? m->sample(&room) : 0xFFFFFFFFu;
  bool started = false;
  bool again;
  {
    MonitorHold hold(&m->lock);
    // A paused monitor skips the sample but keeps its timer going, so unpausing needs no timer
    // start.
    if (b < ZELKA_ROOMLOWBW_IGNORED && m->running && !m->paused)
      started = TakeSampleLocked(m, b, JexTimeGetCurrentMonotonicTime());
    again = m->running;
  }
  // From inside its own expiry a start does not wait.
  if (again) JexTimerStart(&m->timer, kSecond);
  if (started && m->callback != nullptr) m->callback(&room, ZELKA_ROOMLOWBWEVENT_Started);
  // The monitor is a member of its room, so this release may end both; nothing may touch m after
  // it.
  JexSharedVoidPtrDestruct(&room);
}

void ZelkaRoomLowBwMonitorRemoteSources(ZelkaRoomLowBwMonitor* m, JexSizeT count) {
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Low bw remoteSources %zu", (size_t)count);
  bool ended = false;
  {
    MonitorHold hold(&m->lock);
    if (m->running) {
      if (count > 0) {
        if (m->paused) JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Unpausing low bw check");
        m->paused = false;
      } else {
        if (!m->paused) JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Pausing low bw check");
        m->paused = true;
        // Pausing drops the low periods counted so far but keeps the average, so the first sample
        // after the pause is smoothed into the old value.
        m->lowCount = 0;
      }
    } else if (count == 0) {
      // Repeated counts of 0 leave the clock at the first one, so the wait is measured from when
      // the sources vanished.
      if (m->recoveryStart == 0) {
        m->recoveryStart = JexTimeGetCurrentMonotonicTime();
        JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Started low bw recovery timer");
      }
    } else if (m->recoveryStart != 0) {
      // With a recovery time of 10, sources that return after 9 seconds just clear the clock, and
      // their next disappearance starts it from zero. After 11 seconds the check starts over and
      // the ended event follows below, outside the lock.
      int64_t elapsed = JexTimeGetCurrentMonotonicTime() - m->recoveryStart;
      if (m->recoveryTime == 0) {
        m->recoveryStart = 0;  // video stays off
      } else if (elapsed > (int64_t)m->recoveryTime * kSecond) {
        JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Restarting low bw check at %us",
                     (unsigned)(elapsed / kSecond));
        ResetLocked(m);
        ended = true;
      } else {
        JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Stopping low bw recovery timer at %us",
                     (unsigned)(elapsed / kSecond));
        m->recoveryStart = 0;
      }
    }
  }
  if (!ended) return;
  JexTimerStart(&m->timer, kSecond);
  JexSharedVoidPtr room;
  if (JexSharedVoidPtrConstructFromWeakPtr(&room, &m->room) == nullptr) return;
  if (m->callback != nullptr) m->callback(&room, ZELKA_ROOMLOWBWEVENT_Ended);
  JexSharedVoidPtrDestruct(&room);
}

// ---------------------------------------------------------------------------
// The room's member

namespace {

std::atomic<ZelkaRoomLowBwSample> g_sampler{nullptr};
std::atomic<JexTimerManager*> g_lowBwTimers{nullptr};

// Holds a large setting at the top instead of cutting it to its low 32 bits, which would turn
// 4,294,967,296 into 0.
uint32_t LowBwSetting(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v; }

}  // namespace

uint32_t ZelkaRoomGetBandwidthEstimate_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  return room != nullptr ? JexRoomGetBandwidthEstimate(&room->jexRoom) : 0xFFFFFFFFu;
}

void ZelkaRoomSetLowBwSampler_(ZelkaRoomLowBwSample sample) { g_sampler.store(sample); }
void ZelkaRoomSetLowBwTimerManager_(JexTimerManager* manager) { g_lowBwTimers.store(manager); }

bool ZelkaRoomLowBwMonitorBuild_(ZelkaRoomImpl* room, const JexSharedVoidPtr* handle) {
  // The flag becomes true only after a full construction, because configuring and releasing go by
  // it before they touch the monitor.
  room->lowBwMonitorBuilt = false;
  JexTimerManager* timers = g_lowBwTimers.load();
  if (timers == nullptr) timers = ZelkaTransportGetTimerManager(ZelkaClientGetSharedTransport());
  ZelkaRoomLowBwSample sample = g_sampler.load();
  if (sample == nullptr) sample = &ZelkaRoomGetBandwidthEstimate_;
  if (ZelkaRoomLowBwMonitorConstruct(&room->lowBwMonitor, timers, &ZelkaRoomOnLowBandwidth_, sample,
                                     handle) == nullptr) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "No low bw monitor for room %p", (void*)room);
    return false;
  }
  room->lowBwMonitorBuilt = true;
  return true;
}

void ZelkaRoomLowBwMonitorRelease_(ZelkaRoomImpl* room) {
  if (!room->lowBwMonitorBuilt) return;
  room->lowBwMonitorBuilt = false;
  ZelkaRoomLowBwMonitorDestruct(&room->lowBwMonitor);
}

void ZelkaRoomLowBwMonitorConfigure_(const JexSharedVoidPtr* handle,
                                     const ZelkaLowBandwidthValues* values) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || values == nullptr || !room->lowBwMonitorBuilt) return;
  if (!values->enabled) {
    ZelkaRoomLowBwMonitorStop(&room->lowBwMonitor);
    return;
  }
  ZelkaRoomLowBwMonitorStart(&room->lowBwMonitor, LowBwSetting(values->responseTime),
                             LowBwSetting(values->sampleTime), LowBwSetting(values->threshold),
                             LowBwSetting(values->recoveryTime));
  // A room that has no remote video yet starts paused.
  ZelkaRoomLowBwMonitorRemoteSources(&room->lowBwMonitor, room->lowBandwidthRemoteSources.load());
}
