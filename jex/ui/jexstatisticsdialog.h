// The client statistics window ("Client Statistics"): the send and receive
// bandwidth of a conference and one row per encoded and decoded stream
// (video, audio, application sharing), refreshed once a second while the
// window is shown.
//
// The dialog keeps the window's model: its controls with their texts and
// places, the six stream lists with their columns and rows, the size and
// whether it is shown. Its statistics come from a source table bound by the
// owner (the room binds its client room); the dialog calls the source only
// on its own "StatisticsDialog" thread, which refreshes once a second while
// shown, and never while holding its lock. Show, hide, resize and the
// readers may be called from any thread; they take the dialog's lock.
#ifndef JEX_UI_JEXSTATISTICSDIALOG_H
#define JEX_UI_JEXSTATISTICSDIALOG_H

#include <atomic>

#include "jex/os/jexallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexrectangle.h"

// Bit rates in bit/s; 0xFFFFFFFF when not known.
struct JexStatisticsDialogBandwidth {
  uint32_t sendVideo, sendAudio, sendApplication, sendTotal, sendAvailable;
  uint32_t receiveVideo, receiveAudio, receiveApplication, receiveTotal, receiveAvailable;
};

// Media kinds of a source: interactive video, interactive audio,
// non-interactive video (application sharing).
#define JEX_STATISTICSDIALOG_VIDEO 0
#define JEX_STATISTICSDIALOG_AUDIO 1
#define JEX_STATISTICSDIALOG_APPLICATION 2

// One stream's statistics as the window shows them; texts are UTF-8 and
// may be null (shown empty).
struct JexStatisticsDialogStream {
  int32_t kind;                 // JEX_STATISTICSDIALOG_*
  const char* participantName;  // decoded streams
  const char* sourceName;
  const char* streamName;
  const char* codecName;
  int32_t width, height;
  int32_t sampledFrameRate, encodedFrameRate;
  int32_t firCount, nackCount, intraFrames;
  int64_t roundTripNs;
  uint32_t bitRate;  // bit/s
  int32_t spatialLayers, temporalLayers;
  int32_t clockRate, channels;
  int32_t receivedFrameRate, decodedFrameRate, displayedFrameRate;
  uint32_t lostFraction;  // 2^32 = everything lost
  int32_t concealed;
  uint64_t packetsReceivedOutOfOrder, packetsRecovered;  // reordered = first - second when larger
  int32_t fecRecovered;
};

typedef void (*JexStatisticsDialogAddStream)(void* sink, const JexStatisticsDialogStream* stream);

// The statistics source, bound by the owner.
struct JexStatisticsDialogSource {
  void* context;
  // Fills every figure; false leaves the shown figures.
  bool (*readBandwidth)(void* context, JexStatisticsDialogBandwidth* out);
  // Calls add once per stream of the local sources.
  void (*forEachEncodedStream)(void* context, JexStatisticsDialogAddStream add, void* sink);
  // Calls add once per received stream of the remote participants.
  void (*forEachDecodedStream)(void* context, JexStatisticsDialogAddStream add, void* sink);
  // Drops the owner's handle at destruction (may be null).
  void (*release)(void* context);
};

#define JEX_STATISTICSDIALOG_CELL 51  // at most 50 characters and the NUL
#define JEX_STATISTICSDIALOG_MAX_COLUMNS 10
#define JEX_STATISTICSDIALOG_LISTS 6

// List indices: encoders, then decoders, each video, audio, application.
#define JEX_STATISTICSDIALOG_VIDEO_ENCODERS 0
#define JEX_STATISTICSDIALOG_AUDIO_ENCODERS 1
#define JEX_STATISTICSDIALOG_APPLICATION_ENCODERS 2
#define JEX_STATISTICSDIALOG_VIDEO_DECODERS 3
#define JEX_STATISTICSDIALOG_AUDIO_DECODERS 4
#define JEX_STATISTICSDIALOG_APPLICATION_DECODERS 5

struct JexStatisticsDialogColumn {
  const char* title;
  int32_t width;  // before scaling
};

struct JexStatisticsDialogRow {
  char cells[JEX_STATISTICSDIALOG_MAX_COLUMNS][JEX_STATISTICSDIALOG_CELL];
};

struct JexStatisticsDialogList {
  int32_t id;  // control id
  const JexStatisticsDialogColumn* columns;
  uint32_t columnCount;
  JexStatisticsDialogRow* rows;
  uint32_t rowCount, rowCapacity;
  JexRectangle rect;  // in its group's client space, pixels
};

// A control of the window: id, parent id (0 the window), class, text and
// place (dialog units; pixels after the layout).
struct JexStatisticsDialogControl {
  int32_t id;
  int32_t parent;
  const char* className;
  char text[JEX_STATISTICSDIALOG_CELL];
  JexRectangle rect;
};

#define JEX_STATISTICSDIALOG_CONTROLS 42

struct JexStatisticsDialog {
  JexStatisticsDialogSource source;
  JexCriticalSection lock;  // guards everything below; never held while the source runs
  JexStatisticsDialogControl controls[JEX_STATISTICSDIALOG_CONTROLS];
  uint32_t controlCount;
  JexStatisticsDialogList lists[JEX_STATISTICSDIALOG_LISTS];
  float scale;  // of the window's monitor
  int32_t width, height;  // outer size, pixels
  bool shown;
  uint32_t refreshes;  // completed refreshes
  JexThread thread;
  JexSemaphore wake;  // the timer: a show, a hide or the stop ends a wait early
  std::atomic<bool> stop;
  JexAllocator* allocator;
};

// Builds the window model (hidden, 431 x 300 dialog units at the given
// monitor scale) and starts its thread. Null when the thread cannot start;
// the source is then not released.
JexStatisticsDialog* JexStatisticsDialogConstruct(JexStatisticsDialog* dialog,
                                                  const JexStatisticsDialogSource* source,
                                                  float scale, JexAllocator* allocator);
// Stops the thread, releases the source and frees the rows.
void JexStatisticsDialogDestruct(JexStatisticsDialog* dialog);
// Shows the window and refreshes at once and then once a second.
void JexStatisticsDialogShow(JexStatisticsDialog* dialog);
void JexStatisticsDialogHide(JexStatisticsDialog* dialog);
// Keeps the top-left corner and lays the controls out for the new size;
// false for a size without area.
bool JexStatisticsDialogResize(JexStatisticsDialog* dialog, int32_t width, int32_t height);
bool JexStatisticsDialogGetSize(JexStatisticsDialog* dialog, int32_t* width, int32_t* height);
// One refresh from the source, as the thread does it each second.
void JexStatisticsDialogRefresh_(JexStatisticsDialog* dialog);
// The control with the id (the first one for a shared id), or null.
const JexStatisticsDialogControl* JexStatisticsDialogFindControl_(const JexStatisticsDialog* dialog,
                                                                  int32_t id);

#endif
