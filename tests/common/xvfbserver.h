// An Xvfb server on a free display number, started by a test and killed
// with it; Start is false (with the reason) where Xvfb is missing.
#ifndef TESTS_COMMON_XVFBSERVER_H
#define TESTS_COMMON_XVFBSERVER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/peerprocess.h"

struct JexTestXvfb {
  pid_t pid = -1;
  std::string name;
  std::string reason;
  // extra: further Xvfb arguments (e.g. "-dpi", "192").
  bool Start(const char* screen = "1280x720x24", std::vector<std::string> extra = {}) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      reason = "Xvfb is not installed";
      return false;
    }
    for (int n = 90 + getpid() % 50; n < 200; ++n) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
      name = ":" + std::to_string(n);
      std::vector<std::string> args = {"Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid = JexTestForkPeer();
      if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv("/usr/bin/Xvfb", argv.data());
        _exit(127);
      }
      // Ready once its socket exists (bounded wait).
      for (int i = 0; i < 200; ++i) {
        if (access(socket.c_str(), F_OK) == 0) return true;
        usleep(25000);
      }
      reason = "Xvfb did not come up on " + name;
      return false;
    }
    reason = "no free display number";
    return false;
  }
  ~JexTestXvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

#endif
