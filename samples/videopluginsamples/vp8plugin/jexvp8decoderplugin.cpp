/*
 * Turns received VP8 RTP packets into displayed pictures with libvpx. A packet enters at
 * JexVp8DecoderPlugInDecode, is noted in the loss tracker, passes the descriptor checks and is
 * queued; its job stores it in the packet cache and scans for frames that can be decoded now. Such
 * a frame is dispatched, assembled from its fragments, given to libvpx and shown. The receiving
 * thread, the jobs and the wake-ups share the cache, tracker and sequence state under one lock.
 * Losses are answered by asking for single packets again or, when that no longer helps, for a key
 * picture.
 */
#include <string.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/os/jextime.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/utils/jexinittable.h"
#include "jex/video/common/jexvideocommon.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace {

const char kVp8Groups[] = "Codec,Video,VP8";
JexLogCategory g_vp8Encoder = JEX_LOGCATEGORY_INVALID;
JexLogCategory g_vp8Decoder = JEX_LOGCATEGORY_INVALID;
JexLogCategory g_vp8Nack = JEX_LOGCATEGORY_INVALID;

JexLogCategory Vp8Lookup_(JexLogCategory* slot, const char* name, const char* description) {
  return JexVideoPlugInLookupCategory(slot, name, description, kVp8Groups);
}

bool Vp8CategoriesInitialize_(void) {
  return JexVp8EncoderPlugInGetLogCategory() != JEX_LOGCATEGORY_INVALID &&
         JexVp8DecoderPlugInGetLogCategory() != JEX_LOGCATEGORY_INVALID &&
         JexVp8DecoderPlugInNackGetLogCategory() != JEX_LOGCATEGORY_INVALID &&
         JexVideoDecoderPlugInGetLogCategory() != JEX_LOGCATEGORY_INVALID;
}
void Vp8CategoriesUninitialize_(void) {}

const JexInitTableEntry kModules[] = {
    {JexMediaTransportInitialize, JexMediaTransportUninitialize, "JexMediaTransport"},
    {JexMediaPayloadInitialize, JexMediaPayloadUninitialize, "JexMediaPayload"},
    {JexVideoCommonInitialize, JexVideoCommonUninitialize, "JexVideoCommon"},
    {JexVp8PayloadInitialize, JexVp8PayloadUninitialize, "JexVp8Payload"},
    {Vp8CategoriesInitialize_, Vp8CategoriesUninitialize_, "JexVp8ClientPlugIn"},
};
int32_t g_moduleCount = 0;

#define LOG(level, ...) JEX_LOG(level, JexVp8DecoderPlugInGetLogCategory(), __VA_ARGS__)
#define NACK_LOG(level, ...) JEX_LOG(level, JexVp8DecoderPlugInNackGetLogCategory(), __VA_ARGS__)

// Temporal levels above this are refused.
const uint8_t kMaxLevel = 3;

extern const JexDecoderRecord kRecord;

JexClientReceiver* Vp8Receiver_(JexVp8DecoderPlugIn* d) {
  return (JexClientReceiver*)d->base.header.owner;
}

// Subtraction modulo 65536 read as a signed number keeps the order across the wrap: for a = 2 and
// b = 65534 the difference is 4, so a is later. Equal numbers give false, and so do numbers
// exactly 32768 apart, whichever comes first.
bool Vp8SeqAfter_(uint16_t a, uint16_t b) { return (int16_t)(a - b) > 0; }

const char* Tf_(bool v) { return v ? "T" : "F"; }

// Guards the cache, the tracker and the decode state. ProcessCachedPackets_, Rescan_ and Wake_ are
// entered with it held and do not take it themselves; ProcessReceivedPacket_,
// JexVp8DecoderPlugInDecode and JexSvcDecoderWakeupDispatcher take it for them or for the tracker.
void Lock_(JexVp8DecoderPlugIn* d) { JexCriticalSectionEnter(&d->base.lock); }
void Unlock_(JexVp8DecoderPlugIn* d) { JexCriticalSectionLeave(&d->base.lock); }

void PacketNeeded_(JexVideoPacketTracker* tracker, uint16_t seq) { JexVp8DecoderPlugInNack(tracker, seq); }

// A packet asked for before and still missing: asked again afresh.
void PacketNeededAgain_(JexVideoPacketTracker* tracker, uint16_t seq) {
  auto* d = (JexVp8DecoderPlugIn*)tracker->owner;
  NACK_LOG(JEX_LOGLEVEL_DEBUG, "VP8 tracker indicated RTP packet %u still needed for source %u",
           (unsigned)seq, d->base.sourceId);
  JexVideoDecoderAskAgain(&d->base, seq);
}

// The reason is the tracker's verdict on the packet. For one that arrived, nothing is withdrawn
// here; for other reasons the pending request is. A purged packet is given up for good, so a key
// picture is asked for in its place.
void PacketNotNeeded_(JexVideoPacketTracker* tracker, uint16_t seq, int reason) {
  auto* d = (JexVp8DecoderPlugIn*)tracker->owner;
  NACK_LOG(JEX_LOGLEVEL_DEBUG, "VP8 tracker indicated RTP packet %u not needed for source %u: %s.%s",
           (unsigned)seq, d->base.sourceId, JexVideoPacketTrackerGetStateName(reason),
           reason == JEX_VPT_PURGED ? "  Requesting Intra." : "");
  if (reason != JEX_VPT_RECEIVED) JexClientReceiverClearNack(Vp8Receiver_(d), seq);
  if (reason == JEX_VPT_PURGED) JexClientReceiverSendFir(Vp8Receiver_(d));
}

// Tracks one packet under the lock; *retransmission tells a repeat.
void ProcessPacketForTracker_(JexVp8DecoderPlugIn* d, const JexRtpPacket* packet,
                              const JexDataBuffer* payload, bool* retransmission) {
  JexVp8PayloadDescriptor pd;
  bool parsed = JexVp8PayloadDescriptorReadFromPayload(&pd, payload) != nullptr;
  // Both the TL0 index and the temporal id are needed to follow the layer structure. With either
  // missing, the packet is tracked by its sequence number, timestamp and frame edges alone.
  bool info = parsed && pd.hasTl0PicIdx && pd.hasTid;
  uint16_t seq = packet->sequenceNumber;
  if (!parsed) {
    NACK_LOG(JEX_LOGLEVEL_DEBUG,
             "Tracking (with no info) VP8 packet rtpSeq %d - cannot parse the VP8 descriptor "
             "(size = %d) : first byte=0x%02X on received for source %u",
             (int)seq, (int)payload->length, payload->length > 0 ? payload->data[0] : 0,
             d->base.sourceId);
  } else if (!info) {
    NACK_LOG(JEX_LOGLEVEL_DEBUG,
             "Tracking (with no info) VP8 packet rtpSeq %d received for source %u: required "
             "running indecies are not set.  (L=%s, T=%s) (btw: K=%s, I=%s)",
             (int)seq, d->base.sourceId, Tf_(pd.hasTl0PicIdx), Tf_(pd.hasTid),
             Tf_(pd.hasKeyIdx), Tf_(pd.hasPictureId));
  }
  // The S bit by itself marks the start of any partition, so a frame start also needs partition 0.
  // With pd.inter clear as well, it is the start of a key picture.
  bool start = parsed && pd.start && pd.partitionId == 0;
  int64_t now = packet->time == INT64_MAX ? JexTimeGetCurrentMonotonicTime() : packet->time;
  JexVideoDecoderUpdateRepair(&d->base, &d->tracker, now, &d->config, PacketNeededAgain_);
  // After an outage the packet starts the tracking afresh: the gap behind
  // it is not asked for, a key picture is.
  if (JexVideoDecoderResumesAfterOutage(&d->base, &d->tracker, seq, packet->timestamp,
                                        start && !pd.inter, &d->config)) {
    JexVideoPacketTrackerReset(&d->tracker, true, false);
    d->tracker.resumed = 1;
  }
  bool ok;
  if (info) {
    NACK_LOG(JEX_LOGLEVEL_DEBUG, "Tracking VP8 packet rtpSeq %d received for source %u: t %d, idr %d, tl0 %d%s%s",
             (int)seq, d->base.sourceId, (int)pd.tid, (int)pd.keyIdx, (int)pd.tl0PicIdx,
             pd.start ? ", S" : "", packet->marker ? ", E" : "");
    ok = JexVp8PacketTrackerPacketReceived(&d->tracker, seq, 0, packet->timestamp, &pd,
                                           packet->marker, retransmission);
  } else {
    NACK_LOG(JEX_LOGLEVEL_DEBUG, "Tracking (with no info) VP8 packet rtpSeq %d received for source %u: %s%s",
             (int)seq, d->base.sourceId, start ? "S" : "", packet->marker ? ", E" : "");
    ok = JexVideoPacketTrackerPacketReceivedWithNoInfo(&d->tracker, seq, 0, packet->timestamp,
                                                       parsed && start && !pd.inter, start,
                                                       packet->marker, retransmission);
  }
  if (!ok) {
    NACK_LOG(JEX_LOGLEVEL_DEBUG,
             "Tracker reported inconsistency while tracking VP8 packet rtpSeq %d received for "
             "source %u.  Requesting Intra.",
             (int)seq, d->base.sourceId);
    JexClientReceiverSendFir(Vp8Receiver_(d));
  }
}

// Flushes libvpx's decoder.
void Flush_(JexVp8DecoderPlugIn* d) { vpx_codec_decode(d->decoder, nullptr, 0, nullptr, 0); }

// On a huge timestamp jump: the libvpx decoder and the pending intra start
// go too.
void FlushOnJump_(JexVideoDecoderPlugIn* b) {
  // The shared decoder code passes its own part of the object, and the cast back to the whole
  // works only while base is the first member of JexVp8DecoderPlugIn.
  auto* d = (JexVp8DecoderPlugIn*)b;
  Flush_(d);
  // This runs from JexVideoDecoderUpdateCachePosition, before ValidateAndCache_ notes a new intra
  // start. So when the packet that caused the jump is itself a key picture start, it can set the
  // flag again afterwards.
  d->intraStartPending = false;
}

uint32_t DescriptorLength_(const JexDataBuffer* payload) {
  JexVp8PayloadDescriptor pd;
  return JexVp8PayloadDescriptorReadFromPayload(&pd, payload) == nullptr ? 0 : pd.size;
}

// Expects the lock to be held: ValidateAndCache_ already runs under it, while CheckLevel_ runs
// outside it and takes it around this call.
void RequestIntraAfterValidation_(JexVp8DecoderPlugIn* d, uint16_t seq) {
  LOG(JEX_LOGLEVEL_INFO,
      "Discarded L0 packet %d from source %u due to validation failure: requesting intra.",
      (int)seq, d->base.sourceId);
  JexVideoDecoderRequestIntra(&d->base);
}

// The descriptor's own limits, on the receiving thread before the packet
// is queued: an intra start above temporal level 0 (asks for intra) and a
// level above the largest taken are dropped. False with a logged reason.
bool CheckLevel_(JexVp8DecoderPlugIn* d, const JexRtpPacket* packet,
                 const JexVp8PayloadDescriptor* pd) {
  uint16_t seq = packet->sequenceNumber;
  uint32_t ts = packet->timestamp;
  // A packet without a temporal id counts as level 0 and so passes both tests below. The higher
  // levels build on a key picture, so it belongs to the base; one marked level 1, for instance,
  // contradicts itself and is dropped.
  uint8_t level = pd->hasTid ? pd->tid : 0;
  bool intraStart = pd->start && pd->partitionId == 0 && !pd->inter;
  if (intraStart && level != 0) {
    LOG(JEX_LOGLEVEL_INFO,
        "Discarding RTP packet seq=%d ts=%lu from source %u: intra packet temporal level %d != 0",
        (int)seq, (unsigned long)ts, d->base.sourceId, (int)level);
    Lock_(d);
    RequestIntraAfterValidation_(d, seq);
    Unlock_(d);
    return false;
  }
  if (level > kMaxLevel) {
    LOG(JEX_LOGLEVEL_INFO,
        "Discarding RTP packet seq=%d ts=%lu from source %u: packet temporal level %d too big "
        "(max %d)",
        (int)seq, (unsigned long)ts, d->base.sourceId, (int)level, (int)kMaxLevel);
    return false;
  }
  return true;
}

// Puts the packet in its cache slot and returns the entry, or null when there is nothing new to
// decode: a repeat, or a packet that the position check or the assignment refused. The caller
// holds the lock and still runs a scan in the null case.
JexVideoDecoderCacheEntry* ValidateAndCache_(JexVp8DecoderPlugIn* d, const JexRtpPacket* packet,
                                             const JexDataBuffer* payload,
                                             const JexVp8PayloadDescriptor* pd, int64_t arrival) {
  JexVideoDecoderPlugIn* b = &d->base;
  uint16_t seq = packet->sequenceNumber;
  uint32_t ts = packet->timestamp;
  uint8_t level = 0;
  if (pd->hasTid) {
    level = pd->tid;
  } else {
    LOG(JEX_LOGLEVEL_INFO, "RTP packet seq=%d ts=%lu from source %u: no layer information, assuming L0.",
        (int)seq, (unsigned long)ts, b->sourceId);
  }
  bool frameStart = pd->start && pd->partitionId == 0;
  bool intraStart = frameStart && !pd->inter;
  JexVideoDecoderCacheEntry* e = JexVideoDecoderGetCacheEntry(b, seq);
  // A slot is reused by other sequence numbers, so a valid entry is a repeat only if its number
  // matches too. Otherwise the old occupant is cleared out below before the slot is filled.
  if (e->valid && e->seq == seq) {
    LOG(JEX_LOGLEVEL_DEBUG, "Received retransmission of RTP seq %d from source %u; ignoring.",
        (int)seq, b->sourceId);
    return nullptr;
  }
  JexVideoDecoderCheckAndPurgeCacheEntry(b, e, seq);
  // Order matters: the position is moved first, which may flush the decoder through FlushOnJump_,
  // and the && keeps the slot from being filled when that step refuses the packet. The 255 passed
  // for a missing TL0 index is also a possible index, hence the separate hasTl0PicIdx flag.
  bool ok = JexVideoDecoderUpdateCachePosition(b, seq, ts, intraStart, FlushOnJump_) &&
            JexVideoDecoderCacheEntryCacheEntryAssignValues(
                e, payload, ts, seq, intraStart, pd->hasKeyIdx ? pd->keyIdx : 255,
                pd->hasTl0PicIdx ? pd->tl0PicIdx : 255, pd->hasTl0PicIdx, level, 0, 0, pd->hasTid,
                pd->layerSync, false, packet->marker, frameStart, packet->marker, true, 0,
                frameStart, packet->marker, arrival);
  if (!ok) {
    // Losing a base-level packet breaks the pictures that build on it. A higher level can be
    // missed without touching the base, so no key picture is asked for then.
    if (level == 0) RequestIntraAfterValidation_(d, seq);
    return nullptr;
  }
  e->descriptorLength = pd->size;
  // Keeps the latest key picture start, in order across the wrap: with 65530 noted, a start at 3
  // replaces it, while a reordered one at 65520 does not. ProcessCachedPackets_ hands it to
  // JexVideoDecoderScanStart.
  if (intraStart && (!d->intraStartPending || Vp8SeqAfter_(seq, d->intraStartSeq))) {
    d->intraStartPending = true;
    d->intraStartSeq = seq;
    b->intraCachedAt = arrival;
  }
  const char* flags = frameStart ? (packet->marker ? "(S, E) " : "(S) ") : (packet->marker ? "(E) " : "");
  LOG(JEX_LOGLEVEL_DEBUG, "Received %c%c RTP packet seq=%d %sts=%lu length=%lu from source %u.",
      JexVideoDecoderLayerLetter(0), JexVideoDecoderLevelLetter(e), (int)seq, flags,
      (unsigned long)ts, (unsigned long)payload->length, b->sourceId);
  return e;
}

void UpdateLayerInfo_(JexVp8DecoderPlugIn* d) {
  JexVideoDecoderPlugIn* b = &d->base;
  b->spatialLayerCount = 1;
  b->temporalLayerCount = 4;
  for (uint32_t t = 0; t < 4; ++t) {
    b->layerPairCount[t] = 1;
    b->layers[t][0].d = 0;
    b->layers[t][0].q = 0;
  }
  vpx_codec_stream_info_t si;
  memset(&si, 0, sizeof si);
  // libvpx checks sz before it fills the structure, so it has to be set after the memset. When
  // libvpx cannot give a size, width and height are recorded as 0.
  si.sz = sizeof si;
  if (vpx_codec_get_stream_info(d->decoder, &si) != VPX_CODEC_OK) si.w = si.h = 0;
  b->layerSize[0].width = si.w;
  b->layerSize[0].height = si.h;
  b->layerSize[0].frameRate = 0;
  LOG(JEX_LOGLEVEL_DEBUG, "Layer info updated for source %u: %lu temporal layers.", b->sourceId,
      (unsigned long)4);
}

// Shows (or discards) the picture waiting in libvpx.
void DisplayOrResetCurrentFrame_(JexVp8DecoderPlugIn* d) {
  JexVideoDecoderPlugIn* b = &d->base;
  if (!b->framePending) return;
  if (b->decoding.layersComplete <= 0) {
    JexVideoDecoderWriteDumpRecord(b, 2, nullptr, 0);
    Flush_(d);
    LOG(JEX_LOGLEVEL_DEBUG, "Discarding level %c frame from source %u with timestamp %lu: no complete layers.",
        b->decoding.intra ? 'I' : (char)('0' + b->decoding.tl), b->sourceId,
        (unsigned long)b->decoding.timestamp);
  } else {
    vpx_codec_iter_t iter = nullptr;
    // vpx_codec_get_frame returns null when no more pictures are ready. The image stays the
    // property of libvpx and does not outlast the next decode call, so its pixels are copied into
    // a frame from the pool.
    while (vpx_image_t* img = vpx_codec_get_frame(d->decoder, &iter)) {
      JexVideoFrame frame;
      JexSharedPtrConstructDefault(&frame);
      if (!JexVideoFramePoolGetFrame(&d->framePool, img->d_w, img->d_h, &frame)) {
        LOG(JEX_LOGLEVEL_ERROR, "Unable to construct I420 video frame object");
        return;
      }
      JexDecodedImageInfo info;
      JexDecodedImageInfoConstruct(&info, b->decoding.timestamp, 0, 0, 1);
      JexDecodedImageInfoSetQp(&info, 0, 30);
      uint8_t layer = (uint8_t)(b->layersActive - 1);
      JexVideoDecoderWriteDumpRecord(b, 1, &layer, 1);
      int64_t now = JexTimeGetCurrentMonotonicTime();
      int64_t rate = 0;
      // Decides whether this picture is to be shown. The pixels are copied after a yes; a picture
      // held back costs no copy and is counted with the receiver instead.
      if (JexVideoDecoderDisplayCurrentFrame(b, &info, now, &rate, &d->config)) {
        JexVideoDecoderWriteDumpRecord(b, 3, nullptr, 0);
        for (int p = 0; p < 3; ++p) {
          JexVideoPlane* plane = JexVideoFrameGetPlane(&frame, (JexSizeT)p);
          // I420 stores the two colour planes at half size, rounded up: a picture 641 wide has
          // colour rows of 321 bytes. Rows are copied one by one because the frame's pitch and
          // libvpx's stride may differ and include padding.
          uint32_t w = p == 0 ? img->d_w : (img->d_w + 1) / 2;
          uint32_t h = p == 0 ? img->d_h : (img->d_h + 1) / 2;
          for (uint32_t y = 0; y < h; ++y)
            memcpy(plane->buffer + plane->offset + y * plane->pitch,
                   img->planes[p] + (JexSizeT)y * img->stride[p], w);
        }
        uint32_t widths[1] = {img->d_w}, heights[1] = {img->d_h}, crop[1] = {0};
        JexVideoDecoderDisplayVideoFrame(b, &info, &frame, widths, heights, crop, crop, 1, 1, 0,
                                         now, rate);
      } else {
        JexClientReceiverAddFrameNotDisplayed(Vp8Receiver_(d), info.interpolated != 0);
      }
      JexDecodedImageInfoDestruct(&info);
      JexVideoFrameDestruct(&frame);
    }
  }
  b->framePending = false;
  b->decoding.layersComplete = 0;
}

// Records a decoded frame. A late one still updates the sequence and base-layer state, but it does
// not mark a picture as pending, report statistics or reach the display step.
bool HandleDecodeSuccess_(JexVp8DecoderPlugIn* d, const JexVideoDecoderCacheEntry* e, bool late) {
  JexVideoDecoderPlugIn* b = &d->base;
  LOG(JEX_LOGLEVEL_INFO, "Decode %c%c source %u length %lu RTP seq %u timestamp %lu succeeded: 1 layer complete.",
      'L', JexVideoDecoderLevelLetter(e), b->sourceId, (unsigned long)d->assembly.length,
      (unsigned)e->seq, (unsigned long)e->timestamp);
  if (!b->anythingDecoded || Vp8SeqAfter_(e->seq, b->highestDecodedSeq))
    b->highestDecodedSeq = e->seq;
  b->anythingDecoded = true;
  b->layersActive = 1;
  b->layersTarget = 1;
  if (e->intra) UpdateLayerInfo_(d);
  if (!late) {
    b->framePending = true;
    b->decoding.layersComplete = 1;
    b->decoding.layersTarget = 1;
    b->tlNeeded = JEX_VIDEODECODER_TL_ALL;
  }
  if (e->tid == 0) {
    if (e->hasTl0Index) {
      b->idrPicId = e->idrPicId;
      b->tl0Index[0] = e->tl0Index;
      b->tl0Tracking = true;
    } else if (e->timestamp != b->tl0.timestamp) {
      b->tl0Tracking = false;
    }
    b->tl0.layersComplete = 1;
  }
  if (late) return true;
  // Makes the next Decode_ call start decodeTime at 0 again. The statistics below are taken before
  // that, so they cover this frame together with failed or late decodes since the last reset.
  b->statsReset = true;
  if (b->statsCallback != nullptr) {
    JexVideoDecoderStats stats;
    JexVideoDecoderGetStats(b, &stats);
    vpx_codec_stream_info_t si;
    memset(&si, 0, sizeof si);
    si.sz = sizeof si;
    if (vpx_codec_get_stream_info(d->decoder, &si) != VPX_CODEC_OK) si.w = si.h = 0;
    stats.width = si.w;
    stats.height = si.h;
    b->statsCallback(d, &stats, b->statsContext);
  }
  DisplayOrResetCurrentFrame_(d);
  return true;
}

bool Decode_(JexVp8DecoderPlugIn* d, const JexVideoDecoderCacheEntry* e, bool late) {
  JexVideoDecoderPlugIn* b = &d->base;
  // A new timestamp means a new picture, so one still waiting in libvpx has to be shown before the
  // next decode call replaces it. A late frame does not trigger this.
  if (b->anythingDecoded && b->framePending && !late && e->timestamp != b->decoding.timestamp)
    DisplayOrResetCurrentFrame_(d);
  if (!late) {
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
  }
  if (b->dumpWriter != nullptr) {
    // Record 0: length, bytes, intra, d, tid, seq, timestamp.
    uint32_t n = (uint32_t)d->assembly.length;
    uint8_t head[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    uint8_t type = 0;
    // The writer gets the type by address and can change it to decline the record: the body
    // follows only while it is still 0. The body is a 4-byte big-endian length, the frame and 9
    // trailing bytes, so a frame of 300 bytes starts with 00 00 01 2c and takes 313 bytes.
    b->dumpWriter(b, &type, 1, b->dumpUserData);
    if (type == 0) {
      uint8_t tail[9] = {e->intra, e->d, e->tid, (uint8_t)(e->seq >> 8), (uint8_t)e->seq,
                         (uint8_t)(e->timestamp >> 24), (uint8_t)(e->timestamp >> 16),
                         (uint8_t)(e->timestamp >> 8), (uint8_t)e->timestamp};
      b->dumpWriter(b, head, 4, b->dumpUserData);
      b->dumpWriter(b, d->assembly.data, n, b->dumpUserData);
      b->dumpWriter(b, tail, sizeof tail, b->dumpUserData);
    }
  }
  if (b->statsReset) {
    b->statsReset = false;
    b->decodeTime = 0;
  }
  uint32_t width = 0, height = 0;
  if (JexVp8DecoderPlugInIsOversizedKeyFrame(d->assembly.data, d->assembly.length, d->maxSide,
                                             d->maxArea, &width, &height)) {
    // Refused before libvpx allocates for it, as an undecodable key frame.
    if (d->oversizedRefused++ == 0)
      LOG(JEX_LOGLEVEL_WARNING,
          "Refusing VP8 key frame (RTP seq %u ts %lu) from source %u: it claims %u x %u, beyond "
          "the largest picture taken (%u a side, %llu pixels); later refusals are not logged.",
          (unsigned)e->seq, (unsigned long)e->timestamp, b->sourceId, width, height, d->maxSide,
          (unsigned long long)d->maxArea);
    b->tlNeeded = JEX_VIDEODECODER_TL_INTRA;
    JexVideoDecoderRequestIntra(b);
    return false;
  }
  int64_t started = JexTimeGetCurrentMonotonicTime();
  vpx_codec_err_t err = vpx_codec_decode(d->decoder, d->assembly.data,
                                         (unsigned int)d->assembly.length, nullptr, 0);
  b->decodeTime += (uint64_t)(JexTimeGetCurrentMonotonicTime() - started) / 1000;
  if (err == VPX_CODEC_OK) return HandleDecodeSuccess_(d, e, late);
  LOG(JEX_LOGLEVEL_ERROR, "Decode %c%c source %u length %lu RTP seq %u ts %lu failed: (Err #%d).", 'L',
      JexVideoDecoderLevelLetter(e), b->sourceId, (unsigned long)d->assembly.length,
      (unsigned)e->seq, (unsigned long)e->timestamp, (int)err);
  // A failed frame above level 0 leaves the lower levels usable, so decoding can go on from the
  // level below: after a failure at level 2, tlNeeded becomes 1. A failure at level 0 or in a key
  // picture damages what later frames refer to, and so needs a new key picture.
  if (!e->intra && e->tid > 0) {
    LOG(JEX_LOGLEVEL_INFO, "Marking source %u as needing a temporal level %d frame.", b->sourceId,
        (int)e->tid - 1);
    b->tlNeeded = (uint8_t)(e->tid - 1);
    return false;
  }
  LOG(JEX_LOGLEVEL_INFO, "Requesting Intra and marking source %u as needing an I.", b->sourceId);
  b->tlNeeded = JEX_VIDEODECODER_TL_INTRA;
  JexVideoDecoderRequestIntra(b);
  return false;
}

bool DefragmentAndDecode_(JexVp8DecoderPlugIn* d, const JexVideoDecoderCacheEntry* first, bool late,
                          uint16_t end, JexSizeT bound) {
  JexVideoDecoderPlugIn* b = &d->base;
  if (!JexVideoDecoderAssembleFragments(b, first, end, bound, 0, DescriptorLength_, &d->assembly))
    return true;
  // A higher-level frame that is no layer sync may refer to earlier frames above the base, so it
  // is decoded only if the chain is unbroken and it directly follows the last decoded packet. With
  // lastDecodedSeq 100, a frame starting at 102 is skipped, and baseChain stays off until an intra
  // or layer-sync frame is decoded.
  if (first->tid != 0 && !first->layerSync) {
    bool follows = (uint16_t)(b->lastDecodedSeq + 1) == first->seq;
    if (!d->baseChain || !follows) {
      if (d->baseChain) d->baseChain = false;
      // Marked as decoded although it was skipped, so that later scans do not offer it again.
      JexVideoDecoderMarkPacketDecoded(b, first->seq, end);
      return true;
    }
  }
  // Without a TL0 index nothing shows whether the previous base frame was lost, so this one must
  // start right after the last decoded packet; the cast carries 65535 on to 0. On a gap a key
  // picture is requested and the frame is left unmarked in the cache.
  if (first->tid == 0 && !first->intra && !first->hasTl0Index &&
      (uint16_t)(b->lastDecodedSeq + 1) != first->seq) {
    LOG(JEX_LOGLEVEL_DEBUG,
        "Not decoding assembled %c%c frame unit (len %lu) in RTP packets %d - %d ts %lu from "
        "source %u because the following packets are not decoded yet in IPPP mode: %d - %d.",
        'L', '0', (unsigned long)d->assembly.length, (int)first->seq, (int)end,
        (unsigned long)first->timestamp, b->sourceId, (int)(uint16_t)(b->lastDecodedSeq + 1),
        (int)(uint16_t)(first->seq - 1));
    JexVideoDecoderRequestIntra(b);
    return false;
  }
  LOG(JEX_LOGLEVEL_DEBUG, "Decoding assembled %c%c frame unit (len %lu) in RTP packets %d - %d ts %lu from source %u.",
      'L', JexVideoDecoderLevelLetter(first), (unsigned long)d->assembly.length, (int)first->seq,
      (int)end, (unsigned long)first->timestamp, b->sourceId);
  JexVideoDecoderCacheEntry copy = *first;  // the payload view is not used past the mark
  bool ok = Decode_(d, &copy, late);
  // Marked whether or not libvpx took the frame, so that a bad one is not tried again.
  // lastDecodedSeq moves only on success, so a frame after the failed one does not count as
  // following directly.
  JexVideoDecoderMarkPacketDecoded(b, copy.seq, end);
  if (ok) {
    if (copy.intra || copy.layerSync) d->baseChain = true;
    b->lastDecodedSeq = end;
  }
  return ok;
}

void DecodeTask_(JexVideoDecoderPlugIn* b, JexVideoDecoderCacheEntry* first, uint16_t end,
                 JexSizeT bound, bool late) {
  DefragmentAndDecode_((JexVp8DecoderPlugIn*)b, first, late, end, bound);
}

void Rescan_(JexVideoDecoderPlugIn* b);

// Scans the cache from start for frames that may be decoded now; true when
// one was decoded or handed to a decode thread (so the scan is worth
// repeating).
bool ProcessCachedPackets_(JexVp8DecoderPlugIn* d, const JexVideoDecoderCacheEntry* entry,
                           uint16_t a, bool startFound) {
  JexVideoDecoderPlugIn* b = &d->base;
  if (!JexVideoDecoderScanStart(b, entry, a, startFound, d->intraStartPending, d->intraStartSeq, &a))
    return false;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  // Counted modulo 65536, so the range may cross the wrap: from a = 65534 to latestSeq = 1 the
  // count is 3, and the loop visits 65534, 65535, 0 and 1.
  uint16_t count = (uint16_t)(b->latestSeq - a);
  for (uint16_t k = 0; k <= count; ++k) {
    uint16_t seq = (uint16_t)(a + k);
    JexVideoDecoderCacheEntry* e = JexVideoDecoderGetCacheEntry(b, seq);
    if (!e->valid || e->seq != seq || e->decoding || e->payload.length == 0) continue;
    uint16_t end = 0;
    JexSizeT bound = 0;
    if (!JexVideoDecoderCheckFragmentation(b, e, &end, &bound)) continue;
    // Pictures go out in order: a later one waits for an earlier one's
    // repair until its deadline.
    if (JexVideoDecoderWaitsForRepair(b, &d->tracker, e)) return false;
    bool late = false;
    if (b->tasksPending > 0) {
      // A frame is on a decode thread: only its continuation may follow now.
      if (!JexVideoDecoderCheckCurrentDecode(b, e, &late)) continue;
      // Set before the dispatch, so that a scan that runs while the frame is being decoded passes
      // this entry over.
      e->decoding = true;
      return JexVideoDecoderDispatchToDecoder(b, e, end, bound, late, DecodeTask_, Rescan_);
    }
    // A higher-level frame that fails the check is just passed over, and later entries are still
    // tried. A base frame that fails ends the scan, since what follows builds on it; the repair
    // code is asked to deal with the break instead.
    if (!JexVideoDecoderCheckTl0Index(b, e)) {
      if (e->tid != 0) continue;
      JexVideoDecoderAskAfterBrokenBase(b, &d->tracker, e);
      return false;
    }
    if (!JexVideoDecoderCheckPacketAge(b, e, now, &d->config) || !JexVideoDecoderCheckTLayer(b, e) ||
        !JexVideoDecoderCheckDqLayer(b, e, &late))
      continue;
    if (!JexVideoDecoderCheckIntra(b, e)) return false;
    d->intraStartPending = false;
    e->decoding = true;
    return JexVideoDecoderDispatchToDecoder(b, e, end, bound, late, DecodeTask_, Rescan_);
  }
  return false;
}

// Each pass decodes at most one frame; the cache holds at most 1024
// packets, so the passes are bounded too (lock held).
void Rescan_(JexVideoDecoderPlugIn* b) {
  auto* d = (JexVp8DecoderPlugIn*)b;
  // Until a first frame has been decoded there is nothing for a repeated scan to continue from, so
  // the loop ends at once. The null entry leaves it to JexVideoDecoderScanStart to find where to
  // begin.
  for (int pass = 0; pass < JEX_VIDEODECODER_CACHE_SIZE; ++pass)
    if (!b->anythingDecoded || !ProcessCachedPackets_(d, nullptr, 0, false)) break;
}

// The wake-up at a repair's retry or deadline when no packet came before
// it: the asks and the waits move on to now, and what they held back is
// decoded.
void Wake_(JexVideoDecoderPlugIn* b, int64_t now) {
  auto* d = (JexVp8DecoderPlugIn*)b;
  JexVideoDecoderUpdateRepair(b, &d->tracker, now, &d->config, PacketNeededAgain_);
  Rescan_(b);
}

// A received packet on a decode pool thread: cache it and decode what it
// completes.
void ProcessReceivedPacket_(JexVideoDecoderPlugIn* b, const JexRtpPacket* packet,
                            const JexDataBuffer* payload) {
  auto* d = (JexVp8DecoderPlugIn*)b;
  JexVp8PayloadDescriptor pd;
  if (JexVp8PayloadDescriptorReadFromPayload(&pd, payload) == nullptr) return;  // checked on arrival
  int64_t arrival = packet->time == INT64_MAX ? JexTimeGetCurrentMonotonicTime() : packet->time;
  Lock_(d);
  b->inPacketJob = true;
  JexVideoDecoderCacheEntry* e = ValidateAndCache_(d, packet, payload, &pd, arrival);
  uint16_t start = 0;
  // When the packet was not cached, e is null, start is 0 and found is false, and the scan runs
  // all the same. Rescan_ follows only if that scan got a frame going.
  bool found = e != nullptr && JexVideoDecoderFindFirstFragment(b, e, &start);
  if (ProcessCachedPackets_(d, e, start, found)) Rescan_(b);
  b->inPacketJob = false;
  Unlock_(d);
}

const JexDecoderRecord kRecord = [] {
  JexDecoderRecord r;
  memset(&r, 0, sizeof r);
  r.construct = JexVp8DecoderPlugInConstruct;
  r.release = JexVp8DecoderPlugInRelease;
  r.decode = JexVp8DecoderPlugInDecode;
  r.getNackWindowCount = &JexVideoDecoderGetNackWindowCount;
  r.setStatsCallback = JexVideoDecoderSetStatsCallback;
  r.setPacketDumpCallback = JexVp8DecoderPlugInSetPacketDumpCallback;
  r.getNominalBitRate = JexVp8DecoderPlugInGetNominalBitRate;
  r.getPreferredBitRate = JexVp8DecoderPlugInGetPreferredBitRate;
  r.getBitRatesForFormat = JexVp8DecoderPlugInGetBitRatesForFormat;
  return r;
}();

}  // namespace

extern "C" {

bool JexVp8ClientPlugInInitialize(void) {
  return JexInitTableInitializeCounted(kModules, JEX_INITTABLE_COUNT(kModules), &g_moduleCount);
}

void JexVp8ClientPlugInUninitialize(void) {
  JexInitTableUninitializeCounted(kModules, JEX_INITTABLE_COUNT(kModules), &g_moduleCount);
}

JexLogCategory JexVp8EncoderPlugInGetLogCategory(void) {
  return Vp8Lookup_(&g_vp8Encoder, "JexVp8EncoderPlugIn", "Plug-in for encoding VP8 video");
}
JexLogCategory JexVp8DecoderPlugInGetLogCategory(void) {
  return Vp8Lookup_(&g_vp8Decoder, "JexVp8DecoderPlugIn", "Plug-in for decoding VP8 video");
}
JexLogCategory JexVp8DecoderPlugInNackGetLogCategory(void) {
  return Vp8Lookup_(&g_vp8Nack, "JexVp8DecoderPlugInNack",
                    "NACK messages send by the plug-in for decoding VP8 video");
}

const JexDecoderRecord* JexVp8DecoderPlugInGetRecord(void) { return &kRecord; }

// Returns a decoder, or null after giving back what was built: a failing step jumps to the label
// that undoes the steps before it, in reverse. A new step needs its own undo at the matching
// place, and its counterpart in JexVp8DecoderPlugInRelease.
void* JexVp8DecoderPlugInConstruct(const void* source, const JexSharedPtr* codec,
                                   JexClientReceiver* receiver, void* context,
                                   JexAllocator* allocator) {
  (void)context;
  // The remote source's record, when given, starts with its source type.
  uint32_t sourceType = source != nullptr ? *(const uint32_t*)source : 2;
  uint32_t sourceId = receiver != nullptr ? receiver->ssrc : 0;
  auto* d = (JexVp8DecoderPlugIn*)JexAllocatorAllocate(allocator, sizeof(JexVp8DecoderPlugIn));
  if (d == nullptr) return nullptr;
  if (JexVideoDecoderConstruct(&d->base, sourceType, sourceId, codec, receiver, &kRecord, "video/VP8",
                               allocator) == nullptr)
    goto undoObject;
  d->config = kJexVideoDecoderDefaultConfiguration;
  d->maxSide = JEX_VP8_MAX_DECODE_SIDE;
  d->maxArea = JEX_VP8_MAX_DECODE_AREA;
  d->oversizedRefused = 0;
  JexDataBufferConstructDefault(&d->assembly);
  d->decoder = (vpx_codec_ctx_t*)JexAllocatorAllocate(allocator, sizeof(vpx_codec_ctx_t));
  if (d->decoder == nullptr) goto undoBase;
  // After a failed init there is no decoder to destroy, so this goes to undoContext, which frees
  // the context block without calling vpx_codec_destroy.
  if (vpx_codec_dec_init(d->decoder, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
    LOG(JEX_LOGLEVEL_ERROR, "Unable to initialise the VP8 decoder: %s", vpx_codec_error(d->decoder));
    goto undoContext;
  }
  if (JexVp8PacketTrackerConstruct(&d->tracker, JEX_VIDEODECODER_CACHE_SIZE, PacketNeeded_,
                                   PacketNotNeeded_, d, allocator) == nullptr)
    goto undoDecoder;
  if (JexVideoFramePoolConstruct(&d->framePool, JEX_VP8_FORMAT_I420, JEX_VP8_POOL_FRAMES,
                                 allocator) == nullptr)
    goto undoTracker;
  JexVideoPacketTrackerReset(&d->tracker, false, false);
  d->baseChain = false;
  d->intraStartPending = false;
  d->base.wake = Wake_;
  return d;
undoTracker:
  JexVp8PacketTrackerDestruct(&d->tracker);
undoDecoder:
  vpx_codec_destroy(d->decoder);
undoContext:
  JexAllocatorDeallocate(allocator, d->decoder, sizeof(vpx_codec_ctx_t));
undoBase:
  JexDataBufferDestruct(&d->assembly);
  JexVideoDecoderDestruct(&d->base);
undoObject:
  JexAllocatorDeallocate(allocator, d, sizeof *d);
  return nullptr;
}

void JexVp8DecoderPlugInRelease(void* object) {
  auto* d = (JexVp8DecoderPlugIn*)object;
  JexAllocator* allocator = d->base.allocator;
  // Comes first, while the tracker, the buffers and the libvpx context that decode work and Wake_
  // use still exist. Moving it below their destruction would let such work reach freed memory.
  JexVideoDecoderStop(&d->base);
  JexVp8PacketTrackerDestruct(&d->tracker);
  JexVideoFramePoolDestruct(&d->framePool);  // frames still held keep their pool
  JexDataBufferDestruct(&d->assembly);
  JexVideoDecoderDestruct(&d->base);
  vpx_codec_destroy(d->decoder);
  JexAllocatorDeallocate(allocator, d->decoder, sizeof(vpx_codec_ctx_t));
  JexAllocatorDeallocate(allocator, d, sizeof *d);
}

// Tracking is done under the lock; the checks and the queueing come after its release, since
// CheckLevel_ takes the lock itself. A retransmission returns true, because ignoring it is no
// error.
bool JexVp8DecoderPlugInDecode(void* object, const JexRtpPacket* packet,
                               const JexRtpExtensionHeaderMap* map) {
  auto* d = (JexVp8DecoderPlugIn*)object;
  const JexDataBuffer* payload = JexVideoDecoderGetPayload(map);
  if (payload == nullptr) {
    LOG(JEX_LOGLEVEL_ERROR, "Media payload missing packet payload");
    return false;
  }
  bool retransmission = false;
  int64_t now = packet->time == INT64_MAX ? JexTimeGetCurrentMonotonicTime() : packet->time;
  Lock_(d);
  ProcessPacketForTracker_(d, packet, payload, &retransmission);
  // Until its job is queued, a scan on a decode thread still waits for it.
  if (!retransmission) JexVideoDecoderNotePacketTracked(&d->base, &d->tracker, now);
  Unlock_(d);
  if (retransmission) {
    LOG(JEX_LOGLEVEL_DEBUG, "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
        (unsigned)packet->sequenceNumber, (unsigned long)packet->timestamp, d->base.sourceId);
    return true;
  }
  return JexSvcDecoderProcessPacket(d, packet, payload);
}

bool JexVp8DecoderPlugInIsOversizedKeyFrame(const uint8_t* data, JexSizeT length,
                                            uint32_t maxSide, uint64_t maxArea, uint32_t* width,
                                            uint32_t* height) {
  *width = *height = 0;
  // Bit 0 of the frame tag is clear on a key frame; the start code follows
  // the 3-byte tag, then width and height with 2 scaling bits each.
  if (length < 10 || (data[0] & 1) != 0 || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a)
    return false;
  *width = (uint32_t)(data[6] | data[7] << 8) & 0x3fff;
  *height = (uint32_t)(data[8] | data[9] << 8) & 0x3fff;
  // Bytes 80 02 e0 01 at offsets 6 to 9 give 640 x 480, an area of 307200. A side or area equal to
  // its limit is still taken. The sizes stay set on return either way, so that the caller can log
  // them.
  return *width > maxSide || *height > maxSide || (uint64_t)*width * *height > maxArea;
}

bool JexSvcDecoderProcessPacket(JexVp8DecoderPlugIn* d, const JexRtpPacket* packet,
                                const JexDataBuffer* payload) {
  // JexVp8DecoderPlugInDecode has noted the packet as tracked, and a scan may be waiting for its
  // job. So a way out that queues nothing has to call JexVideoDecoderDropTrackedPacket first;
  // otherwise scans could go on waiting for a job that does not come.
  if (d->config.dropAllPackets) {
    JexVideoDecoderDropTrackedPacket(&d->base);
    return true;
  }
  JexVp8PayloadDescriptor pd;
  if (JexVp8PayloadDescriptorReadFromPayload(&pd, payload) == nullptr) {
    JexVideoDecoderDropTrackedPacket(&d->base);
    LOG(JEX_LOGLEVEL_ERROR, "Cannot parse the RTP payload descriptor.");
    return false;
  }
  if (payload->length <= pd.size) {
    JexVideoDecoderDropTrackedPacket(&d->base);
    LOG(JEX_LOGLEVEL_INFO, "Dropping RTP packet seq=%u from source %u: no VP8 data behind the descriptor.",
        (unsigned)packet->sequenceNumber, d->base.sourceId);
    return false;
  }
  if (!CheckLevel_(d, packet, &pd)) {
    JexVideoDecoderDropTrackedPacket(&d->base);
    return false;
  }
  bool intraStart = pd.start && pd.partitionId == 0 && !pd.inter;
  // The key picture asked for has begun to arrive, so the request is withdrawn now rather than
  // after the decode. If the picture turns out to be undecodable, Decode_ asks again.
  if (intraStart) JexClientReceiverClearFir(Vp8Receiver_(d));
  return JexVideoDecoderQueuePacket(&d->base, packet, payload, intraStart, ProcessReceivedPacket_);
}

// Runs the scan for a caller outside the lock; Rescan_ itself expects to find it held.
void JexSvcDecoderWakeupDispatcher(JexVp8DecoderPlugIn* d) {
  Lock_(d);
  Rescan_(&d->base);
  Unlock_(d);
}

// Reached through PacketNeeded_ while a packet is being tracked, with the lock already held. The
// owner of the tracker is the decoder that was passed to JexVp8PacketTrackerConstruct.
void JexVp8DecoderPlugInNack(JexVideoPacketTracker* tracker, uint16_t seq) {
  auto* d = (JexVp8DecoderPlugIn*)tracker->owner;
  // A sender that takes no requests is not asked.
  if (!d->base.repairAllowed) return;
  NACK_LOG(JEX_LOGLEVEL_DEBUG, "VP8 tracker indicated RTP packet %u needed for source %u",
           (unsigned)seq, d->base.sourceId);
  JexClientReceiverSendNack(Vp8Receiver_(d), seq);
}

void JexVp8DecoderPlugInSetPacketDumpCallback(void* object, void* writer, void* userData) {
  JexVideoDecoderSetPacketDumpCallback(object, writer, userData);
}

uint32_t JexVp8DecoderPlugInGetNominalBitRate(void* object) {
  return JexVideoDecoderGetMeasuredBitRate((JexVideoDecoderPlugIn*)object, 2, 0);
}

uint32_t JexVp8DecoderPlugInGetPreferredBitRate(void* object) {
  return JexVideoDecoderGetMeasuredBitRate((JexVideoDecoderPlugIn*)object, 2, 1);
}

void JexVp8DecoderPlugInGetBitRatesForFormat(void* object, const JexCodecFormat* format,
                                             JexCodecBitRates* rates) {
  JexVideoDecoderGetBitRatesForFormat((JexVideoDecoderPlugIn*)object, 2, format, rates);
}

}  // extern "C"

#undef LOG
#undef NACK_LOG
