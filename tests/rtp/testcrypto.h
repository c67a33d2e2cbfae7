// A crypto plug-in for the RTP session tests that follows the crypto
// plug-in table: it "protects" by XOR-ing everything after the RTP header
// (after the first 8 bytes of RTCP) with a key byte and appending the
// 4-byte tag "ZTAG", and refuses packets without the tag. It applies to a
// description whose RTP component carries an encryption description,
// reports keys established as soon as it starts (or, given a failure,
// keys lost with it), and counts what it did.
#ifndef TESTS_RTP_TESTCRYPTO_H
#define TESTS_RTP_TESTCRYPTO_H

#include <string.h>

#include <atomic>
#include <vector>

#include "jex/os/jexdatabuffer.h"
#include "jex/rtp/jexconnection.h"
#include "jex/rtp/jexcryptoplugin.h"

struct TestCryptoSession {
  // Must stay the first member: Of casts a pointer to this base back to the whole session.
  JexCryptoSession base;
  // A handle to the callback table. Calls go through (*callbacks)-> and pass the handle itself as
  // first argument, which tells the receiver whom the call is for.
  JexCryptoCallbacks* const* callbacks;
  // Atomic, so a test may read a count while another thread raises it.
  std::atomic<int> started{0}, stopped{0}, newSources{0}, removedLocal{0}, protectedRtp{0},
      protectedRtcp{0}, received{0}, refused{0};
  bool mux = true;  // its own mux flag (the local description's)
  bool failSetLocal = false;
  // Passed on as a bare pointer by Start, so the failure it points to must outlive the session's
  // start.
  const JexCryptoFailure* failStart = nullptr;
};

struct TestCryptoPlugIn {
  // Must stay the first member: Get hands out its address as the plug-in handle, and
  // TestCryptoPlugInOf casts that address back.
  const JexCryptoPlugIn* table;
  uint8_t key = 0x5a;
  bool failConstruct = false;
  bool failSetLocal = false;
  const JexCryptoFailure* failStart = nullptr;  // Start reports keys lost with it
  std::atomic<int> constructed{0}, destructed{0};
  // The session constructed last, not owned here; null again once that session is destructed.
  TestCryptoSession* last = nullptr;
  JexCryptoPlugIn* const* Get() { return const_cast<JexCryptoPlugIn* const*>(&table); }
};

inline const uint8_t kTestCryptoTag[4] = {'Z', 'T', 'A', 'G'};

// Length of the RTP header: 12 fixed bytes, 4 for each contributing source, then the extension if
// its bit is set. With a first byte of 0x92 there are two sources, so h is 20; an extension length
// of 1 in bytes 22 and 23 adds 4 + 4, giving 28. Input too short for a header counts as header
// throughout, so nothing of it is XOR-ed.
inline JexSizeT TestCryptoRtpHeaderLength(const uint8_t* p, JexSizeT n) {
  if (n < 12) return n;
  JexSizeT h = 12 + 4 * (p[0] & 0x0F);
  // The bound on h + 4 comes first because the length field is read from bytes h + 2 and h + 3.
  if ((p[0] & 0x10) != 0 && h + 4 <= n) h += 4 + 4 * (JexSizeT)((p[h + 2] << 8) | p[h + 3]);
  // A length field that claims more than the packet holds is cut to n, so callers can use the
  // result as an offset.
  return h > n ? n : h;
}

inline TestCryptoPlugIn* TestCryptoPlugInOf(JexCryptoPlugIn* const* p) {
  return reinterpret_cast<TestCryptoPlugIn*>(const_cast<JexCryptoPlugIn**>(p));
}

// XOR from offset, then the tag appended, into a fresh block; handed to the
// session's send callback.
inline void TestCryptoEmit(TestCryptoSession* s, std::vector<uint8_t> bytes, JexSizeT offset,
                           uint8_t key, uint32_t component) {
  for (JexSizeT i = offset; i < bytes.size(); ++i) bytes[i] ^= key;
  // Added after the loop, so the tag travels in plain form and Receive can check it before
  // decoding. It also means the block below has at least 4 bytes.
  bytes.insert(bytes.end(), kTestCryptoTag, kTestCryptoTag + 4);
  JexDataBuffer b;
  JexDataBufferConstructDefault(&b);
  b.block = JexDataBufferBlockAllocate(bytes.size(), JexAllocatorGetDefault());
  b.data = JexDataBufferBlockGetBytes(b.block);
  memcpy(b.data, bytes.data(), bytes.size());
  b.length = bytes.size();
  (*s->callbacks)->sendPacket(s->callbacks, &b, component);
  JexDataBufferDestruct(&b);
}

struct TestCryptoOps {
  static TestCryptoSession* Of(JexCryptoSession* s) {
    return reinterpret_cast<TestCryptoSession*>(s);
  }
  static uint8_t Key(TestCryptoSession*) { return 0x5a; }
  // Reports its outcome through the callbacks before it returns, so the receiver must be ready for
  // them during the call. The start is counted in both outcomes.
  static bool Start(JexCryptoSession* c) {
    TestCryptoSession* s = Of(c);
    ++s->started;
    if (s->failStart != nullptr) {
      (*s->callbacks)->keysLost(s->callbacks, s->failStart);
      return false;
    }
    (*s->callbacks)->keysEstablished(s->callbacks);
    return true;
  }
  static bool SetLocal(JexCryptoSession* c, const JexConnection* d) {
    // Stored even when the call then reports failure.
    Of(c)->mux = d->rtcpMux;
    return !Of(c)->failSetLocal;
  }
  static bool Fill(JexCryptoSession*, JexConnection*) { return true; }
  static bool SetRemote(JexCryptoSession*, const JexConnection*) { return true; }
  static bool NewSource(JexCryptoSession* c, uint32_t) {
    ++Of(c)->newSources;
    return true;
  }
  static void RemoveLocal(JexCryptoSession* c, uint32_t) { ++Of(c)->removedLocal; }
  static void RemoveRemote(JexCryptoSession*, uint32_t) {}
  static bool ProtectRtp(JexCryptoSession* c, const JexSocketBuffer* b, JexSizeT n) {
    TestCryptoSession* s = Of(c);
    std::vector<uint8_t> bytes;
    // The packet comes in n pieces and its header may span several, so they are joined before the
    // header length is taken.
    for (JexSizeT i = 0; i < n; ++i)
      bytes.insert(bytes.end(), (const uint8_t*)b[i].data, (const uint8_t*)b[i].data + b[i].length);
    ++s->protectedRtp;
    TestCryptoEmit(s, bytes, TestCryptoRtpHeaderLength(bytes.data(), bytes.size()), Key(s), 1);
    return true;
  }
  static bool ProtectRtcp(JexCryptoSession* c, const uint8_t* data, JexSizeT length) {
    TestCryptoSession* s = Of(c);
    ++s->protectedRtcp;
    // An RTCP packet of 8 bytes or fewer is sent on unchanged but for the tag.
    TestCryptoEmit(s, std::vector<uint8_t>(data, data + length), 8, Key(s), 2);
    return true;
  }
  static bool Receive(JexCryptoSession* c, const JexDataBuffer* buffer, uint32_t component,
                      const JexTransportAddress* source, const JexTransportReceiveTime* rt) {
    TestCryptoSession* s = Of(c);
    const uint8_t* p = buffer->data;
    JexSizeT n = buffer->length;
    // The length is tested first; with fewer than 4 bytes, p + n - 4 would point before the
    // buffer.
    if (n < 4 || memcmp(p + n - 4, kTestCryptoTag, 4) != 0) {
      ++s->refused;
      return false;
    }
    n -= 4;
    // With both kinds on one component, the second byte decides: 192 to 223 is RTCP. A sender
    // report has 200 there, while RTP payload type 96 gives 96, or 224 with the marker bit.
    bool rtcp = component == 2 || (s->mux && n >= 2 && p[1] >= 192 && p[1] <= 223);
    std::vector<uint8_t> bytes(p, p + n);
    // The header was left plain by the sender, so its length can be read before decoding. XOR with
    // the same key from the same offset restores the bytes.
    JexSizeT offset = rtcp ? 8 : TestCryptoRtpHeaderLength(bytes.data(), bytes.size());
    for (JexSizeT i = offset; i < bytes.size(); ++i) bytes[i] ^= Key(s);
    JexDataBuffer b;
    JexDataBufferConstructDefault(&b);
    // A packet that was nothing but its tag is delivered with length 0, on a block of one byte.
    b.block =
        JexDataBufferBlockAllocate(bytes.empty() ? 1 : bytes.size(), JexAllocatorGetDefault());
    b.data = JexDataBufferBlockGetBytes(b.block);
    if (!bytes.empty()) memcpy(b.data, bytes.data(), bytes.size());
    b.length = bytes.size();
    ++s->received;
    if (rtcp)
      (*s->callbacks)->deliverRtcp(s->callbacks, &b, source, rt);
    else
      (*s->callbacks)->deliverRtp(s->callbacks, &b, source, rt);
    JexDataBufferDestruct(&b);
    return true;
  }
  static void Stop(JexCryptoSession* c) { ++Of(c)->stopped; }

  static JexCryptoSession* Construct(JexCryptoPlugIn* const* p, JexCryptoCallbacks* const* cb,
                                     const char*, void*) {
    TestCryptoPlugIn* plugIn = TestCryptoPlugInOf(p);
    // Leaves before anything is created or counted, so constructed and destructed stay comparable.
    if (plugIn->failConstruct) return nullptr;
    TestCryptoSession* s = new TestCryptoSession;
    s->base.ops = &kOps;
    s->callbacks = cb;
    // Copied at construction: changing the plug-in's settings later affects new sessions, not this
    // one.
    s->failSetLocal = plugIn->failSetLocal;
    s->failStart = plugIn->failStart;
    ++plugIn->constructed;
    plugIn->last = s;
    return &s->base;
  }
  static void Destruct(JexCryptoPlugIn* const* p, JexCryptoSession* c) {
    TestCryptoPlugIn* plugIn = TestCryptoPlugInOf(p);
    ++plugIn->destructed;
    // Destructing an older session must not clear the pointer to a newer one.
    if (plugIn->last == Of(c)) plugIn->last = nullptr;
    delete Of(c);
  }
  static bool Applies(JexCryptoPlugIn* const*, const JexConnection* d) {
    for (const JexComponent* c = d->components.begin; c != d->components.end; ++c)
      if (c->encryptPresent) return true;
    return false;
  }
  // Shared data: a token nothing reads (a media session asks for one).
  static void* CreateShared(JexCryptoPlugIn* const* p, int32_t) { return (void*)p; }
  static void ReleaseShared(JexCryptoPlugIn* const*, void*) {}
  static const JexCryptoSessionOps kOps;
  static const JexCryptoPlugIn kTable;
};

inline const JexCryptoSessionOps TestCryptoOps::kOps = {
    &Start,        &SetLocal,   &Fill,        &SetRemote, &NewSource, &RemoveLocal,
    &RemoveRemote, &ProtectRtp, &ProtectRtcp, &Receive,   &Stop};
inline const JexCryptoPlugIn TestCryptoOps::kTable = {nullptr,    &CreateShared, &ReleaseShared,
                                                      &Construct, &Destruct,     &Applies,
                                                      nullptr};

// Has to run before the handle from Get is used, as table has no initial value of its own.
inline void TestCryptoPlugInInit(TestCryptoPlugIn* p) { p->table = &TestCryptoOps::kTable; }

#endif
