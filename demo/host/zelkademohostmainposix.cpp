// zelka-demo-host: the demo's conference host and media router in one
// process, running until SIGINT or SIGTERM.
//
//   zelka-demo-host --server 10.77.0.1:5347 --secret-file RUN/component.secret
//                   [--server-domain D] [--domain D] [--router-jid J]
//                   [--bind 10.77.0.1] [--ports 40000-40999] [--dump DIR]
//                   [--transcript FILE]
//
// The component secret is read from a file (never from the command line,
// where every local user can read it). It prints "ready" on its standard
// output once signed in, so that scripts wait for that line.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>

#include "demo/common/zelkademo.h"
#include "demo/host/zelkademohost.h"

namespace {

volatile sig_atomic_t stopping = 0;

// The router's events go to the host while it exists (no leg exists
// before it); the lock keeps the host from going during an event.
std::mutex eventLock;
ZelkaDemoHost* eventHost = nullptr;
void OnRouterEvent(void*, const char* legId, const char* transportName, ZelkaDemoRouterEvent event) {
  std::lock_guard<std::mutex> g(eventLock);
  if (eventHost != nullptr) ZelkaDemoHostRouterEvent(eventHost, legId, transportName, event);
}

void OnSignal(int) { stopping = 1; }

int Usage(const char* why) {
  fprintf(stderr,
          "zelka-demo-host: %s\n"
          "usage: zelka-demo-host --server ADDRESS:PORT --secret-file FILE [--server-domain D]\n"
          "       [--domain D] [--router-jid JID] [--bind ADDRESS] [--ports LOW-HIGH] [--dump DIR]\n"
          "       [--transcript FILE]\n",
          why);
  return 2;
}

bool ReadSecret(const std::string& path, std::string* secret) {
  std::ifstream in(path);
  if (!in || !std::getline(in, *secret)) return false;
  while (!secret->empty() && (secret->back() == '\r' || secret->back() == ' '))
    secret->pop_back();
  return !secret->empty();
}

bool ReadPorts(const char* text, uint16_t* low, uint16_t* high) {
  char* end = nullptr;
  const unsigned long a = strtoul(text, &end, 10);
  if (end == text || *end != '-') return false;
  const char* second = end + 1;
  const unsigned long b = strtoul(second, &end, 10);
  if (end == second || *end != '\0' || a == 0 || b > 65535 || a > b) return false;
  *low = (uint16_t)a;
  *high = (uint16_t)b;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string server, secretFile, dump, transcript;
  std::string serverDomain = ZELKA_DEMO_DOMAIN, domain = ZELKA_DEMO_ROOMS_DOMAIN;
  std::string routerJid = ZELKA_DEMO_ROUTER_JID, bind = "0.0.0.0";
  uint16_t portLow = 0, portHigh = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage(("no value after " + option).c_str());
    const char* value = argv[++i];
    if (option == "--server") server = value;
    else if (option == "--secret-file") secretFile = value;
    else if (option == "--server-domain") serverDomain = value;
    else if (option == "--domain") domain = value;
    else if (option == "--router-jid") routerJid = value;
    else if (option == "--bind") bind = value;
    else if (option == "--dump") dump = value;
    else if (option == "--transcript") transcript = value;
    else if (option == "--ports") {
      if (!ReadPorts(value, &portLow, &portHigh)) return Usage("--ports wants LOW-HIGH");
    } else {
      return Usage(("unknown option " + option).c_str());
    }
  }
  if (server.empty() || secretFile.empty()) return Usage("--server and --secret-file are needed");
  std::string secret;
  if (!ReadSecret(secretFile, &secret)) return Usage("the secret file is missing or empty");

  ZelkaDemoRouterConfig rc = {};
  rc.bindAddress = bind.c_str();
  rc.portLow = portLow;
  rc.portHigh = portHigh;
  rc.dumpDirectory = dump.empty() ? nullptr : dump.c_str();
  rc.onEvent = &OnRouterEvent;
  ZelkaDemoRouter* router = ZelkaDemoRouterCreate(&rc);
  if (router == nullptr) {
    fprintf(stderr, "zelka-demo-host: the media router could not be made\n");
    return 1;
  }
  ZelkaDemoHostConfig hc = {};
  hc.serverAddress = server.c_str();
  hc.serverDomain = serverDomain.c_str();
  hc.domain = domain.c_str();
  hc.secret = secret.c_str();
  hc.routerJid = routerJid.c_str();
  hc.router = router;
  hc.transcriptPath = transcript.empty() ? nullptr : transcript.c_str();
  ZelkaDemoHost* host = ZelkaDemoHostCreate(&hc);
  memset(&secret[0], 0, secret.size());
  if (host == nullptr) {
    fprintf(stderr, "zelka-demo-host: not signed in at %s as %s\n", server.c_str(), domain.c_str());
    ZelkaDemoRouterDestroy(router);
    return 1;
  }
  {
    std::lock_guard<std::mutex> g(eventLock);
    eventHost = host;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  printf("ready\n");
  fflush(stdout);
  int status = 0;
  while (!stopping) {
    if (!ZelkaDemoHostSignedIn(host)) {
      fprintf(stderr, "zelka-demo-host: the server dropped the component\n");
      status = 1;
      break;
    }
    usleep(200 * 1000);
  }
  {
    std::lock_guard<std::mutex> g(eventLock);
    eventHost = nullptr;
  }
  ZelkaDemoHostDestroy(host);
  // What the router dropped and routed over the run, for the demo's logs.
  ZelkaDemoRouterCounters counts = {};
  ZelkaDemoRouterGetCounters(router, &counts);
  fprintf(stderr,
          "zelka-demo-host: router counters: garbage %llu, malformed %llu, ssrc conflicts %llu, "
          "feedback routed %llu, feedback for unknown ssrc %llu, feedback names ignored %llu, "
          "send failures %llu\n",
          (unsigned long long)counts.garbage, (unsigned long long)counts.malformed,
          (unsigned long long)counts.ssrcConflicts, (unsigned long long)counts.feedbackRouted,
          (unsigned long long)counts.feedbackUnknownSsrc,
          (unsigned long long)counts.feedbackNamesIgnored, (unsigned long long)counts.sendFailures);
  ZelkaDemoRouterDestroy(router);
  return status;
}
