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

// Invalid outside the span between the module's start and stop; JexVp9DecoderGetLogCategory copes
// with that state, so logging does not depend on it being set.
JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
// The count that both counted table calls below share, so each JexVp9DecoderInitialize is to be
// matched by one JexVp9DecoderUninitialize.
int32_t g_count = 0;

// The decoder's own entry stands last because its start registers a log category, which relies on
// the log entry above it. A new dependency belongs before the entry that uses it.
const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexLogInitialize, JexLogUninitialize, "JexLog"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexVideoCommonInitialize, JexVideoCommonUninitialize, "JexVideoCommon"},
    {JexVp9CommonInitialize, JexVp9CommonUninitialize, "JexVp9Common"},
    {JexVp9CodecCommonInitialize, JexVp9CodecCommonUninitialize, "JexVp9CodecCommon"},
    {JexVp9DecoderInitialize_, JexVp9DecoderUninitialize_, "JexVp9Decoder"},
};

// Takes an untyped pointer so that one test serves the setters, getters and copies alike. Null is
// the one thing it looks for; the contents of the configuration are checked in
// JexVp9DecoderConstruct.
bool CheckCfg(const void* cfg) {
  if (cfg != nullptr) return true;
  JEX_LOG_DEBUG(JexVp9DecoderGetLogCategory(), "Invalid decoder config pointer");
  return false;
}

}  // namespace

// A second call keeps the category already registered. The result is true whatever the
// registration gives back, so logging cannot stop the decoder from starting.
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

// The fallback returns the category without storing it, so g_category changes only in the module's
// start and stop.
JexLogCategory JexVp9DecoderGetLogCategory(void) {
  // Lines logged outside the module's start still carry the category: the
  // name registered once gives the same index again.
  if (g_category == JEX_LOGCATEGORY_INVALID)
    return JexLogRegisterCategoryWithGroups("JexVp9Decoder", "VP9 decoder related log",
                                            "Codec,Video,VP9");
  return g_category;
}

// Fills the caller's memory with defaults: one thread, the largest layer count and no
// interpolation. These values pass the range checks of JexVp9DecoderConstruct as long as nothing
// is changed. Nothing is allocated.
JexVp9DecCfg* JexVp9DecCfgConstruct(JexVp9DecCfg* cfg) {
  if (!CheckCfg(cfg)) return nullptr;
  cfg->maxThreads = 1;
  cfg->maxSLyrs = JEX_VP9_DEC_MAX_SLYRS;
  cfg->speedMode = 1;
  cfg->interpolationType = 0;
  cfg->encoderVersionToSupport = 0;
  return cfg;
}

// Assignment overwrites the whole structure, so dst may be uninitialised memory and construction
// needs no step of its own.
JexVp9DecCfg* JexVp9DecCfgConstructCopy(JexVp9DecCfg* dst, const JexVp9DecCfg* src) {
  return JexVp9DecCfgAssign(dst, src);
}

// With a null on either side dst stays as it was and null is returned. The test stops at the first
// null, so two null pointers give one log line.
JexVp9DecCfg* JexVp9DecCfgAssign(JexVp9DecCfg* dst, const JexVp9DecCfg* src) {
  if (!CheckCfg(dst) || !CheckCfg(src)) return nullptr;
  *dst = *src;
  return dst;
}

// The configuration owns nothing, so there is nothing to release; the check is called for its log
// line on a null pointer and its result is dropped.
void JexVp9DecCfgDestruct(JexVp9DecCfg* cfg) { CheckCfg(cfg); }

// A count above the limit is logged and the earlier value stays; the caller gets no status. Zero
// is stored here and refused later, when JexVp9DecoderConstruct tests for at least 1.
void JexVp9DecCfgSetMaxThreads(JexVp9DecCfg* cfg, uint32_t n) {
  if (!CheckCfg(cfg)) return;
  if (n <= JEX_VP9_DEC_MAX_THREADS)
    cfg->maxThreads = n;
  else
    JEX_LOG_DEBUG(JexVp9DecoderGetLogCategory(), "Unsupported number of threads %u", n);
}

// Works like the thread setter: too large a count leaves the old one in place, and zero is turned
// down only when a decoder is constructed.
void JexVp9DecCfgSetMaxSLyrs(JexVp9DecCfg* cfg, uint32_t n) {
  if (!CheckCfg(cfg)) return;
  if (n <= JEX_VP9_DEC_MAX_SLYRS)
    cfg->maxSLyrs = n;
  else
    JEX_LOG_DEBUG(JexVp9DecoderGetLogCategory(), "Unsupported number of spatial layers %u", n);
}

// The mode is stored unchecked. JexVp9DecoderConstruct copies it into the decoder and every layer,
// so changing the configuration afterwards does not reach an existing decoder.
void JexVp9DecCfgSetSpeedMode(JexVp9DecCfg* cfg, uint32_t mode) {
  if (CheckCfg(cfg)) cfg->speedMode = mode;
}

// Zero means no interpolation; any other value makes JexVp9DecoderConstruct create the frame
// interpolator at once.
void JexVp9DecCfgSetInterpolationType(JexVp9DecCfg* cfg, uint32_t type) {
  if (CheckCfg(cfg)) cfg->interpolationType = type;
}

void JexVp9DecCfgSetEncoderVersionToSupport(JexVp9DecCfg* cfg, uint32_t version) {
  if (CheckCfg(cfg)) cfg->encoderVersionToSupport = version;
}

// The getters answer 0 for a null configuration. For the interpolation type 0 is also a real
// setting, so there the caller cannot tell the two apart.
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

// Chains the first n layers and cuts the rest loose. With n = 2, layer 0 has layer 1 as upper,
// layer 1 has layer 0 as lower and no upper, and the layers from 2 on have neither. Concealment
// follows lower, so a layer without one cannot be concealed.
void Link(JexVp9Decoder* dec, uint32_t n) {
  for (uint32_t i = 0; i < JEX_VP9_DEC_MAX_SLYRS; ++i) {
    dec->layers[i].lower = i > 0 && i < n ? &dec->layers[i - 1] : nullptr;
    dec->layers[i].upper = i + 1 < n ? &dec->layers[i + 1] : nullptr;
  }
}

// Whether a decoder was given (the setters and getters refuse a null one,
// logged under the operation's name).
bool Given(const JexVp9Decoder* dec, const char* operation) {
  if (dec != nullptr) return true;
  JEX_LOG_ERROR(Cat(), "%s: invalid decoder pointer", operation);
  return false;
}

// The limit is the number of layers set to be decoded, not the number the decoder was built for.
// That number is at least 1, as the constructor and JexVp9DecoderSetNumSLyrsToDecode both refuse
// 0, so the subtraction in the log line does not wrap.
bool LayerValid(JexVp9Decoder* dec, uint32_t layer) {
  if (!Given(dec, "Layer")) return false;
  if (layer < dec->layersToDecode) return true;
  JEX_LOG_DEBUG(Cat(), "DQ layer (%u) is greater than that is supported by the decoder (%u)", layer,
                dec->layersToDecode - 1);
  return false;
}

// Compares addresses only and never looks inside p, so it may be asked about a picture that has
// already been freed. A pool without its array counts as empty.
bool InPool(const JexVp9DecSLyrData* L, const JexVp9FrameBuffer* p) {
  for (uint32_t i = 0; i < L->pool.count && L->pool.pictures != nullptr; ++i)
    if (L->pool.pictures[i] == p) return true;
  return false;
}

// Also a pure address comparison. Orphans are pictures that no pool owns any more but the stream
// still keeps, so a search of the pools alone would miss them.
bool InSlotOrOrphan(const JexVp9DecStream* s, const JexVp9FrameBuffer* p) {
  for (int i = 0; i < 8; ++i)
    if (s->slots[i] == p) return true;
  for (uint32_t i = 0; i < s->orphanCount; ++i)
    if (s->orphans[i] == p) return true;
  return false;
}

// A picture exists as long as a slot, the orphan list or the pool of any layer names it; the
// layers up to maxSLyrs are searched, including those not set to be decoded.
bool Alive(const JexVp9Decoder* dec, const JexVp9FrameBuffer* p) {
  if (InSlotOrOrphan(dec->stream, p)) return true;
  for (uint32_t k = 0; k < dec->maxSLyrs; ++k)
    if (InPool(&dec->layers[k], p)) return true;
  return false;
}

// A layer's current picture may be one of another layer's (shown again),
// and the reference list names pictures of the slots; when such a picture
// is gone (its pool rebuilt, or an orphan that left its last slot), the
// pointer to it is forgotten rather than kept dangling.
void ForgetVanishedPictures(JexVp9Decoder* dec) {
  // The loop variable is a reference to the list entry, so setting it to null clears the entry
  // itself and not a copy.
  for (JexVp9FrameBuffer*& r : dec->stream->references)
    if (r != nullptr && !Alive(dec, r)) r = nullptr;
  for (uint32_t i = 0; i < dec->maxSLyrs; ++i) {
    JexVp9FrameBuffer* p = dec->layers[i].current;
    if (p == nullptr) continue;
    // p may be dangling here, so the searches only compare its address. The loop over the pools
    // ends at the first one that holds it.
    bool alive = InSlotOrOrphan(dec->stream, p);
    for (uint32_t k = 0; k < dec->maxSLyrs && !alive; ++k) alive = InPool(&dec->layers[k], p);
    if (!alive) dec->layers[i].current = nullptr;
    // The concealment pointer may name the same vanished picture and has to go with it; one that
    // names a different picture is kept.
    if (!alive) dec->layers[i].concealment = dec->layers[i].concealment == p ? nullptr : dec->layers[i].concealment;
  }
}

// Returns null both when memory runs out and when construction fails; in the second case the block
// is given back first, so the caller has nothing to clean up.
JexVideoFrameInterpolator* NewInterpolator(JexVp9Decoder* dec) {
  JexVideoFrameInterpolator* fi =
      (JexVideoFrameInterpolator*)JexAllocatorAllocate(dec->workAllocator, sizeof(JexVideoFrameInterpolator));
  if (fi == nullptr) {
    JEX_LOG_DEBUG(Cat(), "Decoder construct: allocating memory for frame interpolation");
    return nullptr;
  }
  if (JexVideoFrameInterpolatorConstruct(fi, dec->allocator, dec->workAllocator, JEX_VP9_FRAMEBUFFER_LUMA_PADDING) ==
      nullptr) {
    JexAllocatorDeallocate(dec->workAllocator, fi, sizeof(JexVideoFrameInterpolator));
    return nullptr;
  }
  return fi;
}

// May be called with no interpolator present. The pointer is cleared so that a later look at it
// finds none.
void DeleteInterpolator(JexVp9Decoder* dec) {
  if (dec->interpolator == nullptr) return;
  JexVideoFrameInterpolatorDestruct(dec->interpolator);
  JexAllocatorDeallocate(dec->workAllocator, dec->interpolator, sizeof(JexVideoFrameInterpolator));
  dec->interpolator = nullptr;
}

// Gives an unfinished picture (in use but never completed) back to its pool.
void GiveBackUnfinished(JexVp9DecSLyrData* L) {
  // A layer that was never built has no pool to give a picture back to.
  if (!L->built || L->current == nullptr) return;
  JexVp9FrameBuffer* p = L->current;
  // A completed picture may be named by a reference slot and later frames may predict from it, so
  // it is left alone.
  if (p->inUse && p->validReference) return;
  // The last concealment's picture stays until the layer decodes again: the
  // next concealment of the layer may predict from it.
  if (p == L->concealment) return;
  // The current picture can belong to another layer when an existing frame was shown again; only
  // pictures of this layer's own pool are reset here.
  if (!InPool(L, p)) return;
  JexVp9FrameBufferReset(p);
}

// Counts the region's blocks of L's last frame as still, moving and fast
// and hands the counts to the movement-alert decision.
void AnalyseMotion(JexVp9Decoder* dec, const JexVp9DecSLyrData* L, uint32_t timestamp) {
  JexMovementAlertData* alert = JexDecodedImageInfoGetMovementAlertData(&dec->info);
  const JexMovementAlertConfig* cfg = &dec->movementAlert;
  // The counts are cleared before the early return, so a disabled alert or an unbuilt layer
  // reports zeros and not the numbers of an earlier frame.
  alert->newContentPercent = alert->movingPercent = alert->fastPercent = 0;
  // A region with no reference size describes nothing.
  if (!cfg->enable || cfg->referenceWidth == 0 || cfg->referenceHeight == 0 || !L->built ||
      L->current == nullptr || L->size.miCols == 0 || L->size.miRows == 0) {
    alert->level = 0;
    return;
  }
  const uint32_t W = L->size.width, H = L->size.height;
  const uint32_t x0 = (uint32_t)cfg->region.x0, x1 = (uint32_t)cfg->region.x1;
  const uint32_t y0 = (uint32_t)cfg->region.y0, y1 = (uint32_t)cfg->region.y1;
  // The region is given in units of the reference size and becomes 8x8 block positions here. With
  // W = 1280, a reference width of 640 and x0 = 100, it starts at sample 200, which is column 25.
  // The product is formed in 64 bits so that it cannot overflow before the division.
  const uint32_t c0 = (uint32_t)(((uint64_t)W * x0 / cfg->referenceWidth) >> 3);
  // The end is rounded up and inclusive: x1 = 200 with the same sizes gives (400 + 7) >> 3 = 50.
  // It is held to the last block column. A region starting beyond that column has c0 > c1, so the
  // loops count nothing and n stays 0.
  const uint32_t c1 = std::min<uint32_t>((uint32_t)(((uint64_t)W * x1 / cfg->referenceWidth + 7) >> 3), L->size.miCols - 1);
  const uint32_t r0 = (uint32_t)(((uint64_t)H * y0 / cfg->referenceHeight) >> 3);
  const uint32_t r1 = std::min<uint32_t>((uint32_t)(((uint64_t)H * y1 / cfg->referenceHeight + 7) >> 3), L->size.miRows - 1);
  // The speed limit is scaled to the picture as the region is: 10 samples at a reference width of
  // 640 become 20 at a width of 1280.
  const uint64_t speed = (uint64_t)W * cfg->speedThreshold / cfg->referenceWidth;
  // A layer has two motion arrays and currentMotion selects the one written for its last frame;
  // the other can still serve as the previous frame's vectors.
  const JexVp9BlockMotion* motion = L->motion[L->currentMotion];
  uint32_t n = 0, still = 0, moving = 0, fast = 0;
  for (uint32_t r = r0; r <= r1; ++r)
    for (uint32_t c = c0; c <= c1; ++c) {
      // Counted before any of the early exits below, so n is the total of blocks visited,
      // including those that end up in none of the three classes.
      ++n;
      const JexVp9BlockModeInfo& m = L->modes[(JexSizeT)r * L->stride + c];
      const JexVp9BlockMotion& v = motion[(JexSizeT)r * L->stride + c];
      // Modes below JEX_VP9_NEARESTMV are intra modes, which have no vector to judge. Sub-mode 3,
      // the last of the four, stands for the block, and its vector is the one read below.
      if (m.subModes[3] < JEX_VP9_NEARESTMV) {
        ++still;
        continue;
      }
      // Reference numbers 1 to 3 map to list entries 0 to 2. A block whose reference is absent
      // from the list still counts in n but in no class.
      const uint32_t ref = v.refFrame[0];
      const JexVp9FrameBuffer* R = ref >= 1 && ref <= 3 ? dec->stream->references[ref - 1] : nullptr;
      if (R == nullptr) continue;
      const JexVp9Mv mv = v.mv[3][0];
      // A zero vector into a picture with the same timestamp is prediction from another layer's
      // picture of this instant. It tells nothing about movement over time, so it joins the intra
      // blocks.
      if (mv.col == 0 && mv.row == 0 && (uint32_t)R->frameTag == timestamp) {
        ++still;
        continue;
      }
      // Vectors are in eighths of a sample and the shift keeps whole samples. It rounds downwards:
      // 7 becomes 0, while -1 becomes -1.
      const int32_t x = mv.col >> 3, y = mv.row >> 3;
      if (x == 0 && y == 0) continue;
      ++moving;
      const uint32_t rts = (uint32_t)R->frameTag;
      // Speed is judged only against an earlier picture of the same size. A vector into a scaled
      // reference or one with a later timestamp counts as moving but not as fast.
      if (timestamp > rts && R->width == W && R->height == H) {
        const uint64_t d = timestamp - rts;
        const uint64_t rate = (d / 2 + 90000) / d;
        const uint64_t threshold = (speed * 30 + rate / 2) / rate;
        // Squared lengths are compared, which saves the square root: the vector (24, 32) gives 576
        // + 1024 = 1600 and so just reaches a threshold of 40.
        if ((uint64_t)(x * x + y * y) >= threshold * threshold) ++fast;
      }
    }
  // The three fields carry block counts at this point, despite their names; n goes along to
  // JexMovementAlertUpdate as the total they relate to.
  alert->newContentPercent = still;
  alert->movingPercent = moving;
  alert->fastPercent = fast;
  JexMovementAlertUpdate(alert, &dec->movementState, cfg, timestamp, n);
}

}  // namespace

JexVp9Decoder* JexVp9DecoderConstruct(JexVp9Decoder* dec, const JexVp9DecCfg* cfg, void* receiver,
                                      JexAllocator* allocator, JexAllocator* workAllocator) {
  if (dec == nullptr || cfg == nullptr) {
    JEX_LOG_DEBUG(Cat(), "Decoder construct: invalid decoder pointer");
    return nullptr;
  }
  // The configuration is checked before the structure is touched, so a refused one leaves the
  // caller's memory as it was.
  if (cfg->maxThreads < 1 || cfg->maxThreads > JEX_VP9_DEC_MAX_THREADS) {
    JEX_LOG_DEBUG(Cat(), "Decoder construct: invalid number of threads (%u)", cfg->maxThreads);
    return nullptr;
  }
  if (cfg->maxSLyrs < 1 || cfg->maxSLyrs > JEX_VP9_DEC_MAX_SLYRS) {
    JEX_LOG_DEBUG(Cat(), "Decoder construct: invalid number of DQ layers (%u)", cfg->maxSLyrs);
    return nullptr;
  }
  // Everything starts at zero, and later code relies on it: a null interpolator means none exists,
  // a null current picture means the layer has none, and layersDecoded of 0 means there is no
  // output yet.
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
    // Two failures meet here. If the allocation failed there is nothing to undo; if construction
    // failed, the stream is destructed and its memory goes back to the allocator it came from.
    if (dec->stream != nullptr) {
      JexVp9DecStreamDestruct(dec->stream);
      JexAllocatorDeallocate(workAllocator, dec->stream, sizeof(JexVp9DecStream));
    }
    return nullptr;
  }
  for (uint32_t i = 0; i < JEX_VP9_DEC_MAX_SLYRS; ++i) {
    JexVp9DecSLyrData* L = &dec->layers[i];
    L->spatialLayer = i;
    L->allocator = allocator;
    L->workAllocator = workAllocator;
    // Aligned blocks are drawn from the work allocator too; the picture allocator is kept
    // separately in L->allocator.
    L->alignedAllocator = workAllocator;
    L->speedMode = cfg->speedMode;
  }
  // Gives the stream a valid layer from the beginning; JexVp9DecoderDecode points it at the layer
  // of each packet.
  dec->stream->layer = &dec->layers[0];
  if (dec->interpolationType != 0) {
    dec->interpolator = NewInterpolator(dec);
    if (dec->interpolator == nullptr) {
      // At this point the stream is the only thing that owns memory, so it is all that has to be
      // undone.
      JexVp9DecStreamDestruct(dec->stream);
      JexAllocatorDeallocate(workAllocator, dec->stream, sizeof(JexVp9DecStream));
      return nullptr;
    }
  }
  Link(dec, dec->maxSLyrs);
  JexDecodedImageInfoConstructDefault(&dec->info);
  JexMovementAlertConfigConstructDefault(&dec->movementAlert);
  JexMovementAlertStateConstruct(&dec->movementState);
  // Nothing after this can fail, so the error returns above have no lock to destroy.
  // JexVp9DecoderDestruct enters the lock first and is therefore only for a decoder whose
  // construction succeeded.
  JexCriticalSectionConstruct(&dec->lock);
  return dec;
}

void JexVp9DecoderDestruct(JexVp9Decoder* dec) {
  if (dec == nullptr) {
    JEX_LOG_DEBUG(Cat(), "Decoder destruct: invalid decoder pointer");
    return;
  }
  // Taken so that a call already inside the lock finishes first. No call may begin after this one,
  // as the lock itself is destroyed at the end. The memory of dec stays with the caller.
  JexCriticalSectionEnter(&dec->lock);
  // The layers' pools go first (every picture of them), then the stream
  // with the orphans that no pool owns any more.
  for (uint32_t i = 0; i < JEX_VP9_DEC_MAX_SLYRS; ++i) JexVp9DecSLyrDataRelease(&dec->layers[i], nullptr, nullptr, nullptr);
  JexVp9DecStreamDestruct(dec->stream);
  JexAllocatorDeallocate(dec->workAllocator, dec->stream, sizeof(JexVp9DecStream));
  dec->stream = nullptr;
  DeleteInterpolator(dec);
  JexDecodedImageInfoDestruct(&dec->info);
  JexMovementAlertConfigDestruct(&dec->movementAlert);
  JexMovementAlertStateDestruct(&dec->movementState);
  JexCriticalSectionLeave(&dec->lock);
  JexCriticalSectionDestruct(&dec->lock);
}

// Reads without the lock because maxSLyrs is set in the constructor and not changed by the
// setters.
uint32_t JexVp9DecoderGetMaxSLyrs(const JexVp9Decoder* dec) {
  if (dec == nullptr) {
    JEX_LOG_DEBUG(Cat(), "Invalid decoder");
    return 0;
  }
  return dec->maxSLyrs;
}

// Accepts 1 up to the number of layers the decoder was built for: with maxSLyrs 3, both 0 and 4
// return JEX_VP9_STS_INVALID_LAYER and change nothing.
JexVp9Sts JexVp9DecoderSetNumSLyrsToDecode(JexVp9Decoder* dec, uint32_t n) {
  if (!Given(dec, "Layers to decode")) return JEX_VP9_STS_INVALID_VALUE;
  JexCriticalSectionEnter(&dec->lock);
  JEX_LOG_DEBUG(Cat(), "Decoder set number of spatial layers to decode, %d", (int)n);
  JexVp9Sts sts = JEX_VP9_STS_OK;
  if (n == 0 || n > dec->maxSLyrs) {
    JEX_LOG_DEBUG(Cat(), "%s (%u)", JexVp9StsToString(JEX_VP9_STS_INVALID_LAYER), n);
    sts = JEX_VP9_STS_INVALID_LAYER;
  } else {
    // The links follow the count, so the new top layer has no upper one and the layers above it
    // can no longer be concealed.
    Link(dec, n);
    dec->layersToDecode = n;
  }
  JexCriticalSectionLeave(&dec->lock);
  return sts;
}

// Only the choice is stored. JexVp9DecoderGetVideoFrame acts on it: it creates a missing
// interpolator when the type is not 0 and resets an existing one when it is.
void JexVp9DecoderSetInterpolationType(JexVp9Decoder* dec, uint32_t type) {
  if (!Given(dec, "Interpolation")) return;
  JexCriticalSectionEnter(&dec->lock);
  dec->interpolationType = type;
  // Without interpolation no held picture is owed any more. Were the mark left set, the next
  // request with nothing decoded would look for that picture instead of reporting
  // JEX_VP9_STS_NO_OUTPUT.
  if (type == 0) dec->lastOutputInterpolated = 0;
  JexCriticalSectionLeave(&dec->lock);
}

uint32_t JexVp9DecoderGetInterpolationType(JexVp9Decoder* dec) {
  if (!Given(dec, "Interpolation")) return 0;
  JexCriticalSectionEnter(&dec->lock);
  uint32_t type = dec->interpolationType;
  JexCriticalSectionLeave(&dec->lock);
  return type;
}

// The structure is copied under the lock, so a setter running at the same time cannot leave the
// caller with a mixture of old and new fields.
JexVp9Sts JexVp9DecoderGetMovementAlertConfig(JexVp9Decoder* dec, JexMovementAlertConfig* out) {
  if (!Given(dec, "Movement alert") || out == nullptr) return JEX_VP9_STS_INVALID_VALUE;
  JexCriticalSectionEnter(&dec->lock);
  *out = dec->movementAlert;
  JexCriticalSectionLeave(&dec->lock);
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9DecoderSetMovementAlertConfig(JexVp9Decoder* dec, const JexMovementAlertConfig* in) {
  if (!Given(dec, "Movement alert") || in == nullptr) return JEX_VP9_STS_INVALID_VALUE;
  JexCriticalSectionEnter(&dec->lock);
  // Replaces the settings as a whole; the history in movementState is kept, so the next decision
  // goes on from earlier frames.
  dec->movementAlert = *in;
  JexCriticalSectionLeave(&dec->lock);
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9DecoderFrameReset(JexVp9Decoder* dec) {
  if (!Given(dec, "Frame reset")) return JEX_VP9_STS_INVALID_VALUE;
  JexCriticalSectionEnter(&dec->lock);
  JEX_LOG_DEBUG(Cat(), "Decoder frame reset");
  // The index layersDecoded is included on purpose: it names the layer above the last finished
  // one, where an unfinished picture may sit. With layersDecoded = 1, layers 0 and 1 are looked
  // at. The second bound keeps the index within the layers when all of them were decoded.
  for (uint32_t i = 0; i <= dec->layersDecoded && i < dec->maxSLyrs; ++i) GiveBackUnfinished(&dec->layers[i]);
  // With the count at 0, JexVp9DecoderGetVideoFrame has nothing new to give out; a picture the
  // interpolator still holds can go out nevertheless.
  dec->layersDecoded = 0;
  JexCriticalSectionLeave(&dec->lock);
  return JEX_VP9_STS_OK;
}

// Each call decodes the data of one spatial layer and leaves the result in that layer's current
// picture; JexVp9DecoderGetVideoFrame hands it out. After an error layersDecoded and the layer's
// sizes keep their earlier values.
JexVp9Sts JexVp9DecoderDecode(JexVp9Decoder* dec, const JexDataBuffer* data, uint32_t timestamp,
                              uint32_t temporalLayer, uint32_t spatialLayer, bool analyseMotion,
                              uint32_t* layersDecodedOut) {
  if (!Given(dec, "Decode") || data == nullptr) return JEX_VP9_STS_INVALID_VALUE;
  // A view longer than its block would be read past the block.
  if (data->block != nullptr && data->length > JexDataBufferGetRoom(data)) {
    JEX_LOG_ERROR(Cat(), "Decode: %zu bytes in a buffer of %zu", (size_t)data->length,
                  (size_t)JexDataBufferGetRoom(data));
    return JEX_VP9_STS_INVALID_VALUE;
  }
  if (spatialLayer >= JEX_VP9_DEC_MAX_SLYRS || spatialLayer >= dec->maxSLyrs) {
    JEX_LOG_ERROR(Cat(), "%s: The spatial layer ID - %d of the received packet is too high",
                  JexVp9StsToString(JEX_VP9_STS_INVALID_LAYER), (int)spatialLayer);
    return JEX_VP9_STS_INVALID_LAYER;
  }
  JexVp9DecSLyrData* L = &dec->layers[spatialLayer];
  L->spatialLayer = spatialLayer;
  JexVp9DecStream* s = dec->stream;
  s->layer = L;
  s->timestamp = timestamp;
  s->temporalLayer = temporalLayer;
  s->speedMode = dec->speedMode;
  // Without a data pointer the size is 0 whatever the length says. A length beyond 32 bits is cut
  // to the largest value the stream's size can hold, not wrapped to a small one.
  uint32_t size = data->data == nullptr ? 0 : (uint32_t)std::min<JexSizeT>(data->length, 0xFFFFFFFFu);
  JexVp9Sts sts = JexVp9DecStreamDecode(s, data->data, size);
  // Has to come before the status is looked at, because a failed decode may also have rebuilt a
  // pool or dropped a picture, and later calls would follow the stale pointers.
  ForgetVanishedPictures(dec);
  if (sts != 0) return sts;
  if (L->current != nullptr) {
    // Taken from the picture and not from the header, since a frame shown again brings the size it
    // was decoded with.
    L->width = L->current->width;
    L->height = L->current->height;
  }
  // A render size of 0 means the header gave none. The frame size stands in for it, which makes
  // the crop offsets 0.
  L->renderWidth = s->header.renderWidth != 0 ? s->header.renderWidth : L->width;
  L->renderHeight = s->header.renderHeight != 0 ? s->header.renderHeight : L->height;
  // Kept per layer because a picture concealed later has no header of its own; the loop filter
  // then runs with the level of the layer's last decoded frame.
  L->filterLevel = s->header.h.loopFilterLevel;
  JexDecodedImageInfoSetTimestamp(&dec->info, timestamp);
  // A frame shown again has no new block records, so counting would repeat the analysis of an
  // older frame.
  if (analyseMotion && !s->header.showExistingFrame) AnalyseMotion(dec, L, timestamp);
  if (spatialLayer < 6) JexDecodedImageInfoSetQp(&dec->info, spatialLayer, s->header.baseQIdx);
  // The picture the last concealment of this layer left is given back.
  if (L->concealment != nullptr && L->concealment != L->current) JexVp9FrameBufferReset(L->concealment);
  // Cleared even when the concealed picture is also the current one; it then loses its exemption
  // in GiveBackUnfinished.
  L->concealment = nullptr;
  // Stored as a count, so as an index it names the first layer not decoded for this picture, which
  // is where concealment starts.
  dec->layersDecoded = spatialLayer + 1;
  if (layersDecodedOut != nullptr) *layersDecodedOut = spatialLayer + 1;
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9DecoderGetVideoFrame(JexVp9Decoder* dec, uint32_t layer, JexVideoFrame* frameOut,
                                     JexDecodedImageInfo* infoOut, bool* interpolatedOut) {
  // dec is used without a null check, and the frame, info and interpolated outputs are written
  // without one, so the caller must pass valid pointers for all of them.
  JexCriticalSectionEnter(&dec->lock);
  *interpolatedOut = false;
  JexVp9Sts sts = JEX_VP9_STS_OK;
  bool heldOnly = false;  // only the interpolator's held picture is left to give out
  // Nothing was decoded since the last reset. If the previous output was an interpolated picture,
  // the real picture it led up to is still with the interpolator and can go out now.
  if (dec->layersDecoded == 0) {
    if (!dec->lastOutputInterpolated) sts = JEX_VP9_STS_NO_OUTPUT;
    else if (layer >= dec->layersToDecode) sts = JEX_VP9_STS_INVALID_LAYER;
    else heldOnly = true;
  } else if (layer >= dec->layersToDecode) {
    sts = JEX_VP9_STS_INVALID_LAYER;
  } else {
    // Layers above the highest one decoded for this picture are made from
    // the layer below, bottom up; each leaves its choice of references for
    // the next.
    for (uint32_t k = dec->layersDecoded; k <= layer && sts == 0; ++k) {
      // With one layer decoded and layer 2 asked for, the loop makes layer 1 from layer 0 and then
      // layer 2 from the new layer 1. The first failure ends it, as the next layer would have
      // nothing to build on. layersDecoded is not raised by concealed layers.
      JexVp9DecSLyrData* P = &dec->layers[k];
      P->concealed = 0;
      sts = JexVp9ConcealSLyr(dec, P, dec->stream->references);
      // A picture shown again was filtered when it was decoded, and a second pass would change
      // samples that other frames predict from.
      if (sts == 0 && !dec->stream->header.showExistingFrame && P->current != nullptr)
        JexVp9LoopFilterFrameFixedLevel(P->stride / 8, P->rows / 8, &P->loopFilter, P->current, P->filterLevel);
    }
  }
  // Null after a failure and when only the held picture is left, so the code below can test p
  // alone.
  JexVp9FrameBuffer* p = sts == 0 && !heldOnly ? dec->layers[layer].current : nullptr;
  // A picture shown again while an earlier output still holds its frame
  // goes out as a copy: the receiver sets the times and properties of what
  // it is given, and must not rewrite the frame the application holds.
  const bool heldRepeat =
      p != nullptr && dec->stream->header.showExistingFrame && !JexVp9FrameBufferIsExclusive(p);
  if (sts == 0 && !heldOnly) {
    JexDecodedImageInfoSetConcealed(&dec->info, dec->layers[layer].concealed);
    if (dec->interpolationType != 0) {
      // Needed when interpolation was switched on after construction, as the setter creates
      // nothing.
      if (dec->interpolator == nullptr) dec->interpolator = NewInterpolator(dec);
      if (dec->interpolator == nullptr) {
        sts = JEX_VP9_STS_MEMORY;
      } else if (p != nullptr && p->frame != nullptr && p->display) {
        // The display mark is set on a copy, so dec->info keeps its own value for the direct
        // output path below.
        JexDecodedImageInfo pushed = dec->info;
        pushed.display = 1;
        JexVideoFrameInterpolatorPutFrame(dec->interpolator, p->frame, &pushed);
      }
    } else if (dec->interpolator != nullptr) {
      // Drops the pictures held from before, so that switching interpolation on again does not
      // start from an old one.
      JexVideoFrameInterpolatorReset(dec->interpolator);
    }
  }
  if (sts == 0) {
    JexVideoFrameInterpolator* fi = dec->interpolationType != 0 ? dec->interpolator : nullptr;
    // Outputs have an order: interpolated pictures that are waiting go first, then the real
    // picture the interpolator holds, and the decoded picture goes out directly when neither
    // applies.
    if (fi != nullptr && JexVideoFrameInterpolatorGetPendingCount(fi) > 0) {
      JexVideoFrameInterpolatorGetFrame(fi, frameOut, infoOut);
      // An interpolated picture has no concealment state of its own and takes that of the picture
      // just decoded.
      JexDecodedImageInfoSetConcealed(infoOut, JexDecodedImageInfoGetConcealed(&dec->info));
      JexDecodedImageInfoSetDisplay(infoOut, 1);
      *interpolatedOut = true;
      // Tells the next call that a real picture is still to come, even if nothing is decoded in
      // between.
      dec->lastOutputInterpolated = 1;
    } else if (fi != nullptr && fi->havePrevious && (heldOnly || (p != nullptr && p->display))) {
      // A picture not meant for display was never put into the interpolator, so it does not reach
      // this branch and goes out directly with its display mark at 0.
      JexVideoFrameAssign(frameOut, &fi->previousFrame);
      JexDecodedImageInfoAssign(infoOut, &fi->previousInfo);
      JexDecodedImageInfoSetDisplay(infoOut, 1);
      // Only reported: the held picture is given out with its own info even if it is not the one
      // decoded last.
      if (fi->previousInfo.timestamp != dec->info.timestamp)
        JEX_LOG_WARNING(Cat(), "Output prev image x->di ts = %d, x->fi->prevFrame ts = %d", (int)dec->info.timestamp,
                        (int)fi->previousInfo.timestamp);
      dec->lastOutputInterpolated = 0;
    } else if (p == nullptr || p->frame == nullptr) {
      // The layer's picture may have been forgotten after its pool was rebuilt, or it may have no
      // frame; there is then nothing to show until a new picture arrives.
      sts = JEX_VP9_STS_DPB_RESET;
    } else {
      JexVideoFrameAssign(frameOut, p->frame);
      JexDecodedImageInfoAssign(infoOut, &dec->info);
      JexDecodedImageInfoSetDisplay(infoOut, p->display);
      dec->lastOutputInterpolated = 0;
    }
    // The copy is made from the output frame after it was assigned, so the decoder's picture keeps
    // its memory. Interpolated pictures are left out, as they are not the frame shown again.
    if (sts == 0 && heldRepeat && !*interpolatedOut && !JexVideoFrameMakeUnique(frameOut))
      sts = JEX_VP9_STS_MEMORY;
  }
  if (sts != 0) {
    JEX_LOG_DEBUG(Cat(), "%s", JexVp9StsToString(sts));
    // When every layer was decoded, any of them may hold the unfinished picture and all are
    // checked. Otherwise only the layer where concealment began is checked. GiveBackUnfinished
    // passes over completed pictures by itself, and JEX_VP9_STS_NO_OUTPUT alone releases nothing
    // in the second case.
    if (dec->layersDecoded >= dec->maxSLyrs) {
      for (uint32_t i = 0; i < dec->maxSLyrs; ++i) GiveBackUnfinished(&dec->layers[i]);
    } else if (sts != JEX_VP9_STS_NO_OUTPUT && dec->layersDecoded > 0) {
      GiveBackUnfinished(&dec->layers[dec->layersDecoded]);
    }
  }
  // The byte after the QP array and the 16-bit value after it describe
  // one output only.
  if (dec->info.reserved != 0) {
    dec->info.reserved = 0;
    dec->info.reserved16 = 0;
  }
  JexCriticalSectionLeave(&dec->lock);
  return sts;
}

// The size dates from the layer's last successful decode, and 0 also stands for a layer that is
// out of range or has not been decoded.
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

// Splits the difference between frame and render size over two sides, with the odd sample going
// right or bottom. 1920x1088 shown as 1920x1080 gives 0, 0, 4 and 4; a difference of 5 gives 2 and
// 3. Nothing is written on an error.
JexVp9Sts JexVp9DecoderGetSLyrCropOffsets(JexVp9Decoder* dec, uint32_t layer, uint16_t* left,
                                          uint16_t* right, uint16_t* top, uint16_t* bottom) {
  if (!LayerValid(dec, layer)) return JEX_VP9_STS_INVALID_LAYER;
  if (left == nullptr || right == nullptr || top == nullptr || bottom == nullptr)
    return JEX_VP9_STS_INVALID_VALUE;
  const JexVp9DecSLyrData* L = &dec->layers[layer];
  // The sizes are unsigned, so a render size above the frame size would wrap to a huge offset; it
  // is refused instead.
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

namespace {

// Takes an int because a sample plus a residual can lie anywhere from -255 to 510.
uint8_t Clip255(int v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Prediction may read beyond the picture's edges, so its borders must be filled first. The mark
// avoids doing so for every block; JexVp9ConcealSLyr clears it when a picture is about to be
// rewritten.
void ExtendOnce(JexVp9FrameBuffer* p) {
  if (p->bordersExtended) return;
  JexVp9FrameBufferExtendBorders(p);
  p->bordersExtended = 1;
}

// Q's residual of its 8x8 block at (qx, qy), predicted from R with the
// vector mv at Q's own scale, upsampled by two and added to P's predicted
// 16x16 block at (px, py). Returns the prediction status.
int32_t TransferResidual(JexVp9FrameBuffer* Pp, const JexVp9FrameBuffer* Qp, JexVp9FrameBuffer* R,
                         uint32_t qx, uint32_t qy, uint32_t px, uint32_t py, JexVp9Mv mv,
                         uint8_t* intermediate, uint32_t intermediateStride) {
  // The vector is kept within a block's size plus 5 samples of R's edges.
  const int32_t minCol = -8 * (8 + (int32_t)qx) - 40, maxCol = 8 * ((int32_t)R->width - (int32_t)qx) + 40;
  // Limits are in eighths of a sample. For qy = 0 and a reference 180 high they are -104 and 1480,
  // which is 13 samples above the top edge and 5 below the bottom edge.
  const int32_t minRow = -8 * (8 + (int32_t)qy) - 40, maxRow = 8 * ((int32_t)R->height - (int32_t)qy) + 40;
  mv.col = (int16_t)std::clamp<int32_t>(mv.col, minCol, maxCol);
  mv.row = (int16_t)std::clamp<int32_t>(mv.row, minRow, maxRow);
  JexVp9BlockModeInfo mode;
  memset(&mode, 0, sizeof(mode));
  // All four sub-blocks are marked as inter with the same vector, so the prediction covers the
  // whole 8x8 block evenly.
  memset(mode.subModes, JEX_VP9_NEARESTMV, sizeof(mode.subModes));
  mode.interpFilter = 1;
  mode.blockSize = 3;  // 8x8
  JexVp9BlockMotion motion;
  memset(&motion, 0, sizeof(motion));
  // Reference number 1 selects refs[0], where R is placed.
  motion.refFrame[0] = 1;
  for (int i = 0; i < 4; ++i) motion.mv[i][0] = mv;
  alignas(32) uint8_t predY[8 * 8];
  // The 4x4 chroma predictions are stored with a pitch of 8, so row y starts at y * 8 here but at
  // y * 4 in the residual arrays.
  alignas(32) uint8_t predU[4 * 8];
  alignas(32) uint8_t predV[4 * 8];
  JexVp9FrameBuffer* refs[3] = {R, nullptr, nullptr};
  int32_t r = JexVp9PredictInter_(predY, predU, predV, 8, 8, 8, 8, Qp->width, Qp->height, 0, intermediate,
                                  intermediateStride, (int32_t)qx, (int32_t)qy, refs, &mode, &motion);
  // Nothing has been added to P's picture yet, so it still holds the plain prediction.
  if (r != 0) return r;
  int16_t resY[8 * 8], resU[4 * 4], resV[4 * 4];
  // The residual is not read from the bitstream: it is the finished sample less its prediction. It
  // ranges from -255 to 255 and so needs 16 bits.
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      resY[y * 8 + x] = (int16_t)(Qp->y[(JexSizeT)(qy + y) * Qp->lumaPitch + qx + x] - predY[y * 8 + x]);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      JexSizeT at = (JexSizeT)(qy / 2 + y) * Qp->chromaPitch + qx / 2 + x;
      resU[y * 4 + x] = (int16_t)(Qp->u[at] - predU[y * 8 + x]);
      resV[y * 4 + x] = (int16_t)(Qp->v[at] - predV[y * 8 + x]);
    }
  // Each residual sample serves a 2x2 square of the larger picture: row 5, column 9 takes resY[2 *
  // 8 + 4], entry 20. The sum is clipped because the two parts come from different pictures.
  for (uint32_t y = 0; y < 16; ++y) {
    uint8_t* row = Pp->y + (JexSizeT)(py + y) * Pp->lumaPitch + px;
    for (uint32_t x = 0; x < 16; ++x) row[x] = Clip255(row[x] + resY[(y / 2) * 8 + x / 2]);
  }
  for (uint32_t y = 0; y < 8; ++y) {
    uint8_t* u = Pp->u + (JexSizeT)(py / 2 + y) * Pp->chromaPitch + px / 2;
    uint8_t* v = Pp->v + (JexSizeT)(py / 2 + y) * Pp->chromaPitch + px / 2;
    for (uint32_t x = 0; x < 8; ++x) {
      u[x] = Clip255(u[x] + resU[(y / 2) * 4 + x / 2]);
      v[x] = Clip255(v[x] + resV[(y / 2) * 4 + x / 2]);
    }
  }
  return 0;
}

// The picture of P's pool made at `timestamp`, or null.
JexVp9FrameBuffer* PictureAt(JexVp9DecSLyrData* P, uint32_t timestamp, const JexVp9FrameBuffer* exclude) {
  for (uint32_t i = 0; i < P->pool.count && P->pool.pictures != nullptr; ++i) {
    JexVp9FrameBuffer* p = P->pool.pictures[i];
    // Both tags must match. While a picture is being concealed its decodeTag holds the inverted
    // timestamp, so one left unfinished is not found here.
    if (p != nullptr && p != exclude && (uint32_t)p->frameTag == timestamp &&
        (uint32_t)p->decodeTag == timestamp)
      return p;
  }
  return nullptr;
}

}  // namespace

// Fills one 64x64 area of P's picture in 16x16 blocks, each steered by the 8x8 block of the lower
// layer at half its position. Blocks with a usable earlier picture are predicted over time; the
// others are enlarged from the lower layer's picture. The lower layer must have a current picture
// and matching records, which JexVp9ConcealSLyr checks first.
JexVp9Sts JexVp9ConcealSb_(JexVp9DecSLyrData* P, JexVp9FrameBuffer* picture, uint32_t sbCol, uint32_t sbRow,
                           JexVp9FrameBuffer* const* referenceList, JexVp9FrameBuffer** chosenReferences) {
  JexVp9DecSLyrData* Q = P->lower;
  JexVp9FrameBuffer* Qp = Q->current;
  const JexVp9BlockModeInfo* qModes = Q->modes;
  const JexVp9BlockMotion* qMotion = Q->motion[Q->currentMotion];
  JexVp9BlockMotion* pMotion = P->motion[P->currentMotion];
  alignas(32) uint8_t intermediate[64 * 160];
  for (uint32_t by = 0; by < 4; ++by) {
    for (uint32_t bx = 0; bx < 4; ++bx) {
      // Positions count 8x8 units. With sbCol = 1 and bx = 2, col is 12 and x is 96, and the lower
      // layer's record is in column 6.
      const uint32_t col = sbCol * 8 + bx * 2, row = sbRow * 8 + by * 2;
      const uint32_t x = col * 8, y = row * 8;
      // Only blocks that begin outside the picture are skipped; one that straddles the edge is
      // still predicted in full.
      if (x >= picture->width || y >= picture->height) continue;
      JexVp9BlockModeInfo mode;
      memset(&mode, 0, sizeof(mode));
      memset(mode.subModes, JEX_VP9_NEARESTMV, sizeof(mode.subModes));
      mode.interpFilter = 1;  // regular
      mode.blockSize = 6;     // 16x16
      JexVp9BlockMotion motion;
      memset(&motion, 0, sizeof(motion));
      // The lower layer can have fewer records than half of P's positions at the right and bottom
      // edges, so the last column or row is used again there.
      uint32_t qc = std::min(col / 2, Q->size.miCols - 1), qr = std::min(row / 2, Q->size.miRows - 1);
      const JexVp9BlockModeInfo& qm = qModes[(JexSizeT)qr * Q->stride + qc];
      const JexVp9BlockMotion& qv = qMotion[(JexSizeT)qr * Q->stride + qc];
      JexVp9FrameBuffer* R = nullptr;
      JexVp9FrameBuffer* own = nullptr;
      if (qm.subModes[3] >= JEX_VP9_NEARESTMV) {
        uint32_t r = qv.refFrame[0];
        if (r < 1 || r > 3) {
          JEX_LOG_ERROR(Cat(), "Error in the bitstream: invalid reference frame %u of a lower-layer block", r);
          return JEX_VP9_STS_INVALID_BITSTREAM;
        }
        R = referenceList[r - 1];
        if (R == nullptr) {
          JEX_LOG_ERROR(Cat(), "Reference pic is not avaliable try to recreate ");
          return JEX_VP9_STS_CANNOT_CONCEAL;
        }
        // A reference with this picture's own timestamp is another layer at the same instant and
        // not an earlier picture. own then stays null and the block is taken from the lower
        // layer's picture.
        if ((uint32_t)R->frameTag != (uint32_t)picture->frameTag) {
          own = PictureAt(P, (uint32_t)R->frameTag, picture);
          // A block that moves over time needs this layer's own picture from that instant; without
          // it the whole layer is given up.
          if (own == nullptr) {
            JEX_LOG_DEBUG(Cat(), "No reference picture found for concealing current frame");
            return JEX_VP9_STS_CANNOT_CONCEAL;
          }
        }
      }
      JexVp9FrameBuffer* refs[3] = {nullptr, nullptr, nullptr};
      if (own != nullptr) {
        motion.refFrame[0] = 1;
        // P has twice the lower layer's size, so the same movement is twice as long: a vector of
        // (5, -3) becomes (10, -6).
        JexVp9Mv mv = qv.mv[3][0];
        mv.col = (int16_t)(mv.col * 2);
        mv.row = (int16_t)(mv.row * 2);
        for (int i = 0; i < 4; ++i) motion.mv[i][0] = mv;
        refs[0] = own;
        chosenReferences[0] = own;
      } else {
        // The vector stays zero from the memset. Reference number 2 selects refs[1], the smaller
        // picture, and the prediction scales it up to P's size.
        motion.refFrame[0] = 2;
        refs[1] = Qp;
        chosenReferences[1] = Qp;
      }
      // Exactly one of the two entries is set, and that is the picture about to be read.
      ExtendOnce(refs[0] != nullptr ? refs[0] : refs[1]);
      int32_t r = JexVp9PredictInter_(picture->y + (JexSizeT)y * picture->lumaPitch + x,
                                      picture->u + (JexSizeT)(y >> 1) * picture->chromaPitch + (x >> 1),
                                      picture->v + (JexSizeT)(y >> 1) * picture->chromaPitch + (x >> 1),
                                      picture->lumaPitch, picture->chromaPitch, 16, 16, picture->width,
                                      picture->height, 0, intermediate, 64, (int32_t)x, (int32_t)y, refs, &mode,
                                      &motion);
      if (r != 0) {
        JEX_LOG_ERROR(Cat(), "Error in getting MC block: invalid bitstream");
        return JEX_VP9_STS_INVALID_REF_RESOLUTION;
      }
      // Marks a block without a residual of its own. A layer concealed from this one reads the
      // mark and then transfers nothing.
      mode.skip = 1;
      // Enlarged blocks already contain the lower layer's finished samples, so only blocks
      // predicted over time get the residual, and only if the lower block has one.
      if (own != nullptr && !qm.skip && R != nullptr) {
        ExtendOnce(R);
        r = TransferResidual(picture, Qp, R, qc * 8, qr * 8, x, y, qv.mv[3][0], intermediate, 64);
        if (r != 0) {
          JEX_LOG_ERROR(Cat(), "Error in getting MC block: invalid bitstream");
          return JEX_VP9_STS_INVALID_REF_RESOLUTION;
        }
        mode.skip = 0;
      }
      // The records cover the block's 2x2 positions so that a layer above
      // can be concealed from this one.
      for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 2; ++j) {
          // A 16x16 block at the edge may reach beyond the record arrays; positions outside them
          // have no record to write.
          if (row + i >= P->rows || col + j >= P->stride) continue;
          P->modes[(JexSizeT)(row + i) * P->stride + col + j] = mode;
          pMotion[(JexSizeT)(row + i) * P->stride + col + j] = motion;
        }
    }
  }
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9ConcealSLyr(JexVp9Decoder* dec, JexVp9DecSLyrData* P, JexVp9FrameBuffer** referenceList) {
  JexVp9DecSLyrData* Q = P->lower;
  P->concealed = 0;
  if (Q == nullptr || Q->current == nullptr || !Q->built || !P->built || P->width == 0 || P->height == 0 ||
      (Q->current->width * 2 != P->width && Q->current->height * 2 != P->height)) {
    JEX_LOG_DEBUG(Cat(), "%s (%u)", JexVp9StsToString(JEX_VP9_STS_CANNOT_CONCEAL), P->spatialLayer);
    return JEX_VP9_STS_CANNOT_CONCEAL;
  }
  // The lower layer's block records describe its current picture only when
  // it was decoded (or concealed) at its current size.
  if (Q->current->width != Q->builtWidth || Q->current->height != Q->builtHeight) {
    JEX_LOG_DEBUG(Cat(), "%s (%u)", JexVp9StsToString(JEX_VP9_STS_CANNOT_CONCEAL), P->spatialLayer);
    return JEX_VP9_STS_CANNOT_CONCEAL;
  }
  const JexVp9DecFrameHeader* h = &dec->stream->header;
  // No new picture was coded, so none is made: the layer's existing current picture is used and
  // marked as concealed.
  if (h->showExistingFrame) {
    if (P->current == nullptr) return JEX_VP9_STS_CANNOT_CONCEAL;
    P->concealed = 1;
    return JEX_VP9_STS_OK;
  }
  const uint32_t timestamp = (uint32_t)Q->current->frameTag;
  JexVp9FrameBuffer* picture = P->current;
  // A picture of this instant whose decoding failed is overwritten; a
  // complete one (it may sit in a reference slot) never is.
  if (picture == nullptr || (uint32_t)picture->frameTag != timestamp || picture->validReference ||
      !InPool(P, picture)) {
    // The new picture carries the lower layer's timestamp and temporal layer, so later blocks can
    // find it by instant as they would a decoded one.
    picture = JexVp9FrameBufferPoolTakeForDecoding(&P->pool, Q->temporalLayer, (int32_t)timestamp,
                                                   h->h.showFrame != 0);
    if (picture == nullptr) {
      JEX_LOG_DEBUG(Cat(), "%s: No more pic buffer for concealing current frame", JexVp9StsToString(JEX_VP9_STS_MEMORY));
      return JEX_VP9_STS_MEMORY;
    }
    // An earlier output may still share this picture's memory, and writing into it would change a
    // frame the application holds.
    if (!JexVp9FrameBufferIsExclusive(picture)) {
      JEX_LOG_WARNING(Cat(), "Image buffer is not exclusive; memory being reallocated for reconstructed image");
      if (!JexVp9FrameBufferMakeExclusive(picture)) {
        // The picture was already taken from the pool and must go back, or the pool would have one
        // fewer to offer.
        JexVp9FrameBufferReset(picture);
        return JEX_VP9_STS_MEMORY;
      }
    }
  }
  // In use but not a valid reference is the state GiveBackUnfinished looks for, so a failure from
  // here on can be cleaned up.
  picture->inUse = 1;
  picture->validReference = 0;
  picture->bordersExtended = 0;
  picture->decodeTag = ~(int32_t)timestamp;  // not a finished picture of this instant until done
  // The records go into the array the decoder's next frame does not read.
  if (dec->stream->motionSource == P->motion[P->currentMotion]) P->currentMotion ^= 1;
  JexVp9FrameBuffer* chosen[3] = {nullptr, nullptr, nullptr};
  // Rounded up to cover partial areas: 1280x720 gives 20 columns and 12 rows.
  const uint32_t sbCols = (P->width + 63) / 64, sbRows = (P->height + 63) / 64;
  for (uint32_t r = 0; r < sbRows; ++r)
    for (uint32_t c = 0; c < sbCols; ++c) {
      JexVp9Sts sts = JexVp9ConcealSb_(P, picture, c, r, referenceList, chosen);
      if (sts != 0) {
        P->current = picture;  // unfinished: given back by the caller
        return sts;
      }
    }
  // From here PictureAt can find the picture as a reference for later concealment. validReference
  // stays 0, so a repeated request for the same instant writes over it.
  picture->decodeTag = (int32_t)timestamp;
  // The previous concealed picture is released only now, because the blocks above may have been
  // predicted from it.
  if (P->concealment != nullptr && P->concealment != picture) JexVp9FrameBufferReset(P->concealment);
  P->concealment = picture;
  P->current = picture;
  // The list is rewritten to fit the records just stored: number 1 is this layer's earlier
  // picture, number 2 the lower layer's current one. The concealment of the next layer reads both
  // together. Entry 0 is null when no block was predicted over time, and no record names number 3.
  referenceList[0] = chosen[0];
  referenceList[1] = Q->current;
  referenceList[2] = nullptr;
  P->concealed = 1;
  return JEX_VP9_STS_OK;
}
