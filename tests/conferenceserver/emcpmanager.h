// Test helper: the conference-manager stand-in (emcpmanager.py) as a
// python3 peer on loopback (127.0.0.1 and ::1), plain or TLS. Reads its port at start; Expect
// waits (bounded) for a report line that starts with the given text;
// Invalid counts the received messages that the EMCP schema refused.
#ifndef TESTS_CONFERENCESERVER_EMCPMANAGER_H
#define TESTS_CONFERENCESERVER_EMCPMANAGER_H

#include <string>
#include <vector>

#include "transport/pythonpeer.h"

class JexTestEmcpManager {
 public:
  explicit JexTestEmcpManager(const std::vector<std::string>& tls = {})
      : peer_("import sys\np = sys.argv.pop(1)\n__file__ = p\nexec(compile(open(p).read(), p, 'exec'))\n", Arguments(tls)) {
    std::string line;
    if (peer_.ReadLine(&line) && line.compare(0, 5, "port ") == 0) port_ = line.substr(5);
    if (peer_.ReadLine(&line)) ipv6_ = line == "ipv6 yes";
  }
  ~JexTestEmcpManager() { peer_.WriteLine("quit"); }
  const std::string& Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + port_; }
  // The same stand-in on ::1; only when Ipv6() (IPv6 loopback exists).
  std::string Address6() const { return "[::1]:" + port_; }
  bool Ipv6() const { return ipv6_; }
  void Answer(const std::string& name, const std::string& how) {
    peer_.WriteLine("answer " + name + " " + how);
    std::string line;
    Expect("ok", &line);
  }
  void Send(unsigned id, const std::string& content) {
    peer_.WriteLine("send " + std::to_string(id) + " " + content);
  }
  void SendRaw(const std::string& text) { peer_.WriteLine("sendraw " + text); }
  void Close() { peer_.WriteLine("close"); }
  // Connects to a listener of the client on 127.0.0.1; true once connected.
  bool Dial(unsigned port) {
    peer_.WriteLine("dial " + std::to_string(port));
    return Expect("dialed");
  }
  // The count of received messages that the EMCP schema refused.
  int Invalid() {
    peer_.WriteLine("report");
    std::string line;
    return Expect("invalid ", &line) ? std::stoi(line.substr(8)) : -1;
  }
  // Skips other lines; false after 20 s without a match.
  bool Expect(const std::string& prefix, std::string* line = nullptr) {
    std::string l;
    while (peer_.ReadLine(&l)) {
      if (l.compare(0, prefix.size(), prefix) == 0) {
        if (line != nullptr) *line = l;
        return true;
      }
    }
    return false;
  }

 private:
  static std::vector<std::string> Arguments(const std::vector<std::string>& tls) {
    std::vector<std::string> a = {std::string(JEX_TEST_SOURCE_DIR) +
                                      "/tests/conferenceserver/emcpmanager.py",
                                  "--schema",
                                  std::string(JEX_TEST_GENERATED_DIR) +
                                      "/jex/conferenceserver/emcp/jexcsemcpparser.xsd"};
    a.insert(a.end(), tls.begin(), tls.end());
    return a;
  }
  JexTestPythonPeer peer_;
  std::string port_;
  bool ipv6_ = false;
};

#endif
