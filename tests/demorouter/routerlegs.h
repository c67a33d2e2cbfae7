// Legs of one content on a media router, each keyed by a real DTLS
// handshake with a DTLS-SRTP plug-in client session of its own, without a
// network: the router's sends go to a hook that hands them to the leg's
// peer (or only counts them), and the peers' packets enter at the router's
// packet entry point. For the router's forwarding tests and its benchmark.
//
//   RouterLegs legs({"A", "B", "C"});
//   legs.SendRtp(0, packet);           // A's peer protects, the router forwards
//   legs.Pump();                       // what the router sent reaches the peers
//   legs.ClearRtp(1)                   // the clear RTP packets B's peer got
//   legs.Lose(...)                     // what the router sends a leg that is lost on the way
#ifndef TESTS_DEMO_ROUTERLEGS_H
#define TESTS_DEMO_ROUTERLEGS_H

#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "demo/router/zelkademorouter.h"
#include "demo/router/zelkademorouterinternal.h"
#include "jex/os/jexallocator.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexconnection.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"

typedef std::vector<uint8_t> RouterBytes;

// A 32-bit field in network order, and fields joined into one packet.
inline RouterBytes RouterWord(uint32_t v) {
  return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}
inline RouterBytes RouterCat(std::initializer_list<RouterBytes> parts) {
  RouterBytes out;
  for (const RouterBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A REMB from `from` naming one stream, `media`: mantissa << exponent bits/s.
inline RouterBytes RouterRemb(uint32_t from, uint32_t media, uint8_t exponent, uint32_t mantissa) {
  return RouterCat({{0x8f, 206, 0, 5},
                    RouterWord(from),
                    RouterWord(0),
                    {'R', 'E', 'M', 'B', 1, (uint8_t)(exponent << 2 | mantissa >> 16),
                     (uint8_t)(mantissa >> 8), (uint8_t)mantissa},
                    RouterWord(media)});
}

// The client side of one leg.
struct RouterLegPeer {
  JexCryptoCallbacks* table;
  std::mutex mutex;
  std::vector<RouterBytes> toRouter;  // protected, not yet given to the router
  std::vector<RouterBytes> rtp, rtcp;  // clear packets received from the router
  JexCryptoSession* session = nullptr;

  static RouterLegPeer* Of(JexCryptoCallbacks* const* c) {
    return reinterpret_cast<RouterLegPeer*>(const_cast<JexCryptoCallbacks**>(c));
  }
  static void Nothing(JexCryptoCallbacks* const*) {}
  static void Lost(JexCryptoCallbacks* const*, const JexCryptoFailure*) {}
  static void Send(JexCryptoCallbacks* const* c, const JexDataBuffer* b, uint32_t) {
    std::lock_guard<std::mutex> hold(Of(c)->mutex);
    Of(c)->toRouter.emplace_back(b->data, b->data + b->length);
  }
  static void Rtp(JexCryptoCallbacks* const* c, const JexDataBuffer* b,
                  const JexTransportAddress*, const JexTransportReceiveTime*) {
    std::lock_guard<std::mutex> hold(Of(c)->mutex);
    Of(c)->rtp.emplace_back(b->data, b->data + b->length);
  }
  static void Rtcp(JexCryptoCallbacks* const* c, const JexDataBuffer* b,
                   const JexTransportAddress*, const JexTransportReceiveTime*) {
    std::lock_guard<std::mutex> hold(Of(c)->mutex);
    Of(c)->rtcp.emplace_back(b->data, b->data + b->length);
  }
  static void Event(JexCryptoCallbacks* const*, int32_t) {}
  static JexCryptoCallbacks* Table() {
    static JexCryptoCallbacks table = {.keysEstablished = &Nothing,
                                       .keysLost = &Lost,
                                       .sendPacket = &Send,
                                       .deliverRtp = &Rtp,
                                       .deliverRtcp = &Rtcp,
                                       .reserved = &Nothing,
                                       .event = &Event};
    return &table;
  }
  RouterLegPeer() : table(Table()) {}
  std::vector<RouterBytes> TakeToRouter() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<RouterBytes> out;
    out.swap(toRouter);
    return out;
  }
  bool Keyed() const {
    return session != nullptr &&
           reinterpret_cast<DtlsSrtpSession*>(session)->state == DTLSSRTP_STATE_ESTABLISHED;
  }
};

class RouterLegs {
 public:
  // settled: the router's asks for each new receiver's key frames count as
  // made (a call under way); else they come as the peers are heard and
  // once more a moment after each leg's connect.
  explicit RouterLegs(const std::vector<std::string>& names, const char* content = "video",
                      bool settled = true)
      : RouterLegs(names, std::vector<std::string>(names.size(), content), settled) {}
  // Each leg's one transport of its own content name.
  RouterLegs(const std::vector<std::string>& names, const std::vector<std::string>& contents,
             bool settled = true)
      : names_(names),
        peers_(names.size()),
        transports_(names.size(), nullptr),
        fromRouter_(names.size()),
        last_(names.size()) {
    started_ = SrtpPlugInInitialize();  // fills the plug-in's tables
    JexTimerManagerConstruct(&timers_, "RouterLegs", JexThreadGetNormalPriority(), 1,
                             JexAllocatorGetDefault());
    DtlsSrtpPlugInConstruct(&plugIn_, &timers_, JexAllocatorGetDefault());
    shared_ = (*P())->createSharedData(P(), 0);
    ZelkaDemoRouterConfig config = {};
    config.bindAddress = "127.0.0.1";
    router_ = ZelkaDemoRouterCreate(&config);
    if (router_ == nullptr) return;
    ZelkaDemoRouterSetSendHook(router_, &Hook, this);
    for (size_t i = 0; i < names.size(); ++i)
      if (i >= contents.size() || !Open(i, contents[i].c_str())) return;
    Pump();
    ok_ = true;
    for (RouterLegPeer& p : peers_) ok_ = ok_ && p.Keyed();
    if (settled)
      for (RouterTransport* t : transports_) ZelkaDemoRouterSettleReceiver(router_, t);
  }
  ~RouterLegs() {
    if (router_ != nullptr) ZelkaDemoRouterDestroy(router_);
    for (RouterLegPeer& p : peers_)
      if (p.session != nullptr) (*P())->destructSession(P(), p.session);
    (*P())->releaseSharedData(P(), shared_);
    (*P())->destruct(P());
    JexTimerManagerDestruct(&timers_);
    if (started_) SrtpPlugInUninitialize();
  }
  RouterLegs(const RouterLegs&) = delete;
  RouterLegs& operator=(const RouterLegs&) = delete;

  bool Ok() const { return ok_; }
  ZelkaDemoRouter* Router() { return router_; }
  RouterTransport* Transport(size_t leg) { return transports_[leg]; }
  // The leg's transport was removed from the router: what its peer sends is
  // dropped from now on.
  void Forget(size_t leg) { transports_[leg] = nullptr; }
  RouterLegPeer& Peer(size_t leg) { return peers_[leg]; }
  // The clear RTP packets (RTCP compounds) a leg's peer got since the last take.
  std::vector<RouterBytes> TakeRtp(size_t leg) { return Take(leg, &RouterLegPeer::rtp); }
  std::vector<RouterBytes> TakeRtcp(size_t leg) { return Take(leg, &RouterLegPeer::rtcp); }
  // When off, the router's sends are only counted (the benchmark).
  void Deliver(bool on) { deliver_ = on; }
  // A loss between the router and the legs: each datagram the router sends
  // (SRTP keeps the RTP header clear) for which `lost(leg, datagram)` is
  // true never reaches that leg's peer; null loses nothing. Set it before
  // sending.
  typedef std::function<bool(size_t, const RouterBytes&)> Loss;
  void Lose(Loss lost) {
    std::lock_guard<std::mutex> hold(mutex_);
    lost_ = std::move(lost);
  }
  // The RTP sequence number and SSRC of a protected RTP datagram; false for
  // RTCP and DTLS.
  static bool RtpOf(const RouterBytes& d, uint16_t* seq, uint32_t* ssrc) {
    if (d.size() < 12 || (d[0] >> 6) != 2 || (d[1] >= 192 && d[1] <= 223)) return false;
    *seq = (uint16_t)(d[2] << 8 | d[3]);
    *ssrc = (uint32_t)d[8] << 24 | (uint32_t)d[9] << 16 | (uint32_t)d[10] << 8 | d[11];
    return true;
  }
  uint64_t Sent() const { return sent_.load(); }

  // A clear RTP packet or RTCP compound from a leg's peer, protected and
  // given to the router.
  void SendRtp(size_t leg, const RouterBytes& packet) {
    JexSocketBuffer piece = {packet.data(), packet.size()};
    peers_[leg].session->ops->protectRtp(peers_[leg].session, &piece, 1);
    ToRouter(leg);
  }
  void SendRtcp(size_t leg, const RouterBytes& compound) {
    peers_[leg].session->ops->protectRtcp(peers_[leg].session, compound.data(), compound.size());
    ToRouter(leg);
  }
  // What the peer protected so far, given to the router.
  void ToRouter(size_t leg) {
    for (RouterBytes& p : peers_[leg].TakeToRouter()) {
      if (transports_[leg] == nullptr) continue;
      ZelkaDemoRouterReceive(router_, transports_[leg], 1, p.data(), p.size(), nullptr);
      last_[leg] = p;
    }
  }
  // The last datagram a leg's peer gave the router, given again (a replay).
  void Replay(size_t leg) {
    RouterBytes p = last_[leg];
    ZelkaDemoRouterReceive(router_, transports_[leg], 1, p.data(), p.size(), nullptr);
  }
  // Records both ways until nothing moves and every peer is keyed (bounded).
  void Pump() {
    for (int round = 0; round < 400; ++round) {
      bool moved = false;
      for (size_t i = 0; i < peers_.size(); ++i) {
        std::vector<RouterBytes> out = peers_[i].TakeToRouter();
        for (RouterBytes& p : out)
          if (transports_[i] != nullptr)
            ZelkaDemoRouterReceive(router_, transports_[i], 1, p.data(), p.size(), nullptr);
        std::vector<RouterBytes> in;
        {
          std::lock_guard<std::mutex> hold(mutex_);
          in.swap(fromRouter_[i]);
        }
        for (RouterBytes& p : in) {
          JexDataBuffer b;
          JexDataBufferConstructDefault(&b);
          b.data = p.data();
          b.length = p.size();
          peers_[i].session->ops->receive(peers_[i].session, &b, 1, nullptr, nullptr);
        }
        moved = moved || !out.empty() || !in.empty();
      }
      bool keyed = true;
      for (RouterLegPeer& p : peers_) keyed = keyed && p.Keyed();
      if (keyed && !moved) return;
      if (!moved) JexThreadSleep(1000000);
    }
  }

 private:
  std::vector<RouterBytes> Take(size_t leg, std::vector<RouterBytes> RouterLegPeer::*which) {
    std::lock_guard<std::mutex> hold(peers_[leg].mutex);
    std::vector<RouterBytes> out;
    out.swap(peers_[leg].*which);
    return out;
  }
  JexCryptoPlugIn* const* P() { return const_cast<JexCryptoPlugIn* const*>(&plugIn_.operations); }

  static void Hook(void* context, RouterTransport* t, const uint8_t* bytes, size_t length) {
    RouterLegs* self = static_cast<RouterLegs*>(context);
    ++self->sent_;
    if (!self->deliver_) return;
    for (size_t i = 0; i < self->transports_.size(); ++i) {
      if (self->transports_[i] != t) continue;
      std::lock_guard<std::mutex> hold(self->mutex_);
      RouterBytes d(bytes, bytes + length);
      if (self->lost_ && self->lost_(i, d)) continue;
      self->fromRouter_[i].push_back(std::move(d));
    }
  }

  bool Open(size_t i, const char* content) {
    ZelkaDemoRouterTransport local;
    if (!ZelkaDemoRouterAddTransport(router_, names_[i].c_str(), content, &local)) return false;
    transports_[i] = ZelkaDemoRouterFindTransport(router_, names_[i].c_str(), content);
    JexCryptoSession* s = (*P())->constructSession(
        P(), const_cast<JexCryptoCallbacks* const*>(&peers_[i].table), names_[i].c_str(),
        shared_);
    peers_[i].session = s;
    if (s == nullptr) return false;
    JexConnection mine, theirs;
    JexConnectionConstruct(&mine, 1, 1, 1, JexAllocatorGetDefault());
    JexConnectionConstruct(&theirs, 1, 1, 1, JexAllocatorGetDefault());
    mine.dtlsOffered = theirs.dtlsOffered = true;
    mine.rtcpMux = theirs.rtcpMux = true;
    mine.setupRole = JEX_DTLS_SETUP_ACTIVE;
    mine.setupRolePresent = true;
    theirs.setupRole = JEX_DTLS_SETUP_PASSIVE;
    theirs.setupRolePresent = true;
    JexFingerprint f;
    bool made = JexFingerprintConstructFromString(&f, local.fingerprintHash, local.fingerprint,
                                                  JexAllocatorGetDefault()) != nullptr;
    if (made) {
      JexVectorFingerprintPushBack(&theirs.fingerprints, &f);
      theirs.fingerprintsPresent = true;
      JexFingerprintDestruct(&f);
    }
    made = made && s->ops->setLocalConnection(s, &mine) &&
           s->ops->fillLocalCryptoDescription(s, &mine) && s->ops->setRemoteConnection(s, &theirs);
    char print[128] = "";
    if (made) JexFingerprintToString(mine.fingerprints.begin, print, sizeof print);
    made = made && ZelkaDemoRouterStartWithoutIce(router_, transports_[i], "sha-256", print) &&
           s->ops->start(s);
    JexConnectionDestruct(&mine);
    JexConnectionDestruct(&theirs);
    return made;
  }

  std::vector<std::string> names_;
  JexTimerManager timers_;
  DtlsSrtpPlugIn plugIn_;
  void* shared_ = nullptr;
  ZelkaDemoRouter* router_ = nullptr;
  std::vector<RouterLegPeer> peers_;
  std::vector<RouterTransport*> transports_;
  std::mutex mutex_;
  std::vector<std::vector<RouterBytes>> fromRouter_;
  Loss lost_;
  std::vector<RouterBytes> last_;
  std::atomic<bool> deliver_{true};
  std::atomic<uint64_t> sent_{0};
  bool ok_ = false;
  bool started_ = false;
};

#endif
