// The audio debug window ("Audio Debug"): the measured sample clocks of a
// microphone's capturer and of the playback device paired with it, and for
// up to five of that device's audio buffers their fill level as a coloured
// bar with its thresholds and their total overrun and underrun times,
// refreshed once a second while the window is open.
//
// The dialog keeps the window's model: its controls with their texts and
// places and the five bars (colour, range, position). Every microphone owns
// one, built without devices; pairing sets both devices and unpairing
// clears them, from any thread, under the dialog's lock. Show starts the
// "AudioDebugDialog" thread, which refreshes once a second until Hide (or
// Destruct) closes the window; the window can be opened again.
#ifndef JEX_UI_JEXAUDIODEBUGDIALOG_H
#define JEX_UI_JEXAUDIODEBUGDIALOG_H

#include <atomic>

#include "jex/devicemanager/jexaudiocapturer.h"
#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexrectangle.h"

#define JEX_AUDIODEBUGDIALOG_ROWS 5
#define JEX_AUDIODEBUGDIALOG_TEXT 81  // at most 80 characters and the NUL
#define JEX_AUDIODEBUGDIALOG_CONTROLS 84

// One audio buffer of the playback device's mixer as the window shows it.
struct JexAudioDebugDialogBuffer {
  char name[JEX_AUDIODEBUGDIALOG_TEXT];
  int64_t levelMs;
  int64_t lowNs, highNs, maximumNs;
  int64_t totalOverrunNs, totalUnderrunNs;
};

// How the devices are read; the default readers read the devices' measured
// sample rates and the statistics of the playback device's mixer.
struct JexAudioDebugDialogReaders {
  uint32_t (*capturerClock)(JexAudioCapturer* capturer);
  uint32_t (*playbackClock)(JexAudioPlaybackDevice* device);
  // Fills at most capacity records; returns how many.
  uint32_t (*buffers)(JexAudioPlaybackDevice* device, JexAudioDebugDialogBuffer* out,
                      uint32_t capacity, JexAllocator* allocator);
};
extern const JexAudioDebugDialogReaders kJexAudioDebugDialogDeviceReaders;

struct JexAudioDebugDialogControl {
  int32_t id;
  char text[JEX_AUDIODEBUGDIALOG_TEXT];
  JexRectangle rect;  // pixels
};

struct JexAudioDebugDialogBar {
  uint8_t color[3];
  int64_t rangeMax;  // range 0 .. rangeMax
  int64_t position;
};

struct JexAudioDebugDialog {
  JexAudioDebugDialogReaders readers;
  JexCriticalSection lock;  // the devices, the model
  JexAudioPlaybackDevice* playback;
  JexAudioCapturer* capturer;
  uint32_t rowCount;  // 5
  JexAudioDebugDialogControl controls[JEX_AUDIODEBUGDIALOG_CONTROLS];
  uint32_t controlCount;
  JexAudioDebugDialogBar bars[JEX_AUDIODEBUGDIALOG_ROWS];
  float scale;
  bool open;
  uint32_t refreshes;
  JexThread thread;
  bool threadBuilt;
  JexSemaphore wake;
  std::atomic<bool> closing;
  // The render window showing the model while open (null where the window
  // layer or drawing is not available: the model then runs without one).
  struct JexDialogWindow* window;
  JexAllocator* allocator;
};

// Either device may be null. readers null: the device readers. Null when
// the lock or the timer cannot be built.
JexAudioDebugDialog* JexAudioDebugDialogConstruct(JexAudioDebugDialog* dialog,
                                                  JexAudioPlaybackDevice* playback,
                                                  JexAudioCapturer* capturer,
                                                  const JexAudioDebugDialogReaders* readers,
                                                  float scale, JexAllocator* allocator);
// Closes an open window first.
void JexAudioDebugDialogDestruct(JexAudioDebugDialog* dialog);
void JexAudioDebugDialogSetPlayback(JexAudioDebugDialog* dialog, JexAudioPlaybackDevice* playback);
void JexAudioDebugDialogSetCapturer(JexAudioDebugDialog* dialog, JexAudioCapturer* capturer);
// Opens the window unless it is open (a window its user closed opens
// again); false when its thread cannot start.
bool JexAudioDebugDialogShow(JexAudioDebugDialog* dialog);
// Closes an open window and waits for its thread.
void JexAudioDebugDialogHide(JexAudioDebugDialog* dialog);
// One refresh, as the thread does it each second.
void JexAudioDebugDialogRefresh_(JexAudioDebugDialog* dialog);
// The control with the id (the first for a shared id), or null.
const JexAudioDebugDialogControl* JexAudioDebugDialogFindControl_(const JexAudioDebugDialog* dialog,
                                                                  int32_t id);

#endif
