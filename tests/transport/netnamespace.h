// Test helper: a network namespace of the test's own, entered by one
// dedicated thread. Work that must see the namespace (snapshots, interface
// manager clients, whose manager thread and change channel are made by the
// thread that starts them) runs on that thread through Run(); Ip() runs
// the ip command inside the namespace. Available() is false when the
// namespace cannot be made (no privilege): tests then skip.
//
//   NetNamespace ns;
//   if (!ns.Available()) GTEST_SKIP() << ns.Reason();
//   ns.Ip("link add b0 type bridge");
//   ns.Run([&] { ... JexNetworkInterfaceGetInterfaces(...) ... });
#ifndef TESTS_TRANSPORT_NETNAMESPACE_H
#define TESTS_TRANSPORT_NETNAMESPACE_H

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class NetNamespace {
 public:
  NetNamespace() {
    thread_ = std::thread([this] { Loop_(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~NetNamespace() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool Available() const { return available_; }
  const std::string& Reason() const { return reason_; }

  // Runs the work on the namespace thread and waits for it.
  void Run(std::function<void()> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_ = std::move(work);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !work_; });
  }

  // The ip command with the arguments, in the namespace; true on exit 0.
  bool Ip(const std::string& arguments) {
    std::string command = "nsenter --net=/proc/" + std::to_string(getpid()) + "/task/" +
                          std::to_string(tid_) + "/ns/net ip " + arguments + " >/dev/null 2>&1";
    int status = system(command.c_str());
    EXPECT_EQ(status, 0) << "ip " << arguments;
    return status == 0;
  }

  // A link that is up and running with no peer: dummy where the kernel has
  // it, else a bridge without ports. No automatic link-local address.
  bool AddLink(const std::string& name) {
    std::string quiet = "nsenter --net=/proc/" + std::to_string(getpid()) + "/task/" +
                        std::to_string(tid_) + "/ns/net ip link add " + name +
                        " type dummy >/dev/null 2>&1";
    if (system(quiet.c_str()) != 0 && !Ip("link add " + name + " type bridge")) return false;
    return Ip("link set " + name + " addrgenmode none") && Ip("link set " + name + " up");
  }

 private:
  void Loop_() {
    tid_ = (pid_t)syscall(SYS_gettid);
    if (geteuid() != 0) {
      reason_ = "network namespaces need root";
    } else if (unshare(CLONE_NEWNET) != 0) {
      reason_ = "unshare(CLONE_NEWNET) failed";
    } else if (system("which nsenter >/dev/null 2>&1 && which ip >/dev/null 2>&1") != 0) {
      reason_ = "nsenter or ip missing";
    } else {
      available_ = true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ready_ = true;
    changed_.notify_all();
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || work_; });
      if (work_) {
        std::function<void()> work = std::move(work_);
        lock.unlock();
        work();
        lock.lock();
        work_ = nullptr;
        changed_.notify_all();
        continue;
      }
      if (quit_) break;
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool ready_ = false;
  bool quit_ = false;
  bool available_ = false;
  std::string reason_;
  pid_t tid_ = 0;
};

#endif
