/*
 * Runs one media connection: it wraps an RTP/RTCP session and adds the local and remote
 * descriptions, payload numbering, header extension ids, SRTP keys and a reference count.
 * Construction copies the local description and builds the session on that copy; Start draws the
 * keys and starts the session; Connect passes it the peer's addresses and derives send ids, NACK
 * bits and feedback tracking from the peer's description. The descriptions are rewritten under the
 * connection's lock, while the NACK bits are atomics that can be read without it. Callers share
 * the object through counted handles, and the last one dropped releases it, later if a callback of
 * the connection is still running. The FIR and NACK calls go on to the RTCP session, and path
 * records are built on request from the session's active addresses.
 */
#include "jex/mediapayload/jexmediaconnection.h"

#include <string.h>

#include <atomic>
#include <initializer_list>

#include "jex/ice/jexicelocalcandidate.h"
#include "jex/ice/jexicemediastream.h"
#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/rtp/jexrtpsessioninline.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/transport/jexsocketengine.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexstr.h"

namespace {

// In nanoseconds; both the send and the receive rate tracker are constructed with this span.
const int64_t kConnectionSecond = 1000000000;
// The floor for both socket buffers, in bytes; a video connection replaces the receive floor with
// the larger one below.
const uint64_t kMinimumBufferSize = 65536;
// A video connection may carry every other participant's streams: room
// for their key frames arriving together.
const uint64_t kMinimumVideoReceiveBufferSize = 1 << 20;
const uint64_t kSessionBandwidth = 25000;
const JexSizeT kSendDelaySamples = 60;
// In bytes: the 112-bit master salt of SRTP.
const JexSizeT kSaltLength = 14;
// The history size given to the arrival trackers when the peer takes the matching feedback; they
// get 0 when it does not.
const JexSizeT kArrivalHistory = 1024;

// Null selects JexRandomGetBytes. It is a plain pointer read without a lock, so set it before
// connections are started on other threads.
JexMediaConnectionRandomFunc g_random = nullptr;

JexLogCategory MediaConnectionCategory() {
  return JexMediaPayloadGetCategory(JEX_MPCAT_MediaConnection);
}

const char* ConnectionName(const JexMediaConnection* c) { return JexStringGetCStr(&c->name); }

// The range is checked before the cast because the kind is kept as a plain integer; -1 or 3 gives
// "unknown" instead of reaching JexMediaTypeGetName.
const char* KindName(int32_t kind) {
  return kind >= 0 && kind <= 2 ? JexMediaTypeGetName((JexMediaType)kind) : "unknown";
}

// The extension kinds, in the order in which an entry is matched, with the
// reader a local entry installs and the send-side position a remote entry
// fills.
struct ExtensionKind {
  // A function rather than a string, so the table holds its address and the URI is fetched at each
  // comparison.
  const char* (*uri)(void);
  JexRtpExtensionHeaderReader reader;
  // Index into the connection's sendIds; two kinds may share one.
  int sendPosition;
};

// Both loops over this table stop at the first kind that matches an entry. Audio level and energy
// share a reader and a send position, so whichever of the two the peer lists first in plain form
// supplies the id for both.
const ExtensionKind kKinds[] = {
    {JexRtpExtensionUriTfrc, JexRtpExtensionHeaderReadTfrc, JEX_MCID_Tfrc},
    {JexRtpExtensionUriAbsSendTime, JexRtpExtensionHeaderReadAbsSendTime, JEX_MCID_AbsSendTime},
    {JexRtpExtensionUriSessionSequence, JexRtpExtensionHeaderReadSessionSequence,
     JEX_MCID_SessionSequence},
    {JexRtpExtensionUriAudioLevel, JexRtpExtensionHeaderReadAudioLevel, JEX_MCID_AudioLevel},
    {JexRtpExtensionUriEnergy, JexRtpExtensionHeaderReadAudioLevel, JEX_MCID_AudioLevel},
    {JexRtpExtensionUriSelectedSourceIdentifier,
     JexRtpExtensionHeaderReadSelectedSourceIdentifier, JEX_MCID_SelectedSourceIdentifier},
    {JexRtpExtensionUriSelectedSourceGeneration,
     JexRtpExtensionHeaderReadSelectedSourceGeneration, JEX_MCID_SelectedSourceGeneration},
    {JexRtpExtensionUriFrameMarking, JexRtpExtensionHeaderReadFrameMarking, JEX_MCID_FrameMarking},
    {JexRtpExtensionUriMid, JexRtpExtensionHeaderReadMid, JEX_MCID_Mid},
    {JexRtpExtensionUriStreamId, JexRtpExtensionHeaderReadStreamId, JEX_MCID_StreamId},
    {JexRtpExtensionUriRepairedStreamId, JexRtpExtensionHeaderReadRepairedStreamId,
     JEX_MCID_RepairedStreamId},
    {JexRtpExtensionUriTransportWideSequence, JexRtpExtensionHeaderReadTransportWideSequence,
     JEX_MCID_TransportWideSequence},
};

// Gives JexRateTrackerUpdate the untyped signature that the session's rate meter calls through.
uint64_t UpdateRate(void* tracker, uint64_t bits, JexTime time) {
  return JexRateTrackerUpdate((JexRateTracker*)tracker, bits, time);
}

// Installs the reader of every local entry (receive side). False for a
// matched entry whose id is outside 1..14.
bool InstallReaders(JexMediaConnection* c) {
  // Slots that no entry claims stay zeroed. On a false return the readers set so far remain, and
  // the constructor then tears the whole connection down.
  memset(&c->readers, 0, sizeof c->readers);
  const JexConnection* d = &c->localDescription;
  for (const JexRtpExtensionHeaderDescription* e = d->extensionHeaders.begin;
       e != d->extensionHeaders.end; ++e) {
    for (const ExtensionKind& k : kKinds) {
      bool encrypted = false;
      // An entry that matches no kind falls out of the inner loop without an error, so unknown
      // extensions in the description are tolerated.
      if (!JexRtpExtensionEntryMatches(e, k.uri(), true, &encrypted)) continue;
      if (e->id < 1 || e->id > JEX_RTP_EXTENSION_READERS) return false;
      // Ids start at 1 and slots at 0: id 3 lands in entries[2], id 14 in entries[13]. If two
      // entries carry the same id, the later one replaces the reader.
      c->readers.entries[e->id - 1] = {k.reader, nullptr};
      break;
    }
  }
  return true;
}

// Whether the local description lists the URI for sending (or lists no
// extensions at all, leaving the choice to the peer).
bool LocalSends(const JexMediaConnection* c, const char* uri) {
  const JexConnection* d = &c->localDescription;
  // A list that is present but empty is different from an absent one: it runs through the loop and
  // returns false, so nothing is sent.
  if (!d->extensionHeadersPresent) return true;
  for (const JexRtpExtensionHeaderDescription* e = d->extensionHeaders.begin;
       e != d->extensionHeaders.end; ++e)
    if (JexRtpExtensionEntryMatches(e, uri, false, nullptr)) return true;
  return false;
}

// Takes the send-side ids over from the remote description's entries: of
// the kinds the local description lists too, so that no element goes out
// under an id the two sides did not agree on.
void TakeSendIds(JexMediaConnection* c, const JexConnection* remote) {
  // For any other profile the ids stay as they were, which after construction means unset.
  if (remote->rtpProfile != JEX_RTP_PROFILE_AVPF) return;
  for (const JexRtpExtensionHeaderDescription* e = remote->extensionHeaders.begin;
       e != remote->extensionHeaders.end; ++e) {
    for (const ExtensionKind& k : kKinds) {
      bool encrypted = false;
      if (!JexRtpExtensionEntryMatches(e, k.uri(), false, &encrypted)) continue;
      // The entry's kind is settled at this point, so the search ends for this entry; going on
      // could match it to a later row.
      if (!LocalSends(c, k.uri())) break;
      uint8_t* id = &c->sendIds[k.sendPosition];
      // The first plain entry wins, but an encrypted one may still replace an id already taken.
      // This relies on the unset mark being greater than JEX_RTP_EXTENSION_READERS; otherwise no
      // plain entry could ever fill a position.
      if (!encrypted && *id <= JEX_RTP_EXTENSION_READERS) break;
      // An id outside 1..14 is skipped without an error and leaves the position unchanged, unlike
      // in InstallReaders, where it fails the construction.
      if (e->id >= 1 && e->id <= JEX_RTP_EXTENSION_READERS) {
        *id = (uint8_t)e->id;
        // Bit id - 1 stands for the id: id 3 sets 0x0004 and id 14 sets 0x2000, so all of them fit
        // in 16 bits.
        c->idsInUse = (uint16_t)(c->idsInUse | 1u << (e->id - 1));
      }
      break;
    }
  }
}

// SDES keys for the first component that asks for them. False when the
// random source fails (the list unchanged) or memory runs out.
bool MakeSdesKeys(JexMediaConnection* c) {
  const JexComponent* chosen = nullptr;
  for (const JexComponent* p = c->localDescription.components.begin;
       p != c->localDescription.components.end && chosen == nullptr; ++p) {
    // An authentication method alone is enough to need keys; encryption counts only with a method
    // and a key length above zero.
    if ((p->authPresent && p->auth.method.length != 0) ||
        (p->encryptPresent && p->encrypt.method.length != 0 && p->encrypt.keyLength != 0))
      chosen = p;
  }
  // No component asks for SRTP, which is a success with nothing to do.
  if (chosen == nullptr) return true;
  // The description gives the length in bits: 128 becomes 16 bytes. With authentication only it is
  // 0, and the master key then consists of the salt and an empty key.
  JexSizeT keyLength = chosen->encryptPresent ? chosen->encrypt.keyLength / 8 : 0;
  uint8_t salt[kSaltLength];
  uint8_t key[64];
  // Must come before the random source writes into the fixed buffer; 64 bytes allow for keys of up
  // to 512 bits.
  if (keyLength > sizeof key) {
    JEX_LOG_ERROR(MediaConnectionCategory(), "%s: SRTP key of %zu bytes is longer than %zu",
                  ConnectionName(c), (size_t)keyLength, sizeof key);
    return false;
  }
  JexMediaConnectionRandomFunc random = g_random != nullptr ? g_random : &JexRandomGetBytes;
  // Both draws happen before the local description is touched, which is why a failure leaves its
  // key list unchanged.
  if (!random(salt, sizeof salt) || !random(key, keyLength)) {
    JEX_LOG_ERROR(MediaConnectionCategory(),
                  "%s: Unable to get random bytes for the SRTP master key", ConnectionName(c));
    memset(key, 0, sizeof key);
    return false;
  }
  JexMasterKeyList list;
  JexMasterKeyListConstruct(&list, c->allocator);
  JexMasterKey master;
  bool ok = JexMasterKeyConstruct(&master, salt, sizeof salt, key, keyLength, c->allocator) !=
            nullptr;
  memset(key, 0, sizeof key);
  memset(salt, 0, sizeof salt);
  if (ok) {
    // The local master is destructed whether or not the push succeeded; it exists only if its
    // construction did, hence the enclosing test.
    ok = JexVectorMasterKeyPushBack(&list.keys, &master);
    JexMasterKeyDestruct(&master);
  }
  // The list is handed over only when it is complete; it is destructed below on either outcome.
  if (ok) ok = JexConnectionSetMasterKeys(&c->localDescription, &list);
  JexMasterKeyListDestruct(&list);
  return ok;
}

void DestructReceivePart(JexMediaConnection* c) {
  JexMapCodecPayloadTypeDestruct(&c->payloadTypes);
  JexSampleWindowDestruct(&c->sendDelay);
}

// Which payload types of the local description the remote one takes
// generic NACKs for, under the connection's lock; a codec the remote
// description does not list takes none, an unassigned type keeps the
// connection's figure.
void NoteNackPayloadTypes(JexMediaConnection* c) {
  // Without a remote description the words keep what the constructor stored, all ones, so every
  // payload type counts as taking NACKs.
  if (c->remoteDescription == nullptr) return;
  uint64_t words[2] = {0, 0};
  // Every bit starts from the connection-wide figure, and the loop then overrides the types that
  // are assigned locally. That is how an unassigned type ends up with the connection's figure.
  if (__atomic_load_n(&c->nackTaken, __ATOMIC_RELAXED)) words[0] = words[1] = ~(uint64_t)0;
  for (const JexPayloadEntry* p = c->localDescription.payloads.begin;
       p != c->localDescription.payloads.end; ++p) {
    // The two words cover types 0 to 127; a larger type would index past them.
    if (p->payloadType > 127) continue;
    // Type 96 is bit 32 of word 1, as 96 / 64 is 1 and 96 % 64 is 32.
    // JexMediaConnectionTakesNackFor uses the same split.
    const uint64_t bit = (uint64_t)1 << (p->payloadType % 64);
    if (JexConnectionTakesNackForCodec(c->remoteDescription, &p->codec))
      words[p->payloadType / 64] |= bit;
    else
      words[p->payloadType / 64] &= ~bit;
  }
  // The words are built aside and stored whole, so a reader without the lock never sees a bit
  // halfway through the computation. The two stores need no order between them, because a query
  // reads just one word.
  __atomic_store_n(&c->nackPayloadTypes[0], words[0], __ATOMIC_RELAXED);
  __atomic_store_n(&c->nackPayloadTypes[1], words[1], __ATOMIC_RELAXED);
}

}  // namespace

extern "C" {

void JexMediaConnectionSetRandomSource(JexMediaConnectionRandomFunc random) { g_random = random; }

// Builds the object in memory the caller provides. On failure the labels at the end undo what was
// constructed, in reverse order, and null is returned; the memory stays with the caller. A new
// member that needs destruction must be added to the labels and to JexMediaConnectionRelease.
JexMediaConnection* JexMediaConnectionImplConstruct(
    JexMediaConnection* c, const JexMediaConnectionConfig* config,
    const JexConnection* localDescription, const JexConnection* remoteDescription,
    const char* cname, const char* displayName, const char* name, uint32_t localSourceId,
    const JexSharedPtr* iceSession, JexAba* aba, JexRateTracker* receiveRateTracker,
    void* owner, JexAllocator* allocator) {
  // The length checks below call strlen, so null names become empty strings first.
  if (name == nullptr) name = "";
  if (cname == nullptr) cname = "";
  if (displayName == nullptr) displayName = "";
  // The cast only satisfies JexConnectionFindComponent, which takes a non-const pointer; the
  // results are used here as const.
  JexConnection* local = const_cast<JexConnection*>(localDescription);
  const JexComponent* rtp = JexConnectionFindComponent(local, JEX_COMPONENT_RTP);
  const JexComponent* rtcp = JexConnectionFindComponent(local, JEX_COMPONENT_RTCP);
  if (rtp == nullptr) {
    JEX_LOG_ERROR(MediaConnectionCategory(), "No RTP Component: %s", name);
    return nullptr;
  }
  c->started = false;
  c->allocator = allocator;
  // An RTCP SDES item holds its length in one byte, so 255 characters still pass and 256 are
  // refused. Nothing has been constructed yet, hence the plain return.
  if (strlen(cname) > JEX_MEDIA_CONNECTION_MAX_NAME) {
    JEX_LOG_ERROR(MediaConnectionCategory(), "%s: cname %s too long: max length 255", name, cname);
    return nullptr;
  }
  if (strlen(displayName) > JEX_MEDIA_CONNECTION_MAX_NAME) {
    JEX_LOG_ERROR(MediaConnectionCategory(), "%s: display name %s too long: max length 255", name,
                  displayName);
    return nullptr;
  }
  // From the first constructed string on, failures must leave through the labels; this one alone
  // has nothing before it to undo.
  if (JexStringConstructCStr(&c->cname, cname, allocator) == nullptr) return nullptr;
  if (JexStringConstructCStr(&c->displayName, displayName, allocator) == nullptr) goto undoCname;
  if (JexStringConstructCStr(&c->name, name, allocator) == nullptr) goto undoDisplayName;
  JexStringConstructDefault(&c->remoteAddressText, allocator);
  if (JexConnectionConstructCopy(&c->localDescription, localDescription) == nullptr) {
    JEX_LOG_ERROR(MediaConnectionCategory(), "JexConnectionConstructCopy failed");
    goto undoName;
  }
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) goto undoLocal;
  c->localSourceId = localSourceId;
  c->owner = owner;
  c->aba = aba;
  c->remoteDescription = nullptr;
  c->nackTaken = true;
  // Until a remote description is applied, every payload type is treated as taking generic NACKs.
  c->nackPayloadTypes[0] = c->nackPayloadTypes[1] = ~(uint64_t)0;
  c->connected = false;
  memset(c->sendIds, JEX_MEDIA_CONNECTION_ID_UNSET, sizeof c->sendIds);
  JexSharedPtrConstructDefault(&c->iceHandle);
  {
    // The inner block matters: C++ forbids a goto past an initialized variable in the same scope,
    // and the failures above jump over profile and meter to the labels below.
    JexCriticalSectionEnter(&c->lock);
    uint32_t profile = c->localDescription.rtpProfile == JEX_RTP_PROFILE_AVPF ? 2 : 1;
    JexCriticalSectionLeave(&c->lock);
    JexRtpSessionRateMeter meter = {.tracker = receiveRateTracker,
                                    .update = receiveRateTracker ? &UpdateRate : nullptr};
    // The copy's components: the session opens its sockets on them.
    rtp = JexConnectionFindComponent(&c->localDescription, JEX_COMPONENT_RTP);
    rtcp = JexConnectionFindComponent(&c->localDescription, JEX_COMPONENT_RTCP);
    if (JexRtpSessionConstructFull(
            &c->session, profile, config->rtcpMode, config->receiveHook, config->rtpReceived,
            config->rtcpEvent, config->transportError, config->cryptoEvent,
            config->gatheringProgress, config->connectivity, config->timerManager,
            config->feedbackInterval, config->reducedSize, config->cryptoPlugIn, &c->name,
            kSessionBandwidth, &rtp->addresses, rtcp != nullptr ? &rtcp->addresses : nullptr,
            iceSession, &c->localDescription, remoteDescription, &meter, c,
            config->allocator) == nullptr)
      goto undoLock;
    JexRtpSessionSetMediaPathCallback(&c->session, config->mediaPath);
    JexRtpSessionSetKeysFailedCallback(&c->session, config->keysFailed);
  }
  JexRateTrackerConstruct(&c->sendRate, kConnectionSecond, allocator);
  JexRateTrackerConstruct(&c->receiveRate, kConnectionSecond, allocator);
  // Reads the copied local description, so it must follow that copy; an extension id out of range
  // fails the whole construction.
  if (!InstallReaders(c)) goto undoTrackers;
  if (JexSampleWindowConstruct(&c->sendDelay, kSendDelaySamples, allocator) == nullptr)
    goto undoTrackers;
  JexMapCodecPayloadTypeConstruct(&c->payloadTypes, allocator);
  JexPayloadTypeManagerReset(&c->payloadTypeManager);
  c->enabled = c->removed = c->gathering = c->icePending = false;
  c->idsInUse = 0;
  c->minimumReceiveBufferSize = c->minimumSendBufferSize = kMinimumBufferSize;
  c->receivedPackets = c->sentPackets = 0;
  JexDataBufferKeeperConstruct(&c->sendExtension);
  // The index reported in path records is the connection id of the local description.
  c->mediaIndex = (int32_t)c->localDescription.connectionId;
  c->mediaKind = c->localDescription.mediaType;
  if (c->mediaKind == JEX_MEDIATYPE_Video)
    c->minimumReceiveBufferSize = kMinimumVideoReceiveBufferSize;
  // -1 means no marking was given; JexMediaConnectionSetQosMarkings skips the RTCP marking for
  // that value.
  c->precedence = {{-1, -1, -1}, -1};
  // This one reference belongs to the handle that JexMediaConnectionConstruct fills.
  c->referenceCount = 1;
  JexCriticalSectionEnter(&c->lock);
  // Comes late because it uses the payload type map, the number manager and the session, which
  // must all exist by now. The function expects the caller to hold the lock.
  JexMediaConnectionAssignPayloadTypes(c, remoteDescription);
  JexCriticalSectionLeave(&c->lock);
  // Counted only on success, and balanced by the -1 in JexMediaConnectionRelease; the failure
  // paths must not touch the count.
  JexMediaPayloadAddInstance(1);
  return c;
// Each label falls through to the next. The jumps here come before the send delay window and the
// payload type map exist, so neither is destructed.
undoTrackers:
  JexRateTrackerDestruct(&c->receiveRate);
  JexRateTrackerDestruct(&c->sendRate);
  JexRtpSessionDestruct(&c->session);
undoLock:
  JexSharedPtrDestruct(&c->iceHandle);
  JexCriticalSectionDestruct(&c->lock);
undoLocal:
  JexConnectionDestruct(&c->localDescription);
undoName:
  JexStringDestruct(&c->remoteAddressText);
  JexStringDestruct(&c->name);
undoDisplayName:
  JexStringDestruct(&c->displayName);
undoCname:
  JexStringDestruct(&c->cname);
  return nullptr;
}

// The handle stays null on either failure, and the block is given back to the same allocator with
// the same size.
JexMediaConnection** JexMediaConnectionConstruct(
    JexMediaConnection** handle, const JexMediaConnectionConfig* config,
    const JexConnection* localDescription, const JexConnection* remoteDescription,
    const char* cname, const char* displayName, const char* name, uint32_t localSourceId,
    const JexSharedPtr* iceSession, JexAba* aba, JexRateTracker* receiveRateTracker,
    void* owner, JexAllocator* allocator) {
  *handle = nullptr;
  auto* c = (JexMediaConnection*)JexAllocatorAllocate(allocator, sizeof(JexMediaConnection));
  if (c == nullptr) return nullptr;
  if (JexMediaConnectionImplConstruct(c, config, localDescription, remoteDescription, cname,
                                      displayName, name, localSourceId, iceSession, aba,
                                      receiveRateTracker, owner, allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, c, sizeof(JexMediaConnection));
    return nullptr;
  }
  *handle = c;
  return handle;
}

JexMediaConnection** JexMediaConnectionConstructDefault(JexMediaConnection** handle) {
  *handle = nullptr;
  return handle;
}

JexMediaConnection** JexMediaConnectionConstructCopy(JexMediaConnection** handle,
                                                     JexMediaConnection* const* other) {
  *handle = *other;
  // The source handle holds a reference during the call, so the count is at least 1 and cannot
  // reach zero in between.
  if (*handle != nullptr) __atomic_add_fetch(&(*handle)->referenceCount, 1, __ATOMIC_ACQ_REL);
  return handle;
}

JexMediaConnection** JexMediaConnectionAssign(JexMediaConnection** handle,
                                              JexMediaConnection* const* other) {
  // Both handles already name the same object, or both are null, so the counts need no change.
  if (*handle == *other) return handle;
  // The old pointer is put aside because the copy overwrites the handle. Its reference is dropped
  // last, so the handle already shows the new object if that drop releases the old one.
  JexMediaConnection* old = *handle;
  JexMediaConnectionConstructCopy(handle, other);
  JexMediaConnectionDestruct(&old);
  return handle;
}

// Turns a bare pointer into a reference only while others still hold one. A count that has reached
// zero means the release is already due, so it must not be raised again. The caller has to
// guarantee that the object's memory is still there during the call.
JexMediaConnection** JexMediaConnectionTryAcquire(JexMediaConnection** handle,
                                                  JexMediaConnection* object) {
  *handle = nullptr;
  if (object == nullptr) return handle;
  int32_t count = __atomic_load_n(&object->referenceCount, __ATOMIC_ACQUIRE);
  while (count > 0) {
    // A failed exchange reloads count, so the loop tests the fresh value: it goes on if another
    // thread moved it from 2 to 3 and stops if it fell to 0.
    if (__atomic_compare_exchange_n(&object->referenceCount, &count, count + 1, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      *handle = object;
      break;
    }
  }
  return handle;
}

// Two null handles do not compare equal.
bool JexMediaConnectionEquals(JexMediaConnection* const* a, JexMediaConnection* const* b) {
  return *a != nullptr && *b != nullptr && *a == *b;
}

namespace {

// Connections whose last reference is gone and whose release has not yet
// run, in the process and on this thread (a release held back runs on the
// thread whose callback held it back).
std::atomic<int32_t> g_releasesDue{0};
thread_local int32_t t_releasesDue = 0;

// The counters go down only after the release has finished, so a waiter that sees them fall knows
// the connection's memory has been given back.
void ReleaseNow(void* connection) {
  JexMediaConnectionRelease(static_cast<JexMediaConnection*>(connection));
  --t_releasesDue;
  g_releasesDue.fetch_sub(1, std::memory_order_acq_rel);
}

// Past the RTP session's callbacks the thread may still be inside the
// socket's receive that called them (through ICE and the STUN endpoint,
// which read their sockets and candidates after delivering): the
// connection, which owns those, goes once that receive has returned.
void ReleaseDeferred(void* connection) {
  // A false result means there is no socket callback to wait for, so the release runs at once.
  if (!JexSocketEngineDeferUntilCallbackReturns(&ReleaseNow, connection)) ReleaseNow(connection);
}

}  // namespace

// Dropping the last reference starts up to two delays: first until the RTP session's callbacks
// return, then until the socket receive beneath them returns. The handle is cleared first in every
// case.
void JexMediaConnectionDestruct(JexMediaConnection** handle) {
  JexMediaConnection* c = *handle;
  *handle = nullptr;
  if (c == nullptr || __atomic_sub_fetch(&c->referenceCount, 1, __ATOMIC_ACQ_REL) != 0) return;
  // Counted before a deferral is tried, because ReleaseNow, which counts down again, may already
  // run within the call below.
  g_releasesDue.fetch_add(1, std::memory_order_acq_rel);
  ++t_releasesDue;
  // The last use given back inside a callback of the connection's own RTP
  // session (a connectivity failure the owner answers by dropping the
  // connection): the session still holds its guard there, so the
  // connection goes once that callback has returned.
  if (!JexRtpSessionDeferUntilCallbacksReturn(&c->session, &ReleaseDeferred, c))
    ReleaseDeferred(c);
}

// Waits until no releases are due except those held back on the calling thread, which cannot run
// while this thread sits here. With 3 due in the process and 1 of them on this thread, it returns
// true once the total is down to 1.
bool JexMediaConnectionWaitForHeldReleases(JexTime bound) {
  const JexTime end = JexTimeGetCurrentMonotonicTime() + bound;
  while (g_releasesDue.load(std::memory_order_acquire) > (t_releasesDue > 0 ? t_releasesDue : 0)) {
    // Tested after the count, so a bound of 0 still succeeds when nothing is outstanding and
    // otherwise fails without sleeping.
    if (JexTimeGetCurrentMonotonicTime() >= end) return false;
    JexThreadSleep(JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  }
  return true;
}

// Expects a count of zero and no callback of this connection still running;
// JexMediaConnectionDestruct arranges both.
void JexMediaConnectionRelease(JexMediaConnection* c) {
  (void)JexRtcpSessionRemoveAllLocalMembers(&c->session.rtcp, "Session closed");
  // The session is stopped before the members below go, because its callbacks are given this
  // connection as their context.
  JexRtpSessionStop(&c->session, nullptr);
  DestructReceivePart(c);
  JexDataBufferKeeperDestruct(&c->sendExtension);
  JexRateTrackerDestruct(&c->receiveRate);
  JexRateTrackerDestruct(&c->sendRate);
  JexConnectionDestruct(&c->localDescription);
  // The remote description is a separate block that Connect allocates, so it needs both a destruct
  // and a deallocation; it is null if no Connect stored one.
  if (c->remoteDescription != nullptr) {
    JexConnectionDestruct(c->remoteDescription);
    JexAllocatorDeallocate(c->allocator, c->remoteDescription, sizeof(JexConnection));
  }
  JexCriticalSectionDestruct(&c->lock);
  JexRtpSessionDestruct(&c->session);
  JexSharedPtrDestruct(&c->iceHandle);
  JexStringDestruct(&c->remoteAddressText);
  JexStringDestruct(&c->name);
  JexStringDestruct(&c->displayName);
  JexStringDestruct(&c->cname);
  JexMediaPayloadAddInstance(-1);
  // The allocator pointer is read out of the object as an argument, before the block that contains
  // it is freed.
  JexAllocatorDeallocate(c->allocator, c, sizeof(JexMediaConnection));
}

// ---------------------------------------------------------------------------
// Lifecycle

bool JexMediaConnectionStart(JexMediaConnection* c, void* cryptoToken, bool* ready) {
  JexRtcpSession* rtcp = &c->session.rtcp;
  // Registers the receiving source and its SDES items 1 (CNAME) and 2 (NAME) before the session
  // starts. A failure here returns before started is set, so nothing has to be taken back.
  if (!JexRtcpSessionSetLocalReceiver(rtcp, c->localSourceId) ||
      !JexRtcpSessionSetLocalMemberSdesItem(rtcp, c->localSourceId, 1,
                                            JexStringGetCStr(&c->cname)) ||
      !JexRtcpSessionSetLocalMemberSdesItem(rtcp, c->localSourceId, 2,
                                            JexStringGetCStr(&c->displayName)))
    return false;
  JexCriticalSectionEnter(&c->lock);
  // Set ahead of the session start, as JexMediaConnectionUpdateConnection_ does nothing without
  // it. The failure paths below clear it again.
  c->started = true;
  // A key that cannot be drawn must not be replaced by predictable bytes:
  // the start fails.
  if (!MakeSdesKeys(c)) {
    c->started = false;
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  // Path records show the connection as pending while this is set.
  c->gathering = true;
  JexCriticalSectionLeave(&c->lock);
  // Over ICE the sockets are gathered now: they are made with the sizes.
  if (c->session.usesIce) {
    (void)JexRtpSessionSetReceiveBufferSize(&c->session, (uint32_t)c->minimumReceiveBufferSize);
    (void)JexRtpSessionSetSendBufferSize(&c->session, (uint32_t)c->minimumSendBufferSize);
  }
  bool isReady = false;
  // The description passed here already contains the SDES keys. The connection's lock is not held
  // during the call, since ICE completions arrive on a socket thread and take it.
  bool ok = JexRtpSessionStart(&c->session, &c->localDescription, nullptr, cryptoToken,
                               &c->iceHandle, &isReady);
  JexCriticalSectionEnter(&c->lock);
  // After a successful start that is not yet ready, the flag stays set because candidates are
  // still being gathered.
  if (!ok || isReady) c->gathering = false;
  JexMediaConnectionUpdateConnection_(c);
  if (!ok) c->started = false;
  JexCriticalSectionLeave(&c->lock);
  // The caller's flag is written only on success; after a failure it keeps its old value.
  if (ok && ready != nullptr) *ready = isReady;
  return ok;
}

// Writes the session's current addresses, ICE credentials and crypto parameters into the local
// description. The caller holds the lock. It does nothing until both the connection and its
// session are started.
void JexMediaConnectionUpdateConnection_(JexMediaConnection* c) {
  if (!c->started || !c->session.started) return;
  // The addresses are collected in a copy of the components, so if that copy cannot be made the
  // description stays as it was.
  JexVector<JexComponent> components;
  if (JexVectorComponentConstructCopy(&components, &c->localDescription.components) == nullptr)
    return;
  JexVector<JexTransportAddress> found;
  JexTransportAddressVectorConstructDefault(&found, c->allocator);
  for (JexComponent* p = components.begin; p != components.end; ++p) {
    const char* what = p->index == JEX_COMPONENT_RTP    ? "RTP"
                       : p->index == JEX_COMPONENT_RTCP ? "RTCP"
                                                        : "unknown component";
    bool ok = false;
    // With rtcpMux, RTCP travels on the RTP component, so its own list is emptied and that counts
    // as success. The ICE stream numbers components from one above the index used here, hence the
    // + 1.
    if (c->session.usesIce)
      // Every candidate of the current generation, so that the peer can
      // check them all before a pair is selected.
      ok = (p->index == JEX_COMPONENT_RTP || p->index == JEX_COMPONENT_RTCP) &&
           (p->index == JEX_COMPONENT_RTCP && c->localDescription.rtcpMux
                ? (JexTransportAddressVectorClear(&found), true)
                : JexIceMediaStreamGetLocalAddresses(&c->session.ice, (uint64_t)p->index + 1,
                                                     &c->iceHandle, &found, false));
    else if (p->index == JEX_COMPONENT_RTP)
      ok = JexRtpSessionGetRtpReceiveAddresses(&c->session, &found);
    else if (p->index == JEX_COMPONENT_RTCP)
      ok = JexRtpSessionGetRtcpReceiveAddresses(&c->session, &found);
    // A component whose addresses cannot be read keeps its earlier ones, and the loop goes on with
    // the others.
    if (!ok) {
      JEX_LOG_ERROR(MediaConnectionCategory(), "%s: error getting local candidate list for %s",
                    ConnectionName(c), what);
      continue;
    }
    // An empty list is normal for multiplexed RTCP; anywhere else it is logged, but still
    // assigned.
    if (JexVectorIsEmpty(&found) &&
        !(p->index == JEX_COMPONENT_RTCP && c->localDescription.rtcpMux))
      JEX_LOG_WARNING(MediaConnectionCategory(), "%s: local candidate list for %s is empty",
                      ConnectionName(c), what);
    (void)JexTransportAddressVectorAssign(&p->addresses, &found);
  }
  (void)JexVectorComponentAssign(&c->localDescription.components, &components);
  JexTransportAddressVectorDestruct(&found);
  JexVectorComponentDestruct(&components);
  if (c->session.usesIce) {
    // The credentials of the current generation: a restart brings new ones.
    bool flag = false;
    JexConnection* d = &c->localDescription;
    // One result sets both flags, so user name and password are always announced together or not
    // at all.
    d->iceUsernamePresent = d->icePasswordPresent = JexIceMediaStreamGetLocalIceState(
        &c->session.ice, &c->iceHandle, &d->iceUsername, &d->icePassword, &flag);
  }
  (void)JexRtpSessionFillCryptoDescription(&c->session, &c->localDescription);
}

// Applies the peer's description, at first or again later. The session gets its destinations
// first; only when it accepts them is the description stored and feedback, NACK and payload
// numbering derived from it. A false return before that point leaves the stored remote description
// unchanged.
bool JexMediaConnectionConnect(JexMediaConnection* c, const JexConnection* remote,
                               bool assignPayloadTypes, bool offerer, bool* connected) {
  JexCriticalSectionEnter(&c->lock);
  // Drops the cached text, so the next request for it looks up the destination anew.
  JexStringClear(&c->remoteAddressText);
  JexCriticalSectionLeave(&c->lock);
  JexConnection* r = const_cast<JexConnection*>(remote);
  const JexComponent* rtp = JexConnectionFindComponent(r, JEX_COMPONENT_RTP);
  const JexComponent* rtcp = JexConnectionFindComponent(r, JEX_COMPONENT_RTCP);
  if (rtp == nullptr) return false;
  // The peer may leave out the RTCP component only when the local side multiplexes RTCP with RTP.
  if (rtcp == nullptr && !c->localDescription.rtcpMux) return false;
  // The flags are shared with the ICE completion, which arrives on a
  // socket thread and sets them under the lock.
  JexCriticalSectionEnter(&c->lock);
  // Remembered so that refused destinations can put it back. Clearing the flag before the call
  // lets the code below recognise a completion that arrives during it.
  bool wasConnected = c->connected;
  c->connected = false;
  JexCriticalSectionLeave(&c->lock);
  TakeSendIds(c, remote);
  bool isConnected = false;
  bool gatheringComplete = false;
  // New credentials from the peer restart ICE: an empty slot lets the
  // stream make the new generation, which the connection then holds.
  JexSharedPtr slot;
  JexSharedPtrConstructDefault(&slot);
  JexCriticalSectionEnter(&c->lock);
  const JexConnection* before = c->remoteDescription;
  // A first Connect never restarts, having nothing to compare with. Later, a change in either
  // credential or in its presence does, while repeating the same ones keeps the current
  // generation.
  bool restart = c->session.usesIce && before != nullptr &&
                 (before->iceUsernamePresent != remote->iceUsernamePresent ||
                  before->icePasswordPresent != remote->icePasswordPresent ||
                  !JexStringEqual(&before->iceUsername, &remote->iceUsername) ||
                  !JexStringEqual(&before->icePassword, &remote->icePassword));
  JexCriticalSectionLeave(&c->lock);
  if (!JexRtpSessionSetDestinations(&c->session, &rtp->addresses,
                                    rtcp != nullptr ? &rtcp->addresses : nullptr, remote,
                                    offerer ? 1 : 0, restart ? &slot : &c->iceHandle,
                                    &gatheringComplete, &isConnected)) {
    JexSharedPtrDestruct(&slot);
    JexCriticalSectionEnter(&c->lock);
    c->connected = wasConnected;
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  if (restart) {
    JexCriticalSectionEnter(&c->lock);
    // After the swap the slot holds the previous generation, and its reference is dropped by the
    // destruct below, outside the lock.
    JexSharedPtrSwap(&c->iceHandle, &slot);
    JexCriticalSectionLeave(&c->lock);
  }
  JexSharedPtrDestruct(&slot);
  // Written only once the destinations were accepted; a completion that arrives later is not
  // reported through this pointer.
  if (connected != nullptr) *connected = isConnected;
  JexCriticalSectionEnter(&c->lock);
  // A completion that came while the destinations were being set already
  // marked the connection connected: it is not pending any more.
  if (c->session.usesIce && !isConnected && !c->connected) c->icePending = true;
  if (isConnected) c->connected = true;
  JexCriticalSectionLeave(&c->lock);
  // Buffers are only ever raised here: a video connection whose socket reports 65536 bytes goes up
  // to 1048576, while one already above the floor is left alone.
  if (isConnected) {
    uint32_t size = 0;
    if (JexRtpSessionGetReceiveBufferSize(&c->session, &size) &&
        size < c->minimumReceiveBufferSize) {
      JEX_LOG_DEBUG(MediaConnectionCategory(),
                    "%s: RTP receive buffer: was %zu bytes, increasing to %zu", ConnectionName(c),
                    (size_t)size, (size_t)c->minimumReceiveBufferSize);
      (void)JexRtpSessionSetReceiveBufferSize(&c->session, (uint32_t)c->minimumReceiveBufferSize);
    }
    if (JexRtpSessionGetSendBufferSize(&c->session, &size) && size < c->minimumSendBufferSize) {
      JEX_LOG_DEBUG(MediaConnectionCategory(),
                    "%s: RTP send buffer: was %zu bytes, increasing to %zu", ConnectionName(c),
                    (size_t)size, (size_t)c->minimumSendBufferSize);
      (void)JexRtpSessionSetSendBufferSize(&c->session, (uint32_t)c->minimumSendBufferSize);
    }
  }
  JexCriticalSectionEnter(&c->lock);
  // Repeated after the destinations are set, because a restart brings new candidates and
  // credentials that the local description has to show.
  JexMediaConnectionUpdateConnection_(c);
  bool ok = true;
  // The first call allocates the stored description and later ones assign over it. If the first
  // copy fails the pointer stays null, which the rest of the code reads as no remote description.
  if (c->remoteDescription == nullptr) {
    auto* copy = (JexConnection*)JexAllocatorAllocate(c->allocator, sizeof(JexConnection));
    if (copy != nullptr && JexConnectionConstructCopy(copy, remote) == nullptr) {
      JexAllocatorDeallocate(c->allocator, copy, sizeof(JexConnection));
      copy = nullptr;
    }
    c->remoteDescription = copy;
    ok = copy != nullptr;
  } else {
    ok = JexConnectionAssign(c->remoteDescription, remote) != nullptr;
  }
  if (ok) {
    int32_t type = JexConnectionGetFeedbackType(c->remoteDescription);
    // CCFB arrivals are tracked only if that is the negotiated feedback; 0 is passed on to the
    // session and the estimator otherwise.
    JexSizeT ccfb = type == JEX_ABA_FEEDBACK_Ccfb ? kArrivalHistory : 0;
    // The peer's transport-wide numbers are answered wherever it takes the
    // feedback, whichever the estimator here works in: its send-side
    // estimate depends on them.
    JexSizeT answered = JexConnectionTakesTransportCc(c->remoteDescription) ? kArrivalHistory : 0;
    // Wherever this side numbers its packets transport-wide (or the peer
    // takes the feedback) the peer may answer the numbers: the records to
    // match its answers with are kept ready, for the session's estimate
    // may come to work from them mid-call when the feedback negotiated
    // first never comes (a receiver behind a router that does not speak
    // it, while the router answers the numbers).
    const bool numbered = c->sendIds[JEX_MCID_TransportWideSequence] <= JEX_RTP_EXTENSION_READERS;
    // Any one of the three reasons is enough. An unset send id lies above
    // JEX_RTP_EXTENSION_READERS, so it does not count as numbering.
    JexSizeT transportCc =
        type == JEX_ABA_FEEDBACK_TransportCc || answered != 0 || numbered ? kArrivalHistory : 0;
    // The session's lock is taken inside the connection's. Code that needs both must keep this
    // order, or two threads could block each other.
    JexCriticalSectionEnter(&c->session.lock);
    (void)JexArrivalTrackerSetSize(&c->session.rtcp.transportTracker, answered);
    JexCriticalSectionLeave(&c->session.lock);
    (void)JexRtcpSessionSetArrivalTracking(&c->session.rtcp, ccfb);
    JexRtcpSessionSetKeyFrameRequests(&c->session.rtcp,
                                      JexConnectionGetKeyFrameRequests(c->remoteDescription));
    // Must precede NoteNackPayloadTypes, which starts its bits from this figure.
    __atomic_store_n(&c->nackTaken, JexConnectionTakesNack(c->remoteDescription), __ATOMIC_RELAXED);
    NoteNackPayloadTypes(c);
    if (c->aba != nullptr) {
      (void)JexAbaSetTransportCcPacketsTracked(c->aba, transportCc);
      (void)JexAbaSetCcfbPacketsTracked(c->aba, ccfb);
    }
    // This may change the numbers, so it recomputes the NACK bits itself at its end; the call
    // above covers the case where no numbers are assigned.
    if (assignPayloadTypes) JexMediaConnectionAssignPayloadTypes(c, c->remoteDescription);
  }
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

// A null connection or one already enabled is ignored, so the change is logged once per
// transition.
void JexMediaConnectionEnable(JexMediaConnection* c) {
  if (c == nullptr || c->enabled) return;
  c->enabled = true;
  // The lock covers only the read of the kind and is released before the log line, whose
  // JexMediaConnectionGetRemoteAddressText enters it again.
  JexCriticalSectionEnter(&c->lock);
  int32_t kind = c->mediaKind;
  JexCriticalSectionLeave(&c->lock);
  JEX_LOG_DEBUG(MediaConnectionCategory(), "%s: %s connection to %s has been enabled",
                ConnectionName(c), KindName(kind), JexMediaConnectionGetRemoteAddressText(c));
}

void JexMediaConnectionDisable(JexMediaConnection* c) {
  if (c == nullptr || !c->enabled) return;
  c->enabled = false;
  JexCriticalSectionEnter(&c->lock);
  int32_t kind = c->mediaKind;
  JexCriticalSectionLeave(&c->lock);
  JEX_LOG_DEBUG(MediaConnectionCategory(), "%s: %s connection to %s has been disabled",
                ConnectionName(c), KindName(kind), JexMediaConnectionGetRemoteAddressText(c));
}

void JexMediaConnectionStop(JexMediaConnection* c) {
  char text[256];
  // Taken before the stop, because the address is looked up only while the session is started, and
  // copied, because the cached string is cleared below.
  JexStrCopyBounded(text, JexMediaConnectionGetRemoteAddressText(c), sizeof text);
  // The session is stopped without the connection's lock held; the state is reset under it
  // afterwards.
  JexRtpSessionStop(&c->session, nullptr);
  JexCriticalSectionEnter(&c->lock);
  int32_t kind = c->mediaKind;
  JexCriticalSectionLeave(&c->lock);
  JEX_LOG_DEBUG(MediaConnectionCategory(), "%s: %s connection to %s has been stopped",
                ConnectionName(c), KindName(kind), text);
  JexCriticalSectionEnter(&c->lock);
  c->started = false;
  c->enabled = false;
  JexStringClear(&c->remoteAddressText);
  JexSampleWindowReset(&c->sendDelay);
  JexCriticalSectionLeave(&c->lock);
}

// Replaces the local codecs and then numbers them. A codec that was numbered earlier gets the same
// number back, as the payload type map is kept across calls.
bool JexMediaConnectionSetLocalReceiveMedia(JexMediaConnection* c,
                                            const JexVector<JexSharedPtr>* codecs) {
  JexCriticalSectionEnter(&c->lock);
  bool ok = JexConnectionSetCodecs(&c->localDescription, codecs);
  if (!ok)
    JEX_LOG_ERROR(MediaConnectionCategory(), "%s: Failure setting media vector of size %zu",
                  ConnectionName(c), (size_t)JexVectorGetSize(codecs));
  else
    JexMediaConnectionAssignPayloadTypes(c, c->remoteDescription);
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

// Rebuilds the local payload list in two passes; the caller holds the lock. Codecs the peer lists
// are numbered first, and those it does not list wait in aside, so they cannot take a number the
// peer uses. With local codecs A and B, where the peer lists only B as 96, B asks for 96 first and
// A gets its number afterwards; the new list then reads B, A.
void JexMediaConnectionAssignPayloadTypes(JexMediaConnection* c, const JexConnection* remote) {
  JexConnection* local = &c->localDescription;
  if (JexVectorIsEmpty(&local->payloads)) return;
  JexVector<JexPayloadEntry> list;
  JexVectorPayloadEntryConstructDefault(&list, c->allocator);
  JexVector<JexSharedPtr> aside;
  JexVectorSharedVoidPtrConstructDefault(&aside, c->allocator);
  // Asks the manager for a number, preferring remoteType, and records it in both the list and the
  // map. A codec for which no number is left drops out of the list.
  auto hand = [&](const JexSharedPtr* codec, uint32_t remoteType) {
    uint32_t type = JexPayloadTypeManagerGetPayloadType(&c->payloadTypeManager, codec, remoteType);
    if (type == JEX_PAYLOAD_TYPE_NONE) return;
    JexPayloadEntry e = {type, *codec};
    (void)JexVectorPayloadEntryPushBack(&list, &e);
    JexMapInsertResult<JexSharedPtr, uint32_t> ir;
    (void)JexMapCodecPayloadTypeInsert(&ir, &c->payloadTypes, codec, &type);
  };
  for (const JexPayloadEntry* p = local->payloads.begin; p != local->payloads.end; ++p) {
    auto* known = JexMapCodecPayloadTypeFind(&c->payloadTypes, &p->codec);
    // A number once given stays with its codec for the life of the connection, even if the peer
    // now lists a different one.
    if (known != JexMapCodecPayloadTypeEnd(&c->payloadTypes)) {
      JexPayloadEntry e = {known->value, p->codec};
      (void)JexVectorPayloadEntryPushBack(&list, &e);
      continue;
    }
    uint32_t remoteType = JEX_PAYLOAD_TYPE_NONE;
    // Without a remote description no codec is put aside; each is numbered in local order with no
    // preferred number.
    if (remote != nullptr) {
      const uint32_t* t = JexConnectionGetCodecPayloadType(remote, &p->codec);
      if (t == nullptr) {
        (void)JexVectorSharedVoidPtrPushBack(&aside, &p->codec);
        continue;
      }
      remoteType = *t;
    }
    hand(&p->codec, remoteType);
  }
  for (const JexSharedPtr* p = aside.begin; p != aside.end; ++p) hand(p, JEX_PAYLOAD_TYPE_NONE);
  (void)JexConnectionSetPayloads(local, &list);
  (void)JexRtpSessionUpdateLocalDescription(&c->session, local);
  JexVectorSharedVoidPtrDestruct(&aside);
  JexVectorPayloadEntryDestruct(&list);
  // The NACK bits are indexed by payload type, so they must be recomputed whenever the numbers
  // change.
  NoteNackPayloadTypes(c);
}

// Takes no lock, so it can be asked for each packet. Type 111 reads bit 47 of word 1; a type above
// 127 has no bit and gets the connection-wide figure.
bool JexMediaConnectionTakesNackFor(const JexMediaConnection* c, uint32_t payloadType) {
  if (payloadType > 127) return __atomic_load_n(&c->nackTaken, __ATOMIC_RELAXED);
  uint64_t word = __atomic_load_n(&c->nackPayloadTypes[payloadType / 64], __ATOMIC_RELAXED);
  return (word >> (payloadType % 64)) & 1u;
}

// ---------------------------------------------------------------------------
// Receive path and queries

bool JexMediaConnectionParseExtensionHeader(JexMediaConnection* c, const JexRtpPacket* packet,
                                            JexMediaPayload* payload) {
  // A peer's packets are alike: each kind of header that is not read is
  // logged with its first packet since the readers were installed, so that
  // a stream without one gives a line, not a line a packet.
  auto first = [c](uint32_t kind) {
    // True only the first time a kind is asked about, so the tests below both check and mark it.
    return JexRtpExtensionHeaderReaderTableFirstTold(&c->readers, kind);
  };
  // A packet without an extension is ordinary and returns true. Only a one-byte header that fails
  // to parse gives false.
  if (!packet->extensionFlag) {
    if (first(JEX_RTP_EXTENSION_TOLD_NONE))
      JEX_LOG_INFO(MediaConnectionCategory(),
                   "%s: RTP packet seq=%d ts=%lu from source %lu: no extension header (told once per "
                   "connection).",
                   ConnectionName(c), (int)packet->sequenceNumber,
                   (unsigned long)packet->timestamp, (unsigned long)packet->ssrc);
    return true;
  }
  // Every other profile, the two-byte form included, is passed over with the payload left
  // untouched.
  if (packet->extensionProfile != JEX_RTP_EXTENSION_PROFILE_ONE_BYTE) {
    if (first(JEX_RTP_EXTENSION_TOLD_PROFILE))
      JEX_LOG_INFO(MediaConnectionCategory(),
                   "%s: RTP packet seq=%d ts=%lu from source %lu: extension header has unknown "
                   "type %x (told once per connection).",
                   ConnectionName(c), (int)packet->sequenceNumber,
                   (unsigned long)packet->timestamp, (unsigned long)packet->ssrc,
                   (unsigned)packet->extensionProfile);
    return true;
  }
  if (!JexRtpExtensionHeaderParserParseExtension(&c->readers, &packet->extension, payload)) {
    if (first(JEX_RTP_EXTENSION_TOLD_UNPARSED))
      JEX_LOG_INFO(MediaConnectionCategory(),
                   "%s: RTP packet seq=%d ts=%lu from source %lu: unable to parse extension header "
                   "(told once per connection).",
                   ConnectionName(c), (int)packet->sequenceNumber,
                   (unsigned long)packet->timestamp, (unsigned long)packet->ssrc);
    return false;
  }
  return true;
}

// The whole set is stored, but only the RTCP marking is applied here, and only if it is not -1.
// The result is true whatever the session answers.
bool JexMediaConnectionSetQosMarkings(JexMediaConnection* c,
                                      const JexMediaConnectionPrecedence* precedence) {
  c->precedence = *precedence;
  if (precedence->rtcp != -1) (void)JexRtpSessionSetRtcpPrecedence(&c->session, precedence->rtcp);
  return true;
}

// Works the text out on first use and caches it until Connect or Stop clears it; "unknown" is
// cached in the same way. The pointer leads into the connection's own string, so a caller that
// needs it beyond the next change must copy it, as JexMediaConnectionStop does.
const char* JexMediaConnectionGetRemoteAddressText(JexMediaConnection* c) {
  JexCriticalSectionEnter(&c->lock);
  if (c->remoteAddressText.length == 0) {
    JexTransportAddress a;
    char text[128];
    JexStrCopyBounded(text, "unknown", sizeof text);
    if (c->session.started && JexRtpSessionGetActiveRtpDestination(&c->session, &a)) {
      // The plug-in handle points to a table of functions; an address without one, or whose table
      // lacks addressToString, is printed as a socket address.
      JexTransportPlugIn* t = a.plugIn != nullptr ? *a.plugIn : nullptr;
      if (t != nullptr && t->addressToString != nullptr)
        t->addressToString(a.plugIn, &a, text, sizeof text);
      else
        JexSocketAddressToString(&a.socketAddress, text, sizeof text);
      JexTransportAddressDestruct(&a);
    }
    (void)JexStringAssignCStr(&c->remoteAddressText, text);
  }
  const char* text = JexStringGetCStr(&c->remoteAddressText);
  JexCriticalSectionLeave(&c->lock);
  return text;
}

uint32_t JexMediaConnectionGetProfile(JexMediaConnection* c) {
  JexCriticalSectionEnter(&c->lock);
  uint32_t profile = c->localDescription.rtpProfile == JEX_RTP_PROFILE_AVPF ? 2 : 1;
  JexCriticalSectionLeave(&c->lock);
  return profile;
}

void JexMediaConnectionCountReceivedPacket(JexMediaConnection* c, const JexRtpPacket* packet) {
  (void)packet;
  // Relaxed order is enough for a count that no other data depends on.
  __atomic_add_fetch(&c->receivedPackets, 1, __ATOMIC_RELAXED);
}

bool JexMediaConnectionRemoveLocalSource(JexMediaConnection* c, uint32_t ssrc,
                                         const char* reason) {
  JexRtcpSession* rtcp = &c->session.rtcp;
  uint32_t receiver = 0;
  // The receiving source stays while it is the only local member, and the request still reports
  // success. With a second member present, the same call removes it.
  if (JexRtcpSessionGetLocalReceiverSsrc(rtcp, &receiver) && receiver == ssrc &&
      JexRtcpSessionGetLocalMemberCount(rtcp) < 2)
    return true;
  return JexRtcpSessionRemoveLocalMember(rtcp, ssrc, reason);
}

bool JexMediaConnectionByeLocalSsrc(JexMediaConnection* c, uint32_t ssrc, const char* reason) {
  return JexMediaConnectionRemoveLocalSource(c, ssrc, reason != nullptr ? reason : "");
}

// ---------------------------------------------------------------------------
// RTCP requests

bool JexMediaConnectionSendFir(JexMediaConnection* c, uint32_t ssrc) {
  // A request already pending for this source counts as success, so repeated calls do not add
  // another one.
  if (JexRtcpSessionIsFirPending(&c->session.rtcp, ssrc)) {
    JEX_LOG_DEBUG(MediaConnectionCategory(), "%s: Already sending FIR for source %lu",
                  ConnectionName(c), (unsigned long)ssrc);
    return true;
  }
  JEX_LOG_DEBUG(MediaConnectionCategory(), "%s: Sending FIR for source %lu", ConnectionName(c),
                (unsigned long)ssrc);
  if (!JexRtcpSessionSendFir(&c->session.rtcp, ssrc)) {
    JEX_LOG_ERROR(MediaConnectionCategory(), "%s: Sending FIR for source %lu failed",
                  ConnectionName(c), (unsigned long)ssrc);
    return false;
  }
  return true;
}

bool JexMediaConnectionClearFir(JexMediaConnection* c, uint32_t ssrc) {
  if (!JexRtcpSessionClearFir(&c->session.rtcp, ssrc)) {
    JEX_LOG_ERROR(MediaConnectionCategory(), "%s: Clearing FIR for source %lu failed",
                  ConnectionName(c), (unsigned long)ssrc);
    return false;
  }
  return true;
}

bool JexMediaConnectionIsFirPending(JexMediaConnection* c, uint32_t ssrc) {
  return JexRtcpSessionIsFirPending(&c->session.rtcp, ssrc);
}

bool JexMediaConnectionSendNack(JexMediaConnection* c, uint32_t ssrc, uint16_t sequence) {
  return JexRtcpSessionSendNack(&c->session.rtcp, ssrc, sequence);
}

bool JexMediaConnectionClearNack(JexMediaConnection* c, uint32_t ssrc, uint16_t sequence) {
  return JexRtcpSessionClearNack(&c->session.rtcp, ssrc, sequence);
}

bool JexMediaConnectionIsPacketNacked(JexMediaConnection* c, uint32_t ssrc, uint16_t sequence) {
  return JexRtcpSessionIsPacketNacked(&c->session.rtcp, ssrc, sequence);
}

bool JexMediaConnectionSetNackTracking(JexMediaConnection* c, uint32_t ssrc, uint64_t window) {
  return JexRtcpSessionSetNackTracking(&c->session.rtcp, ssrc, window);
}

// Reports true whatever the session answers, so a caller cannot tell whether there was anything to
// clear.
bool JexMediaConnectionClearSourceRequests(JexMediaConnection* c, uint32_t ssrc) {
  (void)JexRtcpSessionClearFeedback(&c->session.rtcp, ssrc);
  return true;
}

// The value is the RTCP session's loss fraction for the source, not a number of packets;
// JexMediaConnectionGetNackTotal gives that.
uint32_t JexMediaConnectionGetNackCount(JexMediaConnection* c, uint32_t ssrc) {
  return JexRtcpSessionGetLossFraction(&c->session.rtcp, ssrc);
}

uint64_t JexMediaConnectionGetNackTotal(JexMediaConnection* c, uint32_t ssrc) {
  return JexRtcpSessionGetNackedPacketCount(&c->session.rtcp, ssrc);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Path information

namespace {

bool AddressText(const JexTransportAddress* a, JexString* out) {
  char text[256];
  // Leaves an empty string if the formatter writes nothing.
  text[0] = 0;
  JexTransportPlugIn* t = a->plugIn != nullptr ? *a->plugIn : nullptr;
  if (t != nullptr && t->addressToString != nullptr)
    t->addressToString(a->plugIn, a, text, sizeof text);
  else
    JexSocketAddressToString(&a->socketAddress, text, sizeof text);
  return JexStringAssignCStr(out, text) != nullptr;
}

// Zeroes the record and then constructs every string, so it can be destructed whether or not Fill
// ran or succeeded. A string added to the record must be listed here and in
// JexMediaConnectionPathInfoDestruct.
void InfoConstruct(JexMediaConnectionPathInfo* info, const JexMediaConnection* c, int32_t component,
                   JexAllocator* allocator) {
  memset((void*)info, 0, sizeof *info);
  info->mediaIndex = c->mediaIndex;
  info->component = component;
  info->mediaKind = c->mediaKind;
  // Either stage still under way counts: candidates being gathered, or an ICE pair not yet
  // selected after Connect.
  info->pending = c->gathering || c->icePending;
  info->interfaceType = JEX_NETWORKINTERFACETYPE_NOTAPPLICABLE;
  for (JexString* s : {&info->localText, &info->secondRemoteText, &info->secondLocalText,
                       &info->remoteText, &info->interfaceName, &info->kindName,
                       &info->detailName})
    JexStringConstructDefault(s, allocator);
}

// Fails only when a text cannot be stored. If the interface list cannot be read or holds no match,
// the record is still good, with an empty name and the type left as not applicable.
bool Fill(JexMediaConnectionPathInfo* info, const JexTransportAddress* local,
          const JexTransportAddress* remote, JexAllocator* allocator) {
  if (!AddressText(local, &info->localText) || !AddressText(remote, &info->remoteText))
    return false;
  JexTransportPlugIn* t = local->plugIn != nullptr ? *local->plugIn : nullptr;
  if (t != nullptr) {
    const char* kind = t->getAddressType != nullptr ? t->getAddressType(local->plugIn) : nullptr;
    const char* detail = t->getName != nullptr ? t->getName(local->plugIn) : nullptr;
    if (JexStringAssignCStr(&info->kindName, kind != nullptr ? kind : "") == nullptr ||
        JexStringAssignCStr(&info->detailName, detail != nullptr ? detail : "") == nullptr)
      return false;
  }
  // The socket address is copied only if the flag says there is one; a plug-in address may have
  // just its text.
  if ((local->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0) {
    info->local = local->socketAddress;
    info->localPresent = 1;
  }
  if ((remote->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0) {
    info->remote = remote->socketAddress;
    info->remotePresent = 1;
  }
  info->active = 1;
  JexVector<JexNetworkInterface> interfaces;
  JexNetworkInterfaceVectorConstruct(&interfaces, allocator);
  if (info->localPresent && JexNetworkInterfaceGetInterfaces(&interfaces, allocator)) {
    for (const JexNetworkInterface* n = interfaces.begin; n != interfaces.end; ++n) {
      // The family is compared first, as it decides the length: 4 bytes for IPv4, 16 otherwise.
      // Ports play no part in the match.
      if (n->address.family != info->local.family ||
          memcmp(n->address.address, info->local.address,
                 info->local.family == JEX_SOCKETADDRESS_FAMILY_IPV4 ? 4 : 16) != 0)
        continue;
      info->interfaceType = n->type;
      (void)JexStringAssign(&info->interfaceName, &n->name);
      break;
    }
  }
  JexNetworkInterfaceVectorDestruct(&interfaces);
  return true;
}

// One component's record, appended. False when it cannot be built.
bool AppendPath(JexMediaConnection* c, JexVector<JexMediaConnectionPathInfo>* records,
                int32_t component) {
  JexMediaConnectionPathInfo info;
  InfoConstruct(&info, c, component, c->allocator);
  bool rtcp = component == JEX_COMPONENT_RTCP;
  JexTransportAddress local, remote;
  bool haveLocal = rtcp ? JexRtpSessionGetActiveRtcpReceiveAddress(&c->session, &local)
                        : JexRtpSessionGetActiveRtpReceiveAddress(&c->session, &local);
  bool haveRemote = rtcp ? JexRtpSessionGetActiveRtcpDestination(&c->session, &remote)
                         : JexRtpSessionGetActiveRtpDestination(&c->session, &remote);
  bool ok = true;
  // With only one end known, the record is still appended, with empty texts and active left at 0,
  // so the caller sees the component either way.
  if (haveLocal && haveRemote) ok = Fill(&info, &local, &remote, c->allocator);
  if (haveLocal) JexTransportAddressDestruct(&local);
  if (haveRemote) JexTransportAddressDestruct(&remote);
  if (ok) {
    JexMediaConnectionPathInfo* slot = nullptr;
    // Grows to 2 places, then doubles. On a failed allocation the vector keeps its old contents.
    if (records->end == records->capacityEnd) {
      JexSizeT size = JexVectorGetSize(records);
      JexSizeT capacity = size == 0 ? 2 : size * 2;
      auto* grown = (JexMediaConnectionPathInfo*)JexAllocatorAllocateArray(
          records->allocator, capacity, sizeof(JexMediaConnectionPathInfo));
      ok = grown != nullptr;
      if (ok) {
        // Records are moved bytewise and the old block is freed without destructing them, so the
        // strings have exactly one owner. This holds only while a record contains no pointer into
        // itself.
        if (size != 0) memcpy((void*)grown, records->begin, size * sizeof *grown);
        if (records->begin != nullptr)
          JexAllocatorDeallocateArray(records->allocator, records->begin,
                                      (JexSizeT)(records->capacityEnd - records->begin),
                                      sizeof *grown);
        records->begin = grown;
        records->end = grown + size;
        records->capacityEnd = grown + capacity;
      }
    }
    if (ok) {
      slot = records->end++;
      *slot = info;  // strings move with the record
      return true;
    }
  }
  // Reached only when the record was not appended; after a successful append its strings belong to
  // the vector.
  JexMediaConnectionPathInfoDestruct(&info);
  return false;
}

}  // namespace

extern "C" {

void JexMediaConnectionPathInfoDestruct(JexMediaConnectionPathInfo* info) {
  for (JexString* s : {&info->localText, &info->secondRemoteText, &info->secondLocalText,
                       &info->remoteText, &info->interfaceName, &info->kindName,
                       &info->detailName})
    JexStringDestruct(s);
}

// Destructs the records, then frees the block by its capacity rather than its size. The pointers
// end up null, so a second call finds nothing to do.
void JexMediaConnectionPathInfoVectorDestruct(JexVector<JexMediaConnectionPathInfo>* records) {
  for (JexMediaConnectionPathInfo* p = records->begin; p != records->end; ++p)
    JexMediaConnectionPathInfoDestruct(p);
  if (records->begin != nullptr)
    JexAllocatorDeallocateArray(records->allocator, records->begin,
                                (JexSizeT)(records->capacityEnd - records->begin),
                                sizeof(JexMediaConnectionPathInfo));
  records->begin = records->end = records->capacityEnd = nullptr;
}

int64_t JexMediaConnectionGetPathRoundTrip(JexMediaConnection* c) {
  // Without ICE there is no measurement; the largest value makes such a path compare as slower
  // than any measured one.
  if (!c->session.usesIce) return INT64_MAX;
  return JexIceMediaStreamGetSelectedRoundTrip(&c->session.ice, JEX_COMPONENT_RTP + 1);
}

// Appends the RTP record, then the RTCP one. If the second fails, the first stays in the vector,
// so the caller destructs the records after a false return too.
bool JexMediaConnectionGetTransportStats(JexMediaConnection* c,
                                         JexVector<JexMediaConnectionPathInfo>* records) {
  return AppendPath(c, records, JEX_COMPONENT_RTP) && AppendPath(c, records, JEX_COMPONENT_RTCP);
}

}  // extern "C"
