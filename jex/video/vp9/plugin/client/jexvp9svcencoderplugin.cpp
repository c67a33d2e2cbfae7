#include "jex/video/vp9/plugin/client/jexvp9svcencoderplugin.h"

#include <string.h>

#include "jex/client/jexresourcemanager.h"
#include "jex/os/jextime.h"
#include "jex/packetcache/jexrtppacketcache.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"
#include "jex/video/vp9/plugin/client/jexvp9svcdecoderplugin.h"

namespace {

#define LOG(level, ...) JEX_LOG(level, JexVp9SvcEncoderPlugInGetLogCategory(), __VA_ARGS__)

const uint32_t kMinimumBitRate = 500;
const uint32_t kMaximumBitRate = 100000000;
const int64_t kSecond = 1000000000;

extern const JexEncoderRecord kSvcEncoderRecord;

bool Rebuild_(JexVp9SvcEncoderPlugIn* e, const JexVp9EncoderCodingParams* config) {
  JexVp9Sts sts = JexVp9EncoderCodingParamsValidate(config);
  if (sts != JEX_VP9_STS_OK) {
    LOG(JEX_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)", JexVp9StsToString(sts),
        (int)sts);
    return false;
  }
  if (e->hasEncoder) {
    // The encoder keeps its references where the change allows it.
    if (JexVp9EncoderSetConfig(&e->encoder, config) != JEX_VP9_STS_OK) {
      LOG(JEX_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)",
          JexVp9StsToString(JEX_VP9_STS_RECONFIGURE_FAILED), (int)JEX_VP9_STS_RECONFIGURE_FAILED);
      return false;
    }
    e->config = *config;
    return true;
  }
  JexVp9Encoder fresh;
  if (JexVp9EncoderConstruct(&fresh, config, e->base.allocator) == nullptr) {
    LOG(JEX_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)",
        JexVp9StsToString(JEX_VP9_STS_BUFFER_TOO_SMALL), (int)JEX_VP9_STS_BUFFER_TOO_SMALL);
    return false;
  }
  e->encoder = fresh;
  e->hasEncoder = true;
  e->config = *config;
  return true;
}

// The coding parameters of the plug-in's operating mode at the given layer
// counts and the configured size, with the plug-in's own threads, rate,
// frame rate and simulcast setting; false (logged) when the mode's
// configuration is refused.
bool ModeParams_(const JexVp9SvcEncoderPlugIn* e, uint32_t complexity, uint32_t framerate,
                 uint32_t spatialLayers, uint32_t temporalLayers, JexVp9EncoderCodingParams* out) {
  JexVp9EncoderCodingParams c;
  const JexVp9Sts sts = JexVp9EncoderCodingParamsFromOperatingMode(
      &c, complexity, spatialLayers, framerate, temporalLayers, e->config.width, e->config.height);
  if (sts != JEX_VP9STS_Ok) {
    LOG(JEX_LOGLEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)",
        JexVp9StsToString(sts), (int)sts);
    return false;
  }
  c.maxThreads = e->config.maxThreads;
  c.tileColumnsLog2 = e->config.tileColumnsLog2;
  c.targetBitRate = e->config.targetBitRate;
  c.frameRate = e->config.frameRate;
  c.simulcast = e->config.simulcast;
  *out = c;
  return true;
}

// Sends one packet of a layer frame.
void SendPacket_(JexVp9SvcEncoderPlugIn* e, const JexDataBuffer* packet, uint8_t sid, uint8_t tid,
                 bool marker, bool intra, bool first, int64_t captureTime) {
  JexEncodedFrameInfo info;
  memset(&info, 0, sizeof info);
  info.timestampIncrement = first ? e->pendingIncrement : 0;
  if (first) e->pendingIncrement = 0;
  info.marker = marker;
  info.fecProtection = sid <= 2 && tid == 0 && e->base.fecLayers[sid];
  info.fecBlockEnd = info.fecProtection && marker;
  info.captureTime = captureTime;
  // Every packet goes into the send history, so that a loss in any layer
  // of any picture can be repaired, not only in key pictures.
  info.cache = 1;
  info.intra = intra;
  info.clear = intra && first;
  info.layerPriority = JexVideoEncoderPlugInGetLayerPriority(sid, tid);
  info.sendClass = info.clear ? 0 : JexVideoEncoderPlugInGetSendClass(e->base.sourceType, sid, tid);
  JexDataBufferConstructDefault(&info.extension);
  info.spatialLayers = (uint8_t)e->encoder.numLayers;
  info.temporalLayers = (uint8_t)e->config.numTemporalLayers;
  uint32_t runnel = e->simulcast ? e->encoder.numLayers - sid - 1 : 0;
  uint32_t sent = JexClientSenderDeliverEncodedFrame(e, packet, &info, e->base.registryUserData,
                                                     e->base.frameSizeChanged, runnel);
  e->base.frameSizeChanged = false;
  e->bytesSent += sent;
  JexDataBufferDestruct(&info.extension);
  LOG(JEX_LOGLEVEL_DEBUG, "Send VP9 -- Layer:%i t:%i tl0: %i pid:%i Len:%li (%li) cache:%s clear:%s fec:%s",
      (int)sid, (int)tid, (int)e->tl0PicIdx, (int)e->pictureId, (long)packet->length, (long)sent,
      info.cache ? "true" : "false", info.clear ? "true" : "false",
      info.fecProtection ? "true" : "false");
}

// Cuts one layer frame into payloads of at most maxPayloadSize bytes.
bool SendLayerFrame_(JexVp9SvcEncoderPlugIn* e, const uint8_t* data, JexSizeT size, uint8_t sid,
                     uint8_t tid, bool intra, bool last, int64_t captureTime) {
  JexVp9PayloadDescriptor pd;
  JexVp9PayloadDescriptorConstruct(&pd);
  pd.I = true;
  pd.pictureId = e->pictureId;
  pd.pictureIdMask = 0x7FFF;
  pd.P = !intra;
  pd.L = true;
  pd.F = false;
  pd.tid = tid;
  pd.u = tid != 2;
  pd.sid = e->simulcast ? 0 : sid;
  // Only a key picture's upper layers predict from the layer below.
  pd.d = intra && sid > 0 && !e->simulcast;
  pd.tl0PicIdx = e->tl0PicIdx;
  bool first = true;
  JexSizeT offset = 0;
  while (offset < size) {
    pd.B = first;
    // The structure, with the picture group in force, rides on the first
    // packet of every key picture's base layer.
    pd.V = first && intra && (sid == 0 || e->simulcast);
    if (pd.V) {
      uint32_t n = e->simulcast ? 1 : e->encoder.numLayers;
      pd.spatialLayerCount = (uint8_t)n;
      pd.y = true;
      for (uint32_t s = 0; s < n; ++s) {
        pd.width[s] = (uint16_t)JexVp9EncoderGetLayerWidth(&e->encoder, e->simulcast ? sid : s);
        pd.height[s] = (uint16_t)JexVp9EncoderGetLayerHeight(&e->encoder, e->simulcast ? sid : s);
      }
      pd.groupSize = e->gof.size;
      for (uint32_t g = 0; g < e->gof.size; ++g) {
        pd.groupT[g] = e->gof.tid[g];
        pd.groupU[g] = e->gof.switchingUp[g];
        pd.groupR[g] = e->gof.refCount[g];
        pd.groupPDiff[g][0] = e->gof.pDiff[g];
      }
    }
    uint32_t header = JexVp9PayloadDescriptorGetWrittenLength(&pd);
    JexSizeT room = e->base.maxPayloadSize - header;
    JexSizeT n = size - offset < room ? size - offset : room;
    pd.E = offset + n == size;
    JexDataBuffer packet;
    JexDataBufferConstructDefault(&packet);
    if (!JexDataBufferReserveDiscard(&packet, header + n, e->base.allocator)) {
      LOG(JEX_LOGLEVEL_ERROR, "Running out of memory; cannot allocate output packet buffer");
      JexDataBufferDestruct(&packet);
      return false;
    }
    JexVp9BitWriter w;
    JexVp9BitWriterConstruct(&w, packet.data, header);
    if (!JexVp9PayloadDescriptorWrite(&pd, &w)) {
      JexDataBufferDestruct(&packet);
      return false;
    }
    memcpy(packet.data + header, data + offset, n);
    packet.length = header + n;
    if (pd.V) e->gofChanged = false;
    SendPacket_(e, &packet, sid, tid, pd.E && last, intra, first && sid == 0, captureTime);
    JexDataBufferDestruct(&packet);
    offset += n;
    first = false;
  }
  return true;
}

// Takes the settings other threads left for the encoding thread: new CPU
// budget levels rebuild the encoder from their operating mode's
// configuration (with the newest target rate), a new target rate alone
// reaches the rate control.
void ApplyPending_(JexVp9SvcEncoderPlugIn* e) {
  JexCriticalSectionEnter(&e->base.stateLock);
  uint32_t rate = e->pendingBitRate;
  e->pendingBitRate = 0;
  const bool levels = e->levelsPending;
  e->levelsPending = false;
  const uint32_t complexity = e->complexity, framerate = e->framerateLevel;
  JexCriticalSectionLeave(&e->base.stateLock);
  if (rate != 0) {
    e->targetBitRate = rate;
    e->targetGiven = true;
  }
  if (levels) {
    JexVp9EncoderCodingParams c;
    if (ModeParams_(e, complexity, framerate, e->config.numSpatialLayers,
                    e->config.numTemporalLayers, &c)) {
      if (rate != 0) c.targetBitRate = rate;
      if (JexVp9SvcEncoderPlugInSetParamsAndUnlock(e, &c)) {
        LOG(JEX_LOGLEVEL_INFO, "Applied complexity %u and frame-rate level %u", complexity,
            framerate);
        return;
      }
    }
    LOG(JEX_LOGLEVEL_ERROR, "Failed applying complexity %u and frame-rate level %u", complexity,
        framerate);
  }
  if (rate == 0) return;
  // The encoder's rate control takes the new target from the next
  // picture on; its references run on.
  JexVp9EncoderCodingParams c = e->config;
  c.targetBitRate = rate;
  if (!Rebuild_(e, &c))
    LOG(JEX_LOGLEVEL_ERROR, "Failed setting the target rate of %u kbit/s", rate);
}

// The spatial layers left of full once halvings took the top ones (one
// at the least: further halvings halve it).
uint32_t LayersLeft_(uint32_t full, uint32_t halvings) {
  return halvings < full ? full - halvings : 1;
}

// A step that halves the picture (the processor's shed step or the rate's
// right-sizing, shift halvings in all) takes the top spatial layers
// instead of shrinking every layer: the remaining layers keep the sizes
// they had and a receiver of the base layer sees no change; halvings
// beyond the layers halve the one layer left; the step back restores them.
// Never the whole picture.
void ShedSpatialLayers_(JexVp9SvcEncoderPlugIn* e, uint32_t shift) {
  const uint32_t full = e->shedSpatialLayers != 0 ? e->shedSpatialLayers
                                                  : e->config.numSpatialLayers;
  const uint32_t want = LayersLeft_(full, shift);
  if (want == e->config.numSpatialLayers) {
    if (shift == 0) e->shedSpatialLayers = 0;
    return;
  }
  uint32_t layers[2] = {want, e->config.numTemporalLayers};
  const JexVp9Sts sts = JexVp9SvcEncoderPlugInSetOperatingMode(e, layers);
  if (sts != JEX_VP9_STS_OK) {
    LOG(JEX_LOGLEVEL_WARNING, "The shed step kept the spatial layers: %s", JexVp9StsToString(sts));
    return;
  }
  e->shedSpatialLayers = want == full ? 0 : full;
}

// Right-sizing's halvings at most: the picture's shorter side keeps 90
// pixels.
const uint32_t kSizeShortestSide = 90;

uint32_t Halved_(uint32_t side, uint32_t shift) {
  const uint32_t v = (side >> shift) & ~1u;
  return v < 2 ? 2 : v;
}

// The halvings of a width x height picture (shift halvings already made
// by the processor's shed step) that the target holds, each layer needing
// its size's nominal bit rate at the frame rate measured; a step up only
// to a size whose key picture, foreseen from the last one's bytes scaled
// by the ratio of the sides (a key picture's bytes grow about as its side
// at a call's rates), leaves within kSizeKeyLeaves. Screen content and
// simulcast keep their size: their layers are the receivers' choice.
uint32_t RightSize_(JexVp9SvcEncoderPlugIn* e, uint32_t width, uint32_t height, uint32_t shift,
                    int64_t now) {
  if (!e->targetGiven || e->simulcast || e->base.sourceType == 3) return 0;
  const uint32_t full = e->shedSpatialLayers != 0 ? e->shedSpatialLayers
                                                  : e->config.numSpatialLayers;
  JexVideoSizeStepNeeds n;
  memset(&n, 0, sizeof n);
  const uint32_t shorter = width < height ? width : height;
  while (n.last + 1 < JEX_VIDEOSIZESTEPS_MAX && (shorter >> (n.last + 1)) >= kSizeShortestSide)
    ++n.last;
  for (uint32_t step = 0; step <= n.last; ++step) {
    const uint32_t w = Halved_(width, step), h = Halved_(height, step);
    const uint32_t layers = LayersLeft_(full, shift + step);
    for (uint32_t l = 0; l < layers; ++l)
      n.need[step] += JexVideoCodecCommonCalculateBitRate(3, 0, Halved_(w, l), Halved_(h, l),
                                                          e->base.frameInterval, 2, 0);
    n.keyLeaves[step] = JexVideoSizeStepKeyLeaves(e->keyBytes, e->keyPixels, (double)w * h,
                                                  (uint64_t)e->targetBitRate * 1000);
  }
  const uint32_t before = e->sizeSteps.step;
  if (JexVideoSizeStepsUpdate(&e->sizeSteps, &n, e->targetBitRate, now) &&
      e->sizeSteps.step != before)
    LOG(JEX_LOGLEVEL_INFO, "Encoding %ux%u in %u spatial layer(s) of the %ux%u input at %u kbit/s",
        Halved_(width, e->sizeSteps.step), Halved_(height, e->sizeSteps.step),
        LayersLeft_(full, shift + e->sizeSteps.step), width, height,
        e->targetBitRate);
  return e->sizeSteps.step;
}

// Encodes frame, the sample's picture or a smaller copy of it that
// right-sizing made (the rate getters keep answering for the sample's
// size, inputWidth x inputHeight, so that the bandwidth allocation offers
// what the whole picture needs and the size comes back when it is given).
bool EncodePicture_(JexVp9SvcEncoderPlugIn* e, JexVideoEncoderPlugInSample* s,
                    const JexVideoFrame* frame, uint32_t inputWidth, uint32_t inputHeight,
                    int64_t now) {
  uint32_t width = (uint32_t)JexVideoFrameGetWidth(frame);
  uint32_t height = (uint32_t)JexVideoFrameGetHeight(frame);
  if (width != e->config.width || height != e->config.height) {
    JexVp9EncoderCodingParams c = e->config;
    uint32_t oldW = c.width, oldH = c.height;
    c.width = width;
    c.height = height;
    if (!Rebuild_(e, &c)) {
      LOG(JEX_LOGLEVEL_ERROR, "Failed to automagically change resolution to %u x %u", width, height);
      return false;
    }
    JexCriticalSectionEnter(&e->base.stateLock);
    for (int r = 0; r < JEX_VIDEOENCODER_RUNNELS; ++r)
      e->base.intraRequested[r] = JEX_VIDEOENCODER_INTRA_REQUESTED;
    e->base.newSizePending = true;
    e->base.frameSizeChanged = true;
    e->base.frameRateMeasuredAt = 0;
    JexCodecStatsCallback callback = e->base.statsCallback;
    void* context = e->base.statsContext;
    JexCriticalSectionLeave(&e->base.stateLock);
    JexRateTrackerReset(&e->base.inputFrameRate);
    JexVp9SvcEncoderPlugInUpdateGroupOfFrames(e);
    if (callback != nullptr) {
      JexVideoEncoderPlugInUpdateEncodedSize(&e->base, frame);
      e->base.stats.sizeChanged = true;
      e->base.stats.sourceId = e->base.sourceId;
      callback(e, &e->base.stats, context);
    }
    // The sender's resource manager hears of the new size even without a
    // statistics callback.
    JexVideoEncoderPlugInUpdateEncodedSize(&e->base, frame);
    e->base.stats.sizeChanged = true;
    JexVideoEncoderPlugInReportFrame_(&e->base, JexTimeGetCurrentMonotonicTime());
    e->base.stats.sizeChanged = false;
    LOG(JEX_LOGLEVEL_INFO, "Automagically changed resolution from %u x %u to %u x %u", oldW, oldH,
        width, height);
  }
  // RTP ticks from the capture times, rounded, at least one.
  uint32_t increment = 1;
  if (e->base.previousSampleTime != INT64_MAX) {
    int64_t delta = s->elapsedTime - e->base.previousSampleTime;
    if (delta <= 0 || s->elapsedTime == INT64_MAX) {
      LOG(JEX_LOGLEVEL_WARNING,
          "Current sample time %lld.%09ld sec relative <= previous sample time %lld.%09ld sec "
          "relative",
          (long long)(s->elapsedTime / kSecond), (long)(s->elapsedTime % kSecond),
          (long long)(e->base.previousSampleTime / kSecond),
          (long)(e->base.previousSampleTime % kSecond));
    } else {
      uint64_t ticks = ((uint64_t)delta * e->base.clockRate + 500000000) / kSecond;
      increment = ticks == 0 ? 1 : (uint32_t)(ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : ticks);
    }
  } else {
    increment = 0;
  }
  if (s->elapsedTime != INT64_MAX) e->base.previousSampleTime = s->elapsedTime;
  e->pendingIncrement += increment;
  JexRateTrackerUpdate(&e->base.inputFrameRate, 1, now);
  // A key picture at the start, after a size change and on a request of
  // any runnel; it answers every request at once.
  JexCriticalSectionEnter(&e->base.stateLock);
  bool key = !e->encoder.started;
  for (int r = 0; r < JEX_VIDEOENCODER_RUNNELS; ++r)
    key = key || e->base.intraRequested[r] == JEX_VIDEOENCODER_INTRA_REQUESTED;
  if (key)
    for (int r = 0; r < JEX_VIDEOENCODER_RUNNELS; ++r) {
      e->base.intraInProgress[r] = JEX_VIDEOENCODER_INTRA_REQUESTED;
      e->base.intraRequested[r] = 0;
    }
  e->base.width = inputWidth;
  e->base.height = inputHeight;
  e->base.layerCount = e->encoder.numLayers;
  JexCriticalSectionLeave(&e->base.stateLock);
  const JexVideoPlane* y = JexVideoFrameGetPlane(frame, 0);
  const JexVideoPlane* u = JexVideoFrameGetPlane(frame, 1);
  const JexVideoPlane* v = JexVideoFrameGetPlane(frame, 2);
  uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {0};
  const JexVideoEncodeClock clock = JexVideoEncoderPlugInStartEncodeClock();
  JexVp9Sts sts = JexVp9EncoderEncode(&e->encoder, y->buffer + y->offset, (uint32_t)y->pitch,
                                      u->buffer + u->offset, v->buffer + v->offset,
                                      (uint32_t)u->pitch, key, e->encodedBuffer.data,
                                      e->encodedCapacity, &size, layerSizes);
  JexVideoEncoderPlugInStopEncodeClock(&e->base, &clock);
  if (sts != JEX_VP9_STS_OK) {
    LOG(JEX_LOGLEVEL_ERROR, "Error encoding: %s (Err #%d)", JexVp9StsToString(sts), (int)sts);
    // The encoder kept its references: a key picture asked for is still
    // owed, an inter picture may simply follow.
    if (key) {
      JexCriticalSectionEnter(&e->base.stateLock);
      for (int r = 0; r < JEX_VIDEOENCODER_RUNNELS; ++r) {
        e->base.intraRequested[r] = JEX_VIDEOENCODER_INTRA_REQUESTED;
        e->base.intraInProgress[r] = 0;
      }
      JexCriticalSectionLeave(&e->base.stateLock);
    }
    if (sts == JEX_VP9_STS_BUFFER_TOO_SMALL) {
      JexDataBuffer bigger;
      JexDataBufferConstructDefault(&bigger);
      if (JexDataBufferReserveDiscard(&bigger, e->encodedCapacity * 2, e->base.allocator)) {
        JexDataBufferDestruct(&e->encodedBuffer);
        e->encodedBuffer = bigger;
        e->encodedCapacity *= 2;
      } else {
        JexDataBufferDestruct(&bigger);
      }
    }
    return false;
  }
  // Picture ids follow the temporal pattern, not the pictures sent: in
  // non-flexible mode a receiver finds each picture's reference by the
  // picture group's difference from its id. A picture the pattern went on
  // past keeps its id although nothing of it is sent; one the pattern
  // waited for takes none (the next picture comes in its place); a scene
  // cut's picture takes the id of the group's next start.
  e->pictureCount += JexVp9EncoderGetPictureIdAdvance(&e->encoder);
  // A picture left out is sent as nothing at all (no TL0PICIDX either:
  // only temporal-layer-0 pictures sent count), and the statistics say it
  // was dropped.
  if (size == 0) {
    JexCriticalSectionEnter(&e->base.stateLock);
    e->base.droppedByGd = true;
    for (uint32_t sid = 0; sid < 4; ++sid) e->base.stats.droppedByGd[sid] = 1;
    e->base.stats.temporalId = (uint8_t)JexVp9EncoderGetLastTemporalLayer(&e->encoder);
    JexCodecStatsCallback callback = e->base.statsCallback;
    void* context = e->base.statsContext;
    JexCriticalSectionLeave(&e->base.stateLock);
    JexVideoEncoderPlugInSetStats_(&e->base, now);
    if (callback != nullptr) callback(e, &e->base.stats, context);
    // A picture left out still took its encode time.
    JexVideoEncoderPlugInReportFrame_(&e->base, now);
    return true;
  }
  key = JexVp9EncoderLastWasKeyFrame(&e->encoder);
  // A step's key picture is the first of the encoder's rate models, which
  // hold it near its plan (a tenth of a second of each layer's rate): the
  // foresight takes such a picture. One asked for later codes at the
  // running model's quantiser (testsrc2's at 160x90 at index 130 cost 2 kB
  // at 211 kbit/s, twice what its first did) and foresaw the step's key
  // at twice its share of the pacer's time.
  if (key && (e->keyPixels == 0 || e->encoder.rateControl[0].frameCount <= 1)) {
    e->keyBytes = size;
    e->keyPixels = (uint64_t)e->config.width * e->config.height;
  }
  const uint8_t tid = (uint8_t)JexVp9EncoderGetLastTemporalLayer(&e->encoder);
  e->pictureId = (uint16_t)((e->pictureCount - 1 + e->base.startPictureId) & 0x7FFF);
  // TL0PICIDX counts the pictures of temporal layer 0; the others carry
  // the index of the one they follow.
  if (tid == 0) ++e->tl0PicIdx;
  bool ok = true;
  uint64_t offset = 0;
  for (uint32_t sid = 0; sid < e->encoder.numLayers; ++sid) {
    e->bytesEncoded += layerSizes[sid];
    if (offset + layerSizes[sid] > size) break;
    // The base quantiser of temporal layer 0 frames (the rate control's
    // choice when a target rate is set).
    if (tid == 0)
      e->base.stats.baseQp[sid < 4 ? sid : 3] = (uint8_t)e->encoder.rateControl[sid].layerQp[0];
    ok = SendLayerFrame_(e, e->encodedBuffer.data + offset, (JexSizeT)layerSizes[sid], (uint8_t)sid,
                         tid, key, sid + 1 == e->encoder.numLayers || e->simulcast, s->timestamp) &&
         ok;
    offset += layerSizes[sid];
  }
  JexCriticalSectionEnter(&e->base.stateLock);
  e->base.droppedByGd = false;
  for (uint32_t sid = 0; sid < 4; ++sid) e->base.stats.droppedByGd[sid] = 0;
  for (int r = 0; r < JEX_VIDEOENCODER_RUNNELS; ++r) e->base.intraInProgress[r] = 0;
  if (key) ++e->base.intraCount[0];
  e->base.stats.temporalId = tid;
  e->base.stats.spatialLayerCount = e->encoder.numLayers;
  e->base.stats.operatingPoint = e->encoder.numLayers;
  JexCodecStatsCallback callback = e->base.statsCallback;
  void* context = e->base.statsContext;
  JexCriticalSectionLeave(&e->base.stateLock);
  if (key)
    for (int r = 0; r < JEX_VIDEOENCODER_RUNNELS; ++r)
      JexRateTrackerUpdate(&e->base.intraFrameRate[r], 1, now);
  JexVideoEncoderPlugInUpdateEncodedSize(&e->base, frame);
  JexVideoEncoderPlugInSetStats_(&e->base, now);
  if (callback != nullptr) callback(e, &e->base.stats, context);
  JexVideoEncoderPlugInReportFrame_(&e->base, now);
  return ok;
}

bool EncodeSample_(JexVp9SvcEncoderPlugIn* e, JexVideoEncoderPlugInSample* s, int64_t now) {
  const JexVideoFrame* frame = &s->frame;
  // The application's planes are read whole: a frame whose planes are
  // smaller than its size says is dropped (logged by the check), before it
  // changes anything.
  if (!JexVp9EncoderFrameHoldsPicture(frame)) return false;
  const uint32_t width = (uint32_t)JexVideoFrameGetWidth(frame);
  const uint32_t height = (uint32_t)JexVideoFrameGetHeight(frame);
  ApplyPending_(e);
  const uint32_t shift =
      JexResourceManagerGetShedStep(JexVideoEncoderPlugInGetShedLevel(&e->base))->sizeShift;
  const uint32_t halvings = RightSize_(e, width, height, shift, now);
  ShedSpatialLayers_(e, shift + halvings);
  if (halvings == 0) return EncodePicture_(e, s, frame, width, height, now);
  JexVideoFrame smaller;
  if (!JexVideoEncoderPlugInShrinkFrame(frame, halvings, &smaller, e->base.allocator)) {
    LOG(JEX_LOGLEVEL_ERROR, "Unable to halve a %ux%u picture %u time(s)", width, height, halvings);
    return EncodePicture_(e, s, frame, width, height, now);
  }
  const bool ok = EncodePicture_(e, s, &smaller, width, height, now);
  JexVideoFrameDestruct(&smaller);
  return ok;
}

void SetTargetBitRate_(void* object, uint32_t bitRate) {
  auto* e = (JexVp9SvcEncoderPlugIn*)object;
  uint32_t k = bitRate / 1000;
  LOG(JEX_LOGLEVEL_DEBUG, "Set rate at  %d", (int)k);
  // On the resource manager's thread: the encoding thread takes it up
  // before its next frame.
  JexCriticalSectionEnter(&e->base.stateLock);
  e->pendingBitRate = k == 0 ? 1 : k;
  e->requestedBitRate = e->pendingBitRate;
  JexCriticalSectionLeave(&e->base.stateLock);
}

// The send history holds every layer frame at the rate last asked for
// (the sender reads it again when the rate changes) for as long as a
// receiver waits for a repair, so that every NACK a receiver sends is
// answered.
const int64_t kHistory = JEX_RTP_PACKET_CACHE_HORIZON;
const uint32_t kMostFramesPerSecond = 240;
// A slow stream keeps the history it always had.
const JexSizeT kLeastHistory = 1024;

uint32_t PacketCacheSize_(void* object) {
  auto* e = (JexVp9SvcEncoderPlugIn*)object;
  JexCriticalSectionEnter(&e->base.stateLock);
  uint64_t kbit = e->requestedBitRate;
  int64_t interval = e->base.frameInterval;
  uint32_t payload = (uint32_t)e->base.maxPayloadSize;
  JexCriticalSectionLeave(&e->base.stateLock);
  uint32_t frames = 30;
  if (interval > 0)
    frames = interval < 1000000000 / kMostFramesPerSecond
                 ? kMostFramesPerSecond
                 : (uint32_t)((1000000000 + interval - 1) / interval);
  // Every layer frame may end in a short packet.
  return (uint32_t)JexRtpPacketCacheGetSizeForDuration(kbit * 1000, payload,
                                                       frames * JEX_VP9_ENCODER_MAX_SLYRS,
                                                       kHistory, kLeastHistory);
}

// The picture size the encoding thread writes under the state lock, read
// under it (the bandwidth allocation asks from the session's timer).
void PictureSize_(JexVp9SvcEncoderPlugIn* e, uint32_t* width, uint32_t* height) {
  JexCriticalSectionEnter(&e->base.stateLock);
  *width = e->base.width;
  *height = e->base.height;
  JexCriticalSectionLeave(&e->base.stateLock);
}

uint32_t EncoderNominalBitRate_(void* object) {
  auto* e = (JexVp9SvcEncoderPlugIn*)object;
  uint32_t width, height;
  PictureSize_(e, &width, &height);
  if (width == 0 || height == 0) return 50000;
  return 1000 * JexVideoCodecCommonCalculateBitRate(3, 0, width, height, e->base.frameInterval,
                                                    2, 0);
}

uint32_t EncoderPreferredBitRate_(void* object) {
  auto* e = (JexVp9SvcEncoderPlugIn*)object;
  uint32_t width, height;
  PictureSize_(e, &width, &height);
  if (width == 0 || height == 0) return 110000;
  return 1000 * JexVideoCodecCommonCalculateBitRate(3, 1, width, height, e->base.frameInterval,
                                                    2, e->bitRateFactor);
}

void BitRateRange_(void*, uint32_t* minimum, uint32_t* maximum) {
  *minimum = kMinimumBitRate;
  *maximum = kMaximumBitRate;
}

void EncoderBitRatesForFormat_(void* object, const JexCodecFormat* format, uint32_t layers,
                               JexCodecBitRates* rates) {
  JexVideoEncoderPlugInGetBitRatesForFormat(&((JexVp9SvcEncoderPlugIn*)object)->base, 3, format,
                                            layers, rates);
}

void EncoderInfo_(void* object, void* out) {
  uint32_t v[8] = {3, 2, 3, 100, 200, 0, 0, 1};
  if (object != nullptr) {
    auto* e = (JexVp9SvcEncoderPlugIn*)object;
    v[5] = e->simulcast ? 1 : e->encoder.numLayers;
    v[6] = e->encoder.numLayers;
  }
  memcpy(out, v, sizeof v);
}

void SetGracefulDegradationLevel_(void* object, uint32_t dimension, uint32_t level) {
  JexVp9SvcEncoderPlugInSetGracefulDegradationLevel((JexVp9SvcEncoderPlugIn*)object, dimension,
                                                    level);
}

// Sets one 4-entry table of the settings; false when it cannot be stored.
bool SetTable_(JexVideoGracefulDegradationConfig* c,
               JexVector<uint32_t>* (*set)(JexVideoGracefulDegradationConfig*,
                                           const JexVector<uint32_t>*),
               const uint32_t values[4]) {
  JexVector<uint32_t> v;
  if (JexVectorUint32ConstructN(&v, 0, nullptr, JexVideoGracefulDegradationConfigGetAllocator(c)) ==
      nullptr)
    return false;
  bool ok = true;
  for (int i = 0; i < 4 && ok; ++i) ok = JexVectorUint32PushBack(&v, &values[i]);
  ok = ok && set(c, &v) != nullptr;
  JexVectorUint32Destruct(&v);
  return ok;
}

// The "VP9 encoder" thread's work on each dequeued sample.
void RunEncoder_(JexVideoEncoderPlugIn* base, JexVideoEncoderPlugInSample* sample) {
  auto* e = (JexVp9SvcEncoderPlugIn*)base;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  if (!JexVideoEncoderPlugHasFrameAged_(base, sample, now)) {
    EncodeSample_(e, sample, now);
    LOG(JEX_LOGLEVEL_DEBUG, "Encoded in %lld", (long long)e->base.lastEncodeTime);
  }
  JexVideoEncoderPlugInSampleFree(base, sample);
}

const JexEncoderRecord kSvcEncoderRecord = [] {
  JexEncoderRecord r;
  memset(&r, 0, sizeof r);
  r.construct = JexVp9SvcEncoderPlugInConstruct;
  r.release = JexVp9SvcEncoderPlugInRelease;
  r.sendFrame = JexVp9SvcEncoderPlugInSendFrame;
  r.getInputFormats = JexVideoEncoderPlugInGetInputFormats;
  r.setStatsCallback = JexVideoEncoderPlugInSetStatsCallback;
  r.setGracefulDegradationLevel = SetGracefulDegradationLevel_;
  r.setTargetBitRate = SetTargetBitRate_;
  r.setLayerBitRate = [](void*, uint32_t, uint32_t, bool) { return true; };
  r.getFrameRate = JexVideoEncoderPlugInGetFrameRate;
  r.getNominalBitRate = EncoderNominalBitRate_;
  r.getPreferredBitRate = EncoderPreferredBitRate_;
  r.getBitRateRange = BitRateRange_;
  r.getBitRatesForFormat = EncoderBitRatesForFormat_;
  r.getEncoderInfo = EncoderInfo_;
  r.getEncodeCost = [](void*) { return 2970u; };
  r.supportsRetransmission = &JexVideoEncoderPlugInSupportsRetransmission;
  r.getPacketCacheSize = PacketCacheSize_;
  r.shouldRetransmit = JexVideoEncoderPlugInShouldRetransmit;
  r.processFir = JexVideoEncoderPlugInProcessFir;
  r.reset = JexVideoEncoderPlugInReset;
  r.stop = JexVideoEncoderPlugInStop;
  r.setSendBacklog = JexVideoEncoderPlugInSetSendBacklog;
  r.pause = JexVideoEncoderPlugInPauseResume;
  r.resume = JexVideoEncoderPlugInPauseResume;
  r.getQualityLevel = [](void*) { return 0u; };
  return r;
}();

}  // namespace

extern "C" {

JexLogCategory JexVp9SvcEncoderPlugInGetLogCategory(void) {
  JexLogCategory c = JexLogFindCategory("JexVp9SvcEncoderPlugIn");
  if (c == JEX_LOGCATEGORY_INVALID)
    c = JexLogRegisterCategoryWithGroups("JexVp9SvcEncoderPlugIn", "Plug-in for encoding VP9 video",
                                         "Codec,Video,VP9");
  return c;
}

const JexEncoderRecord* JexVp9SvcEncoderPlugInGetRecord(void) { return &kSvcEncoderRecord; }

void* JexVp9SvcEncoderPlugInConstruct(const void* source, const JexSharedPtr* codec,
                                      JexClientSender* sender, void* context,
                                      JexAllocator* allocator) {
  uint32_t sourceType = source != nullptr ? *(const uint32_t*)source : 2;
  auto* e = (JexVp9SvcEncoderPlugIn*)JexAllocatorAllocate(allocator, sizeof(JexVp9SvcEncoderPlugIn));
  if (e == nullptr) return nullptr;
  memset(e, 0, sizeof *e);
  if (JexVideoEncoderPlugInConstruct(&e->base, sourceType, 0, codec, sender, &kSvcEncoderRecord,
                                     context, allocator) == nullptr)
    goto undoObject;
  e->encodedCapacity = sourceType == 3 ? 2 * JEX_VP9SVC_ENCODED_CAPACITY : JEX_VP9SVC_ENCODED_CAPACITY;
  JexDataBufferConstructDefault(&e->encodedBuffer);
  if (!JexDataBufferReserveDiscard(&e->encodedBuffer, e->encodedCapacity, allocator)) goto undoBase;
  if (JexVideoGracefulDegradationConfigConstructDefault(&e->gdConfig, allocator) == nullptr)
    goto undoBuffer;
  e->spatialDegradation = true;
  e->complexity = JEX_VIDEOOPERATINGMODELEVEL_Med;
  e->framerateLevel = JEX_VIDEOOPERATINGMODELEVEL_Med;
  {
    // One layer of each kind until an operating mode asks for more.
    JexVp9EncoderCodingParamsConstructDefault(&e->config, 32, 32);
    JexVp9EncoderCodingParams config;
    if (!ModeParams_(e, e->complexity, e->framerateLevel, 1, 1, &config) || !Rebuild_(e, &config))
      goto undoGd;
  }
  e->tl0PicIdx = e->base.startTl0PicIdx;
  e->targetBitRate = 100;
  e->requestedBitRate = e->targetBitRate;
  JexVp9SvcEncoderPlugInUpdatePacketOverhead(e);
  JexVp9SvcEncoderPlugInUpdateGroupOfFrames(e);
  if (!JexVideoEncoderPlugInStartThread(&e->base, "VP9 encoder", RunEncoder_)) goto undoEncoder;
  return e;
undoEncoder:
  JexVp9EncoderDestruct(&e->encoder);
undoGd:
  JexVideoGracefulDegradationConfigDestruct(&e->gdConfig);
undoBuffer:
  JexDataBufferDestruct(&e->encodedBuffer);
undoBase:
  JexVideoEncoderPlugInDestruct(&e->base);
undoObject:
  JexAllocatorDeallocate(allocator, e, sizeof *e);
  return nullptr;
}

void JexVp9SvcEncoderPlugInRelease(void* object) {
  auto* e = (JexVp9SvcEncoderPlugIn*)object;
  JexAllocator* allocator = e->base.allocator;
  JexVideoEncoderPlugInStop(e);
  JexVideoGracefulDegradationConfigDestruct(&e->gdConfig);
  JexDataBufferDestruct(&e->encodedBuffer);
  if (e->hasEncoder) JexVp9EncoderDestruct(&e->encoder);
  JexVideoEncoderPlugInDestruct(&e->base);
  JexAllocatorDeallocate(allocator, e, sizeof *e);
}

bool JexVp9SvcEncoderPlugInSendFrame(void* object, const JexSharedPtr* frame) {
  auto* e = (JexVp9SvcEncoderPlugIn*)object;
  if (frame == nullptr || frame->object == nullptr) return false;
  uint32_t w = (uint32_t)JexVideoFrameGetWidth(frame), h = (uint32_t)JexVideoFrameGetHeight(frame);
  if (w < 2 || h < 2 || w > JEX_VP9_ENCODER_MAX_WIDTH || h > JEX_VP9_ENCODER_MAX_HEIGHT) {
    LOG(JEX_LOGLEVEL_WARNING, "VP9 encoder cannot take a %ux%u frame", w, h);
    return false;
  }
  // Never waits for the encoder thread: a busy encoder loses the older of
  // the frames waiting for it, not the capture thread's time.
  return JexVideoEncoderPlugInSendFrameWithQueue_(&e->base, frame);
}

JexVp9Sts JexVp9SvcEncoderPlugInSetOperatingMode(JexVp9SvcEncoderPlugIn* e, const uint32_t layers[2]) {
  LOG(JEX_LOGLEVEL_INFO, "Set operating mode from %u layer(s) to (%u, %u)", e->encoder.numLayers,
      layers[0], layers[1]);
  JexVp9EncoderCodingParams c = e->config;
  c.numSpatialLayers = layers[0];
  c.numTemporalLayers = layers[1];
  // A count the encoder cannot take is refused as the coding parameters
  // refuse it; the others take the operating mode's configuration.
  const JexVp9Sts sts = JexVp9EncoderCodingParamsValidate(&c);
  if (sts != JEX_VP9_STS_OK) return sts;
  JexCriticalSectionEnter(&e->base.stateLock);
  const uint32_t complexity = e->complexity, framerate = e->framerateLevel;
  JexCriticalSectionLeave(&e->base.stateLock);
  if (!ModeParams_(e, complexity, framerate, layers[0], layers[1], &c) ||
      !JexVp9SvcEncoderPlugInSetParamsAndUnlock(e, &c))
    return JEX_VP9_STS_RECONFIGURE_FAILED;
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9SvcEncoderPlugInSetComplexity(JexVp9SvcEncoderPlugIn* e, uint32_t complexity,
                                              uint32_t framerate) {
  if (e == nullptr || complexity > JEX_VIDEOOPERATINGMODELEVEL_High ||
      framerate > JEX_VIDEOOPERATINGMODELEVEL_High)
    return JEX_VP9STS_InvalidValue;
  LOG(JEX_LOGLEVEL_INFO, "Set complexity %u and frame-rate level %u", complexity, framerate);
  // The resource manager's thread only leaves the levels: the encoder and
  // its configuration belong to the encoding thread while it runs.
  JexCriticalSectionEnter(&e->base.stateLock);
  e->complexity = complexity;
  e->framerateLevel = framerate;
  e->levelsPending = true;
  JexCriticalSectionLeave(&e->base.stateLock);
  return JEX_VP9STS_Ok;
}

bool JexVp9SvcEncoderPlugInSetMaxThreads(JexVp9SvcEncoderPlugIn* e, uint32_t threads) {
  JexVp9EncoderCodingParams c = e->config;
  c.maxThreads = threads;
  return JexVp9SvcEncoderPlugInSetParamsAndUnlock(e, &c);
}

bool JexVp9SvcEncoderPlugInSetMinBitrate(JexVp9SvcEncoderPlugIn* e, uint32_t bitRate) {
  JexCriticalSectionEnter(&e->base.stateLock);
  e->minBitRate = (bitRate + 500) / 1000;
  // A floor set from outside takes the parameters out of the encoder's
  // own hands.
  if (JexVideoGracefulDegradationConfigSetAutomaticParameterControl(&e->gdConfig, false) == nullptr)
    LOG(JEX_LOGLEVEL_ERROR, "Failed setting minBitrate of %d on encoder config base layer",
        (int)bitRate);
  JexCriticalSectionLeave(&e->base.stateLock);
  return true;
}

void JexVp9SvcEncoderPlugInSetBitRateFactor(JexVp9SvcEncoderPlugIn* e, uint32_t value) {
  e->bitRateFactor = value;
}

bool JexVp9SvcEncoderPlugInSetParamsAndUnlock(JexVp9SvcEncoderPlugIn* e,
                                             const JexVp9EncoderCodingParams* config) {
  if (!Rebuild_(e, config)) return false;
  JexVp9SvcEncoderPlugInUpdatePacketOverhead(e);
  JexVp9SvcEncoderPlugInUpdateGroupOfFrames(e);
  JexCriticalSectionEnter(&e->base.stateLock);
  e->base.runnelCount = e->simulcast ? e->encoder.numLayers : 1;
  JexCriticalSectionLeave(&e->base.stateLock);
  return true;
}

bool JexVp9SvcEncoderPlugInSetGracefulDegradationLevel(JexVp9SvcEncoderPlugIn* e,
                                                       uint32_t dimension, uint32_t level) {
  if (dimension > 1) {
    LOG(JEX_LOGLEVEL_ERROR, "Failed setting of tGD on VP9");
    return false;
  }
  JexCriticalSectionEnter(&e->base.stateLock);
  JexVideoGracefulDegradationConfig c;
  bool ok = JexVideoGracefulDegradationConfigConstructCopy(&c, &e->gdConfig) != nullptr;
  bool built = ok;
  if (ok && dimension == 1) {
    // Temporal: frame rate is given up from QP thresholds around a base
    // that falls as the level rises.
    uint32_t f = level == 1 ? 205 : level == 2 ? 195 : level == 3 ? 180 : 185;
    const uint32_t dropOne[4] = {f, f, f + 10, f + 15};
    const uint32_t dropTwo[4] = {f + 35, f + 35, f + 45, f + 50};
    const uint32_t lower[4] = {f - 35, f - 35, f - 35, f - 35};
    ok = JexVideoGracefulDegradationConfigSetEnable(&c, level != 0) != nullptr &&
         JexVideoGracefulDegradationConfigSetLowestTemporalLevel(&c, level == 1 ? 2 : 3) != nullptr &&
         SetTable_(&c, JexVideoGracefulDegradationConfigSetTblDropOneLevelQpThreshold, dropOne) &&
         SetTable_(&c, JexVideoGracefulDegradationConfigSetTblDropTwoLevelsQpThreshold, dropTwo) &&
         SetTable_(&c, JexVideoGracefulDegradationConfigSetTblQpLowerThreshold, lower);
  } else if (ok) {
    const uint32_t spatial[4] = {5, 8, level == 1 ? 15u : level == 2 || level == 3 ? 14u : 15u,
                                 level == 1 ? 18u : level == 2 || level == 3 ? 17u : 50u};
    ok = SetTable_(&c, JexVideoGracefulDegradationConfigSetTblSpatialGdQpThreshold, spatial);
  }
  if (ok) {
    ok = JexVideoGracefulDegradationConfigAssign(&e->gdConfig, &c) != nullptr;
    if (ok) {
      e->gdLevel[dimension] = level;
      if (dimension == 0) e->spatialDegradation = level != 3;
    }
  }
  if (built) JexVideoGracefulDegradationConfigDestruct(&c);
  JexCriticalSectionLeave(&e->base.stateLock);
  if (!ok) LOG(JEX_LOGLEVEL_ERROR, "Failed setting of tGD on VP9");
  return ok;
}

uint64_t JexVp9SvcEncoderPlugInTakePacketOverhead(JexVp9SvcEncoderPlugIn* e) {
  JexCriticalSectionEnter(&e->base.stateLock);
  uint64_t bits = e->bytesSent > e->bytesEncoded ? 8 * (e->bytesSent - e->bytesEncoded) : 0;
  e->bytesSent = 0;
  e->bytesEncoded = 0;
  JexCriticalSectionLeave(&e->base.stateLock);
  return bits;
}

bool JexVp9SvcEncoderPlugInUpdatePacketOverhead(JexVp9SvcEncoderPlugIn* e) {
  for (uint32_t s = 0; s < JEX_VP9_ENCODER_MAX_SLYRS; ++s)
    for (uint32_t t = 0; t < 3; ++t)
      e->packetOverhead[s][t] = s < e->encoder.numLayers ? JEX_VP9SVC_NOMINAL_OVERHEAD : 0;
  return true;
}

void JexVp9SvcEncoderPlugInUpdateGroupOfFrames(JexVp9SvcEncoderPlugIn* e) {
  // The encoder's temporal pattern, from the key picture on: each
  // picture refers to one earlier picture of its own spatial layer, of
  // temporal layer 0 except the third of four, which refers to the second.
  // The key picture is the group's first entry; its reference is ignored.
  static const uint8_t kTid[3][4] = {{0}, {0, 1}, {0, 2, 1, 2}};
  static const uint8_t kPDiff[3][4] = {{1}, {2, 1}, {4, 1, 2, 1}};
  uint32_t t = e->config.numTemporalLayers >= 1 && e->config.numTemporalLayers <= 3
                   ? e->config.numTemporalLayers - 1
                   : 0;
  JexVp9SvcGroupOfFrames g;
  memset(&g, 0, sizeof g);
  g.size = (uint8_t)(t == 0 ? 1 : 2 * t);
  for (uint32_t i = 0; i < g.size; ++i) {
    g.tid[i] = kTid[t][i];
    g.switchingUp[i] = kTid[t][i] != 2;
    g.refCount[i] = 1;
    g.pDiff[i] = kPDiff[t][i];
  }
  if (memcmp(&g, &e->gof, sizeof g) != 0 || e->pictureCount == 0) e->gofChanged = true;
  e->gof = g;
}

}  // extern "C"

#undef LOG
