// The low-bandwidth monitor of a room: watches the bandwidth the conference
// engine estimates for the room's call and tells the room when video should
// go off (started) and when it may come back (ended).
//
// States: stopped (at construction, after Stop, after the started event),
// running, running and paused (no remote video source: no sample is taken).
// Once a second while running a sample b is read; b of 100,000,000 or more
// is ignored. The first sample sets the average to 10 b (or (b + 3e8) / 4
// when that exceeds 99,999,999), later ones smooth it as (b + 3 avg) / 4.
// Every sample-time seconds an average below the threshold counts one low
// period; response time / sample time consecutive low periods stop the
// monitor and give the started event. From then on, remote video sources
// vanishing start a recovery clock; sources returning after more than the
// recovery time restart the monitor and give the ended event (with a
// recovery time of 0 video stays off).
//
// Threads and locks. Samples run on the timer lane, remote-source counts on
// the room's event thread, start and stop on the application's. All state is
// under the monitor's lock; the timer is started and stopped and the
// callback made only outside it (a start or stop waits for an expiry running
// on the lane, which takes the lock). The room is held weakly and promoted
// per sample: a strong reference would make room and monitor a cycle.
#ifndef JEX_ZELKACLIENT_ROOM_ZELKAROOMLOWBWMONITOR_H
#define JEX_ZELKACLIENT_ROOM_ZELKAROOMLOWBWMONITOR_H

#include <stdint.h>
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"

#define ZELKA_ROOMLOWBWEVENT_Started 1
#define ZELKA_ROOMLOWBWEVENT_Ended 2

// Samples at or above this are ignored; also the average after a (re)start.
#define ZELKA_ROOMLOWBW_IGNORED 100000000u

// The room's handler of the two events.
typedef void (*ZelkaRoomLowBwCallback)(const JexSharedVoidPtr* room, int32_t event);
// The bandwidth estimate of the room's call, bits per second (4,294,967,295
// when there is none).
typedef uint32_t (*ZelkaRoomLowBwSample)(const JexSharedVoidPtr* room);

struct ZelkaRoomLowBwMonitor {
  ZelkaRoomLowBwCallback callback;
  ZelkaRoomLowBwSample sample;
  // Under the lock.
  uint32_t responseTime;  // seconds, 30 at start
  uint32_t sampleTime;    // seconds, 5 at start
  uint32_t threshold;     // bits per second, 200,000 at start
  uint32_t recoveryTime;  // seconds, 0 at start
  uint32_t average;       // bits per second
  uint32_t lowCount;      // consecutive low sample periods
  int64_t lastSample;     // ns of the monotonic clock; 0: no sample yet
  int64_t recoveryStart;  // ns; 0: no recovery under way
  bool running;
  bool paused;
  JexWeakVoidPtr room;
  JexCriticalSection lock;
  JexTimer timer;
};

// Null (nothing built) when the room is empty or the timer cannot be made.
ZelkaRoomLowBwMonitor* ZelkaRoomLowBwMonitorConstruct(ZelkaRoomLowBwMonitor* monitor,
                                                      JexTimerManager* timers,
                                                      ZelkaRoomLowBwCallback callback,
                                                      ZelkaRoomLowBwSample sample,
                                                      const JexSharedVoidPtr* room);
void ZelkaRoomLowBwMonitorDestruct(ZelkaRoomLowBwMonitor* monitor);
// (Re)starts sampling with the given settings (threshold in kbps; a sample
// time of 0 is taken as 1, logged); true.
bool ZelkaRoomLowBwMonitorStart(ZelkaRoomLowBwMonitor* monitor, uint32_t responseTime,
                                uint32_t sampleTime, uint32_t thresholdKbps, uint32_t recoveryTime);
void ZelkaRoomLowBwMonitorStop(ZelkaRoomLowBwMonitor* monitor);
// The number of remote video sources changed.
void ZelkaRoomLowBwMonitorRemoteSources(ZelkaRoomLowBwMonitor* monitor, JexSizeT count);
void ZelkaRoomLowBwMonTimerCallback(JexTimer* timer, void* data);

// ---- The monitor as a room member
// Every room builds one monitor at construction, on the shared transport's
// timer lane, sampling the bandwidth estimate of the room's call in the
// conference engine and reporting to the room's low-bandwidth handler; the
// endpoint's settings start and stop it. Remote camera and window-share
// devices appearing and vanishing give it the room's remote video count.
struct ZelkaRoomImpl;
struct ZelkaLowBandwidthValues;
// False (the room goes without one, logged) when it cannot be built.
bool ZelkaRoomLowBwMonitorBuild_(ZelkaRoomImpl* room, const JexSharedVoidPtr* handle);
void ZelkaRoomLowBwMonitorRelease_(ZelkaRoomImpl* room);
// Starts the room's monitor with the endpoint's values when enabled, stops
// it otherwise.
void ZelkaRoomLowBwMonitorConfigure_(const JexSharedVoidPtr* room,
                                     const ZelkaLowBandwidthValues* values);
// The room's call's estimate (JexRoomGetBandwidthEstimate of its framework
// room): the sampler of every room's monitor unless a test replaced it.
uint32_t ZelkaRoomGetBandwidthEstimate_(const JexSharedVoidPtr* room);
// Tests: the sampler and the timer manager of monitors built from now on
// (null: the defaults).
void ZelkaRoomSetLowBwSampler_(ZelkaRoomLowBwSample sample);
void ZelkaRoomSetLowBwTimerManager_(JexTimerManager* manager);

#endif
