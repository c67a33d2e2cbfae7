// The DTLS-SRTP plug-in: the made certificate, the fingerprint rules, the
// key and certificate properties, keying-method and role agreement, two
// sessions handshaking with each other (fresh and resumed), and the mended
// faults: records after the handshake drained, a failed Start reported, the
// fingerprint held after a resumed handshake, the SDES key split per suite.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <random>
#include <map>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "cryptoplugins/srtptestutil.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"

namespace dtlssrtpplugin_test {

namespace {

std::mutex g_materialMutex;
std::map<const DtlsSrtpSession*, Bytes> g_material;
void KeepMaterial(const DtlsSrtpSession* s, const uint8_t* bytes, JexSizeT length) {
  std::lock_guard<std::mutex> hold(g_materialMutex);
  g_material[s] = Bytes(bytes, bytes + length);
}

struct End {
  DtlsSrtpPlugIn plugIn;
  void* shared = nullptr;
  Owner owner;
  JexCryptoSession* session = nullptr;
  JexCryptoPlugIn* const* P() { return const_cast<JexCryptoPlugIn* const*>(&plugIn.operations); }
  DtlsSrtpSession* S() { return reinterpret_cast<DtlsSrtpSession*>(session); }
  // The session's state, read under its lock (timers change it).
  int32_t State() {
    JexCriticalSectionEnter(&S()->lock);
    const int32_t state = S()->state;
    JexCriticalSectionLeave(&S()->lock);
    return state;
  }
  explicit End(JexTimerManager* timers) {
    DtlsSrtpPlugInConstruct(&plugIn, timers, JexAllocatorGetDefault());
    shared = (*P())->createSharedData(P(), 0);
  }
  bool Open(const char* name) {
    session = (*P())->constructSession(P(), owner.Get(), name, shared);
    return session != nullptr;
  }
  void Close() {
    if (session != nullptr) (*P())->destructSession(P(), session);
    session = nullptr;
  }
  ~End() {
    Close();
    (*P())->releaseSharedData(P(), shared);
    (*P())->destruct(P());
  }
  DtlsSrtpSessionSharedData* Shared() {
    return (DtlsSrtpSessionSharedData*)JexSharedPtrGet((JexSharedPtr*)shared);
  }
  bool Receive(const Bytes& p, uint32_t component) {
    JexDataBuffer b;
    JexDataBufferConstructDefault(&b);
    b.block = JexDataBufferBlockAllocate(p.size() + 1, JexAllocatorGetDefault());
    b.data = JexDataBufferBlockGetBytes(b.block);
    memcpy(b.data, p.data(), p.size());
    b.length = p.size();
    bool ok = session->ops->receive(session, &b, component, nullptr, nullptr);
    JexDataBufferDestruct(&b);
    return ok;
  }
};

// A DTLS description (rtcp-mux unless told otherwise).
struct DtlsDescription : Description {
  DtlsDescription(bool mux = true) : Description(nullptr, nullptr, 0, nullptr, nullptr, 0, 0) {
    d.dtlsOffered = true;
    d.rtcpMux = mux;
  }
};

class DtlsSrtpPlugInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "DtlsTest", JexThreadGetNormalPriority(), 1,
                                       JexAllocatorGetDefault()),
              nullptr);
    DtlsSrtpSetKeyingMaterialHook(&KeepMaterial);
  }
  void TearDown() override {
    DtlsSrtpSetKeyingMaterialHook(nullptr);
    JexTimerManagerDestruct(&timers_);
  }

  // Offer from a (actpass), answer from b; true when both accepted.
  bool Negotiate(End& a, End& b, bool mux = true) {
    DtlsDescription offer(mux), answer(mux);
    if (!a.session->ops->setLocalConnection(a.session, &offer.d) ||
        !a.session->ops->fillLocalCryptoDescription(a.session, &offer.d) ||
        !b.session->ops->setLocalConnection(b.session, &answer.d) ||
        !b.session->ops->setRemoteConnection(b.session, &offer.d) ||
        !b.session->ops->fillLocalCryptoDescription(b.session, &answer.d))
      return false;
    return a.session->ops->setRemoteConnection(a.session, &answer.d);
  }
  // Moves packets between the two until neither sends (bounded).
  static void Pump(End& a, End& b) {
    for (int round = 0; round < 50; ++round) {
      auto fromA = a.owner.TakeSent();
      auto fromB = b.owner.TakeSent();
      if (fromA.empty() && fromB.empty()) return;
      for (auto& p : fromA) b.Receive(p.first, p.second);
      for (auto& p : fromB) a.Receive(p.first, p.second);
    }
  }
  static bool StartBoth(End& a, End& b) {
    bool ok = a.session->ops->start(a.session) && b.session->ops->start(b.session);
    Pump(a, b);
    return ok;
  }

  JexTimerManager timers_;
};

TEST_F(DtlsSrtpPlugInTest, MadeCertificateIsP256SelfSignedForThirtyDays) {
  End a(&timers_);
  time_t before = time(nullptr);
  ASSERT_TRUE(a.Open("a"));
  X509* c = a.Shared()->certificate;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(X509_get_version(c), 2);
  EVP_PKEY* key = X509_get0_pubkey(c);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
  EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
  EXPECT_EQ(X509_get_signature_nid(c), NID_ecdsa_with_SHA256);
  char subject[256];
  X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, subject, sizeof(subject));
  EXPECT_STREQ(subject, "DTLS/SRTP");
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(c)), 1);
  EXPECT_EQ(X509_NAME_entry_count(X509_get_issuer_name(c)), 0);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(c), X509_get0_notAfter(c)), 1);
  EXPECT_EQ(days, 31);
  time_t notBefore = before - 86400 - 5;
  EXPECT_GT(X509_cmp_time(X509_get0_notBefore(c), &notBefore), 0);
  EXPECT_STREQ(JexStringGetCStr(&a.Shared()->fingerprint.hashFunction), "sha-256");
  EXPECT_EQ(JexStringGetLength(&a.Shared()->fingerprint.digest), 32u);
}

TEST_F(DtlsSrtpPlugInTest, EveryAllocationFailureUnwinds) {
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    DtlsSrtpPlugIn plugIn;
    if (DtlsSrtpPlugInConstruct(&plugIn, &timers_, a) == nullptr) return false;
    JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&plugIn.operations);
    bool ok = false;
    void* shared = (*p)->createSharedData(p, 0);
    if (shared != nullptr) {
      Owner owner;
      JexCryptoSession* s = (*p)->constructSession(p, owner.Get(), "f", shared);
      if (s != nullptr) {
        DtlsDescription local;
        ok = s->ops->setLocalConnection(s, &local.d) &&
             s->ops->fillLocalCryptoDescription(s, &local.d);
        (*p)->destructSession(p, s);
      }
      (*p)->releaseSharedData(p, shared);
    }
    (*p)->destruct(p);
    return ok;
  });
}

TEST_F(DtlsSrtpPlugInTest, FingerprintRulesTakeTheStrongestAlgorithm) {
  End a(&timers_), other(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(other.Open("o"));
  X509* cert = a.Shared()->certificate;
  auto print = [&](const char* hash, X509* c) {
    JexFingerprint f;
    EXPECT_NE(JexFingerprintConstructForX509(&f, hash, c, JexAllocatorGetDefault()), nullptr);
    return f;
  };
  X509* wrong = other.Shared()->certificate;
  struct Case {
    std::vector<std::pair<const char*, X509*>> prints;
    bool accepted;
    const char* logged;
  } cases[] = {
      {{{"sha-1", cert}, {"sha-256", wrong}}, false,
       "s: no matching sha-256 fingerprint (best algorithm) seen for cert"},
      {{{"sha-256", wrong}, {"sha-256", cert}}, true, "s: matched sha-256 fingerprint"},
      {{{"SHA-256", cert}}, true, "s: matched SHA-256 fingerprint"},
      {{{"sha-512", cert}, {"sha-1", wrong}}, true, "s: matched sha-512 fingerprint"},
  };
  for (const Case& k : cases) {
    JexVector<JexFingerprint> v;
    JexVectorFingerprintConstructDefault(&v, JexAllocatorGetDefault());
    for (auto& p : k.prints) {
      JexFingerprint f = print(p.first, p.second);
      JexVectorFingerprintPushBack(&v, &f);
      JexFingerprintDestruct(&f);
    }
    JexTestLogCapture log("all@SrtpPlugIn");
    EXPECT_EQ(DtlsSrtpCheckPeerCertificate("s", cert, &v), k.accepted) << k.logged;
    EXPECT_TRUE(Logged(log, k.logged)) << log.Dump();
    JexVectorFingerprintDestruct(&v);
  }
  JexVector<JexFingerprint> md5;
  JexVectorFingerprintConstructDefault(&md5, JexAllocatorGetDefault());
  JexFingerprint f;
  JexFingerprintConstruct(&f, "md5", "0123456789abcdef", 16, JexAllocatorGetDefault());
  JexVectorFingerprintPushBack(&md5, &f);
  JexFingerprintDestruct(&f);
  JexTestLogCapture log("all@SrtpPlugIn");
  EXPECT_FALSE(DtlsSrtpCheckPeerCertificate("s", cert, &md5));
  EXPECT_TRUE(Logged(log, "s: no known fingerprint algorithms seen for cert"));
  JexVectorFingerprintDestruct(&md5);
}

std::string Pem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, (size_t)n);
  BIO_free(b);
  return s;
}
std::string Pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, (size_t)n);
  BIO_free(b);
  return s;
}

TEST_F(DtlsSrtpPlugInTest, PropertiesNameTheCertificateAndKey) {
  End made(&timers_), other(&timers_);
  ASSERT_TRUE(made.Open("m"));
  ASSERT_TRUE(other.Open("o"));
  std::string cert = Pem(made.Shared()->certificate), key = Pem(made.Shared()->key);
  std::string otherKeyFile = JexTestTempPath("other.key");
  {
    FILE* f = fopen(otherKeyFile.c_str(), "w");
    fputs(Pem(other.Shared()->key).c_str(), f);
    fclose(f);
  }
  {
    // In-memory text wins over a file.
    End a(&timers_);
    JexPropertiesSetStringCStr(&a.plugIn.properties, "certificatePem", cert.c_str(), true);
    JexPropertiesSetStringCStr(&a.plugIn.properties, "privateKeyPem", key.c_str(), true);
    JexPropertiesSetStringCStr(&a.plugIn.properties, "privateKeyPemFile", otherKeyFile.c_str(), true);
    JexTestLogCapture log("all@SrtpPlugIn");
    ASSERT_TRUE(a.Open("a"));
    EXPECT_TRUE(Logged(log, "DTLS/SRTP properties specify both in-memory key and key file -- using in-memory key"));
    EXPECT_EQ(X509_cmp(a.Shared()->certificate, made.Shared()->certificate), 0);
  }
  {
    // A certificate that does not match the key fails the construct.
    End a(&timers_);
    JexPropertiesSetStringCStr(&a.plugIn.properties, "certificatePem", cert.c_str(), true);
    JexPropertiesSetStringCStr(&a.plugIn.properties, "privateKeyPemFile", otherKeyFile.c_str(), true);
    JexTestLogCapture log("all@SrtpPlugIn");
    EXPECT_FALSE(a.Open("a"));
    EXPECT_TRUE(Logged(log, "Cert in memory does not match private key " + otherKeyFile)) << log.Dump();
  }
}

TEST_F(DtlsSrtpPlugInTest, RolesFollowTheRemoteSetup) {
  End a(&timers_);
  ASSERT_TRUE(a.Open("a"));
  End b(&timers_);
  ASSERT_TRUE(b.Open("b"));
  DtlsDescription local, remote;
  ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &local.d));
  ASSERT_TRUE(b.session->ops->fillLocalCryptoDescription(b.session, &remote.d));
  EXPECT_TRUE(remote.d.fingerprints.begin == remote.d.fingerprints.end);  // b has no method yet
  ASSERT_TRUE(a.session->ops->fillLocalCryptoDescription(a.session, &remote.d));
  ASSERT_EQ(JexVectorGetSize(&remote.d.fingerprints), 1u);
  EXPECT_EQ(remote.d.setupRole, JEX_DTLS_SETUP_ACTPASS);
  // holdconn is refused; actpass makes this side the client.
  remote.d.setupRole = JEX_DTLS_SETUP_HOLDCONN;
  JexTestLogCapture log("all@SrtpPlugIn");
  EXPECT_FALSE(a.session->ops->setRemoteConnection(a.session, &remote.d));
  EXPECT_TRUE(Logged(log, "a: unsupported remote connection setup role holdconn"));
  remote.d.setupRole = JEX_DTLS_SETUP_ACTPASS;
  EXPECT_TRUE(a.session->ops->setRemoteConnection(a.session, &remote.d));
  EXPECT_EQ(a.S()->role, JEX_DTLS_SETUP_ACTIVE);
  // A second remote description with other fingerprints is refused.
  JexFingerprint f;
  JexFingerprintConstruct(&f, "sha-256", "01234567890123456789012345678901", 32,
                          JexAllocatorGetDefault());
  JexVectorFingerprintPushBack(&remote.d.fingerprints, &f);
  JexFingerprintDestruct(&f);
  EXPECT_FALSE(a.session->ops->setRemoteConnection(a.session, &remote.d));
  EXPECT_TRUE(Logged(log, "remote connection changed fingerprint list: not supported"));
}

TEST_F(DtlsSrtpPlugInTest, HandshakeKeysSrtpBothWaysAndDrainsLaterRecords) {
  End a(&timers_), b(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(b.Open("b"));
  ASSERT_TRUE(Negotiate(a, b));
  EXPECT_EQ(b.S()->role, JEX_DTLS_SETUP_ACTIVE);
  EXPECT_EQ(a.S()->role, JEX_DTLS_SETUP_PASSIVE);
  // Before keys: refused, reported to the owner once.
  Bytes clear = RtpPacket(7, 0x01020304, 3);
  JexSocketBuffer piece = {clear.data(), clear.size()};
  EXPECT_FALSE(a.session->ops->protectRtp(a.session, &piece, 1));
  EXPECT_FALSE(a.session->ops->protectRtp(a.session, &piece, 1));
  EXPECT_EQ(a.owner.events, 1);
  ASSERT_TRUE(StartBoth(a, b));
  ASSERT_EQ(a.State(), DTLSSRTP_STATE_ESTABLISHED);
  ASSERT_EQ(b.State(), DTLSSRTP_STATE_ESTABLISHED);
  EXPECT_EQ(a.owner.established, 1);
  EXPECT_EQ(b.owner.established, 1);
  {
    std::lock_guard<std::mutex> hold(g_materialMutex);
    EXPECT_EQ(g_material[a.S()], g_material[b.S()]);
    EXPECT_EQ(g_material[a.S()].size(), 60u);
  }
  ASSERT_TRUE(a.session->ops->protectRtp(a.session, &piece, 1));
  auto sent = a.owner.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(b.Receive(sent[0].first, 1));
  ASSERT_EQ(b.owner.rtp.size(), 1u);
  EXPECT_EQ(b.owner.rtp[0], clear);
  Bytes rtcp = RtcpPacket(9);
  ASSERT_TRUE(b.session->ops->protectRtcp(b.session, rtcp.data(), rtcp.size()));
  sent = b.owner.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(a.Receive(sent[0].first, 1));
  ASSERT_EQ(a.owner.rtcp.size(), 1u);
  EXPECT_EQ(a.owner.rtcp[0], rtcp);
  // A record after the handshake is read out and dropped.
  Bytes record = {23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 4, 1, 2, 3, 4};
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(a.Receive(record, 1));
  EXPECT_EQ(BIO_ctrl_pending(a.S()->readBio), 0u);
  EXPECT_EQ(a.State(), DTLSSRTP_STATE_ESTABLISHED);
}

// The DTLS records in a datagram (their headers walked), 0 when one is cut.
int Records(const Bytes& datagram) {
  size_t at = 0;
  int count = 0;
  while (at + 13 <= datagram.size()) {
    at += 13 + ((size_t)datagram[at + 11] << 8 | datagram[at + 12]);
    ++count;
  }
  return at == datagram.size() ? count : 0;
}

// Each flight goes out in as few datagrams as the path MTU allows: the
// server's five handshake messages, the client's five records and the
// server's last two each make one datagram of at most 1,300 bytes, and so
// does a flight sent again on its time-out (OpenSSL writes a repeat a
// message at a time, and each went out as a datagram of its own).
TEST_F(DtlsSrtpPlugInTest, AFlightGoesOutInAsFewDatagramsAsTheMtuAllows) {
  End a(&timers_), b(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(b.Open("b"));
  ASSERT_TRUE(Negotiate(a, b));
  ASSERT_EQ(b.S()->role, JEX_DTLS_SETUP_ACTIVE);
  ASSERT_TRUE(a.session->ops->start(a.session));
  ASSERT_TRUE(b.session->ops->start(b.session));
  struct Expected {
    End* from;
    End* to;
    int records;  // at least, in the one datagram
  } flights[] = {{&b, &a, 1}, {&a, &b, 4}, {&b, &a, 5}, {&a, &b, 2}};
  for (const Expected& f : flights) {
    // (a slow machine may add a repeat of the flight after it)
    auto sent = f.from->owner.TakeSent();
    ASSERT_GE(sent.size(), 1u) << "flight of " << (f.from == &a ? "a" : "b");
    for (auto& d : sent) EXPECT_LE(d.first.size(), (size_t)DTLSSRTP_MTU);
    EXPECT_GE(Records(sent[0].first), f.records);
    if (f.from == &b && f.records == 5) {
      // Lost: its repeat on the time-out is one datagram again.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      std::vector<std::pair<Bytes, uint32_t>> again;
      while (again.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        again = b.owner.TakeSent();
      }
      ASSERT_GE(again.size(), 1u);
      EXPECT_EQ(Records(again[0].first), Records(sent[0].first));
      a.owner.TakeSent();  // the server's own repeat while it waited, if any
    }
    for (auto& d : sent) f.to->Receive(d.first, 1);
  }
  EXPECT_EQ(a.State(), DTLSSRTP_STATE_ESTABLISHED);
  EXPECT_EQ(b.State(), DTLSSRTP_STATE_ESTABLISHED);
}

// A server's handshake runs from its client's first record, not from its
// own start (its client may come later, once its path is up): started
// alone it waits past the deadline; once a ClientHello came and nothing
// more, it fails at the deadline. (1 s here, 30 s in use.)
TEST_F(DtlsSrtpPlugInTest, AServerWaitsForItsClientThenBoundsTheHandshake) {
  DtlsSrtpSetHandshakeLimits(1000000000, DTLSSRTP_HELLO_VERIFY_REQUESTS, true);
  End a(&timers_), b(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(b.Open("b"));
  ASSERT_TRUE(Negotiate(a, b));
  ASSERT_EQ(a.S()->role, JEX_DTLS_SETUP_PASSIVE);
  ASSERT_TRUE(a.session->ops->start(a.session));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(a.State(), DTLSSRTP_STATE_NOT_ESTABLISHED);
  EXPECT_EQ(a.owner.lost, 0);
  ASSERT_TRUE(b.session->ops->start(b.session));
  auto hello = b.owner.TakeSent();
  ASSERT_GE(hello.size(), 1u);
  a.Receive(hello[0].first, 1);  // its answers are lost
  for (int i = 0; i < 500 && a.State() != DTLSSRTP_STATE_FAILED; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  DtlsSrtpSetHandshakeLimits(DTLSSRTP_HANDSHAKE_DEADLINE, DTLSSRTP_HELLO_VERIFY_REQUESTS, true);
  EXPECT_EQ(a.State(), DTLSSRTP_STATE_FAILED);
  EXPECT_EQ(a.owner.lost, 1);
  ASSERT_EQ(a.owner.Failures().size(), 1u);
  EXPECT_EQ(a.owner.Failures()[0].kind, JEX_CRYPTOFAILURE_HandshakeTimeout);
  EXPECT_STREQ(a.owner.Failures()[0].text, "not complete 1000 ms after its start");
}

// A path between two ends that drops each datagram with a probability (a
// seeded draw) and delivers the rest after a one-way delay, on a thread of
// its own; a second thread takes what the ends sent.
class LossyPath {
 public:
  LossyPath(End* a, End* b, double loss, std::chrono::milliseconds delay, unsigned seed)
      : a_(a), b_(b), loss_(loss), delay_(delay), random_(seed) {
    deliver_ = std::thread([this] { Deliver(); });
    take_ = std::thread([this] { Take(); });
  }
  ~LossyPath() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    take_.join();
    deliver_.join();
  }
  int Dropped() {
    std::lock_guard<std::mutex> hold(mutex_);
    return dropped_;
  }
  int Sent() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sent_;
  }

 private:
  struct Item {
    std::chrono::steady_clock::time_point at;
    End* to;
    Bytes bytes;
  };
  void Take() {
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (stop_) return;
      }
      for (End* from : {a_, b_})
        for (auto& p : from->owner.TakeSent()) {
          std::lock_guard<std::mutex> hold(mutex_);
          ++sent_;
          if (std::uniform_real_distribution<double>(0, 1)(random_) < loss_) {
            ++dropped_;
            continue;
          }
          queue_.push_back({std::chrono::steady_clock::now() + delay_, from == a_ ? b_ : a_,
                            p.first});
          changed_.notify_all();
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Deliver() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      if (stop_) return;
      if (queue_.empty()) {
        changed_.wait(hold);
        continue;
      }
      if (std::chrono::steady_clock::now() < queue_.front().at) {
        changed_.wait_until(hold, queue_.front().at);
        continue;
      }
      Item item = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      item.to->Receive(item.bytes, 1);
      hold.lock();
    }
  }
  End* a_;
  End* b_;
  double loss_;
  std::chrono::milliseconds delay_;
  std::mt19937 random_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;  // in the order sent: one delay for all
  bool stop_ = false;
  int sent_ = 0, dropped_ = 0;
  std::thread deliver_, take_;
};

// The client's handshake over 20 % loss each way and a 200 ms round trip,
// a flight's repeat sent a message per datagram (as before) and packed:
// the time from the client's start to its keys and the datagrams sent,
// every run printed (the same seeds for both), no bound asserted; the
// handshake completes in every run either way. JEX_DTLS_LOSSY_RUNS sets
// the runs (5).
TEST_F(DtlsSrtpPlugInTest, LossyPathHandshakeTimesUnpackedAndPacked) {
  const char* runs = getenv("JEX_DTLS_LOSSY_RUNS");  // more runs when measuring
  const int kRuns = runs != nullptr && atoi(runs) > 0 ? atoi(runs) : 5;
  std::string table;
  for (bool pack : {false, true}) {
    DtlsSrtpSetHandshakeLimits(DTLSSRTP_HANDSHAKE_DEADLINE, DTLSSRTP_HELLO_VERIFY_REQUESTS, pack);
    long long total = 0, worst = 0;
    table += pack ? "packed:  " : "unpacked:";
    for (int run = 0; run < kRuns; ++run) {
      End a(&timers_), b(&timers_);
      ASSERT_TRUE(a.Open("a"));
      ASSERT_TRUE(b.Open("b"));
      ASSERT_TRUE(Negotiate(a, b));
      LossyPath path(&a, &b, 0.2, std::chrono::milliseconds(100), 1000u + (unsigned)run);
      const auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(a.session->ops->start(a.session));
      b.session->ops->start(b.session);
      while (b.State() == DTLSSRTP_STATE_NOT_ESTABLISHED &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(40))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const long long ms = (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
      EXPECT_EQ(b.State(), DTLSSRTP_STATE_ESTABLISHED) << (pack ? "packed" : "unpacked");
      table += " " + std::to_string(ms) + " ms (" + std::to_string(path.Sent()) + " sent)";
      total += ms;
      worst = std::max(worst, ms);
      // the server's last flight may still be on its way
      for (int i = 0; i < 200 && a.State() == DTLSSRTP_STATE_NOT_ESTABLISHED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    table += "; mean " + std::to_string(total / kRuns) + " ms, worst " + std::to_string(worst) +
             " ms\n";
  }
  DtlsSrtpSetHandshakeLimits(DTLSSRTP_HANDSHAKE_DEADLINE, DTLSSRTP_HELLO_VERIFY_REQUESTS, true);
  printf("client handshake over 20 %% loss and 200 ms RTT:\n%s", table.c_str());
}

TEST_F(DtlsSrtpPlugInTest, ALostFinalFlightIsSentAgainWhenThePeerRetransmits) {
  End a(&timers_), b(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(b.Open("b"));
  ASSERT_TRUE(Negotiate(a, b));  // b is the client
  ASSERT_TRUE(a.session->ops->start(a.session));
  ASSERT_TRUE(b.session->ops->start(b.session));
  // Until a (the server) is established; its last flight is then lost.
  for (int round = 0; round < 50; ++round) {
    for (auto& p : b.owner.TakeSent()) a.Receive(p.first, p.second);
    if (a.State() == DTLSSRTP_STATE_ESTABLISHED) break;
    for (auto& p : a.owner.TakeSent()) b.Receive(p.first, p.second);
  }
  ASSERT_EQ(a.State(), DTLSSRTP_STATE_ESTABLISHED);
  a.owner.TakeSent();
  ASSERT_EQ(b.State(), DTLSSRTP_STATE_NOT_ESTABLISHED);
  // b's retransmission timer sends its flight again; a answers with its
  // last flight (bounded wait).
  for (int i = 0; i < 100 && b.State() != DTLSSRTP_STATE_ESTABLISHED; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& p : b.owner.TakeSent()) a.Receive(p.first, p.second);
    for (auto& p : a.owner.TakeSent()) b.Receive(p.first, p.second);
  }
  EXPECT_EQ(b.State(), DTLSSRTP_STATE_ESTABLISHED);
  EXPECT_EQ(b.owner.established, 1);
  EXPECT_EQ(BIO_ctrl_pending(a.S()->readBio), 0u);
}

// The server's last flight is lost and so are the client's repeats until
// its time-out has grown past a second. Media from the server then shows
// the client that only the server's last flight is missing: from the next
// repeat on, the client's time-out is the shortest again, and the
// handshake completes once a repeat gets through.
TEST_F(DtlsSrtpPlugInTest, MediaFromAKeyedPeerShortensTheRepeatsOfTheLastFlight) {
  End a(&timers_), b(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(b.Open("b"));
  ASSERT_TRUE(Negotiate(a, b));  // b is the client
  ASSERT_TRUE(a.session->ops->start(a.session));
  ASSERT_TRUE(b.session->ops->start(b.session));
  for (int round = 0; round < 50; ++round) {
    for (auto& p : b.owner.TakeSent()) a.Receive(p.first, p.second);
    if (a.State() == DTLSSRTP_STATE_ESTABLISHED) break;
    for (auto& p : a.owner.TakeSent()) b.Receive(p.first, p.second);
  }
  ASSERT_EQ(a.State(), DTLSSRTP_STATE_ESTABLISHED);
  a.owner.TakeSent();
  struct timeval tv;
  auto timeoutUs = [&] {
    JexCriticalSectionEnter(&b.S()->lock);
    long us = DTLSv1_get_timeout(b.S()->ssl, &tv) == 1 ? tv.tv_sec * 1000000L + tv.tv_usec : -1;
    JexCriticalSectionLeave(&b.S()->lock);
    return us;
  };
  // b's repeats are lost until its time-out is longer than a second.
  int repeats = 0;
  for (int i = 0; i < 200 && timeoutUs() <= 1000000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!b.owner.TakeSent().empty()) ++repeats;
  }
  ASSERT_GE(repeats, 2);
  ASSERT_GT(timeoutUs(), 1000000);
  ASSERT_EQ(b.State(), DTLSSRTP_STATE_NOT_ESTABLISHED);
  // a's media reaches b, which cannot read it yet.
  Bytes clear = RtpPacket(7, 0x01020304, 3);
  JexSocketBuffer piece = {clear.data(), clear.size()};
  ASSERT_TRUE(a.session->ops->protectRtp(a.session, &piece, 1));
  auto media = a.owner.TakeSent();
  ASSERT_EQ(media.size(), 1u);
  {
    // Every packet is refused; the first and every 100th are logged.
    JexTestLogCapture log("all@SrtpPlugIn");
    for (int i = 0; i < 250; ++i) EXPECT_FALSE(b.Receive(media[0].first, 1));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "DTLS session not yet established"), 3) << log.Dump();
  }
  EXPECT_TRUE(b.S()->peerKeyed);
  // The pending time-out runs out; the next repeat is lost too, and the
  // one after it follows on the shortest time-out.
  for (int i = 0; i < 400 && b.owner.TakeSent().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The repeat is seen before its timer is started again: wait up to a
  // second for the shortened time-out (a doubled one still has more than
  // 1.75 s left by then).
  bool shortened = false;
  for (int i = 0; i < 200 && !(shortened = timeoutUs() <= 250000); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(shortened) << timeoutUs() << " us";
  for (int i = 0; i < 100 && b.State() != DTLSSRTP_STATE_ESTABLISHED; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    for (auto& p : b.owner.TakeSent()) a.Receive(p.first, p.second);
    for (auto& p : a.owner.TakeSent()) b.Receive(p.first, p.second);
  }
  EXPECT_EQ(b.State(), DTLSSRTP_STATE_ESTABLISHED);
  EXPECT_EQ(b.owner.established, 1);
}

// A flight's time-out starts at a quarter of a second and doubles on each
// expiry up to 4 s, where it stays.
TEST(DtlsSrtpRetransmitTimeout, StartsAtAQuarterSecondAndDoublesUpToFourSeconds) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 250000},        {250000, 500000},   {500000, 1000000},  {1000000, 2000000},
      {2000000, 4000000}, {3000000, 4000000}, {4000000, 4000000}, {0xFFFFFFFFu, 4000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DtlsSrtpGetRetransmitTimeout(c.first), c.second) << "after " << c.first << " us";
}

// The client's first flight waits a quarter of a second for its answer, not
// OpenSSL's second, and a handshake whose first two client flights are lost
// still completes on the timer.
TEST_F(DtlsSrtpPlugInTest, LostFirstFlightsAreSentAgainOnTheShortTimer) {
  End a(&timers_), b(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(b.Open("b"));
  ASSERT_TRUE(Negotiate(a, b));  // b is the client
  ASSERT_TRUE(a.session->ops->start(a.session));
  ASSERT_TRUE(b.session->ops->start(b.session));
  struct timeval tv;
  ASSERT_EQ(DTLSv1_get_timeout(b.S()->ssl, &tv), 1);
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_LE(tv.tv_usec, 250000);
  int lost = 0;
  for (int i = 0; i < 200 && b.State() != DTLSSRTP_STATE_ESTABLISHED; ++i) {
    auto fromB = b.owner.TakeSent();
    if (!fromB.empty() && lost < 2) {
      ++lost;  // the client's flight is lost on its way
    } else {
      for (auto& p : fromB) a.Receive(p.first, p.second);
    }
    for (auto& p : a.owner.TakeSent()) b.Receive(p.first, p.second);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(lost, 2);
  EXPECT_EQ(b.State(), DTLSSRTP_STATE_ESTABLISHED);
}

TEST_F(DtlsSrtpPlugInTest, AResendFarBehindTheNewestIsNotAReplay) {
  End a(&timers_), b(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(b.Open("b"));
  ASSERT_TRUE(Negotiate(a, b));
  ASSERT_TRUE(StartBoth(a, b));
  std::vector<Bytes> wire;
  for (uint16_t seq = 0; seq <= 600; ++seq) {
    Bytes p = RtpPacket(seq, 0x01010101, (uint8_t)seq, 20);
    JexSocketBuffer piece = {p.data(), p.size()};
    ASSERT_TRUE(a.session->ops->protectRtp(a.session, &piece, 1));
    wire.push_back(a.owner.TakeSent()[0].first);
  }
  EXPECT_TRUE(b.Receive(wire[600], 1));
  EXPECT_TRUE(b.Receive(wire[100], 1));   // 500 behind the newest
  EXPECT_FALSE(b.Receive(wire[100], 1));  // a true replay
}

TEST_F(DtlsSrtpPlugInTest, AWrongFingerprintFailsTheHandshake) {
  End a(&timers_), b(&timers_), stranger(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(b.Open("b"));
  ASSERT_TRUE(stranger.Open("x"));
  DtlsDescription offer, answer;
  ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &offer.d));
  ASSERT_TRUE(a.session->ops->fillLocalCryptoDescription(a.session, &offer.d));
  ASSERT_TRUE(b.session->ops->setLocalConnection(b.session, &answer.d));
  ASSERT_TRUE(b.session->ops->setRemoteConnection(b.session, &offer.d));
  ASSERT_TRUE(b.session->ops->fillLocalCryptoDescription(b.session, &answer.d));
  // a is told the stranger's fingerprint.
  JexVectorFingerprintClear(&answer.d.fingerprints);
  JexVectorFingerprintPushBack(&answer.d.fingerprints, &stranger.Shared()->fingerprint);
  ASSERT_TRUE(a.session->ops->setRemoteConnection(a.session, &answer.d));
  StartBoth(a, b);
  EXPECT_EQ(a.State(), DTLSSRTP_STATE_FAILED);
  EXPECT_EQ(a.owner.lost, 1);
  EXPECT_EQ(a.owner.established, 0);
  // a refused b's certificate; b heard a's alert.
  ASSERT_EQ(a.owner.Failures().size(), 1u);
  EXPECT_EQ(a.owner.Failures()[0].kind, JEX_CRYPTOFAILURE_FingerprintMismatch);
  ASSERT_EQ(b.owner.Failures().size(), 1u);
  EXPECT_EQ(b.owner.Failures()[0].kind, JEX_CRYPTOFAILURE_PeerAlert) << b.owner.Failures()[0].text;
}

TEST_F(DtlsSrtpPlugInTest, ResumedHandshakeStillChecksTheFingerprint) {
  End a(&timers_), b(&timers_), stranger(&timers_);
  ASSERT_TRUE(stranger.Open("x"));
  ASSERT_TRUE(a.Open("a1"));
  ASSERT_TRUE(b.Open("b1"));
  ASSERT_TRUE(Negotiate(a, b));
  ASSERT_TRUE(StartBoth(a, b));
  ASSERT_EQ(b.State(), DTLSSRTP_STATE_ESTABLISHED);
  ASSERT_NE(b.Shared()->clientSession, nullptr);
  // The same pair again: b (client) resumes its cached session.
  a.Close();
  b.Close();
  ASSERT_TRUE(a.Open("a2"));
  ASSERT_TRUE(b.Open("b2"));
  ASSERT_TRUE(Negotiate(a, b));
  ASSERT_TRUE(StartBoth(a, b));
  ASSERT_EQ(b.State(), DTLSSRTP_STATE_ESTABLISHED);
  EXPECT_EQ(SSL_SESSION_is_resumable(b.Shared()->clientSession), 1);
  EXPECT_EQ(SSL_session_reused(b.S()->ssl), 1);
  // Resumption while a different fingerprint is announced: refused.
  a.Close();
  b.Close();
  ASSERT_TRUE(a.Open("a3"));
  ASSERT_TRUE(b.Open("b3"));
  DtlsDescription offer, answer;
  ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &offer.d));
  ASSERT_TRUE(a.session->ops->fillLocalCryptoDescription(a.session, &offer.d));
  JexVectorFingerprintClear(&offer.d.fingerprints);
  JexVectorFingerprintPushBack(&offer.d.fingerprints, &stranger.Shared()->fingerprint);
  ASSERT_TRUE(b.session->ops->setLocalConnection(b.session, &answer.d));
  ASSERT_TRUE(b.session->ops->setRemoteConnection(b.session, &offer.d));
  ASSERT_TRUE(b.session->ops->fillLocalCryptoDescription(b.session, &answer.d));
  ASSERT_TRUE(a.session->ops->setRemoteConnection(a.session, &answer.d));
  JexTestLogCapture log("all@SrtpPlugIn");
  int established = b.owner.established, lost = b.owner.lost;
  StartBoth(a, b);
  EXPECT_EQ(b.State(), DTLSSRTP_STATE_FAILED);
  EXPECT_EQ(b.owner.lost, lost + 1);
  EXPECT_EQ(b.owner.established, established);
  EXPECT_TRUE(Logged(log, "b3: DTLS/SRTP peer certificate does not match the announced fingerprints (resumed session)"))
      << log.Dump();
  ASSERT_FALSE(b.owner.Failures().empty());
  EXPECT_EQ(b.owner.Failures().back().kind, JEX_CRYPTOFAILURE_FingerprintMismatch);
  EXPECT_STREQ(b.owner.Failures().back().text,
               "the peer's certificate matches none of the announced fingerprints (resumed session)");
}

TEST_F(DtlsSrtpPlugInTest, WithoutRtcpMuxASecondAssociationCarriesRtcp) {
  End a(&timers_), b(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(b.Open("b"));
  ASSERT_TRUE(Negotiate(a, b, false));
  ASSERT_TRUE(StartBoth(a, b));
  ASSERT_NE(a.S()->component2, nullptr);
  EXPECT_STREQ(JexStringGetCStr(&a.S()->component2->name), "a component 2");
  EXPECT_EQ(a.S()->component2->state, DTLSSRTP_STATE_ESTABLISHED);
  EXPECT_EQ(a.owner.established, 1);
  EXPECT_EQ(b.owner.established, 1);
  Bytes rtcp = RtcpPacket(5);
  ASSERT_TRUE(a.session->ops->protectRtcp(a.session, rtcp.data(), rtcp.size()));
  auto sent = a.owner.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, 2u);
  ASSERT_TRUE(b.Receive(sent[0].first, 2));
  ASSERT_EQ(b.owner.rtcp.size(), 1u);
  EXPECT_EQ(b.owner.rtcp[0], rtcp);
}

TEST_F(DtlsSrtpPlugInTest, AFailedStartIsReportedAndASecondStartRefused) {
  End a(&timers_);
  ASSERT_TRUE(a.Open("a"));
  DtlsDescription local;
  ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &local.d));
  JexTestLogCapture log("all@SrtpPlugIn");
  EXPECT_FALSE(a.session->ops->start(a.session));  // role still actpass
  EXPECT_EQ(a.owner.lost, 1);
  EXPECT_TRUE(Logged(log, "a DtlsSrtpSessionStart called when connection role is actpass"));
  ASSERT_EQ(a.owner.Failures().size(), 1u);
  EXPECT_EQ(a.owner.Failures()[0].kind, JEX_CRYPTOFAILURE_NotStarted);
  EXPECT_STREQ(a.owner.Failures()[0].text, "no DTLS role agreed with the peer (the role is actpass)");
  EXPECT_FALSE(a.session->ops->start(a.session));
  EXPECT_TRUE(Logged(log, "a: DtlsSrtpSessionStart called with session in wrong state 3"));
}

TEST_F(DtlsSrtpPlugInTest, SdesKeysSplitByTheSuiteAndProtectBothWays) {
  for (const Suite& s : {kSuites[0], kSuites[5], kSuites[7]}) {
    SCOPED_TRACE(s.name);
    End a(&timers_), b(&timers_);
    ASSERT_TRUE(a.Open("a"));
    ASSERT_TRUE(b.Open("b"));
    Description offer(s, Bytes(), Bytes()), answer(s, Bytes(), Bytes());
    ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &offer.d));
    ASSERT_TRUE(a.session->ops->fillLocalCryptoDescription(a.session, &offer.d));
    ASSERT_TRUE(offer.d.masterKeysPresent);
    const JexMasterKey* k = offer.d.masterKeys.keys.begin;
    EXPECT_EQ(k->keyLength, s.keyBytes);
    EXPECT_EQ(k->saltLength, s.saltBytes);
    ASSERT_TRUE(b.session->ops->setLocalConnection(b.session, &answer.d));
    ASSERT_TRUE(b.session->ops->fillLocalCryptoDescription(b.session, &answer.d));
    ASSERT_TRUE(b.session->ops->setRemoteConnection(b.session, &offer.d));
    ASSERT_TRUE(a.session->ops->setRemoteConnection(a.session, &answer.d));
    ASSERT_TRUE(StartBoth(a, b));
    Bytes clear = RtpPacket(1, 0x0a0b0c0d, 1);
    JexSocketBuffer piece = {clear.data(), clear.size()};
    ASSERT_TRUE(a.session->ops->protectRtp(a.session, &piece, 1));
    auto sent = a.owner.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(b.Receive(sent[0].first, 1));
    ASSERT_EQ(b.owner.rtp.size(), 1u);
    EXPECT_EQ(b.owner.rtp[0], clear);
  }
}

// The datagrams of a handshake written as raw-IP UDP records of a pcap
// file (a to b from port 5000 to 5001, b to a back), for tshark to read.
void PutLe(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back((char)(v >> (8 * i)));
}
void PutBe(std::string* s, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s->push_back((char)(v >> (8 * i)));
}
std::string PcapOf(const std::vector<std::pair<Bytes, bool>>& datagrams) {
  std::string f;
  PutLe(&f, 0xa1b2c3d4, 4);
  PutLe(&f, 2, 2);
  PutLe(&f, 4, 2);
  PutLe(&f, 0, 4);
  PutLe(&f, 0, 4);
  PutLe(&f, 65535, 4);
  PutLe(&f, 101, 4);  // raw IP
  uint32_t second = 1700000000;
  for (const auto& d : datagrams) {
    std::string ip;
    PutBe(&ip, 0x45000000u | (uint32_t)(28 + d.first.size()), 4);
    PutBe(&ip, 0, 4);
    PutBe(&ip, 0x40110000u, 4);  // TTL 64, UDP, no checksum
    PutBe(&ip, 0x7f000001, 4);
    PutBe(&ip, 0x7f000001, 4);
    PutBe(&ip, d.second ? 5000 : 5001, 2);
    PutBe(&ip, d.second ? 5001 : 5000, 2);
    PutBe(&ip, (uint32_t)(8 + d.first.size()), 2);
    PutBe(&ip, 0, 2);
    ip.append((const char*)d.first.data(), d.first.size());
    PutLe(&f, second++, 4);
    PutLe(&f, 0, 4);
    PutLe(&f, (uint32_t)ip.size(), 4);
    PutLe(&f, (uint32_t)ip.size(), 4);
    f += ip;
  }
  return f;
}

TEST_F(DtlsSrtpPlugInTest, TsharkSeesUseSrtpInBothHellos) {
  if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  End a(&timers_), b(&timers_);
  ASSERT_TRUE(a.Open("a"));
  ASSERT_TRUE(b.Open("b"));
  ASSERT_TRUE(Negotiate(a, b));
  std::vector<std::pair<Bytes, bool>> seen;  // bytes, from a
  ASSERT_TRUE(a.session->ops->start(a.session));
  ASSERT_TRUE(b.session->ops->start(b.session));
  for (int round = 0; round < 50; ++round) {
    auto fromA = a.owner.TakeSent();
    auto fromB = b.owner.TakeSent();
    if (fromA.empty() && fromB.empty()) break;
    for (auto& p : fromA) {
      seen.emplace_back(p.first, true);
      b.Receive(p.first, p.second);
    }
    for (auto& p : fromB) {
      seen.emplace_back(p.first, false);
      a.Receive(p.first, p.second);
    }
  }
  ASSERT_EQ(a.State(), DTLSSRTP_STATE_ESTABLISHED);
  std::string file = JexTestTempPath("dtls.pcap");
  {
    std::ofstream out(file, std::ios::binary);
    out << PcapOf(seen);
  }
  std::string command = "timeout 120 tshark -n -r '" + file +
                        "' -d udp.port==5000,dtls -d udp.port==5001,dtls"
                        " -Y 'dtls.handshake.extension.type == 14' -T fields"
                        " -e dtls.handshake.type 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << text;
  // b (the client) offers use_srtp in its ClientHello (type 1, sent twice
  // around the cookie exchange or once), a answers in its ServerHello (2).
  std::set<std::string> types;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) types.insert(line.substr(0, line.find(',')));
  EXPECT_TRUE(types.count("1")) << text;
  EXPECT_TRUE(types.count("2")) << text;
}

}  // namespace

}  // namespace dtlssrtpplugin_test
