// Helpers of the crypto plug-in tests: byte strings, the SRTP suites with
// their description fields, a description builder, a recording owner of a
// crypto session and packet builders.
#ifndef TESTS_CRYPTOPLUGINS_SRTPTESTUTIL_H
#define TESTS_CRYPTOPLUGINS_SRTPTESTUTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexallocator.h"
#include "jex/rtp/jexconnection.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"

// Supplies crypto-session tests with inputs and records what the session does with them. A Suite
// row holds the cipher and authentication parameters, Description turns them and an optional key
// and salt into a connection with two components, and the packet builders make plain RTP and RTCP
// bytes. Owner is the callback side: a session given Owner::Get() calls back through kTable, and
// the static callbacks store copies under the Owner's mutex or raise atomic counters. TakeSent and
// Failures take that same mutex, so a test can call them while callbacks still arrive.
typedef std::vector<uint8_t> Bytes;

// Stops at the first incomplete pair, so "0a1" gives the single byte 0x0a and an empty string
// gives no bytes.
inline Bytes Hex(const char* h) {
  Bytes b;
  for (; h[0] != 0 && h[1] != 0; h += 2) {
    char t[3] = {h[0], h[1], 0};
    b.push_back((uint8_t)strtoul(t, nullptr, 16));
  }
  return b;
}

inline std::string ToHex(const Bytes& b) {
  std::string s;
  char t[3];
  for (uint8_t x : b) {
    snprintf(t, sizeof(t), "%02x", x);
    s += t;
  }
  return s;
}

// Matches any part of a message, so callers need not know the whole log line.
inline bool Logged(JexTestLogCapture& log, const std::string& text) {
  for (const std::string& m : log.Messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// Fields ending in Bits count bits, while keyBytes and saltBytes count bytes: cipherBits 128 goes
// with keyBytes 16. stockIndex is the suite number that srtpstockpeer expects as its first
// argument.
struct Suite {
  const char* name;
  const char* cipherMode;
  uint32_t cipherBits;
  const char* auth;
  const char* authMode;
  uint32_t authKeyBits;
  uint32_t tagBits;
  size_t keyBytes, saltBytes;
  int stockIndex;
};

// CM rows keep a 160-bit HMAC key whatever the cipher size; in GCM rows authKeyBits repeats the
// cipher's key size. Rows that share a cipher differ in tagBits.
inline const Suite kSuites[] = {
    {"AES_CM_128_HMAC_SHA1_80", "CM", 128, "SHA-1", "HMAC", 160, 80, 16, 14, 0},
    {"AES_CM_128_HMAC_SHA1_32", "CM", 128, "SHA-1", "HMAC", 160, 32, 16, 14, 1},
    {"AES_256_CM_HMAC_SHA1_80", "CM", 256, "SHA-1", "HMAC", 160, 80, 32, 14, 2},
    {"AES_256_CM_HMAC_SHA1_32", "CM", 256, "SHA-1", "HMAC", 160, 32, 32, 14, 3},
    {"AEAD_AES_128_GCM_8", "GCM", 128, "AES", "GCM", 128, 64, 16, 12, 4},
    {"AEAD_AES_128_GCM", "GCM", 128, "AES", "GCM", 128, 128, 16, 12, 5},
    {"AEAD_AES_256_GCM_8", "GCM", 256, "AES", "GCM", 256, 64, 32, 12, 6},
    {"AEAD_AES_256_GCM", "GCM", 256, "AES", "GCM", 256, 128, 32, 12, 7},
};

struct Description {
  JexConnection d;
  // A null cipher or auth leaves that description unset on both components.
  explicit Description(const char* cipher, const char* cipherMode, uint32_t cipherBits,
                       const char* auth, const char* authMode, uint32_t authKeyBits,
                       uint32_t tagBits, const Bytes& key = Bytes(), const Bytes& salt = Bytes()) {
    JexAllocator* al = JexAllocatorGetDefault();
    JexConnectionConstruct(&d, 1, 1, 1, al);
    for (int index = 0; index < 2; ++index) {
      JexComponent c;
      JexComponentConstruct(&c, index, nullptr, al);
      if (cipher != nullptr) JexComponentSetEncryptDescription(&c, cipher, cipherMode, cipherBits);
      if (auth != nullptr) JexComponentSetAuthDescription(&c, auth, authMode, authKeyBits, tagBits);
      JexVectorComponentPushBack(&d.components, &c);
      JexComponentDestruct(&c);
    }
    // Without a key no master key list is set at all, and a salt passed alone goes unused.
    if (!key.empty()) {
      JexMasterKeyList keys;
      JexMasterKeyListConstruct(&keys, al);
      JexMasterKey k;
      JexMasterKeyConstruct(&k, salt.data(), salt.size(), key.data(), key.size(), al);
      JexVectorMasterKeyPushBack(&keys.keys, &k);
      JexMasterKeyDestruct(&k);
      JexConnectionSetMasterKeys(&d, &keys);
      JexMasterKeyListDestruct(&keys);
    }
  }
  Description(const Suite& s, const Bytes& key, const Bytes& salt)
      : Description("AES", s.cipherMode, s.cipherBits, s.auth, s.authMode, s.authKeyBits,
                    s.tagBits, key, salt) {}
  // Adds encrypted + 1 entries with ids from 1: AddExtensions(2) gives the plain audio level as 1
  // and the encrypt URI as 2 and 3. That URI starts in capitals, and "urn:ietf" compares without
  // regard to case, so a byte-exact comparison with the lower-case form would miss it.
  void AddExtensions(int encrypted) {
    d.extensionHeadersPresent = true;
    for (int i = 0; i < encrypted + 1; ++i) {
      JexRtpExtensionHeaderDescription e;
      JexRtpExtensionHeaderDescriptionConstruct(
          &e, i == 0 ? "urn:ietf:params:rtp-hdrext:ssrc-audio-level" : "URN:IETF:params:rtp-hdrext:encrypt",
          i + 1, JexAllocatorGetDefault());
      JexVectorRtpExtensionHeaderDescriptionPushBack(&d.extensionHeaders, &e);
      JexRtpExtensionHeaderDescriptionDestruct(&e);
    }
  }
  ~Description() { JexConnectionDestruct(&d); }
};

struct Owner {
  // Must stay the first member: Of turns the address of this field back into the Owner.
  JexCryptoCallbacks* table;
  std::vector<Bytes> sent;
  // Parallel to sent: components[i] belongs to sent[i], and Send appends to both under one lock.
  std::vector<uint32_t> components;
  std::vector<Bytes> rtp, rtcp;
  std::atomic<int> established{0}, lost{0}, events{0};
  std::mutex mutex;
  // Index in sent of the first packet TakeSent has not yet returned; guarded by mutex.
  size_t taken = 0;
  static Owner* Of(JexCryptoCallbacks* const* c) {
    return reinterpret_cast<Owner*>(const_cast<JexCryptoCallbacks**>(c));
  }
  static void Up(JexCryptoCallbacks* const* c) { ++Of(c)->established; }
  // Every reason keysLost gave, in order.
  std::vector<JexCryptoFailure> failures;
  static void Down(JexCryptoCallbacks* const* c, const JexCryptoFailure* f) {
    {
      // The reason is stored before lost goes up, so a thread that sees the new count also finds
      // the reason in Failures().
      std::lock_guard<std::mutex> hold(Of(c)->mutex);
      Of(c)->failures.push_back(*f);
    }
    ++Of(c)->lost;
  }
  // The reasons given so far.
  std::vector<JexCryptoFailure> Failures() {
    std::lock_guard<std::mutex> hold(mutex);
    return failures;
  }
  static void Nothing(JexCryptoCallbacks* const*) {}
  static void Send(JexCryptoCallbacks* const* c, const JexDataBuffer* b, uint32_t component) {
    std::lock_guard<std::mutex> hold(Of(c)->mutex);
    Of(c)->sent.emplace_back(b->data, b->data + b->length);
    Of(c)->components.push_back(component);
  }
  // The packets sent since the last call, with their components.
  std::vector<std::pair<Bytes, uint32_t>> TakeSent() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::pair<Bytes, uint32_t>> out;
    // sent itself is never trimmed. After three packets and a first call, two more packets make
    // the next call return indexes 3 and 4.
    for (size_t i = taken; i < sent.size(); ++i) out.emplace_back(sent[i], components[i]);
    taken = sent.size();
    return out;
  }
  static void Rtp(JexCryptoCallbacks* const* c, const JexDataBuffer* b, const JexTransportAddress*,
                  const JexTransportReceiveTime*) {
    std::lock_guard<std::mutex> hold(Of(c)->mutex);
    Of(c)->rtp.emplace_back(b->data, b->data + b->length);
  }
  static void Rtcp(JexCryptoCallbacks* const* c, const JexDataBuffer* b,
                   const JexTransportAddress*, const JexTransportReceiveTime*) {
    std::lock_guard<std::mutex> hold(Of(c)->mutex);
    Of(c)->rtcp.emplace_back(b->data, b->data + b->length);
  }
  static void Event(JexCryptoCallbacks* const* c, int32_t) { ++Of(c)->events; }
  static JexCryptoCallbacks kTable;
  Owner() : table(&kTable) {}
  JexCryptoCallbacks* const* Get() { return &table; }
};
// The initialiser is positional, so its order must follow the fields of JexCryptoCallbacks. All
// Owners share this one table; the pointer passed to a callback tells them apart.
inline JexCryptoCallbacks Owner::kTable = {&Owner::Up,   &Owner::Down, &Owner::Send, &Owner::Rtp,
                                    &Owner::Rtcp, &Owner::Nothing, &Owner::Event};

// A 12-byte version 2 header with payload type 96 and a fixed timestamp of 0x1000, then payload
// bytes counting up from fill and wrapping after 255. The default makes 172 bytes.
inline Bytes RtpPacket(uint16_t seq, uint32_t ssrc, uint8_t fill, size_t payload = 160) {
  Bytes p = {0x80, 0x60, (uint8_t)(seq >> 8), (uint8_t)seq, 0, 0, 0x10, 0x00,
             (uint8_t)(ssrc >> 24), (uint8_t)(ssrc >> 16), (uint8_t)(ssrc >> 8), (uint8_t)ssrc};
  for (size_t i = 0; i < payload; ++i) p.push_back((uint8_t)(fill + i));
  return p;
}

// A receiver report with one report block. The length field 7 counts 32-bit words less one, so it
// means 32 bytes: the 8 written first and the 24 from the loop.
inline Bytes RtcpPacket(uint32_t ssrc) {
  Bytes p = {0x81, 0xc9, 0x00, 0x07, (uint8_t)(ssrc >> 24), (uint8_t)(ssrc >> 16),
             (uint8_t)(ssrc >> 8), (uint8_t)ssrc};
  for (int i = 0; i < 24; ++i) p.push_back((uint8_t)i);
  return p;
}

// Repeatable bytes, not random ones: Key(3, 1) is 1, 8, 15. Different seeds differ in every byte.
inline Bytes Key(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(seed + 7 * i);
  return b;
}

#endif
