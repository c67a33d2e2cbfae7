// The encoder's configuration-driven entry points: construction and
// reconfiguration from a JexVp9EncoderConfig, operating modes, and encoding
// a video frame with one delivered buffer per layer frame.
#include <string.h>

#include <algorithm>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encreconfigure.h"
#include "jex/video/vp9/codec/encoder/jexvp9encratecontrol.h"

namespace {

constexpr JexMediaFormat kI420_ = JexVideoFourcc("I420");

template <class C>
const C* ContentOf_(const JexSharedPtr* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return (const C*)((const JexSharedPtr*)h->object)->object;
}

// Releases a slot and leaves it empty.
void ReleaseSlot_(JexVp9EncoderConfig* slot) {
  JexVp9EncoderConfigDestruct(slot);
  JexSharedPtrConstructDefault(slot);
}

// Makes slot the other one's clone target: a deep clone of config into the
// inactive slot, which then becomes active. False (nothing changed) when
// the clone fails.
bool StoreConfiguration_(JexVp9Encoder* encoder, const JexVp9EncoderConfig* config) {
  const int32_t next = encoder->configSlots[encoder->activeSlot].object == nullptr
                           ? encoder->activeSlot
                           : 1 - encoder->activeSlot;
  JexVp9EncoderConfig clone;
  if (JexVp9EncoderConfigConstructClone(&clone, config) == nullptr) return false;
  JexVp9EncoderConfigDestruct(&encoder->configSlots[next]);
  encoder->configSlots[next] = clone;  // the clone's reference moves in
  encoder->activeSlot = next;
  // The previous configuration is not needed once the switch is made.
  ReleaseSlot_(&encoder->configSlots[1 - next]);
  return true;
}

// Grows the frame scratch to at least bytes; false when it cannot.
bool GrowScratch_(JexVp9Encoder* encoder, uint64_t bytes) {
  if (bytes <= encoder->frameScratchCapacity) return true;
  auto* fresh = (uint8_t*)JexAllocatorAllocate(encoder->allocator, bytes);
  if (fresh == nullptr) return false;
  if (encoder->frameScratch != nullptr)
    JexAllocatorDeallocate(encoder->allocator, encoder->frameScratch,
                           encoder->frameScratchCapacity);
  encoder->frameScratch = fresh;
  encoder->frameScratchCapacity = bytes;
  return true;
}

// Whether a plane holds rows x columns samples from its first visible one:
// a buffer, a pitch of at least a row (and within the 32 bits the encoder
// reads), and a block that reaches the last sample of the last row.
bool PlaneHolds_(const JexVideoPlane* p, uint64_t columns, uint64_t rows) {
  if (p->buffer == nullptr || p->pitch < columns || p->pitch > UINT32_MAX || rows == 0)
    return false;
  uint64_t end = 0;
  if (__builtin_mul_overflow((uint64_t)p->pitch, rows - 1, &end) ||
      __builtin_add_overflow(end, (uint64_t)p->offset, &end) ||
      __builtin_add_overflow(end, columns, &end))
    return false;
  return end <= p->size;
}

}  // namespace

JexVp9Sts JexVp9EncoderCodingParamsFromConfig(JexVp9EncoderCodingParams* params,
                                              const JexVp9EncoderConfig* config) {
  const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(config);
  if (params == nullptr || r == nullptr) return JEX_VP9STS_InvalidValue;
  if (r->temporalMode < JEX_VIDEOTEMPORALMODE_IPPP || r->temporalMode > JEX_VIDEOTEMPORALMODE_3)
    return JEX_VP9STS_UnsupportedTemporalMode;
  const uint32_t n = r->numDependencyLayers;
  if (n < 1 || n > JEX_VP9_ENCODER_MAX_SLYRS || JexVectorGetSize(&r->dependencyLayerConfigs) < n)
    return JEX_VP9STS_InvalidDependencyLayer;
  for (uint32_t i = 0; i < n; ++i) {
    const JexVp9EncoderDependencyLayerConfigRecord* layer =
        JexVp9EncoderDependencyLayerConfigGet(&r->dependencyLayerConfigs.begin[i]);
    const auto* basic =
        layer == nullptr
            ? nullptr
            : ContentOf_<JexVideoEncoderDependencyLayerConfigContentRecord>(&layer->basicDLyrCfg);
    if (basic == nullptr) return JEX_VP9STS_InvalidDependencyLayer;
    if (basic->numQualityLayers > 1 || JexVectorGetSize(&basic->qualityLayerConfigs) > 1)
      return JEX_VP9STS_InvalidQualityLayer;
  }
  if (r->width < 2 || r->height < 2 || r->width > JEX_VP9_ENCODER_MAX_WIDTH ||
      r->height > JEX_VP9_ENCODER_MAX_HEIGHT)
    return JEX_VP9STS_InvalidValue;
  JexVp9EncoderCodingParams p;
  JexVp9EncoderCodingParamsConstructDefault(&p, (uint32_t)r->width, (uint32_t)r->height);
  p.numSpatialLayers = n;
  p.numTemporalLayers = r->temporalMode;  // IPPP 1, "2" 2, "3" 3
  p.maxThreads = r->maxThreads < 0 ? 0 : (uint32_t)r->maxThreads;
  // The tile columns follow the thread count (the default of the coding
  // parameters): a change of threads alone keeps the layers.
  p.simulcast = r->simulcast ? 1 : 0;
  p.synthetic = r->synthetic ? 1 : 0;
  p.sceneChangeHandling = r->sceneChangeHandling ? 1 : 0;
  // The temporal filter of an application's picture (a synthetic one is
  // coded as drawn); the convergence of background.
  const auto* filter = ContentOf_<JexTemporalFilterContentRecord>(&r->temporalFilter);
  p.temporalFilter = filter != nullptr && filter->on && !r->synthetic ? 1 : 0;
  p.bkgConvergeThresh = r->bkgConvergeThresh < 0 ? 0 : (uint32_t)r->bkgConvergeThresh;
  // The spatial filter of an application's picture in the configured
  // mode (a synthetic one is coded as drawn): a fixed level, or the
  // adaptive one that a long-run quantiser raises.
  p.spatialFilter = !r->synthetic && r->spatialFilter >= JEX_SPATIALFILTER_Adaptive &&
                            r->spatialFilter <= JEX_SPATIALFILTER_Level2
                        ? (uint8_t)r->spatialFilter
                        : 0;
  // The encoder has no adaptive frame rate of its own yet: a synthetic
  // source is one without it.
  p.syntheticWithoutAfr = r->synthetic ? 1 : 0;
  const auto* gd =
      ContentOf_<JexVideoGracefulDegradationConfigContentRecord>(&r->gracefulDegradation);
  p.gracefulDegradation = gd != nullptr && gd->enable ? 1 : 0;
  if (r->deblocking == JEX_VIDEODEBLOCKING_Off) p.loopFilterLevel = 0;
  // Effort from the operating mode: high complexity searches most (speed
  // 0), medium and low take level 3. On a camera's pictures at 0.3 to 4
  // Mbit/s level 3 needs 16 and 19 % fewer bits than libvpx at speed 7 at
  // 720p and 1080p in three layers of each kind, at 0.77 to 1.2 times its
  // speed; level 1, medium's before, 9 and 24 % fewer at 0.54 to 0.84
  // times.
  const auto* mode = ContentOf_<JexVideoOperatingModeContentRecord>(&r->currentOperatingMode);
  if (mode != nullptr)
    p.speedLevel = mode->complexity == JEX_VIDEOOPERATINGMODELEVEL_High ? 0 : 3;
  // Each layer's intra coding mode per temporal layer (Full where the
  // layer lists none).
  for (uint32_t i = 0; i < n; ++i) {
    const auto* layerBasic = ContentOf_<JexVideoEncoderDependencyLayerConfigContentRecord>(
        &JexVp9EncoderDependencyLayerConfigGet(&r->dependencyLayerConfigs.begin[i])->basicDLyrCfg);
    for (uint32_t j = 0; j < 3 && j < JexVectorGetSize(&layerBasic->temporalLayerConfigs); ++j) {
      const auto* temporal = ContentOf_<JexVideoEncoderTemporalLayerConfigContentRecord>(
          &layerBasic->temporalLayerConfigs.begin[j]);
      if (temporal != nullptr) p.intraCodingMode[i][j] = (uint8_t)temporal->intraCodingMode;
      // Its motion search: whole pixels only, or refined; layer 0's range.
      const auto* me =
          temporal == nullptr ? nullptr : ContentOf_<JexVideoMeConfigContentRecord>(&temporal->MeConfig);
      if (me == nullptr) continue;
      p.wholePelMotion[i][j] = me->accuracyMode == JEX_VIDEOMEACCURACYMODE_IntPel ? 1 : 0;
      if (i == 0) {
        p.searchRangeX[j] = (uint8_t)std::clamp<uint32_t>(me->searchRangeX, 1, 255);
        p.searchRangeY[j] = (uint8_t)std::clamp<uint32_t>(me->searchRangeY, 1, 255);
      }
    }
  }
  // The base layer's quantisers, on the 0..255 scale.
  const auto* basic = ContentOf_<JexVideoEncoderDependencyLayerConfigContentRecord>(
      &JexVp9EncoderDependencyLayerConfigGet(&r->dependencyLayerConfigs.begin[0])->basicDLyrCfg);
  if (JexVectorGetSize(&basic->qualityLayerConfigs) == 1) {
    const auto* quality = ContentOf_<JexVideoEncoderQualityLayerConfigContentRecord>(
        &basic->qualityLayerConfigs.begin[0]);
    const auto* rc = ContentOf_<JexVideoRateControllerContentRecord>(&quality->rateController);
    if (rc != nullptr) {
      const uint32_t scale = rc->codecMaxQp <= 51 ? 5 : 1;
      p.initialQuantiser = (uint8_t)JexVp9EncScaledQuantiser_(rc->qpInit, scale);
      p.minQuantiser = (uint8_t)JexVp9EncScaledQuantiser_(rc->qpMin, scale);
      p.maxQuantiser = (uint8_t)JexVp9EncScaledQuantiser_(rc->qpMax, scale);
      if (p.maxQuantiser == 0) p.maxQuantiser = 255;
      if (p.minQuantiser > p.maxQuantiser) p.minQuantiser = p.maxQuantiser;
    }
  }
  // A single layer asking for fast intra coding gets the half-size
  // analysis layer; hierarchical motion estimation on the base layer's
  // first temporal layer runs the motion grid.
  const JexVp9EncoderDependencyLayerConfigRecord* layer0 =
      JexVp9EncoderDependencyLayerConfigGet(&r->dependencyLayerConfigs.begin[0]);
  p.fastIntraMode = n == 1 && layer0->fastIntraMode ? 1 : 0;
  if (JexVectorGetSize(&basic->temporalLayerConfigs) > 0) {
    const auto* t0 = ContentOf_<JexVideoEncoderTemporalLayerConfigContentRecord>(
        &basic->temporalLayerConfigs.begin[0]);
    const auto* me = t0 == nullptr ? nullptr : ContentOf_<JexVideoMeConfigContentRecord>(&t0->MeConfig);
    p.hierarchicalMotion = me != nullptr && me->method == JEX_VIDEOMEMETHOD_Hierarchical ? 1 : 0;
    p.refineHierarchicalMotion = p.hierarchicalMotion != 0 && me->refineHme ? 1 : 0;
  }
  const JexVp9Sts sts = JexVp9EncoderCodingParamsValidate(&p);
  if (sts != JEX_VP9STS_Ok) return sts;
  *params = p;
  return JEX_VP9STS_Ok;
}

JexVp9Sts JexVp9EncoderCodingParamsFromOperatingMode(JexVp9EncoderCodingParams* params,
                                                     uint32_t complexity, uint32_t spatialLayers,
                                                     uint32_t framerate, uint32_t temporalLayers,
                                                     uint32_t width, uint32_t height) {
  if (params == nullptr || complexity > JEX_VIDEOOPERATINGMODELEVEL_High ||
      framerate > JEX_VIDEOOPERATINGMODELEVEL_High || spatialLayers < 1 ||
      spatialLayers > JEX_VP9_ENCODER_MAX_SLYRS || temporalLayers < 1 || temporalLayers > 3 ||
      width < 2 || width > JEX_VP9_ENCODER_MAX_WIDTH || height < 2 ||
      height > JEX_VP9_ENCODER_MAX_HEIGHT)
    return JEX_VP9STS_InvalidValue;
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexVideoOperatingMode mode;
  if (JexVideoOperatingModeConstruct(&mode, complexity, spatialLayers, framerate, allocator) ==
      nullptr)
    return JEX_VP9STS_MemoryAllocationError;
  JexVp9EncoderConfig config;
  const bool built =
      JexVp9EncoderConfigConstructFromOperatingMode(&config, &mode, allocator) != nullptr;
  JexSharedPtrDestruct(&mode);
  if (!built) return JEX_VP9STS_MemoryAllocationError;
  JexVp9Sts sts = JexVp9EncoderConfigSetResolution(&config, (int32_t)width, (int32_t)height);
  if (sts == JEX_VP9STS_Ok && JexVp9EncoderConfigSetTemporalMode(&config, temporalLayers) == nullptr)
    sts = JEX_VP9STS_MemoryAllocationError;
  if (sts == JEX_VP9STS_Ok) sts = JexVp9EncoderCodingParamsFromConfig(params, &config);
  JexVp9EncoderConfigDestruct(&config);
  return sts;
}

JexVp9Encoder* JexVp9EncoderConstructWithConfig(JexVp9Encoder* encoder,
                                                const JexVp9EncoderConfig* config,
                                                JexAllocator* allocator, JexVp9Sts* status) {
  JexVp9Sts ignored;
  if (status == nullptr) status = &ignored;
  if (encoder == nullptr) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Invalid encoder pointer.");
    *status = JEX_VP9STS_InvalidValue;
    return nullptr;
  }
  JexVp9EncoderCodingParams params;
  *status = JexVp9EncoderCodingParamsFromConfig(&params, config);
  if (*status != JEX_VP9STS_Ok) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Refused encoder configuration: %s",
                  JexVp9StsToString(*status));
    return nullptr;
  }
  if (JexVp9EncoderConstruct(encoder, &params, allocator) == nullptr) {
    *status = JEX_VP9STS_MemoryAllocationError;
    return nullptr;
  }
  if (!StoreConfiguration_(encoder, config)) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Encoder failed to construct config object.");
    JexVp9EncoderDestruct(encoder);
    *status = JEX_VP9STS_MemoryAllocationError;
    return nullptr;
  }
  *status = JEX_VP9STS_Ok;
  return encoder;
}

JexVp9Sts JexVp9EncoderSetConfiguration(JexVp9Encoder* encoder, const JexVp9EncoderConfig* config) {
  if (encoder == nullptr || encoder->lock == nullptr) return JEX_VP9STS_InvalidCodec;
  JexVp9EncoderLock(encoder);
  const JexVp9Sts sts = JexVp9EncoderSetEncoderConfig_(encoder, config);
  JexVp9EncoderUnlock(encoder);
  return sts;
}

bool JexVp9EncoderSetOperatingMode(JexVp9Encoder* encoder,
                                   const JexVideoOperatingMode* operatingMode) {
  if (encoder == nullptr || encoder->lock == nullptr || operatingMode == nullptr) return false;
  // A layer count the encoder cannot code is refused before any layer of
  // it is built.
  const auto* mode = ContentOf_<JexVideoOperatingModeContentRecord>(operatingMode);
  if (mode == nullptr || mode->numberSpatialLayers < 1 ||
      mode->numberSpatialLayers > JEX_VP9_ENCODER_MAX_SLYRS) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Operating mode of %u spatial layers refused",
                  mode != nullptr ? mode->numberSpatialLayers : 0);
    return false;
  }
  JexVp9EncoderLock(encoder);
  bool ok = false;
  const JexVp9EncoderConfig* active = &encoder->configSlots[encoder->activeSlot];
  if (active->object != nullptr) {
    JexVp9EncoderConfig copy;
    JexVp9EncoderConfigConstructCopy(&copy, active);
    ok = JexVp9EncoderConfigSetOperatingMode(&copy, operatingMode) &&
         JexVp9EncoderSetConfiguration(encoder, &copy) == JEX_VP9STS_Ok;
    JexVp9EncoderConfigDestruct(&copy);
  }
  JexVp9EncoderUnlock(encoder);
  return ok;
}

JexVp9EncoderConfig* JexVp9EncoderGetConfiguration(JexVp9Encoder* encoder,
                                                   JexVp9EncoderConfig* out) {
  if (out == nullptr) return nullptr;
  if (encoder == nullptr || encoder->lock == nullptr) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Reading the configuration of an unbuilt encoder");
    return JexSharedPtrConstructDefault(out);
  }
  JexVp9EncoderLock(encoder);
  JexSharedPtrConstructCopy(out, &encoder->configSlots[encoder->activeSlot]);
  JexVp9EncoderUnlock(encoder);
  return out;
}

JexVp9EncoderConfig* JexVp9EncoderGetConfigurationAndLock(JexVp9Encoder* encoder,
                                                          JexVp9EncoderConfig* out) {
  if (out == nullptr) return nullptr;
  if (encoder == nullptr || encoder->lock == nullptr) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Reading the configuration of an unbuilt encoder");
    JexSharedPtrConstructDefault(out);
    return nullptr;
  }
  JexVp9EncoderLock(encoder);
  return JexSharedPtrConstructCopy(out, &encoder->configSlots[encoder->activeSlot]);
}

JexVp9Sts JexVp9EncoderSetConfigurationAndUnlock(JexVp9Encoder* encoder,
                                                 const JexVp9EncoderConfig* config) {
  const JexVp9Sts sts = JexVp9EncoderSetConfiguration(encoder, config);  // the lock is recursive
  JexVp9EncoderUnlock(encoder);
  return sts;
}

bool JexVp9EncoderFrameHoldsPicture(const JexVideoFrame* frame) {
  const auto* f = frame == nullptr ? nullptr : (const JexVideoFrameImpl*)frame->object;
  if (f == nullptr || JexMediaFrameGetType(&f->base) != JEX_MEDIA_TYPE_VIDEO ||
      f->planeCount < 3)
    return false;
  const JexVideoPlane* y = &f->planes[0];
  const JexVideoPlane* u = &f->planes[1];
  const JexVideoPlane* v = &f->planes[2];
  const uint64_t cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
  if (PlaneHolds_(y, f->width, f->height) && PlaneHolds_(u, cw, ch) && PlaneHolds_(v, cw, ch) &&
      u->pitch == v->pitch)
    return true;
  JEX_LOG_ERROR(JexVp9EncoderStsLog(),
                "Input frame of %zux%zu whose planes do not hold it (pitches %zu, %zu, %zu)",
                (size_t)f->width, (size_t)f->height, (size_t)y->pitch, (size_t)u->pitch,
                (size_t)v->pitch);
  return false;
}

uint32_t JexVp9EncoderGetFrameKind(const JexVp9Encoder* encoder) {
  return encoder != nullptr ? encoder->frameKind : 0;
}

namespace {

// The delivery of one picture's layer frames: a buffer per coded layer
// frame, all taken and checked before the picture is kept.
struct LayerDelivery {
  JexVp9EncoderOutputBufferGet getBuffer;
  JexVp9EncoderOutputBufferDeliver deliver;
  void* userData;
  uint32_t layers;
  JexDataBuffer* buffers[JEX_VP9_ENCODER_MAX_SLYRS];
  JexVp9Sts status;
};

// Hands the buffers taken so far back empty.
void ReturnBuffers(LayerDelivery* d) {
  for (uint32_t s = 0; s < d->layers; ++s) {
    if (d->buffers[s] == nullptr) continue;
    d->buffers[s]->length = 0;
    d->deliver(nullptr, d->buffers[s], d->userData);
    d->buffers[s] = nullptr;
  }
}

bool TakeBuffers(void* data, const uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS]) {
  LayerDelivery* d = static_cast<LayerDelivery*>(data);
  for (uint32_t s = 0; s < d->layers; ++s) {
    // A layer frame graceful degradation left out is not delivered.
    if (layerSizes[s] == 0) continue;
    int32_t capacity = 0;
    JexDataBuffer* buffer = d->getBuffer(nullptr, &capacity, d->userData);
    if (buffer == nullptr) {
      JEX_LOG_ERROR(JexVp9EncoderStsLog(), "No output buffer for spatial layer %u", s);
      ReturnBuffers(d);
      d->status = JEX_VP9STS_OutputBufferAllocationError;
      return false;
    }
    d->buffers[s] = buffer;
    const uint64_t room =
        std::min<uint64_t>(JexDataBufferGetRoom(buffer), capacity < 0 ? 0 : (uint64_t)capacity);
    if (layerSizes[s] > room) {
      JEX_LOG_ERROR(JexVp9EncoderStsLog(), "Output buffer of %llu bytes too small for %llu",
                    (unsigned long long)room, (unsigned long long)layerSizes[s]);
      // The one too small goes back last, after those taken before it.
      d->buffers[s] = nullptr;
      ReturnBuffers(d);
      buffer->length = 0;
      d->deliver(nullptr, buffer, d->userData);
      d->status = JEX_VP9STS_BufferTooSmall;
      return false;
    }
  }
  return true;
}

}  // namespace

JexVp9Sts JexVp9EncoderEncodeFromVideoFrame(JexVp9Encoder* encoder, const int32_t frameTypes[3],
                                            const JexVideoFrame* frame,
                                            JexVp9EncoderOutputBufferGet getBuffer,
                                            JexVp9EncoderOutputBufferDeliver deliver,
                                            void* userData, const int32_t rateHints[3]) {
  (void)rateHints;
  if (encoder == nullptr || encoder->lock == nullptr || encoder->numLayers == 0) {
    JEX_LOG_ERROR(JexVp9EncoderStsLog(), "Error! Encoder not constructed/configured correctly.");
    return JEX_VP9STS_InvalidCodec;
  }
  const auto* f = frame == nullptr ? nullptr : (const JexVideoFrameImpl*)frame->object;
  if (f == nullptr || JexMediaFrameGetType(&f->base) != JEX_MEDIA_TYPE_VIDEO ||
      f->base.format != kI420_ || f->planeCount < 3) {
    JEX_LOG_ERROR(JexVp9EncoderStsLog(), "Error! Input frame is not I420 format.");
    return JEX_VP9STS_UnsupportedInputFrame;
  }
  if (getBuffer == nullptr || deliver == nullptr) return JEX_VP9STS_InvalidValue;
  JexVp9EncoderLock(encoder);
  if (f->width != encoder->config.width || f->height != encoder->config.height) {
    JEX_LOG_ERROR(JexVp9EncoderStsLog(), "Input frame of %zux%zu, the encoder codes %ux%u",
                  (size_t)f->width, (size_t)f->height, encoder->config.width,
                  encoder->config.height);
    JexVp9EncoderUnlock(encoder);
    return JEX_VP9STS_InvalidValue;
  }
  const JexVideoPlane* y = &f->planes[0];
  const JexVideoPlane* u = &f->planes[1];
  const JexVideoPlane* v = &f->planes[2];
  // The encoder reads every visible row of each plane: a plane whose block
  // or pitch is smaller than the frame says is refused, never read past.
  if (!JexVp9EncoderFrameHoldsPicture(frame)) {
    JexVp9EncoderUnlock(encoder);
    return JEX_VP9STS_InvalidValue;
  }
  const bool key = frameTypes != nullptr && frameTypes[0] == 3;
  const uint32_t previousTemporalLayer = encoder->lastTemporalLayer;
  const bool previousKey = encoder->lastKey;
  uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {0};
  LayerDelivery delivery = {getBuffer, deliver, userData, encoder->numLayers, {}, JEX_VP9STS_Ok};
  // A first guess of the room, then exactly what the encoder asks for.
  uint64_t want =
      std::max<uint64_t>(encoder->frameScratchCapacity,
                         (uint64_t)encoder->config.width * encoder->config.height * 3 / 4 + 4096);
  JexVp9Sts sts = JEX_VP9STS_MemoryAllocationError;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!GrowScratch_(encoder, want)) {
      sts = JEX_VP9STS_MemoryAllocationError;
      break;
    }
    sts = JexVp9EncoderEncodeChecked(encoder, y->buffer + y->offset, (uint32_t)y->pitch,
                                     u->buffer + u->offset, v->buffer + v->offset,
                                     (uint32_t)u->pitch, key, encoder->frameScratch,
                                     encoder->frameScratchCapacity, &size, layerSizes, TakeBuffers,
                                     &delivery);
    if (delivery.status != JEX_VP9STS_Ok) sts = delivery.status;
    if (sts != JEX_VP9STS_BufferTooSmall || delivery.status != JEX_VP9STS_Ok) break;
    want = size;
  }
  if (sts != JEX_VP9STS_Ok) {
    JexVp9EncoderUnlock(encoder);
    return sts;
  }
  const uint32_t t = encoder->lastTemporalLayer;
  encoder->frameKind = t == 0                                        ? 4
                       : t == 1                                      ? 2
                       : (previousTemporalLayer == 0 || previousKey) ? 3
                                                                     : 1;
  uint64_t offset = 0;
  for (uint32_t s = 0; s < encoder->numLayers; ++s) {
    JexDataBuffer* buffer = delivery.buffers[s];
    if (buffer == nullptr) continue;
    memcpy(buffer->data, encoder->frameScratch + offset, layerSizes[s]);
    buffer->length = (JexSizeT)layerSizes[s];
    buffer->bitLength = buffer->length * 8;
    offset += layerSizes[s];
    deliver(nullptr, buffer, userData);
  }
  JexVp9EncoderUnlock(encoder);
  return sts;
}
