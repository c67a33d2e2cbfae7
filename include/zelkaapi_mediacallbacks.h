/* Callback types of the renderers, the remote devices and the virtual
 * speaker. Included by ZelkaClient.h; compiles as C99 and as C++.
 *
 * Handles passed to a callback are borrowed for the call: a device, frame
 * or participant handle lives until the callback returns unless the
 * application copies it (...ConstructCopyNative). Each type says on which
 * thread it is called; a callback must not wait for a thread that is
 * calling into the same object. */
#ifndef ZELKA_ZELKAAPI_MEDIACALLBACKS_H
#define ZELKA_ZELKAAPI_MEDIACALLBACKS_H

#include "zelkaexport.h"

/* The virtual speaker: the application plays what the speaker would play.
 * onStart and onStop run on the endpoint's "Execute Async" worker when the
 * speaker's first stream arrives (or it is resumed) and when its last
 * stream goes (or it is paused); sampleRate, channels and the
 * ZELKA_MEDIAFORMAT value describe every frame that follows. onAddStream
 * and onRemoveStream run on the thread that adds or removes a source
 * (participant null for a local source); the value onAddStream returns is
 * handed back with that stream's frames and its removal. onFrame runs on
 * the source's thread (the receiving thread for remote audio) with an
 * audio frame handle. onPlayTone runs on the application's thread with the
 * DTMF key and the duration in ms. */
typedef void (*ZelkaLocalSpeakerOnStart)(const JexSharedVoidPtr* speaker, uint32_t sampleRate,
                                         uint32_t channels, int32_t mediaFormat,
                                         int64_t frameInterval, void* userData);
typedef void (*ZelkaLocalSpeakerOnStop)(const JexSharedVoidPtr* speaker, void* userData);
typedef void* (*ZelkaLocalSpeakerOnAddStream)(const JexSharedVoidPtr* speaker,
                                              const JexSharedVoidPtr* participant,
                                              const JexSharedVoidPtr* device, void* userData);
typedef void (*ZelkaLocalSpeakerOnRemoveStream)(const JexSharedVoidPtr* speaker,
                                                const JexSharedVoidPtr* participant,
                                                const JexSharedVoidPtr* device, void* token,
                                                void* userData);
typedef void (*ZelkaLocalSpeakerOnFrame)(const JexSharedVoidPtr* speaker,
                                         const JexSharedVoidPtr* participant,
                                         const JexSharedVoidPtr* device, void* token,
                                         const JexSharedVoidPtr* frame, void* userData);
typedef void (*ZelkaLocalSpeakerOnPlayTone)(const JexSharedVoidPtr* speaker, char tone,
                                            uint32_t durationMs, void* userData);

/* The virtual local renderer: the application draws what a renderer would
 * show. Each hook gets the renderer first and the context given at
 * construction. Stream and participant hooks run on the thread of the
 * source or room making the change (the application's, the room's or the
 * decoder's); onFrame runs on the source's delivery thread with a video
 * frame handle; onAddStream returns a token handed back with that stream's
 * frames, label and removal. The two reserved hooks are kept and never
 * called. */
typedef void (*ZelkaLocalRendererOnReserved)(const JexSharedVoidPtr* renderer, void* context);
typedef void (*ZelkaLocalRendererOnSetPosition)(const JexSharedVoidPtr* renderer, int32_t x,
                                                int32_t y, uint32_t width, uint32_t height,
                                                void* context);
typedef void (*ZelkaLocalRendererOnLoudestParticipant)(const JexSharedVoidPtr* renderer,
                                                       const JexSharedVoidPtr* participant,
                                                       bool value, void* context);
typedef void (*ZelkaLocalRendererOnSelectedParticipants)(const JexSharedVoidPtr* renderer,
                                                         const JexSharedVoidPtr* participants,
                                                         JexSizeT count, uint32_t value,
                                                         void* context);
typedef void* (*ZelkaLocalRendererOnAddParticipant)(const JexSharedVoidPtr* renderer,
                                                    const JexSharedVoidPtr* participant,
                                                    void* context);
typedef void (*ZelkaLocalRendererOnRemoveParticipant)(const JexSharedVoidPtr* renderer,
                                                      const char* participantId, void* context);
typedef uint64_t (*ZelkaLocalRendererOnAddStream)(const JexSharedVoidPtr* renderer,
                                                  const JexSharedVoidPtr* participant,
                                                  const JexSharedVoidPtr* device,
                                                  const JexSharedVoidPtr* stream, void* context);
typedef void (*ZelkaLocalRendererOnRemoveStream)(const JexSharedVoidPtr* renderer,
                                                 const JexSharedVoidPtr* participant,
                                                 const JexSharedVoidPtr* device, void* context,
                                                 uint64_t token);
typedef void (*ZelkaLocalRendererOnFrame)(const JexSharedVoidPtr* renderer,
                                          const JexSharedVoidPtr* participant,
                                          const JexSharedVoidPtr* device, void* context,
                                          uint64_t token, const JexSharedVoidPtr* frame);
typedef void (*ZelkaLocalRendererOnLabel)(const JexSharedVoidPtr* renderer,
                                          const JexSharedVoidPtr* participant,
                                          const JexSharedVoidPtr* device, void* context,
                                          uint64_t token, const char* label);
typedef void (*ZelkaLocalRendererOnAudioLevel)(const JexSharedVoidPtr* renderer,
                                               const char* participantId, int32_t level,
                                               bool flag, void* context);
typedef void (*ZelkaLocalRendererOnCameraControl)(const JexSharedVoidPtr* renderer,
                                                  void* context, uint64_t token,
                                                  const void* capabilities);

/* Frames of remote cameras and window shares, on the decoder's thread:
 * the source's device handle, its participant and a video frame handle. */
typedef void (*ZelkaRemoteCameraOnFrame)(const JexSharedVoidPtr* camera,
                                         const JexSharedVoidPtr* participant,
                                         const JexSharedVoidPtr* frame, void* userData);
typedef void (*ZelkaRemoteWindowShareOnFrame)(const JexSharedVoidPtr* windowShare,
                                              const JexSharedVoidPtr* participant,
                                              const JexSharedVoidPtr* frame, void* userData);
/* A remote camera's frame size changed, on the decoder's thread. */
typedef void (*ZelkaRemoteCameraOnFrameSize)(const JexSharedVoidPtr* camera, uint32_t width,
                                             uint32_t height, void* userData);
/* A remote camera's presets, on the room's thread; also replayed to a
 * listener registered later. */
typedef void (*ZelkaRemoteCameraOnPresets)(const JexSharedVoidPtr* camera,
                                           const void* const* presets, JexSizeT count,
                                           void* userData);
/* Picture-in-picture shown or hidden, on the renderer's window thread. */
typedef void (*ZelkaLocalRendererOnPip)(const JexSharedVoidPtr* renderer, bool visible,
                                        void* userData);

#endif
