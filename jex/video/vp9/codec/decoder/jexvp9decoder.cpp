// The JexVp9Decoder module and the decoder configuration.
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"

#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/video/common/jexvideocommon.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"
#include "jex/video/vp9/codec/common/jexvp9interpred.h"
#include "jex/video/vp9/payload/jexvp9payload.h"

#include <string.h>

#include <algorithm>

namespace {

JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
int32_t g_count = 0;

const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexLogInitialize, JexLogUninitialize, "JexLog"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexVideoCommonInitialize, JexVideoCommonUninitialize, "JexVideoCommon"},
    {JexVp9CommonInitialize, JexVp9CommonUninitialize, "JexVp9Common"},
    {JexVp9CodecCommonInitialize, JexVp9CodecCommonUninitialize, "JexVp9CodecCommon"},
    {JexVp9DecoderInitialize_, JexVp9DecoderUninitialize_, "JexVp9Decoder"},
};

bool CheckCfg(const void* cfg) {
  if (cfg != nullptr) return true;
  JEX_LOG_DEBUG(JexVp9DecoderGetLogCategory(), "Invalid decoder config pointer");
  return false;
}

}  // namespace

bool JexVp9DecoderInitialize_(void) {
  if (g_category == JEX_LOGCATEGORY_INVALID)
    g_category = JexLogRegisterCategoryWithGroups("JexVp9Decoder", "VP9 decoder related log",
                                                  "Codec,Video,VP9");
  return true;
}

void JexVp9DecoderUninitialize_(void) { g_category = JEX_LOGCATEGORY_INVALID; }

bool JexVp9DecoderInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

void JexVp9DecoderUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

JexLogCategory JexVp9DecoderGetLogCategory(void) {
  // Lines logged outside the module's start still carry the category: the
  // name registered once gives the same index again.
  if (g_category == JEX_LOGCATEGORY_INVALID)
    return JexLogRegisterCategoryWithGroups("JexVp9Decoder", "VP9 decoder related log",
                                            "Codec,Video,VP9");
  return g_category;
}

JexVp9DecCfg* JexVp9DecCfgConstruct(JexVp9DecCfg* cfg) {
  if (!CheckCfg(cfg)) return nullptr;
  cfg->maxThreads = 1;
  cfg->maxSLyrs = JEX_VP9_DEC_MAX_SLYRS;
  cfg->speedMode = 1;
  cfg->interpolationType = 0;
  cfg->encoderVersionToSupport = 0;
  return cfg;
}

JexVp9DecCfg* JexVp9DecCfgConstructCopy(JexVp9DecCfg* dst, const JexVp9DecCfg* src) {
  return JexVp9DecCfgAssign(dst, src);
}

JexVp9DecCfg* JexVp9DecCfgAssign(JexVp9DecCfg* dst, const JexVp9DecCfg* src) {
  if (!CheckCfg(dst) || !CheckCfg(src)) return nullptr;
  *dst = *src;
  return dst;
}

void JexVp9DecCfgDestruct(JexVp9DecCfg* cfg) { CheckCfg(cfg); }

void JexVp9DecCfgSetMaxThreads(JexVp9DecCfg* cfg, uint32_t n) {
  if (!CheckCfg(cfg)) return;
  if (n <= JEX_VP9_DEC_MAX_THREADS)
    cfg->maxThreads = n;
  else
    JEX_LOG_DEBUG(JexVp9DecoderGetLogCategory(), "Unsupported number of threads %u", n);
}

void JexVp9DecCfgSetMaxSLyrs(JexVp9DecCfg* cfg, uint32_t n) {
  if (!CheckCfg(cfg)) return;
  if (n <= JEX_VP9_DEC_MAX_SLYRS)
    cfg->maxSLyrs = n;
  else
    JEX_LOG_DEBUG(JexVp9DecoderGetLogCategory(), "Unsupported number of spatial layers %u", n);
}

void JexVp9DecCfgSetSpeedMode(JexVp9DecCfg* cfg, uint32_t mode) {
  if (CheckCfg(cfg)) cfg->speedMode = mode;
}

void JexVp9DecCfgSetInterpolationType(JexVp9DecCfg* cfg, uint32_t type) {
  if (CheckCfg(cfg)) cfg->interpolationType = type;
}

void JexVp9DecCfgSetEncoderVersionToSupport(JexVp9DecCfg* cfg, uint32_t version) {
  if (CheckCfg(cfg)) cfg->encoderVersionToSupport = version;
}

uint32_t JexVp9DecCfgGetMaxThreads(const JexVp9DecCfg* cfg) {
  return CheckCfg(cfg) ? cfg->maxThreads : 0;
}

uint32_t JexVp9DecCfgGetMaxSLyrs(const JexVp9DecCfg* cfg) {
  return CheckCfg(cfg) ? cfg->maxSLyrs : 0;
}

uint32_t JexVp9DecCfgGetInterpolationType(const JexVp9DecCfg* cfg) {
  return CheckCfg(cfg) ? cfg->interpolationType : 0;
}

uint32_t JexVp9DecCfgGetEncoderVersionToSupport(const JexVp9DecCfg* cfg) {
  return CheckCfg(cfg) ? cfg->encoderVersionToSupport : 0;
}

namespace {

JexLogCategory Cat() { return JexVp9DecoderGetLogCategory(); }

void Link(JexVp9Decoder* dec, uint32_t n) {
  for (uint32_t i = 0; i < JEX_VP9_DEC_MAX_SLYRS; ++i) {
    dec->layers[i].lower = i > 0 && i < n ? &dec->layers[i - 1] : nullptr;
    dec->layers[i].upper = i + 1 < n ? &dec->layers[i + 1] : nullptr;
  }
}

// Pictures the layers still show are kept out of decoding.
void Hold(JexVp9Decoder* dec) {
  for (uint32_t i = 0; i < JEX_VP9_DEC_MAX_SLYRS; ++i)
    dec->stream->held[i] = i < dec->maxSLyrs ? dec->layers[i].current : nullptr;
}

bool LayerValid(JexVp9Decoder* dec, uint32_t layer) {
  if (layer < dec->layersToDecode) return true;
  JEX_LOG_DEBUG(Cat(), "DQ layer (%u) is greater than that is supported by the decoder (%u)", layer,
                dec->layersToDecode - 1);
  return false;
}

}  // namespace

JexVp9Decoder* JexVp9DecoderConstruct(JexVp9Decoder* dec, const JexVp9DecCfg* cfg, void* receiver,
                                      JexAllocator* allocator, JexAllocator* workAllocator) {
  if (dec == nullptr || cfg == nullptr) {
    JEX_LOG_DEBUG(Cat(), "Decoder construct: invalid decoder pointer");
    return nullptr;
  }
  if (cfg->maxThreads < 1 || cfg->maxThreads > JEX_VP9_DEC_MAX_THREADS) {
    JEX_LOG_DEBUG(Cat(), "Decoder construct: invalid number of threads (%u)", cfg->maxThreads);
    return nullptr;
  }
  if (cfg->maxSLyrs < 1 || cfg->maxSLyrs > JEX_VP9_DEC_MAX_SLYRS) {
    JEX_LOG_DEBUG(Cat(), "Decoder construct: invalid number of DQ layers (%u)", cfg->maxSLyrs);
    return nullptr;
  }
  memset(dec, 0, sizeof(*dec));
  dec->maxThreads = cfg->maxThreads;
  dec->maxSLyrs = cfg->maxSLyrs;
  dec->speedMode = cfg->speedMode;
  dec->interpolationType = cfg->interpolationType;
  dec->layersToDecode = cfg->maxSLyrs;
  dec->receiver = receiver;
  dec->allocator = allocator;
  dec->workAllocator = workAllocator;
  dec->stream = (JexVp9DecStream*)JexAllocatorAllocate(workAllocator, sizeof(JexVp9DecStream));
  if (dec->stream == nullptr || JexVp9DecStreamConstruct(dec->stream, workAllocator) == nullptr) {
    JEX_LOG_DEBUG(Cat(), "Decoder construct: allocating memory");
    if (dec->stream != nullptr) {
      JexVp9DecStreamDestruct(dec->stream);
      JexAllocatorDeallocate(workAllocator, dec->stream, sizeof(JexVp9DecStream));
    }
    return nullptr;
  }
  for (uint32_t i = 0; i < JEX_VP9_DEC_MAX_SLYRS; ++i) dec->layers[i].spatialLayer = i;
  Link(dec, dec->maxSLyrs);
  JexDecodedImageInfoConstructDefault(&dec->info);
  JexMovementAlertConfigConstructDefault(&dec->movementAlert);
  JexCriticalSectionConstruct(&dec->lock);
  return dec;
}

void JexVp9DecoderDestruct(JexVp9Decoder* dec) {
  if (dec == nullptr) {
    JEX_LOG_DEBUG(Cat(), "Decoder destruct: invalid decoder pointer");
    return;
  }
  JexCriticalSectionEnter(&dec->lock);
  JexVp9DecStreamDestruct(dec->stream);
  JexAllocatorDeallocate(dec->workAllocator, dec->stream, sizeof(JexVp9DecStream));
  dec->stream = nullptr;
  for (uint32_t i = 0; i < JEX_VP9_DEC_MAX_SLYRS; ++i) {
    if (dec->concealed[i] == nullptr) continue;
    JexVp9FrameBufferDestruct(dec->concealed[i]);
    JexAllocatorDeallocate(dec->workAllocator, dec->concealed[i], sizeof(JexVp9FrameBuffer));
    dec->concealed[i] = nullptr;
  }
  JexDecodedImageInfoDestruct(&dec->info);
  JexMovementAlertConfigDestruct(&dec->movementAlert);
  JexCriticalSectionLeave(&dec->lock);
  JexCriticalSectionDestruct(&dec->lock);
}

uint32_t JexVp9DecoderGetMaxSLyrs(const JexVp9Decoder* dec) {
  if (dec == nullptr) {
    JEX_LOG_DEBUG(Cat(), "Invalid decoder");
    return 0;
  }
  return dec->maxSLyrs;
}

JexVp9Sts JexVp9DecoderSetNumSLyrsToDecode(JexVp9Decoder* dec, uint32_t n) {
  JexCriticalSectionEnter(&dec->lock);
  JEX_LOG_DEBUG(Cat(), "Decoder set number of spatial layers to decode, %d", (int)n);
  JexVp9Sts sts = JEX_VP9_STS_OK;
  if (n == 0 || n > dec->maxSLyrs) {
    JEX_LOG_DEBUG(Cat(), "%s (%u)", JexVp9StsToString(JEX_VP9_STS_INVALID_LAYER), n);
    sts = JEX_VP9_STS_INVALID_LAYER;
  } else {
    Link(dec, n);
    dec->layersToDecode = n;
  }
  JexCriticalSectionLeave(&dec->lock);
  return sts;
}

void JexVp9DecoderSetInterpolationType(JexVp9Decoder* dec, uint32_t type) {
  JexCriticalSectionEnter(&dec->lock);
  dec->interpolationType = type;
  JexCriticalSectionLeave(&dec->lock);
}

uint32_t JexVp9DecoderGetInterpolationType(JexVp9Decoder* dec) {
  JexCriticalSectionEnter(&dec->lock);
  uint32_t type = dec->interpolationType;
  JexCriticalSectionLeave(&dec->lock);
  return type;
}

JexVp9Sts JexVp9DecoderGetMovementAlertConfig(JexVp9Decoder* dec, JexMovementAlertConfig* out) {
  JexCriticalSectionEnter(&dec->lock);
  *out = dec->movementAlert;
  JexCriticalSectionLeave(&dec->lock);
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9DecoderSetMovementAlertConfig(JexVp9Decoder* dec, const JexMovementAlertConfig* in) {
  JexCriticalSectionEnter(&dec->lock);
  dec->movementAlert = *in;
  JexCriticalSectionLeave(&dec->lock);
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9DecoderFrameReset(JexVp9Decoder* dec) {
  JexCriticalSectionEnter(&dec->lock);
  JEX_LOG_DEBUG(Cat(), "Decoder frame reset");
  dec->layersDecoded = 0;
  JexCriticalSectionLeave(&dec->lock);
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9DecoderDecode(JexVp9Decoder* dec, const JexDataBuffer* data, uint32_t timestamp,
                              uint32_t temporalLayer, uint32_t spatialLayer, bool analyseMotion,
                              uint32_t* layersDecodedOut) {
  (void)analyseMotion;
  if (spatialLayer >= JEX_VP9_DEC_MAX_SLYRS || spatialLayer >= dec->maxSLyrs) {
    JEX_LOG_ERROR(Cat(), "%s: The spatial layer ID - %d of the received packet is too high",
                  JexVp9StsToString(JEX_VP9_STS_INVALID_LAYER), (int)spatialLayer);
    return JEX_VP9_STS_INVALID_LAYER;
  }
  JexVp9DecSLyrData* L = &dec->layers[spatialLayer];
  L->temporalLayer = temporalLayer;
  L->concealed = 0;
  // The layer's own previous picture may be reused; the others stay.
  L->current = nullptr;
  Hold(dec);
  uint32_t size = data->data == nullptr ? 0 : (uint32_t)std::min<JexSizeT>(data->length, 0xFFFFFFFFu);
  JexVp9Sts sts = JexVp9DecStreamDecode(dec->stream, data->data, size);
  if (sts != 0) return sts;
  JexVp9DecStream* s = dec->stream;
  L->current = s->decoded;
  L->width = s->size.width;
  L->height = s->size.height;
  L->renderWidth = s->header.renderWidth != 0 ? s->header.renderWidth : s->size.width;
  L->renderHeight = s->header.renderHeight != 0 ? s->header.renderHeight : s->size.height;
  L->filterLevel = s->header.h.loopFilterLevel;
  JexDecodedImageInfoSetTimestamp(&dec->info, timestamp);
  if (spatialLayer < 6) JexDecodedImageInfoSetQp(&dec->info, spatialLayer, s->header.baseQIdx);
  dec->layersDecoded = spatialLayer + 1;
  if (layersDecodedOut != nullptr) *layersDecodedOut = spatialLayer + 1;
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9DecoderGetVideoFrame(JexVp9Decoder* dec, uint32_t layer, JexVideoFrame* frameOut,
                                     JexDecodedImageInfo* infoOut, bool* interpolatedOut) {
  JexCriticalSectionEnter(&dec->lock);
  *interpolatedOut = false;
  JexVp9Sts sts = JEX_VP9_STS_OK;
  if (dec->layersDecoded == 0) {
    sts = JEX_VP9_STS_NO_OUTPUT;
  } else if (layer >= dec->layersToDecode) {
    sts = JEX_VP9_STS_INVALID_LAYER;
  } else {
    // Layers above the highest one decoded for this picture are made from
    // the layer below, bottom up.
    for (uint32_t k = dec->layersDecoded; k <= layer && sts == 0; ++k) sts = JexVp9ConcealSLyr(dec, k);
  }
  if (sts == 0) {
    JexVp9FrameBuffer* p = dec->layers[layer].current;
    if (p == nullptr || p->frame == nullptr) {
      sts = JEX_VP9_STS_DPB_RESET;
    } else {
      JexVideoFrameAssign(frameOut, p->frame);
      JexDecodedImageInfoAssign(infoOut, &dec->info);
      JexDecodedImageInfoSetConcealed(infoOut, dec->layers[layer].concealed);
      JexDecodedImageInfoSetDisplay(infoOut, p->display);
    }
  }
  if (sts != 0) JEX_LOG_DEBUG(Cat(), "%s", JexVp9StsToString(sts));
  JexCriticalSectionLeave(&dec->lock);
  return sts;
}

uint32_t JexVp9DecoderGetSLyrWidth(JexVp9Decoder* dec, uint32_t layer) {
  return LayerValid(dec, layer) ? dec->layers[layer].width : 0;
}

uint32_t JexVp9DecoderGetSLyrHeight(JexVp9Decoder* dec, uint32_t layer) {
  return LayerValid(dec, layer) ? dec->layers[layer].height : 0;
}

uint32_t JexVp9DecoderGetSLyrDisplayWidth(JexVp9Decoder* dec, uint32_t layer) {
  return LayerValid(dec, layer) ? dec->layers[layer].renderWidth : 0;
}

uint32_t JexVp9DecoderGetSLyrDisplayHeight(JexVp9Decoder* dec, uint32_t layer) {
  return LayerValid(dec, layer) ? dec->layers[layer].renderHeight : 0;
}

JexVp9Sts JexVp9DecoderGetSLyrCropOffsets(JexVp9Decoder* dec, uint32_t layer, uint16_t* left,
                                          uint16_t* right, uint16_t* top, uint16_t* bottom) {
  if (!LayerValid(dec, layer)) return JEX_VP9_STS_INVALID_LAYER;
  const JexVp9DecSLyrData* L = &dec->layers[layer];
  if (L->width < L->renderWidth || L->height < L->renderHeight) {
    JEX_LOG_DEBUG(Cat(), "DQ layer (%u) render size %d x %d is greater than frame size %d x %d", layer,
                  (int)L->renderWidth, (int)L->renderHeight, (int)L->width, (int)L->height);
    return JEX_VP9_STS_INVALID_RENDER_SIZE;
  }
  *left = (uint16_t)((L->width - L->renderWidth) >> 1);
  *right = (uint16_t)(L->width - L->renderWidth - *left);
  *top = (uint16_t)((L->height - L->renderHeight) >> 1);
  *bottom = (uint16_t)(L->height - L->renderHeight - *top);
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9ConcealSb_(JexVp9FrameBuffer* P, JexVp9FrameBuffer* Q, uint32_t sbCol,
                           uint32_t sbRow, uint8_t* intermediate, uint32_t intermediateStride) {
  JexVp9BlockModeInfo mode;
  memset(&mode, 0, sizeof(mode));
  memset(mode.subModes, JEX_VP9_NEARESTMV, sizeof(mode.subModes));
  mode.interpFilter = 1;  // regular
  mode.blockSize = 6;     // 16x16
  JexVp9BlockMotion motion;
  memset(&motion, 0, sizeof(motion));
  motion.refFrame[0] = 2;  // the lower layer's picture
  JexVp9FrameBuffer* refs[3] = {nullptr, Q, nullptr};
  for (uint32_t by = 0; by < 4; ++by) {
    for (uint32_t bx = 0; bx < 4; ++bx) {
      const uint32_t x = sbCol * 64 + bx * 16, y = sbRow * 64 + by * 16;
      if (x >= P->width || y >= P->height) continue;
      int32_t r = JexVp9PredictInter_(P->y + (size_t)y * P->lumaPitch + x,
                                      P->u + (size_t)(y >> 1) * P->chromaPitch + (x >> 1),
                                      P->v + (size_t)(y >> 1) * P->chromaPitch + (x >> 1), P->lumaPitch,
                                      P->chromaPitch, 16, 16, P->width, P->height, 0, intermediate,
                                      intermediateStride, (int32_t)x, (int32_t)y, refs, &mode, &motion);
      if (r != 0) {
        JEX_LOG_ERROR(Cat(), "Error in getting MC block: invalid bitstream");
        return JEX_VP9_STS_INVALID_BITSTREAM;
      }
    }
  }
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9ConcealSLyr(JexVp9Decoder* dec, uint32_t k) {
  JexVp9DecSLyrData* P = &dec->layers[k];
  JexVp9DecSLyrData* Q = P->lower;
  P->concealed = 0;
  if (Q == nullptr || Q->current == nullptr || P->width == 0 || P->height == 0 ||
      (Q->width * 2 != P->width && Q->height * 2 != P->height)) {
    JEX_LOG_DEBUG(Cat(), "%s (%u)", JexVp9StsToString(JEX_VP9_STS_CANNOT_CONCEAL), k);
    return JEX_VP9_STS_CANNOT_CONCEAL;
  }
  JexVp9FrameBuffer* picture = dec->concealed[k];
  if (picture != nullptr && (picture->width != P->width || picture->height != P->height)) {
    JexVp9FrameBufferDestruct(picture);
    JexAllocatorDeallocate(dec->workAllocator, picture, sizeof(JexVp9FrameBuffer));
    picture = dec->concealed[k] = nullptr;
  }
  if (picture == nullptr) {
    picture = (JexVp9FrameBuffer*)JexAllocatorAllocate(dec->workAllocator, sizeof(JexVp9FrameBuffer));
    if (picture != nullptr) {
      memset(picture, 0, sizeof(*picture));
      if (JexVp9FrameBufferConstruct(picture, P->width, P->height, JEX_VP9_FRAMEBUFFER_LUMA_PADDING,
                                     JEX_VP9_FRAMEBUFFER_CHROMA_PADDING, 0, false, dec->allocator,
                                     dec->workAllocator) == nullptr) {
        JexAllocatorDeallocate(dec->workAllocator, picture, sizeof(JexVp9FrameBuffer));
        picture = nullptr;
      }
    }
    if (picture == nullptr) {
      JEX_LOG_DEBUG(Cat(), "%s: No more pic buffer for concealing current frame",
                    JexVp9StsToString(JEX_VP9_STS_MEMORY));
      return JEX_VP9_STS_MEMORY;
    }
    dec->concealed[k] = picture;
  } else if (!JexVp9FrameBufferIsExclusive(picture)) {
    JEX_LOG_WARNING(Cat(), "Image buffer is not exclusive; memory being reallocated for reconstructed image");
    if (!JexVp9FrameBufferMakeExclusive(picture)) return JEX_VP9_STS_MEMORY;
  }
  if (!Q->current->bordersExtended) {
    JexVp9FrameBufferExtendBorders(Q->current);
    Q->current->bordersExtended = 1;
  }
  alignas(32) uint8_t intermediate[64 * 160];
  const uint32_t sbCols = (P->width + 63) / 64, sbRows = (P->height + 63) / 64;
  for (uint32_t r = 0; r < sbRows; ++r)
    for (uint32_t c = 0; c < sbCols; ++c) {
      JexVp9Sts sts = JexVp9ConcealSb_(picture, Q->current, c, r, intermediate, 64);
      if (sts != 0) return sts;
    }
  picture->display = 1;
  P->current = picture;
  P->concealed = 1;
  return JEX_VP9_STS_OK;
}
