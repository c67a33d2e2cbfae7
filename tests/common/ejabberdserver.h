// An ejabberd server for one test: its own folder (configuration, spool,
// logs), a client port on 127.0.0.1, users registered once it is up, the
// SASL mechanisms the test leaves on, STARTTLS with a certificate when the
// test gives one, XMPP over WebSocket on an HTTP port when the test names
// a path, and the vCard directory (XEP-0055) at "vjud.localhost".
// It runs as the ejabberd user under a shell that reads its standard input:
// when the test process ends, however that happens, the pipe closes and the
// shell kills the whole process group. Its commands go to the running node
// by erl_call, a small C client of the node's distribution, where the
// installation has one: ejabberdctl starts an Erlang VM of its own for each
// command, half a second of processor time each.
//
//   JexTestEjabberd server({.users = {{"alice", "s3cret"}}});
//   if (!server.Up()) GTEST_SKIP() << server.Why();
//   ... connect to 127.0.0.1:server.Port(), host "localhost" ...
#ifndef TESTS_COMMON_EJABBERDSERVER_H
#define TESTS_COMMON_EJABBERDSERVER_H

#include <errno.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/loopbackport.h"
#include "common/tempfolder.h"

struct JexTestEjabberdOptions {
  std::vector<std::pair<std::string, std::string>> users;  // name, password on "localhost"
  std::vector<std::string> disabledMechanisms;             // SASL mechanisms not offered
  std::string certificatePem;  // the certificate and its key as PEM text: STARTTLS offered
  std::string modules;      // more lines under "modules:" (indented by two spaces)
  // Not empty: an HTTP listener on a port of its own (HttpPort) with XMPP
  // over WebSocket at this path.
  std::string webSocketPath;
};

class JexTestEjabberd {
 public:
  explicit JexTestEjabberd(const JexTestEjabberdOptions& o) : folder_("ejabberd") {
    const passwd* user = getpwnam("ejabberd");
    if (access("/usr/sbin/ejabberdctl", X_OK) != 0 || user == nullptr) {
      why_ = "ejabberd is not installed";
      return;
    }
    if (geteuid() != 0) {
      why_ = "ejabberd runs as its own user, which only root may become";
      return;
    }
    port_ = jextest::FreeLoopbackPort();
    dir_ = folder_.Path();
    node_ = "jextest" + std::to_string(getpid()) + "_" + std::to_string(port_) + "@localhost";
    mkdir((dir_ + "/spool").c_str(), 0700);
    mkdir((dir_ + "/logs").c_str(), 0700);
    std::ofstream out(dir_ + "/ejabberd.yml");
    out << "hosts: [\"localhost\"]\nloglevel: warning\n"
        << "listen:\n  -\n    port: " << port_ << "\n    ip: \"127.0.0.1\"\n"
        << "    module: ejabberd_c2s\n"
        << (o.certificatePem.empty() ? "" : "    starttls: true\n");
    if (!o.webSocketPath.empty()) {
      httpPort_ = jextest::FreeLoopbackPort();
      out << "  -\n    port: " << httpPort_ << "\n    ip: \"127.0.0.1\"\n"
          << "    module: ejabberd_http\n    request_handlers:\n      \"" << o.webSocketPath
          << "\": ejabberd_http_ws\n";
    }
    out
        << "auth_method: internal\nauth_password_format: plain\n"
        << "oauth_expire: 3600\noauth_access: all\n"
        << "acl:\n  local:\n    user_regexp: \"\"\n"
        << "access_rules:\n  local:\n    allow: local\n  c2s:\n    allow: all\n";
    if (!o.certificatePem.empty()) {
      std::ofstream(dir_ + "/server.pem") << o.certificatePem;
      out << "certfiles:\n  - \"" << dir_ << "/server.pem\"\n";
    }
    if (!o.disabledMechanisms.empty()) {
      out << "disable_sasl_mechanisms:\n";
      for (const std::string& m : o.disabledMechanisms) out << "  - \"" << m << "\"\n";
    }
    out << "modules:\n  mod_disco: {}\n  mod_ping: {}\n  mod_roster: {}\n"
        << "  mod_vcard:\n    search: true\n    matches: infinity\n"
        << o.modules;
    out.close();
    // The server's user reads its folder and writes its spool and logs.
    {
      std::ifstream inetrc("/etc/ejabberd/inetrc");
      if (inetrc) std::ofstream(dir_ + "/inetrc") << inetrc.rdbuf();
    }
    // The process's folder lets the server's user pass (not list); its own
    // folder is the server's.
    chmod(JexTestProcessFolder().c_str(), 0711);
    for (const char* p : {"", "/spool", "/logs", "/ejabberd.yml", "/server.pem", "/inetrc"})
      if (chown((dir_ + p).c_str(), user->pw_uid, user->pw_gid) != 0 && errno != ENOENT) {
        why_ = "the folder cannot be given to the ejabberd user";
        return;
      }
    chmod(dir_.c_str(), 0700);
    int in[2];
    if (pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(in[0], 0);
      close(in[1]);
      const std::string log = dir_ + "/logs/console.log";
      FILE* f = freopen(log.c_str(), "w", stdout);
      (void)f;
      dup2(1, 2);
      if (setgid(user->pw_gid) != 0 || initgroups("ejabberd", user->pw_gid) != 0 ||
          setuid(user->pw_uid) != 0)
        _exit(126);
      setenv("HOME", user->pw_dir, 1);
      setenv("ERL_EPMD_ADDRESS", "127.0.0.1", 1);
      // The Erlang schedulers sleep when they run out of work rather than
      // spin for it first: a quarter of a suite's processor time on a
      // machine that runs other tests beside it.
      setenv("ERL_FLAGS", "+sbwt none +sbwtdcpu none +sbwtdio none", 1);
      if (chdir((dir_ + "/spool").c_str()) != 0) _exit(126);
      const std::string script = Ctl() + " foreground </dev/null & read line; kill -KILL 0";
      execl("/bin/sh", "sh", "-c", script.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
    for (int i = 0; i < 3000 && !up_; ++i) {
      up_ = jextest::LoopbackAccepts(port_);
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!up_) {
      why_ = "ejabberd did not open its port within 30 s: " + Log();
      return;
    }
    // erl_call asks the node itself, and the node takes commands only once
    // ejabberd has started (its port opens before its tables exist).
    // ejabberdctl's own VM took longer to start than that.
    if (UseErlCall(user->pw_dir)) {
      // A deadline rather than a count of tries: a call that hangs takes
      // up to erl_call's own timeout.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      bool started = false;
      while (!started && std::chrono::steady_clock::now() < deadline) {
        started = !Run("status").empty();
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!started) {
        up_ = false;
        why_ = "ejabberd did not start within 30 s: " + lastOutput_ + Log();
        return;
      }
    }
    for (const auto& u : o.users) {
      if (Run("register " + u.first + " localhost '" + u.second + "'").empty()) {
        up_ = false;
        why_ = "ejabberdctl could not register " + u.first;
        return;
      }
    }
  }
  ~JexTestEjabberd() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  JexTestEjabberd(const JexTestEjabberd&) = delete;
  JexTestEjabberd& operator=(const JexTestEjabberd&) = delete;

  bool Up() const { return up_; }
  const std::string& Why() const { return why_; }
  uint16_t Port() const { return port_; }
  uint16_t HttpPort() const { return httpPort_; }  // 0 without webSocketPath
  // Runs one ejabberdctl command on this node; its output, or "" when it
  // failed. The command's words are split as a shell would; only '...'
  // quoting is used.
  std::string Run(const std::string& command) const {
    std::string output;
    const std::string line = erlCall_.empty() ? Ctl() + " " + command : ErlCall(command);
    // On a loaded machine erl_call's connection to the node can time out;
    // the command has not run then, so it is tried again for up to 30 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      output.clear();
      FILE* p = popen((line + " 2>&1; echo \"status=$?\"").c_str(), "r");
      if (p == nullptr) return "";
      char chunk[512];
      while (fgets(chunk, sizeof chunk, p) != nullptr) output += chunk;
      pclose(p);
      if (erlCall_.empty() || output.find("erl_call: failed to connect") == std::string::npos ||
          std::chrono::steady_clock::now() >= deadline)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    lastOutput_ = output;
    const size_t at = output.rfind("status=");
    if (at == std::string::npos || output.compare(at, 9, "status=0\n") != 0) return "";
    output.erase(at);
    if (!erlCall_.empty()) {
      // erl_call prints what the command printed, then the command's exit
      // status as a term of its own (after the last line break).
      const size_t end = output.rfind('\n');
      const std::string status = output.substr(end == std::string::npos ? 0 : end + 1);
      if (status != "0") return "";
      output.erase(end == std::string::npos ? 0 : end + 1);
    }
    return output.empty() ? "\n" : output;
  }
  // Everything the last Run printed, for failure messages.
  const std::string& LastOutput() const { return lastOutput_; }
  std::string Log() const {
    std::ifstream in(dir_ + "/logs/console.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string Ctl() const {
    return "/usr/sbin/ejabberdctl --config-dir '" + dir_ + "' --logs '" + dir_ +
           "/logs' --spool '" + dir_ + "/spool' --node " + node_;
  }
  // Takes erl_call where it is installed and the node's cookie (in the
  // server user's home, written by the node's first start) can be read.
  bool UseErlCall(const std::string& home) {
    glob_t found;
    if (glob("/usr/lib/erlang/lib/erl_interface-*/bin/erl_call", 0, nullptr, &found) == 0 &&
        found.gl_pathc > 0)
      erlCall_ = found.gl_pathv[found.gl_pathc - 1];
    globfree(&found);
    std::ifstream in(home + "/.erlang.cookie");
    std::getline(in, cookie_);
    if (cookie_.empty()) erlCall_.clear();
    return !erlCall_.empty();
  }
  static std::string Quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  // ejabberdctl's command as a call of the node's command processor, which
  // takes the words as ejabberdctl would hand them over.
  std::string ErlCall(const std::string& command) const {
    std::vector<std::string> words;
    bool quoted = false, inWord = false;
    for (char c : command) {
      if (c == '\'') {
        quoted = !quoted;
        if (!inWord) words.emplace_back();
        inWord = true;
      } else if (c == ' ' && !quoted) {
        inWord = false;
      } else {
        if (!inWord) words.emplace_back();
        inWord = true;
        words.back() += c;
      }
    }
    std::string term = "ejabberd_ctl process [[";
    for (size_t i = 0; i < words.size(); ++i) {
      term += i == 0 ? "\"" : ",\"";
      for (char c : words[i]) term += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
      term += "\"";
    }
    term += "]]";
    return Quoted(erlCall_) + " -timeout 10 -c " + Quoted(cookie_) + " -sname " + Quoted(node_) +
           " -fetch_stdout -a " + Quoted(term);
  }
  JexTestTempFolder folder_;
  std::string dir_, node_, erlCall_, cookie_;
  uint16_t port_ = 0, httpPort_ = 0;
  pid_t pid_ = -1;
  int input_ = -1;
  bool up_ = false;
  std::string why_;
  mutable std::string lastOutput_;
};

#endif
