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
// The render thread asks for the real-time class (round robin at its
// lowest priority) and keeps its ordinary class where that is refused.
// The exclusive mode (1) is refused with a logged reason. The microphone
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

// Closes the connection (the module must be stopped).
void JexDevicePulseDisconnect(void);

}  // extern "C"

#endif
