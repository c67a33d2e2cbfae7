// An Xvfb server on a display it chooses itself, started by a test and killed
// with it; Start is false (with the reason) where Xvfb is missing.
#ifndef TESTS_COMMON_XVFBSERVER_H
#define TESTS_COMMON_XVFBSERVER_H

#include <fcntl.h>
#include <poll.h>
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
    // Xvfb picks a free display itself and writes its number to the pipe
    // once it accepts connections, so parallel tests never race for one.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      reason = "no pipe for Xvfb's display number";
      return false;
    }
    // -noreset: by default the server resets when its last client leaves,
    // and a test that closes its only connection and opens another races
    // that reset ("Cannot open display").
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = JexTestForkPeer();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (ready[1] == 3)
        fcntl(3, F_SETFD, 0);
      else
        dup2(ready[1], 3);  // the copy does not inherit close-on-exec
      execv("/usr/bin/Xvfb", argv.data());
      _exit(127);
    }
    close(ready[1]);
    // Bounded wait for the number (Xvfb writes it followed by a newline).
    std::string number;
    for (int waited = 0; waited < 15000 && number.find('\n') == std::string::npos;) {
      pollfd p = {ready[0], POLLIN, 0};
      int r = poll(&p, 1, 250);
      waited += 250;
      if (r <= 0) continue;
      char buf[16];
      ssize_t n = read(ready[0], buf, sizeof buf);
      if (n <= 0) break;  // Xvfb exited before it was ready
      number.append(buf, (size_t)n);
    }
    close(ready[0]);
    size_t end = number.find('\n');
    if (end == std::string::npos || end == 0) {
      reason = "Xvfb did not report a display";
      return false;
    }
    name = number.substr(0, end);
    name.insert(name.begin(), ':');
    return true;
  }
  ~JexTestXvfb() { JexTestStopPeer(pid); }
};

#endif
