// Shared fixtures of the RTP session tests: a socket-timer loop with the
// UDP transport and a timer manager, media descriptions, and a peer that
// owns one RTP session and records what its callbacks see.
#ifndef TESTS_RTP_RTPSESSIONTESTUTIL_H
#define TESTS_RTP_RTPSESSIONTESTUTIL_H

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexrtpsession.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "jex/utils/jexmediatype.h"
#include "rtptestutil.h"

// One socket-timer loop with the UDP transport, and a timer manager with
// one lane thread.
struct RtpSessionWorld {
  // The UDP transport runs on this loop's engine, so the loop is constructed before it and
  // destructed after it.
  JexSocketTimerLoop loop;
  JexUdpTransport udp;
  JexTimerManager timers;
  // Becomes true only after all three constructors have succeeded. Tests assert it before using
  // the world, and the destructor relies on it.
  bool ok = false;
  RtpSessionWorld() {
    if (JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(), Heap()) ==
        nullptr)
      return;
    JexSocketEngine* engines[] = {&loop.engine};
    if (JexUdpTransportConstruct(&udp, engines, 1, Heap()) == nullptr) return;
    if (JexTimerManagerConstruct(&timers, "RtpTimer", JexThreadGetNormalPriority(), 1, Heap()) ==
        nullptr)
      return;
    ok = true;
  }
  ~RtpSessionWorld() {
    // False means at least one member was never constructed, so destructing all three would touch
    // raw memory.
    if (!ok) return;
    // Reverse order of construction: the transport has to go while the engine it was given still
    // exists.
    JexTimerManagerDestruct(&timers);
    JexUdpTransportDestruct(&udp);
    JexSocketTimerLoopDestruct(&loop);
    // Takes no object, so this is process-wide state; it goes last, after the transport and the
    // loop.
    JexNetworkInterfaceManagerUninitialize();
  }
  JexTransportPlugIn** PlugIn() { return &udp.plugIn; }
  // A one-address vector on ip:port (default-flagged).
  JexVector<JexTransportAddress> Addresses(const char* ip, uint32_t port) {
    // The caller owns the returned vector and has to release it with
    // JexTransportAddressVectorDestruct. Port 0 suits local addresses: the system picks the port,
    // which TestPeer::Port reads back afterwards.
    JexVector<JexTransportAddress> v;
    JexTransportAddressVectorConstructDefault(&v, Heap());
    JexSocketAddress s;
    EXPECT_TRUE(JexHostParseAddressLiteral(ip, &s)) << ip;
    // The literal holds only the IP address, so the port is filled in after parsing.
    s.port = port;
    JexTransportAddress a;
    EXPECT_NE(JexTransportAddressConstructFromSocketAddress(&a, PlugIn(), &s), nullptr);
    // Set before the push, so that the element in the vector carries the flag.
    a.flags |= JEX_TRANSPORTADDRESS_DEFAULT;
    EXPECT_TRUE(JexTransportAddressVectorPushBack(&v, &a));
    JexTransportAddressDestruct(&a);
    return v;
  }
};

// A video description: payload types and clock rates, the RTCP-mux flag and
// optionally an encryption description on the RTP component.
struct TestDescription {
  JexConnection d;
  // Each pair is (payload type, clock rate). The rtpbin test passes just {0, 8000}, which matches
  // the PCMU stream it exchanges.
  explicit TestDescription(bool mux,
                           std::vector<std::pair<uint32_t, uint32_t>> payloads = {{96, 90000},
                                                                                  {0, 8000}},
                           bool encrypt = false) {
    JexConnectionConstruct(&d, 1, JEX_MEDIATYPE_Video, 2, Heap());
    d.rtcpMux = mux;
    JexVector<JexPayloadEntry> entries;
    JexVectorPayloadEntryConstructDefault(&entries, Heap());
    for (auto& p : payloads) {
      JexPayloadEntry e;
      e.payloadType = p.first;
      // Every entry is a video codec named VP8, whatever its payload type; entries differ only in
      // type and clock rate.
      JexMediaCodecConstruct(&e.codec, JEX_MEDIATYPE_Video, "VP8", Heap());
      JexMediaCodecGet(&e.codec)->clockRate = p.second;
      EXPECT_TRUE(JexVectorPayloadEntryPushBack(&entries, &e));
      JexSharedPtrDestruct(&e.codec);
    }
    EXPECT_TRUE(JexConnectionSetPayloads(&d, &entries));
    JexVectorPayloadEntryDestruct(&entries);
    // Adds a component for RTP only. Without encrypt, this constructor adds no component at all.
    if (encrypt) {
      JexComponent c;
      JexComponentConstruct(&c, JEX_COMPONENT_RTP, nullptr, Heap());
      JexComponentSetEncryptDescription(&c, "AES", "CM", 128);
      EXPECT_TRUE(JexVectorComponentPushBack(&d.components, &c));
      JexComponentDestruct(&c);
    }
  }
  ~TestDescription() { JexConnectionDestruct(&d); }
};

// Holds its own copy of the payload, so a test can inspect it after the callback has returned.
// TestPeer::Rtp fills it by position: a field added or moved here needs the same change there.
struct ReceivedRtp {
  uint32_t ssrc;
  uint16_t sequenceNumber;
  uint8_t payloadType;
  bool marker;
  uint32_t timestamp;
  size_t csrcCount;
  std::vector<uint8_t> payload;
  // Text form of the sender's socket address, empty when the callback got no source.
  std::string source;
  bool timed = false;  // a receive-time record came with it
  // Meaningful only when timed is set; otherwise Rtp stores JexTransportReceiveTime{} over this
  // default.
  JexTransportReceiveTime time = {INT64_MAX, INT64_MAX};
};

// One RTP session and what its callbacks saw.
struct TestPeer {
  JexRtpSession session;
  bool constructed = false;
  // Guards the recorded vectors below. A test that reads them directly has to lock it first, as
  // the rtpbin test does.
  std::mutex mutex;
  // Signalled by the callbacks that record events, but not by Hook, so a Wait predicate should
  // rest on something other than raw.
  std::condition_variable changed;
  std::vector<ReceivedRtp> rtp;
  std::vector<uint32_t> rtcpTypes;               // packet types of RTCP events
  std::vector<uint32_t> senderReports;           // SSRCs of sender reports
  std::vector<JexRtcpReportBlock> reportBlocks;  // of every SR and RR
  std::vector<std::vector<uint8_t>> raw;         // bytes the receive hook saw
  std::vector<std::pair<bool, int32_t>> errors;  // (rtcp flag, status)
  std::vector<bool> connectivity;
  std::vector<bool> gathering;
  std::vector<JexCryptoFailure> keysFailed;
  // Keeps the relative order of the two kinds of event, which the separate vectors cannot show.
  std::vector<std::string> events;  // "keys failed", "connectivity 0|1", in order
  // This and onError are read without the mutex, so set them before the session can call back.
  std::function<void(const JexRtpPacket*, const JexDataBuffer*)> onRtp;  // extra check
  std::function<void()> onError;
  // Turn off for long runs, where raw would otherwise grow with each packet the hook sees.
  bool keepRaw = true;

  // Construct passes this as the session's owner, so the peer has to stay at one address while the
  // session lives.
  static TestPeer* Of(JexRtpSession* s) { return (TestPeer*)JexRtpSessionGetOwner(s); }
  static void Hook(JexRtpSession* s, const JexTransportReceiveTime*, const uint8_t* data,
                   JexSizeT length) {
    TestPeer* p = Of(s);
    std::lock_guard<std::mutex> l(p->mutex);
    if (p->keepRaw) p->raw.emplace_back(data, data + length);
  }
  static void Rtp(JexRtpSession* s, const JexRtpPacket* packet, const JexDataBuffer* payload, bool,
                  const JexTransportAddress* source, const JexTransportReceiveTime* time) {
    TestPeer* p = Of(s);
    // Runs before the lock is taken, so the check may call RtpCount, which locks the non-recursive
    // mutex itself. The count does not yet include this packet.
    if (p->onRtp) p->onRtp(packet, payload);
    char text[64] = "";
    if (source != nullptr) JexSocketAddressToString(&source->socketAddress, text, sizeof(text));
    std::lock_guard<std::mutex> l(p->mutex);
    p->rtp.push_back({packet->ssrc, packet->sequenceNumber, packet->payloadType, packet->marker,
                      packet->timestamp, (size_t)packet->csrcCount,
                      std::vector<uint8_t>(payload->data, payload->data + payload->length), text,
                      time != nullptr, time != nullptr ? *time : JexTransportReceiveTime{}});
    p->changed.notify_all();
  }
  static void Rtcp(JexRtpSession* s, const JexRtcpPacket* packet) {
    TestPeer* p = Of(s);
    std::lock_guard<std::mutex> l(p->mutex);
    p->rtcpTypes.push_back(packet->packetType);
    // Stays null for packet types other than SR and RR, which then add only their type. A sender
    // report's type, SSRC and blocks are stored under one lock, so a waiter sees them together.
    const JexVector<JexRtcpReportBlock>* blocks = nullptr;
    if (packet->packetType == JEX_RTCP_SR) {
      p->senderReports.push_back(packet->sr.ssrc);
      blocks = &packet->sr.reportBlocks;
    } else if (packet->packetType == JEX_RTCP_RR) {
      blocks = &packet->rr.reportBlocks;
    }
    if (blocks != nullptr)
      for (const JexRtcpReportBlock* b = blocks->begin; b != blocks->end; ++b)
        p->reportBlocks.push_back(*b);
    p->changed.notify_all();
  }
  static void Error(JexRtpSession* s, int32_t status, bool rtcp, int32_t) {
    TestPeer* p = Of(s);
    // Called outside the lock for the same reason as onRtp, and before the error is recorded.
    if (p->onError) p->onError();
    std::lock_guard<std::mutex> l(p->mutex);
    // The pair has the RTCP flag first, the reverse of the parameter order.
    p->errors.push_back({rtcp, status});
    p->changed.notify_all();
  }
  static void Connectivity(JexRtpSession* s, void*, bool success) {
    TestPeer* p = Of(s);
    std::lock_guard<std::mutex> l(p->mutex);
    p->connectivity.push_back(success);
    p->events.push_back(success ? "connectivity 1" : "connectivity 0");
    p->changed.notify_all();
  }
  static void KeysFailed(JexRtpSession* s, const JexCryptoFailure* failure) {
    TestPeer* p = Of(s);
    std::lock_guard<std::mutex> l(p->mutex);
    p->keysFailed.push_back(*failure);
    p->events.push_back("keys failed");
    p->changed.notify_all();
  }
  static void Gathering(JexRtpSession* s, const JexSharedPtr*, bool complete, bool success) {
    TestPeer* p = Of(s);
    std::lock_guard<std::mutex> l(p->mutex);
    // Only the completing call is recorded, with its result; earlier calls just wake waiters.
    if (complete) p->gathering.push_back(success);
    p->changed.notify_all();
  }

  bool Construct(RtpSessionWorld* w, const JexVector<JexTransportAddress>* local,
                 const JexConnection* description, JexCryptoPlugIn* const* crypto = nullptr,
                 const JexConnection* remote = nullptr, const char* name = "peer",
                 JexAllocator* allocator = Heap(),
                 const JexVector<JexTransportAddress>* localRtcp = nullptr,
                 const JexSharedPtr* iceSession = nullptr) {
    JexString n;
    JexStringConstructCStr(&n, name, Heap());
    constructed = JexRtpSessionConstructFull(
                      &session, 2, 1, &Hook, &Rtp, &Rtcp, &Error, nullptr, &Gathering,
                      &Connectivity, &w->timers, 100000000, 0, crypto, &n, 25000, local, localRtcp,
                      iceSession, description, remote, nullptr, this, allocator) != nullptr;
    // This callback is not a constructor argument, so it is installed separately, and only on a
    // session that exists.
    if (constructed) JexRtpSessionSetKeysFailedCallback(&session, &KeysFailed);
    JexStringDestruct(&n);
    return constructed;
  }
  ~TestPeer() {
    // A peer whose Construct failed or was never called has no session to destruct.
    if (constructed) JexRtpSessionDestruct(&session);
  }
  // Component 1 is RTP and 2 is RTCP. Returns 0 when the session has no local address for the
  // component, which RtpSessionConnect uses to detect a missing RTCP socket.
  uint32_t Port(uint32_t component) {
    JexTransportAddress a;
    if (!JexRtpSessionGetLocalAddress(&session, component, &a)) return 0;
    uint32_t port = a.socketAddress.port;
    JexTransportAddressDestruct(&a);
    return port;
  }
  template <typename Pred>
  bool Wait(Pred pred, int seconds = 60) {
    // The predicate runs with the mutex held: it may read the vectors but must not call RtpCount,
    // which would lock again. It is tested before the first sleep, so a condition already met
    // returns at once; a timeout returns the predicate's last value.
    std::unique_lock<std::mutex> l(mutex);
    return changed.wait_for(l, std::chrono::seconds(seconds), [&] { return pred(); });
  }
  bool WaitRtp(size_t n) {
    // Counts from the start of the peer: with 3 packets already recorded, WaitRtp(5) waits for two
    // more.
    return Wait([&] { return rtp.size() >= n; });
  }
  bool WaitRtcp(uint32_t type) {
    return Wait([&] {
      // A packet of this type recorded earlier also satisfies the wait.
      for (uint32_t t : rtcpTypes)
        if (t == type) return true;
      return false;
    });
  }
  size_t RtpCount() {
    std::lock_guard<std::mutex> l(mutex);
    return rtp.size();
  }
};

// An outgoing packet: version 2 header with these fields.
struct TestRtp {
  // Public so that a test can set further fields before sending, such as the marker bit.
  JexRtpPacket p;
  TestRtp(uint32_t ssrc, uint16_t seq, uint8_t pt = 96, uint32_t ts = 0) {
    JexRtpPacketConstruct(&p, Heap());
    p.ssrc = ssrc;
    p.sequenceNumber = seq;
    p.payloadType = pt;
    p.timestamp = ts;
  }
  ~TestRtp() { JexRtpPacketDestruct(&p); }
};

// Points from at to, RTCP to the RTCP socket or, with mux, to the RTP socket.
inline void RtpSessionConnect(RtpSessionWorld* w, TestPeer* from, TestPeer* to, const char* ip,
                              const JexConnection* remote, bool* connected = nullptr) {
  // Reads the real port from the session, so the target has to be constructed first.
  JexVector<JexTransportAddress> rtp = w->Addresses(ip, to->Port(1));
  uint32_t rtcpPort = to->Port(2);
  // Without an RTCP socket both vectors get the RTP port: if RTP is on 5004 and Port(2) gives 0,
  // RTCP goes to 5004 too.
  JexVector<JexTransportAddress> rtcp = w->Addresses(ip, rtcpPort != 0 ? rtcpPort : to->Port(1));
  bool c = false;
  EXPECT_TRUE(
      JexRtpSessionSetDestinations(&from->session, &rtp, &rtcp, remote, 0, nullptr, nullptr, &c));
  if (connected != nullptr) *connected = c;
  JexTransportAddressVectorDestruct(&rtp);
  JexTransportAddressVectorDestruct(&rtcp);
}

// Two sessions on ip (port 0), started and pointed at each other.
inline void RtpSessionStartPair(RtpSessionWorld* w, TestPeer* a, TestPeer* b, const char* ip,
                                bool mux, bool encrypt = false,
                                JexCryptoPlugIn* const* crypto = nullptr) {
  // One description serves as local and remote for both peers, so their payload types, mux flag
  // and encryption agree.
  TestDescription d(mux, {{96, 90000}, {0, 8000}}, encrypt);
  // Both peers can share this vector because port 0 gives each its own port.
  JexVector<JexTransportAddress> local = w->Addresses(ip, 0);
  ASSERT_TRUE(a->Construct(w, &local, &d.d, crypto, &d.d, "A"));
  ASSERT_TRUE(b->Construct(w, &local, &d.d, crypto, &d.d, "B"));
  JexTransportAddressVectorDestruct(&local);
  bool ready = false;
  ASSERT_TRUE(JexRtpSessionStart(&a->session, nullptr, &d.d, nullptr, nullptr, &ready));
  EXPECT_TRUE(ready);
  ASSERT_TRUE(JexRtpSessionStart(&b->session, nullptr, &d.d, nullptr, nullptr, &ready));
  // Runs after both peers are constructed, since each direction needs the other's port.
  RtpSessionConnect(w, a, b, ip, &d.d);
  RtpSessionConnect(w, b, a, ip, &d.d);
}

#endif
