// What the audio capturer's capture path and its debug recordings share.
// Private to jexaudiocapturer.cpp and jexaudiocapturerrecording.cpp.
#ifndef JEX_DEVICEMANAGER_JEXAUDIOCAPTURER_IMPL_H
#define JEX_DEVICEMANAGER_JEXAUDIOCAPTURER_IMPL_H

#include "jex/devicemanager/jexaudiocapturer.h"

// The busy spin flag of Start, Stop, the playback registration and the
// recording switches.
void JexAudioCapturerTakeBusy(JexAudioCapturer* capturer);
void JexAudioCapturerReleaseBusy(JexAudioCapturer* capturer);

// Raw device samples into capture_0_device and one device-input record,
// when a run is open (the back end's thread).
void JexAudioCapturerRecordDeviceSamples(JexAudioCapturer* capturer, const void* samples,
                                         uint64_t count, int64_t timestamp, int64_t arrival);
// The kinds of sync record.
#define JEX_AUDIOCAPTURER_SYNC_NONE -1
#define JEX_AUDIOCAPTURER_SYNC_CAPTURE 0
#define JEX_AUDIOCAPTURER_SYNC_PLAYBACK 1
// A frame into one recording, after a sync record of the kind (none: -1).
// The caller has counted itself busy and checked that the run is open.
void JexAudioCapturerRecordFrame(JexAudioCapturer* capturer, JexAudioRecording* recording,
                                 int kind, JexAudioFrame* frame);

#endif
