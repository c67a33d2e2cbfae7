// The room's private helpers, shared by its units and tests.
#ifndef JEX_ZELKACLIENT_ROOM_ZELKAROOM_IMPL_H
#define JEX_ZELKACLIENT_ROOM_ZELKAROOM_IMPL_H

#include "jex/zelkaclient/room/zelkaroom.h"

// The state lock for a scope; Leave ends it early.
struct ZelkaRoomStateLock {
  explicit ZelkaRoomStateLock(ZelkaRoomImpl* r) : room(r) {
    JexCriticalSectionEnter(&room->stateLock);
  }
  ~ZelkaRoomStateLock() { Leave(); }
  void Leave() {
    if (held) JexCriticalSectionLeave(&room->stateLock);
    held = false;
  }
  ZelkaRoomStateLock(const ZelkaRoomStateLock&) = delete;
  ZelkaRoomStateLock& operator=(const ZelkaRoomStateLock&) = delete;
  ZelkaRoomImpl* room;
  bool held = true;
};

// Marks the current thread as inside a framework event of a room for its
// scope: a last release of a room meanwhile destroys it on the endpoint's
// worker.
struct ZelkaRoomEventScope {
  ZelkaRoomEventScope();
  ~ZelkaRoomEventScope();
  ZelkaRoomEventScope(const ZelkaRoomEventScope&) = delete;
  ZelkaRoomEventScope& operator=(const ZelkaRoomEventScope&) = delete;
};

// The room behind a weak self-reference (a framework room's user data, a
// framework callback's context), promoted for the scope inside a
// ZelkaRoomEventScope; room null when it is gone.
struct ZelkaRoomPromoted {
  explicit ZelkaRoomPromoted(void* weakSelf);
  ~ZelkaRoomPromoted();
  ZelkaRoomPromoted(const ZelkaRoomPromoted&) = delete;
  ZelkaRoomPromoted& operator=(const ZelkaRoomPromoted&) = delete;
  ZelkaRoomEventScope scope;  // declared first: ends after the release
  JexSharedVoidPtr handle{};
  ZelkaRoomImpl* room = nullptr;
  bool held = false;
};

// Tests: how many rooms were handed to the worker for destruction.
uint64_t ZelkaRoomGetDeferredDestructionCount_(void);

// Undoes the common construct (nothing for a record not constructed);
// terminates the framework room first.
void ZelkaRoomImplDestruct_(ZelkaRoomImpl* room);
void ZelkaRoomTerminate_(ZelkaRoomImpl* room);

#endif
