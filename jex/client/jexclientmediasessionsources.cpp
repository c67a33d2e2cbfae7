// The media session's source registry: local sources and their senders,
// remote sources and their receivers, indexed by source id and by SSRC;
// showing and hiding local sources.
#include <new>

#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientreceiver.h"
#include "jex/client/jexclientsender.h"

namespace {

// The key is the text of the id, so two different JexString objects with the same characters reach
// the same registry entry. Building it reads the id up to its terminating NUL, so the id must have
// a C string behind it.
std::string SourceKey(const JexString* id) { return std::string(JexStringGetCStr(id)); }

// A copy of the source in the session's allocator; null when out of memory.
JexSource* CopySource(JexAllocator* a, const JexSource* source) {
  void* memory = JexAllocatorAllocate(a, sizeof(JexSource));
  if (memory == nullptr) return nullptr;
  JexSource* copy = JexSourceConstructCopy((JexSource*)memory, source);
  // The memory and the object in it are two steps here: when the copy's construction fails the raw
  // block still has to go back, and the caller sees the same null as for a failed allocation.
  if (copy == nullptr) JexAllocatorDeallocate(a, memory, sizeof(JexSource));
  return copy;
}

// Counterpart of CopySource, and it must get the same allocator. Null is accepted, which lets the
// error paths below call it without knowing whether the copy was ever made.
void FreeSource(JexAllocator* a, JexSource* source) {
  if (source == nullptr) return;
  JexSourceDestruct(source);
  JexAllocatorDeallocate(a, source, sizeof(JexSource));
}

// Returns a constructed sender whose one construction use belongs to the caller, or null with the
// memory already given back. The connection pointer is passed on as it is; the caller gives up its
// own use afterwards.
JexClientSender* NewSender(JexClientMediaSession* s, const JexSource* source,
                           JexMediaConnection* connection, void* ownerData) {
  auto* sender = (JexClientSender*)JexAllocatorAllocate(s->allocator, sizeof(JexClientSender));
  if (sender == nullptr) return nullptr;
  if (JexClientSenderConstruct(sender, source, s, connection, ownerData, s->allocator) == nullptr) {
    JexAllocatorDeallocate(s->allocator, sender, sizeof *sender);
    return nullptr;
  }
  return sender;
}

// text names the participant: its sources' streams are played in sync.
JexClientRemoteHolder* NewHolder(JexClientMediaSession* s, void* ownerHandle, const char* text) {
  // The count starts at 1 for the registration that creates the holder, and each receiver adds its
  // own use. A source with two streams so reaches 3, falls to 2 when registration finishes, and
  // the owner is told when both receivers are gone. A null or empty text gives sync key 0.
  auto* h = (JexClientRemoteHolder*)JexAllocatorAllocate(s->allocator, sizeof(JexClientRemoteHolder));
  if (h != nullptr)
    *h = {s, ownerHandle, 1, text != nullptr && *text != '\0' ? JexClientAvSyncKey(text) : 0};
  return h;
}

void ReleaseHolder(JexClientRemoteHolder* h) {
  // Only the caller that brings the count to zero goes on, so the owner's callback runs at most
  // once for a holder. If the callback guard can't be entered the callback is skipped, but the
  // holder is freed all the same.
  if (__atomic_sub_fetch(&h->referenceCount, 1, __ATOMIC_ACQ_REL) != 0) return;
  JexClientMediaSession* s = h->session;
  if (s->onRemoteSourceRelease != nullptr && JexCallbackGuardEnter(&s->callbackGuard)) {
    s->onRemoteSourceRelease(s, h->ownerHandle, s->userData);
    JexCallbackGuardLeave(&s->callbackGuard);
  }
  JexAllocatorDeallocate(s->allocator, h, sizeof *h);
}

// Builds the receiver for one stream of the source; index must be below the stream count. The
// receiver gets its own copy of the source and its own use of the connection, so it can outlive
// the registry entry while somebody still holds it.
JexClientReceiver* NewReceiver(JexClientMediaSession* s, const JexSource* source, uint32_t index,
                               JexMediaConnection* connection, JexClientRemoteHolder* holder) {
  auto* r = (JexClientReceiver*)JexAllocatorAllocate(s->allocator, sizeof(JexClientReceiver));
  if (r == nullptr) return nullptr;
  // Zeroing comes before the first failure exit: when the source copy succeeds and the connection
  // copy fails, or the reverse, the cleanup must read defined pointers.
  memset(r, 0, sizeof *r);
  r->source = CopySource(s->allocator, source);
  if (r->source == nullptr ||
      JexMediaConnectionConstructCopy(&r->connection, &connection) == nullptr) {
    FreeSource(s->allocator, r->source);
    JexAllocatorDeallocate(s->allocator, r, sizeof *r);
    return nullptr;
  }
  r->ops = &JexClientSessionReceiverOps;
  r->registry = s->codecRegistry;
  r->session = s;
  r->streamIndex = index;
  r->ssrc = source->streams.begin[index].ssrc;
  // The name points into the receiver's own source copy, not into the caller's source, so it stays
  // valid for as long as the receiver keeps that copy.
  r->name = &r->source->name;
  if (!JexClientReceiverConstructState(r)) {
    JexMediaConnectionDestruct(&r->connection);
    FreeSource(s->allocator, r->source);
    JexAllocatorDeallocate(s->allocator, r, sizeof *r);
    return nullptr;
  }
  // The holder's use is taken last, once nothing can fail any more. The failure exits above
  // therefore have no count to undo, and a half-built receiver never sets off the owner's release
  // callback.
  __atomic_add_fetch(&holder->referenceCount, 1, __ATOMIC_ACQ_REL);
  r->holder = holder;
  r->referenceCount = 1;
  return r;
}

const JexSourceStream* Streams(const JexSource* source) {
  return source->streams.begin;
}
JexSizeT StreamCount(const JexSource* source) { return JexVectorGetSize(&source->streams); }

// Under the local-source lock.
bool InsertLocalSsrc(JexClientMediaSession* s, uint32_t ssrc, JexClientSender* sender) {
  auto& map = s->registry->localSsrcs;
  // Primary and secondary SSRCs share this one map, so a primary that equals another stream's
  // secondary is refused as well. On refusal neither the map nor the sender's count has changed.
  if (map.count(ssrc) != 0) {
    JEX_LOG_ERROR(JexClient, "SSRC %u already registered", ssrc);
    return false;
  }
  map.emplace(ssrc, sender);
  // Each map entry owns one use of the sender. A source with one stream and a secondary SSRC ends
  // up with three registry uses: one for the source id and two for the SSRCs.
  JexClientSenderAcquire(sender);
  return true;
}

// Under the local-source lock; the uses go to out.
void RemoveLocalSsrc(JexClientMediaSession* s, uint32_t ssrc, std::vector<JexClientSender*>* out) {
  auto it = s->registry->localSsrcs.find(ssrc);
  if (it == s->registry->localSsrcs.end()) return;
  // The entry's use moves to out instead of being released here, because a last release destroys
  // the sender and that has to wait until the lock is left. An SSRC that isn't in the map adds
  // nothing.
  out->push_back(it->second);
  s->registry->localSsrcs.erase(it);
}

// Takes out the SSRCs of the first count streams, whoever they are mapped to. A caller undoing a
// partial insertion must therefore pass the number of streams it really inserted, not the full
// count.
void RemoveLocalStreams(JexClientMediaSession* s, const JexSource* source, JexSizeT count,
                        std::vector<JexClientSender*>* out) {
  for (JexSizeT i = 0; i < count; ++i) {
    const JexSourceStream& st = Streams(source)[i];
    RemoveLocalSsrc(s, st.ssrc, out);
    if (st.hasSecondarySsrc) RemoveLocalSsrc(s, st.secondarySsrc, out);
  }
}

void ReleaseAll(const std::vector<JexClientSender*>& senders) {
  for (JexClientSender* x : senders) JexClientSenderRelease(x);
}

// All or nothing: either the id and all the SSRCs go in, or the registry is left as it was and
// false comes back. Insertion and rollback happen under one hold of the lock, so no lookup sees a
// partly registered source.
bool InsertLocalSource(JexClientMediaSession* s, const JexSource* source,
                       JexClientSender* sender) {
  std::string key = SourceKey(&source->id);
  std::vector<JexClientSender*> undone;
  bool ok = true;
  JexCriticalSectionEnter(&s->localSourceLock);
  auto& sources = s->registry->localSources;
  if (sources.count(key) != 0) {
    JEX_LOG_ERROR(JexClient, "Source %s already registered", key.c_str());
    ok = false;
  } else {
    sources.emplace(key, sender);
    JexClientSenderAcquire(sender);
    JexSizeT i = 0;
    for (; i < StreamCount(source); ++i) {
      const JexSourceStream& st = Streams(source)[i];
      if (!InsertLocalSsrc(s, st.ssrc, sender)) break;
      if (st.hasSecondarySsrc && !InsertLocalSsrc(s, st.secondarySsrc, sender)) {
        // The primary of this stream is already in the map, but the rollback below covers only the
        // streams before it, so it has to be taken out here.
        RemoveLocalSsrc(s, st.ssrc, &undone);
        break;
      }
    }
    if (i != StreamCount(source)) {
      // Only the first i streams are undone. With SSRCs 10, 20 and 30 where 20 belongs to another
      // source, the loop stops at i = 1 and only 10 is removed; going through all three would tear
      // 20 away from its rightful sender.
      RemoveLocalStreams(s, source, i, &undone);
      undone.push_back(sender);
      sources.erase(key);
      ok = false;
    }
  }
  JexCriticalSectionLeave(&s->localSourceLock);
  // The caller still has its construction use, so these releases can't be the sender's last.
  ReleaseAll(undone);
  return ok;
}

// Makes every stream of a registered source a local member of its
// connection's RTCP session with its SDES items (CNAME the local
// participant id on both SSRCs, NAME the source name on the primary), so
// that its reports and its goodbye leave from the start. Called after the
// local-source lock is released: the RTCP session's lock is never taken
// under it.
void NameLocalStreams(JexClientMediaSession* s, JexClientSender* sender) {
  if (sender->connection == nullptr) return;
  JexRtcpSession* rtcp = &sender->connection->session.rtcp;
  const char* cname = JexStringGetCStr(&s->localParticipantId);
  const JexString* name = &sender->source->name;
  for (JexSizeT i = 0; i < StreamCount(sender->source); ++i) {
    const JexSourceStream& st = Streams(sender->source)[i];
    // The chain stops at the first item that can't be set, so the rest of that stream's items are
    // left unset; the loop still goes on to the next stream. A failure is only logged and the
    // source stays registered. An empty source name sends no NAME item.
    bool ok = JexRtcpSessionSetLocalMemberSdesItem(rtcp, st.ssrc, 1, cname) &&
              (name->length == 0 ||
               JexRtcpSessionSetLocalMemberSdesItem(rtcp, st.ssrc, 2, JexStringGetCStr(name))) &&
              (!st.hasSecondarySsrc ||
               JexRtcpSessionSetLocalMemberSdesItem(rtcp, st.secondarySsrc, 1, cname));
    if (!ok)
      JEX_LOG_ERROR(JexClient, "Unable to set the RTCP SDES items of local source %s (ssrc %u)",
                    JexStringGetCStr(&sender->source->id), st.ssrc);
  }
}

// Gives up one shown sender's use of its connection; the last disables it.
void ReleaseConnectionUse(JexClientMediaSession* s, JexMediaConnection* connection) {
  JexCriticalSectionEnter(&s->connectionLock);
  for (auto& e : s->registry->connections) {
    // Entries already at zero are passed over, so a count never goes negative, for example after
    // all encoders were disabled and their counts cleared.
    if (e.connection != connection || e.shownSenders <= 0) continue;
    if (--e.shownSenders == 0) {
      // With two shown senders the first to hide takes the count from 2 to 1 and the connection
      // stays enabled; the second takes it to 0 and disables it. Doing this under the lock means
      // that a sender counted afterwards enables the connection after this call, not before it.
      JexMediaConnectionDisable(connection);
      JexCriticalSectionLeave(&s->connectionLock);
      return;
    }
  }
  JexCriticalSectionLeave(&s->connectionLock);
  // The bandwidth allocation runs here once it lands.
}

}  // namespace

extern "C" {

// The caller must already hold a use, or hold the lock of a map that does; otherwise the sender
// could be destroyed between finding it and counting it.
void JexClientSenderAcquire(JexClientSender* sender) {
  __atomic_add_fetch(&sender->referenceCount, 1, __ATOMIC_ACQ_REL);
}

void JexClientSenderRelease(JexClientSender* sender) {
  // Null is accepted, so callers can release the result of a failed lookup without a test.
  if (sender == nullptr || __atomic_sub_fetch(&sender->referenceCount, 1, __ATOMIC_ACQ_REL) != 0)
    return;
  // The allocator is read out first, because the sender that holds it is already destructed when
  // its memory is given back.
  JexAllocator* a = sender->allocator;
  JexClientSenderDestruct(sender);
  JexAllocatorDeallocate(a, sender, sizeof *sender);
}

void JexClientReceiverAcquire(JexClientReceiver* r) {
  __atomic_add_fetch(&r->referenceCount, 1, __ATOMIC_ACQ_REL);
}

void JexClientReceiverRelease(JexClientReceiver* r) {
  if (r == nullptr || __atomic_sub_fetch(&r->referenceCount, 1, __ATOMIC_ACQ_REL) != 0) return;
  JexClientMediaSession* s = r->session;
  JexClientReceiverDestructState(r);
  JexMediaConnectionDestruct(&r->connection);
  FreeSource(s->allocator, r->source);
  // The holder is read before the receiver's memory goes and released after it. The owner's
  // callback, which that release may run, so comes only when the receiver is completely gone. The
  // session has to outlive its receivers, since its allocator is used here.
  JexClientRemoteHolder* holder = (JexClientRemoteHolder*)r->holder;
  JexAllocatorDeallocate(s->allocator, r, sizeof *r);
  ReleaseHolder(holder);
}

bool JexSourceIsSecondarySsrc(const JexSource* source, uint32_t ssrc) {
  return JexSourceHasSecondarySsrc(source, ssrc);
}

// Result is 0 for success, 1 when no connection fits the source type, 2 when the id or an SSRC is
// already taken, and 3 when the sender can't be made. The returned pointer carries no use of its
// own: it rests on the registry's uses and is good only while the source stays registered.
JexClientSender* JexClientMediaSessionRegisterLocalSource(JexClientMediaSession* s,
                                                          const JexSource* source,
                                                          void* ownerData, unsigned* result) {
  unsigned scratch;
  if (result == nullptr) result = &scratch;
  JexMediaConnection* connection = JexClientMediaSessionFindConnection(s, source->type);
  if (connection == nullptr) {
    JEX_LOG_ERROR(JexClient, "Cannot find a matching media connection for %s",
                  JexSourceTypeGetName(source->type));
    *result = 1;
    return nullptr;
  }
  JexClientSender* sender = NewSender(s, source, connection, ownerData);
  // The lookup handed out a use of the connection, which is given back here on success and failure
  // alike, before the result is tested.
  JexMediaConnectionDestruct(&connection);
  if (sender == nullptr) {
    *result = 3;
    return nullptr;
  }
  bool ok = InsertLocalSource(s, source, sender);
  // The registry holds its own uses; the construction use goes here. A
  // failed insertion destroys the sender, which hands ownerData back.
  if (!ok) sender->ownerData = nullptr;
  JexClientSenderRelease(sender);
  if (!ok) {
    *result = 2;
    return nullptr;
  }
  NameLocalStreams(s, sender);
  JEX_LOG_INFO(JexClient, "Local source %s registered.", JexStringGetCStr(&source->id));
  *result = 0;
  return sender;
}

void JexClientMediaSessionUnregisterLocalSource(JexClientMediaSession* s,
                                                const JexString* sourceId) {
  std::vector<JexClientSender*> uses;
  JexClientSender* sender = nullptr;
  JexCriticalSectionEnter(&s->localSourceLock);
  auto it = s->registry->localSources.find(SourceKey(sourceId));
  if (it != s->registry->localSources.end()) {
    // The source map's use is not released with the entry but taken over by this function. It
    // keeps the sender alive through the goodbyes below, after the SSRC uses are gone.
    sender = it->second;
    s->registry->localSources.erase(it);
    RemoveLocalStreams(s, sender->source, StreamCount(sender->source), &uses);
  }
  JexCriticalSectionLeave(&s->localSourceLock);
  ReleaseAll(uses);
  if (sender == nullptr) return;
  // From here on new lookups no longer find the sender, so the goodbyes and the emptying of the
  // pacer run without the source lock. Where a stream has a secondary SSRC, that one says goodbye
  // before the primary.
  for (JexSizeT i = 0; i < StreamCount(sender->source); ++i) {
    const JexSourceStream& st = Streams(sender->source)[i];
    if (st.hasSecondarySsrc)
      JexMediaConnectionByeLocalSsrc(sender->connection, st.secondarySsrc, nullptr);
    JexMediaConnectionByeLocalSsrc(sender->connection, st.ssrc, nullptr);
    if (sender->delayClass < JEX_CLIENT_DELAYCLASS_COUNT)
      JexLeakyBucketRemovePackets(
          &s->shaper, JexLeakyBucketDelayToleranceFromClass((uint32_t)sender->delayClass), st.ssrc,
          0, 0);
  }
  // A sender that was never shown, or is hidden already, has no count on the connection to give
  // back.
  if (sender->shown) ReleaseConnectionUse(s, sender->connection);
  JEX_LOG_INFO(JexClient, "Local source %s unregistered.", JexStringGetCStr(sourceId));
  JexClientSenderRelease(sender);
}

void JexClientMediaSessionUnregisterAllLocalSources(JexClientMediaSession* s) {
  std::unordered_map<std::string, JexClientSender*> sources;
  std::unordered_map<uint32_t, JexClientSender*> ssrcs;
  JexCriticalSectionEnter(&s->localSourceLock);
  // Swapping empties both maps in one step under the lock, so no lookup finds an id without its
  // SSRCs. The releases, which may destroy senders, then work on the local maps with the lock
  // free.
  sources.swap(s->registry->localSources);
  ssrcs.swap(s->registry->localSsrcs);
  JexCriticalSectionLeave(&s->localSourceLock);
  // The SSRC uses go first; the source map's use keeps every sender alive for the loop after this
  // one, which still reads its connection.
  for (auto& [ssrc, sender] : ssrcs) JexClientSenderRelease(sender);
  for (auto& [id, sender] : sources) {
    JEX_LOG_INFO(JexClient, "Local source %s unregistered.", id.c_str());
    JexCriticalSectionEnter(&s->connectionLock);
    for (auto& e : s->registry->connections)
      if (e.connection == sender->connection) e.shownSenders = 0;
    JexCriticalSectionLeave(&s->connectionLock);
    JexMediaConnectionDisable(sender->connection);
    JexClientSenderRelease(sender);
  }
}

// The sender comes back with a use taken under the lock, so a concurrent unregister can't destroy
// it in the caller's hands. Each non-null result must be matched by one JexClientSenderRelease; an
// unknown id gives null.
JexClientSender* JexClientMediaSessionFindSender(JexClientMediaSession* s,
                                                 const JexString* sourceId) {
  JexClientSender* sender = nullptr;
  JexCriticalSectionEnter(&s->localSourceLock);
  auto it = s->registry->localSources.find(SourceKey(sourceId));
  if (it != s->registry->localSources.end()) {
    sender = it->second;
    JexClientSenderAcquire(sender);
  }
  JexCriticalSectionLeave(&s->localSourceLock);
  return sender;
}

JexClientSender* JexClientMediaSessionFindSenderBySsrc(JexClientMediaSession* s, uint32_t ssrc) {
  JexClientSender* sender = nullptr;
  JexCriticalSectionEnter(&s->localSourceLock);
  auto it = s->registry->localSsrcs.find(ssrc);
  if (it != s->registry->localSsrcs.end()) {
    sender = it->second;
    JexClientSenderAcquire(sender);
  }
  JexCriticalSectionLeave(&s->localSourceLock);
  return sender;
}

int JexClientMediaSessionGetSourceType(JexClientMediaSession* s, const JexString* sourceId) {
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  // The count constant lies outside the real source types and stands for an unknown id here, so
  // callers must test for it before using the value as a type.
  if (sender == nullptr) return JEX_SOURCETYPE_COUNT;
  int type = sender->source->type;
  JexClientSenderRelease(sender);
  return type;
}

int JexClientMediaSessionGetSourceDelayClass(JexClientMediaSession* s,
                                             const JexString* sourceId) {
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) return JEX_CLIENT_DELAYCLASS_None;
  int delayClass = sender->delayClass;
  JexClientSenderRelease(sender);
  return delayClass;
}

void JexClientMediaSessionEnableEncoder(JexClientMediaSession* s, const JexString* sourceId,
                                        const JexShowParams*) {
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) return;
  // The flag makes one sender count once: a second show of a source that is already shown changes
  // nothing, so a single hide is enough to give the connection back.
  if (!sender->shown) {
    sender->shown = true;
    JexCriticalSectionEnter(&s->connectionLock);
    for (auto& e : s->registry->connections)
      if (e.connection == sender->connection) ++e.shownSenders;
    JexCriticalSectionLeave(&s->connectionLock);
    JexMediaConnectionEnable(sender->connection);
  }
  JexClientSenderRelease(sender);
}

void JexClientMediaSessionDisableEncoder(JexClientMediaSession* s, const JexString* sourceId) {
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) {
    JEX_LOG_WARNING(JexClient, "Cannot find a sender for source: %s", JexStringGetCStr(sourceId));
    return;
  }
  if (sender->shown) {
    sender->shown = false;
    // Packets already waiting in the pacer are dropped, so that a hidden source falls silent at
    // once and not only after its queue has drained.
    if (sender->delayClass < JEX_CLIENT_DELAYCLASS_COUNT)
      JexLeakyBucketRemovePackets(
          &s->shaper, JexLeakyBucketDelayToleranceFromClass((uint32_t)sender->delayClass),
          Streams(sender->source)[0].ssrc, 0, 0);
    ReleaseConnectionUse(s, sender->connection);
  }
  JexClientSenderRelease(sender);
}

void JexClientMediaSessionDisableAllEncoders(JexClientMediaSession* s) {
  JexCriticalSectionEnter(&s->localSourceLock);
  for (auto& [id, sender] : s->registry->localSources) {
    // Clearing the flag together with the counts keeps both in step: a later hide or unregister of
    // this source finds it not shown and takes no use off a connection that others may have begun
    // to use since.
    sender->shown = false;
    // The connection lock is taken inside the local-source lock here. Code that holds the
    // connection lock must not take the local-source lock, or two threads could wait for each
    // other.
    JexCriticalSectionEnter(&s->connectionLock);
    for (auto& e : s->registry->connections)
      if (e.connection == sender->connection) e.shownSenders = 0;
    JexCriticalSectionLeave(&s->connectionLock);
    JexMediaConnectionDisable(sender->connection);
  }
  JexCriticalSectionLeave(&s->localSourceLock);
}

namespace {

// The connection's connected flag is written under its lock by the socket
// thread when ICE completes after the destinations were set; senders read
// it from the capture threads.
bool IsConnected_(JexMediaConnection* c) {
  JexCriticalSectionEnter(&c->lock);
  const bool connected = c->connected;
  JexCriticalSectionLeave(&c->lock);
  return connected;
}

// What a camera's or share's packets may wait in the pacer before its
// next picture is left out: an encoder that overshoots its rate (a key
// picture, a rate that just fell) would otherwise queue picture after
// picture behind the pacer, each later than the one before.
const int64_t kVideoBacklogMost = 150000000;

// Whether a video sender's next picture would wait in the pacer longer
// than that: what the pacer holds now, at the rate it sends.
bool VideoBacklogged_(JexClientMediaSession* s, JexClientSender* sender) {
  if (sender->delayClass != 1 && sender->delayClass != 2) return false;
  // The drain time covers the whole session's pacer, not just this sender's packets, so one
  // stream's backlog can hold back the pictures of another. Senders of other delay classes are
  // never held back here.
  return JexLeakyBucketGetQueueDrainTime(&s->shaper, JexTimeGetCurrentMonotonicTime()) >
         kVideoBacklogMost;
}

}  // namespace

uint32_t JexClientMediaSessionSendFrameEx(JexClientMediaSession* s, const JexString* sourceId,
                                          const void* frame) {
  uint32_t result;
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  // The order of the tests matters: each one relies on the one before, as the connection is read
  // only once there is a sender, and its flag only once there is a connection. A picture left out
  // for backlog never reaches the encoder, so later pictures don't depend on it, and the caller
  // sees the same Ok as for a sent one.
  if (sender == nullptr)
    result = JEX_CLIENT_SENDFRAME_NotRegistered;
  else if (sender->connection == nullptr)
    result = JEX_CLIENT_SENDFRAME_NoConnection;
  else if (!IsConnected_(sender->connection))
    result = JEX_CLIENT_SENDFRAME_NotConnected;
  else if (VideoBacklogged_(s, sender))
    result = JEX_CLIENT_SENDFRAME_Ok;  // left out for the rate: the picture after it comes
  else
    result = JexClientSenderEncode(sender, static_cast<const JexSharedPtr*>(frame));
  JexClientSenderRelease(sender);
  JEX_LOG_DEBUG(JexClient, "Source %s: Send frame: %s", JexStringGetCStr(sourceId),
                JexClientMediaSessionSendFrameResultText(result));
  return result;
}

void JexClientMediaSessionSetMaxEncodeBitRateSource(JexClientMediaSession* s,
                                                    const JexString* sourceId,
                                                    uint32_t bitsPerSecond) {
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) return;
  // The limit is kept in bits per second, while the log shows whole kilobits rounded down: 1500999
  // appears as 1500, and anything below 1000 as 0. An unknown source is ignored without a message.
  sender->maxEncodeBitRate = bitsPerSecond;
  JEX_LOG_DEBUG(JexClientBitRate, "Max encode bitrate set to %u kbps on source %s [%s]",
                bitsPerSecond / 1000, JexStringGetCStr(sourceId),
                JexStringGetCStr(&sender->source->name));
  JexClientSenderRelease(sender);
}

// Each item is a pair of key and value. Unknown keys are skipped, and for a repeated key the last
// value wins. Only a missing enable makes the call fail, and then no listener runs.
bool JexClientMediaSessionProcessShowHideLocalSource(JexClientMediaSession* s,
                                                     const JexString* sourceId, uint32_t,
                                                     const uint32_t (*items)[2], uint32_t count) {
  JexShowParams p;
  memset(&p, 0, sizeof p);
  bool haveEnable = false, haveWidth = false, haveHeight = false, haveMinWidth = false,
       haveMinHeight = false;
  uint32_t enable = 0, width = 0, height = 0, minWidth = 0, minHeight = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = items[i][1];
    switch (items[i][0]) {
      // Only the low byte counts: 1 means show, while 0x100 is cut to 0 and so means hide.
      case 1: haveEnable = true; enable = v & 0xFF; break;
      case 2: p.preference = v; p.flags |= JEX_SHOWPARAMETERS_Preference; break;
      case 3: haveWidth = true; width = v; break;
      case 4: haveHeight = true; height = v; break;
      case 5: p.frameRate = v; p.flags |= JEX_SHOWPARAMETERS_FrameRate; break;
      case 6: p.pixelRate = v; p.flags |= JEX_SHOWPARAMETERS_PixelRate; break;
      case 7: p.bandwidth = v; p.flags |= JEX_SHOWPARAMETERS_Bandwidth; break;
      case 8: haveMinWidth = true; minWidth = v; break;
      case 9: haveMinHeight = true; minHeight = v; break;
      case 10: p.minFrameRate = v; p.flags |= JEX_SHOWPARAMETERS_FrameRateRange; break;
      case 11: p.minPixelRate = v; p.flags |= JEX_SHOWPARAMETERS_PixelRateRange; break;
      case 12: p.minBandwidth = v; p.flags |= JEX_SHOWPARAMETERS_BandwidthRange; break;
      default: break;
    }
  }
  // A size is passed on only when both halves came. A width without a height leaves the flag clear
  // and the fields zero, so listeners must go by the flags and not by the values.
  if (haveWidth && haveHeight) {
    p.width = width;
    p.height = height;
    p.flags |= JEX_SHOWPARAMETERS_WindowSize;
  }
  if (haveMinWidth && haveMinHeight) {
    p.minWidth = minWidth;
    p.minHeight = minHeight;
    p.flags |= JEX_SHOWPARAMETERS_WindowSizeRange;
  }
  const char* id = JexStringGetCStr(sourceId);
  if (!haveEnable) {
    JEX_LOG_ERROR(JexClient, "Enable not present in media-session show for source %s", id);
    return false;
  }
  std::vector<JexClientListener> listeners;
  JexCriticalSectionEnter(&s->connectionLock);
  // The list is copied under the lock and called without it. A listener may therefore show or hide
  // a source, which takes the same lock, and a change to the list during the calls doesn't disturb
  // the loop.
  listeners = enable == 0 ? s->registry->hideListeners : s->registry->showListeners;
  JexCriticalSectionLeave(&s->connectionLock);
  if (enable == 0) {
    JEX_LOG_DEBUG(JexClient, "Received media-session hide for source %s", id);
    for (auto& l : listeners) ((JexClientSourceHideListener)l.function)(s, sourceId, l.userData);
    return true;
  }
  char text[512];
  JexSizeT n = 0;
  auto add = [&](const char* format, auto... values) {
    if (n < sizeof text) {
      // snprintf returns the length it wanted, not what it wrote. With n at 500 and 20 characters
      // to add, 11 fit plus the NUL, n becomes 520, and the test above turns later additions into
      // nothing; the text is cut but stays terminated.
      int w = snprintf(text + n, sizeof text - n, format, values...);
      if (w > 0) n += (JexSizeT)w;
    }
  };
  text[0] = 0;
  bool range = (p.flags & JEX_SHOWPARAMETERS_WindowSizeRange) != 0;
  if (p.flags & JEX_SHOWPARAMETERS_WindowSize) {
    if (range)
      add(", window size: [%ux%u, %ux%u]", (unsigned)p.minWidth, (unsigned)p.minHeight,
          (unsigned)p.width, (unsigned)p.height);
    else
      add(", window size: %ux%u", (unsigned)p.width, (unsigned)p.height);
  }
  auto pair = [&](uint32_t flag, uint32_t minFlag, const char* name, uint32_t v, uint32_t mv) {
    // A minimum without its maximum is left out of the log text, though it still reaches the
    // listeners in p. A frame rate of 30 with a minimum of 15 reads "frame rate: [15, 30]".
    if (!(p.flags & flag)) return;
    if (p.flags & minFlag)
      add(", %s: [%u, %u]", name, mv, v);
    else
      add(", %s: %u", name, v);
  };
  pair(JEX_SHOWPARAMETERS_FrameRate, JEX_SHOWPARAMETERS_FrameRateRange, "frame rate", p.frameRate,
       p.minFrameRate);
  pair(JEX_SHOWPARAMETERS_PixelRate, JEX_SHOWPARAMETERS_PixelRateRange, "pixel rate", p.pixelRate,
       p.minPixelRate);
  pair(JEX_SHOWPARAMETERS_Bandwidth, JEX_SHOWPARAMETERS_BandwidthRange, "bandwidth", p.bandwidth,
       p.minBandwidth);
  if (p.flags & JEX_SHOWPARAMETERS_Preference) add(", preference: %u", p.preference);
  JEX_LOG_DEBUG(JexClient, "Received media-session show for source %s%s", id, text);
  // The parameters live on this function's stack, so a listener that needs them after it returns
  // has to copy them.
  for (auto& l : listeners)
    ((JexClientSourceShowListener)l.function)(s, sourceId, &p, l.userData);
  return true;
}

// ---- Remote sources

}  // extern "C"

namespace {

// Under the remote-source lock; the receiver's use goes to out.
void RemoveRemoteSsrc(JexClientMediaSession* s, uint32_t ssrc,
                      std::vector<JexClientReceiver*>* out) {
  auto it = s->registry->remoteSsrcs.find(ssrc);
  if (it == s->registry->remoteSsrcs.end()) return;
  // The decoder cache links receivers without the map's knowledge, so the receiver leaves it
  // before its map use can go. A receiver with two SSRCs passes here once for each, the second
  // time already unlinked.
  JexClientDecoderCacheUnlink(s->registry, it->second);
  out->push_back(it->second);
  s->registry->remoteSsrcs.erase(it);
}

// A remote stream's retransmission SSRC, 0 when it has none. The
// conference's source records always carry a second SSRC and write 0 for a
// stream without retransmission (a standard peer's audio, a stack without
// rtx), which reads back flagged: keyed as an SSRC, the second such
// stream of the session would be refused as a clash and never received.
uint32_t RemoteResendSsrc(const JexSourceStream& st) {
  return st.hasSecondarySsrc ? st.secondarySsrc : 0;
}

void RemoveRemoteStreams(JexClientMediaSession* s, const JexSource* source, JexSizeT count,
                         std::vector<JexClientReceiver*>* out) {
  for (JexSizeT i = 0; i < count; ++i) {
    const JexSourceStream& st = Streams(source)[i];
    RemoveRemoteSsrc(s, st.ssrc, out);
    if (RemoteResendSsrc(st) != 0) RemoveRemoteSsrc(s, st.secondarySsrc, out);
  }
}

// Call it with the remote-source lock held. As with local SSRCs, primaries and retransmission
// SSRCs share one map, each entry owns one use of the receiver, and a refusal leaves both the map
// and the count unchanged.
bool InsertRemoteSsrc(JexClientMediaSession* s, uint32_t ssrc, JexClientReceiver* r) {
  auto& map = s->registry->remoteSsrcs;
  if (map.count(ssrc) != 0) {
    JEX_LOG_ERROR(JexClient, "SSRC %u already registered", ssrc);
    return false;
  }
  map.emplace(ssrc, r);
  JexClientReceiverAcquire(r);
  return true;
}

void ReleaseAll(const std::vector<JexClientReceiver*>& receivers) {
  for (JexClientReceiver* r : receivers) JexClientReceiverRelease(r);
}

// Works like InsertLocalSource, all or nothing under one hold of the lock, but makes one receiver
// for each stream where a local source has a single sender for all of them.
bool InsertRemoteSource(JexClientMediaSession* s, const JexSource* source,
                        JexMediaConnection* connection, const char* text,
                        JexClientRemoteHolder* holder) {
  (void)text;  // the holder keeps the participant's sync group
  std::string key = SourceKey(&source->id);
  std::vector<JexClientReceiver*> undone;
  bool ok = true;
  JexCriticalSectionEnter(&s->remoteSourceLock);
  auto& sources = s->registry->remoteSources;
  JexSource* copy = nullptr;
  JexMediaConnection* use = nullptr;
  if (sources.count(key) != 0) {
    JEX_LOG_ERROR(JexClient, "Source %s already registered", key.c_str());
    ok = false;
  } else if ((copy = CopySource(s->allocator, source)) == nullptr ||
             JexMediaConnectionConstructCopy(&use, &connection) == nullptr) {
    FreeSource(s->allocator, copy);
    ok = false;
  } else {
    // The entry holds plain pointers and frees nothing when erased. Whoever removes it must free
    // the source copy and give up the connection use by hand, as the rollback below and both
    // unregister functions do.
    sources.emplace(key, JexClientRemoteSourceEntry{copy, use});
    JexSizeT i = 0;
    for (; i < StreamCount(source); ++i) {
      const JexSourceStream& st = Streams(source)[i];
      JexClientReceiver* r = NewReceiver(s, source, (uint32_t)i, connection, holder);
      if (r == nullptr) break;
      bool inserted = InsertRemoteSsrc(s, st.ssrc, r);
      if (inserted && RemoteResendSsrc(st) != 0 && !InsertRemoteSsrc(s, st.secondarySsrc, r)) {
        RemoveRemoteSsrc(s, st.ssrc, &undone);
        inserted = false;
      }
      // The receiver goes on this list on success too. With a retransmission SSRC it has three
      // uses at this point, one from construction and two from the map; the release after the lock
      // leaves the map's two.
      undone.push_back(r);  // the construction use
      if (!inserted) break;
    }
    if (i != StreamCount(source)) {
      // The failing stream has already taken out whatever it inserted, so only the streams before
      // it are left to undo. This also keeps an SSRC that clashed with another source in that
      // source's hands.
      RemoveRemoteStreams(s, source, i, &undone);
      FreeSource(s->allocator, copy);
      JexMediaConnectionDestruct(&use);
      sources.erase(key);
      ok = false;
    }
  }
  JexCriticalSectionLeave(&s->remoteSourceLock);
  // Released outside the lock, since a last release frees the receiver and gives up its use of the
  // holder. The registration still has its own use of the holder, so the owner's callback can't
  // run from here.
  ReleaseAll(undone);
  return ok;
}

// A video stream heard before its source was registered lost the key
// picture its sender began with (a peer on a new media route sends at once,
// before the signalling names its sources); without a request the picture
// waits for the sender's next key picture, which may be seconds away.
void AskForLostKeyPictures(JexClientMediaSession* s, const JexSource* source) {
  JexMediaType media = JEX_MEDIATYPE_Audio;
  if (!JexSourceTypeGetMediaType(source->type, &media) || media != JEX_MEDIATYPE_Video) return;
  for (JexSizeT i = 0; i < StreamCount(source); ++i) {
    const uint32_t ssrc = Streams(source)[i].ssrc;
    // Asked for each primary SSRC on its own, so only streams that were really heard too early
    // cost their sender a key picture.
    if (!JexClientMediaSessionTakeUnknownSource(s, ssrc)) continue;
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(s, ssrc);
    // The lock was left after the insertion, so another thread may have unregistered the source in
    // between.
    if (r == nullptr) continue;
    JEX_LOG_INFO(JexClient,
                 "Source ID %u was heard before it was known: a key picture is asked for", ssrc);
    JexClientReceiverSendFir_(r);
    JexClientReceiverRelease(r);
  }
}

}  // namespace

extern "C" {

bool JexClientMediaSessionRegisterRemoteSource(JexClientMediaSession* s, const JexSource* source,
                                               const char* text, void* ownerHandle) {
  JexClientRemoteHolder* holder = NewHolder(s, ownerHandle, text);
  if (holder == nullptr) return false;
  bool ok = false;
  JexMediaConnection* connection = JexClientMediaSessionFindConnection(s, source->type);
  if (connection == nullptr) {
    JEX_LOG_ERROR(JexClient, "Cannot find a matching media connection for %s",
                  JexSourceTypeGetName(source->type));
  } else {
    ok = InsertRemoteSource(s, source, connection, text, holder);
    JexMediaConnectionDestruct(&connection);
    if (ok) JEX_LOG_INFO(JexClient, "Remote source %s registered.", JexStringGetCStr(&source->id));
  }
  // Without a registration the owner keeps its handle: every receiver has
  // gone again, so this operation holds the only use.
  if (!ok) {
    // The holder is freed directly and not through ReleaseHolder, which would run the owner's
    // release callback for a handle the owner still keeps.
    JexAllocatorDeallocate(s->allocator, holder, sizeof *holder);
    return false;
  }
  ReleaseHolder(holder);
  // This has to follow the insertion: the request goes out through the receiver, which is looked
  // up in the registry under the remote-source lock.
  AskForLostKeyPictures(s, source);
  return true;
}

void JexClientMediaSessionUnregisterRemoteSource(JexClientMediaSession* s,
                                                 const JexString* sourceId) {
  std::vector<JexClientReceiver*> uses;
  JexClientRemoteSourceEntry entry{nullptr, nullptr};
  JexCriticalSectionEnter(&s->remoteSourceLock);
  auto it = s->registry->remoteSources.find(SourceKey(sourceId));
  if (it != s->registry->remoteSources.end()) {
    entry = it->second;
    // The entry's source copy lists the SSRCs to take out, so it is freed only after this step.
    // The receivers have copies of their own and don't depend on it.
    RemoveRemoteStreams(s, entry.source, StreamCount(entry.source), &uses);
    s->registry->remoteSources.erase(it);
  }
  JexCriticalSectionLeave(&s->remoteSourceLock);
  if (entry.source == nullptr) return;
  JEX_LOG_INFO(JexClient, "Remote source %s unregistered.", JexStringGetCStr(sourceId));
  FreeSource(s->allocator, entry.source);
  JexMediaConnectionDestruct(&entry.connection);
  // Last, and without the lock, because the final release of the source's receivers may run the
  // owner's callback. A receiver that another thread still holds lives on until that thread
  // releases it.
  ReleaseAll(uses);
}

void JexClientMediaSessionUnregisterAllRemoteSources(JexClientMediaSession* s) {
  std::unordered_map<std::string, JexClientRemoteSourceEntry> sources;
  std::unordered_map<uint32_t, JexClientReceiver*> ssrcs;
  JexCriticalSectionEnter(&s->remoteSourceLock);
  sources.swap(s->registry->remoteSources);
  ssrcs.swap(s->registry->remoteSsrcs);
  // Each unlink has to move cacheOldest on, which ends the loop. The cache is emptied under the
  // same lock as the maps, so that it keeps no receiver that the releases below may free.
  while (s->registry->cacheOldest != nullptr)
    JexClientDecoderCacheUnlink(s->registry, s->registry->cacheOldest);
  JexCriticalSectionLeave(&s->remoteSourceLock);
  for (auto& [id, e] : sources) {
    FreeSource(s->allocator, e.source);
    JexMediaConnectionDestruct(&e.connection);
  }
  for (auto& [ssrc, r] : ssrcs) {
    JEX_LOG_INFO(JexClient, "Remote ssrc %u unregistered.", ssrc);
    JexClientReceiverRelease(r);
  }
}

// A retransmission SSRC maps to the same receiver as its primary. Without anySsrc such a match is
// refused, so a caller who wants a stream by its own SSRC isn't handed one for its resend number.
// A non-null result carries a use that the caller must release.
static JexClientReceiver* FindReceiver(JexClientMediaSession* s, uint32_t ssrc, bool anySsrc) {
  JexClientReceiver* r = nullptr;
  JexCriticalSectionEnter(&s->remoteSourceLock);
  auto it = s->registry->remoteSsrcs.find(ssrc);
  if (it != s->registry->remoteSsrcs.end() &&
      (anySsrc || !JexSourceIsSecondarySsrc(it->second->source, ssrc))) {
    r = it->second;
    JexClientReceiverAcquire(r);
  }
  JexCriticalSectionLeave(&s->remoteSourceLock);
  return r;
}

JexClientReceiver* JexClientMediaSessionFindReceiver(JexClientMediaSession* s, uint32_t ssrc) {
  return FindReceiver(s, ssrc, false);
}

JexClientReceiver* JexClientMediaSessionFindReceiverAnySsrc(JexClientMediaSession* s,
                                                            uint32_t ssrc) {
  return FindReceiver(s, ssrc, true);
}

// Finds a receiver by source id and stream name where the SSRC isn't known to the caller. Both
// lookups happen under one hold of the lock, so the stream chosen from the source still matches
// the SSRC map. The caller must release a non-null result.
JexClientReceiver* JexClientMediaSessionFindReceiverBySourceExtension(
    JexClientMediaSession* s, const char* sourceIdExtension, const char* streamNameExtension) {
  if (sourceIdExtension == nullptr) return nullptr;
  JexClientReceiver* r = nullptr;
  JexCriticalSectionEnter(&s->remoteSourceLock);
  auto it = s->registry->remoteSources.find(sourceIdExtension);
  if (it != s->registry->remoteSources.end()) {
    const JexSource* source = it->second.source;
    const JexSourceStream* chosen = nullptr;
    // With a single stream the name isn't needed and isn't checked, even when one is given. With
    // several, the name must equal a stream's rid exactly and the first match wins; a missing or
    // unknown name gives null, not a guess.
    if (StreamCount(source) == 1) {
      chosen = &Streams(source)[0];
    } else if (streamNameExtension != nullptr) {
      for (JexSizeT i = 0; i < StreamCount(source) && chosen == nullptr; ++i)
        if (strcmp(JexStringGetCStr(&Streams(source)[i].rid), streamNameExtension) == 0)
          chosen = &Streams(source)[i];
    }
    if (chosen != nullptr) {
      auto found = s->registry->remoteSsrcs.find(chosen->ssrc);
      if (found != s->registry->remoteSsrcs.end()) {
        r = found->second;
        JexClientReceiverAcquire(r);
      }
    }
  }
  JexCriticalSectionLeave(&s->remoteSourceLock);
  return r;
}

}  // extern "C"
