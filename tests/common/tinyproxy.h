// Test helper: tinyproxy on a free loopback port with Basic authentication
// (alice:secret), its configuration and log in the given folder, stopped
// when the object goes. `up` tells whether it accepted connections within
// 10 s.
#ifndef TESTS_COMMON_TINYPROXY_H
#define TESTS_COMMON_TINYPROXY_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"

struct JexTestTinyproxy {
  int port = 0;
  pid_t pid = -1;
  bool up = false;
  explicit JexTestTinyproxy(const JexTestTempFolder& folder) {
    port = jextest::FreeLoopbackPort();
    const std::string conf = folder / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << port
                        << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\nAllow 127.0.0.1\n"
                        << "BasicAuth alice secret\nLogFile \"" << folder.Path()
                        << "/tinyproxy.log\"\n";
    pid = JexTestForkPeer();
    if (pid == 0) {
      execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 1000 && !up; ++i) {
      up = jextest::LoopbackAccepts(port);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  JexTestTinyproxy(const JexTestTinyproxy&) = delete;
  JexTestTinyproxy& operator=(const JexTestTinyproxy&) = delete;
  ~JexTestTinyproxy() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

#endif  // TESTS_COMMON_TINYPROXY_H
