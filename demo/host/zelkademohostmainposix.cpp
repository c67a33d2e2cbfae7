// zelka-demo-host: the demo's conference host and media router in one
// process, running until SIGINT or SIGTERM.
//
//   zelka-demo-host --server 10.77.0.1:5347 --secret-file RUN/component.secret
//                   [--server-domain D] [--domain D] [--router-jid J]
//                   [--bind 10.77.0.1] [--ports 40000-40999] [--dump DIR]
//                   [--transcript FILE] [--report FILE] [--tile ACCOUNT=WxH]
//                   [--stale-ms MS]
//
// --tile ACCOUNT=WxH: the participants of that account show everyone
// else's video as a tile of that size, so the router sends them only the
// VP9 spatial layers it takes (for clients that do not tell the conference
// the size they show a source at).
// --report FILE: the router's view of every stream (packets, sequence
// gaps, what the receivers reported of loss and jitter) and the round trip
// of every leg, as JSON, rewritten (whole, by a rename) every 200 ms and at
// the end, so that a script reads the figures of a run as soon as its
// endpoints have left.
// --stale-ms MS: media that waited more than MS in the router's socket
// buffers (the router fell behind reading them) is dropped unread (250 by
// default; 0: everything is read, however long it waited). Media late
// from its sender is always forwarded.
// The component secret is read from a file (never from the command line,
// where every local user can read it). It prints "ready" on its standard
// output once signed in, so that scripts wait for that line.
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>

#include "demo/common/zelkademo.h"
#include "demo/common/zelkademojson.h"
#include "demo/host/zelkademohost.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"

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
          "       [--transcript FILE] [--report FILE] [--tile ACCOUNT=WxH] [--stale-ms MS]\n",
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

std::string Json_(const char* text) { return ZelkaDemoJsonText(text); }

// The router's stream reports and round trips as JSON in `path`.
bool WriteReport(ZelkaDemoRouter* router, const std::string& path) {
  static ZelkaDemoRouterStreamReport streams[256];
  static ZelkaDemoRouterRoundTrip trips[64];
  const uint32_t ns = std::min<uint32_t>(ZelkaDemoRouterGetStreamReports(router, streams, 256), 256);
  const uint32_t nt = std::min<uint32_t>(ZelkaDemoRouterGetRoundTrips(router, trips, 64), 64);
  std::string j = "{\n  \"clock\": \"CLOCK_MONOTONIC nanoseconds\",\n  \"streams\": [";
  for (uint32_t i = 0; i < ns; ++i) {
    const ZelkaDemoRouterStreamReport& s = streams[i];
    char numbers[512];
    snprintf(numbers, sizeof numbers,
             "\"ssrc\": %u, \"payloadType\": %u, \"packets\": %llu, \"bytes\": %llu, "
             "\"expected\": %llu, \"firstNs\": %lld, \"lastNs\": %lld, \"reports\": %u, "
             "\"fractionLost\": %u, \"cumulativeLost\": %d, \"extendedHighest\": %u, "
             "\"jitter\": %u, \"fecPackets\": %llu, \"fecPayloadType\": %d",
             s.ssrc, s.payloadType, (unsigned long long)s.packets, (unsigned long long)s.bytes,
             (unsigned long long)s.expected, (long long)s.firstNs, (long long)s.lastNs, s.reports,
             s.fractionLost, s.cumulativeLost, s.extendedHighest, s.jitter,
             (unsigned long long)s.fecPackets, s.fecPackets > 0 ? (int)s.fecPayloadType : -1);
    j += std::string(i ? ",\n    {" : "\n    {") + "\"leg\": " + Json_(s.legId) +
         ", \"content\": " + Json_(s.content) + ", \"reporter\": " + Json_(s.reporterLegId) +
         ", " + numbers + "}";
  }
  j += "\n  ],\n  \"roundTrips\": [";
  for (uint32_t i = 0; i < nt; ++i) {
    const ZelkaDemoRouterRoundTrip& t = trips[i];
    char numbers[256];
    snprintf(numbers, sizeof numbers,
             "\"samples\": %u, \"lastMs\": %.2f, \"minMs\": %.2f, \"meanMs\": %.2f, "
             "\"maxMs\": %.2f, \"firstSampleNs\": %.0f",
             t.samples, t.lastMs, t.minMs, t.meanMs, t.maxMs, t.firstSampleNs);
    j += std::string(i ? ",\n    {" : "\n    {") + "\"leg\": " + Json_(t.legId) + ", " +
         numbers + "}";
  }
  // What the router sent each receiving leg again of each stream.
  static ZelkaDemoRouterResendReport resends[256];
  const uint32_t nr = std::min<uint32_t>(ZelkaDemoRouterGetResendReports(router, resends, 256), 256);
  j += "\n  ],\n  \"resends\": [";
  for (uint32_t i = 0; i < nr; ++i) {
    const ZelkaDemoRouterResendReport& e = resends[i];
    char numbers[256];
    snprintf(numbers, sizeof numbers,
             "\"ssrc\": %u, \"resent\": %llu, \"resentAsRtx\": %llu, \"held\": %llu, "
             "\"tailProbes\": %llu",
             e.ssrc, (unsigned long long)e.resent, (unsigned long long)e.resentAsRtx,
             (unsigned long long)e.held, (unsigned long long)e.tailProbes);
    j += std::string(i ? ",\n    {" : "\n    {") + "\"receiver\": " + Json_(e.receiverLegId) +
         ", \"leg\": " + Json_(e.legId) + ", \"content\": " + Json_(e.content) + ", " + numbers +
         "}";
  }
  // What the router repaired and asked for itself over the run.
  ZelkaDemoRouterCounters c = {};
  ZelkaDemoRouterGetCounters(router, &c);
  char repair[2048];
  snprintf(repair, sizeof repair,
           "\n  ],\n  \"repair\": {\"resentFromHistory\": %llu, \"resentAsRtx\": %llu, "
           "\"resendsHeld\": %llu, \"tailProbes\": %llu, \"historyMisses\": %llu, "
           "\"upstreamAsked\": %llu, "
           "\"upstreamAbsorbed\": %llu, \"upstreamRepaired\": %llu, \"upstreamGivenUp\": %llu, "
           "\"upstreamNotAsked\": %llu, "
           "\"duplicatesDropped\": %llu, \"keyFramesAsked\": %llu, "
           "\"keyFrameRequestsAbsorbed\": %llu, \"reportsRewritten\": %llu, "
           "\"reportDelaysRewritten\": %llu, \"reportsToTheirSenders\": %llu, "
           "\"rembsLowered\": %llu, \"fecDropped\": %llu, \"fecRebased\": %llu, "
           "\"staleDropped\": %llu},\n  \"extensions\": {\"stripped\": %llu, "
           "\"transportFeedbackSent\": %llu, \"transportFeedbackTaken\": %llu, "
           "\"transportFeedbackRead\": %llu, \"transportFeedbackRefused\": %llu, "
           "\"rembsOwn\": %llu}\n}\n",
           (unsigned long long)c.resentFromHistory, (unsigned long long)c.resentAsRtx,
           (unsigned long long)c.resendsHeld, (unsigned long long)c.tailProbes,
           (unsigned long long)c.historyMisses,
           (unsigned long long)c.upstreamAsked, (unsigned long long)c.upstreamAbsorbed,
           (unsigned long long)c.upstreamRepaired, (unsigned long long)c.upstreamGivenUp,
           (unsigned long long)c.upstreamNotAsked, (unsigned long long)c.duplicatesDropped,
           (unsigned long long)c.keyFramesAsked, (unsigned long long)c.keyFrameRequestsAbsorbed,
           (unsigned long long)c.reportsRewritten, (unsigned long long)c.reportDelaysRewritten,
           (unsigned long long)c.reportsToTheirSenders,
           (unsigned long long)c.rembsLowered, (unsigned long long)c.fecDropped,
           (unsigned long long)c.fecRebased, (unsigned long long)c.staleDropped,
           (unsigned long long)c.extensionsStripped, (unsigned long long)c.transportFeedbackSent,
           (unsigned long long)c.transportFeedbackTaken,
           (unsigned long long)c.transportFeedbackRead,
           (unsigned long long)c.transportFeedbackRefused, (unsigned long long)c.rembsOwn);
  j += repair;
  return ZelkaDemoWriteFileWhole(path, j);
}

// ZELKA_DEMO_HOST_LOG: a log filter ("info@DemoHost info@DemoRouter ...")
// whose records go to standard error, for a look at what the host and the
// router did.
void Print_(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}
void Write_(void*, const char* bytes, JexSizeT length) { fwrite(bytes, 1, length, stderr); }
void ToStderr_(JexLogSink*, const JexLogRecord* record) {
  JexLogRecordFormat(record, true, false, false, &Print_, &Write_, nullptr);
  fputc('\n', stderr);
}
JexLogSink g_logSink;
bool g_logSinkMade = false;
void LogToStderrEnd_() {
  if (!g_logSinkMade) return;
  JexLogUnregisterSink(&g_logSink);
  JexLogSinkDestruct(&g_logSink);
  g_logSinkMade = false;
}
void LogToStderr_() {
  const char* filter = getenv("ZELKA_DEMO_HOST_LOG");
  if (filter == nullptr || *filter == '\0') return;
  if (JexLogSinkConstruct(&g_logSink, &ToStderr_, nullptr, JexMemoryGetAllocator()) == nullptr) return;
  g_logSinkMade = JexLogSinkSetFilterDeferring(&g_logSink, filter, false) && JexLogRegisterSink(&g_logSink);
  if (!g_logSinkMade) {
    fprintf(stderr, "zelka-demo-host: ZELKA_DEMO_HOST_LOG '%s' not taken\n", filter);
    JexLogSinkDestruct(&g_logSink);
  }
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
  std::string server, secretFile, dump, transcript, report, tile;
  std::string serverDomain = ZELKA_DEMO_DOMAIN, domain = ZELKA_DEMO_ROOMS_DOMAIN;
  std::string routerJid = ZELKA_DEMO_ROUTER_JID, bind = "0.0.0.0";
  uint16_t portLow = 0, portHigh = 0;
  int64_t staleBound = 0;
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
    else if (option == "--tile") tile = value;
    else if (option == "--report") report = value;
    else if (option == "--stale-ms") {
      char* end = nullptr;
      const long long ms = strtoll(value, &end, 10);
      if (end == value || *end != '\0' || ms < 0 || ms > 3600000) return Usage("--stale-ms wants 0 to 3600000");
      staleBound = ms == 0 ? INT64_MAX : ms * 1000000LL;
    }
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
  rc.staleBound = staleBound;
  ZelkaDemoRouter* router = ZelkaDemoRouterCreate(&rc);
  if (router == nullptr) {
    fprintf(stderr, "zelka-demo-host: the media router could not be made\n");
    return 1;
  }
  LogToStderr_();
  ZelkaDemoHostConfig hc = {};
  hc.serverAddress = server.c_str();
  hc.serverDomain = serverDomain.c_str();
  hc.domain = domain.c_str();
  hc.secret = secret.c_str();
  hc.routerJid = routerJid.c_str();
  hc.router = router;
  hc.transcriptPath = transcript.empty() ? nullptr : transcript.c_str();
  std::string tileAccount;
  if (!tile.empty()) {
    const size_t eq = tile.find('='), x = tile.find('x', eq == std::string::npos ? 0 : eq);
    unsigned w = 0, hgt = 0;
    char rest = 0;
    if (eq == 0 || eq == std::string::npos || x == std::string::npos ||
        sscanf(tile.c_str() + eq + 1, "%ux%u%c", &w, &hgt, &rest) != 2 || w == 0 || hgt == 0 ||
        w > 8192 || hgt > 8192) {
      fprintf(stderr, "zelka-demo-host: --tile wants ACCOUNT=WIDTHxHEIGHT\n");
      LogToStderrEnd_();
      ZelkaDemoRouterDestroy(router);
      return 2;
    }
    tileAccount = tile.substr(0, eq);
    hc.tileAccount = tileAccount.c_str();
    hc.tileWidth = w;
    hc.tileHeight = hgt;
  }
  ZelkaDemoHost* host = ZelkaDemoHostCreate(&hc);
  memset(&secret[0], 0, secret.size());
  if (host == nullptr) {
    fprintf(stderr, "zelka-demo-host: not signed in at %s as %s\n", server.c_str(), domain.c_str());
    LogToStderrEnd_();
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
    if (!report.empty()) WriteReport(router, report);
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
          "RTCP packets past a compound's bound %llu, send failures %llu, "
          "media read over a second late and dropped %llu\n",
          (unsigned long long)counts.garbage, (unsigned long long)counts.malformed,
          (unsigned long long)counts.ssrcConflicts, (unsigned long long)counts.feedbackRouted,
          (unsigned long long)counts.feedbackUnknownSsrc,
          (unsigned long long)counts.feedbackNamesIgnored,
          (unsigned long long)counts.rtcpPartsIgnored, (unsigned long long)counts.sendFailures,
          (unsigned long long)counts.staleDropped);
  if (!report.empty() && !WriteReport(router, report))
    fprintf(stderr, "zelka-demo-host: the report %s could not be written\n", report.c_str());
  LogToStderrEnd_();
  ZelkaDemoRouterDestroy(router);
  return status;
}
