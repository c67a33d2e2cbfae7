// The media session's decoder cache: the decoders of remote video streams
// that stopped sending are freed at the next packet of any video stream.
// The links live in the receivers, so a packet allocates nothing.
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientmediasession_impl.h"

void JexClientDecoderCacheUnlink(JexClientSourceRegistry* g, JexClientReceiver* r) {
  if (!r->cached) return;
  (r->cachePrevious != nullptr ? r->cachePrevious->cacheNext : g->cacheOldest) = r->cacheNext;
  (r->cacheNext != nullptr ? r->cacheNext->cachePrevious : g->cacheNewest) = r->cachePrevious;
  r->cachePrevious = r->cacheNext = nullptr;
  r->cached = false;
  g->cacheCount--;
}

extern "C" {


JexSizeT JexClientMediaSessionGetDecoderCacheCount(JexClientMediaSession* s) {
  JexCriticalSectionEnter(&s->remoteSourceLock);
  JexSizeT n = s->registry->cacheCount;
  JexCriticalSectionLeave(&s->remoteSourceLock);
  return n;
}

void JexClientMediaSessionUpdateDecoderLruCache(JexClientMediaSession* s, JexClientReceiver* r,
                                                int64_t now) {
  if (r->source->type != JEX_SOURCETYPE_InteractiveVideo &&
      r->source->type != JEX_SOURCETYPE_NoninteractiveVideo)
    return;
  JexClientSourceRegistry* g = s->registry;
  // Evictions are rare: only they allocate.
  std::vector<JexClientReceiver*> evicted;
  JexCriticalSectionEnter(&s->remoteSourceLock);
  r->lastPacketTime = now;
  JexClientDecoderCacheUnlink(g, r);
  r->cachePrevious = g->cacheNewest;
  r->cacheNext = nullptr;
  (g->cacheNewest != nullptr ? g->cacheNewest->cacheNext : g->cacheOldest) = r;
  g->cacheNewest = r;
  r->cached = true;
  g->cacheCount++;
  while (g->cacheOldest != nullptr &&
         (int64_t)((uint64_t)now - (uint64_t)g->cacheOldest->lastPacketTime) > s->decoderExpiry) {
    JexClientReceiver* old = g->cacheOldest;
    int64_t age = (int64_t)((uint64_t)now - (uint64_t)old->lastPacketTime);
    JEX_LOG_INFO(JexClient,
                 "Destroying decoder for source %s (%s): last packet was %lld.%09ld s ago, older "
                 "than decoder expiry time %lld.%09ld s.",
                 JexStringGetCStr(&old->source->id), JexStringGetCStr(&old->source->name),
                 (long long)(age / 1000000000), (long)(age % 1000000000),
                 (long long)(s->decoderExpiry / 1000000000), (long)(s->decoderExpiry % 1000000000));
    JexClientDecoderCacheUnlink(g, old);
    try {
      evicted.push_back(old);
      JexClientReceiverAcquire(old);
    } catch (...) {
      // Out of memory: the decoder stays until the next packet.
    }
  }
  JexCriticalSectionLeave(&s->remoteSourceLock);
  for (JexClientReceiver* old : evicted) {
    JexClientReceiverClearDecoder(old);
    JexClientReceiverRelease(old);
  }
}

}  // extern "C"
