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

#endif
