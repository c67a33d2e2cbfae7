// The python3-slixmpp user bob of a test's Prosody (tests/xmpp/
// slixmpppeer.py), reporting what it received on descriptor 3 into a file
// the test reads; killed with the test however it ends.
#ifndef TESTS_XMPP_SLIXMPPPEER_H
#define TESTS_XMPP_SLIXMPPPEER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/peerprocess.h"

class SlixmppPeer {
 public:
  SlixmppPeer(uint16_t port, const std::string& reports) : reports_(reports) {
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      int fd = open(reports.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 3);
      int log = open((reports + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      const std::string p = std::to_string(port);
      execl("/usr/bin/python3", "python3", JEX_TEST_SOURCE_DIR "/tests/xmpp/slixmpppeer.py",
            p.c_str(), "b0b", (char*)nullptr);
      _exit(127);
    }
  }
  ~SlixmppPeer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string Read(const char* suffix = "") {
    std::ifstream in(reports_ + suffix);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The first report line after the last one returned that contains
  // `text`; empty when none came within 20 s.
  std::string WaitLine(const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      std::istringstream in(Read());
      size_t index = 0;
      for (std::string line; std::getline(in, line); ++index)
        if (index >= next_ && line.find(text) != std::string::npos) {
          next_ = index + 1;
          return line;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  }

 private:
  std::string reports_;
  size_t next_ = 0;
  pid_t pid_ = -1;
};

#endif
