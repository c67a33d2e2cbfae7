// Where an RTP benchmark's threads run, the same for the library's row and
// its plain loop beside it: the sending thread (the benchmark's own) on the
// first CPU the process may use, the thread that receives (the plain loop's
// thread, or the library's socket loop) on the second, and every other
// thread of the process (timers, pools) on the rest, or beside the
// receiving thread when the process has only two. Left to the scheduler,
// the receiving thread sometimes landed on the sender's CPU, where the
// sender spins while it waits for its batch, and a round's ratio depended
// on which of the two rows met that. With fewer than two CPUs, or where a
// thread cannot be moved, the threads stay where the scheduler puts them.
#ifndef BENCH_THREADPLACEMENT_H
#define BENCH_THREADPLACEMENT_H

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace jexbench {

class ThreadPlacement {
 public:
  // Reads the CPUs the calling thread may use: call it before pinning.
  ThreadPlacement() {
    CPU_ZERO(&all_);
    CPU_ZERO(&sender_);
    CPU_ZERO(&receiver_);
    CPU_ZERO(&rest_);
    if (sched_getaffinity(0, sizeof(all_), &all_) != 0) return;
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &all_)) continue;
      if (count == 0)
        CPU_SET(cpu, &sender_);
      else if (count == 1)
        CPU_SET(cpu, &receiver_);
      else
        CPU_SET(cpu, &rest_);
      ++count;
    }
    if (count == 2) rest_ = receiver_;
    active_ = count >= 2;
  }
  // The calling thread back on every CPU it had.
  ~ThreadPlacement() {
    if (active_) sched_setaffinity(0, sizeof(all_), &all_);
  }
  ThreadPlacement(const ThreadPlacement&) = delete;
  ThreadPlacement& operator=(const ThreadPlacement&) = delete;

  bool Active() const { return active_; }
  // The calling thread is the sender.
  void PinSender() const {
    if (active_) sched_setaffinity(0, sizeof(sender_), &sender_);
  }
  // The calling thread is the receiving thread.
  void PinReceiver() const {
    if (active_) sched_setaffinity(0, sizeof(receiver_), &receiver_);
  }
  // The process's threads other than the caller: the one named receiving
  // (its name as the system knows it) on the receiving thread's CPU, the
  // others on the rest. False if no thread has that name.
  bool PinOthers(const char* receiving) {
    if (!active_) return true;
    const pid_t self = (pid_t)syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(tasks)) {
      const pid_t tid = (pid_t)atoi(entry->d_name);
      if (tid <= 0 || tid == self) continue;
      char path[64];
      char name[32] = "";
      snprintf(path, sizeof(path), "/proc/self/task/%d/comm", (int)tid);
      if (FILE* f = fopen(path, "r")) {
        if (fgets(name, sizeof(name), f) == nullptr) name[0] = '\0';
        fclose(f);
      }
      name[strcspn(name, "\n")] = '\0';
      const bool isReceiving = strcmp(name, receiving) == 0;
      if (isReceiving) receivingThread_ = tid;
      found = found || isReceiving;
      const cpu_set_t& set = isReceiving ? receiver_ : rest_;
      sched_setaffinity(tid, sizeof(set), &set);
    }
    closedir(tasks);
    return found;
  }
  // The thread PinOthers found receiving, or 0.
  pid_t ReceivingThread() const { return receivingThread_; }

  // How many times the thread has slept so far (its voluntary context
  // switches), or -1 if that cannot be read.
  static int64_t Sleeps(pid_t tid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%d/status", (int)tid);
    FILE* f = fopen(path, "r");
    if (f == nullptr) return -1;
    char line[128];
    int64_t sleeps = -1;
    while (fgets(line, sizeof(line), f) != nullptr)
      if (sscanf(line, "voluntary_ctxt_switches: %lld", (long long*)&sleeps) == 1) break;
    fclose(f);
    return sleeps;
  }

 private:
  cpu_set_t all_, sender_, receiver_, rest_;
  bool active_ = false;
  pid_t receivingThread_ = 0;
};

}  // namespace jexbench

#endif
