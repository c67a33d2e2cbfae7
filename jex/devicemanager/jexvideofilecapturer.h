// Video file capturer: a camera that plays raw frames from a file in real
// time, starting again at the end.
//
// Two file layouts, chosen by the name:
// - a name ending in ".yuv": headerless "I420" frames; the size and rate
//   follow the first "_" after the last "/" as width, one separator,
//   height, one separator, rate (clip_640x480x30.yuv);
// - any other name: records, each a header line of comma-separated
//   key=value items ("version=1,format=I420,width=640,height=480,rate=30,
//   size=460800") ending in "\n", then size bytes of frame data. Only the
//   first 255 characters of a line count; unknown keys are ignored; of
//   "interval" (ns) and "rate" the later wins.
// Sizes and rates outside the bounds below are refused before anything is
// allocated for the frame.
//
// States: stopped (3) -> starting (0) in Start -> running (1) -> stopping
// (2) in Stop -> stopped. The thread "Video File Capturer" sleeps until each
// frame's absolute due time on the runtime core's monotonic clock, skipping
// whole frame slots when it falls behind; the frame callback runs on it and
// never after Stop returned. A thread that ends on its own (a bad record)
// leaves the state at running until Stop.
#ifndef JEX_DEVICEMANAGER_JEXVIDEOFILECAPTURER_H
#define JEX_DEVICEMANAGER_JEXVIDEOFILECAPTURER_H

#include <atomic>

#include "jex/os/jexfile.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/video/common/jexvideoframe.h"

// Bounds of a frame read from a file.
#define JEX_VIDEOFILE_MAX_DIMENSION 8192u    // pixels of width or height
#define JEX_VIDEOFILE_MAX_RATE 1000u         // frames per second
#define JEX_VIDEOFILE_MAX_INTERVAL 10000000000ll  // ns, 10 s
#define JEX_VIDEOFILE_MAX_LINE 4096u         // bytes of a header line, "\n" included
#define JEX_VIDEOFILE_USED_LINE 255u         // characters of a header line that count
#define JEX_VIDEOFILE_MAX_BYTES_PER_PIXEL 4u  // a record's size is at most this x width x height

struct JexVideoFileCapturer;
typedef void (*JexVideoFileCapturerFrameCallback)(JexVideoFileCapturer* capturer,
                                                  JexVideoFrame* frame, void* data);

// What a name or a record header says about the frame that follows.
typedef struct JexVideoFileFrameInfo {
  uint32_t version;  // 1
  JexMediaFormat format;
  uint32_t width, height;  // pixels
  int64_t interval;        // ns
  uint64_t size;           // bytes of frame data
} JexVideoFileFrameInfo;

struct JexVideoFileCapturer {
  JexCriticalSection lock;      // serialises Start and Stop
  std::atomic<uint32_t> state;  // 3 stopped, 0 starting, 1 running, 2 stopping
  JexAllocator* allocator;
  JexFile file;
  JexThread thread;
  JexVideoFileCapturerFrameCallback frameCallback;
  void* callbackData;
  bool yuv;                   // headerless ".yuv" layout
  JexVideoFileFrameInfo yuvInfo;  // from the name, when yuv
  bool yuvInfoValid;
};

extern "C" {

// capturer must be zero-filled. Null when the lock cannot be built.
JexVideoFileCapturer* JexVideoFileCapturerConstruct(JexVideoFileCapturer* capturer,
                                                    JexAllocator* allocator);
void JexVideoFileCapturerDestruct(JexVideoFileCapturer* capturer);
// ignored is not used. False (logged, capturer stopped) when the file cannot
// be opened or the thread cannot be started; false without a change when
// the capturer is not stopped. A file whose frames cannot be read starts,
// and its thread ends at the first frame.
bool JexVideoFileCapturerStart(JexVideoFileCapturer* capturer, const char* path,
                               const void* ignored,
                               JexVideoFileCapturerFrameCallback frameCallback, void* data);
void JexVideoFileCapturerStop(JexVideoFileCapturer* capturer);
bool JexVideoFileCapturerIsRunning(JexVideoFileCapturer* capturer);
// The thread's step: reads the next frame of the open file into frame,
// stamped with elapsed; false (nothing kept) on a bad name or header, a
// short read or a layout the frame cannot take.
bool JexVideoFileCapturerReadFrame(JexVideoFileCapturer* capturer, JexVideoFrame* frame,
                                   int64_t elapsed, int64_t* interval);

// The ".yuv" name rule; false (logged) when the name has no underscore
// after its last slash, a number is missing or a value is out of bounds.
bool JexVideoFileParseName(const char* path, JexVideoFileFrameInfo* info);
// One header line (length bytes, "\n" not needed); false (logged) unless
// the record is valid and within bounds.
bool JexVideoFileParseHeader(const char* line, JexSizeT length, JexVideoFileFrameInfo* info);

}  // extern "C"

#endif
