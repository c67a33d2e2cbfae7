#include <string.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "jex/os/jexprocessor.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jextime.h"
#include "jex/packetcache/jexrtppacketcache.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/common/jexresample.h"
#include "jex/video/common/jexvideocommonconfig.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace {

#define LOG(level, ...) JEX_LOG(level, JexVp8EncoderPlugInGetLogCategory(), __VA_ARGS__)

const uint32_t kVp8ClockRate = 90000;
const uint32_t kMinimumBitRate = 50000;
const uint32_t kMaximumBitRate = 100000000;
const uint32_t kStartBitRate = 100000;
const uint32_t kPreferredWithoutSize = 110000;
// The largest picture libvpx's VP8 encoder takes (14-bit sizes).
const uint32_t kMaximumSide = 16383;

// The temporal pattern of four pictures: temporal ids 0, 2, 1, 2, and the
// references each may use and update. Only the base layer's pictures are
// references: each upper picture predicts from the last base picture alone
// and updates nothing. A receiver may then drop or lose any upper picture
// without costing another one, also one that reads a picture's references
// from its payload descriptor alone: an upper picture without the layer
// sync bit is taken to depend on the previous picture of its own layer too.
const uint8_t kPatternTid[4] = {0, 2, 1, 2};
const vpx_enc_frame_flags_t kUpperFlags = VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF |
                                          VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF |
                                          VP8_EFLAG_NO_UPD_ARF;
const vpx_enc_frame_flags_t kPatternFlags[4] = {
    VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF,
    kUpperFlags,
    kUpperFlags,
    kUpperFlags,
};
// Pictures 1 to 3 predict from the base layer alone (layer sync).
const uint8_t kPatternSync[4] = {0, 1, 1, 1};
const vpx_enc_frame_flags_t kNoUpdates = VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF |
                                         VP8_EFLAG_NO_UPD_ARF;
const vpx_enc_frame_flags_t kIntraFlags =
    VPX_EFLAG_FORCE_KF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
// The byte budget's QP bounds and its deepest level (frames dropped
// between two encoded ones).
const uint32_t kBudgetHighQp = 56;  // the contexts' highest QP
const uint32_t kBudgetLowQp = 30;
const uint32_t kBudgetMaxLevel = 3;
// The contexts' lowest QP, and the base pictures in a row at it (about a
// second of the pattern at 30 a second) after which a smaller step is
// taken to have no use for the rest of its target (ScaleStepNeeds_).
const uint32_t kLowestQp = 10;
const uint32_t kFloorPictures = 8;
const uint8_t kQpStart = 30;
// libvpx's rate buffer in ms of the target: its size, its level at a
// context's start (the first key picture takes half of it, the pacer's
// 150 ms) and the level it aims at (FillConfig_).
const uint32_t kBufferMs = 1000;
const uint32_t kBufferStartMs = 300;
const uint32_t kBufferAimMs = 400;
// Right-sizing: the encoded sides as quarters of the input's, largest
// first; a step is used only while its shorter side keeps 90 pixels. What
// a size needs is its nominal bit rate at the frame rate measured; the
// bounds and how long a larger target must hold are
// JexVideoSizeStepsUpdate's (each step costs a key picture).
const uint32_t kScaleQuarters[4] = {4, 3, 2, 1};
const uint32_t kScaleSteps = 4;
const uint32_t kScaleShortestSide = 90;
// Shares of the total rate per simulcast layer count, in 1/1024.
const uint32_t kLayerShares[3][3] = {{1024, 0, 0}, {683, 341, 0}, {585, 293, 146}};

uint32_t Vp8Even_(uint32_t v) {
  v &= ~1u;
  return v < 2 ? 2 : v;
}

struct Encoded {
  const uint8_t* data;
  JexSizeT size;
  bool key;
};

void FillConfig_(JexVp8EncoderPlugIn* e, vpx_codec_enc_cfg_t* cfg, uint32_t width, uint32_t height,
                 uint32_t kbps) {
  vpx_codec_enc_config_default(vpx_codec_vp8_cx(), cfg, 0);
  cfg->g_w = width;
  cfg->g_h = height;
  cfg->g_threads = e->threads == 0 ? 1 : e->threads;
  cfg->g_timebase.num = 1;
  cfg->g_timebase.den = (int)kVp8ClockRate;
  cfg->g_error_resilient = 1;
  cfg->g_pass = VPX_RC_ONE_PASS;
  cfg->g_lag_in_frames = 0;
  cfg->rc_dropframe_thresh = 0;
  cfg->rc_end_usage = VPX_CBR;
  cfg->kf_mode = VPX_KF_DISABLED;
  cfg->rc_target_bitrate = kbps == 0 ? 1 : kbps;
  // A highest QP of 45 left libvpx no room to meet a CBR target below about
  // 2.5 bits a pixel a second (640x360 at 30 fps needs 800 kbit/s of
  // testsrc2 at 45): it overshot, every base picture went over its budget
  // and the degradation dropped three pictures in four. At 56 the rate
  // holds down to the nominal rate of the size; below it the picture is
  // made smaller (RightSize_).
  cfg->rc_min_quantizer = kLowestQp;
  cfg->rc_max_quantizer = kBudgetHighQp;
  // A call's buffer, not libvpx's defaults of seconds (6 s, 4 s at the
  // start, 5 s aimed at). A context's first picture, the key picture of
  // every size step, takes up to half the starting buffer, seconds of the
  // target (4.0 KB at 320x180 and 132 kbit/s, 240 ms on the path) where
  // the pacer lets 150 ms go, so the step up that fed it lost its target
  // again. And a target that rises finds the seconds-deep buffer short by
  // what the old target left in it: the encoder makes it up by
  // undershooting for seconds (testsrc2 at 320x180: 200 of 250 kbit/s four
  // seconds after the rise), the path carries less than it was offered,
  // the receive estimate, which grows with what arrives, stays below what
  // the next size needs, and a 250 kbit/s leg kept 160x90 at a quarter of
  // its capacity.
  cfg->rc_buf_sz = kBufferMs;
  cfg->rc_buf_initial_sz = kBufferStartMs;
  cfg->rc_buf_optimal_sz = kBufferAimMs;
  if (e->temporalLayers == 3) {
    cfg->ts_number_layers = 3;
    cfg->ts_target_bitrate[0] = cfg->rc_target_bitrate * 6 / 10;
    cfg->ts_target_bitrate[1] = cfg->rc_target_bitrate * 8 / 10;
    cfg->ts_target_bitrate[2] = cfg->rc_target_bitrate;
    cfg->ts_rate_decimator[0] = 4;
    cfg->ts_rate_decimator[1] = 2;
    cfg->ts_rate_decimator[2] = 1;
    cfg->ts_periodicity = 4;
    for (int i = 0; i < 4; ++i) cfg->ts_layer_id[i] = kPatternTid[i];
  } else {
    cfg->ts_number_layers = 1;
  }
}

void DestroyLayer_(JexVp8EncoderPlugIn* e, JexVp8SimulcastLayer* l) {
  if (l->encoder != nullptr) {
    vpx_codec_destroy(l->encoder);
    JexAllocatorDeallocate(e->base.allocator, l->encoder, sizeof(vpx_codec_ctx_t));
    l->encoder = nullptr;
  }
  if (l->scaled != nullptr) {
    vpx_img_free(l->scaled);
    l->scaled = nullptr;
  }
}

uint32_t LayerKbps_(const JexVp8EncoderPlugIn* e, uint32_t index) {
  uint32_t count = e->simulcastLayers < 1 || e->simulcastLayers > 3 ? 1 : e->simulcastLayers;
  uint32_t k = e->targetBitRate / 1000;
  return (kLayerShares[count - 1][index] * k + 512) >> 10;
}

// Four pictures of the pattern, in ms.
uint32_t PatternPeriod_(const JexVp8EncoderPlugIn* e) {
  return 4 * (1000 / (e->frameRate == 0 ? 30 : e->frameRate));
}

// Each layer's budget is its base temporal layer's rate (60 % of the
// layer's), as the contexts are configured.
void SetBudgetRates_(JexVp8EncoderPlugIn* e) {
  for (uint32_t i = 0; i < JEX_VP8_MAX_SIMULCAST; ++i)
    JexVideoLayerBudgetSetLayerRate(&e->budget, i,
                                    i < e->simulcastLayers ? LayerKbps_(e, i) * 6 / 10 : 0);
}

// A fresh budget at level 0 (after a key picture) keeps the layers' rates.
void RestartBudget_(JexVp8EncoderPlugIn* e) {
  JexVideoLayerBudgetConstruct(&e->budget, PatternPeriod_(e), kBudgetHighQp, kBudgetLowQp,
                               kBudgetMaxLevel);
  SetBudgetRates_(e);
}

// The physical cores the encoder's threads can share: no more than the
// process may use (its affinity mask and CPU quota).
uint32_t ThreadCores_(void) {
  const JexProcessorInfo* info = JexProcessorGetInfo();
  const uint32_t physical = info != nullptr && info->physicalCores != 0 ? info->physicalCores : 1;
  const uint32_t usable = JexProcessorGetUsableCores(info);
  return usable < physical ? usable : physical;
}

void ReleasePrefilter_(JexVp8EncoderPlugIn* e) {
  if (!e->prefilterEnabled) return;
  JexVideoFrameDestruct(&e->prefilterA);
  JexVideoFrameDestruct(&e->prefilterB);
  JexSharedPtrDestruct(&e->prefilterSettings);
  e->prefilterEnabled = false;
}

// The filter's settings and its two outputs for width x height; left off
// (logged) when something cannot be built.
void SetUpPrefilter_(JexVp8EncoderPlugIn* e, uint32_t width, uint32_t height) {
  ReleasePrefilter_(e);
  JexAllocator* a = e->base.allocator;
  if (JexTemporalFilterConstructStandard(&e->prefilterSettings, a) == nullptr) {
    LOG(JEX_LOGLEVEL_ERROR, "Unable to set up the temporal pre-filter");
    return;
  }
  JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundY(&e->prefilterSettings, 10);
  JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCb(&e->prefilterSettings, 10);
  JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCr(&e->prefilterSettings, 2);
  JexTemporalFilterSetLumaBlockThreshold(&e->prefilterSettings, 2);
  if (JexVideoFrameConstructFromKnownFormat(&e->prefilterA, JEX_VP8_FORMAT_I420, width, height,
                                            nullptr, 0, nullptr, a, a) == nullptr)
    goto undoSettings;
  if (JexVideoFrameConstructFromKnownFormat(&e->prefilterB, JEX_VP8_FORMAT_I420, width, height,
                                            nullptr, 0, nullptr, a, a) == nullptr)
    goto undoA;
  e->prefilterEnabled = true;
  e->prefilterCopyOnly = true;
  return;
undoA:
  JexVideoFrameDestruct(&e->prefilterA);
undoSettings:
  JexSharedPtrDestruct(&e->prefilterSettings);
  LOG(JEX_LOGLEVEL_ERROR, "Unable to allocate the temporal pre-filter's pictures of %ux%u", width,
      height);
}

// Filters the full-size input of pattern position p into A (base layer)
// or B; false leaves the input as it was.
bool Prefilter_(JexVp8EncoderPlugIn* e, const JexVideoFrame* input, uint32_t p,
                const JexVideoFrame** output) {
  if (!e->prefilterEnabled) return false;
  JexVideoFrame* out = p == 0 ? &e->prefilterA : &e->prefilterB;
  const JexVideoFrame* previous = p <= 2 ? &e->prefilterA : &e->prefilterB;
  bool copyOnly = e->prefilterCopyOnly;
  e->prefilterCopyOnly = false;
  if (!JexVideoEncoderPlugInTemporalFilterFrame(out, previous, input, &e->prefilterSettings,
                                                copyOnly))
    return false;
  *output = out;
  return true;
}

// Builds the contexts of every simulcast layer for width x height; layer
// index 0 is the full size, each further one half the one before.
bool CreateLayers_(JexVp8EncoderPlugIn* e, uint32_t width, uint32_t height) {
  for (uint32_t i = 0; i < JEX_VP8_MAX_SIMULCAST; ++i) DestroyLayer_(e, &e->layers[i]);
  for (uint32_t i = 0; i < e->simulcastLayers; ++i) {
    JexVp8SimulcastLayer* l = &e->layers[i];
    l->width = i == 0 ? width : Vp8Even_(width >> i);
    l->height = i == 0 ? height : Vp8Even_(height >> i);
    l->encoder = (vpx_codec_ctx_t*)JexAllocatorAllocate(e->base.allocator, sizeof(vpx_codec_ctx_t));
    if (l->encoder == nullptr) return false;
    vpx_codec_enc_cfg_t cfg;
    FillConfig_(e, &cfg, l->width, l->height, LayerKbps_(e, i));
    vpx_codec_err_t err = vpx_codec_enc_init(l->encoder, vpx_codec_vp8_cx(), &cfg, 0);
    if (err != VPX_CODEC_OK) {
      LOG(JEX_LOGLEVEL_ERROR, "Error initializing encoder sLyr%u %ux%u: %s (Err #%d)", i, l->width,
          l->height, vpx_codec_error(l->encoder), (int)err);
      JexAllocatorDeallocate(e->base.allocator, l->encoder, sizeof(vpx_codec_ctx_t));
      l->encoder = nullptr;
      return false;
    }
    vpx_codec_control(l->encoder, VP8E_SET_CPUUSED,
                      JexVp8EncoderPlugInGetCpuUsed((uint64_t)width * height, e->lowComplexity));
    vpx_codec_control(l->encoder, VP8E_SET_TOKEN_PARTITIONS, 0);
    if (i > 0) {
      l->scaled = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, l->width, l->height, 16);
      if (l->scaled == nullptr) return false;
    }
    l->frameIndex = 0;
    l->temporalLayers = e->temporalLayers;
    l->runnel = e->simulcastLayers - 1 - i;
  }
  e->width = width;
  e->height = height;
  e->floorPictures = 0;
  SetBudgetRates_(e);
  return true;
}

// Halves src into dst by 2x2 averaging (dst at most half src, per plane).
void Downscale_(const vpx_image_t* src, vpx_image_t* dst) {
  for (int p = 0; p < 3; ++p) {
    uint32_t dw = p == 0 ? dst->d_w : (dst->d_w + 1) / 2;
    uint32_t dh = p == 0 ? dst->d_h : (dst->d_h + 1) / 2;
    uint32_t sw = p == 0 ? src->d_w : (src->d_w + 1) / 2;
    uint32_t sh = p == 0 ? src->d_h : (src->d_h + 1) / 2;
    for (uint32_t y = 0; y < dh; ++y) {
      uint32_t sy0 = (uint32_t)((uint64_t)y * sh / dh);
      uint32_t sy1 = sy0 + 1 < sh ? sy0 + 1 : sy0;
      const uint8_t* r0 = src->planes[p] + (JexSizeT)sy0 * src->stride[p];
      const uint8_t* r1 = src->planes[p] + (JexSizeT)sy1 * src->stride[p];
      uint8_t* out = dst->planes[p] + (JexSizeT)y * dst->stride[p];
      for (uint32_t x = 0; x < dw; ++x) {
        uint32_t sx0 = (uint32_t)((uint64_t)x * sw / dw);
        uint32_t sx1 = sx0 + 1 < sw ? sx0 + 1 : sx0;
        out[x] = (uint8_t)((r0[sx0] + r0[sx1] + r1[sx0] + r1[sx1] + 2) >> 2);
      }
    }
  }
}

// Sends one encoded picture of a layer as RFC 7741 payloads.
// nonReference: no later picture refers to it (it updates no reference
// buffer).
bool Packetize_(JexVp8EncoderPlugIn* e, JexVp8SimulcastLayer* l, const Encoded* picture,
                uint8_t tid, uint8_t sync, bool nonReference, uint32_t increment,
                int64_t captureTime) {
  JexVp8PayloadDescriptor pd;
  memset(&pd, 0, sizeof pd);
  pd.hasPictureId = 1;
  pd.longPictureId = 1;
  pd.pictureId = l->pictureId & 0x7FFF;
  pd.hasTl0PicIdx = 1;
  pd.tl0PicIdx = l->tl0PicIdx;
  pd.hasTid = 1;
  pd.hasKeyIdx = 1;
  pd.tid = tid;
  pd.layerSync = sync;
  pd.keyIdx = l->keyIdx & 31;
  pd.nonReference = nonReference ? 1 : 0;
  JexSizeT offset = 0;
  bool first = true;
  while (offset < picture->size) {
    pd.start = first ? 1 : 0;
    uint8_t header[JEX_VP8_PD_MAX_LENGTH];
    JexVp8BitWriter w;
    JexVp8BitWriterConstruct(&w, header, sizeof header);
    if (!JexVp8PayloadDescriptorWrite(&pd, &w)) return false;
    JexSizeT headerBytes = w.position / 8;
    JexSizeT room = JEX_VP8_MAX_PAYLOAD - headerBytes;
    JexSizeT n = picture->size - offset < room ? picture->size - offset : room;
    JexDataBuffer payload;
    JexDataBufferConstructDefault(&payload);
    if (!JexDataBufferReserveDiscard(&payload, headerBytes + n, e->base.allocator)) {
      LOG(JEX_LOGLEVEL_ERROR, "Unable to allocate a %lu-byte VP8 payload",
          (unsigned long)(headerBytes + n));
      JexDataBufferDestruct(&payload);
      return false;
    }
    memcpy(payload.data, header, headerBytes);
    memcpy(payload.data + headerBytes, picture->data + offset, n);
    payload.length = headerBytes + n;
    offset += n;
    JexEncodedFrameInfo info;
    memset(&info, 0, sizeof info);
    info.timestampIncrement = first ? increment : 0;
    info.marker = offset == picture->size ? 1 : 0;
    info.captureTime = captureTime;
    info.intra = picture->key ? 1 : 0;
    // Simulcast streams are independent: each is its own spatial layer 0.
    info.layerPriority = JexVideoEncoderPlugInGetLayerPriority(0, tid);
    info.sendClass = JexVideoEncoderPlugInGetSendClass(e->base.sourceType, 0, tid);
    info.fecProtection = tid == 0 && e->base.fecLayers[0] ? 1 : 0;
    info.cache = 1;
    JexDataBufferConstructDefault(&info.extension);
    uint32_t sent = JexClientSenderDeliverEncodedFrame(e, &payload, &info, nullptr, false, l->runnel);
    e->info.bytesSent += sent;
    JexDataBufferDestruct(&info.extension);
    JexDataBufferDestruct(&payload);
    first = false;
  }
  return true;
}

// The frame rate the pictures really come at, from the steps between their
// capture times. libvpx sizes each picture from those steps, so the base
// layer's byte budget must cover the same time: a budget for 30 pictures a
// second would hold pictures of a 15-picture stream, twice as large at the
// same bit rate, against half their share and drop frames for nothing.
void FollowCaptureRate_(JexVp8EncoderPlugIn* e, uint32_t increment) {
  const uint32_t kLongest = kVp8ClockRate;  // a pause of a second says nothing of the rate
  if (increment == 0 || increment > kLongest) return;
  e->captureInterval = e->captureInterval == 0
                           ? increment
                           : (uint32_t)(((uint64_t)e->captureInterval * 7 + increment) / 8);
  uint32_t rate = (kVp8ClockRate + e->captureInterval / 2) / e->captureInterval;
  if (rate < 1) rate = 1;
  if (rate > 120) rate = 120;
  if (rate == e->frameRate) return;
  // The rate getters read it on other threads.
  JexCriticalSectionEnter(&e->base.stateLock);
  e->frameRate = rate;
  JexCriticalSectionLeave(&e->base.stateLock);
  JexVideoLayerBudgetSetPeriod(&e->budget, PatternPeriod_(e));
}

uint32_t ScaledSide_(uint32_t side, uint32_t step) {
  return Vp8Even_(side * kScaleQuarters[step] / 4);
}

// What a picture of width x height needs at the measured frame rate: the
// nominal bit rate the rate getters report for that size.
uint32_t NominalBitRate_(const JexVp8EncoderPlugIn* e, uint32_t width, uint32_t height) {
  uint32_t fps = e->frameRate == 0 ? 30 : e->frameRate;
  return 1000 * JexVideoCodecCommonCalculateBitRate(2, 0, width, height, 1000000000 / fps, 2, 0);
}

uint32_t StepNeed_(const JexVp8EncoderPlugIn* e, uint32_t width, uint32_t height, uint32_t step) {
  return NominalBitRate_(e, ScaledSide_(width, step), ScaledSide_(height, step));
}

// Whether the key picture a step to width x height would begin with
// leaves within the pacer's 150 ms at the target: foreseen from the last key
// picture's bytes scaled by the ratio of the sides. At a call's rates a
// key picture's bytes grow about as its side, not its area (testsrc2 at
// 320x180: 5.0 KB at 200 kbit/s; at 640x360: 9.6 KB at 400, 12.1 KB at
// 800): scaled by area the whole picture would never come back below
// about 1 Mbit/s. With no key picture yet nothing is foreseen.
bool KeyPictureLeaves_(const JexVp8EncoderPlugIn* e, uint32_t width, uint32_t height,
                       uint32_t step) {
  const double pixels = (double)ScaledSide_(width, step) * ScaledSide_(height, step);
  return JexVideoSizeStepKeyLeaves(e->keyBytes, e->keyPixels, pixels, e->targetBitRate);
}

// What each step of the input size needs at the current target and
// whether its key picture leaves in time, for JexVideoSizeStepsUpdate: a
// step is used only while its shorter side keeps kScaleShortestSide.
void ScaleStepNeeds_(const JexVp8EncoderPlugIn* e, uint32_t width, uint32_t height,
                     JexVideoSizeStepNeeds* n) {
  memset(n, 0, sizeof *n);
  while (n->last + 1 < kScaleSteps &&
         ScaledSide_(width < height ? width : height, n->last + 1) >= kScaleShortestSide)
    ++n->last;
  for (uint32_t step = 0; step <= n->last; ++step) {
    n->need[step] = StepNeed_(e, width, height, step);
    n->keyLeaves[step] = KeyPictureLeaves_(e, width, height, step);
  }
  // A smaller step whose pictures sit at the lowest QP cannot spend its
  // target (testsrc2 at 160x90: 180 of 250 kbit/s, in a call down to 90),
  // and its own key pictures, which at these rates grow with the rate
  // more than with the size (asked for at 120 kbit/s: 4.3 KB at 320x180
  // and at 240x134 alike), leave no sooner: keeping it for the foreseen
  // key picture cost a shaped link a quarter to a half of its rate for as
  // long as the target held. The next larger step is then let up by its
  // need alone.
  const uint32_t step = e->sizeSteps.step;
  if (step > 0 && step <= n->last && e->floorPictures >= kFloorPictures)
    n->keyLeaves[step - 1] = true;
}

void ReleaseScaled_(JexVp8EncoderPlugIn* e) {
  if (e->scaledBuilt) JexVideoFrameDestruct(&e->scaled);
  if (e->resamplerBuilt) JexVideoResamplerDestruct(&e->resampler);
  e->scaledBuilt = e->resamplerBuilt = false;
}

// The picture to encode: the input itself, or, when the target bit rate is
// too small for the input's size, the input scaled down to a step of it
// (the sizes are updated). The rate getters keep answering for the input's
// size, so the bandwidth allocation offers what the whole picture needs
// and the size comes back when it is given.
const JexVideoFrame* RightSize_(JexVp8EncoderPlugIn* e, const JexVideoFrame* frame,
                                uint32_t* width, uint32_t* height, int64_t now) {
  JexCriticalSectionEnter(&e->base.stateLock);
  e->inputWidth = *width;
  e->inputHeight = *height;
  JexCriticalSectionLeave(&e->base.stateLock);
  // Until the engine gives a target, the start rate says nothing of the
  // path: the whole picture is encoded.
  uint32_t step = 0;
  if (e->targetGiven) {
    JexVideoSizeStepNeeds n;
    ScaleStepNeeds_(e, *width, *height, &n);
    const uint32_t before = e->sizeSteps.step;
    if (JexVideoSizeStepsUpdate(&e->sizeSteps, &n, e->targetBitRate, now) &&
        e->sizeSteps.step != before)
      LOG(JEX_LOGLEVEL_INFO, "Encoding %ux%u of the %ux%u input at %u bit/s",
          ScaledSide_(*width, e->sizeSteps.step), ScaledSide_(*height, e->sizeSteps.step), *width,
          *height, e->targetBitRate);
    step = e->sizeSteps.step;
  } else if (e->sizeSteps.changedAt == 0) {
    // The pictures before the target are the whole one, which the first
    // target then steps from rather than taking the step it fits.
    e->sizeSteps.changedAt = now;
  }
  if (step == 0) return frame;
  uint32_t w = ScaledSide_(*width, step), h = ScaledSide_(*height, step);
  // Quartering every plane exactly takes the fixed-ratio kernel ((1 3 3 1)
  // weights), every other step the general resampler: its 8 taps take six
  // times as long at 4:1 as at 2:1 (0.19 ms for 640x360 to 160x90, the
  // kernel 0.011 ms), where at 2:1 they beat the fixed-ratio low-pass.
  const JexSizeT cw = (*width + 1) / 2, ch = (*height + 1) / 2, cdw = (w + 1) / 2,
                 cdh = (h + 1) / 2;
  const bool quartered = *width == 4 * w && *height == 4 * h && cw == 4 * cdw && ch == 4 * cdh;
  JexAllocator* a = e->base.allocator;
  const bool resampled = !quartered;
  if (!e->scaledBuilt || JexVideoFrameGetWidth(&e->scaled) != (JexSizeT)w ||
      JexVideoFrameGetHeight(&e->scaled) != (JexSizeT)h || e->resamplerBuilt != resampled ||
      (resampled && (e->resampler.srcWidth != (int64_t)*width ||
                     e->resampler.srcHeight != (int64_t)*height))) {
    ReleaseScaled_(e);
    if (resampled) {
      if (JexVideoResamplerConstruct(&e->resampler, *width, *height, w, h, a) == nullptr) {
        LOG(JEX_LOGLEVEL_ERROR, "Unable to scale %ux%u pictures to %ux%u", *width, *height, w, h);
        return frame;
      }
      e->resamplerBuilt = true;
    }
    if (JexVideoFrameConstructFromKnownFormat(&e->scaled, JEX_VP8_FORMAT_I420, w, h, nullptr, 0,
                                              nullptr, a, a) == nullptr) {
      LOG(JEX_LOGLEVEL_ERROR, "Unable to allocate a %ux%u picture", w, h);
      ReleaseScaled_(e);
      return frame;
    }
    e->scaledBuilt = true;
  }
  for (uint32_t k = 0; k < 3; ++k) {
    const JexVideoPlane* in = JexVideoFrameGetPlane(frame, k);
    const JexVideoPlane* out = JexVideoFrameGetPlane(&e->scaled, k);
    JexSizeT sw = k == 0 ? *width : cw, sh = k == 0 ? *height : ch;
    JexSizeT dw = k == 0 ? w : cdw, dh = k == 0 ? h : cdh;
    const uint8_t* src = in->buffer + in->offset;
    uint8_t* dst = out->buffer + out->offset;
    if (quartered) {
      JexResizeBlk16To1_(src, in->pitch, dst, out->pitch, dw, dh);
    } else if (!JexVideoResamplerProcess(&e->resampler, src, in->pitch, sw, sh, dst, out->pitch,
                                         dw, dh)) {
      LOG(JEX_LOGLEVEL_ERROR, "Unable to scale a %ux%u picture to %ux%u", *width, *height, w, h);
      return frame;
    }
  }
  *width = w;
  *height = h;
  return &e->scaled;
}

// Takes the settings other threads left for the encoding thread.
void ApplyPending_(JexVp8EncoderPlugIn* e) {
  JexCriticalSectionEnter(&e->base.stateLock);
  uint32_t rate = e->pendingBitRate;
  uint32_t frameRate = e->pendingFrameRate;
  uint32_t threads = e->maxThreads;
  e->pendingBitRate = 0;
  e->pendingFrameRate = 0;
  e->maxThreads = 0;
  JexCriticalSectionLeave(&e->base.stateLock);
  if (frameRate != 0 && frameRate != e->frameRate) {
    JexCriticalSectionEnter(&e->base.stateLock);
    e->frameRate = frameRate;
    JexCriticalSectionLeave(&e->base.stateLock);
    JexVideoLayerBudgetSetPeriod(&e->budget, PatternPeriod_(e));
  }
  if (threads != 0 && threads != e->threads && e->layers[0].encoder != nullptr) {
    uint32_t old = e->threads;
    e->threads = threads;
    if (!CreateLayers_(e, e->width, e->height)) {
      LOG(JEX_LOGLEVEL_ERROR, "Error reinitializing encoder with different threads %d to %d",
          (int)old, (int)threads);
      e->threads = old;
      if (!CreateLayers_(e, e->width, e->height)) e->width = e->height = 0;  // rebuilt next frame
    }
  } else if (threads != 0) {
    e->threads = threads;
  }
  // The resource manager lowers the complexity of an encoder whose frames
  // take too much of their period, and raises it again once they fit.
  bool low = JexVideoEncoderPlugInGetManagerComplexity(&e->base) == 0;
  if (low != e->lowComplexity) {
    e->lowComplexity = low;
    int cpuUsed = JexVp8EncoderPlugInGetCpuUsed((uint64_t)e->width * e->height, low);
    LOG(JEX_LOGLEVEL_INFO, "Complexity level %s: cpu-used %d", low ? "low" : "normal", cpuUsed);
    for (uint32_t i = 0; i < e->simulcastLayers; ++i)
      if (e->layers[i].encoder != nullptr)
        vpx_codec_control(e->layers[i].encoder, VP8E_SET_CPUUSED, cpuUsed);
  }
  if (rate != 0) e->targetGiven = true;
  if (rate == 0 || rate == e->targetBitRate) return;
  LOG(JEX_LOGLEVEL_INFO, "Target bit rate %u -> %u bit/s (degradation level %u)",
      e->targetBitRate, rate, e->budget.level);
  // Under the state lock: the sender reads it there for its packet cache,
  // on the thread its feedback comes on.
  JexCriticalSectionEnter(&e->base.stateLock);
  e->targetBitRate = rate;
  JexCriticalSectionLeave(&e->base.stateLock);
  for (uint32_t i = 0; i < e->simulcastLayers; ++i) {
    JexVp8SimulcastLayer* l = &e->layers[i];
    if (l->encoder == nullptr) continue;
    vpx_codec_enc_cfg_t cfg = *l->encoder->config.enc;
    uint32_t target = LayerKbps_(e, i);
    cfg.rc_target_bitrate = target == 0 ? 1 : target;
    cfg.ts_target_bitrate[0] = cfg.rc_target_bitrate * 6 / 10;
    cfg.ts_target_bitrate[1] = cfg.rc_target_bitrate * 8 / 10;
    cfg.ts_target_bitrate[2] = cfg.rc_target_bitrate;
    vpx_codec_err_t err = vpx_codec_enc_config_set(l->encoder, &cfg);
    if (err != VPX_CODEC_OK)
      LOG(JEX_LOGLEVEL_ERROR, "Error setting encoder configuration: sLyr: %d, %s (Err #%d)", (int)i,
          vpx_codec_error(l->encoder), (int)err);
  }
  SetBudgetRates_(e);
}

bool EncodeLayer_(JexVp8EncoderPlugIn* e, JexVp8SimulcastLayer* l, vpx_image_t* image,
                  bool keyFrame, uint32_t pts, uint32_t increment, int64_t captureTime) {
  uint32_t p = l->frameIndex & 3;
  bool layered = l->temporalLayers == 3;
  uint8_t tid = layered ? kPatternTid[p] : 0;
  vpx_enc_frame_flags_t flags = keyFrame ? kIntraFlags : (layered ? kPatternFlags[p] : 0);
  if (keyFrame) {
    // A key picture restarts the pattern at its base.
    p = 0;
    tid = 0;
    l->frameIndex = 0;
  }
  if (layered) vpx_codec_control(l->encoder, VP8E_SET_TEMPORAL_LAYER_ID, (int)tid);
  vpx_codec_err_t err = vpx_codec_encode(l->encoder, image, pts, increment == 0 ? 1 : increment,
                                         flags, VPX_DL_REALTIME);
  if (err != VPX_CODEC_OK) {
    const char* detail = vpx_codec_error_detail(l->encoder);
    LOG(JEX_LOGLEVEL_ERROR, "Error encoding frame: %s (Err #%d)",
        detail != nullptr ? detail : vpx_codec_error(l->encoder), (int)err);
    return false;
  }
  // Every base picture takes the next TL0PICIDX, a key picture too: the
  // upper pictures after it name it by that index, and a receiver that
  // reads their references from the descriptor alone would otherwise take
  // them for the previous base picture's (of another size, after a resize)
  // while the key picture is still being repaired, and decode them on it.
  if (tid == 0) ++l->tl0PicIdx;
  if (keyFrame) ++l->keyIdx;
  ++l->pictureId;
  l->frameIndex = (p + 1) & 3;
  vpx_codec_iter_t iter = nullptr;
  bool ok = true;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(l->encoder, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    Encoded picture = {(const uint8_t*)pkt->data.frame.buf, pkt->data.frame.sz,
                       (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0};
    int qp = 0;
    vpx_codec_control(l->encoder, VP8E_GET_LAST_QUANTIZER_64, &qp);
    if ((tid == 0 || picture.key) && l->runnel < JEX_VP8_MAX_SIMULCAST)
      e->runnelQp[l->runnel] = (uint32_t)qp;
    if (l == &e->layers[0] && (tid == 0 || picture.key))
      e->floorPictures = !picture.key && (uint32_t)qp <= kLowestQp ? e->floorPictures + 1 : 0;
    // Base-layer pictures well over their share at a high QP deepen the
    // degradation level; low QPs bring it back. A key picture restarts the
    // budget and is not held against it: it is always far larger than an
    // inter picture.
    JexVideoLayerBudgetUpdateLevel(&e->budget, tid != 0 || picture.key, 0, (uint32_t)qp,
                                   (uint32_t)picture.size);
    uint8_t sync = picture.key ? 1 : kPatternSync[p];
    bool nonReference = !picture.key && (flags & kNoUpdates) == kNoUpdates;
    ok = Packetize_(e, l, &picture, tid, sync, nonReference, increment, captureTime) && ok;
    ++e->info.framesEncoded;
    if (picture.key) ++e->info.keyFrames;
    if (picture.key && l == &e->layers[0]) {
      e->keyBytes = picture.size;
      e->keyPixels = (uint64_t)image->d_w * image->d_h;
    }
  }
  return ok;
}

// The "VP8 encoder" thread's work on each dequeued sample.
void EncodeFromQueue_(JexVideoEncoderPlugIn* base, JexVideoEncoderPlugInSample* sample) {
  auto* e = (JexVp8EncoderPlugIn*)base;
  if (!JexVideoEncoderPlugHasFrameAged_(base, sample, JexTimeGetCurrentMonotonicTime())) {
    // At degradation level n, n pictures are dropped after each encoded one.
    if (e->gdDrops < e->budget.level) {
      ++e->gdDrops;
      LOG(JEX_LOGLEVEL_INFO, "Dropping a frame due to GD");
    } else {
      JexVp8EncoderPlugInEncodeSample(e, sample);
    }
  }
  JexVideoEncoderPlugInSampleFree(base, sample);
}

// The size the rate figures are for: the input's (not a smaller step of it
// that a low target has the encoder make), under the state lock.
bool InputFormat_(JexVp8EncoderPlugIn* e, JexCodecFormat* f) {
  JexCriticalSectionEnter(&e->base.stateLock);
  *f = {e->inputWidth, e->inputHeight, e->frameRate};
  JexCriticalSectionLeave(&e->base.stateLock);
  return f->width != 0;
}

const JexEncoderRecord kVp8EncoderRecord = [] {
  JexEncoderRecord r;
  memset(&r, 0, sizeof r);
  r.construct = JexVp8EncoderPlugInConstruct;
  r.release = JexVp8EncoderPlugInRelease;
  r.sendFrame = JexVp8EncoderPlugInSendFrame;
  r.setTargetBitRate = JexVp8EncoderPlugInSetTargetBitRate;
  r.setLayerBitRate = [](void*, uint32_t, uint32_t, bool) { return true; };
  r.getNominalBitRate = JexVp8EncoderPlugInGetNominalBitRate;
  r.getPreferredBitRate = JexVp8EncoderPlugInGetPreferredBitRate;
  r.getBitRateRange = JexVp8EncoderPlugInGetBitRateRange;
  r.getBitRatesForFormat = JexVp8EncoderPlugInGetBitRatesForFormat;
  r.getEncoderInfo = JexVp8EncoderPlugInGetEncoderInfo;
  r.getEncodeCost = [](void*) { return 2970u; };
  r.supportsRetransmission = &JexVideoEncoderPlugInSupportsRetransmission;
  r.getPacketCacheSize = JexVp8EncoderPlugInGetPacketCacheSize;
  r.getQualityLevel = [](void*) { return 0u; };
  r.processFir = JexVideoEncoderPlugInProcessFir;
  r.setStatsCallback = JexVideoEncoderPlugInSetStatsCallback;
  r.shouldRetransmit = JexVideoEncoderPlugInShouldRetransmit;
  r.reset = JexVideoEncoderPlugInReset;
  r.stop = JexVideoEncoderPlugInStop;
  r.pause = JexVideoEncoderPlugInPauseResume;
  r.resume = JexVideoEncoderPlugInPauseResume;
  r.setSendBacklog = JexVideoEncoderPlugInSetSendBacklog;
  r.getFrameRate = JexVideoEncoderPlugInGetFrameRate;
  r.getInputFormats = JexVideoEncoderPlugInGetInputFormats;
  return r;
}();

}  // namespace

extern "C" {

const JexEncoderRecord* JexVp8EncoderPlugInGetRecord(void) { return &kVp8EncoderRecord; }

void* JexVp8EncoderPlugInConstruct(const void* source, const JexSharedPtr* codec,
                                   JexClientSender* sender, void* context,
                                   JexAllocator* allocator) {
  // The source's record, when given, starts with its source type.
  uint32_t sourceType = source != nullptr ? *(const uint32_t*)source : 2;
  auto* e = (JexVp8EncoderPlugIn*)JexAllocatorAllocate(allocator, sizeof(JexVp8EncoderPlugIn));
  if (e == nullptr) return nullptr;
  memset(e, 0, sizeof *e);
  if (JexVideoEncoderPlugInConstruct(&e->base, sourceType, 0, codec, sender, &kVp8EncoderRecord,
                                     context, allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, e, sizeof *e);
    return nullptr;
  }
  e->frameRate = 30;
  e->targetBitRate = kStartBitRate;
  e->temporalLayers = 3;
  e->simulcastLayers = 1;
  e->threads = 1;
  memset(e->qpHistory, kQpStart, sizeof e->qpHistory);
  RestartBudget_(e);
  for (uint32_t i = 0; i < JEX_VP8_MAX_SIMULCAST; ++i) {
    e->layers[i].pictureId = (uint16_t)((e->base.startPictureId + i * 0x1111) & 0x7FFF);
    e->layers[i].tl0PicIdx = e->base.startTl0PicIdx;
  }
  if (!JexVideoEncoderPlugInStartThread(&e->base, "VP8 encoder", EncodeFromQueue_)) {
    JexVideoEncoderPlugInDestruct(&e->base);
    JexAllocatorDeallocate(allocator, e, sizeof *e);
    return nullptr;
  }
  return e;
}

void JexVp8EncoderPlugInRelease(void* object) {
  auto* e = (JexVp8EncoderPlugIn*)object;
  JexAllocator* allocator = e->base.allocator;
  JexVideoEncoderPlugInStop(e);
  for (uint32_t i = 0; i < JEX_VP8_MAX_SIMULCAST; ++i) DestroyLayer_(e, &e->layers[i]);
  ReleasePrefilter_(e);
  ReleaseScaled_(e);
  JexVideoEncoderPlugInDestruct(&e->base);
  JexAllocatorDeallocate(allocator, e, sizeof *e);
}

bool JexVp8EncoderPlugInSendFrame(void* object, const JexSharedPtr* frame) {
  auto* e = (JexVp8EncoderPlugIn*)object;
  if (frame == nullptr || frame->object == nullptr ||
      JexVideoFrameGetFormat(frame) != JEX_VP8_FORMAT_I420 || JexVideoFrameGetPlaneCount(frame) < 3) {
    LOG(JEX_LOGLEVEL_WARNING, "VP8 encoder takes I420 frames only");
    return false;
  }
  uint32_t width = (uint32_t)JexVideoFrameGetWidth(frame);
  uint32_t height = (uint32_t)JexVideoFrameGetHeight(frame);
  if (width < 2 || height < 2 || width > kMaximumSide || height > kMaximumSide || (width & 1) ||
      (height & 1)) {
    LOG(JEX_LOGLEVEL_WARNING, "VP8 encoder cannot take a %ux%u frame", width, height);
    return false;
  }
  return JexVideoEncoderPlugInSendFrameWithQueue_(&e->base, frame);
}

bool JexVp8EncoderPlugInEncodeSample(JexVp8EncoderPlugIn* e, JexVideoEncoderPlugInSample* sample) {
  const JexVideoFrame* frame = &sample->frame;
  uint32_t width = (uint32_t)JexVideoFrameGetWidth(frame);
  uint32_t height = (uint32_t)JexVideoFrameGetHeight(frame);
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexRateTrackerUpdate(&e->base.inputFrameRate, 1, now);
  bool keyFrame = false;
  ApplyPending_(e);
  frame = RightSize_(e, frame, &width, &height, now);
  if (width != e->width || height != e->height || e->layers[0].encoder == nullptr) {
    if (!JexVp8EncoderPlugInSetFrameDimensions(e, width, height)) return false;
    SetUpPrefilter_(e, width, height);
    JexCriticalSectionEnter(&e->base.stateLock);
    e->base.runnelCount = e->simulcastLayers;
    for (int r = 0; r < JEX_VIDEOENCODER_RUNNELS; ++r)
      e->base.intraRequested[r] = JEX_VIDEOENCODER_INTRA_REQUESTED;
    e->base.frameSizeChanged = true;
    JexCriticalSectionLeave(&e->base.stateLock);
  }
  // The capture times give the RTP timestamp steps; without them the
  // frame rate does.
  int64_t capture = sample->elapsedTime;
  uint32_t increment = kVp8ClockRate / (e->frameRate == 0 ? 30 : e->frameRate);
  if (capture != INT64_MAX && e->hasTimestamp && e->lastCaptureTime != INT64_MAX &&
      capture > e->lastCaptureTime) {
    increment = (uint32_t)((capture - e->lastCaptureTime) * (int64_t)kVp8ClockRate / 1000000000);
    FollowCaptureRate_(e, increment);
  }
  if (!e->hasTimestamp) increment = 0;
  e->lastCaptureTime = capture;
  uint32_t pts = e->lastTimestamp + increment;
  e->lastTimestamp = pts;
  e->hasTimestamp = true;
  vpx_image_t image;
  const JexVideoPlane* y = JexVideoFrameGetPlane(frame, 0);
  const JexVideoPlane* u = JexVideoFrameGetPlane(frame, 1);
  const JexVideoPlane* v = JexVideoFrameGetPlane(frame, 2);
  vpx_img_wrap(&image, VPX_IMG_FMT_I420, width, height, 1, y->buffer + y->offset);
  image.planes[0] = y->buffer + y->offset;
  image.planes[1] = u->buffer + u->offset;
  image.planes[2] = v->buffer + v->offset;
  image.stride[0] = (int)y->pitch;
  image.stride[1] = (int)u->pitch;
  image.stride[2] = (int)v->pitch;
  bool ok = true;
  const JexVideoEncodeClock clock = JexVideoEncoderPlugInStartEncodeClock();
  for (uint32_t i = 0; i < e->simulcastLayers; ++i) {
    JexVp8SimulcastLayer* l = &e->layers[i];
    if (l->encoder == nullptr) continue;
    vpx_image_t* input = &image;
    if (i == 0) {
      uint32_t r0 = l->runnel < JEX_VIDEOENCODER_RUNNELS ? l->runnel : 0;
      JexCriticalSectionEnter(&e->base.stateLock);
      bool intra0 = e->base.intraRequested[r0] == JEX_VIDEOENCODER_INTRA_REQUESTED;
      JexCriticalSectionLeave(&e->base.stateLock);
      const JexVideoFrame* filtered = nullptr;
      if (Prefilter_(e, frame, intra0 ? 0 : l->frameIndex & 3, &filtered)) {
        // The filtered picture feeds this layer and the scaled ones.
        for (int k = 0; k < 3; ++k) {
          const JexVideoPlane* plane = JexVideoFrameGetPlane(filtered, k);
          image.planes[k] = plane->buffer + plane->offset;
          image.stride[k] = (int)plane->pitch;
        }
      }
    }
    if (i > 0) {
      Downscale_(i == 1 ? &image : e->layers[i - 1].scaled, l->scaled);
      input = l->scaled;
    }
    // A key picture for this runnel when one was asked for.
    uint32_t r = l->runnel < JEX_VIDEOENCODER_RUNNELS ? l->runnel : 0;
    JexCriticalSectionEnter(&e->base.stateLock);
    bool intra = keyFrame || e->base.intraRequested[r] == JEX_VIDEOENCODER_INTRA_REQUESTED;
    if (intra) {
      e->base.intraRequested[r] = 0;
      e->base.intraInProgress[r] = JEX_VIDEOENCODER_INTRA_REQUESTED;
    }
    JexCriticalSectionLeave(&e->base.stateLock);
    if (intra && i == 0) RestartBudget_(e);
    ok = EncodeLayer_(e, l, input, intra, pts, increment, capture) && ok;
    if (intra) {
      JexCriticalSectionEnter(&e->base.stateLock);
      e->base.intraInProgress[r] = 0;
      if (r < 2) ++e->base.intraCount[r];
      JexCriticalSectionLeave(&e->base.stateLock);
      JexRateTrackerUpdate(&e->base.intraFrameRate[r], 1, now);
    }
  }
  e->info.width = width;
  e->info.height = height;
  e->info.frameRate = e->frameRate;
  e->info.targetBitRate = e->targetBitRate;
  e->info.temporalLayers = e->temporalLayers;
  e->info.simulcastLayers = e->simulcastLayers;
  JexCriticalSectionEnter(&e->base.stateLock);
  JexVideoEncoderPlugInStopEncodeClock(&e->base, &clock);
  e->base.stats.operatingPoint = 3;
  e->base.stats.spatialLayerCount = 1;
  e->base.stats.temporalId = kPatternTid[(e->layers[0].frameIndex + 3) & 3];
  e->gdDrops = 0;
  e->qpHistory[e->qpIndex] = (uint8_t)(e->runnelQp[0] > 255 ? 255 : e->runnelQp[0]);
  e->qpIndex = (e->qpIndex + 1) & 31;
  bool sizeChanged = e->base.frameSizeChanged;
  e->base.frameSizeChanged = false;
  JexCodecStatsCallback callback = e->base.statsCallback;
  void* context = e->base.statsContext;
  JexCriticalSectionLeave(&e->base.stateLock);
  JexVideoEncoderPlugInUpdateEncodedSize(&e->base, frame);
  JexVideoEncoderPlugInSetStats_(&e->base, now);
  e->base.stats.sizeChanged = sizeChanged;
  e->base.stats.baseQp[0] = (uint8_t)(e->runnelQp[0] > 255 ? 255 : e->runnelQp[0]);
  e->base.stats.layerSizes[0] = JexVp8EncoderPlugInGetQualityLevel(e->qpHistory);
  e->base.stats.codecValue = e->frameRate == 0 ? 30 : e->frameRate;
  if (callback != nullptr) callback(e, &e->base.stats, context);
  JexVideoEncoderPlugInReportFrame_(&e->base, now);
  return ok;
}

int JexVp8EncoderPlugInGetCpuUsed(uint64_t pixels, bool lowComplexity) {
  int speed = pixels < 101376 ? 4 : 6;
  return -(lowComplexity ? speed + 4 : speed);
}

void JexVp8EncoderPlugInSetTargetBitRate(void* object, uint32_t bitRate) {
  auto* e = (JexVp8EncoderPlugIn*)object;
  if (bitRate < kMinimumBitRate) bitRate = kMinimumBitRate;
  if (bitRate > kMaximumBitRate) bitRate = kMaximumBitRate;
  // Called on the resource manager's thread: the encoding thread applies
  // it before its next frame, between two encode calls.
  JexCriticalSectionEnter(&e->base.stateLock);
  e->pendingBitRate = bitRate;
  JexCriticalSectionLeave(&e->base.stateLock);
}

uint32_t JexVp8EncoderPlugInGetPacketCacheSize(void* object) {
  // A NACK may come as long after the packet went out as a receiver waits
  // for a repair, for a picture of any layer: the sent packets of that
  // time at the highest rate the encoder is set to or would ask for, and
  // never fewer than 1024.
  const int64_t kHistory = JEX_RTP_PACKET_CACHE_HORIZON;
  const JexSizeT kFewest = 1024;
  auto* e = (JexVp8EncoderPlugIn*)object;
  if (e == nullptr) return (uint32_t)kFewest;
  JexCriticalSectionEnter(&e->base.stateLock);
  uint64_t rate = e->targetBitRate;
  if (e->pendingBitRate > rate) rate = e->pendingBitRate;
  uint32_t frameRate = e->frameRate;
  JexCriticalSectionLeave(&e->base.stateLock);
  uint32_t preferred = JexVp8EncoderPlugInGetPreferredBitRate(e);
  if (preferred > rate) rate = preferred;
  if (frameRate == 0 || frameRate > 240) frameRate = 240;
  return (uint32_t)JexRtpPacketCacheGetSizeForDuration(rate, JEX_VP8_MAX_PAYLOAD, frameRate, kHistory,
                                                       kFewest);
}

uint32_t JexVp8EncoderPlugInGetNominalBitRate(void* object) {
  auto* e = (JexVp8EncoderPlugIn*)object;
  JexCodecFormat f;
  if (!InputFormat_(e, &f)) return kMinimumBitRate;
  JexCodecBitRates r;
  JexVp8EncoderPlugInGetBitRatesForFormat(e, &f, e->simulcastLayers, &r);
  return r.nominal;
}

uint32_t JexVp8EncoderPlugInGetPreferredBitRate(void* object) {
  auto* e = (JexVp8EncoderPlugIn*)object;
  JexCodecFormat f;
  if (!InputFormat_(e, &f)) return kPreferredWithoutSize;
  JexCodecBitRates r;
  JexVp8EncoderPlugInGetBitRatesForFormat(e, &f, e->simulcastLayers, &r);
  return r.maximum;
}

void JexVp8EncoderPlugInGetBitRateRange(void* object, uint32_t* minimum, uint32_t* maximum) {
  (void)object;
  *minimum = kMinimumBitRate;
  *maximum = kMaximumBitRate;
}

void JexVp8EncoderPlugInGetBitRatesForFormat(void* object, const JexCodecFormat* format,
                                             uint32_t layers, JexCodecBitRates* rates) {
  auto* e = (JexVp8EncoderPlugIn*)object;
  JexVideoEncoderPlugInGetBitRatesForFormat(&e->base, 2, format, layers, rates);
}

void JexVp8EncoderPlugInGetEncoderInfo(void* object, void* info) {
  auto* e = (JexVp8EncoderPlugIn*)object;
  memcpy(info, &e->info, sizeof e->info);
}

bool JexVp8EncoderPlugInSetFrameDimensions(JexVp8EncoderPlugIn* e, uint32_t width, uint32_t height) {
  uint32_t oldWidth = e->width, oldHeight = e->height, oldThreads = e->threads;
  e->threads = JexVp8EncoderPlugInGetThreadCount((uint64_t)width * height, ThreadCores_());
  if (CreateLayers_(e, width, height)) return true;
  e->threads = oldThreads;
  LOG(JEX_LOGLEVEL_ERROR, "Error reinitializing encoder with different input resolution: %ux%u",
      width, height);
  if (oldWidth != 0 && CreateLayers_(e, oldWidth, oldHeight)) return false;
  for (uint32_t i = 0; i < JEX_VP8_MAX_SIMULCAST; ++i) DestroyLayer_(e, &e->layers[i]);
  e->width = e->height = 0;
  return false;
}

void JexVp8EncoderPlugInSetMaxThreads(JexVp8EncoderPlugIn* e, uint32_t threads) {
  if (threads == 0) threads = 1;
  if (threads > 8) threads = 8;
  JexCriticalSectionEnter(&e->base.stateLock);
  e->maxThreads = threads;
  JexCriticalSectionLeave(&e->base.stateLock);
}

uint32_t JexVp8EncoderPlugInGetThreadCount(uint64_t pixels, uint32_t cores) {
  if (pixels >= 2073600 && cores > 8) return 8;
  if (pixels >= 1228801 && cores >= 6) return 3;
  if (pixels <= 307200 || cores < 3) return 1;
  if (cores < 6) return 2;
  return 3;
}

uint32_t JexVp8EncoderPlugInGetQualityLevel(const uint8_t history[32]) {
  uint32_t sum = 0;
  for (int i = 0; i < 32; ++i) sum += history[i];
  uint32_t average = sum >> 5;
  if (average > 45) return 1;
  if (average > 33) return 2;
  if (average > 15) return 3;
  return 4;
}

bool JexVp8EncoderPlugInSetParamsForSimulcastLayer(JexVp8EncoderPlugIn* e, uint32_t index,
                                                   uint32_t width, uint32_t height,
                                                   uint32_t bitRate) {
  (void)width;
  (void)height;
  if (index >= JEX_VP8_MAX_SIMULCAST) return false;
  e->simulcastLayers = index + 1;
  if (bitRate != 0) e->targetBitRate = bitRate;
  if (e->width != 0) return JexVp8EncoderPlugInSetFrameDimensions(e, e->width, e->height);
  return true;
}

}  // extern "C"

#undef LOG
