// PulseAudio back end of the audio platform operations: sources are the
// microphones, sinks the speakers, a sink's monitor source the loopback
// endpoint. Cameras go to the virtual back end's operations (the selection
// point below puts the kernel's in their place where it has any).
//
// One connection to the sound server serves the whole process; its
// threaded main loop runs the streams' callbacks. Recorded samples reach
// the capturer from the main loop's thread; a started playback device has
// a render thread of its own that asks the device for samples without the
// main loop's lock (the device's lock comes first) and writes them with it. Capture and playback are
// record and playback streams in shared mode at the endpoint's own rate and
// channel count, in 32-bit float. A stream that fails or ends (its endpoint
// went away) is logged; the manager's update then removes the device.
//
// Change detection subscribes to sink, source and server events; a
// notifier thread of its own (never the main loop's) calls the managers'
// updates, the playback manager's first, so that an update may ask the
// server for the lists again.
//
// When the connection fails (the server went away) the notifier reports
// every endpoint removed, playback first, so that running streams end with
// their devices; it then tries to connect again, waiting 100 ms after the
// first failure and twice as long after each further one up to 2 s, while
// detection runs (a lost connection is replaced once its streams are
// closed), subscribes again and reports the new server's endpoints.
//
// The render thread asks for the real-time class (round robin at its
// lowest priority) and keeps its ordinary class where that is refused.
// The exclusive mode (0) opens the endpoint's ALSA PCM directly, without
// the sound server: 16-bit samples at 48 kHz with a period near 10 ms, read
// or written by a thread of the capturer's or device's own. The endpoint's
// PCM is the one the application mapped to it (JexDevicePulseSetAlsaPcm),
// else "hw:CARD,DEVICE" from its record; the mode is refused, logged, when
// the endpoint has none or it does not open. A start that cannot have the
// PCM after all (taken meanwhile) logs it and uses the sound server. The
// mixed mode (1) is the sound server's shared stream. The microphone
// boost is the "Mic Boost" element of the source's ALSA card, where the
// source is one and the card has it (else false, logged).
#ifndef JEX_DEVICEMANAGER_JEXDEVICEPULSE_H
#define JEX_DEVICEMANAGER_JEXDEVICEPULSE_H

#include "jex/devicemanager/jexdeviceplatform.h"

extern "C" {

// The table of the PulseAudio back end.
const JexDevicePlatform* JexDevicePulseGetPlatform(void);

// Whether a sound server answers within timeoutMs (it is then kept
// connected for the back end's use).
bool JexDevicePulseIsReachable(uint32_t timeoutMs);

// The selection point: installs the PulseAudio table when a server answers
// within timeoutMs, the virtual one otherwise, with the kernel's cameras
// (jexdevicev4l2.h) where it offers capture nodes, and returns the
// installed table. Only while the device-manager module is stopped.
const JexDevicePlatform* JexDevicePlatformSelect(uint32_t timeoutMs);

// Maps an endpoint (its id) to the ALSA PCM its exclusive mode opens;
// a null name removes the mapping. False, logged, for a name that is not a
// plain PCM name of the ALSA configuration or "hw:"/"plughw:" with a
// card's name or numbers (see JexDevicePulseAlsaPcmNameIsValid).
bool JexDevicePulseSetAlsaPcm(const char* endpointId, const char* pcmName);
bool JexDevicePulseAlsaPcmNameIsValid(const char* name);

// The period (frames) negotiated with a started capturer's or device's
// ALSA PCM; 0 when it does not use one.
uint32_t JexDevicePulseCapturerAlsaPeriod(JexAudioCapturer* capturer);
uint32_t JexDevicePulsePlaybackAlsaPeriod(JexAudioPlaybackDevice* device);

// Closes the connection (the module must be stopped).
void JexDevicePulseDisconnect(void);

}  // extern "C"

#endif
