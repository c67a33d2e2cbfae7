// Clean-up threads: one thread a call, its record kept until joined.
#include "jex/os/jexcleanupthreads.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "jex/os/jexthread.h"

namespace {

struct CleanUp {
  JexThread thread;
  void (*function)(void*);
  void* data;
  bool finished;
  CleanUp* next;
};

struct CleanUps {
  std::mutex lock;
  std::condition_variable changed;
  CleanUp* head = nullptr;
};

CleanUps& TheCleanUps() {
  static CleanUps* cleanUps = new CleanUps();  // lives as long as the process
  return *cleanUps;
}

void* CleanUpMain(JexThread*, void* argument) {
  CleanUp* record = static_cast<CleanUp*>(argument);
  record->function(record->data);
  CleanUps& all = TheCleanUps();
  std::lock_guard<std::mutex> hold(all.lock);
  record->finished = true;
  all.changed.notify_all();
  return nullptr;
}

}  // namespace

bool JexCleanUpThreadsRun(const char* name, void (*function)(void*), void* data) {
  CleanUp* record = new (std::nothrow) CleanUp();
  if (record == nullptr) return false;
  record->function = function;
  record->data = data;
  if (JexThreadConstruct(&record->thread, name, JexThreadGetNormalPriority(), nullptr,
                         &CleanUpMain, record) == nullptr) {
    delete record;
    return false;
  }
  CleanUps& all = TheCleanUps();
  {
    std::lock_guard<std::mutex> hold(all.lock);
    record->next = all.head;
    all.head = record;
  }
  if (JexThreadStart(&record->thread)) return true;
  {
    std::lock_guard<std::mutex> hold(all.lock);
    for (CleanUp** p = &all.head; *p != nullptr; p = &(*p)->next)
      if (*p == record) {
        *p = record->next;
        break;
      }
  }
  JexThreadDestruct(&record->thread);
  delete record;
  return false;
}

JexSizeT JexCleanUpThreadsJoin(bool wait) {
  CleanUps& all = TheCleanUps();
  JexSizeT joined = 0;
  for (;;) {
    CleanUp* done = nullptr;
    bool running = false;
    {
      std::unique_lock<std::mutex> hold(all.lock);
      for (CleanUp** p = &all.head; *p != nullptr;) {
        if ((*p)->finished) {
          CleanUp* record = *p;
          *p = record->next;
          record->next = done;
          done = record;
        } else {
          running = true;
          p = &(*p)->next;
        }
      }
      if (done == nullptr && running && wait) {
        all.changed.wait(hold);
        continue;
      }
    }
    while (done != nullptr) {
      CleanUp* next = done->next;
      JexThreadDestruct(&done->thread);
      delete done;
      done = next;
      ++joined;
    }
    if (!running || !wait) return joined;
  }
}
