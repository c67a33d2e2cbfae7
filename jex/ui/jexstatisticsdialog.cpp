// The client statistics window's model, its refresh and its layout.
#include "jex/ui/jexstatisticsdialog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "jex/os/jexlog.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexuilocked.h"

namespace {

using Locked = JexUiLocked;

// Titles stand in the order in which FillRow writes its cells, so a column added, dropped or moved
// here needs the same change there and in the count given in JexStatisticsDialogConstruct. The
// application encoder list uses this table too.
const JexStatisticsDialogColumn kVideoEncoderColumns[] = {
    {"Source Name", 70}, {"Encoder", 53}, {"Resolution", 65}, {"Sampled/Encoded FPS", 70},
    {"FIR/NACK", 60},    {"I-Frames", 60}, {"RTT", 35},       {"Bitrate", 50},
    {"SL/TL", 60}};
const JexStatisticsDialogColumn kAudioEncoderColumns[] = {
    {"Source Name", 70}, {"Encoder", 53}, {"Clock/Chan", 55}, {"Bitrate", 50}};
// Both decoder tables begin with the participant, because SortDecoders compares cell 0. This one
// has ten columns, which is all that JEX_STATISTICSDIALOG_MAX_COLUMNS allows a row to hold.
const JexStatisticsDialogColumn kVideoDecoderColumns[] = {
    {"Participant", 70},  {"Source Name", 75},    {"Decoder", 53},   {"Resolution", 65},
    {"Rec/Dec/Disp", 70}, {"FIR/NACK", 60},       {"Lost/Concealed", 70},
    {"Reordered", 70},    {"Bitrate", 50},        {"FEC", 50}};
const JexStatisticsDialogColumn kAudioDecoderColumns[] = {
    {"Participant", 70},    {"Source Name", 75}, {"Decoder", 53}, {"Clock/Chan", 55},
    {"Lost/Concealed", 70}, {"Reordered", 70},   {"Bitrate", 50}};

// Template for one control, copied into the dialog's own array at construction. Id 200 is shared
// by the fixed captions, which neither LayOut nor SetFigure looks up; an id used by those two must
// stay unique, since the first match wins.
struct ControlSpec {
  int32_t id, parent;
  const char* className;
  const char* text;
  int32_t x, y, w, h;
};

// Places in dialog units inside the parent (before the layout).
const ControlSpec kControls[] = {
    {226, 0, "BUTTON", "Bandwidth", 11, 9, 625, 115},
    {227, 226, "BUTTON", "TX", 5, 13, 165, 95},
    {200, 227, "STATIC", "Avail", 77, 15, 30, 20},
    {200, 227, "STATIC", "Actual", 119, 15, 30, 20},
    {200, 227, "STATIC", "Video", 5, 30, 55, 18},
    {200, 227, "STATIC", "Audio", 5, 45, 55, 18},
    {200, 227, "STATIC", "Application", 5, 60, 55, 18},
    {200, 227, "STATIC", "Total", 5, 75, 55, 18},
    {208, 227, "STATIC", "0", 70, 75, 40, 13},
    {201, 227, "STATIC", "0", 114, 30, 40, 13},
    {202, 227, "STATIC", "0", 114, 45, 40, 13},
    {203, 227, "STATIC", "0", 114, 60, 40, 13},
    {204, 227, "STATIC", "0", 114, 75, 40, 13},
    {228, 226, "BUTTON", "RX", 313, 13, 106, 95},
    {200, 228, "STATIC", "Avail", 15, 15, 30, 20},
    {200, 228, "STATIC", "Actual", 57, 15, 30, 20},
    {209, 228, "STATIC", "0", 10, 75, 40, 13},
    {210, 228, "STATIC", "0", 54, 30, 40, 13},
    {211, 228, "STATIC", "0", 54, 45, 40, 13},
    {212, 228, "STATIC", "0", 54, 60, 40, 13},
    {213, 228, "STATIC", "0", 54, 75, 40, 13},
    {229, 0, "BUTTON", "TX", 11, 125, 311, 325},
    {234, 229, "STATIC", "Video", 9, 15, 40, 20},
    {223, 229, "SysListView32", "", 9, 31, 290, 80},
    {235, 229, "STATIC", "Audio", 9, 114, 40, 20},
    {224, 229, "SysListView32", "", 9, 130, 290, 80},
    {236, 229, "STATIC", "Application", 9, 213, 70, 20},
    {225, 229, "SysListView32", "", 9, 229, 290, 80},
    {230, 0, "BUTTON", "RX", 325, 125, 311, 325},
    {231, 230, "STATIC", "Video", 9, 15, 40, 20},
    {220, 230, "SysListView32", "", 9, 31, 290, 80},
    {232, 230, "STATIC", "Audio", 9, 114, 40, 20},
    {221, 230, "SysListView32", "", 9, 130, 290, 80},
    {233, 230, "STATIC", "Application", 9, 213, 80, 20},
    {222, 230, "SysListView32", "", 9, 229, 290, 80},
};
// The constructor appends every entry without a bounds check, so this assertion is what keeps the
// table within the dialog's array.
static_assert(sizeof(kControls) / sizeof(kControls[0]) <= JEX_STATISTICSDIALOG_CONTROLS);

// Pixels per dialog unit of the window's 8-point font at 96 dots per inch.
constexpr float kUnitX = 1.5f, kUnitY = 1.625f;

// Linear search that returns the first match, or null for an unknown id. The pointer leads into
// the dialog's own array, so writes through it change the model.
JexStatisticsDialogControl* Control(JexStatisticsDialog* dialog, int32_t id) {
  for (uint32_t i = 0; i < dialog->controlCount; i++) {
    if (dialog->controls[i].id == id) return &dialog->controls[i];
  }
  return nullptr;
}

// Stores edges, not a size: x 9, y 31, w 292, h 79 becomes 9, 31, 301, 110. A null control is
// ignored, so callers can pass the result of Control unchecked.
void Place(JexStatisticsDialogControl* c, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (c) c->rect = {x, y, x + w, y + h};
}

// Applies the monitor scale only and drops the fraction: 19 at scale 1.25 gives 23. The kUnitX and
// kUnitY factors are not part of it; they go into the initial window size alone.
int32_t S(const JexStatisticsDialog* dialog, int32_t v) { return (int32_t)(v * dialog->scale); }

// Derives every moving place from the outer width and height, so it can be run again after each
// size change. Controls not named here, such as the bandwidth figures and the two "Video"
// captions, keep the place set at construction. Once other threads can reach the dialog, the
// caller must hold the lock.
void LayOut(JexStatisticsDialog* dialog) {
  const int32_t W = dialog->width, H = dialog->height;
  Place(Control(dialog, 226), S(dialog, 11), S(dialog, 9), W - S(dialog, 22), S(dialog, 115));
  // The TX and RX groups share the width left after the margins. At scale 1 and 646 pixels this is
  // (646 - 19) / 2 = 313, so the RX group starts at 327 and ends at 640.
  const int32_t w = (W - S(dialog, 19)) / 2;
  Place(Control(dialog, 228), w + S(dialog, 2), S(dialog, 13), S(dialog, 106), S(dialog, 95));
  const int32_t groupHeight = H - S(dialog, 135);
  Place(Control(dialog, 229), S(dialog, 11), S(dialog, 125), w, groupHeight);
  Place(Control(dialog, 230), w + S(dialog, 14), S(dialog, 125), w, groupHeight);
  // Three equally high lists share what the captions and gaps leave. With a window height of 459
  // at scale 1, groupHeight is 324 and h is (324 - 85) / 3 = 79; the lists then start at 31, 129
  // and 227, and the last ends at 306, inside the group.
  const int32_t h = (groupHeight - S(dialog, 85)) / 3;
  const int32_t listWidth = w - S(dialog, 21);
  const int32_t y = h + S(dialog, 50);
  const int32_t y2 = y + h + S(dialog, 19);
  struct Group {
    int32_t group, video, audioLabel, audio, applicationLabel, application;
  } groups[] = {{229, 223, 235, 224, 236, 225}, {230, 220, 232, 221, 233, 222}};
  for (const Group& g : groups) {
    Place(Control(dialog, g.video), S(dialog, 9), S(dialog, 31), listWidth, h);
    Place(Control(dialog, g.audioLabel), S(dialog, 9), y - S(dialog, 16), S(dialog, 40),
          S(dialog, 20));
    Place(Control(dialog, g.audio), S(dialog, 9), y, listWidth, h);
    Place(Control(dialog, g.applicationLabel), S(dialog, 9), y2 - S(dialog, 16), S(dialog, 80),
          S(dialog, 20));
    Place(Control(dialog, g.application), S(dialog, 9), y2, listWidth, h);
  }
  // Each list keeps a copy of its control's rectangle, so this must follow the placing above.
  for (JexStatisticsDialogList& list : dialog->lists) {
    const JexStatisticsDialogControl* c = Control(dialog, list.id);
    if (c) list.rect = c->rect;
  }
}

// Shows bit/s as whole kbit/s, rounded down: 1499999 becomes "1499". The largest uint32_t divided
// by 1000 is 4294967, so the cast to int32_t cannot overflow. The caller holds the lock.
void SetFigure(JexStatisticsDialog* dialog, int32_t id, uint32_t bitRate) {
  JexStatisticsDialogControl* c = Control(dialog, id);
  if (c) snprintf(c->text, sizeof(c->text), "%i", (int32_t)(bitRate / 1000));
}

// Rows written by the refresh so far, per list.
struct Fill {
  JexStatisticsDialog* dialog;
  uint32_t written[JEX_STATISTICSDIALOG_LISTS];
  bool decoders;
};

// Passing null to a "%s" conversion is undefined, so texts from the source go through here first.
const char* Text(const char* s) { return s ? s : ""; }

void Cell(JexStatisticsDialogRow* row, uint32_t column, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Formats into a larger buffer first and then cuts to the cell, so that the cut can be moved back
// to a character boundary.
void Cell(JexStatisticsDialogRow* row, uint32_t column, const char* format, ...) {
  char text[80];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  // At most 50 characters, never cutting a UTF-8 sequence.
  size_t n = strlen(text);
  // If byte 50 is a UTF-8 continuation byte, the cut backs up to that character's lead byte and
  // drops the whole character. A three-byte character in bytes 49 to 51 leaves 49 bytes of text.
  if (n >= JEX_STATISTICSDIALOG_CELL) {
    n = JEX_STATISTICSDIALOG_CELL - 1;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
  }
  memcpy(row->cells[column], text, n);
  row->cells[column][n] = 0;
}

// Writes the cells from left to right with c as the running column, so the order of the calls is
// the column order. The four paths write 4 and 9 cells for audio and video encoders, 7 and 10 for
// audio and video decoders; application streams take the video paths.
void FillRow(JexStatisticsDialogRow* row, const JexStatisticsDialogStream* s, bool decoder) {
  // The slot may hold a row of an earlier refresh, and a cell that is skipped below has to read as
  // empty.
  memset(row, 0, sizeof(*row));
  const bool audio = s->kind == JEX_STATISTICSDIALOG_AUDIO;
  const bool hasCodec = s->codecName && *s->codecName;
  uint32_t c = 0;
  if (decoder) Cell(row, c++, "%s", Text(s->participantName));
  if (decoder && audio) {
    Cell(row, c++, "%s", Text(s->sourceName));
  } else {
    Cell(row, c++, "%s (%s)", Text(s->sourceName), Text(s->streamName));
  }
  Cell(row, c++, "%s", Text(s->codecName));
  const int32_t kbps = (int32_t)(s->bitRate / 1000);
  // The counts are unsigned, so the comparison prevents a wrap to a huge number. 5 out of order
  // with 2 recovered gives 3; 2 with 5 gives 0.
  const uint64_t reordered = s->packetsReceivedOutOfOrder > s->packetsRecovered
                                 ? s->packetsReceivedOutOfOrder - s->packetsRecovered
                                 : 0;
  // The fraction is in units of 1/2^32, so 0x40000000 is shown as 25.0 percent.
  const double lost = (double)s->lostFraction / 4294967296.0 * 100.0;
  if (audio) {
    if (hasCodec) {
      Cell(row, c, "%i/%i", s->clockRate, s->channels);
    }
    // Steps on even when the cell was left empty for want of a codec; otherwise the later values
    // would slide one column to the left.
    c++;
    if (decoder) {
      Cell(row, c++, "%.1f/%i", lost, s->concealed);
      Cell(row, c++, "%i", (int32_t)reordered);
    }
    Cell(row, c++, "%i", kbps);
    return;
  }
  Cell(row, c++, "%i x %i", s->width, s->height);
  if (!decoder) {
    Cell(row, c++, "%i/%i", s->sampledFrameRate, s->encodedFrameRate);
    Cell(row, c++, "%i/%i", s->firCount, s->nackCount);
    Cell(row, c++, "%i", s->intraFrames);
    // Whole milliseconds; a round trip measured below one reads 1, so that
    // 0 is left to the stream that has none.
    int64_t rtt = s->roundTripNs <= 0 ? 0 : s->roundTripNs < 1000000 ? 1 : s->roundTripNs / 1000000;
    // Milliseconds are rounded down from one upwards: 400000 ns shows 1, 2700000 ns shows 2.
    Cell(row, c++, "%i", (int32_t)rtt);
    Cell(row, c++, "%i", kbps);
    Cell(row, c++, "%i/%i", s->spatialLayers, s->temporalLayers);
    return;
  }
  Cell(row, c++, "%i/%i/%i", s->receivedFrameRate, s->decodedFrameRate, s->displayedFrameRate);
  Cell(row, c++, "%i/%i", s->firCount, s->nackCount);
  Cell(row, c++, "%.1f/%i", lost, s->concealed);
  Cell(row, c++, "%i", (int32_t)reordered);
  Cell(row, c++, "%i", kbps);
  Cell(row, c++, "%i", s->fecRecovered);
}

// Callback that the source runs for each stream. It takes the lock for one row at a time, so the
// source's own work between two calls runs without it, and a reader may see new rows above old
// ones until the refresh ends.
void AddStream(void* sink, const JexStatisticsDialogStream* stream) {
  auto* fill = static_cast<Fill*>(sink);
  // Keeps index within the six lists: kinds 0 to 2 map to 0 to 2 for encoders and to 3 to 5 for
  // decoders. Audio (1) from a decoder lands in list 4.
  if (stream->kind < 0 || stream->kind > 2) return;
  const uint32_t index = (uint32_t)stream->kind + (fill->decoders ? 3 : 0);
  JexStatisticsDialog* dialog = fill->dialog;
  JexStatisticsDialogList& list = dialog->lists[index];
  uint32_t& written = fill->written[index];
  Locked locked(&dialog->lock);
  // Grows from 4 rows to 8, 16 and so on. The new block is allocated before the old one is given
  // up, so a failed allocation leaves the list as it was.
  if (written == list.rowCapacity) {
    const uint32_t capacity = list.rowCapacity ? list.rowCapacity * 2 : 4;
    auto* rows = (JexStatisticsDialogRow*)JexAllocatorAllocate(
        dialog->allocator, sizeof(JexStatisticsDialogRow) * capacity);
    if (!rows) return;  // the row is left out of this refresh
    if (list.rowCount) memcpy(rows, list.rows, sizeof(JexStatisticsDialogRow) * list.rowCount);
    // The allocator is told the size of the old block, so this must come before rowCapacity
    // changes.
    if (list.rows) {
      JexAllocatorDeallocate(dialog->allocator, list.rows,
                             sizeof(JexStatisticsDialogRow) * list.rowCapacity);
    }
    list.rows = rows;
    list.rowCapacity = capacity;
  }
  FillRow(&list.rows[written], stream, fill->decoders);
  written++;
  // The count never shrinks here. If the last refresh left 5 rows and this one has written 2, it
  // stays 5, and the refresh cuts it at the end.
  list.rowCount = std::max(list.rowCount, written);
}

// Decoded rows come participant by participant, sorted by name (bytes).
void SortDecoders(JexStatisticsDialog* dialog) {
  // Starts at the first decoder list; encoder rows keep the source's order. The sort is stable, so
  // streams with the same participant name also stay in the order the source gave. Called with the
  // lock held.
  for (uint32_t index = 3; index < JEX_STATISTICSDIALOG_LISTS; index++) {
    JexStatisticsDialogList& list = dialog->lists[index];
    std::stable_sort(list.rows, list.rows + list.rowCount,
                     [](const JexStatisticsDialogRow& a, const JexStatisticsDialogRow& b) {
                       return strcmp(a.cells[0], b.cells[0]) < 0;
                     });
  }
}

// Thread body. The flag is copied under the lock and the lock is left before the refresh, because
// the refresh calls the source. A show or hide that comes during the refresh is not lost: its
// semaphore release ends the following wait, and the loop reads the flag again.
void* StatisticsDialogThread(JexThread*, void* argument) {
  auto* dialog = static_cast<JexStatisticsDialog*>(argument);
  while (!dialog->stop.load()) {
    JexCriticalSectionEnter(&dialog->lock);
    const bool shown = dialog->shown;
    JexCriticalSectionLeave(&dialog->lock);
    if (shown) JexStatisticsDialogRefresh_(dialog);
    // The timer: a second, or until a show, hide or stop wakes it.
    JexSemaphoreWaitTimeout(&dialog->wake, shown ? 1000000000 : INT64_MAX);
  }
  return nullptr;
}

}  // namespace

JexStatisticsDialog* JexStatisticsDialogConstruct(JexStatisticsDialog* dialog,
                                                  const JexStatisticsDialogSource* source,
                                                  float scale, JexAllocator* allocator) {
  memset((void*)dialog, 0, sizeof(*dialog));
  // The atomic needs a proper construction after the raw memset, before any thread reads it.
  new (&dialog->stop) std::atomic<bool>(false);
  dialog->source = *source;
  dialog->allocator = allocator;
  // Zero, a negative value and NaN all fail the comparison and fall back to 1.
  dialog->scale = scale > 0 ? scale : 1.0f;
  for (const ControlSpec& spec : kControls) {
    JexStatisticsDialogControl& c = dialog->controls[dialog->controlCount++];
    c.id = spec.id;
    c.parent = spec.parent;
    c.className = spec.className;
    snprintf(c.text, sizeof(c.text), "%s", spec.text);
    Place(&c, S(dialog, spec.x), S(dialog, spec.y), S(dialog, spec.w), S(dialog, spec.h));
  }
  // Ties list indices to control ids, columns and column counts. The order must match the
  // JEX_STATISTICSDIALOG_* list indices, because AddStream computes an index from the kind and
  // never looks at the id.
  const struct {
    int32_t id;
    const JexStatisticsDialogColumn* columns;
    uint32_t count;
  } lists[JEX_STATISTICSDIALOG_LISTS] = {
      {223, kVideoEncoderColumns, 9}, {224, kAudioEncoderColumns, 4},
      {225, kVideoEncoderColumns, 9}, {220, kVideoDecoderColumns, 10},
      {221, kAudioDecoderColumns, 7}, {222, kVideoDecoderColumns, 10}};
  for (uint32_t i = 0; i < JEX_STATISTICSDIALOG_LISTS; i++) {
    dialog->lists[i].id = lists[i].id;
    dialog->lists[i].columns = lists[i].columns;
    dialog->lists[i].columnCount = lists[i].count;
  }
  // 431 x 300 dialog units, then 28 units lower, laid out at once.
  dialog->width = (int32_t)(431 * kUnitX * dialog->scale);
  // At scale 1 the window is 646 pixels wide (646.5 cut) and 487 - 28 = 459 high.
  dialog->height = (int32_t)(300 * kUnitY * dialog->scale) - S(dialog, 28);
  // Needs the controls and the list ids set above, since it finds each list's control by id. No
  // lock is needed yet, as the thread does not exist.
  LayOut(dialog);
  if (!JexCriticalSectionConstruct(&dialog->lock)) return nullptr;
  if (!JexSemaphoreConstructWithCount(&dialog->wake, 0, 1)) goto noSemaphore;
  if (!JexThreadConstruct(&dialog->thread, "StatisticsDialog", JexThreadGetNormalPriority(),
                          nullptr, StatisticsDialogThread, dialog)) {
    goto noThread;
  }
  // Last step, because the thread uses the lock, the semaphore and the model as soon as it runs.
  // The labels below undo the earlier steps in reverse order; no rows exist yet that would need
  // freeing.
  if (!JexThreadStart(&dialog->thread)) goto noStart;
  return dialog;
noStart:
  JexThreadDestruct(&dialog->thread);
noThread:
  JexSemaphoreDestruct(&dialog->wake);
noSemaphore:
  JexCriticalSectionDestruct(&dialog->lock);
  JEX_LOG_ERROR(JexUiGetCategory(), "The statistics window's thread did not start");
  return nullptr;
}

void JexStatisticsDialogDestruct(JexStatisticsDialog* dialog) {
  // The flag is set before the release, so the woken thread sees it and leaves its loop. In the
  // other order it could wake, miss the flag and go back to a wait with no practical end while a
  // hidden window's owner blocks in the join.
  dialog->stop.store(true);
  JexSemaphoreRelease(&dialog->wake);
  JexThreadJoin(&dialog->thread);
  JexThreadDestruct(&dialog->thread);
  // Comes after the join, so the thread can no longer call into the source. The rows, the
  // semaphore and the lock are also torn down only after that point.
  if (dialog->source.release) dialog->source.release(dialog->source.context);
  for (JexStatisticsDialogList& list : dialog->lists) {
    if (list.rows) {
      JexAllocatorDeallocate(dialog->allocator, list.rows,
                             sizeof(JexStatisticsDialogRow) * list.rowCapacity);
    }
  }
  JexSemaphoreDestruct(&dialog->wake);
  JexCriticalSectionDestruct(&dialog->lock);
}

// Sets the flag first and wakes second, so the woken thread finds the window shown and refreshes
// at once. Calling it on a window already shown brings the next refresh forward.
void JexStatisticsDialogShow(JexStatisticsDialog* dialog) {
  {
    Locked locked(&dialog->lock);
    dialog->shown = true;
  }
  JexSemaphoreRelease(&dialog->wake);
}

// The wake moves the thread from its one-second wait to the unlimited one. A refresh already
// running still completes, and the rows and figures stay in the model.
void JexStatisticsDialogHide(JexStatisticsDialog* dialog) {
  {
    Locked locked(&dialog->lock);
    dialog->shown = false;
  }
  JexSemaphoreRelease(&dialog->wake);
}

// A rejected size changes nothing. Size and places change under one hold of the lock, so a reader
// that takes it sees them agree.
bool JexStatisticsDialogResize(JexStatisticsDialog* dialog, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  Locked locked(&dialog->lock);
  dialog->width = width;
  dialog->height = height;
  LayOut(dialog);
  return true;
}

bool JexStatisticsDialogGetSize(JexStatisticsDialog* dialog, int32_t* width, int32_t* height) {
  Locked locked(&dialog->lock);
  *width = dialog->width;
  *height = dialog->height;
  return true;
}

// Reads the source without the lock and takes it only to store results: once for the figures, once
// per row, and once to finish the lists.
void JexStatisticsDialogRefresh_(JexStatisticsDialog* dialog) {
  JexStatisticsDialogBandwidth b;
  // b is uninitialised and is read only after the source reports success, so a source that returns
  // true must have filled every field.
  if (dialog->source.readBandwidth && dialog->source.readBandwidth(dialog->source.context, &b)) {
    Locked locked(&dialog->lock);
    const struct {
      int32_t id;
      uint32_t value;
    } figures[] = {{201, b.sendVideo},       {202, b.sendAudio},          {203, b.sendApplication},
                   {204, b.sendTotal},       {208, b.sendAvailable},      {210, b.receiveVideo},
                   {211, b.receiveAudio},    {212, b.receiveApplication}, {213, b.receiveTotal},
                   {209, b.receiveAvailable}};
    for (const auto& f : figures) SetFigure(dialog, f.id, f.value);
  }
  Fill fill = {dialog, {}, false};
  if (dialog->source.forEachEncodedStream) {
    dialog->source.forEachEncodedStream(dialog->source.context, AddStream, &fill);
  }
  // Switches AddStream to the decoder lists, so the encoder pass has to be over by now.
  fill.decoders = true;
  if (dialog->source.forEachDecodedStream) {
    dialog->source.forEachDecodedStream(dialog->source.context, AddStream, &fill);
  }
  Locked locked(&dialog->lock);
  // Rows after the last one written go.
  for (uint32_t i = 0; i < JEX_STATISTICSDIALOG_LISTS; i++) {
    // A list that got no stream has a written count of 0 and becomes empty; this also holds when
    // the source has no enumeration function. The memory stays allocated for the next refresh.
    dialog->lists[i].rowCount = fill.written[i];
  }
  // Must follow the trimming, or rows left from the previous refresh would be sorted in among the
  // new ones.
  SortDecoders(dialog);
  // Raised under the same hold of the lock as the trim and sort, so a reader that sees the new
  // count under the lock also sees finished lists.
  dialog->refreshes++;
}

const JexStatisticsDialogControl* JexStatisticsDialogFindControl_(const JexStatisticsDialog* dialog,
                                                                  int32_t id) {
  // The cast only lets the search be shared; Control does not modify the dialog, and the result is
  // const again.
  return Control(const_cast<JexStatisticsDialog*>(dialog), id);
}
