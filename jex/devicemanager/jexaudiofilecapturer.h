// Audio file capturer: a microphone that plays a WAVE file in real time.
//
// Start opens the file and starts the thread "Audio File Capturer", which
// reads 20 ms packets, optionally runs the speech detector of the audio
// processing over them, cuts them to the packet interval, keeps them in a
// ring and hands one packet per interval to the frame callback, paced by
// sleeping until an absolute monotonic due time (the runtime core's clock,
// so a test clock drives it). At the end of the file the end callback runs;
// with loop the file starts again, after a random pause of silence when a
// mean pause is given.
//
// States: stopped (3) -> starting (0) in Start -> running (1) -> stopping
// (2) in Stop -> stopped. A thread that ends on its own (end of file
// without loop, a failure) leaves the state at running until Stop. Both
// callbacks run on the capturer's thread and never after Stop returned;
// they must not call Stop.
#ifndef JEX_DEVICEMANAGER_JEXAUDIOFILECAPTURER_H
#define JEX_DEVICEMANAGER_JEXAUDIOFILECAPTURER_H

#include <atomic>

#include "jex/audio/common/jexaudiobuffer.h"
#include "jex/audio/common/jexaudioframeconverter.h"
#include "jex/audio/common/jexaudioprocessing.h"
#include "jex/audio/common/jexaudiowavefilereader.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"

struct JexAudioFileCapturer;
typedef void (*JexAudioFileCapturerFrameCallback)(JexAudioFileCapturer* capturer,
                                                  JexAudioFrame* frame, void* data);
typedef void (*JexAudioFileCapturerEndCallback)(JexAudioFileCapturer* capturer, void* data);

struct JexAudioFileCapturer {
  JexCriticalSection lock;  // serialises Start and Stop
  JexThread thread;
  JexAudioWaveFileReader reader;  // 20 ms packets
  std::atomic<uint32_t> state;    // 3 stopped, 0 starting, 1 running, 2 stopping
  JexAudioFileCapturerFrameCallback frameCallback;
  JexAudioFileCapturerEndCallback endCallback;  // each time the file is used up
  uint32_t packetInterval;                      // ms, a multiple of 10
  JexMediaFormat outputFormat;                  // "fl32" or "in16"
  JexAudioFramePool readerFramePool, outputFramePool;  // built by the thread
  JexAudioFrameRepacketizer repacketizer;              // to packetInterval
  JexAudioRingBuffer ringBuffer;                       // at most 2000 ms
  JexAllocator* allocator;
  bool loop;           // start again at the end of the file
  uint32_t meanPause;  // s, mean of the random silence between loops; 0 none
  void* callbackData;  // given to both callbacks
  JexAudioProcessing processing;  // speech detection only
  bool processingOn;
};

extern "C" {

// capturer must be zero-filled. Null when the lock cannot be built.
JexAudioFileCapturer* JexAudioFileCapturerConstruct(JexAudioFileCapturer* capturer,
                                                    JexAllocator* allocator);
// Stops, then frees the lock.
void JexAudioFileCapturerDestruct(JexAudioFileCapturer* capturer);
// False (logged, capturer stopped) on an interval that is not a multiple of
// 10 ms, an output format other than "fl32" or "in16", a file that cannot
// be read as WAVE, or when the thread cannot be started; false without a
// change when the capturer is not stopped.
bool JexAudioFileCapturerStart(JexAudioFileCapturer* capturer, const char* path,
                               JexAudioFileCapturerFrameCallback frameCallback,
                               JexAudioFileCapturerEndCallback endCallback,
                               uint32_t packetInterval, JexMediaFormat outputFormat, bool loop,
                               uint32_t meanPause, void* data);
// Joins the thread (outside the lock) and closes the file; nothing when not
// running.
void JexAudioFileCapturerStop(JexAudioFileCapturer* capturer);
bool JexAudioFileCapturerIsRunning(JexAudioFileCapturer* capturer);
// The thread's routine.
void* JexAudioFileCapturerThread(JexThread* thread, void* argument);

}  // extern "C"

#endif
