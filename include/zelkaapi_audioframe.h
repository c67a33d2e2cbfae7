/* Audio frames handed to the application's microphone frame listeners, and
 * those listeners.
 * Included by ZelkaClient.h; compiles as C99 and as C++.
 *
 * Only the library builds frames. A frame handed to a listener lives until
 * the listener returns; ZelkaAudioFrameConstructCopyNative keeps it (and
 * its samples) alive until the copy is passed to
 * ZelkaAudioFrameDestructNative, on any thread. The figures never change;
 * only the user-data word can be written. Samples are interleaved, 16-bit
 * integers for the format "in16" and 32-bit floats for "fl32". A null
 * handle reads as 0, "" or null, with a logged reason. */
#ifndef ZELKA_ZELKAAPI_AUDIOFRAME_H
#define ZELKA_ZELKAAPI_AUDIOFRAME_H

#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* A further handle to the same frame; null on failure. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaAudioFrameConstructCopyNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT void ZelkaAudioFrameDestructNative(JexSharedVoidPtr* frame);
/* The first byte of the samples. */
ZELKA_EXPORT const void* ZelkaAudioFrameGetDataNative(const JexSharedVoidPtr* frame);
/* Bytes of sample data: bits per sample x number of samples / 8. */
ZELKA_EXPORT uint64_t ZelkaAudioFrameGetSizeNative(const JexSharedVoidPtr* frame);
/* Samples per second per channel. */
ZELKA_EXPORT uint64_t ZelkaAudioFrameGetSampleRateNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT uint64_t ZelkaAudioFrameGetNumberOfChannelsNative(const JexSharedVoidPtr* frame);
/* Samples over all channels. */
ZELKA_EXPORT uint64_t ZelkaAudioFrameGetNumberOfSamplesNative(const JexSharedVoidPtr* frame);
/* 16 for "in16", 32 for "fl32", 0 for any other format. */
ZELKA_EXPORT uint32_t ZelkaAudioFrameGetBitsPerSampleNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT const char* ZelkaAudioFrameGetFormatNative(const JexSharedVoidPtr* frame);
/* Nanoseconds on the monotonic clock, resp. since 1970; the largest 64-bit
 * value when the frame carries none. */
ZELKA_EXPORT int64_t ZelkaAudioFrameGetElapsedTimeNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT int64_t ZelkaAudioFrameGetTimestampNative(const JexSharedVoidPtr* frame);
/* The energy in dB (-96 when the frame carries none), the voice-activity
 * flag and the discontinuity flag (false when absent), each with whether
 * the frame carries it. */
ZELKA_EXPORT bool ZelkaAudioFrameGetEnergyBitPresentNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT int32_t ZelkaAudioFrameGetEnergyNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT bool ZelkaAudioFrameGetSpeechBitPresentNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT bool ZelkaAudioFrameGetSpeechNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT bool ZelkaAudioFrameGetDiscontinuityBitPresentNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT bool ZelkaAudioFrameGetDiscontinuityNative(const JexSharedVoidPtr* frame);
/* The application's word kept with the frame; null until set. */
ZELKA_EXPORT void* ZelkaAudioFrameGetUserDataNative(const JexSharedVoidPtr* frame);
ZELKA_EXPORT void ZelkaAudioFrameSetUserDataNative(JexSharedVoidPtr* frame, void* userData);

/* ---- Microphone frame listeners -----------------------------------------
 * The frames a microphone captures (local) or receives from a remote
 * participant (remote, decoded), each as an audio frame handle. A local
 * listener runs on the microphone's send thread with the endpoint and the
 * local microphone handle; a remote listener on the thread that receives
 * the participant's audio, with the endpoint, the remote microphone handle
 * and the participant's handle. Every handle is borrowed for the call.
 * Frames start once the endpoint's "Execute Async" worker has started the
 * listener's sink, a moment after the registration returns.
 *
 * Registering again replaces the function. False for a null endpoint,
 * microphone or function, and while the endpoint shows views of another
 * model (composite, custom, virtual); raw video frame listeners do not
 * stand in the way.
 * Unregistering is true; once it returns the function is no longer called
 * for that microphone. A listener must not unregister itself. */
typedef void (*ZelkaEndpointOnLocalAudioFrame)(const JexSharedVoidPtr* endpoint,
                                               const JexSharedVoidPtr* microphone,
                                               const JexSharedVoidPtr* frame);
typedef void (*ZelkaEndpointOnRemoteAudioFrame)(const JexSharedVoidPtr* endpoint,
                                                const JexSharedVoidPtr* microphone,
                                                const JexSharedVoidPtr* participant,
                                                const JexSharedVoidPtr* frame);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalMicrophoneFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* microphone,
    ZelkaEndpointOnLocalAudioFrame onFrame);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalMicrophoneFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* microphone);
ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* microphone,
    ZelkaEndpointOnRemoteAudioFrame onFrame);
ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteMicrophoneFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* microphone);

ZELKA_EXTERN_C_END

#endif
