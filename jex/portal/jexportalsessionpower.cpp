// The process-wide power facility: one thread ("JexPortalSessionSystemPower")
// receives the system's power events and, on a wake-up, tells every
// registered portal session, which restarts its connection to the
// conference manager. The events reach the facility's thread through its
// queue: posted by the login manager's sleep signal (the bus watch of
// jexportalsessionpowerposix.cpp) or by JexPortalSessionSystemPowerPost.
#include <new>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexqueue.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportalsessionutils.h"

namespace {

// The thread's own message: end the loop.
constexpr intptr_t kClose = 0x10;

struct Power {
  JexCriticalSection lock;  // the sessions, and the whole wake-up walk
  std::vector<JexPortalSessionImpl*> sessions;  // each holds a reference
  JexQueue messages;  // power events as non-null integers
  JexThread thread;
  int32_t startCount;
};

Power* gPower = nullptr;

JexAllocator* Allocator() { return JexMemoryGetAllocator(); }

void* PowerThread(JexThread*, void*) { return JexPortalSessionSystemPowerThread(); }

}  // namespace

void* JexPortalSessionSystemPowerThread(void) {
  Power* p = gPower;
  void* item = nullptr;
  while (JexQueuePop(&p->messages, &item) != JEX_QUEUESTATUS_StoppedAndEmpty) {
    const intptr_t message = (intptr_t)item;
    if (message == kClose) break;
    JexPortalSessionMessageWndProc((int32_t)message);
  }
  return nullptr;
}

void JexPortalSessionMessageWndProc(int32_t powerEvent) {
  Power* p = gPower;
  switch (powerEvent) {
    case JEX_PORTALSESSION_POWER_Suspend:
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "Recieved system SLEEP event");
      break;
    case JEX_PORTALSESSION_POWER_ResumeSuspend:
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "Recieved system WAKE event");
      JexCriticalSectionEnter(&p->lock);
      for (JexPortalSessionImpl* s : p->sessions) JexPortalSessionOnWakeup(s);
      JexCriticalSectionLeave(&p->lock);
      break;
    default:
      break;
  }
}

bool JexPortalSessionSystemPowerInitialize(void) {
  if (gPower != nullptr) {
    ++gPower->startCount;
    return true;
  }
  void* block = JexAllocatorAllocate(Allocator(), sizeof(Power));
  if (block == nullptr) return false;
  Power* p = new (block) Power();
  p->startCount = 1;
  bool lock = false, queue = false, thread = false;
  bool ok = (lock = JexCriticalSectionConstruct(&p->lock) != nullptr) &&
            (queue = JexQueueConstruct(&p->messages, 16, Allocator()) != nullptr) &&
            (thread = JexThreadConstruct(&p->thread, "JexPortalSessionSystemPower",
                                         JexThreadGetNormalPriority(), nullptr, &PowerThread,
                                         nullptr) != nullptr);
  gPower = p;
  ok = ok && JexThreadStart(&p->thread);
  if (ok) {
    JexPortalSessionPowerBusStart_();  // without a system bus: posts only
    return true;
  }
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "The power facility could not be started");
  gPower = nullptr;
  if (queue) JexQueueStop(&p->messages);
  if (thread) JexThreadDestruct(&p->thread);
  if (queue) JexQueueDestruct(&p->messages);
  if (lock) JexCriticalSectionDestruct(&p->lock);
  p->~Power();
  JexAllocatorDeallocate(Allocator(), block, sizeof(Power));
  return false;
}

void JexPortalSessionSystemPowerUninitialize(void) {
  Power* p = gPower;
  if (p == nullptr || --p->startCount > 0) return;
  JexPortalSessionPowerBusStop_();  // no post after this
  JexQueuePush(&p->messages, (void*)kClose);
  JexQueueStop(&p->messages);
  JexThreadJoin(&p->thread);
  JexThreadDestruct(&p->thread);
  gPower = nullptr;
  JexQueueDestruct(&p->messages);
  JexCriticalSectionDestruct(&p->lock);
  p->~Power();
  JexAllocatorDeallocate(Allocator(), p, sizeof(Power));
}

bool JexPortalSessionSystemPowerPost(int32_t powerEvent) {
  Power* p = gPower;
  return p != nullptr && powerEvent != 0 && powerEvent != kClose &&
         JexQueueTryPush(&p->messages, (void*)(intptr_t)powerEvent);
}

void JexPortalSessionRegisterForPowerEvents(JexPortalSessionImpl* s) {
  Power* p = gPower;
  if (p == nullptr || s == nullptr) return;
  JexPortalSessionAddRef_(s);
  JexCriticalSectionEnter(&p->lock);
  bool added = true;
  try {
    p->sessions.push_back(s);
  } catch (const std::bad_alloc&) {
    added = false;
  }
  JexCriticalSectionLeave(&p->lock);
  if (!added) JexPortalSessionRelease_(s);
}

void JexPortalSessionUnregisterFromPowerEvents(JexPortalSessionImpl* s) {
  Power* p = gPower;
  if (p == nullptr || s == nullptr) return;
  bool found = false;
  JexCriticalSectionEnter(&p->lock);
  for (auto i = p->sessions.begin(); i != p->sessions.end(); ++i) {
    if (*i == s) {
      p->sessions.erase(i);
      found = true;
      break;
    }
  }
  JexCriticalSectionLeave(&p->lock);
  if (found) JexPortalSessionRelease_(s);
}

void JexPortalSessionOnWakeup(JexPortalSessionImpl* s) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Report NoValidNetworkInterfaces as we are waking up from sleep");
  const JexPortalSessionState state = JexPortalSessionGetState(&s->self);
  if (state == JEX_PORTALSESSION_STATE_Dead || state == JEX_PORTALSESSION_STATE_Idle) return;
  JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_Connecting,
                              JEX_PORTALSESSION_STATUS_NoValidInterface);
  // Every connection is stale after sleep: the manager's is rebuilt on the
  // event thread, the web-proxy answers are discovered again.
  JexCriticalSectionEnter(&s->routeLock);
  JexPortalWebProxyDataResetManagerAndProxy(&s->webProxyData);
  JexCriticalSectionLeave(&s->routeLock);
  JexPortalSessionCreateRestartEpClientEvent(s, JEX_PORTALSESSION_EPCLIENTRESTARTREASON_SystemWakeUp);
}
