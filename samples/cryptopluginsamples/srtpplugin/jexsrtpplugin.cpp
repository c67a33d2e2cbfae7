// The SrtpPlugIn module and the SDES-keyed crypto plug-in.
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"

#include <string.h>

#include <openssl/ssl.h>

#include "jex/os/jexos.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/security/jexsecurity.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"

namespace {

JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;

// Returns true whatever the registration gave, so a missing log category does not stop the module
// from starting; SrtpPlugInGetCategory tries again at its next call in that case.
bool Category_(void) {
  SrtpPlugInGetCategory();
  return true;
}

// OPENSSL_init_ssl returns 1 on success and may be called again without harm, also when the
// application has started OpenSSL itself. No undo is paired with it in the table, since OpenSSL
// cleans up at process exit.
bool OpenSsl_(void) {
  return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) == 1;
}

bool Nothing_(void) { return true; }

const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, nullptr},
    {JexOsInitialize, JexOsUninitialize, nullptr},
    {JexSecurityInitialize, JexSecurityUninitialize, nullptr},
    {JexRtpInitialize, JexRtpUninitialize, nullptr},
    {Category_, nullptr, nullptr},
    {Nothing_, nullptr, nullptr},  // the SDES tables are constant
    {OpenSsl_, nullptr, nullptr},
    {DtlsSrtpPlugInSetUp, DtlsSrtpPlugInTearDown, nullptr},
    {LibSrtpInit, LibSrtpUninit, nullptr},
};
int32_t g_count = 0;

// ---- SDES session

struct SrtpSession {
  // Must stay the first member: SdesOf_ casts the JexCryptoSession pointer that the plug-in
  // interface hands round straight to SrtpSession.
  JexCryptoSession base;
  JexCryptoCallbacks* const* owner;
  SrtpPlugIn* plugIn;
  JexSrtpSide tx, rx;
  JexString name;
  bool localMux;
  // Set when a remote description is applied and both ends asked for rtcp-mux; it picks the
  // component in ProtectRtcp_. Receive_ looks at localMux instead, since the peer may start to
  // multiplex before its own description has been applied here.
  bool muxInUse;
  JexAllocator* allocator;
};

SrtpSession* SdesOf_(JexCryptoSession* s) { return reinterpret_cast<SrtpSession*>(s); }
const char* SdesName_(SrtpSession* s) { return JexStringGetCStr(&s->name); }

extern const JexCryptoSessionOps kSdesSessionOps;
extern const JexCryptoPlugIn kPlugInTable;

void NoOp_(JexCryptoPlugIn* const*) {}
// Sessions have no data to share, so the token is just the address of the constant table.
// Construct_ compares it to reject a token made elsewhere, and Release_ has nothing to free. The
// const is cast away for the void pointer type; Construct_ does not write through it.
void* Token_(JexCryptoPlugIn* const*, int32_t) { return (void*)&kPlugInTable; }
void Release_(JexCryptoPlugIn* const*, void*) {}

// SDES has no handshake to wait for, as the keys travel in the descriptions. So the owner is told
// at once, and its callback runs before start returns.
bool StartSdes_(JexCryptoSession* c) {
  SrtpSession* s = SdesOf_(c);
  (*s->owner)->keysEstablished(s->owner);
  return true;
}

bool True_(JexCryptoSession*, JexConnection*) { return true; }
bool TrueSource_(JexCryptoSession*, uint32_t) { return true; }
void StopSdes_(JexCryptoSession*) {}

// Shared by both directions: keys a side from a description once, and
// afterwards accepts only the same crypto data.
bool SetConnection_(SrtpSession* s, JexSrtpSide* side, bool transmit, const JexConnection* d) {
  const char* name = SdesName_(s);
  const char* which = transmit ? "local" : "remote";
  if (!d->masterKeysPresent) return false;
  JexSrtpEncHeaderList fresh;
  if (!SetEncHeaderList(&fresh, d, name)) return false;
  JexCriticalSectionEnter(&side->lock);
  bool ok = false;
  if (side->key.bytes != nullptr) {
    // The order of the ids counts as well as their values: 1,3 against an installed 3,1 is taken
    // as a change. The count test comes first so that memcmp reads equally long lists; two empty
    // lists compare zero bytes and match.
    ok = JexSrtpSameCryptoData(side, d, true, name) && fresh.count == side->headers.count &&
         memcmp(fresh.ids, side->headers.ids, sizeof(int) * (JexSizeT)fresh.count) == 0;
    if (!ok)
      JEX_LOG_ERROR(SrtpPlugInGetCategory(), "%s: %s crypto data changed mid-session; not supported",
                    name, which);
    JexCriticalSectionLeave(&side->lock);
    return ok;
  }
  if (!JexSrtpPolicyFromDescription(&side->policy, d, name)) goto done;
  // Stored before the stream is added, because JexSrtpSideAddStream completes the policy with the
  // extension list, and kept so that later descriptions can be compared with it.
  side->headers = fresh;
  if (!JexSrtpKeyBufferFromDescription(&side->key, d, s->allocator)) {
    if (d->masterKeysPresent && !JexVectorIsEmpty(&d->masterKeys.keys))
      JEX_LOG_ERROR(SrtpPlugInGetCategory(), "%s: error allocating key and salt for srtp %s crypto data",
                    name, which);
    goto done;
  }
  {
    // The block around st is needed: C++ forbids the gotos above to jump into the scope of an
    // initialised variable, and without the block done would lie in that scope.
    int st = JexSrtpSideAddStream(side, transmit, JexSrtpWindowFromDescription(d));
    if (st != 0) {
      if (transmit)
        JEX_LOG_ERROR(SrtpPlugInGetCategory(), "Error setting srtp local crypto data: %s (err #%d)",
                      LibSrtpGetErrorName(st), st);
      else
        JEX_LOG_ERROR(SrtpPlugInGetCategory(), "%s: error setting srtp remote crypto data: %s (err #%d)",
                      name, LibSrtpGetErrorName(st), st);
      // A key left in place would make the next description take the comparison branch and be
      // accepted although no stream was added. With it cleared, a later description can key the
      // side from the start.
      JexSrtpKeyBufferClear(&side->key, s->allocator);
      goto done;
    }
  }
  ok = true;
done:
  JexCriticalSectionLeave(&side->lock);
  return ok;
}

bool SetLocalSdes_(JexCryptoSession* c, const JexConnection* d) {
  SrtpSession* s = SdesOf_(c);
  if (!SetConnection_(s, &s->tx, true, d)) return false;
  s->localMux = d->rtcpMux;
  return true;
}

bool SetRemoteSdes_(JexCryptoSession* c, const JexConnection* d) {
  SrtpSession* s = SdesOf_(c);
  if (!SetConnection_(s, &s->rx, false, d)) return false;
  // Worked out here from the local flag as it stands, so the local description has to be applied
  // first. In the other order localMux is still false, and RTCP goes out on component 2 until a
  // remote description is applied again.
  s->muxInUse = d->rtcpMux && s->localMux;
  return true;
}

void RemoveLocalSdes_(JexCryptoSession* c, uint32_t ssrc) {
  JexSrtpRemoveSource(&SdesOf_(c)->tx, ssrc, true, false, SdesName_(SdesOf_(c)));
}
void RemoveRemoteSdes_(JexCryptoSession* c, uint32_t ssrc) {
  JexSrtpRemoveSource(&SdesOf_(c)->rx, ssrc, false, false, SdesName_(SdesOf_(c)));
}

uint32_t SdesBe32_(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void LogProtectError_(SrtpSession* s, bool rtcp, const uint8_t* p, JexSizeT n, int st) {
  if (rtcp)
    JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                  "%s: error encrypting srtcp packet sender %u: %s (err #%d)", SdesName_(s),
                  n >= 8 ? SdesBe32_(p + 4) : 0u, LibSrtpGetErrorName(st), st);
  else
    JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                  "%s: error encrypting srtp packet ssrc %u seq %u: %s (err #%d)", SdesName_(s),
                  n >= 12 ? SdesBe32_(p + 8) : 0u, n > 3 ? (unsigned)(p[2] << 8 | p[3]) : 0u,
                  LibSrtpGetErrorName(st), st);
}

bool ProtectRtp_(JexCryptoSession* c, const JexSocketBuffer* pieces, JexSizeT count) {
  SrtpSession* s = SdesOf_(c);
  JexCriticalSectionEnter(&s->tx.packetLock);
  // The lock stays held while the owner sends, because tx.packet is the one buffer reused for the
  // next RTP packet. Status -1 (no memory, or an index already used) is not a libsrtp2 code, so
  // the error log below is kept to positive values.
  int st = JexSrtpProtectRtp(&s->tx, &s->tx.packet, pieces, count, s->allocator, SdesName_(s));
  if (st == 0) (*s->owner)->sendPacket(s->owner, &s->tx.packet, 1);
  if (st > 0) LogProtectError_(s, false, s->tx.packet.data, s->tx.packet.length, st);
  JexCriticalSectionLeave(&s->tx.packetLock);
  return st == 0;
}

bool ProtectRtcp_(JexCryptoSession* c, const uint8_t* data, JexSizeT length) {
  SrtpSession* s = SdesOf_(c);
  JexCriticalSectionEnter(&s->tx.rtcpLock);
  JexDataBuffer* out = &s->tx.rtcpPacket;
  int st = JexSrtpProtectRtcp(&s->tx, out, data, length, s->allocator, SdesName_(s));
  if (st == 0) (*s->owner)->sendPacket(s->owner, out, s->muxInUse ? 1 : 2);
  if (st > 0) LogProtectError_(s, true, data, length, st);
  JexCriticalSectionLeave(&s->tx.rtcpLock);
  return st == 0;
}

bool Receive_(JexCryptoSession* c, const JexDataBuffer* buffer, uint32_t component,
              const JexTransportAddress* source, const JexTransportReceiveTime* receiveTime) {
  SrtpSession* s = SdesOf_(c);
  const uint8_t* p = buffer->data;
  JexSizeT n = buffer->length;
  bool rtcp = JexSrtpIsRtcp(p, n, component, s->localMux);
  // SetConnection_ may be writing the policy at this moment, so the tag length is read under the
  // lock. The lock is given up before packetLock or rtcpLock is taken, as it comes last in the
  // lock order.
  JexCriticalSectionEnter(&s->rx.lock);
  int tag = rtcp ? s->rx.policy.rtcp.auth_tag_len : s->rx.policy.rtp.auth_tag_len;
  JexCriticalSectionLeave(&s->rx.lock);
  // With a 10-byte tag this gives 22 bytes for SRTP (12-byte header) and 18 for SRTCP (8 bytes up
  // to the end of the sender SSRC). Shorter input is dropped before a packet buffer is touched.
  JexSizeT minimum = (JexSizeT)tag + (rtcp ? 8 : 12);
  if (n < minimum) {
    JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                  "%s: error decrypting %s packet: too short (%lu bytes, min is %u)", SdesName_(s),
                  rtcp ? "srtcp" : "srtp", (unsigned long)n, (unsigned)minimum);
    return false;
  }
  // Each reuses the side's buffer of its kind (a block the owner kept is
  // left to it); RTCP comes from another socket loop, so has its own.
  JexCriticalSection* lock = rtcp ? &s->rx.rtcpLock : &s->rx.packetLock;
  JexDataBuffer* out = rtcp ? &s->rx.rtcpPacket : &s->rx.packet;
  JexCriticalSectionEnter(lock);
  int st = JexSrtpUnprotect(&s->rx, out, rtcp, p, n, s->allocator, SdesName_(s));
  if (st == 0) {
    if (rtcp)
      (*s->owner)->deliverRtcp(s->owner, out, source, receiveTime);
    else
      (*s->owner)->deliverRtp(s->owner, out, source, receiveTime);
  }
  JexCriticalSectionLeave(lock);
  if (st > 0) JexSrtpLogUnprotectError(SdesName_(s), rtcp, p, n, st);
  return st == 0;
}

JexCryptoSession* Construct_(JexCryptoPlugIn* const* p, JexCryptoCallbacks* const* owner,
                             const char* name, void* token) {
  if (token != (void*)&kPlugInTable) return nullptr;
  SrtpPlugIn* plugIn = reinterpret_cast<SrtpPlugIn*>(const_cast<JexCryptoPlugIn**>(p));
  SrtpSession* s = (SrtpSession*)JexAllocatorAllocate(plugIn->allocator, sizeof(SrtpSession));
  if (s == nullptr) return nullptr;
  memset(s, 0, sizeof(*s));
  s->base.ops = &kSdesSessionOps;
  s->owner = owner;
  s->plugIn = plugIn;
  s->allocator = plugIn->allocator;
  if (JexStringConstructCStr(&s->name, name != nullptr ? name : "", s->allocator) == nullptr)
    goto noName;
  // Each label undoes what succeeded before the failing step, in reverse: if rx fails, tx, the
  // name and the block go; if the name fails, the block alone.
  if (!JexSrtpSideConstruct(&s->tx, true, SdesName_(s))) goto noTx;
  if (!JexSrtpSideConstruct(&s->rx, false, SdesName_(s))) goto noRx;
  return &s->base;
noRx:
  JexSrtpSideDestruct(&s->tx, s->allocator);
noTx:
  JexStringDestruct(&s->name);
noName:
  JexAllocatorDeallocate(plugIn->allocator, s, sizeof(SrtpSession));
  return nullptr;
}

void Destruct_(JexCryptoPlugIn* const*, JexCryptoSession* c) {
  SrtpSession* s = SdesOf_(c);
  JexAllocator* allocator = s->allocator;
  JexSrtpSideDestruct(&s->rx, allocator);
  JexSrtpSideDestruct(&s->tx, allocator);
  JexStringDestruct(&s->name);
  JexAllocatorDeallocate(allocator, s, sizeof(SrtpSession));
}

bool SdesCanProtect_(JexCryptoPlugIn* const*, const JexConnection* d) {
  return (JexMediaDescriptionGetKeyingMethods(d) & DTLSSRTP_KEYING_SDESC) != 0;
}

const JexCryptoSessionOps kSdesSessionOps = {.start = &StartSdes_,
                                             .setLocalConnection = &SetLocalSdes_,
                                             .fillLocalCryptoDescription = &True_,
                                             .setRemoteConnection = &SetRemoteSdes_,
                                             .newLocalSource = &TrueSource_,
                                             .removeLocalSource = &RemoveLocalSdes_,
                                             .removeRemoteSource = &RemoveRemoteSdes_,
                                             .protectRtp = &ProtectRtp_,
                                             .protectRtcp = &ProtectRtcp_,
                                             .receive = &Receive_,
                                             .stop = &StopSdes_};
const JexCryptoPlugIn kPlugInTable = {
    .destruct = &NoOp_,
    .createSharedData = &Token_,
    .releaseSharedData = &Release_,
    .constructSession = &Construct_,
    .destructSession = &Destruct_,
    .applies = &SdesCanProtect_,
};

}  // namespace

extern "C" {

JexLogCategory SrtpPlugInGetCategory(void) {
  // The acquire load pairs with the release store below, so a thread that sees the category also
  // sees what its registration wrote. An invalid result is stored as such and leads to a new
  // attempt at the next call.
  JexLogCategory c = __atomic_load_n(&g_category, __ATOMIC_ACQUIRE);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups("SrtpPlugIn", "Plug-in for Secure RTP", "Transport,SRTP");
  __atomic_store_n(&g_category, c, __ATOMIC_RELEASE);
  return c;
}

bool SrtpPlugInInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

void SrtpPlugInUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

SrtpPlugIn* SrtpPlugInConstruct(SrtpPlugIn* plugIn, JexAllocator* allocator) {
  // The caller supplies the storage. Sessions copy the allocator pointer and are freed through it,
  // so the allocator has to outlive them.
  plugIn->operations = &kPlugInTable;
  plugIn->allocator = allocator;
  return plugIn;
}

const JexCryptoPlugIn* SrtpPlugInGetTable(void) { return &kPlugInTable; }

void JexSrtpLogUnprotectError(const char* name, bool rtcp, const uint8_t* p, JexSizeT n, int st) {
  JexLogCategory cat = SrtpPlugInGetCategory();
  if (rtcp) {
    JEX_LOG_ERROR(cat, "%s: error decrypting srtcp packet sender %u: %s (err #%d)", name,
                  n >= 8 ? SdesBe32_(p + 4) : 0u, LibSrtpGetErrorName(st), st);
    return;
  }
  // The length tests keep the fields of a short packet from being read past its end; 0 is logged
  // instead. Bytes 2 and 3 of 0x12 0x34 give sequence number 4660.
  unsigned ssrc = n >= 12 ? SdesBe32_(p + 8) : 0u, seq = n > 3 ? (unsigned)(p[2] << 8 | p[3]) : 0u;
  if (st == srtp_err_status_replay_fail)
    JEX_LOG_DEBUG(cat, "%s: normal error decrypting srtp packet ssrc %u seq %u: %s (err #%d)", name,
                  ssrc, seq, LibSrtpGetErrorName(st), st);
  else
    JEX_LOG_ERROR(cat, "%s: error decrypting srtp packet ssrc %u seq %u: %s (err #%d)", name, ssrc,
                  seq, LibSrtpGetErrorName(st), st);
}

}  // extern "C"
