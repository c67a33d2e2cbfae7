// The audio debug window's model, its refresh and its thread.
#include "jex/ui/jexaudiodebugdialog.h"

#include "jex/ui/jexdialogview.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "jex/audio/common/jexaudiomixer.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexuilocked.h"

namespace {

using Locked = JexUiLocked;

// Builds and refreshes the text controls and coloured bars that the audio debug window draws.
// Showing it starts one thread, which reads the clocks and buffer levels through the reader
// callbacks, writes them into the model, then sleeps until a second has passed or the wake
// semaphore is released. The lock covers the device pointers, the model and the window pointer,
// and is not held while the window is opened or closed or the thread is joined. Hiding takes the
// window down first, then stops the thread, so that the dialog can be shown again.
constexpr int64_t kMs = 1000000;

uint32_t CapturerClock(JexAudioCapturer* capturer) { return capturer->measuredSampleRate; }

uint32_t PlaybackClock(JexAudioPlaybackDevice* device) { return device->measuredSampleRate; }

// Copies the mixer's statistics into plain records that need no destruction. A device without a
// mixer gives 0 records.
uint32_t Buffers(JexAudioPlaybackDevice* device, JexAudioDebugDialogBuffer* out, uint32_t capacity,
                 JexAllocator* allocator) {
  auto* mixer = static_cast<JexAudioMixer*>(JexSharedPtrGet(&device->mixer));
  if (!mixer || capacity == 0) return 0;
  JexAudioBufferStatistics statistics[JEX_AUDIODEBUGDIALOG_ROWS];
  const uint32_t n = capacity < JEX_AUDIODEBUGDIALOG_ROWS ? capacity : JEX_AUDIODEBUGDIALOG_ROWS;
  // Counts the records really constructed. The loop stops at the first failure, and the mixer is
  // then offered that many places and the same number is destructed at the end.
  uint32_t built = 0;
  while (built < n && JexAudioBufferStatisticsConstruct(&statistics[built], allocator)) built++;
  JexSizeT count = 0;
  JexAudioMixerGetStatistics(mixer, statistics, built, &count);
  for (JexSizeT i = 0; i < count; i++) {
    const JexAudioBufferStatistics& s = statistics[i];
    JexAudioDebugDialogBuffer& b = out[i];
    snprintf(b.name, sizeof(b.name), "%s", JexStringGetCStr(&s.name));
    // The level is already in milliseconds while the thresholds and totals stay in nanoseconds;
    // the refresh divides only the latter by kMs.
    b.levelMs = (int64_t)s.bufferedMs;
    // The buffer's state thresholds: start playing above [1], stop
    // discharging below [2], discharge above [4].
    b.lowNs = s.thresholds[1];
    b.highNs = s.thresholds[2];
    b.maximumNs = s.thresholds[4];
    b.totalOverrunNs = s.totalOverrun;
    b.totalUnderrunNs = s.totalUnderrun;
  }
  for (uint32_t i = 0; i < built; i++) JexAudioBufferStatisticsDestruct(&statistics[i]);
  return (uint32_t)count;
}

// A linear search that returns the first match. The fixed captions share id 200, so only "Playback
// Clock:" can be found by that id.
JexAudioDebugDialogControl* DebugControl(JexAudioDebugDialog* dialog, int32_t id) {
  for (uint32_t i = 0; i < dialog->controlCount; i++) {
    if (dialog->controls[i].id == id) return &dialog->controls[i];
  }
  return nullptr;
}

void Add(JexAudioDebugDialog* dialog, int32_t id, const char* text, int32_t x, int32_t y,
         int32_t w, int32_t h) {
  // A full table drops the control silently. BuildControls adds 4 controls and 14 for each of 5
  // rows, 74 in all, which fits in the 84 places.
  if (dialog->controlCount == JEX_AUDIODEBUGDIALOG_CONTROLS) return;
  JexAudioDebugDialogControl& c = dialog->controls[dialog->controlCount++];
  c.id = id;
  snprintf(c.text, sizeof(c.text), "%s", text);
  c.rect = {x, y, x + w, y + h};
}

void SetText(JexAudioDebugDialog* dialog, int32_t id, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Formats into the control's own array, cutting text after 80 characters; an unknown id is
// ignored. The refresh calls it with the dialog's lock held.
void SetText(JexAudioDebugDialog* dialog, int32_t id, const char* format, ...) {
  JexAudioDebugDialogControl* c = DebugControl(dialog, id);
  if (!c) return;
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(c->text, sizeof(c->text), format, arguments);
  va_end(arguments);
}

// The controls, created with the window; x, widths and heights scaled, the
// rows' vertical places in pixels.
void BuildControls(JexAudioDebugDialog* dialog) {
  const float s = dialog->scale;
  // The cast cuts the fraction off: at scale 1.5, S(5) is 7, not 8.
  auto S = [s](int32_t v) { return (int32_t)(v * s); };
  dialog->controlCount = 0;
  Add(dialog, 200, "Playback Clock:", S(5), S(10), S(80), S(18));
  Add(dialog, 202, "", S(95), S(10), S(40), S(18));
  Add(dialog, 200, "Capturer Clock:", S(145), S(10), S(80), S(18));
  Add(dialog, 203, "", S(235), S(10), S(40), S(18));
  for (int32_t r = 0; r < JEX_AUDIODEBUGDIALOG_ROWS; r++) {
    // Each row owns eight ids, so row r uses 204 + 8r to 211 + 8r and row 2 has 220 to 227. At
    // scale 1.25 rows are 50 pixels apart, which puts row 2's name at 100 + 43 = 143.
    const int32_t y = r * (int32_t)(40 * s), b = 8 * r;
    Add(dialog, 204 + b, "", S(5), y + S(35), S(75), S(18));
    // The refresh never writes a text for this id; the row's level is kept in bars[r] instead.
    Add(dialog, 205 + b, "", S(90), y + S(35), S(180), S(18));
    Add(dialog, 206 + b, "", S(280), y + S(35), S(30), S(18));
    Add(dialog, 200, "ms", S(315), y + S(35), S(14), S(18));
    Add(dialog, 200, "Overrun:", S(340), y + S(20), S(50), S(18));
    Add(dialog, 200, "Underrun:", S(340), y + S(40), S(50), S(18));
    Add(dialog, 207 + b, "", S(400), y + S(20), S(50), S(18));
    Add(dialog, 208 + b, "", S(400), y + S(40), S(50), S(18));
    Add(dialog, 200, "ms", S(450), y + S(20), S(14), S(18));
    Add(dialog, 200, "ms", S(450), y + S(40), S(14), S(18));
    Add(dialog, 200, "0", S(87), y + S(54), S(8), S(12));
    Add(dialog, 209 + b, "", S(130), y + S(54), S(25), S(12));
    Add(dialog, 210 + b, "", S(210), y + S(54), S(25), S(12));
    Add(dialog, 211 + b, "", S(260), y + S(54), S(25), S(12));
    // An empty bar still gets the range 0 to 1, so that its range is never zero wide. The refresh
    // uses the same value for rows without a buffer.
    dialog->bars[r] = {{0, 0, 0}, 1, 0};
  }
}

void* DialogThread(JexThread*, void* argument) {
  auto* dialog = static_cast<JexAudioDebugDialog*>(argument);
  // The first refresh comes at once, before any wait. The flag is tested again after each wait,
  // whether the wait timed out or was woken.
  while (!dialog->closing.load()) {
    JexAudioDebugDialogRefresh_(dialog);
    JexSemaphoreWaitTimeout(&dialog->wake, 1000000000);  // the timer, or a close
  }
  return nullptr;
}

}  // namespace

const JexAudioDebugDialogReaders kJexAudioDebugDialogDeviceReaders = {
    .capturerClock = CapturerClock, .playbackClock = PlaybackClock, .buffers = Buffers};

JexAudioDebugDialog* JexAudioDebugDialogConstruct(JexAudioDebugDialog* dialog,
                                                  JexAudioPlaybackDevice* playback,
                                                  JexAudioCapturer* capturer,
                                                  const JexAudioDebugDialogReaders* readers,
                                                  float scale, JexAllocator* allocator) {
  memset((void*)dialog, 0, sizeof(*dialog));
  // The memset only writes bytes; the atomic has to be constructed in place before it is used.
  new (&dialog->closing) std::atomic<bool>(false);
  dialog->readers = readers ? *readers : kJexAudioDebugDialogDeviceReaders;
  dialog->playback = playback;
  dialog->capturer = capturer;
  dialog->rowCount = JEX_AUDIODEBUGDIALOG_ROWS;
  // Zero, negative and NaN scales all fail the comparison and become 1.
  dialog->scale = scale > 0 ? scale : 1.0f;
  dialog->allocator = allocator;
  BuildControls(dialog);
  if (!JexCriticalSectionConstruct(&dialog->lock)) return nullptr;
  if (!JexSemaphoreConstructWithCount(&dialog->wake, 0, 1)) {
    // Undoes the lock, so a null result leaves nothing for the caller to destruct.
    JexCriticalSectionDestruct(&dialog->lock);
    return nullptr;
  }
  return dialog;
}

void JexAudioDebugDialogDestruct(JexAudioDebugDialog* dialog) {
  // The thread uses both the semaphore and the lock, so it must be joined before either is
  // destructed.
  JexAudioDebugDialogHide(dialog);
  JexSemaphoreDestruct(&dialog->wake);
  JexCriticalSectionDestruct(&dialog->lock);
}

void JexAudioDebugDialogSetPlayback(JexAudioDebugDialog* dialog, JexAudioPlaybackDevice* playback) {
  // The refresh holds this lock while it reads a device. Once the setter returns, the refresh no
  // longer reads the previous device.
  Locked locked(&dialog->lock);
  dialog->playback = playback;
}

void JexAudioDebugDialogSetCapturer(JexAudioDebugDialog* dialog, JexAudioCapturer* capturer) {
  Locked locked(&dialog->lock);
  dialog->capturer = capturer;
}

namespace {

bool AudioDebugStartThread(JexAudioDebugDialog* dialog);

bool AudioDebugDrawIntoWindow(void* model, JexDialogView* view) {
  return JexAudioDebugDialogDraw(static_cast<JexAudioDebugDialog*>(model), view);
}

void AudioDebugFreeWindow(JexAudioDebugDialog* dialog, JexDialogWindow* window) {
  if (!window) return;
  JexDialogWindowClose(window);
  JexAllocatorDeallocate(dialog->allocator, window, sizeof(JexDialogWindow));
}

// The window, built outside the dialog's lock: its first frames draw the
// model under that lock.
void AudioDebugOpenWindow(JexAudioDebugDialog* dialog) {
  int32_t width, height;
  {
    Locked locked(&dialog->lock);
    // A first check that avoids building a second window. The lock is then released, so the check
    // is repeated before the new window is stored.
    if (dialog->window) return;
    JexAudioDebugDialogGetSize(dialog, &width, &height);
  }
  auto* window = (JexDialogWindow*)JexAllocatorAllocate(dialog->allocator, sizeof(JexDialogWindow));
  if (!window) return;
  if (!JexDialogWindowOpen(window, "Audio Debug", width, height, AudioDebugDrawIntoWindow, dialog,
                           dialog->allocator)) {
    JexAllocatorDeallocate(dialog->allocator, window, sizeof(JexDialogWindow));
    // Only a warning: the thread goes on refreshing the model, and Show still returns true.
    JEX_LOG_WARNING(JexUiGetCategory(), "The audio debug window shows no window of its own");
    return;
  }
  {
    Locked locked(&dialog->lock);
    if (!dialog->window) {
      dialog->window = window;
      return;
    }
  }
  AudioDebugFreeWindow(dialog, window);  // another show was first
}

}  // namespace

// The thread is started before the window, so a failed start leaves no new window behind. If the
// user merely closed the window, the thread is still running and only the window is built anew.
bool JexAudioDebugDialogShow(JexAudioDebugDialog* dialog) {
  JexDialogWindow* closed = nullptr;
  {
    Locked locked(&dialog->lock);
    if (dialog->window && !JexDialogWindowIsOpen(dialog->window)) {
      // Detached under the lock and freed after it is released, so no other caller can pick up the
      // same pointer.
      closed = dialog->window;  // its user closed it: it opens again
      dialog->window = nullptr;
    }
  }
  AudioDebugFreeWindow(dialog, closed);
  if (!AudioDebugStartThread(dialog)) return false;
  AudioDebugOpenWindow(dialog);
  return true;
}

namespace {

bool AudioDebugStartThread(JexAudioDebugDialog* dialog) {
  Locked locked(&dialog->lock);
  // The open flag stands for the running thread, not for a visible window.
  if (dialog->open) return true;
  // Must be reset before the start, or a thread started after an earlier Hide would end at once.
  dialog->closing.store(false);
  // Drops the texts and bars left from the previous showing. The lock is held until the function
  // returns, so the new thread's first refresh waits for it.
  BuildControls(dialog);
  if (!JexThreadConstruct(&dialog->thread, "AudioDebugDialog", JexThreadGetNormalPriority(),
                          nullptr, DialogThread, dialog)) {
    JEX_LOG_ERROR(JexUiGetCategory(), "The audio debug window's thread could not be built");
    return false;
  }
  if (!JexThreadStart(&dialog->thread)) {
    JexThreadDestruct(&dialog->thread);
    JEX_LOG_ERROR(JexUiGetCategory(), "The audio debug window's thread did not start");
    return false;
  }
  dialog->open = true;
  return true;
}

}  // namespace

void JexAudioDebugDialogHide(JexAudioDebugDialog* dialog) {
  JexCriticalSectionEnter(&dialog->lock);
  const bool open = dialog->open;
  JexDialogWindow* window = dialog->window;
  // Taking the pointer out under the lock means that one caller alone frees the window.
  dialog->window = nullptr;
  JexCriticalSectionLeave(&dialog->lock);
  AudioDebugFreeWindow(dialog, window);  // its scene stops drawing before the thread ends
  if (!open) return;
  // Set before the release: a thread woken first could find the flag still false and wait another
  // second.
  dialog->closing.store(true);
  JexSemaphoreRelease(&dialog->wake);
  JexThreadJoin(&dialog->thread);  // outside the lock: the refresh takes it
  JexThreadDestruct(&dialog->thread);
  // The thread may have seen the flag without taking the release, for example when it was in a
  // refresh. A leftover count would cut short the first wait after the next Show.
  while (JexSemaphoreWaitTimeout(&dialog->wake, 0)) {
  }
  Locked locked(&dialog->lock);
  dialog->open = false;
}

// Reads the devices under one hold of the lock into local records, then writes the rows under a
// second hold. Either way out raises the refresh count once.
void JexAudioDebugDialogRefresh_(JexAudioDebugDialog* dialog) {
  JexAudioDebugDialogBuffer buffers[JEX_AUDIODEBUGDIALOG_ROWS];
  uint32_t count = 0;
  {
    Locked locked(&dialog->lock);
    if (dialog->capturer) {
      SetText(dialog, 203, "%i", (int32_t)dialog->readers.capturerClock(dialog->capturer));
    } else {
      SetText(dialog, 203, "%s", "");
    }
    if (!dialog->playback) {
      SetText(dialog, 202, "%s", "");
      dialog->refreshes++;
      return;  // the rows keep their last values
    }
    count = dialog->readers.buffers(dialog->playback, buffers, JEX_AUDIODEBUGDIALOG_ROWS,
                                    dialog->allocator);
    SetText(dialog, 202, "%i", (int32_t)dialog->readers.playbackClock(dialog->playback));
  }
  Locked locked(&dialog->lock);
  // The readers can be replaced by the caller, so their count is bounded before it selects rows.
  if (count > JEX_AUDIODEBUGDIALOG_ROWS) count = JEX_AUDIODEBUGDIALOG_ROWS;
  for (uint32_t i = 0; i < JEX_AUDIODEBUGDIALOG_ROWS; i++) {
    const int32_t b = 8 * (int32_t)i;
    JexAudioDebugDialogBar& bar = dialog->bars[i];
    if (i >= count) {
      for (int32_t id : {204, 206, 207, 208, 209, 210, 211}) SetText(dialog, id + b, "%s", "");
      bar = {{0, 0, 0}, 1, 0};
      continue;
    }
    const JexAudioDebugDialogBuffer& f = buffers[i];
    // Whole milliseconds, fraction dropped: 19999999 ns shows as 19.
    const int64_t low = f.lowNs / kMs, high = f.highNs / kMs, maximum = f.maximumNs / kMs;
    const int64_t level = f.levelMs;
    SetText(dialog, 209 + b, "%i", (int32_t)low);
    SetText(dialog, 210 + b, "%i", (int32_t)high);
    SetText(dialog, 211 + b, "%i", (int32_t)maximum);
    SetText(dialog, 204 + b, "%s", f.name);
    SetText(dialog, 206 + b, "%i", (int32_t)level);
    SetText(dialog, 208 + b, "%i", (int32_t)(f.totalUnderrunNs / kMs));
    SetText(dialog, 207 + b, "%i", (int32_t)(f.totalOverrunNs / kMs));
    // Red is tested before yellow. With low 20, high 100 and maximum 200, levels below 5 or above
    // 195 are red, 5 to 19 and 101 to 195 yellow, and 20 to 100 green.
    if (level > maximum - 5 || level < 5) {
      bar.color[0] = 255, bar.color[1] = 0, bar.color[2] = 0;
    } else if (level > high || level < low) {
      bar.color[0] = 255, bar.color[1] = 255, bar.color[2] = 0;
    } else {
      bar.color[0] = 0, bar.color[1] = 255, bar.color[2] = 0;
    }
    bar.rangeMax = maximum;
    // Stored unclamped, so the position can lie beyond rangeMax when the level exceeds the
    // maximum.
    bar.position = level;
  }
  dialog->refreshes++;
}

const JexAudioDebugDialogControl* JexAudioDebugDialogFindControl_(const JexAudioDebugDialog* dialog,
                                                                  int32_t id) {
  // The cast only lets both lookups share one search; nothing is modified. The result points into
  // the live model, and no lock is taken here.
  return DebugControl(const_cast<JexAudioDebugDialog*>(dialog), id);
}
