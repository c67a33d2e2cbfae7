#include "jex/video/vp9/plugin/client/jexvp9svcdecoderplugin.h"

#include <string.h>

#include "jex/os/jextime.h"
#include "jex/utils/jexinittable.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeconvert.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/plugin/client/jexvideoencoderplugin.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"
#include "jex/video/vp9/payload/jexvp9payload.h"

namespace {

const char kGroups[] = "Codec,Video,VP9";
JexLogCategory g_encoder = JEX_LOGCATEGORY_INVALID;
JexLogCategory g_decoder = JEX_LOGCATEGORY_INVALID;
JexLogCategory g_nack = JEX_LOGCATEGORY_INVALID;
int32_t g_count = 0;

JexLogCategory Lookup_(JexLogCategory* slot, const char* name, const char* description) {
  return JexVideoPlugInLookupCategory(slot, name, description, kGroups);
}

bool CategoriesInitialize_(void) {
  return Lookup_(&g_encoder, "JexVp9SvcEncoderPlugIn", "Plug-in for encoding VP9 video") !=
             JEX_LOGCATEGORY_INVALID &&
         JexVp9SvcDecoderPlugInGetLogCategory() != JEX_LOGCATEGORY_INVALID &&
         JexVp9SvcDecoderPlugInNackGetLogCategory() != JEX_LOGCATEGORY_INVALID;
}
void CategoriesUninitialize_(void) {}

const JexInitTableEntry kTable[] = {
    {JexVp9DecoderInitialize, JexVp9DecoderUninitialize, "JexVp9Decoder"},
    {JexVp9PayloadInitialize, JexVp9PayloadUninitialize, "JexVp9Payload"},
    {JexVideoClientPlugInInitialize, JexVideoClientPlugInUninitialize, "JexVideoClientPlugIn"},
    {CategoriesInitialize_, CategoriesUninitialize_, "JexVp9ClientPlugIn"},
};

#define LOG(level, ...) JEX_LOG(level, JexVp9SvcDecoderPlugInGetLogCategory(), __VA_ARGS__)
#define NACK_LOG(level, ...) JEX_LOG(level, JexVp9SvcDecoderPlugInNackGetLogCategory(), __VA_ARGS__)

const uint8_t kMaxLevel = 7;

extern const JexDecoderRecord kRecord;

JexClientReceiver* Receiver_(JexVp9SvcDecoderPlugIn* d) {
  return (JexClientReceiver*)d->base.header.owner;
}
bool After_(uint16_t a, uint16_t b) { return (int16_t)(a - b) > 0; }
void Lock_(JexVp9SvcDecoderPlugIn* d) { JexCriticalSectionEnter(&d->base.lock); }
void Unlock_(JexVp9SvcDecoderPlugIn* d) { JexCriticalSectionLeave(&d->base.lock); }
char L_(const JexVideoDecoderCacheEntry* e) { return JexVideoDecoderLayerLetter(e->d); }
char T_(const JexVideoDecoderCacheEntry* e) { return JexVideoDecoderLevelLetter(e); }

void PacketNeeded_(JexVideoPacketTracker* tracker, uint16_t seq) {
  auto* d = (JexVp9SvcDecoderPlugIn*)tracker->owner;
  // A sender that takes no requests is not asked.
  if (!d->base.repairAllowed) return;
  NACK_LOG(JEX_LOGLEVEL_DEBUG, "VP9 tracker indicated RTP packet %u needed for source %u",
           (unsigned)seq, d->base.sourceId);
  JexClientReceiverSendNack(Receiver_(d), seq);
}

// A packet asked for before and still missing: asked again afresh.
void PacketNeededAgain_(JexVideoPacketTracker* tracker, uint16_t seq) {
  auto* d = (JexVp9SvcDecoderPlugIn*)tracker->owner;
  NACK_LOG(JEX_LOGLEVEL_DEBUG, "VP9 tracker indicated RTP packet %u still needed for source %u",
           (unsigned)seq, d->base.sourceId);
  JexVideoDecoderAskAgain(&d->base, seq);
}

void PacketNotNeeded_(JexVideoPacketTracker* tracker, uint16_t seq, int reason) {
  auto* d = (JexVp9SvcDecoderPlugIn*)tracker->owner;
  NACK_LOG(JEX_LOGLEVEL_DEBUG, "VP9 tracker indicated RTP packet %u not needed for source %u: %s.%s",
           (unsigned)seq, d->base.sourceId, JexVideoPacketTrackerGetStateName(reason),
           reason == JEX_VPT_PURGED ? "  Requesting Intra." : "");
  if (reason == JEX_VPT_RECEIVED) return;
  JexClientReceiverClearNack(Receiver_(d), seq);
  if (reason == JEX_VPT_PURGED) JexVideoDecoderRequestIntra(&d->base);
}

void TrackPacket_(JexVp9SvcDecoderPlugIn* d, const JexRtpPacket* packet,
                  const JexDataBuffer* payload, bool* retransmission) {
  JexVp9PayloadDescriptor pd;
  uint16_t seq = packet->sequenceNumber;
  bool parsed = JexVp9PayloadDescriptorParse(&pd, payload) != nullptr;
  bool info = parsed && pd.L && !(pd.F && !pd.I);
  if (!parsed)
    NACK_LOG(JEX_LOGLEVEL_DEBUG,
             "Tracking (with no info) VP9 packet rtpSeq %d received for source %u: cannot parse the "
             "RTP payload descriptor.",
             (int)seq, d->base.sourceId);
  else if (!info)
    NACK_LOG(JEX_LOGLEVEL_DEBUG,
             "Tracking (with no info) VP9 packet rtpSeq %d received for source %u: required running "
             "indices are not set: F=%d, L=%d, I=%d",
             (int)seq, d->base.sourceId, (int)pd.F, (int)pd.L, (int)pd.I);
  // After an outage the packet starts the tracking afresh: the gap behind
  // it is not asked for, a key picture is.
  const bool keyStart = parsed && pd.B && !pd.P && pd.sid == 0;
  if (JexVideoDecoderResumesAfterOutage(&d->base, &d->tracker.base, seq, packet->timestamp,
                                        keyStart, &d->config)) {
    JexVp9PacketTrackerReset(&d->tracker, true, false);
    d->tracker.base.resumed = 1;
  }
  bool ok;
  if (info) {
    NACK_LOG(JEX_LOGLEVEL_DEBUG,
             "Tracking VP9 packet rtpSeq %d received for source %u: (%s) t %d, d %d, pid %d, tl0 "
             "%d%s%s%s%s",
             (int)seq, d->base.sourceId, pd.F ? "flexible mode" : "non-flexible mode", (int)pd.tid,
             (int)pd.sid, (int)pd.pictureId, (int)pd.tl0PicIdx, pd.B ? ", frame S" : "",
             pd.E ? ", frame E" : "", packet->marker ? ", pic E" : "", pd.P ? "" : ", Intra");
    ok = JexVp9PacketTrackerPacketReceived(&d->tracker, seq, 0, packet->timestamp, packet->marker,
                                           &pd, retransmission);
  } else {
    bool begin = parsed && pd.B;
    ok = JexVideoPacketTrackerPacketReceivedWithNoInfo(&d->tracker.base, seq, 0, packet->timestamp,
                                                       parsed && !pd.P, begin, packet->marker,
                                                       retransmission);
  }
  if (!ok) {
    NACK_LOG(JEX_LOGLEVEL_DEBUG,
             "Tracker reported inconsistency while tracking VP9 packet rtpSeq %d received for "
             "source %u.  Requesting Intra.",
             (int)seq, d->base.sourceId);
    JexVideoDecoderRequestIntra(&d->base);
  }
}

// Lock held: the repair timing moved on to now, as for every codec, then
// what was not repaired in time given up, so that the completed position
// of the tracker moves past it.
void UpdateRepair_(JexVp9SvcDecoderPlugIn* d, int64_t now) {
  JexVideoDecoderUpdateRepair(&d->base, &d->tracker.base, now, &d->config, PacketNeededAgain_);
  // Given up once the last ask's answer is due, not at the deadline of the
  // pictures waiting for it: a base-layer packet repaired late still saves
  // asking for a key picture.
  d->tracker.repairDeadline = JexVideoDecoderGetRepairWindow(&d->base);
  JexVp9PacketTrackerExpire(&d->tracker, now);
}

void FlushOnJump_(JexVideoDecoderPlugIn* b) {
  auto* d = (JexVp9SvcDecoderPlugIn*)b;
  JexVp9DecoderFrameReset(&d->decoder);
  memset(d->decodedPid, 0, sizeof d->decodedPid);
}

uint32_t DescriptorLength_(const JexDataBuffer* payload) {
  JexVp9PayloadDescriptor pd;
  return JexVp9PayloadDescriptorParse(&pd, payload) == nullptr ? 0 : pd.length;
}

void RequestIntraAfterValidation_(JexVp9SvcDecoderPlugIn* d, uint16_t seq) {
  LOG(JEX_LOGLEVEL_INFO,
      "Discarded L0 packet %d from source %u due to validation failure: requesting intra.",
      (int)seq, d->base.sourceId);
  JexVideoDecoderRequestIntra(&d->base);
}

JexVideoDecoderCacheEntry* ValidateAndCache_(JexVp9SvcDecoderPlugIn* d, const JexRtpPacket* packet,
                                             const JexDataBuffer* payload,
                                             const JexVp9PayloadDescriptor* pd, int64_t arrival) {
  JexVideoDecoderPlugIn* b = &d->base;
  uint16_t seq = packet->sequenceNumber;
  uint32_t ts = packet->timestamp;
  uint8_t tid = pd->L ? pd->tid : 0, sid = pd->L ? pd->sid : 0;
  uint8_t tl0 = pd->L ? pd->tl0PicIdx : 0;
  if (!pd->L)
    LOG(JEX_LOGLEVEL_INFO, "RTP packet seq=%d ts=%lu from source %u: no layer information, assuming L0.",
        (int)seq, (unsigned long)ts, b->sourceId);
  bool intra = !pd->P;
  if (intra && tid != 0) {
    LOG(JEX_LOGLEVEL_INFO,
        "Discarding RTP packet seq=%d ts=%lu from source %u: intra packet temporal level %d != 0",
        (int)seq, (unsigned long)ts, b->sourceId, (int)tid);
    RequestIntraAfterValidation_(d, seq);
    return nullptr;
  }
  if (tid > kMaxLevel) {
    LOG(JEX_LOGLEVEL_INFO,
        "Discarding RTP packet seq=%d ts=%lu from source %u: packet temporal level %d too big "
        "(max %d)",
        (int)seq, (unsigned long)ts, b->sourceId, (int)tid, (int)kMaxLevel);
    return nullptr;
  }
  if (sid >= b->maxSpatialLayers) {
    LOG(JEX_LOGLEVEL_INFO,
        "Discarding RTP packet seq=%d ts=%lu from source %u: spatial layer %d beyond the %u "
        "supported",
        (int)seq, (unsigned long)ts, b->sourceId, (int)sid, b->maxSpatialLayers);
    return nullptr;
  }
  JexVideoDecoderCacheEntry* e = JexVideoDecoderGetCacheEntry(b, seq);
  if (e->valid && e->seq == seq) {
    LOG(JEX_LOGLEVEL_DEBUG, "Received retransmission of RTP seq %d from source %u; ignoring.",
        (int)seq, b->sourceId);
    return nullptr;
  }
  JexVideoDecoderCheckAndPurgeCacheEntry(b, e, seq);
  bool ok = JexVideoDecoderUpdateCachePosition(b, seq, ts, intra, FlushOnJump_) &&
            JexVideoDecoderCacheEntryCacheEntryAssignValues(
                e, payload, ts, seq, intra, 0, tl0, pd->L && !pd->F, tid, sid, 0, pd->L, 0, pd->d,
                packet->marker, pd->B, pd->E, true, JEX_VIDEODECODER_NO_SS, pd->B, pd->E, arrival);
  if (!ok) {
    if (tid == 0) RequestIntraAfterValidation_(d, seq);
    return nullptr;
  }
  e->descriptorLength = pd->length;
  if (pd->V) {
    if (tid != 0) {
      LOG(JEX_LOGLEVEL_WARNING,
          "Invalid bitstream, SS data present when tLevel != 0. Ignoring the SS data for RTP "
          "packet seq=%d ts=%lu from source %u",
          (int)seq, (unsigned long)ts, b->sourceId);
    } else if (d->currentSs >= 0 && (int32_t)d->ssWrite == d->currentSs) {
      // The next write would overwrite the structure in force.
      LOG(JEX_LOGLEVEL_INFO,
          "Too many outstanding SS data! RTP packet seq=%d ts=%lu from source %u: more than %d SS "
          "data in the queue",
          (int)seq, (unsigned long)ts, b->sourceId, JEX_VP9SVC_SS_RING);
      JexVideoDecoderCheckAndPurgeCacheEntry(b, e, seq);
      e->valid = false;
      RequestIntraAfterValidation_(d, seq);
      return nullptr;
    } else {
      JexVp9SvcStructure* ss = &d->ssRing[d->ssWrite];
      memset(ss, 0, sizeof *ss);
      ss->pictureId = pd->I ? pd->pictureId : 0;
      ss->maxPictureId = pd->pictureIdMask;
      ss->groupSize = pd->groupSize;
      for (uint32_t g = 0; g < pd->groupSize && g < JEX_VP9_PD_MAX_GROUP_SIZE; ++g) {
        ss->refCount[g] = pd->groupR[g] > JEX_VP9_PD_MAX_REFERENCES ? JEX_VP9_PD_MAX_REFERENCES : pd->groupR[g];
        memcpy(ss->refs[g], pd->groupPDiff[g], sizeof ss->refs[g]);
      }
      e->ssIndex = (uint8_t)d->ssWrite;
      d->ssWrite = (d->ssWrite + 1) % JEX_VP9SVC_SS_RING;
    }
  }
  JexVp9SvcPictureInfo* info = &d->pictureInfo[seq % JEX_VIDEODECODER_CACHE_SIZE];
  info->pictureId = pd->I ? pd->pictureId : 0xFFFF;
  info->maxPictureId = pd->pictureIdMask;
  info->refCount = 0;
  if (!intra && pd->F && pd->I) {
    // The parser refuses more than three references; the count is bounded
    // again here so that a record never reads past its list.
    info->refCount = pd->pDiffCount > JEX_VP9_PD_MAX_REFERENCES ? JEX_VP9_PD_MAX_REFERENCES : pd->pDiffCount;
    memcpy(info->refs, pd->pDiff, info->refCount);
  }
  if (intra && pd->B && (!b->layerBeginSeen[sid] || After_(seq, b->layerBeginSeq[sid]))) {
    b->layerBeginSeen[sid] = true;
    b->layerBeginSeq[sid] = seq;
    if (sid == 0) b->intraCachedAt = arrival;
  }
  LOG(JEX_LOGLEVEL_DEBUG, "Received %c%c RTP packet seq=%d %sts=%lu length=%lu from source %u.", L_(e),
      T_(e), (int)seq, pd->B ? (pd->E ? "(S, E) " : "(S) ") : (pd->E ? "(E) " : ""),
      (unsigned long)ts, (unsigned long)payload->length, b->sourceId);
  return e;
}

bool PidDecoded_(const JexVp9SvcDecoderPlugIn* d, uint8_t layer, uint32_t pid) {
  uint32_t bit = pid % JEX_VP9SVC_PID_BITS;
  return (d->decodedPid[layer][bit / 8] >> (bit % 8)) & 1;
}

void SetPid_(JexVp9SvcDecoderPlugIn* d, uint8_t layer, uint32_t pid, bool on) {
  uint32_t bit = pid % JEX_VP9SVC_PID_BITS;
  if (on)
    d->decodedPid[layer][bit / 8] |= (uint8_t)(1u << (bit % 8));
  else
    d->decodedPid[layer][bit / 8] &= (uint8_t)~(1u << (bit % 8));
}

// True when every picture e refers to has been decoded on its layer.
// The references of a picture: its own list (flexible mode) or those of
// its position in the current scalability structure's picture group, which
// *position gives (-1 for its own list or where no structure applies).
// Changes nothing.
uint32_t PictureReferences_(const JexVp9SvcDecoderPlugIn* d, const JexVp9SvcPictureInfo* info,
                            const uint8_t** refs, int32_t* position) {
  *refs = info->refs;
  *position = -1;
  if (info->refCount > 0 || d->currentSs < 0) return info->refCount;
  const JexVp9SvcStructure* ss = &d->ssRing[d->currentSs];
  if (ss->groupSize == 0) return 0;
  uint32_t pid = info->pictureId;
  if (pid < ss->pictureId) pid += (uint32_t)info->maxPictureId + 1;
  const uint32_t g = (pid - ss->pictureId) % ss->groupSize;
  *position = (int32_t)g;
  *refs = ss->refs[g];
  return ss->refCount[g];
}

bool ReferencesPresent_(JexVp9SvcDecoderPlugIn* d, const JexVideoDecoderCacheEntry* e, bool* known) {
  const JexVp9SvcPictureInfo* info = &d->pictureInfo[e->seq % JEX_VIDEODECODER_CACHE_SIZE];
  *known = false;
  if (e->intra || info->pictureId == 0xFFFF) return true;
  uint32_t modulus = (uint32_t)info->maxPictureId + 1;
  bool flexible = info->refCount > 0;
  const uint8_t* refs;
  int32_t position;
  uint32_t count = PictureReferences_(d, info, &refs, &position);
  // A picture group's first picture moves the structure's count on to it.
  if (position == 0) d->ssRing[d->currentSs].pictureId = info->pictureId;
  if (count == 0) return true;
  *known = true;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t ref = (info->pictureId + modulus - refs[i]) % modulus;
    if (e->d >= JEX_VP9SVC_LAYERS || !PidDecoded_(d, e->d, ref)) {
      LOG(JEX_LOGLEVEL_DEBUG,
          "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: the required ref pic "
          "with PID = %d (PIDDIFF = %d) is not decoded (in %s mode).",
          L_(e), T_(e), (int)e->seq, (unsigned long)e->timestamp, (unsigned long)e->payload.length,
          d->base.sourceId, (int)ref, (int)refs[i], flexible ? "flexible" : "non-flexible");
      return false;
    }
  }
  return true;
}

void UpdateDecodedPids_(JexVp9SvcDecoderPlugIn* d, const JexVideoDecoderCacheEntry* e) {
  const JexVp9SvcPictureInfo* info = &d->pictureInfo[e->seq % JEX_VIDEODECODER_CACHE_SIZE];
  if (info->pictureId == 0xFFFF) return;
  if (e->d >= JEX_VP9SVC_LAYERS) {
    LOG(JEX_LOGLEVEL_ERROR, "Unsupported spatial layer.");
    return;
  }
  JexVp9SvcPidWindow* w = &d->pidWindow[e->d];
  uint32_t pid = info->pictureId;
  if (e->intra) {
    memset(d->decodedPid[e->d], 0, sizeof d->decodedPid[e->d]);
    SetPid_(d, e->d, pid, true);
    w->first = w->last = (uint16_t)pid;
    w->wraps = 0;
    return;
  }
  uint32_t max = info->maxPictureId;
  if ((max != 127 && max != 32767) || pid > max) {
    LOG(JEX_LOGLEVEL_ERROR, "Unsupported PId.");
    LOG(JEX_LOGLEVEL_ERROR, "Failed to update decoded PIDs [slyr %d, pid %d].", (int)e->d, (int)pid);
    return;
  }
  SetPid_(d, e->d, pid, true);
  if (pid < w->last) ++w->wraps;
  uint32_t span = max == 127 ? 128 : 256;
  // Every cleared bit moves first on by one; the loop ends within span.
  for (uint32_t guard = 0; guard < JEX_VP9SVC_PID_BITS &&
                           pid + w->wraps * (max + 1) - w->first >= span;
       ++guard) {
    if (w->first != pid) SetPid_(d, e->d, w->first, false);
    ++w->first;
    if (w->first > max) {
      w->first = 0;
      if (w->wraps > 0) --w->wraps;
    }
  }
  w->last = (uint16_t)pid;
}

void UpdateLayerInfo_(JexVp9SvcDecoderPlugIn* d, const JexVp9PayloadDescriptor* pd) {
  JexVideoDecoderPlugIn* b = &d->base;
  uint32_t n = pd->spatialLayerCount;
  if (n > b->maxSpatialLayers) n = b->maxSpatialLayers;
  b->temporalLayerCount = JEX_VIDEODECODER_MAX_TEMPORAL_LAYERS;
  for (uint32_t t = 0; t < JEX_VIDEODECODER_MAX_TEMPORAL_LAYERS; ++t) {
    b->layerPairCount[t] = n;
    for (uint32_t s = 0; s < n; ++s) b->layers[t][s] = {(uint8_t)s, 0};
  }
  b->spatialLayerCount = n;
  if (pd->groupSize > 0) {
    uint8_t top = 0;
    for (uint32_t i = 0; i < pd->groupSize && i < JEX_VP9_PD_MAX_GROUP_SIZE; ++i)
      if (pd->groupT[i] > top) top = pd->groupT[i];
    d->streamTemporalLayers = (uint8_t)(top + 1);
  }
  for (uint32_t s = 0; s < n; ++s) {
    b->layerSize[s].width = pd->y ? pd->width[s] : 0;
    b->layerSize[s].height = pd->y ? pd->height[s] : 0;
    b->layerSize[s].frameRate = 0;
  }
  LOG(JEX_LOGLEVEL_DEBUG, "Layer info updated for source %u: %lu temporal layers, %lu total S layers for TL0.",
      b->sourceId, (unsigned long)JEX_VIDEODECODER_MAX_TEMPORAL_LAYERS, (unsigned long)n);
}

// A frame of the pool holding the visible picture of decoded, so that the
// decoder never waits for (or copies around) a picture the application
// still holds, and the receiver writes its fields into a frame of its own;
// a picture of another format than the pool's goes on as it is. False,
// frame left empty, when the pool has no frame to give.
bool TakeFrame_(JexVp9SvcDecoderPlugIn* d, const JexVideoFrame* decoded, JexVideoFrame* frame) {
  if (decoded->object == nullptr) return false;
  if (JexVideoFrameGetFormat(decoded) != d->framePool.format) {
    JexVideoFrameAssign(frame, decoded);
    return true;
  }
  if (!JexVideoFramePoolGetFrame(&d->framePool, JexVideoFrameGetWidth(decoded),
                                 JexVideoFrameGetHeight(decoded), frame))
    return false;
  if (JexVideoFrameImplCopyPixels(JexVideoFrameGetImpl(frame), JexVideoFrameGetImpl(decoded))) return true;
  JexVideoFrameDestruct(frame);  // back to the pool
  JexSharedPtrConstructDefault(frame);
  return false;
}

void DisplayOrResetCurrentFrame_(JexVp9SvcDecoderPlugIn* d) {
  JexVideoDecoderPlugIn* b = &d->base;
  if (!b->framePending) return;
  if (b->decoding.layersComplete <= 0) {
    JexVideoDecoderWriteDumpRecord(b, 2, nullptr, 0);
    JexVp9DecoderFrameReset(&d->decoder);
    LOG(JEX_LOGLEVEL_DEBUG, "Discarding level %c frame from source %u with timestamp %lu: no complete layers.",
        b->decoding.intra ? 'I' : (char)('0' + b->decoding.tl), b->sourceId,
        (unsigned long)b->decoding.timestamp);
  } else {
    uint32_t top = (uint32_t)(b->layersActive > 0 ? b->layersActive - 1 : 0);
    // An interpolated picture may come first; the decoded one follows.
    for (int round = 0; round < 2; ++round) {
      // The decoder's own picture (a reference it keeps decoding into) is
      // only read here; what goes on is a copy in a frame of the pool.
      JexVideoFrame decoded;
      JexSharedPtrConstructDefault(&decoded);
      JexDecodedImageInfo info;
      JexDecodedImageInfoConstructDefault(&info);
      bool interpolated = false;
      uint8_t layer = (uint8_t)top;
      JexVideoDecoderWriteDumpRecord(b, 1, &layer, 1);
      JexVp9Sts sts = JexVp9DecoderGetVideoFrame(&d->decoder, top, &decoded, &info, &interpolated);
      if (sts != 0) {
        LOG(JEX_LOGLEVEL_ERROR,
            "Decoder error getting image layer %d for TL%d%s frame from source %u with timestamp "
            "%lu: %s (Err #%d)",
            (int)top, (int)b->decoding.tl, b->decoding.intra ? " (I)" : "", b->sourceId,
            (unsigned long)b->decoding.timestamp, JexVp9StsToString(sts), (int)sts);
        JexDecodedImageInfoDestruct(&info);
        JexVideoFrameDestruct(&decoded);
        break;
      }
      int64_t now = JexTimeGetCurrentMonotonicTime();
      int64_t rate = 0;
      JexVideoFrame frame;
      JexSharedPtrConstructDefault(&frame);
      if (!JexVideoDecoderDisplayCurrentFrame(b, &info, now, &rate, &d->config)) {
        JexClientReceiverAddFrameNotDisplayed(Receiver_(d), info.interpolated != 0);
      } else if (!TakeFrame_(d, &decoded, &frame)) {
        LOG(JEX_LOGLEVEL_ERROR, "Unable to construct YUV Image object");
        JexClientReceiverAddFrameNotDisplayed(Receiver_(d), info.interpolated != 0);
      } else {
        JexVideoDecoderWriteDumpRecord(b, 3, nullptr, 0);
        uint32_t widths[JEX_VIDEODECODER_MAX_SPATIAL_LAYERS] = {0},
                 heights[JEX_VIDEODECODER_MAX_SPATIAL_LAYERS] = {0},
                 cropW[JEX_VIDEODECODER_MAX_SPATIAL_LAYERS] = {0},
                 cropH[JEX_VIDEODECODER_MAX_SPATIAL_LAYERS] = {0};
        for (uint32_t i = 0; i < (uint32_t)b->layersActive && i < JEX_VIDEODECODER_MAX_SPATIAL_LAYERS; ++i) {
          uint16_t left = 0, right = 0, up = 0, down = 0;
          uint32_t w = JexVp9DecoderGetSLyrWidth(&d->decoder, i);
          uint32_t h = JexVp9DecoderGetSLyrHeight(&d->decoder, i);
          if (JexVp9DecoderGetSLyrCropOffsets(&d->decoder, i, &left, &right, &up, &down) == 0 &&
              left + right < w && up + down < h) {
            cropW[i] = left + right;
            cropH[i] = up + down;
          }
          widths[i] = w - cropW[i];
          heights[i] = h - cropH[i];
        }
        JexVideoDecoderDisplayVideoFrame(b, &info, &frame, widths, heights, cropW, cropH, 1, 1, 0,
                                         now, rate);
        // The receiver's statistics say how many layers the shown picture
        // has, once it has it.
        JexVideoDecoderTellDecodedLayers(b, (uint32_t)(b->layersActive > 0 ? b->layersActive : 0),
                                         d->streamTemporalLayers);
      }
      JexDecodedImageInfoDestruct(&info);
      JexVideoFrameDestruct(&frame);
      JexVideoFrameDestruct(&decoded);
      if (!interpolated) break;
    }
  }
  b->framePending = false;
  b->decoding.layersComplete = 0;
}

void HandleDecodeSuccess_(JexVp9SvcDecoderPlugIn* d, const JexVideoDecoderCacheEntry* e,
                          int32_t n, bool lastOfPicture, bool late) {
  JexVideoDecoderPlugIn* b = &d->base;
  LOG(JEX_LOGLEVEL_INFO, "Decode %c%c source %u length %lu RTP seq %u timestamp %lu succeeded: layer %d complete.",
      L_(e), T_(e), b->sourceId, (unsigned long)d->assembly.length, (unsigned)e->seq,
      (unsigned long)e->timestamp, (int)n);
  if (!b->anythingDecoded || After_(e->seq, b->highestDecodedSeq)) b->highestDecodedSeq = e->seq;
  b->anythingDecoded = true;
  UpdateDecodedPids_(d, e);
  if (late && n < b->tl0.layersComplete) return;
  if (!late && e->timestamp == b->decoding.timestamp && n < b->decoding.layersTarget) {
    LOG(JEX_LOGLEVEL_INFO,
        "Skipping state update following decoding for %c%c source %u length %lu RTP seq %u "
        "timestamp %lu, due to race: frame completed %d layers, %d layers completed when this "
        "decode finished.",
        L_(e), T_(e), b->sourceId, (unsigned long)d->assembly.length, (unsigned)e->seq,
        (unsigned long)e->timestamp, (int)b->decoding.layersTarget, (int)n);
    return;
  }
  b->framePending = true;
  b->decoding.layersComplete = n;
  b->decoding.layersTarget = n;
  b->tlNeeded = JEX_VIDEODECODER_TL_ALL;
  if (e->tid == 0) {
    if (e->hasTl0Index) {
      b->idrPicId = e->idrPicId;
      b->tl0Index[0] = e->tl0Index;
      b->tl0Tracking = true;
    } else {
      b->tl0Tracking = false;
    }
    b->tl0.layersComplete = n;
  }
  if (e->intra && n > 0) {
    b->layersActive = n;
    if (n >= b->layersTarget) b->layersTarget = lastOfPicture ? n : n + 1;
  }
  if (!lastOfPicture) return;
  if (e->tid == 0) b->layersActive = b->layersTarget = n;
  if (b->statsCallback != nullptr) {
    JexVideoDecoderStats stats;
    JexVideoDecoderGetStats(b, &stats);
    stats.width = JexVp9DecoderGetSLyrWidth(&d->decoder, (uint32_t)(n - 1));
    stats.height = JexVp9DecoderGetSLyrHeight(&d->decoder, (uint32_t)(n - 1));
    b->statsReset = true;
    b->statsCallback(d, &stats, b->statsContext);
  }
  DisplayOrResetCurrentFrame_(d);
}

bool DecodeUnit_(JexVp9SvcDecoderPlugIn* d, const JexVideoDecoderCacheEntry* e, bool lastOfPicture) {
  JexVideoDecoderPlugIn* b = &d->base;
  if (b->framePending && e->timestamp != b->decoding.timestamp) DisplayOrResetCurrentFrame_(d);
  if (e->timestamp != b->decoding.timestamp) {
    b->decoding.layersComplete = 0;
    b->decoding.layersTarget = 0;
  }
  b->decoding.timestamp = e->timestamp;
  b->decoding.intra = e->intra;
  b->decoding.tl = e->tid;
  if (e->tid == 0) {
    if (e->timestamp != b->tl0.timestamp) b->tl0.layersComplete = 0;
    b->tl0.timestamp = e->timestamp;
  }
  if (b->statsReset) {
    b->statsReset = false;
    b->decodeTime = 0;
  }
  uint32_t done = 0;
  int64_t started = JexTimeGetCurrentMonotonicTime();
  JexVp9Sts sts = JexVp9DecoderDecode(&d->decoder, &d->assembly, e->timestamp, e->tid, e->d, false, &done);
  b->decodeTime += (uint64_t)(JexTimeGetCurrentMonotonicTime() - started) / 1000;
  if (sts == 0) {
    HandleDecodeSuccess_(d, e, (int32_t)e->d + 1, lastOfPicture, false);
    return true;
  }
  LOG(JEX_LOGLEVEL_ERROR, "Decode %c%c source %u length %lu RTP seq %u ts %lu failed: %s (Err #%d).",
      L_(e), T_(e), b->sourceId, (unsigned long)d->assembly.length, (unsigned)e->seq,
      (unsigned long)e->timestamp, JexVp9StsToString(sts), (int)sts);
  if (!e->intra && e->tid > 0) {
    LOG(JEX_LOGLEVEL_INFO, "Marking source %u as needing a temporal level %d frame.", b->sourceId,
        (int)e->tid - 1);
    b->tlNeeded = (uint8_t)(e->tid - 1);
  } else {
    LOG(JEX_LOGLEVEL_INFO, "Requesting Intra and marking source %u as needing an I.", b->sourceId);
    b->tlNeeded = JEX_VIDEODECODER_TL_INTRA;
    JexVideoDecoderRequestIntra(b);
  }
  return false;
}

bool DefragmentAndDecode_(JexVp9SvcDecoderPlugIn* d, const JexVideoDecoderCacheEntry* first,
                          uint16_t end, JexSizeT bound) {
  JexVideoDecoderPlugIn* b = &d->base;
  if (!JexVideoDecoderAssembleFragments(b, first, end, bound, JEX_VP9SVC_PADDING, DescriptorLength_,
                                        &d->assembly))
    return true;
  const JexVideoDecoderCacheEntry* last = JexVideoDecoderGetCacheEntry(b, end);
  bool lastOfPicture = last->marker;
  if (first->ssIndex != JEX_VIDEODECODER_NO_SS) {
    JexVp9PayloadDescriptor pd;
    if (JexVp9PayloadDescriptorParse(&pd, &first->payload) != nullptr && pd.V) UpdateLayerInfo_(d, &pd);
  }
  LOG(JEX_LOGLEVEL_DEBUG, "Decoding assembled %c%c frame unit (len %lu) in RTP packets %d - %d ts %lu from source %u.",
      L_(first), T_(first), (unsigned long)d->assembly.length, (int)first->seq, (int)end,
      (unsigned long)first->timestamp, b->sourceId);
  JexVideoDecoderCacheEntry copy = *first;
  bool ok = DecodeUnit_(d, &copy, lastOfPicture);
  JexVideoDecoderMarkPacketDecoded(b, copy.seq, end);
  if (ok) b->lastDecodedSeq = end;
  return ok;
}

void DecodeTask_(JexVideoDecoderPlugIn* b, JexVideoDecoderCacheEntry* first, uint16_t end,
                 JexSizeT bound, bool) {
  DefragmentAndDecode_((JexVp9SvcDecoderPlugIn*)b, first, end, bound);
}

void RescanBase_(JexVideoDecoderPlugIn* b);

// The cached packet seq, null when it is missing.
const JexVideoDecoderCacheEntry* Cached_(JexVideoDecoderPlugIn* b, uint16_t seq) {
  const JexVideoDecoderCacheEntry* c = JexVideoDecoderGetCacheEntry(b, seq);
  return c->valid && c->seq == seq && c->frameFlagsKnown ? c : nullptr;
}

// Whether the missing packet seq lies in a spatial layer at or above top,
// as the packets next to it tell: the one before it goes on with its layer
// frame, or ends its layer frame but not its picture (a higher layer of the
// same picture follows), or the one after it goes on with a layer frame
// begun before. False when they do not tell (a neighbour missing too),
// and next to a key picture, whose upper layers bring the dropped ones back.
bool MissingAtOrAbove_(JexVideoDecoderPlugIn* b, uint16_t seq, uint8_t top) {
  const JexVideoDecoderCacheEntry* before = Cached_(b, (uint16_t)(seq - 1));
  const JexVideoDecoderCacheEntry* after = Cached_(b, (uint16_t)(seq + 1));
  if ((before != nullptr && before->intra) || (after != nullptr && after->intra)) return false;
  if (before != nullptr && !before->frameEnd) return before->d >= top;
  if (before != nullptr && !before->marker && before->d + 1 >= top) return true;
  return after != nullptr && !after->frameBegin && after->d >= top;
}

// Once the upper spatial layers are no longer decoded (they were dropped
// and wait for a key picture), a missing packet of theirs before seq is
// given up: the lower layers do not wait for it. True when one was.
bool GiveUpDroppedLayers_(JexVp9SvcDecoderPlugIn* d, uint16_t seq) {
  JexVideoDecoderPlugIn* b = &d->base;
  if (b->layersTarget <= 0 || (uint32_t)b->layersTarget >= b->spatialLayerCount) return false;
  const uint8_t top = (uint8_t)b->layersTarget;
  bool given = false;
  uint16_t span = (uint16_t)(seq - (uint16_t)(b->lastDecodedSeq + 1));
  if (span >= JEX_VIDEODECODER_CACHE_SIZE) span = JEX_VIDEODECODER_CACHE_SIZE - 1;
  for (uint16_t k = 0; k < span; ++k) {
    uint16_t missing = (uint16_t)(b->lastDecodedSeq + 1 + k);
    if (Cached_(b, missing) != nullptr || !MissingAtOrAbove_(b, missing, top)) continue;
    given = JexVp9PacketTrackerGiveUp(&d->tracker, missing) || given;
  }
  return given;
}

// Pictures of an upper temporal layer. No picture of a lower temporal
// layer refers to one, so the next base-layer period never needs it; yet
// while a lost packet of one is waited for past its first answer, every
// later picture waits another round trip with it. Once such a packet has
// waited longer than its first answer may take and the playout target,
// and a later picture is whole with every picture it refers to decoded,
// the missing packets before that picture are given up and the scan goes
// on past them. A given-up picture that decodes without them still does
// (an upper spatial layer lost alone leaves it shown from the layer
// below; a lost lower layer leaves its upper one, which refers only to
// its own layer), and the pictures that refer to a lost one are skipped.

// How long after its first ask a lost packet of an upper temporal layer
// holds later pictures: the retry (the first answer is overdue) or the
// playout target, whichever is longer, and a quarter retry of jitter.
int64_t UpperLayerWait_(const JexVideoDecoderPlugIn* b) {
  const int64_t wait = b->repairRetry > b->playoutDelay ? b->repairRetry : b->playoutDelay;
  return wait + b->repairRetry / 4;
}

// Whether the picture of the cached packet later directly follows the
// picture of the cached packet earlier (their picture ids), so that no
// whole picture lies between them.
bool FollowsPicture_(const JexVp9SvcDecoderPlugIn* d, uint16_t earlier, uint16_t later) {
  const JexVp9SvcPictureInfo* a = &d->pictureInfo[earlier % JEX_VIDEODECODER_CACHE_SIZE];
  const JexVp9SvcPictureInfo* b = &d->pictureInfo[later % JEX_VIDEODECODER_CACHE_SIZE];
  if (a->pictureId == 0xFFFF || b->pictureId == 0xFFFF || a->maxPictureId != b->maxPictureId)
    return false;
  return ((uint32_t)a->pictureId + 1) % ((uint32_t)a->maxPictureId + 1) == b->pictureId;
}

// Whether every picture the inter layer frame starting at e refers to is
// known and decoded on its layer; false where its references are not
// known. Changes nothing.
bool ReferencesDecoded_(const JexVp9SvcDecoderPlugIn* d, const JexVideoDecoderCacheEntry* e) {
  const JexVp9SvcPictureInfo* info = &d->pictureInfo[e->seq % JEX_VIDEODECODER_CACHE_SIZE];
  if (e->intra || info->pictureId == 0xFFFF || e->d >= JEX_VP9SVC_LAYERS) return false;
  const uint32_t modulus = (uint32_t)info->maxPictureId + 1;
  const uint8_t* refs;
  int32_t position;
  const uint32_t count = PictureReferences_(d, info, &refs, &position);
  if (count == 0) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!PidDecoded_(d, e->d, (info->pictureId + modulus - refs[i]) % modulus)) return false;
  return true;
}

// Whether the picture starting at the cached packet start is whole (every
// packet up to the one with the marker cached with its payload) and every
// picture its active layers refer to is decoded.
bool PictureDecodable_(JexVp9SvcDecoderPlugIn* d, const JexVideoDecoderCacheEntry* start) {
  JexVideoDecoderPlugIn* b = &d->base;
  const int32_t layers = b->layersActive > 0 ? b->layersActive : 1;
  for (uint16_t k = 0; k < JEX_VIDEODECODER_CACHE_SIZE; ++k) {
    const uint16_t seq = (uint16_t)(start->seq + k);
    if (After_(seq, b->latestSeq)) return false;
    const JexVideoDecoderCacheEntry* c = Cached_(b, seq);
    if (c == nullptr || c->payload.length == 0 || c->timestamp != start->timestamp ||
        c->ssIndex != JEX_VIDEODECODER_NO_SS)
      return false;
    if (c->frameBegin && (int32_t)c->d < layers && !ReferencesDecoded_(d, c)) return false;
    if (c->marker) return true;
  }
  return false;
}

// Gives up the missing packets before a later decodable picture when each
// lies in a picture of an upper temporal layer and has waited
// UpperLayerWait_ (see above). True when it did; otherwise it may arm the
// wake-up for when a packet's wait ends.
bool GiveUpBeforeLaterPicture_(JexVp9SvcDecoderPlugIn* d, int64_t now) {
  JexVideoDecoderPlugIn* b = &d->base;
  const JexVideoPacketTracker* t = &d->tracker.base;
  if (!b->repairAllowed || !b->anythingDecoded || b->repairRetry <= 0) return false;
  const JexVideoPacketTrackerSlot& newest = t->slots[t->newest];
  const JexVideoDecoderCacheEntry* last = Cached_(b, b->lastDecodedSeq);
  if (newest.state == JEX_VPT_UNMENTIONED || last == nullptr) return false;
  const int64_t wait = UpperLayerWait_(b);
  // The picture the walk is in (one of its packets, its timestamp and
  // temporal layer, whether its last packet came), and the hole after
  // the last cached packet: whether one is open, and whether it began
  // after its picture's end.
  uint16_t picture = last->seq;
  uint32_t ts = last->timestamp;
  uint8_t tid = last->tid;
  bool ended = last->marker, hole = false, afterEnd = false, holes = false;
  uint16_t span = (uint16_t)(b->latestSeq - b->lastDecodedSeq);
  if (span >= JEX_VIDEODECODER_CACHE_SIZE) span = JEX_VIDEODECODER_CACHE_SIZE - 1;
  for (uint16_t k = 1; k <= span; ++k) {
    const uint16_t seq = (uint16_t)(b->lastDecodedSeq + k);
    const JexVideoDecoderCacheEntry* c = Cached_(b, seq);
    if (c == nullptr) {
      const uint16_t behind = (uint16_t)(newest.seq - seq);
      if ((int16_t)behind < 0 || behind >= t->slotCount) return false;
      const JexVideoPacketTrackerSlot& s = t->slots[JexVideoPacketTrackerGetIndexOfSeq(t, seq)];
      // On its way to the cache: it is decoded as it comes.
      if (s.state == JEX_VPT_RECEIVED) return false;
      if (JexVideoPacketTrackerIsStateMissing(s.state)) {
        if (!s.requested) return false;
        if (now - s.firstAsked < wait) {
          JexVideoDecoderArmWakeUp(b, s.firstAsked + wait, now);
          return false;
        }
      }
      if (!hole) afterEnd = ended;
      hole = holes = true;
      // A hole in a base-layer picture: every later picture may need it.
      if (!ended && tid == 0) return false;
      continue;
    }
    if (c->timestamp != ts) {
      const bool start = c->frameBegin && c->d == 0;
      // A hole that may hold a whole picture (of a layer nobody can tell)
      // or reaches into a base-layer picture is waited for.
      if (hole && ((afterEnd && start) || !FollowsPicture_(d, picture, seq) ||
                   (!start && c->tid == 0)))
        return false;
      if (holes && start && !c->intra && PictureDecodable_(d, c)) {
        for (uint16_t g = (uint16_t)(b->lastDecodedSeq + 1); g != seq; ++g)
          if (Cached_(b, g) == nullptr) (void)JexVp9PacketTrackerGiveUp(&d->tracker, g);
        LOG(JEX_LOGLEVEL_INFO,
            "Packets %d - %d of pictures above temporal layer 0 from source %u were not repaired "
            "within %lld ms: going on with the picture with ts %lu.",
            (int)(uint16_t)(b->lastDecodedSeq + 1), (int)(uint16_t)(seq - 1), b->sourceId,
            (long long)(wait / 1000000), (unsigned long)c->timestamp);
        return true;
      }
      picture = seq;
      ts = c->timestamp;
      tid = c->tid;
    } else if (hole && afterEnd) {
      return false;  // more of a picture after its end: not a stream this follows
    }
    hole = false;
    ended = c->marker;
  }
  return false;
}

// Decides one cached packet; false ends the scan.
bool ProcessCachedPacket_(JexVp9SvcDecoderPlugIn* d, uint16_t seq, int64_t now, bool* decoded) {
  JexVideoDecoderPlugIn* b = &d->base;
  JexVideoDecoderCacheEntry* e = JexVideoDecoderGetCacheEntry(b, seq);
  if (!e->valid || e->seq != seq || e->decoding || e->payload.length == 0) return true;
  uint16_t end = 0;
  JexSizeT bound = 0;
  if (!JexVideoDecoderCheckFragmentation(b, e, &end, &bound)) return true;
  bool late = false;
  if (b->tasksPending > 0) {
    // A unit is on a decode thread: only its frame layer may follow now;
    // the rest waits for the scan after it.
    if (!JexVideoDecoderCheckCurrentDecode(b, e, &late)) return true;
    e->decoding = true;
    *decoded = JexVideoDecoderDispatchToDecoder(b, e, end, bound, late, DecodeTask_, RescanBase_);
    return false;
  }
  // Pictures go out in order: a later one waits for an earlier one's
  // repair until its deadline.
  const bool catchUp = b->repairCatchUp;
  if (JexVideoDecoderWaitsForRepair(b, &d->tracker.base, e)) {
    const JexVideoPacketTracker* t = &d->tracker.base;
    bool goOn = GiveUpDroppedLayers_(d, e->seq) && !JexVideoDecoderWaitsForRepair(b, t, e);
    if (!goOn) goOn = GiveUpBeforeLaterPicture_(d, now) && !JexVideoDecoderWaitsForRepair(b, t, e);
    if (!goOn) return false;
    b->repairCatchUp = catchUp;
  }
  if (!e->intra && b->anythingDecoded && e->d == 0 && b->tl0.layersComplete > 0 &&
      b->tl0.layersComplete < b->layersTarget && (int32_t)(e->timestamp - b->tl0.timestamp) > 0) {
    // An upper spatial layer of the last TL0 picture whose repair may
    // still come (a later ask's answer) is waited for: dropping it asks for
    // a key picture, which costs more.
    if (JexVideoDecoderRepairMayStillCome(b, &d->tracker.base, e)) return false;
    // The upper spatial layers of the last TL0 picture did not come in
    // time: the layers below go on alone, and a key picture brings the
    // others back (they predict from their own lost frame).
    LOG(JEX_LOGLEVEL_INFO,
        "Spatial layers above %d of the TL0 picture with ts %lu from source %u were not "
        "repaired in time: going on with %d layers.  Requesting Intra.",
        (int)b->tl0.layersComplete - 1, (unsigned long)b->tl0.timestamp, b->sourceId,
        (int)b->tl0.layersComplete);
    b->layersTarget = b->layersActive = b->tl0.layersComplete;
    JexVideoDecoderRequestIntra(b);
  }
  if (!JexVideoDecoderCheckTl0Index(b, e)) {
    JexVideoDecoderAskAfterBrokenBase(b, &d->tracker.base, e);
    return e->tid > 0;
  }
  if (!JexVideoDecoderCheckPacketAge(b, e, now, &d->config) || !JexVideoDecoderCheckTLayer(b, e) ||
      !JexVideoDecoderCheckDqLayer(b, e, &late))
    return true;
  if (!e->intra && (int32_t)(e->timestamp - b->tl0.timestamp) > 0 && b->anythingDecoded &&
      b->tl0.layersComplete < b->layersTarget && e->d == 0) {
    LOG(JEX_LOGLEVEL_DEBUG,
        "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: previous TL0 frame has "
        "not completed all layers.",
        L_(e), T_(e), (int)e->seq, (unsigned long)e->timestamp, (unsigned long)e->payload.length,
        b->sourceId);
    return e->tid > 0;
  }
  if (e->ssIndex != JEX_VIDEODECODER_NO_SS) d->currentSs = e->ssIndex;
  bool known = false;
  if (!ReferencesPresent_(d, e, &known)) {
    // A lost reference is lost for good only once its repair may not come.
    const bool mayCome = JexVideoDecoderRepairMayStillCome(b, &d->tracker.base, e);
    if (e->tid == 0 && e->d == 0 && !mayCome) JexVideoDecoderRequestIntra(b);
    // A temporal-layer-0 frame of an upper spatial layer whose reference
    // on its layer cannot come would hold every later packet behind it
    // (the base-layer pictures after it too): the layers below go on alone
    // and a key picture brings it back.
    if (e->tid == 0 && e->d > 0 && e->d < JEX_VIDEODECODER_MAX_SPATIAL_LAYERS && !mayCome &&
        b->layersActive > (int32_t)e->d) {
      LOG(JEX_LOGLEVEL_INFO,
          "Spatial layer %d of the TL0 picture with ts %lu from source %u lost its reference: "
          "going on with %d layers.  Requesting Intra.",
          (int)e->d, (unsigned long)e->timestamp, b->sourceId, (int)e->d);
      b->layersTarget = b->layersActive = (int32_t)e->d;
      JexVideoDecoderRequestIntra(b);
      return true;
    }
    return e->tid > 0;
  }
  if (!known && !e->intra && !(e->tid == 0 && e->hasTl0Index) &&
      (uint16_t)(b->lastDecodedSeq + 1) != e->seq && e->d == 0) {
    LOG(JEX_LOGLEVEL_DEBUG,
        "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: the following packets "
        "are not decoded yet in IPPP mode: %d - %d.",
        L_(e), T_(e), (int)e->seq, (unsigned long)e->timestamp, (unsigned long)e->payload.length,
        b->sourceId, (int)(uint16_t)(b->lastDecodedSeq + 1), (int)(uint16_t)(e->seq - 1));
    return e->tid > 0;
  }
  if (!JexVideoDecoderCheckIntra(b, e)) return false;
  if (late) {
    LOG(JEX_LOGLEVEL_ERROR,
        "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: no late TL0 decoding "
        "supported.",
        L_(e), T_(e), (int)e->seq, (unsigned long)e->timestamp, (unsigned long)e->payload.length,
        b->sourceId);
    JexVideoDecoderRequestIntra(b);
    return false;
  }
  if (e->d < JEX_VIDEODECODER_MAX_SPATIAL_LAYERS) b->layerBeginSeen[e->d] = false;
  e->decoding = true;
  *decoded = JexVideoDecoderDispatchToDecoder(b, e, end, bound, late, DecodeTask_, RescanBase_);
  return false;
}

// One scan of the cache; true when a unit was decoded.
bool ProcessCachedPackets_(JexVp9SvcDecoderPlugIn* d, const JexVideoDecoderCacheEntry* entry,
                           uint16_t a, bool startFound) {
  JexVideoDecoderPlugIn* b = &d->base;
  uint8_t layer = entry != nullptr && entry->d < JEX_VIDEODECODER_MAX_SPATIAL_LAYERS ? entry->d : 0;
  if (!JexVideoDecoderScanStart(b, entry, a, startFound, b->layerBeginSeen[layer],
                                b->layerBeginSeq[layer], &a))
    return false;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  bool decoded = false;
  uint16_t count = (uint16_t)(b->latestSeq - a);
  for (uint16_t k = 0; k <= count; ++k)
    if (!ProcessCachedPacket_(d, (uint16_t)(a + k), now, &decoded)) break;
  return decoded;
}

// After a decoded unit the scan runs again: a unit held back by it may be
// decodable now. Each pass decodes (or dispatches) at most one unit.
void Rescan_(JexVp9SvcDecoderPlugIn* d) {
  for (int pass = 0; pass < JEX_VIDEODECODER_CACHE_SIZE; ++pass)
    if (!ProcessCachedPackets_(d, nullptr, 0, false)) break;
}

void RescanBase_(JexVideoDecoderPlugIn* b) {
  if (b->anythingDecoded) Rescan_((JexVp9SvcDecoderPlugIn*)b);
}

// The wake-up at a repair's retry or deadline when no packet came before
// it: the asks and the waits move on to now, and what they held back is
// decoded.
void Wake_(JexVideoDecoderPlugIn* b, int64_t now) {
  UpdateRepair_((JexVp9SvcDecoderPlugIn*)b, now);
  RescanBase_(b);
}

// A received packet on a decode pool thread: cache it and decode what it
// completes.
void ProcessReceivedPacket_(JexVideoDecoderPlugIn* b, const JexRtpPacket* packet,
                            const JexDataBuffer* payload) {
  auto* d = (JexVp9SvcDecoderPlugIn*)b;
  JexVp9PayloadDescriptor pd;
  if (JexVp9PayloadDescriptorParse(&pd, payload) == nullptr) return;  // checked on arrival
  int64_t arrival = packet->time == INT64_MAX ? JexTimeGetCurrentMonotonicTime() : packet->time;
  Lock_(d);
  b->inPacketJob = true;
  JexVideoDecoderCacheEntry* e = ValidateAndCache_(d, packet, payload, &pd, arrival);
  uint16_t start = 0;
  bool found = e != nullptr && JexVideoDecoderFindFirstFragment(b, e, &start);
  if (ProcessCachedPackets_(d, e, start, found)) Rescan_(d);
  b->inPacketJob = false;
  Unlock_(d);
}

const uint32_t kCodecIndex = 3;
uint32_t NominalBitRate_(void* object) {
  return JexVideoDecoderGetMeasuredBitRate((JexVideoDecoderPlugIn*)object, kCodecIndex, 0);
}
uint32_t PreferredBitRate_(void* object) {
  return JexVideoDecoderGetMeasuredBitRate((JexVideoDecoderPlugIn*)object, kCodecIndex, 1);
}
void BitRatesForFormat_(void* object, const JexCodecFormat* format, JexCodecBitRates* rates) {
  JexVideoDecoderGetBitRatesForFormat((JexVideoDecoderPlugIn*)object, kCodecIndex, format, rates);
}

const JexDecoderRecord kRecord = [] {
  JexDecoderRecord r;
  memset(&r, 0, sizeof r);
  r.construct = JexVp9SvcDecoderPlugInConstruct;
  r.release = JexVp9SvcDecoderPlugInRelease;
  r.decode = JexVp9SvcDecoderPlugInDecode;
  r.getNackWindowCount = &JexVideoDecoderGetNackWindowCount;
  r.setStatsCallback = JexVideoDecoderSetStatsCallback;
  r.setPacketDumpCallback = JexVideoDecoderSetPacketDumpCallback;
  r.getNominalBitRate = NominalBitRate_;
  r.getPreferredBitRate = PreferredBitRate_;
  r.getBitRatesForFormat = BitRatesForFormat_;
  return r;
}();

}  // namespace

extern "C" {

bool JexVp9ClientPlugInInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

void JexVp9ClientPlugInUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

JexLogCategory JexVp9SvcDecoderPlugInGetLogCategory(void) {
  return Lookup_(&g_decoder, "JexVp9SvcDecoderPlugIn", "Plug-in for decoding VP9 video");
}

JexLogCategory JexVp9SvcDecoderPlugInNackGetLogCategory(void) {
  return Lookup_(&g_nack, "JexVp9SvcDecoderPlugInNack",
                 "NACK messages send by the plug-in for decoding VP9 video");
}

const JexDecoderRecord* JexVp9SvcDecoderPlugInGetRecord(void) { return &kRecord; }

void* JexVp9SvcDecoderPlugInConstruct(const void* source, const JexSharedPtr* codec,
                                      JexClientReceiver* receiver, void* context,
                                      JexAllocator* allocator) {
  (void)context;
  uint32_t sourceType = source != nullptr ? *(const uint32_t*)source : 2;
  uint32_t sourceId = receiver != nullptr ? receiver->ssrc : 0;
  auto* d = (JexVp9SvcDecoderPlugIn*)JexAllocatorAllocate(allocator, sizeof(JexVp9SvcDecoderPlugIn));
  if (d == nullptr) return nullptr;
  if (JexVideoDecoderConstruct(&d->base, sourceType, sourceId, codec, receiver, &kRecord, "video/VP9",
                               allocator) == nullptr)
    goto undoObject;
  d->config = kJexVideoDecoderDefaultConfiguration;
  JexDataBufferConstructDefault(&d->assembly);
  JexVp9DecCfgConstruct(&d->decoderConfig);
  JexVp9DecCfgSetMaxSLyrs(&d->decoderConfig, JEX_VIDEODECODER_MAX_SPATIAL_LAYERS);
  JexVp9DecCfgSetMaxThreads(&d->decoderConfig, 16);
  if (JexVp9DecoderConstruct(&d->decoder, &d->decoderConfig, receiver, allocator, allocator) == nullptr)
    goto undoConfig;
  if (JexVideoFramePoolConstruct(&d->framePool, JexVideoFourcc("I420"), JEX_VP9SVC_POOL_FRAMES,
                                 allocator) == nullptr)
    goto undoDecoder;
  if (JexVp9PacketTrackerConstruct(&d->tracker, JEX_VIDEODECODER_CACHE_SIZE, PacketNeeded_,
                                   PacketNotNeeded_, d, allocator) == nullptr)
    goto undoFramePool;
  d->pictureInfo = (JexVp9SvcPictureInfo*)JexAllocatorAllocateArray(
      allocator, JEX_VIDEODECODER_CACHE_SIZE, sizeof(JexVp9SvcPictureInfo));
  if (d->pictureInfo == nullptr) goto undoTracker;
  d->ssRing = (JexVp9SvcStructure*)JexAllocatorAllocateArray(allocator, JEX_VP9SVC_SS_RING,
                                                             sizeof(JexVp9SvcStructure));
  if (d->ssRing == nullptr) goto undoInfo;
  memset(d->ssRing, 0, JEX_VP9SVC_SS_RING * sizeof(JexVp9SvcStructure));
  for (JexSizeT i = 0; i < JEX_VIDEODECODER_CACHE_SIZE; ++i) {
    memset(&d->pictureInfo[i], 0, sizeof d->pictureInfo[i]);
    d->pictureInfo[i].pictureId = 0xFFFF;
  }
  // Until a scalability structure arrives: eight temporal layers of eight
  // spatial layers each.
  d->base.temporalLayerCount = JEX_VIDEODECODER_MAX_TEMPORAL_LAYERS;
  for (uint32_t t = 0; t < JEX_VIDEODECODER_MAX_TEMPORAL_LAYERS; ++t) {
    d->base.layerPairCount[t] = JEX_VP9SVC_LAYERS;
    for (uint32_t s = 0; s < JEX_VP9SVC_LAYERS; ++s) d->base.layers[t][s] = {(uint8_t)s, 0};
  }
  d->ssWrite = 0;
  d->currentSs = -1;
  d->streamTemporalLayers = 0;
  d->tracker.repairDeadline = JexVideoDecoderGetRepairWindow(&d->base);
  d->base.wake = Wake_;
  memset(d->decodedPid, 0, sizeof d->decodedPid);
  memset(d->pidWindow, 0, sizeof d->pidWindow);
  return d;
undoInfo:
  JexAllocatorDeallocateArray(allocator, d->pictureInfo, JEX_VIDEODECODER_CACHE_SIZE,
                              sizeof(JexVp9SvcPictureInfo));
undoTracker:
  JexVp9PacketTrackerDestruct(&d->tracker);
undoFramePool:
  JexVideoFramePoolDestruct(&d->framePool);
undoDecoder:
  JexVp9DecoderDestruct(&d->decoder);
undoConfig:
  JexVp9DecCfgDestruct(&d->decoderConfig);
  JexDataBufferDestruct(&d->assembly);
  JexVideoDecoderDestruct(&d->base);
undoObject:
  JexAllocatorDeallocate(allocator, d, sizeof *d);
  return nullptr;
}

void JexVp9SvcDecoderPlugInRelease(void* object) {
  auto* d = (JexVp9SvcDecoderPlugIn*)object;
  JexAllocator* allocator = d->base.allocator;
  JexVideoDecoderStop(&d->base);
  JexVp9PacketTrackerDestruct(&d->tracker);
  JexVideoDecoderDestruct(&d->base);
  JexVideoFramePoolDestruct(&d->framePool);  // frames still held keep their pool
  JexVp9DecoderDestruct(&d->decoder);
  JexVp9DecCfgDestruct(&d->decoderConfig);
  JexDataBufferDestruct(&d->assembly);
  JexAllocatorDeallocateArray(allocator, d->ssRing, JEX_VP9SVC_SS_RING, sizeof(JexVp9SvcStructure));
  JexAllocatorDeallocateArray(allocator, d->pictureInfo, JEX_VIDEODECODER_CACHE_SIZE,
                              sizeof(JexVp9SvcPictureInfo));
  JexAllocatorDeallocate(allocator, d, sizeof *d);
}

bool JexVp9SvcDecoderPlugInDecode(void* object, const JexRtpPacket* packet,
                                  const JexRtpExtensionHeaderMap* map) {
  auto* d = (JexVp9SvcDecoderPlugIn*)object;
  const JexDataBuffer* payload = JexVideoDecoderGetPayload(map);
  if (payload == nullptr) {
    LOG(JEX_LOGLEVEL_ERROR, "Media payload missing packet payload");
    return false;
  }
  bool retransmission = false;
  int64_t now = packet->time == INT64_MAX ? JexTimeGetCurrentMonotonicTime() : packet->time;
  Lock_(d);
  // What was not repaired in time is given up before the packet is
  // recorded, so that the scan it starts goes on past it.
  UpdateRepair_(d, now);
  TrackPacket_(d, packet, payload, &retransmission);
  // Until its job is queued, a scan on a decode thread still waits for it.
  if (!retransmission) JexVideoDecoderNotePacketTracked(&d->base, &d->tracker.base, now);
  Unlock_(d);
  if (retransmission) {
    LOG(JEX_LOGLEVEL_DEBUG, "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
        (unsigned)packet->sequenceNumber, (unsigned long)packet->timestamp, d->base.sourceId);
    return true;
  }
  if (d->config.dropAllPackets) {
    JexVideoDecoderDropTrackedPacket(&d->base);
    return true;
  }
  JexVp9PayloadDescriptor pd;
  if (JexVp9PayloadDescriptorParse(&pd, payload) == nullptr) {
    JexVideoDecoderDropTrackedPacket(&d->base);
    LOG(JEX_LOGLEVEL_ERROR, "Payload descriptor error - invalid bitstream");
    return false;
  }
  if (payload->length <= pd.length) {
    JexVideoDecoderDropTrackedPacket(&d->base);
    LOG(JEX_LOGLEVEL_INFO, "Dropping RTP packet seq=%u from source %u: no VP9 data behind the descriptor.",
        (unsigned)packet->sequenceNumber, d->base.sourceId);
    return false;
  }
  if (!pd.P) JexClientReceiverClearFir(Receiver_(d));
  return JexVideoDecoderQueuePacket(&d->base, packet, payload, !pd.P, ProcessReceivedPacket_);
}

}  // extern "C"

#undef LOG
#undef NACK_LOG
