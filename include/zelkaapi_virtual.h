/* Application-fed sources and the application-drawn renderer: the virtual
 * video and audio sources, the virtual renderer with its streams and
 * participants, and the video frame with its plane record. Included by
 * ZelkaClient.h; compiles as C99 and as C++.
 *
 * Handles from ...ConstructNative and ...ConstructCopyNative are the
 * application's until passed to the matching ...DestructNative; handles
 * given to callbacks are borrowed for the call (copy one to keep it).
 * Texts returned stay valid until the next call of the same function on
 * the same object.
 *
 * Threads. Virtual source events (start, reconfigure, stop) run on the
 * endpoint's executor; a released external buffer may come back on any
 * thread, and only then may the application reuse it. Virtual renderer
 * callbacks run under the renderer's lock on the thread that raised the
 * event (the endpoint's executor when a late registrant is told the
 * current state): a callback may call the renderer but must not wait for
 * a thread that needs it. */
#ifndef ZELKA_ZELKAAPI_VIRTUAL_H
#define ZELKA_ZELKAAPI_VIRTUAL_H

#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

#ifndef __cplusplus
struct JexVector_JexSharedVoidPtr; /* read with the Get...ArrayNative export */
#endif

/* ---- Virtual video source ------------------------------------------------
 * type 1 behaves as a camera (and runs through the endpoint's camera
 * background effect), 0 as a share. Frames are converted to I420 on entry.
 * mediaFormat in events is always 3 (I420). */
typedef void (*ZelkaVirtualVideoSourceOnStart)(const JexSharedVoidPtr* source,
                                               int64_t frameInterval, int32_t mediaFormat,
                                               void* userData);
typedef void (*ZelkaVirtualVideoSourceOnReconfigure)(const JexSharedVoidPtr* source,
                                                     int64_t frameInterval, int32_t mediaFormat,
                                                     void* userData);
typedef void (*ZelkaVirtualVideoSourceOnStop)(const JexSharedVoidPtr* source, void* userData);
typedef void (*ZelkaVirtualVideoSourceOnExternalMediaBufferReleased)(
    const JexSharedVoidPtr* source, void* buffer, JexSizeT size);

/* owner is the endpoint; null on failure (nothing left allocated). */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualVideoSourceConstructNative(
    const JexSharedVoidPtr* owner, int32_t type, const char* id, const char* name);
ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualVideoSourceConstructCopyNative(
    const JexSharedVoidPtr* source);
ZELKA_EXPORT void ZelkaVirtualVideoSourceDestructNative(JexSharedVoidPtr* source);
ZELKA_EXPORT const char* ZelkaVirtualVideoSourceGetIdNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT const char* ZelkaVirtualVideoSourceGetNameNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT const char* ZelkaVirtualVideoSourceGetPreviewLabelNative(
    const JexSharedVoidPtr* source);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceSetPreviewLabelNative(JexSharedVoidPtr* source,
                                                               const char* label);
ZELKA_EXPORT int32_t ZelkaVirtualVideoSourceGetTypeNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT int32_t ZelkaVirtualVideoSourceGetMediaTypeNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT int64_t ZelkaVirtualVideoSourceGetCurrentEncodeFrameIntervalNative(
    const JexSharedVoidPtr* source);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceIsPreviewOnNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceIsSelectedNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT void* ZelkaVirtualVideoSourceGetUserDataNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT void ZelkaVirtualVideoSourceSetUserDataNative(JexSharedVoidPtr* source,
                                                           void* userData);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceRegisterEventListenerNative(
    JexSharedVoidPtr* source, ZelkaVirtualVideoSourceOnStart onStart,
    ZelkaVirtualVideoSourceOnReconfigure onReconfigure, ZelkaVirtualVideoSourceOnStop onStop,
    ZelkaVirtualVideoSourceOnExternalMediaBufferReleased onExternalMediaBufferReleased);
/* frame is a video frame handle; it is not kept. */
ZELKA_EXPORT void ZelkaVirtualVideoSourceOnFrameNative(JexSharedVoidPtr* source,
                                                       const JexSharedVoidPtr* frame);
/* The buffer is not copied; false when it cannot be laid out in the format
 * or converted. */
ZELKA_EXPORT bool ZelkaVirtualVideoSourceSendFrameWithExternalDataNative(
    JexSharedVoidPtr* source, int32_t mediaFormat, uint8_t* buffer, uint32_t size,
    uint32_t width, uint32_t height);
/* A ".yuv" file ("name_WIDTHxHEIGHTxRATE.yuv"); empty turns playback off. */
ZELKA_EXPORT bool ZelkaVirtualVideoSourceSetFilePlaybackNative(JexSharedVoidPtr* source,
                                                               const char* fileName);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceSetMaxConstraintsNative(JexSharedVoidPtr* source,
                                                                 uint32_t width, uint32_t height,
                                                                 int64_t frameInterval);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceSetMinFrameIntervalNative(JexSharedVoidPtr* source,
                                                                   int64_t frameInterval);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceClearConstraintsNative(JexSharedVoidPtr* source);
/* Deprecated: the largest size (width1 x height1, width x height) at
 * interval b; a, width2 not used. */
ZELKA_EXPORT bool ZelkaVirtualVideoSourceSetBoundsConstraintsNative(
    JexSharedVoidPtr* source, int64_t a, int64_t b, uint32_t width1, uint32_t width2,
    uint32_t height1);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceSetDiscreteConstraintsNative(JexSharedVoidPtr* source,
                                                                      int64_t a, int64_t b,
                                                                      uint32_t width,
                                                                      uint32_t height);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceSetLowLatencyProfileNative(JexSharedVoidPtr* source,
                                                                    bool enable);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceAddToLocalRendererNative(
    JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceRemoveFromLocalRendererNative(
    JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceAddToRemoteRendererNative(
    JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaVirtualVideoSourceRemoveFromRemoteRendererNative(
    JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer);

/* ---- Virtual audio source ------------------------------------------------
 * configuration: JSON object text, every key optional: "format" ("fl32" or
 * anything else for "in16"), "sampleRate" and "numberOfChannels" (whole
 * numbers above 0), "frameInterval" (ms). Refused text changes nothing. */
typedef void (*ZelkaVirtualAudioSourceOnStarted)(const JexSharedVoidPtr* source);
typedef void (*ZelkaVirtualAudioSourceOnStateUpdated)(const JexSharedVoidPtr* source,
                                                      int32_t state);
typedef void (*ZelkaVirtualAudioSourceOnStopped)(const JexSharedVoidPtr* source);
typedef void (*ZelkaVirtualAudioSourceOnExternalBufferReleased)(const JexSharedVoidPtr* source,
                                                                void* buffer, JexSizeT size);

ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualAudioSourceConstructNative(
    const JexSharedVoidPtr* owner, const char* name, const char* id, const char* configuration);
ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualAudioSourceConstructCopyNative(
    const JexSharedVoidPtr* source);
ZELKA_EXPORT void ZelkaVirtualAudioSourceDestructNative(JexSharedVoidPtr* source);
ZELKA_EXPORT const char* ZelkaVirtualAudioSourceGetIdNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT const char* ZelkaVirtualAudioSourceGetNameNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT const char* ZelkaVirtualAudioSourceGetConfigurationNative(JexSharedVoidPtr* source);
ZELKA_EXPORT bool ZelkaVirtualAudioSourceSetConfigurationNative(JexSharedVoidPtr* source,
                                                                const char* configuration);
ZELKA_EXPORT bool ZelkaVirtualAudioSourceIsSelectedNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT void* ZelkaVirtualAudioSourceGetUserDataNative(const JexSharedVoidPtr* source);
ZELKA_EXPORT void ZelkaVirtualAudioSourceSetUserDataNative(JexSharedVoidPtr* source,
                                                           void* userData);
ZELKA_EXPORT bool ZelkaVirtualAudioSourceRegisterEventListenerNative(
    JexSharedVoidPtr* source, ZelkaVirtualAudioSourceOnStarted onStarted,
    ZelkaVirtualAudioSourceOnStopped onStopped, ZelkaVirtualAudioSourceOnStateUpdated onStateUpdated,
    ZelkaVirtualAudioSourceOnExternalBufferReleased onExternalBufferReleased);
ZELKA_EXPORT bool ZelkaVirtualAudioSourceUnregisterEventListenerNative(JexSharedVoidPtr* source);
ZELKA_EXPORT bool ZelkaVirtualAudioSourceSetAudioContentShareNative(JexSharedVoidPtr* source,
                                                                    bool on);
/* numberOfSamples counts every channel; timestamp in ms. */
ZELKA_EXPORT bool ZelkaVirtualAudioSourceSendFrameWithExternalDataNative(
    JexSharedVoidPtr* source, void* buffer, uint64_t numberOfSamples, int64_t timestamp);
/* A ".wav" file; empty turns playback off. */
ZELKA_EXPORT bool ZelkaVirtualAudioSourceSetFilePlaybackNative(JexSharedVoidPtr* source,
                                                               const char* fileName);
ZELKA_EXPORT bool ZelkaVirtualAudioSourceAddToLocalSpeakerNative(JexSharedVoidPtr* source,
                                                                 const JexSharedVoidPtr* speaker);
ZELKA_EXPORT bool ZelkaVirtualAudioSourceRemoveFromLocalSpeakerNative(
    JexSharedVoidPtr* source, const JexSharedVoidPtr* speaker);
ZELKA_EXPORT bool ZelkaVirtualAudioSourceAddToRemoteSpeakerNative(
    JexSharedVoidPtr* source, const JexSharedVoidPtr* remoteSpeaker);
ZELKA_EXPORT bool ZelkaVirtualAudioSourceRemoveFromRemoteSpeakerNative(
    JexSharedVoidPtr* source, const JexSharedVoidPtr* remoteSpeaker);

/* ---- Virtual renderer ----------------------------------------------------
 * Participant keys and stream ids are never reused; the local participant's
 * key is all bits set. Stream types: 0 video, 1 content share (2 for an
 * unknown id). */
typedef void (*ZelkaVirtualRendererOnParticipantAdded)(const JexSharedVoidPtr* renderer,
                                                       const JexSharedVoidPtr* participant,
                                                       void* context);
typedef void (*ZelkaVirtualRendererOnParticipantRemoved)(const JexSharedVoidPtr* renderer,
                                                         const JexSharedVoidPtr* participant,
                                                         void* context);
typedef void (*ZelkaVirtualRendererOnLoudestParticipantChanged)(
    const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* participant, bool audioOnly,
    void* context);
/* Read the selection with OnDynamicParticipantChangedGetselectedParticipantsArray. */
typedef void (*ZelkaVirtualRendererOnDynamicParticipantChanged)(
    const JexSharedVoidPtr* renderer, const ZELKA_VECTOR(JexSharedVoidPtr) * selected,
    void* context);
typedef void (*ZelkaVirtualRendererOnAudioLevelChanged)(const JexSharedVoidPtr* renderer,
                                                        const JexSharedVoidPtr* participant,
                                                        int32_t level, uint8_t flag,
                                                        void* context);
typedef void (*ZelkaVirtualRendererOnStreamAdded)(const JexSharedVoidPtr* renderer,
                                                  const JexSharedVoidPtr* stream, void* context);
typedef void (*ZelkaVirtualRendererOnStreamRemoved)(const JexSharedVoidPtr* renderer,
                                                    const JexSharedVoidPtr* stream, void* context);
/* frame is a video frame handle, borrowed for the call. */
typedef void (*ZelkaVirtualRendererOnStreamsFrame)(const JexSharedVoidPtr* renderer,
                                                   const JexSharedVoidPtr* stream,
                                                   const JexSharedVoidPtr* frame, void* context);

ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualRendererConstructNative(const char* id,
                                                                   const char* name);
ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualRendererConstructCopyNative(
    const JexSharedVoidPtr* renderer);
ZELKA_EXPORT void ZelkaVirtualRendererDestructNative(JexSharedVoidPtr* renderer);
ZELKA_EXPORT const char* ZelkaVirtualRendererGetIdNative(const JexSharedVoidPtr* renderer);
ZELKA_EXPORT const char* ZelkaVirtualRendererGetNameNative(const JexSharedVoidPtr* renderer);
ZELKA_EXPORT void* ZelkaVirtualRendererGetUserDataNative(const JexSharedVoidPtr* renderer);
ZELKA_EXPORT void ZelkaVirtualRendererSetUserDataNative(JexSharedVoidPtr* renderer,
                                                        void* userData);
/* Tokens are never 0; 0 reports a failure. */
ZELKA_EXPORT uint64_t ZelkaVirtualRendererRegisterParticipantsEventListenerNative(
    JexSharedVoidPtr* renderer, void* context, ZelkaVirtualRendererOnParticipantAdded onAdded,
    ZelkaVirtualRendererOnParticipantRemoved onRemoved,
    ZelkaVirtualRendererOnLoudestParticipantChanged onLoudest,
    ZelkaVirtualRendererOnDynamicParticipantChanged onDynamic,
    ZelkaVirtualRendererOnAudioLevelChanged onAudioLevel);
/* The capabilities callback of the streams listener is not offered here
 * (it is the plug-in interface's). */
ZELKA_EXPORT uint64_t ZelkaVirtualRendererRegisterStreamsEventListenerNative(
    JexSharedVoidPtr* renderer, void* context, ZelkaVirtualRendererOnStreamAdded onAdded,
    ZelkaVirtualRendererOnStreamRemoved onRemoved, ZelkaVirtualRendererOnStreamsFrame onFrame);
/* The context registered with the token, or null. */
ZELKA_EXPORT void* ZelkaVirtualRendererUnregisterEventListenerNative(JexSharedVoidPtr* renderer,
                                                                     uint64_t token);
/* Pointers to the participant handles of a selection; freed whole. */
ZELKA_EXPORT JexSharedVoidPtr** ZelkaVirtualRendererOnDynamicParticipantChangedGetselectedParticipantsArrayNative(
    const ZELKA_VECTOR(JexSharedVoidPtr) * selected, int32_t* count);
ZELKA_EXPORT void ZelkaVirtualRendererOnDynamicParticipantChangedFreeselectedParticipantsArrayNative(
    JexSharedVoidPtr** array, int32_t count);

ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualRendererStreamConstructCopyNative(
    const JexSharedVoidPtr* stream);
ZELKA_EXPORT void ZelkaVirtualRendererStreamDestructNative(JexSharedVoidPtr* stream);
ZELKA_EXPORT uint64_t ZelkaVirtualRendererStreamGetIdNative(const JexSharedVoidPtr* stream);
ZELKA_EXPORT uint64_t ZelkaVirtualRendererStreamGetParticipantIdNative(
    const JexSharedVoidPtr* stream);
ZELKA_EXPORT const char* ZelkaVirtualRendererStreamGetLabelNative(const JexSharedVoidPtr* stream);
ZELKA_EXPORT int32_t ZelkaVirtualRendererStreamGetTypeNative(const JexSharedVoidPtr* stream);
ZELKA_EXPORT bool ZelkaVirtualRendererStreamIsLocalNative(const JexSharedVoidPtr* stream);
ZELKA_EXPORT bool ZelkaVirtualRendererStreamIsMirroredNative(const JexSharedVoidPtr* stream);
ZELKA_EXPORT void* ZelkaVirtualRendererStreamGetUserDataNative(const JexSharedVoidPtr* stream);
ZELKA_EXPORT void ZelkaVirtualRendererStreamSetUserDataNative(JexSharedVoidPtr* stream,
                                                              void* userData);
/* Draw the stream at that size and interval (ns); a remote camera follows
 * its participant's place in the selection unless automaticOff is set.
 * False once the stream or its renderer is gone. */
ZELKA_EXPORT bool ZelkaVirtualRendererStreamStartNative(JexSharedVoidPtr* stream, uint32_t width,
                                                        uint32_t height, int64_t frameInterval,
                                                        bool automaticOff);
ZELKA_EXPORT bool ZelkaVirtualRendererStreamStopNative(JexSharedVoidPtr* stream);

ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualRendererParticipantConstructCopyNative(
    const JexSharedVoidPtr* participant);
ZELKA_EXPORT void ZelkaVirtualRendererParticipantDestructNative(JexSharedVoidPtr* participant);
ZELKA_EXPORT uint64_t ZelkaVirtualRendererParticipantGetIdNative(
    const JexSharedVoidPtr* participant);
ZELKA_EXPORT const char* ZelkaVirtualRendererParticipantGetNameNative(
    const JexSharedVoidPtr* participant);
ZELKA_EXPORT const char* ZelkaVirtualRendererParticipantGetParticipantIdNative(
    const JexSharedVoidPtr* participant);
ZELKA_EXPORT const char* ZelkaVirtualRendererParticipantGetInitialNative(
    const JexSharedVoidPtr* participant);
ZELKA_EXPORT bool ZelkaVirtualRendererParticipantIsRemoteNative(
    const JexSharedVoidPtr* participant);
ZELKA_EXPORT void* ZelkaVirtualRendererParticipantGetUserDataNative(
    const JexSharedVoidPtr* participant);
ZELKA_EXPORT void ZelkaVirtualRendererParticipantSetUserDataNative(JexSharedVoidPtr* participant,
                                                                   void* userData);

/* ---- Video frame and plane ----------------------------------------------- */
/* One plane of a frame; every field 64 bits wide. */
typedef struct ZelkaVideoPlane {
  uint8_t* buffer;  /* the plane's first byte */
  uint64_t size;    /* bytes */
  uint64_t width;   /* pixels */
  uint64_t height;  /* pixels */
  uint64_t pitch;   /* bytes from one row to the next */
  uint64_t offset;  /* of the plane in the frame's buffer, bytes */
} ZelkaVideoPlane;

ZELKA_EXPORT ZelkaVideoPlane* ZelkaVideoPlaneConstructDefaultNative(void);
ZELKA_EXPORT ZelkaVideoPlane* ZelkaVideoPlaneConstructCopyNative(const ZelkaVideoPlane* plane);
ZELKA_EXPORT void ZelkaVideoPlaneDestructNative(ZelkaVideoPlane* plane);
ZELKA_EXPORT uint8_t* ZelkaVideoPlaneGetbufferNative(const ZelkaVideoPlane* plane);
ZELKA_EXPORT void ZelkaVideoPlaneSetbufferNative(ZelkaVideoPlane* plane, uint8_t* buffer);
ZELKA_EXPORT uint64_t ZelkaVideoPlaneGetsizeNative(const ZelkaVideoPlane* plane);
ZELKA_EXPORT void ZelkaVideoPlaneSetsizeNative(ZelkaVideoPlane* plane, uint64_t size);
ZELKA_EXPORT uint64_t ZelkaVideoPlaneGetwidthNative(const ZelkaVideoPlane* plane);
ZELKA_EXPORT void ZelkaVideoPlaneSetwidthNative(ZelkaVideoPlane* plane, uint64_t width);
ZELKA_EXPORT uint64_t ZelkaVideoPlaneGetheightNative(const ZelkaVideoPlane* plane);
ZELKA_EXPORT void ZelkaVideoPlaneSetheightNative(ZelkaVideoPlane* plane, uint64_t height);
ZELKA_EXPORT uint64_t ZelkaVideoPlaneGetpitchNative(const ZelkaVideoPlane* plane);
ZELKA_EXPORT void ZelkaVideoPlaneSetpitchNative(ZelkaVideoPlane* plane, uint64_t pitch);
ZELKA_EXPORT uint64_t ZelkaVideoPlaneGetoffsetNative(const ZelkaVideoPlane* plane);
ZELKA_EXPORT void ZelkaVideoPlaneSetoffsetNative(ZelkaVideoPlane* plane, uint64_t offset);

/* A frame over the application's buffer (not copied) laid out for the
 * format; release(buffer, size, null) runs once when no frame needs it any
 * more. Null, release not called, when it cannot be built. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaVideoFrameConstructFromKnownFormatWithExternalBufferNative(
    int32_t format, uint8_t* buffer, uint32_t size,
    void (*release)(void* buffer, JexSizeT size, void* releaseData), uint32_t width,
    uint32_t height);
ZELKA_EXPORT JexSharedVoidPtr* ZelkaVideoFrameConstructCopyNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT void ZelkaVideoFrameDestructNative(JexSharedVoidPtr* frame);
ZELKA_EXPORT const char* ZelkaVideoFrameGetFormatNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint8_t* ZelkaVideoFrameGetDataNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetSizeNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetWidthNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetHeightNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint8_t* ZelkaVideoFrameGetDataYNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint8_t* ZelkaVideoFrameGetDataCbNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint8_t* ZelkaVideoFrameGetDataCrNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetOffsetYNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetOffsetCbNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetOffsetCrNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetSizeYNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetSizeCbNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetSizeCrNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetPitchYNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetPitchCbNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetPitchCrNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetWidthYNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetWidthCbNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetWidthCrNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetHeightYNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetHeightCbNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint32_t ZelkaVideoFrameGetHeightCrNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT int64_t ZelkaVideoFrameGetElapsedTimeNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT int64_t ZelkaVideoFrameGetTimestampNative(const JexSharedVoidPtr* frame);
/* 0 stands for now. */
ZELKA_EXPORT bool ZelkaVideoFrameSetTimePropertiesNative(JexSharedVoidPtr* frame,
                                                         int64_t elapsedTime, int64_t timestamp);
ZELKA_EXPORT void* ZelkaVideoFrameGetUserDataNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT void ZelkaVideoFrameSetUserDataNative(JexSharedVoidPtr* frame, void* userData);

ZELKA_EXTERN_C_END

#endif
