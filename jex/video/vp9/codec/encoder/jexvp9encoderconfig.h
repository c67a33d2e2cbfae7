// The VP9 encoder's configuration: one copy-on-write value from which the
// encoder is built and reconfigured (picture size, aspect ratio, workers,
// operating mode, temporal structure, the spatial layers with their own
// settings, pre-filters, background refresh, graceful degradation, adaptive
// frame rate).
//
// A JexVp9EncoderConfig is a handle to a holder {record handle, allocator};
// the record handle leads to a JexVp9EncoderConfigRecord with the members.
// Copying a handle shares the holder. Every setter first makes the holder
// the handle's own (a new holder sharing the record), then the record (a
// new record sharing every nested value and layer), then writes; a nested
// value detaches itself when changed through its own setters. A spatial
// layer (JexVp9EncoderDependencyLayerConfig) has the same two levels.
// Every allocation goes through the allocator the value was built with.
//
// Constructors return the handle, or null with nothing left allocated.
// Setters return the member's storage, or null with the value unchanged
// when the handle is empty or a detach cannot allocate. No locks: handles to
// one value may be copied and released on any thread (the counts are
// atomic), but one handle is changed by one thread at a time.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCODERCONFIG_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCODERCONFIG_H

#include "jex/os/jexlog.h"
#include "jex/video/codeccommon/jexvideocodeccommonconfigauto_gen.h"
#include "jex/video/common/jexvideocommonconfigauto_gen.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"
#include "jex/xml/jexxsdhandle.h"

// The encoder's status names (texts from JexVp9StsToString); the numbers
// are those the decoder and the plug-ins share.
enum {
  JEX_VP9STS_Ok = JEX_VP9_STS_OK,
  JEX_VP9STS_ReconfigureReverted = JEX_VP9_STS_RECONFIGURE_FAILED,
  JEX_VP9STS_InvalidValue = JEX_VP9_STS_INVALID_VALUE,
  JEX_VP9STS_MemoryAllocationError = JEX_VP9_STS_MEMORY,
  JEX_VP9STS_OutputBufferAllocationError = JEX_VP9_STS_OUTPUT_MEMORY,
  JEX_VP9STS_InvalidCodec = JEX_VP9_STS_INVALID_CODEC,
  JEX_VP9STS_InvalidQualityLayer = JEX_VP9_STS_INVALID_QUALITY_LAYER,
  JEX_VP9STS_InvalidDependencyLayer = JEX_VP9_STS_INVALID_LAYER,
  JEX_VP9STS_InvalidTemporalLayer = JEX_VP9_STS_INVALID_TEMPORAL_LAYER,
  JEX_VP9STS_UnsupportedTemporalMode = JEX_VP9_STS_UNSUPPORTED_TEMPORAL_MODE,
  JEX_VP9STS_BufferTooSmall = JEX_VP9_STS_BUFFER_TOO_SMALL,
  JEX_VP9STS_NoReconBuffer = JEX_VP9_STS_NO_RECON_BUFFER,
  JEX_VP9STS_InvalidCpuProfile = JEX_VP9_STS_INVALID_CPU_PROFILE,
  JEX_VP9STS_RefPicMissing = JEX_VP9_STS_MISSING_REF,
  JEX_VP9STS_UnsupportedInputFrame = JEX_VP9_STS_UNSUPPORTED_INPUT,
  JEX_VP9STS_NoReconstructedImage = JEX_VP9_STS_NO_OUTPUT,
};

// The quantiser bounds of an operating mode's layers (their qpMin and
// qpMax; the floor also the automatic minimum's): the finest index of DCT
// frames and the codec's coarsest. The rate weight follows the step down
// to the floor, and a camera's layers at a few Mbit/s reach their targets
// only well below index 75, where the floor stood; at 0.3 Mbit/s a
// camera's three spatial layers in 720p and 1080p hold their rates only
// above 185, where the ceiling stood (240 in the lowest mode), and
// graceful degradation left out 69 of 150 pictures at 720p and 68 of 90
// at 1080p.
#define JEX_VP9_ENC_OPERATING_MODE_QP_MIN 1u
#define JEX_VP9_ENC_OPERATING_MODE_QP_MAX 255u

typedef uint32_t JexVp9ChromaCostMethod;
#define JEX_VP9CHROMACOSTMETHOD_None 0u
#define JEX_VP9CHROMACOSTMETHOD_ModeDecision 1u

// The record handles (the second level) of both types.
typedef JexXsdHandle JexVp9EncoderConfigRecordHandle;
typedef JexXsdHandle JexVp9EncoderDependencyLayerConfigRecordHandle;

typedef JexXsdHandle JexVp9EncoderDependencyLayerConfig;
typedef JexXsdHandle JexVp9EncoderConfig;

// One spatial layer's settings.
typedef struct JexVp9EncoderDependencyLayerConfigRecord {
  JexVp9ChromaCostMethod chromaCostMethod;  // carried with the layer
  bool adaptiveTuFlag;                      // carried with the layer
  bool fastIntraMode;
  JexVideoEncoderDependencyLayerConfig basicDLyrCfg;  // the codec-independent layer settings
  bool hasUnparsed;
  JexVector<JexString> unparsed;  // constructed only while hasUnparsed
  JexAllocator* allocator;
} JexVp9EncoderDependencyLayerConfigRecord;

// The members in schema order.
typedef struct JexVp9EncoderConfigRecord {
  uint16_t quadtreeStructure;
  JexVideoOperatingMode currentOperatingMode;  // the mode last applied
  int32_t bkgConvergeThresh;
  int32_t maxThreads;  // the encoder takes 1..16
  int32_t width;       // of the top spatial layer
  int32_t height;
  uint16_t sarWidth;
  uint16_t sarHeight;
  bool synthetic;
  bool syntheticAutoConfigure;
  bool simulcast;  // each spatial layer a stream of its own
  bool sceneChangeHandling;
  uint32_t activeCodecVersion;
  JexVideoDeblocking deblocking;
  JexTemporalFilter temporalFilter;
  JexVideoBackgroundRefresh backgroundRefresh;
  JexVideoAgeBasedEncodingMode ageBasedEncodingMode;
  int32_t frameAgeLevelCount;
  int32_t frameAgeLevel;
  bool reconstructAllTemporalLayers;
  JexSpatialFilter spatialFilter;
  JexDynamicRange dynamicRange;
  JexVideoGracefulDegradationConfig gracefulDegradation;
  JexVideoAdaptiveFrameRateConfig adaptiveFrameRate;
  JexVideoTemporalMode temporalMode;               // the encoder takes 1 (IPPP) .. 3
  uint16_t numDependencyLayers;                    // the encoder takes 1..3
  JexVector<JexSharedPtr> dependencyLayerConfigs;  // JexVp9EncoderDependencyLayerConfig, base first
  bool hasUnparsed;
  JexVector<JexString> unparsed;  // constructed only while hasUnparsed
  JexAllocator* allocator;
} JexVp9EncoderConfigRecord;

extern "C" {

// ---------------------------------------------------------------------------
// Spatial layers.

JexVp9EncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigConstruct(
    JexVp9EncoderDependencyLayerConfig* layer, JexVp9ChromaCostMethod chromaCostMethod,
    bool adaptiveTuFlag, bool fastIntraMode,
    const JexVideoEncoderDependencyLayerConfig* basicDLyrCfg, JexAllocator* allocator);
// Zeros, false, and a plain default layer configuration.
JexVp9EncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigConstructEmpty(
    JexVp9EncoderDependencyLayerConfig* layer, JexAllocator* allocator);
JexVp9EncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigConstructCopy(
    JexVp9EncoderDependencyLayerConfig* layer, const JexVp9EncoderDependencyLayerConfig* other);
// A deep copy with other's allocator (an empty other gives an empty handle).
JexVp9EncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigConstructClone(
    JexVp9EncoderDependencyLayerConfig* layer, const JexVp9EncoderDependencyLayerConfig* other);
JexVp9EncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigAssign(
    JexVp9EncoderDependencyLayerConfig* layer, const JexVp9EncoderDependencyLayerConfig* other);
void JexVp9EncoderDependencyLayerConfigDestruct(JexVp9EncoderDependencyLayerConfig* layer);
// Identity: both share one holder.
bool JexVp9EncoderDependencyLayerConfigEqual(const JexVp9EncoderDependencyLayerConfig* a,
                                             const JexVp9EncoderDependencyLayerConfig* b);
bool JexVp9EncoderDependencyLayerConfigMakeUnique(JexVp9EncoderDependencyLayerConfig* layer);
bool JexVp9EncoderDependencyLayerConfigRecordMakeUnique(
    JexVp9EncoderDependencyLayerConfigRecordHandle* record);
// The record, read only; null for an empty handle.
const JexVp9EncoderDependencyLayerConfigRecord* JexVp9EncoderDependencyLayerConfigGet(
    const JexVp9EncoderDependencyLayerConfig* layer);
JexVp9ChromaCostMethod* JexVp9EncoderDependencyLayerConfigSetChromaCostMethod(
    JexVp9EncoderDependencyLayerConfig* layer, JexVp9ChromaCostMethod value);
bool* JexVp9EncoderDependencyLayerConfigSetAdaptiveTuFlag(JexVp9EncoderDependencyLayerConfig* layer,
                                                          bool value);
bool* JexVp9EncoderDependencyLayerConfigSetFastIntraMode(JexVp9EncoderDependencyLayerConfig* layer,
                                                         bool value);
JexVideoEncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigSetBasicDLyrCfg(
    JexVp9EncoderDependencyLayerConfig* layer, const JexVideoEncoderDependencyLayerConfig* value);
JexVector<JexString>* JexVp9EncoderDependencyLayerConfigSetUnparsed(
    JexVp9EncoderDependencyLayerConfig* layer, const JexVector<JexString>* value);

// ---------------------------------------------------------------------------
// The configuration.

// The configuration of operating mode {Med, 2 spatial layers, Med}: the
// "default" of every member (352 by 288, one thread, temporal mode 3, ...).
JexVp9EncoderConfig* JexVp9EncoderConfigConstructDefault(JexVp9EncoderConfig* config,
                                                         JexAllocator* allocator);
// The same with 1, 2 or 3 spatial layers (any other count gives 2).
JexVp9EncoderConfig* JexVp9EncoderConfigConstructWithSpatialLayers(JexVp9EncoderConfig* config,
                                                                   uint32_t numberSpatialLayers,
                                                                   JexAllocator* allocator);
// The defaults adapted to operatingMode (JexVp9EncoderConfigSetOperatingMode).
JexVp9EncoderConfig* JexVp9EncoderConfigConstructFromOperatingMode(
    JexVp9EncoderConfig* config, const JexVideoOperatingMode* operatingMode,
    JexAllocator* allocator);
// Every member in schema order; nested values and layers are shared, nothing
// unparsed.
JexVp9EncoderConfig* JexVp9EncoderConfigConstruct(
    JexVp9EncoderConfig* config, uint16_t quadtreeStructure,
    const JexVideoOperatingMode* currentOperatingMode, int32_t bkgConvergeThresh,
    int32_t maxThreads, int32_t width, int32_t height, uint16_t sarWidth, uint16_t sarHeight,
    bool synthetic, bool syntheticAutoConfigure, bool simulcast, bool sceneChangeHandling,
    uint32_t activeCodecVersion, JexVideoDeblocking deblocking,
    const JexTemporalFilter* temporalFilter, const JexVideoBackgroundRefresh* backgroundRefresh,
    JexVideoAgeBasedEncodingMode ageBasedEncodingMode, int32_t frameAgeLevelCount,
    int32_t frameAgeLevel, bool reconstructAllTemporalLayers, JexSpatialFilter spatialFilter,
    const JexDynamicRange* dynamicRange,
    const JexVideoGracefulDegradationConfig* gracefulDegradation,
    const JexVideoAdaptiveFrameRateConfig* adaptiveFrameRate, JexVideoTemporalMode temporalMode,
    uint16_t numDependencyLayers, const JexVector<JexSharedPtr>* dependencyLayerConfigs,
    JexAllocator* allocator);
// Scalars 0 or false, nested values their plain defaults, no layers.
JexVp9EncoderConfig* JexVp9EncoderConfigConstructEmpty(JexVp9EncoderConfig* config,
                                                       JexAllocator* allocator);
JexVp9EncoderConfig* JexVp9EncoderConfigConstructCopy(JexVp9EncoderConfig* config,
                                                      const JexVp9EncoderConfig* other);
// A deep copy with other's allocator: nothing shared with other.
JexVp9EncoderConfig* JexVp9EncoderConfigConstructClone(JexVp9EncoderConfig* config,
                                                       const JexVp9EncoderConfig* other);
JexVp9EncoderConfig* JexVp9EncoderConfigAssign(JexVp9EncoderConfig* config,
                                               const JexVp9EncoderConfig* other);
void JexVp9EncoderConfigDestruct(JexVp9EncoderConfig* config);
// Identity, not members: true only when both share one holder.
bool JexVp9EncoderConfigEqual(const JexVp9EncoderConfig* a, const JexVp9EncoderConfig* b);
// The two detach steps; false for an empty handle or a failed allocation.
bool JexVp9EncoderConfigMakeUnique(JexVp9EncoderConfig* config);
bool JexVp9EncoderConfigRecordMakeUnique(JexVp9EncoderConfigRecordHandle* record);
// Both detach steps; the record to change in place, or null.
JexVp9EncoderConfigRecord* JexVp9EncoderConfigDetach(JexVp9EncoderConfig* config);
JexAllocator* JexVp9EncoderConfigGetAllocator(const JexVp9EncoderConfig* config);
// The record, read only; null for an empty handle.
const JexVp9EncoderConfigRecord* JexVp9EncoderConfigGet(const JexVp9EncoderConfig* config);

// Setters on the configuration (both detach steps) and on the record handle
// (the record's detach only).
uint16_t* JexVp9EncoderConfigSetQuadtreeStructure(JexVp9EncoderConfig* config, uint16_t value);
uint16_t* JexVp9EncoderConfigRecordSetQuadtreeStructure(JexVp9EncoderConfigRecordHandle* record,
                                                        uint16_t value);
JexVideoOperatingMode* JexVp9EncoderConfigSetCurrentOperatingMode(
    JexVp9EncoderConfig* config, const JexVideoOperatingMode* value);
JexVideoOperatingMode* JexVp9EncoderConfigRecordSetCurrentOperatingMode(
    JexVp9EncoderConfigRecordHandle* record, const JexVideoOperatingMode* value);
int32_t* JexVp9EncoderConfigSetBkgConvergeThresh(JexVp9EncoderConfig* config, int32_t value);
int32_t* JexVp9EncoderConfigRecordSetBkgConvergeThresh(JexVp9EncoderConfigRecordHandle* record,
                                                       int32_t value);
int32_t* JexVp9EncoderConfigSetMaxThreads(JexVp9EncoderConfig* config, int32_t value);
int32_t* JexVp9EncoderConfigRecordSetMaxThreads(JexVp9EncoderConfigRecordHandle* record,
                                                int32_t value);
int32_t* JexVp9EncoderConfigSetWidth(JexVp9EncoderConfig* config, int32_t value);
int32_t* JexVp9EncoderConfigRecordSetWidth(JexVp9EncoderConfigRecordHandle* record, int32_t value);
int32_t* JexVp9EncoderConfigSetHeight(JexVp9EncoderConfig* config, int32_t value);
int32_t* JexVp9EncoderConfigRecordSetHeight(JexVp9EncoderConfigRecordHandle* record, int32_t value);
uint16_t* JexVp9EncoderConfigSetSarWidth(JexVp9EncoderConfig* config, uint16_t value);
uint16_t* JexVp9EncoderConfigRecordSetSarWidth(JexVp9EncoderConfigRecordHandle* record,
                                               uint16_t value);
uint16_t* JexVp9EncoderConfigSetSarHeight(JexVp9EncoderConfig* config, uint16_t value);
uint16_t* JexVp9EncoderConfigRecordSetSarHeight(JexVp9EncoderConfigRecordHandle* record,
                                                uint16_t value);
bool* JexVp9EncoderConfigSetSynthetic(JexVp9EncoderConfig* config, bool value);
bool* JexVp9EncoderConfigRecordSetSynthetic(JexVp9EncoderConfigRecordHandle* record, bool value);
bool* JexVp9EncoderConfigSetSyntheticAutoConfigure(JexVp9EncoderConfig* config, bool value);
bool* JexVp9EncoderConfigRecordSetSyntheticAutoConfigure(JexVp9EncoderConfigRecordHandle* record,
                                                         bool value);
bool* JexVp9EncoderConfigSetSimulcast(JexVp9EncoderConfig* config, bool value);
bool* JexVp9EncoderConfigRecordSetSimulcast(JexVp9EncoderConfigRecordHandle* record, bool value);
bool* JexVp9EncoderConfigSetSceneChangeHandling(JexVp9EncoderConfig* config, bool value);
bool* JexVp9EncoderConfigRecordSetSceneChangeHandling(JexVp9EncoderConfigRecordHandle* record,
                                                      bool value);
uint32_t* JexVp9EncoderConfigSetActiveCodecVersion(JexVp9EncoderConfig* config, uint32_t value);
uint32_t* JexVp9EncoderConfigRecordSetActiveCodecVersion(JexVp9EncoderConfigRecordHandle* record,
                                                         uint32_t value);
JexVideoDeblocking* JexVp9EncoderConfigSetDeblocking(JexVp9EncoderConfig* config,
                                                     JexVideoDeblocking value);
JexVideoDeblocking* JexVp9EncoderConfigRecordSetDeblocking(JexVp9EncoderConfigRecordHandle* record,
                                                           JexVideoDeblocking value);
JexTemporalFilter* JexVp9EncoderConfigSetTemporalFilter(JexVp9EncoderConfig* config,
                                                        const JexTemporalFilter* value);
JexTemporalFilter* JexVp9EncoderConfigRecordSetTemporalFilter(
    JexVp9EncoderConfigRecordHandle* record, const JexTemporalFilter* value);
JexVideoBackgroundRefresh* JexVp9EncoderConfigSetBackgroundRefresh(
    JexVp9EncoderConfig* config, const JexVideoBackgroundRefresh* value);
JexVideoBackgroundRefresh* JexVp9EncoderConfigRecordSetBackgroundRefresh(
    JexVp9EncoderConfigRecordHandle* record, const JexVideoBackgroundRefresh* value);
JexVideoAgeBasedEncodingMode* JexVp9EncoderConfigSetAgeBasedEncodingMode(
    JexVp9EncoderConfig* config, JexVideoAgeBasedEncodingMode value);
JexVideoAgeBasedEncodingMode* JexVp9EncoderConfigRecordSetAgeBasedEncodingMode(
    JexVp9EncoderConfigRecordHandle* record, JexVideoAgeBasedEncodingMode value);
int32_t* JexVp9EncoderConfigSetFrameAgeLevelCount(JexVp9EncoderConfig* config, int32_t value);
int32_t* JexVp9EncoderConfigRecordSetFrameAgeLevelCount(JexVp9EncoderConfigRecordHandle* record,
                                                        int32_t value);
int32_t* JexVp9EncoderConfigSetFrameAgeLevel(JexVp9EncoderConfig* config, int32_t value);
int32_t* JexVp9EncoderConfigRecordSetFrameAgeLevel(JexVp9EncoderConfigRecordHandle* record,
                                                   int32_t value);
bool* JexVp9EncoderConfigSetReconstructAllTemporalLayers(JexVp9EncoderConfig* config, bool value);
bool* JexVp9EncoderConfigRecordSetReconstructAllTemporalLayers(
    JexVp9EncoderConfigRecordHandle* record, bool value);
JexSpatialFilter* JexVp9EncoderConfigSetSpatialFilter(JexVp9EncoderConfig* config,
                                                      JexSpatialFilter value);
JexSpatialFilter* JexVp9EncoderConfigRecordSetSpatialFilter(JexVp9EncoderConfigRecordHandle* record,
                                                            JexSpatialFilter value);
JexDynamicRange* JexVp9EncoderConfigSetDynamicRange(JexVp9EncoderConfig* config,
                                                    const JexDynamicRange* value);
JexDynamicRange* JexVp9EncoderConfigRecordSetDynamicRange(JexVp9EncoderConfigRecordHandle* record,
                                                          const JexDynamicRange* value);
JexVideoGracefulDegradationConfig* JexVp9EncoderConfigSetGracefulDegradation(
    JexVp9EncoderConfig* config, const JexVideoGracefulDegradationConfig* value);
JexVideoGracefulDegradationConfig* JexVp9EncoderConfigRecordSetGracefulDegradation(
    JexVp9EncoderConfigRecordHandle* record, const JexVideoGracefulDegradationConfig* value);
JexVideoAdaptiveFrameRateConfig* JexVp9EncoderConfigSetAdaptiveFrameRate(
    JexVp9EncoderConfig* config, const JexVideoAdaptiveFrameRateConfig* value);
JexVideoAdaptiveFrameRateConfig* JexVp9EncoderConfigRecordSetAdaptiveFrameRate(
    JexVp9EncoderConfigRecordHandle* record, const JexVideoAdaptiveFrameRateConfig* value);
JexVideoTemporalMode* JexVp9EncoderConfigSetTemporalMode(JexVp9EncoderConfig* config,
                                                         JexVideoTemporalMode value);
JexVideoTemporalMode* JexVp9EncoderConfigRecordSetTemporalMode(
    JexVp9EncoderConfigRecordHandle* record, JexVideoTemporalMode value);
uint16_t* JexVp9EncoderConfigSetNumDependencyLayers(JexVp9EncoderConfig* config, uint16_t value);
uint16_t* JexVp9EncoderConfigRecordSetNumDependencyLayers(JexVp9EncoderConfigRecordHandle* record,
                                                          uint16_t value);
// The layer list is copied (its layers shared).
JexVector<JexSharedPtr>* JexVp9EncoderConfigSetDependencyLayerConfigs(
    JexVp9EncoderConfig* config, const JexVector<JexSharedPtr>* value);
JexVector<JexSharedPtr>* JexVp9EncoderConfigRecordSetDependencyLayerConfigs(
    JexVp9EncoderConfigRecordHandle* record, const JexVector<JexSharedPtr>* value);
// Copies the list and marks it present.
JexVector<JexString>* JexVp9EncoderConfigSetUnparsed(JexVp9EncoderConfig* config,
                                                     const JexVector<JexString>* value);
JexVector<JexString>* JexVp9EncoderConfigRecordSetUnparsed(JexVp9EncoderConfigRecordHandle* record,
                                                           const JexVector<JexString>* value);

// Width and height, a 0 stored as 16: JEX_VP9STS_InvalidValue when either
// was 0 (the 16 stored all the same), else JEX_VP9STS_Ok.
JexVp9Sts JexVp9EncoderConfigSetResolution(JexVp9EncoderConfig* config, int32_t width,
                                           int32_t height);
// JEX_VP9STS_InvalidValue, nothing changed, for a null configuration or a
// zero term; else both stored.
JexVp9Sts JexVp9EncoderConfigSetSar(JexVp9EncoderConfig* config, uint16_t sarWidth,
                                    uint16_t sarHeight);
// 1 and 1 for a null or empty configuration.
void JexVp9EncoderConfigGetSar(const JexVp9EncoderConfig* config, uint16_t* sarWidth,
                               uint16_t* sarHeight);

// ---------------------------------------------------------------------------
// Operating modes and CPU profiles.

// Adapts config to a complexity, spatial layer count and frame-rate level:
// rebuilds the layer list when the count changes, bounds each layer's
// quantisers (75..185, 75..240 for low complexity at a high frame rate),
// temporal mode 3, the CPU profile of the mode, adaptive spatial filter,
// standard background refresh, dynamic range and non-background
// temporal-filter thresholds, and stores the mode. False when a detach or a
// new layer fails (what was changed before stays), or for a mode of more
// layers than the record's 16-bit count holds (nothing changed).
bool JexVp9EncoderConfigSetOperatingMode(JexVp9EncoderConfig* config,
                                         const JexVideoOperatingMode* operatingMode);
// Intra and motion-search effort per temporal layer, 0 (least work) .. 4:
// JEX_VP9STS_InvalidCpuProfile for another profile, then
// JEX_VP9STS_InvalidDependencyLayer with more than 3 layers, nothing changed.
JexVp9Sts JexVp9EncoderConfigSetCpuProfile(JexVp9EncoderConfig* config, uint32_t profile);
// The profile of a complexity and frame-rate level; -1 when either is no level.
int32_t JexVp9EncoderConfigCpuProfileOf(JexVideoOperatingModeLevel complexity,
                                        JexVideoOperatingModeLevel framerate);

// Appends a new layer {None, adaptiveTuFlag false, fastIntraMode true, the
// VP9 default layer configuration with spatialMode}, the list growing to
// twice its count (2 when empty); false, the list unchanged, on failure.
bool JexVp9EncoderConfigAppendDefaultLayer_(JexVector<JexSharedPtr>* layers,
                                            JexVideoSpatialMode spatialMode,
                                            JexAllocator* allocator);

// The log categories of the encoder: settings (construction, threads,
// layers, reconfiguration, operating modes) and encoding.
JexLogCategory JexVp9EncoderSettingsLog(void);
JexLogCategory JexVp9EncoderStsLog(void);
}

#endif  // JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCODERCONFIG_H
