// A stand-in for the demo's media router in the host's tests: it keeps the
// legs and transports the host opens, answers each transport with fixed
// ICE credentials, one host candidate and a fingerprint, and records every
// call as a line. Included by exactly one test source, which it gives the
// router's functions.
#ifndef TESTS_DEMO_DEMOFAKEROUTER_H
#define TESTS_DEMO_DEMOFAKEROUTER_H

#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "demo/router/zelkademorouter.h"

// Answers the router's functions from in-memory maps and keeps a text line for each call that
// would change the router; the query functions leave no line. The line is written before the
// outcome is decided, so refused calls show up too and a line alone does not prove success. A leg
// comes into being with its first transport, and setting a remote side, restarting or setting
// media all need that transport to exist. One non-recursive mutex guards the lines and maps, and
// Record and the query methods lock it themselves, so they must not be called with it held.
struct ZelkaDemoRouter {
  ZelkaDemoRouterConfig config;
  std::mutex mutex;
  std::vector<std::string> lines;
  // Removing the last transport leaves the leg here with an empty set, so Legs() still counts it
  // until ZelkaDemoRouterRemoveLeg.
  std::map<std::string, std::set<std::string>> legs;  // leg -> transport names
  // "leg/transport" -> the peer's ICE username fragment of its newest generation
  std::map<std::string, std::string> remoteUfrags;
  bool refuseTransports = false;
  // Called once, by the next leg removal, before the leg goes (then
  // cleared): what happens meanwhile on the host's other threads.
  std::function<void(const std::string& leg)> beforeRemoval;

  void Record(const std::string& line) {
    std::lock_guard<std::mutex> g(mutex);
    lines.push_back(line);
  }
  std::string Dump() {
    std::lock_guard<std::mutex> g(mutex);
    std::string out;
    for (const std::string& x : lines) out += x + "\n";
    return out;
  }
  // Compares whole lines: "remove L" does not match "remove L audio", which keeps the removal of a
  // leg apart from that of a transport.
  bool Has(const std::string& line) { return Count(line) > 0; }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> g(mutex);
    size_t n = 0;
    for (const std::string& x : lines) n += x == line;
    return n;
  }
  // The transports of a leg, "" when it has none.
  std::string Transports(const std::string& leg) {
    std::lock_guard<std::mutex> g(mutex);
    std::string out;
    auto it = legs.find(leg);
    // The set is copied or replaced by an empty one, and the loop keeps that temporary alive.
    // Names come out sorted, not in the order they were added.
    for (const std::string& t : it != legs.end() ? it->second : std::set<std::string>())
      out += (out.empty() ? "" : " ") + t;
    return out;
  }
  // Reports an event of a transport as the router's loop would.
  void Emit(const char* leg, const char* transport, ZelkaDemoRouterEvent event) {
    // Runs the handler on the caller's thread without the mutex, so the handler can call back into
    // the router's functions. The fake's own state does not change: a failed transport stays until
    // it is removed.
    if (config.onEvent != nullptr) config.onEvent(config.context, leg, transport, event);
  }
  size_t Legs() {
    std::lock_guard<std::mutex> g(mutex);
    return legs.size();
  }
};

// The calls the fake recorded, one a line, for the program's other test
// sources (which see the router's interface only; they declare it).
std::string ZelkaDemoFakeRouterLines(ZelkaDemoRouter* r) { return r->Dump(); }

ZelkaDemoRouter* ZelkaDemoRouterCreate(const ZelkaDemoRouterConfig* config) {
  ZelkaDemoRouter* r = new ZelkaDemoRouter;
  // Copies the struct but not what its pointers refer to, so context has to stay valid for as long
  // as events are emitted.
  r->config = *config;
  return r;
}

void ZelkaDemoRouterDestroy(ZelkaDemoRouter* router) { delete router; }

bool ZelkaDemoRouterAddTransport(ZelkaDemoRouter* r, const char* legId,
                                            const char* transportName,
                                            ZelkaDemoRouterTransport* local) {
  r->Record(std::string("add ") + legId + " " + transportName);
  std::lock_guard<std::mutex> g(r->mutex);
  // The flag is tested first because legs[legId] would create the leg: a refused call must leave
  // Legs() as it was. A name already on the leg is refused as well, and in both cases local is
  // left untouched.
  if (r->refuseTransports || !r->legs[legId].insert(transportName).second) return false;
  memset(local, 0, sizeof *local);
  // Derived from the name so that tests can tell whose credentials came back: "audio" gives
  // "rtaudio".
  snprintf(local->ufrag, sizeof local->ufrag, "rt%s", transportName);
  snprintf(local->pwd, sizeof local->pwd, "routerpasswordrouterpassword");
  snprintf(local->fingerprintHash, sizeof local->fingerprintHash, "sha-256");
  // 32 byte pairs, the length of a SHA-256 digest.
  snprintf(local->fingerprint, sizeof local->fingerprint,
           "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:"
           "45:67:89");
  snprintf(local->setup, sizeof local->setup, "passive");
  local->rtcpMux = true;
  ZelkaDemoRouterCandidate* c = &local->candidates[0];
  snprintf(c->foundation, sizeof c->foundation, "1");
  c->component = 1;
  snprintf(c->protocol, sizeof c->protocol, "udp");
  // The ICE priority of a host candidate: type preference 126 shifted by 24, local preference
  // 65535 shifted by 8, plus 256 less component 1.
  c->priority = 2130706431u;
  snprintf(c->address, sizeof c->address, "127.0.0.1");
  c->port = 40000;
  snprintf(c->type, sizeof c->type, "host");
  local->candidateCount = 1;
  return true;
}

bool ZelkaDemoRouterSetRemote(ZelkaDemoRouter* r, const char* legId,
                                         const char* transportName,
                                         const ZelkaDemoRouterTransport* remote) {
  r->Record(std::string("remote ") + legId + " " + transportName + " ufrag=" + remote->ufrag +
            " candidates=" + std::to_string(remote->candidateCount));
  std::lock_guard<std::mutex> g(r->mutex);
  auto it = r->legs.find(legId);
  if (it == r->legs.end() || it->second.count(transportName) == 0) return false;
  // Overwrites the earlier fragment, so candidates that still carry the old one are turned down
  // from here on.
  r->remoteUfrags[std::string(legId) + "/" + transportName] = remote->ufrag;
  return true;
}

bool ZelkaDemoRouterGetRemoteUfrag(ZelkaDemoRouter* r, const char* legId,
                                   const char* transportName, char* out, size_t size) {
  std::lock_guard<std::mutex> g(r->mutex);
  auto it = r->remoteUfrags.find(std::string(legId) + "/" + transportName);
  // The terminator needs room too: the four characters of "cliu" fit a size of 5 but not 4. On
  // failure out is not written.
  if (it == r->remoteUfrags.end() || it->second.size() >= size) return false;
  memcpy(out, it->second.c_str(), it->second.size() + 1);
  return true;
}

// Records "trickle LEG TRANSPORT ufrag=U candidates=N ADDRESS:PORT..."; false
// for a fragment not the transport's newest.
bool ZelkaDemoRouterAddRemoteCandidates(ZelkaDemoRouter* r, const char* legId,
                                        const char* transportName,
                                        const ZelkaDemoRouterTransport* remote) {
  std::string line = std::string("trickle ") + legId + " " + transportName + " ufrag=" +
                     remote->ufrag + " candidates=" + std::to_string(remote->candidateCount);
  for (uint32_t i = 0; i < remote->candidateCount; ++i)
    line += " " + std::string(remote->candidates[i].address) + ":" +
            std::to_string(remote->candidates[i].port);
  r->Record(line);
  std::lock_guard<std::mutex> g(r->mutex);
  auto it = r->remoteUfrags.find(std::string(legId) + "/" + transportName);
  // Also false while the transport has had no remote side set.
  return it != r->remoteUfrags.end() && it->second == remote->ufrag;
}

// Records "restart LEG TRANSPORT ufrag=U fingerprint=F setup=S
// candidates=N"; the new local side is the first one's with the ufrag "rr"
// and the transport's name.
bool ZelkaDemoRouterRestartIce(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                               const ZelkaDemoRouterTransport* remote,
                               ZelkaDemoRouterTransport* local) {
  // Only the first five characters of the fingerprint are recorded, such as "01:02", enough to
  // recognise it in a test's expected line.
  r->Record(std::string("restart ") + legId + " " + transportName + " ufrag=" + remote->ufrag +
            " fingerprint=" + std::string(remote->fingerprint).substr(0, 5) + " setup=" +
            remote->setup + " candidates=" + std::to_string(remote->candidateCount));
  {
    // This scope must end before the add below, which locks the same mutex and would otherwise
    // deadlock.
    std::lock_guard<std::mutex> g(r->mutex);
    auto it = r->legs.find(legId);
    if (it == r->legs.end() || it->second.count(transportName) == 0) return false;
    // The add refuses a name that is already present, so the old entry has to go first. A restart
    // therefore records an "add" line after its own, which counts in Count().
    it->second.erase(transportName);
    r->remoteUfrags[std::string(legId) + "/" + transportName] = remote->ufrag;
  }
  if (!ZelkaDemoRouterAddTransport(r, legId, transportName, local)) return false;
  snprintf(local->ufrag, sizeof local->ufrag, "rr%s", transportName);
  return true;
}

// Records "media LEG TRANSPORT PT:NAME/RATE/CHANNELS ... ID=URI ...".
bool ZelkaDemoRouterSetMedia(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                             const ZelkaDemoRouterMedia* media) {
  std::string line = std::string("media ") + legId + " " + transportName;
  for (uint32_t i = 0; i < media->payloadTypeCount; ++i) {
    const ZelkaDemoRouterPayloadType* p = &media->payloadTypes[i];
    line += " " + std::to_string(p->payloadType) + ":" + p->name + "/" +
            std::to_string(p->clockRate) + "/" + std::to_string(p->channels);
    // Written only when set, so a plain entry reads "111:opus/48000/2" and an associated one ends
    // in, say, "/apt=96".
    if (p->associated != 0) line += "/apt=" + std::to_string(p->associated);
  }
  for (uint32_t i = 0; i < media->extensionCount; ++i)
    line += " " + std::to_string(media->extensions[i].id) + "=" + media->extensions[i].uri;
  r->Record(line);
  std::lock_guard<std::mutex> g(r->mutex);
  auto it = r->legs.find(legId);
  return it != r->legs.end() && it->second.count(transportName) > 0;
}

void ZelkaDemoRouterRemoveLeg(ZelkaDemoRouter* r, const char* legId) {
  r->Record(std::string("remove ") + legId);
  std::function<void(const std::string&)> before;
  {
    std::lock_guard<std::mutex> g(r->mutex);
    // Taking the hook out under the lock makes it run once, even if it removes a leg itself.
    before.swap(r->beforeRemoval);
  }
  // Runs unlocked so that the hook, or threads it waits for, can use the router. The leg is erased
  // only afterwards, so a transport added to this leg in the meantime goes with it.
  if (before) before(legId);
  std::lock_guard<std::mutex> g(r->mutex);
  r->legs.erase(legId);
}

bool ZelkaDemoRouterSetPerSender(ZelkaDemoRouter* r, const char* legId, bool perSender) {
  r->Record(std::string("per-sender ") + legId + (perSender ? " on" : " off"));
  std::lock_guard<std::mutex> g(r->mutex);
  // The setting itself is not kept; the line is its only trace.
  return r->legs.count(legId) > 0;
}

bool ZelkaDemoRouterRouteTransport(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                                   const char* senderLegId, const char* senderContent) {
  r->Record(std::string("route ") + legId + " " + transportName + " to " + senderLegId + " " +
            senderContent);
  std::lock_guard<std::mutex> g(r->mutex);
  auto it = r->legs.find(legId);
  // Only the transport being routed is checked. The sender's leg and content are recorded but not
  // looked up, so a route to an unknown sender still succeeds.
  return it != r->legs.end() && it->second.count(transportName) > 0;
}

bool ZelkaDemoRouterRemoveTransport(ZelkaDemoRouter* r, const char* legId,
                                    const char* transportName) {
  r->Record(std::string("remove ") + legId + " " + transportName);
  std::lock_guard<std::mutex> g(r->mutex);
  auto it = r->legs.find(legId);
  // False for an unknown leg and for a second removal of the same transport.
  return it != r->legs.end() && it->second.erase(transportName) > 0;
}

bool ZelkaDemoRouterSetLayerLimit(ZelkaDemoRouter* r, const char* receiverLegId,
                                  const char* senderLegId, const char* content,
                                  uint8_t vp9PayloadType, uint32_t width, uint32_t height) {
  // std::to_string prints the 8-bit payload type as a number: "layers A of B video 98 640x360".
  // Legs are not checked, so the call succeeds for unknown ones too.
  r->Record(std::string("layers ") + receiverLegId + " of " + senderLegId + " " + content + " " +
            std::to_string(vp9PayloadType) + " " + std::to_string(width) + "x" +
            std::to_string(height));
  return true;
}

// No media passes the fake: it has seen no stream.
uint32_t ZelkaDemoRouterGetStreamReports(ZelkaDemoRouter*, ZelkaDemoRouterStreamReport*, uint32_t) {
  return 0;
}

bool ZelkaDemoRouterGetLegStats(ZelkaDemoRouter* r, const char* legId,
                                           ZelkaDemoRouterLegStats* out) {
  std::lock_guard<std::mutex> g(r->mutex);
  // A known leg gets all-zero statistics; for an unknown one out is not written.
  if (r->legs.count(legId) == 0) return false;
  memset(out, 0, sizeof *out);
  return true;
}

#endif
