// The room's statistics runs: while media is enabled a timer posts one run
// per statistics interval to the endpoint's worker, which reports the
// endpoint's snapshot with its recorded events to the log-push service;
// and the statistics window's show and hide (its rows come from the
// framework room's sources, zelkaroomstatisticsrows.cpp).
#include <atomic>
#include <cstdio>
#include <mutex>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jextime.h"
#include "jex/ui/jexdialogview.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/core/zelkaevents.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/room/zelkaroomstatisticsrows.h"
#include "jex/zelkaclient/core/zelkastatsjson.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"

namespace {

// Adds the label with the text in its log-hashed form: participant names
// and ids never leave the client in the clear.
bool AddHashed(JexJson* labels, const char* name, const char* text) {
  // Returns false when the string can't be built, hashed or added, and the caller then gives up
  // the whole report. No label is added with the plain text as a fallback.
  JexString hashed;
  if (JexStringConstructDefault(&hashed, labels->allocator) == nullptr) return false;
  bool ok = JexLogHashString(text, &hashed) != nullptr &&
            JexJsonObjectAddString(labels, name, JexStringGetCStr(&hashed));
  JexStringDestruct(&hashed);
  return ok;
}

}  // namespace

// Builds the text that the log-push service receives. The labels and the data are serialised into
// one line of text, which is paired with the time and wrapped as
// {"streams":[{"stream":{"app":"zelka_client"},"values":[[time, line]]}]}. Returns out on success
// and null on failure; out is assigned in the last step.
JexString* ZelkaRoomBuildStatisticsReport(const JexSharedVoidPtr* handle, JexString* out,
                                          const JexJson* stats, const JexJson* clientEvents,
                                          const JexJson* appEvents) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || out == nullptr || stats == nullptr) return nullptr;
  JexAllocator* a = room->allocator;
  JexJson labels, data, line, values, pair, stream, app, streams, top;
  JexJson* built[] = {&labels, &data, &line, &values, &pair, &stream, &app, &streams, &top};
  bool ok = JexJsonConstructObject(&labels, a) && JexJsonConstructObject(&data, a) &&
            JexJsonConstructObject(&line, a) && JexJsonConstructArray(&values, a) &&
            JexJsonConstructArray(&pair, a) && JexJsonConstructObject(&stream, a) &&
            JexJsonConstructObject(&app, a) && JexJsonConstructArray(&streams, a) &&
            JexJsonConstructObject(&top, a);
  JexRoomImpl* framework = JexRoomImplOf(&room->jexRoom);
  if (ok && framework != nullptr) {
    // Held while the labels are made, because JexStringGetCStr points into strings that belong to
    // the framework room.
    jexroom::Lock lock(framework);
    ok = JexJsonObjectAddString(&labels, "ClientRouterName",
                                JexStringGetCStr(&framework->reflector.reflector)) &&
         JexJsonObjectAddString(&labels, "ClientConferenceId",
                                JexStringGetCStr(&framework->reflector.id));
  }
  JexSharedVoidPtr local;
  // A missing local participant isn't a failure: the report then goes without the two participant
  // labels. A participant that was found comes with a reference, which is released once its labels
  // are added.
  if (ok && ZelkaRoomGetLocalParticipant_(handle, &local)) {
    ok = AddHashed(&labels, "ClientParticipantId", ZelkaParticipantGetId(&local)) &&
         AddHashed(&labels, "ClientParticipantName", ZelkaParticipantGetName(&local));
    JexSharedVoidPtrDestruct(&local);
  }
  JexString lineText, result;
  bool texts = JexStringConstructDefault(&lineText, a) != nullptr;
  texts = JexStringConstructDefault(&result, a) != nullptr && texts;
  char now[24];
  // The time is written as text because both entries of the pair are strings. A 64-bit number
  // takes at most 20 characters with its sign, so 24 bytes hold it with the ending zero.
  snprintf(now, sizeof now, "%lld", (long long)JexTimeGetCurrentSystemTime());
  // Works from the inside out: a part is filled before it is added to its parent, and the line is
  // serialised before its text goes into the pair. The first failure stops the chain. Null event
  // lists leave their fields out without failing the report.
  ok = ok && texts && JexJsonObjectAddString(&labels, "EventType", "BinaryClientStats") &&
       JexJsonObjectAdd(&data, "stats", stats) &&
       (clientEvents == nullptr || JexJsonObjectAdd(&data, "client_events", clientEvents)) &&
       (appEvents == nullptr || JexJsonObjectAdd(&data, "app_events", appEvents)) &&
       JexJsonObjectAdd(&line, "labels", &labels) && JexJsonObjectAdd(&line, "data", &data) &&
       JexJsonSerialize(&line, &lineText) && JexJsonArrayAppendString(&pair, now) &&
       JexJsonArrayAppendString(&pair, JexStringGetCStr(&lineText)) &&
       JexJsonArrayAppend(&values, &pair) && JexJsonObjectAddString(&app, "app", "zelka_client") &&
       JexJsonObjectAdd(&stream, "stream", &app) && JexJsonObjectAdd(&stream, "values", &values) &&
       JexJsonArrayAppend(&streams, &stream) && JexJsonObjectAdd(&top, "streams", &streams) &&
       JexJsonSerialize(&top, &result) && JexStringAssign(out, &result) != nullptr;
  if (texts) {
    JexStringDestruct(&lineText);
    JexStringDestruct(&result);
  }
  for (JexJson* j : built) JexJsonDestruct(j);
  return ok ? out : nullptr;
}

// ---------------------------------------------------------------------------
// The window

namespace {

// Every room's statistics window is opened, resized, closed and freed under
// one lock (diagnostics, rarely used); the dialog's own thread and the
// window's drawing never take it.
std::mutex g_statisticsDialogs;

constexpr float kStatisticsScale = 1.0f;

}  // namespace

// What a room keeps for its statistics window. The dialog's source points at jexRoom inside this
// record, and the window draws from dialog inside it, so the record must stay at one address and
// both users must be gone before it is freed.
struct ZelkaRoomStatisticsDialog {
  JexStatisticsDialog dialog;
  JexSharedPtr jexRoom;     // the source's reference to the framework room
  JexDialogWindow* window;  // while shown
  JexAllocator* allocator;
};

namespace {

// The figures of the framework room's media session (it lives as long as
// the framework room the source holds).
bool ReadRoomBandwidth(void* context, JexStatisticsDialogBandwidth* out) {
  // The context is the address of the record's jexRoom, set in ZelkaRoomBuildStatisticsDialog_.
  JexRoomImpl* framework = JexRoomImplOf(static_cast<const JexSharedPtr*>(context));
  JexClientMediaSession* s = framework != nullptr ? framework->mediaSession : nullptr;
  // Without a media session there are no figures; false is returned and out is left as it came.
  if (s == nullptr) return false;
  // Source types: 2 interactive video, 0 interactive audio, 3 sharing.
  out->sendVideo = JexClientMediaSessionGetSendRate(s, 2);
  out->sendAudio = JexClientMediaSessionGetSendRate(s, 0);
  out->sendApplication = JexClientMediaSessionGetSendRate(s, 3);
  out->sendTotal = JexClientMediaSessionGetTotalSendRate(s);
  out->sendAvailable = JexClientMediaSessionGetLocalAbaRate(s);
  out->receiveVideo = JexClientMediaSessionGetReceiveRate(s, 2);
  out->receiveAudio = JexClientMediaSessionGetReceiveRate(s, 0);
  out->receiveApplication = JexClientMediaSessionGetReceiveRate(s, 3);
  out->receiveTotal = JexClientMediaSessionGetTotalReceiveRate(s);
  out->receiveAvailable = JexClientMediaSessionGetRemoteAbaRate(s);
  return true;
}

void ReleaseRoomSource(void*) {}  // the record's reference goes with the record

// The model is the dialog address that OpenStatisticsWindow gives to the window, so the window
// must be closed before that dialog is destructed.
bool DrawStatistics(void* model, JexDialogView* view) {
  return JexStatisticsDialogDraw(static_cast<JexStatisticsDialog*>(model), view, nullptr);
}

// The caller must hold g_statisticsDialogs. Without a window it does nothing, and it clears the
// pointer after freeing, so a second call is harmless.
void CloseStatisticsWindow(ZelkaRoomStatisticsDialog* d) {
  if (d->window == nullptr) return;
  JexDialogWindowClose(d->window);
  JexAllocatorDeallocate(d->allocator, d->window, sizeof(JexDialogWindow));
  d->window = nullptr;
}

// The caller must hold g_statisticsDialogs. A window that is still open is left alone. When a step
// fails d->window stays null, so a later show can try again.
void OpenStatisticsWindow(ZelkaRoomStatisticsDialog* d) {
  if (d->window != nullptr && JexDialogWindowIsOpen(d->window)) return;
  CloseStatisticsWindow(d);  // one its user closed opens again
  int32_t width = 0, height = 0;
  if (!JexStatisticsDialogGetSize(&d->dialog, &width, &height)) return;
  auto* window =
      static_cast<JexDialogWindow*>(JexAllocatorAllocate(d->allocator, sizeof(JexDialogWindow)));
  if (window == nullptr) return;
  // The record is handed to d only after the window has opened; until then this function owns it
  // and frees it on failure. A non-null d->window therefore stands for a window that was opened.
  if (JexDialogWindowOpen(window, "Client Statistics", width, height, DrawStatistics, &d->dialog,
                          d->allocator) == nullptr) {
    JexAllocatorDeallocate(d->allocator, window, sizeof(JexDialogWindow));
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "The statistics window shows no window of its own");
    return;
  }
  d->window = window;
}

}  // namespace

// Builds the record once per room, with no window yet; a call for a room that has one returns at
// once. Failure leaves room->statisticsDialog null, which the other functions here accept as
// having nothing to show.
void ZelkaRoomBuildStatisticsDialog_(ZelkaRoomImpl* room) {
  std::lock_guard<std::mutex> hold(g_statisticsDialogs);
  if (room->statisticsDialog != nullptr) return;
  auto* d = static_cast<ZelkaRoomStatisticsDialog*>(
      JexAllocatorAllocate(room->allocator, sizeof(ZelkaRoomStatisticsDialog)));
  if (d == nullptr) return;
  // The storage comes raw from the allocator, so the pointer is cleared by hand;
  // CloseStatisticsWindow tests it and would otherwise act on a leftover value.
  d->window = nullptr;
  d->allocator = room->allocator;
  // The record holds its own reference to the framework room, so the source's readers have a valid
  // one for as long as the dialog exists.
  JexSharedPtrConstructCopy(&d->jexRoom, &room->jexRoom);
  const JexStatisticsDialogSource source = {.context = &d->jexRoom,
                                            .readBandwidth = ReadRoomBandwidth,
                                            .forEachEncodedStream = ZelkaRoomForEachSentStream_,
                                            .forEachDecodedStream = ZelkaRoomForEachReceivedStream_,
                                            .release = ReleaseRoomSource};
  if (JexStatisticsDialogConstruct(&d->dialog, &source, kStatisticsScale, room->allocator) ==
      nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "No statistics window for room %p", (void*)room);
    // Undoes the steps above in reverse: first the reference, then the memory.
    JexSharedPtrDestruct(&d->jexRoom);
    JexAllocatorDeallocate(room->allocator, d, sizeof(ZelkaRoomStatisticsDialog));
    return;
  }
  // Published last, so code that finds the pointer under the lock finds a finished record.
  room->statisticsDialog = d;
}

// Takes the record out of the room and closes its window under the lock, then tears the dialog
// down outside it. Joining the thread can take time, and other rooms' windows share the same lock.
void ZelkaRoomFreeStatisticsDialog_(ZelkaRoomImpl* room) {
  ZelkaRoomStatisticsDialog* d;
  {
    std::lock_guard<std::mutex> hold(g_statisticsDialogs);
    d = room->statisticsDialog;
    // Once this is null, show, hide and resize no longer find the record, so the code after the
    // lock has it to itself.
    room->statisticsDialog = nullptr;
    if (d != nullptr) CloseStatisticsWindow(d);
  }
  if (d == nullptr) return;
  JexStatisticsDialogDestruct(&d->dialog);  // joins its thread
  // Only after the dialog's thread has been joined, since the source's readers use this reference.
  JexSharedPtrDestruct(&d->jexRoom);
  JexAllocatorDeallocate(d->allocator, d, sizeof(ZelkaRoomStatisticsDialog));
}

// The lock covers the lookup, not the use of the result: the pointer is valid until
// ZelkaRoomFreeStatisticsDialog_ runs for this room.
JexStatisticsDialog* ZelkaRoomGetStatisticsDialog_(ZelkaRoomImpl* room) {
  std::lock_guard<std::mutex> hold(g_statisticsDialogs);
  return room->statisticsDialog != nullptr ? &room->statisticsDialog->dialog : nullptr;
}

// The same rule holds here, and hiding the dialog also ends the pointer's life, as it frees the
// window. Null means no dialog or no window.
JexDialogWindow* ZelkaRoomGetStatisticsWindow_(ZelkaRoomImpl* room) {
  std::lock_guard<std::mutex> hold(g_statisticsDialogs);
  return room->statisticsDialog != nullptr ? room->statisticsDialog->window : nullptr;
}

void ZelkaRoomShowStatisticsDialog(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  int32_t built = ZELKA_ROOMSTATISTICSWINDOW_Hidden;
  if (room == nullptr) return;
  // Moves Hidden to Shown and leaves other states alone. In state None the next test returns and
  // nothing opens. If the state is Shown already the call goes on, so a window that its user
  // closed is opened again.
  room->statisticsWindow.compare_exchange_strong(built, ZELKA_ROOMSTATISTICSWINDOW_Shown);
  if (room->statisticsWindow.load() != ZELKA_ROOMSTATISTICSWINDOW_Shown) return;
  std::lock_guard<std::mutex> hold(g_statisticsDialogs);
  if (ZelkaRoomStatisticsDialog* d = room->statisticsDialog) {
    JexStatisticsDialogShow(&d->dialog);
    OpenStatisticsWindow(d);
  }
}

void ZelkaRoomHideStatisticsDialog(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  int32_t shown = ZELKA_ROOMSTATISTICSWINDOW_Shown;
  if (room == nullptr) return;
  // Moves only Shown to Hidden; a room in state None stays in None and can't become showable
  // through a hide. Closing and hiding below run whatever the result, and do little when there is
  // no window.
  room->statisticsWindow.compare_exchange_strong(shown, ZELKA_ROOMSTATISTICSWINDOW_Hidden);
  std::lock_guard<std::mutex> hold(g_statisticsDialogs);
  if (ZelkaRoomStatisticsDialog* d = room->statisticsDialog) {
    // The window goes before its dialog is hidden, the reverse of the order in
    // ZelkaRoomShowStatisticsDialog.
    CloseStatisticsWindow(d);
    JexStatisticsDialogHide(&d->dialog);
  }
}

void ZelkaRoomResizeStatisticsDialog(const JexSharedVoidPtr* handle, int32_t width,
                                     int32_t height) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  // Sizes are taken only while the window is shown; at other times the call changes nothing, not
  // even the stored width and height.
  if (room == nullptr || room->statisticsWindow.load() != ZELKA_ROOMSTATISTICSWINDOW_Shown) return;
  room->statisticsWidth.store(static_cast<double>(width));
  room->statisticsHeight.store(static_cast<double>(height));
  std::lock_guard<std::mutex> hold(g_statisticsDialogs);
  ZelkaRoomStatisticsDialog* d = room->statisticsDialog;
  // The window follows only when the dialog has accepted the new size, so the two don't end up
  // with different sizes.
  if (d == nullptr || !JexStatisticsDialogResize(&d->dialog, width, height)) return;
  if (d->window != nullptr) JexDialogWindowSetSize(d->window, width, height);
}

// ---------------------------------------------------------------------------
// Timer and runs

namespace {

// Runs on the endpoint's worker for a run queued by ZelkaRoomPostStatistics. The weak pointer in
// the bag belongs to this function, which frees it whether or not the run could report.
void Run(JexProperties* bag) {
  void** weak = JexPropertiesGetVoidPtr(bag, "pointer");
  auto* self = weak != nullptr ? static_cast<JexWeakVoidPtr*>(*weak) : nullptr;
  ZelkaRoomStatisticsAsyncRun(self);
  if (self != nullptr) {
    // Read before the destruct, because the allocator that must free the pointer is stored in the
    // pointer itself.
    JexAllocator* allocator = self->allocator;
    JexWeakVoidPtrDestruct(self);
    JexAllocatorDeallocate(allocator, self, sizeof(JexWeakVoidPtr));
  }
}

}  // namespace

// Queues one statistics run on the endpoint's worker. Returns false when the room is null, the
// endpoint is gone or the run couldn't be queued; no run follows then.
bool ZelkaRoomPostStatistics(ZelkaRoomImpl* room) {
  JexSharedVoidPtr endpoint;
  if (room == nullptr ||
      JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) {
    return false;
  }
  // The run holds the room weakly: a room gone meanwhile is skipped.
  auto* self = static_cast<JexWeakVoidPtr*>(
      JexAllocatorAllocate(room->allocator, sizeof(JexWeakVoidPtr)));
  bool queued = false;
  JexProperties bag;
  if (self != nullptr && JexWeakVoidPtrConstructCopy(self, &room->self) != nullptr &&
      JexPropertiesConstruct(&bag, room->allocator) != nullptr) {
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoomPostStatistics");
    // Queued becomes true only if the endpoint accepted the run. That decides who frees the weak
    // pointer.
    queued = e != nullptr && JexPropertiesSetVoidPtr(&bag, "pointer", self, false) &&
             ZelkaEndpointExecuteAsync(e, &Run, &bag);
    JexPropertiesDestruct(&bag);
  }
  // A run that wasn't queued won't reach Run, so the weak pointer is freed here. After a
  // successful queueing it must not be touched, as the worker may already have freed it.
  if (!queued && self != nullptr) {
    JexWeakVoidPtrDestruct(self);
    JexAllocatorDeallocate(room->allocator, self, sizeof(JexWeakVoidPtr));
  }
  JexSharedVoidPtrDestruct(&endpoint);
  return queued;
}

// One tick of the timer: post a run, then start the timer for the next one. The result of the post
// isn't looked at, so a run that couldn't be queued doesn't end the series.
void ZelkaRoomStatisticsTimerCallback(ZelkaRoomImpl* room) {
  JexSharedVoidPtr handle;
  // The strong reference keeps the room alive until the end of the tick. If the room is already
  // going away there is no post and no new start.
  if (JexSharedVoidPtrConstructFromWeakPtr(&handle, &room->self) == nullptr) return;
  ZelkaRoomEventScope scope;
  ZelkaRoomPostStatistics(room);
  ZelkaRoomStatisticsTimer_(room, true);
  JexSharedVoidPtrDestruct(&handle);
}

void ZelkaRoomStatisticsTimer_(ZelkaRoomImpl* room, bool start) {
  if (room == nullptr || room->statisticsTimer == nullptr) return;
  // The living flag matters for ticks that overlap the room's end: their restart does nothing once
  // it is cleared. Stopping works whatever the flag says.
  if (start && room->living.load()) {
    // The rate is in seconds and the timer takes nanoseconds: 10 becomes 10000000000. The LL
    // factor keeps the product in 64 bits; in 32 bits 5 seconds would already overflow.
    JexTimerStart(room->statisticsTimer,
                  (JexTime)ZelkaRoomGetStatisticRate_() * 1000000000LL);
  } else if (!start) {
    JexTimerStop(room->statisticsTimer);
  }
}

// Order matters: the timer is stopped first, then the state goes to None so that a later show
// finds no Hidden to change, and the dialog is freed last.
void ZelkaRoomEndStatistics_(ZelkaRoomImpl* room) {
  ZelkaRoomStatisticsTimer_(room, false);
  room->statisticsWindow.store(ZELKA_ROOMSTATISTICSWINDOW_None);
  ZelkaRoomFreeStatisticsDialog_(room);
}

// Sends the snapshot to the conference, compressed where possible. If compression fails the plain
// JSON goes out under another message name, so the two forms can be told apart. True means that
// one of the two was sent.
bool ZelkaRoomSendConferenceStatistics_(const JexSharedVoidPtr* handle, const JexJson* stats) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || stats == nullptr) return false;
  // Only a user signed in through a session can reach the conference.
  JexUserService* session = ZelkaUserGetActiveSession_(&room->user);
  if (session == nullptr) return false;
  // Only the existence of a session matters here, so the reference that came with it is given back
  // at once.
  JexRefCountRelease(session->refCount);
  JexString text, encoded;
  if (JexStringConstructDefault(&text, room->allocator) == nullptr) return false;
  bool sent = false;
  if (JexJsonSerialize(stats, &text)) {
    // The size only: the snapshot names devices, hosts and the user.
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Client Stats of room %p: %zu bytes of JSON",
                 (void*)room, (size_t)JexStringGetLength(&text));
    // The encoded string is destructed in this branch alone, since it is filled by a successful
    // compression; nothing has constructed it before the call.
    if (ZelkaStatsCompress(JexStringGetCStr(&text), &encoded, room->allocator)) {
      JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Client Stats Compressed from %lu to %lu",
                   (unsigned long)JexStringGetLength(&text),
                   (unsigned long)JexStringGetLength(&encoded));
      sent = ZelkaUserSendStatistics_(&room->user, handle, "client_stats_compressed",
                                      JexStringGetCStr(&encoded));
      JexStringDestruct(&encoded);
    } else {
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Compress Failed");
      sent = ZelkaUserSendStatistics_(&room->user, handle, "client_stats", JexStringGetCStr(&text));
    }
  }
  JexStringDestruct(&text);
  return sent;
}

// One statistics run: checks that the room can report, takes the endpoint's snapshot, sends it to
// the conference, then pushes it with the recorded events to the log service. Returns true only
// when the push succeeded.
bool ZelkaRoomStatisticsAsyncRun(const JexWeakVoidPtr* weakRoom) {
  // Holds the promoted room for the whole run, so the room stays valid through the steps below
  // even if its last other reference goes.
  ZelkaRoomPromoted r(const_cast<JexWeakVoidPtr*>(weakRoom));
  if (r.room == nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Statistics run for a room that is gone");
    return false;
  }
  int32_t state = r.room->state.load();
  // The state is checked here, on the worker, because the room may have left MediaEnabled between
  // the timer's post and this run.
  if (state != ZELKA_ROOMSTATE_MediaEnabled) {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Room state is : %s", ZelkaRoomStateToString(state));
    return false;
  }
  JexSharedVoidPtr local;
  // Only asks whether there is a local participant, so the reference is released straight away;
  // ZelkaRoomBuildStatisticsReport fetches the participant again for its labels.
  if (!ZelkaRoomGetLocalParticipant_(&r.handle, &local)) {
    JEX_LOG_WARNING(
        ZelkaRoomGetLogCategory(),
        "Skip sending statistics data, local participant information is not available.");
    return false;
  }
  JexSharedVoidPtrDestruct(&local);
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &r.room->endpoint) == nullptr) return false;
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoomStatisticsAsyncRun");
  JexAllocator* a = r.room->allocator;
  ZelkaEndpointStats stats;
  JexJson statsJson, library, application;
  JexString report;
  // Filled while the events are turned into JSON and then handed to the push, which ties the
  // events that get cleared to the ones in this report.
  ZelkaEndpointEventsMark mark{};
  // From here there are no early returns. Flags such as this one record what was constructed, and
  // the cleanup at the end tests them, so a failed step skips the later work but not the release
  // of earlier results.
  bool haveStats = e != nullptr && ZelkaEndpointStatsConstructDefault(&stats, a) != nullptr;
  bool ok = haveStats && ZelkaEndpointGetStats_(e, &stats);
  bool arrays = JexJsonConstructArray(&library, a) != nullptr;
  arrays = JexJsonConstructArray(&application, a) != nullptr && arrays;
  bool haveJson = ok && ZelkaEndpointStatsToJson(&stats, &statsJson, a) != nullptr;
  // The result isn't used: the conference and the log service are separate receivers, and a
  // failure with the first doesn't keep the report from the second.
  if (haveJson) ZelkaRoomSendConferenceStatistics_(&r.handle, &statsJson);
  bool haveReport = JexStringConstructDefault(&report, a) != nullptr;
  // Stops at the first failure, so the events are read only when the snapshot's JSON, both arrays
  // and the report string are ready. The push that follows is then skipped, and the recorded
  // events aren't cleared by it.
  ok = haveJson && arrays && haveReport &&
       ZelkaEndpointAnalyticsEventsToJson(e, &library, &application, &mark) &&
       ZelkaRoomBuildStatisticsReport(&r.handle, &report, &statsJson, &library, &application) !=
           nullptr;
  // The push clears the events it carried; a refused one keeps them.
  if (ok) ok = ZelkaEndpointNuvarisSendData(e, JexStringGetCStr(&report), &mark);
  if (haveReport) JexStringDestruct(&report);
  if (haveJson) JexJsonDestruct(&statsJson);
  if (arrays) {
    JexJsonDestruct(&library);
    JexJsonDestruct(&application);
  }
  if (haveStats) ZelkaEndpointStatsDestruct(&stats);
  JexSharedVoidPtrDestruct(&endpoint);
  return ok;
}
