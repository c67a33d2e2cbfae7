// The endpoint object.
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkalog.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <utility>

#include "jex/os/jexgregoriantime.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexos.h"
#include "jex/os/jexprocessor.h"
#include "jex/os/jexpropertyvalue.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstringpair.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkacodecs.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/core/zelkastats.h"
#include "jex/zelkaclient/core/zelkastatsjson.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

// Both executors: one worker, room for 1000 jobs.
const JexSizeT kExecutorCapacity = 1000;

// Table of calls into user objects, null until ZelkaEndpointSetUserOps stores one. While it is
// null the pushes to users do nothing. Only the pointer is kept, so the table must outlive its
// use, and each entry is tested for null before it is called, so a table may be filled in part.
std::atomic<const ZelkaEndpointUserOps*> g_userOps{nullptr};
// One-based number of the construction step that is made to fail. Zero matches no step, because
// the loop in ZelkaEndpointConstruct compares it with i + 1.
std::atomic<int32_t> g_failingStep{0};

// Holds a critical section for the length of a scope, so that early returns release it too. It
// takes any of the endpoint's locks (lock, executorLock, statsLock, locationLock) and does not own
// them. Many functions here open an inner block for it, so that calls out to users and the release
// of old values happen after the lock is left.
struct EndpointHold {
  explicit EndpointHold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~EndpointHold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

// The walk over the user registry. The casts between a node and its link rely on the link being
// the first member of JexListNode.
typedef JexListNode<JexWeakPtr> UserNode;
UserNode* First(JexList* list) { return reinterpret_cast<UserNode*>(list->sentinel.next); }
// The sentinel is a bare link with no element behind it, so this test must come before an element
// is read. In an empty list First already yields the sentinel.
bool AtEnd(JexList* list, UserNode* node) {
  return reinterpret_cast<JexListLink*>(node) == &list->sentinel;
}
UserNode* Next(UserNode* node) { return reinterpret_cast<UserNode*>(node->link.next); }

// ---------------------------------------------------------------------------
// Construction: one ladder of steps, each with its undo.

struct Step {
  // Completes the message "Failed to build the endpoint's %s".
  const char* name;
  // Returning false stops the construction. The undo of that same step is then not run, only those
  // of the steps before it.
  bool (*build)(ZelkaEndpoint* e);
  // Runs only for a step whose build returned true, after the undos of all later steps, so
  // whatever earlier steps made is still there.
  void (*undo)(ZelkaEndpoint* e);
};

// Gives the plain members their starting values and constructs the strings, vectors and the image
// handle empty. It has to be the first step, because later ones fill containers made here, such as
// productInfo and messageClasses.
bool BuildValues(ZelkaEndpoint* e) {
  JexAllocator* a = e->allocator;
  e->rendererType = ZELKA_ENDPOINTRENDERERTYPE_None;
  // The largest value the type holds, so any other size compares as smaller.
  e->smallestWindowSize = UINT64_MAX;
  e->haveLargerWindows = false;
  e->mediaMode = 0;
  for (int64_t& t : e->milestones) t = 0;
  // A negative send limit means that none is set: ZelkaEndpointGetStats_ reports -1 as 0.
  e->maxSendBitRate = -1;
  e->maxReceiveBitRate = -1;
  e->cpuTradeOffProfile = 1;  // Medium
  e->maxEncodePixelRateInitial = 0;
  e->locationSet = e->poolSet = false;
  e->latitudeMinutes = e->longitudeMinutes = 0;
  e->rawMessages = false;
  e->dropWhiteboardMessages = false;
  e->disableVideoOnLowBandwidth = false;
  e->lowBandwidthVideoOff = false;
  const uint32_t lowBandwidth[5] = {30, 5, 200, 0, 3};
  // The byte count comes from the local array, so the member must keep room for at least these
  // five values.
  memcpy(e->lowBandwidth, lowBandwidth, sizeof(lowBandwidth));
  // The TURN server's certificate is checked unless the application says
  // otherwise.
  e->turnCertificateRequired = true;
  JexSharedVoidPtrConstructDefault(&e->overlayImage);
  JexStringConstructDefault(&e->endpointId, a);
  JexStringConstructDefault(&e->applicationTag, a);
  JexStringConstructDefault(&e->conferenceNumber, a);
  JexStringConstructDefault(&e->pool, a);
  JexStringConstructDefault(&e->turnServer, a);
  JexStringConstructDefault(&e->statsText, a);
  JexVectorStringPairConstructDefault(&e->productInfo, a);
  JexVectorStringPairConstructDefault(&e->productFeatures, a);
  JexVectorStringConstructDefault(&e->messageClasses, a);
  return true;
}
// Releases in the reverse order of BuildValues. A string, vector or handle added there needs its
// release here as well, or it leaks when the endpoint goes away or a later step fails.
void UndoValues(ZelkaEndpoint* e) {
  JexVectorStringDestruct(&e->messageClasses);
  JexVectorStringPairDestruct(&e->productFeatures);
  JexVectorStringPairDestruct(&e->productInfo);
  JexStringDestruct(&e->statsText);
  JexStringDestruct(&e->turnServer);
  JexStringDestruct(&e->pool);
  JexStringDestruct(&e->conferenceNumber);
  JexStringDestruct(&e->applicationTag);
  JexStringDestruct(&e->endpointId);
  JexSharedVoidPtrDestruct(&e->overlayImage);
}

bool BuildProductInfo(ZelkaEndpoint* e) {
  return ZelkaProductInfoAddDefaultOs(&e->productInfo, e->allocator);
}
// Only empties the list. The vector itself belongs to the "values" step and is destructed by
// UndoValues, which runs after this.
void UndoProductInfo(ZelkaEndpoint* e) { JexVectorStringPairClear(&e->productInfo); }

// Makes the user registry together with the lock that guards it. The registry holds weak
// references, so being listed does not keep a user alive.
bool BuildLock(ZelkaEndpoint* e) {
  if (JexCriticalSectionConstruct(&e->lock) == nullptr) return false;
  JexListWeakVoidPtrConstructDefault(&e->users, e->allocator);
  return true;
}
void UndoLock(ZelkaEndpoint* e) {
  JexListWeakVoidPtrDestruct(&e->users);
  JexCriticalSectionDestruct(&e->lock);
}

// Makes executorLock and the stop flag along with the energy executor. The same lock and flag also
// gate posts to the general executor, which is built in a later step.
bool BuildEnergyExecutor(ZelkaEndpoint* e) {
  if (JexCriticalSectionConstruct(&e->executorLock) == nullptr) return false;
  e->executorStopped = false;
  if (ZelkaExecutorConstruct(&e->energyExecutor, 1, kExecutorCapacity, e->allocator) != nullptr)
    return true;
  // This step's undo does not run when its build fails, so the lock made a few lines above has to
  // be released here.
  JexCriticalSectionDestruct(&e->executorLock);
  return false;
}
// When the whole endpoint is destructed, Destruct has already swapped the executor out, so this
// releases an empty pointer. When construction fails at a later step, this is where the executor
// is really released.
void UndoEnergyExecutor(ZelkaEndpoint* e) {
  JexSharedPtrDestruct(&e->energyExecutor);  // empty after Disable: nothing to stop twice
  JexCriticalSectionDestruct(&e->executorLock);
}

bool BuildExecutor(ZelkaEndpoint* e) {
  return ZelkaExecutorConstruct(&e->executor, 1, kExecutorCapacity, e->allocator) != nullptr;
}
void UndoExecutor(ZelkaEndpoint* e) { JexSharedPtrDestruct(&e->executor); }

// Builds statsLock, the cached statistics and the event object as one step. If the event object
// cannot be made, the other two are released here in reverse order, since UndoStatistics will not
// run.
bool BuildStatistics(ZelkaEndpoint* e) {
  if (JexCriticalSectionConstruct(&e->statsLock) == nullptr) return false;
  ZelkaEndpointStatsConstructDefault(&e->stats, e->allocator);
  if (ZelkaEndpointEventsConstructDefault(&e->events, e->allocator) != nullptr) return true;
  ZelkaEndpointStatsDestruct(&e->stats);
  JexCriticalSectionDestruct(&e->statsLock);
  return false;
}
void UndoStatistics(ZelkaEndpoint* e) {
  ZelkaEndpointEventsDestruct(&e->events);
  ZelkaEndpointStatsDestruct(&e->stats);
  JexCriticalSectionDestruct(&e->statsLock);
}

// Seeds the lists that applications can extend later. Because this class is present from the
// start, ZelkaEndpointAddMessageClass returns false for the same name.
bool BuildMessageClasses(ZelkaEndpoint* e) {
  return JexVectorStringAddCStr(&e->messageClasses, "MSGCLASS_TORVEN", false) &&
         JexVectorStringPairPushBackCStr(&e->productFeatures, "LectureMode", "Enable",
                                         e->allocator);
}
// Empties both lists but leaves them constructed, because UndoValues destructs them afterwards.
void UndoMessageClasses(ZelkaEndpoint* e) {
  JexVectorStringClear(&e->messageClasses);
  JexVectorStringPairClear(&e->productFeatures);
}

bool BuildInterfaces(ZelkaEndpoint* e) {
  return ZelkaEndpointInterfacesConstruct(&e->interfaces, e, e->allocator) != nullptr;
}
void UndoInterfaces(ZelkaEndpoint* e) { ZelkaEndpointInterfacesDestruct(&e->interfaces); }

// Constructs out as a copy of list (empty for a null list); false (out
// constructed empty) when the copy fails.
bool CopyCodecs(JexVector<JexSharedPtr>* out, const JexVector<JexSharedPtr>* list,
                JexAllocator* allocator) {
  // A null list is a valid request for an empty one. A failed copy also ends with an empty list,
  // and the return value tells the two apart: true for null, false for the failure. Either way out
  // is constructed, and the caller must destruct it.
  if (list != nullptr && ZelkaCodecListCopy(out, list)) return true;
  ZelkaCodecListConstruct(out, allocator);
  return list == nullptr;
}

// Detection starts switched off. The locationDetection flag made here is what makes the start and
// stop functions harmless to call twice.
bool BuildLocation(ZelkaEndpoint* e) {
  if (JexCriticalSectionConstruct(&e->locationLock) == nullptr) return false;
  JexLocationManagerConstruct(&e->locationManager, nullptr, e->allocator);
  e->locationDetection = false;
  return true;
}
// Detection is stopped before its manager and lock are destructed, because the stop call uses
// both. It returns at once when detection was never started.
void UndoLocation(ZelkaEndpoint* e) {
  ZelkaEndpointStopLocationDetection(e);
  JexLocationManagerDestruct(&e->locationManager);
  JexCriticalSectionDestruct(&e->locationLock);
}

bool BuildCodecs(ZelkaEndpoint* e) {
  ZelkaCodecListConstruct(&e->offeredVideo, e->allocator);
  ZelkaCodecListConstruct(&e->offeredAudio, e->allocator);
  return ZelkaCodecListBuildVideo(&e->offeredVideo, e->allocator) &&
         ZelkaCodecListBuildAudio(&e->offeredAudio, true, e->allocator);
}
void UndoCodecs(ZelkaEndpoint* e) {
  ZelkaCodecListDestruct(&e->offeredAudio);
  ZelkaCodecListDestruct(&e->offeredVideo);
}

// The monitor is constructed and started in one step. When the start fails, the constructed
// monitor is destructed here, since the undo is not run for a failed build.
bool BuildCpuMonitor(ZelkaEndpoint* e) {
  if (JexCpuUtilizationConstructDefault(&e->cpuMonitor) == nullptr) return false;
  if (JexCpuUtilizationStart(&e->cpuMonitor)) return true;
  JexCpuUtilizationDestruct(&e->cpuMonitor);
  return false;
}
void UndoCpuMonitor(ZelkaEndpoint* e) { JexCpuUtilizationDestruct(&e->cpuMonitor); }

// The application's log filter, added to the file sink, then to the
// console sink, where they run; a refused filter is logged and the
// construction goes on. Without one the sinks keep their filters.
void ApplyLogFilter(const char* filter) {
  // Null and the empty string both mean that the application gave no filter.
  if (filter == nullptr || filter[0] == 0) return;
  (void)ZelkaEndpointObjectLogCategory_();  // registered, so that a filter may name it
  // The filter is applied to a sink only if that sink is running. The two sinks are handled
  // independently, so a refusal by the file sink does not keep the filter from the console sink.
  if (ZelkaLogHasFileLogger() && !ZelkaLogSetFileFilter(filter))
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "Failed to set file logger filter to '%s' (unknown category or invalid syntax)",
                    filter);
  if (ZelkaLogHasConsoleLogger() && !ZelkaLogSetConsoleFilter(filter))
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "Failed to set console logger filter to '%s' (unknown category or invalid "
                    "syntax)",
                    filter);
}

// Built from top to bottom and undone from bottom to top, so a step may use what earlier rows
// made, and a row must not move above one it depends on. For example, "message classes" adds to
// vectors that "values" constructs. A new row is picked up by construction, undo and the step
// count without further changes.
const Step kSteps[] = {
    {"values", &BuildValues, &UndoValues},
    {"product information", &BuildProductInfo, &UndoProductInfo},
    {"endpoint lock", &BuildLock, &UndoLock},
    {"energy executor", &BuildEnergyExecutor, &UndoEnergyExecutor},
    {"network interfaces", &BuildInterfaces, &UndoInterfaces},
    {"application-event executor", &BuildExecutor, &UndoExecutor},
    {"statistics and events", &BuildStatistics, &UndoStatistics},
    {"message classes", &BuildMessageClasses, &UndoMessageClasses},
    {"offered codecs", &BuildCodecs, &UndoCodecs},
    {"location detection", &BuildLocation, &UndoLocation},
    {"debug mode and font", &ZelkaEndpointLoggingBuild, &ZelkaEndpointLoggingUndo},
    {"CPU monitor", &BuildCpuMonitor, &UndoCpuMonitor},
    {"analytics", &ZelkaEndpointAnalyticsBuild, &ZelkaEndpointAnalyticsUndo},
    {"room registry", &ZelkaEndpointRoomsBuild, &ZelkaEndpointRoomsUndo},
    {"virtual sources", &ZelkaEndpointVirtualSourcesBuild, &ZelkaEndpointVirtualSourcesUndo},
    {"energy levels", &ZelkaEndpointEnergyBuild, &ZelkaEndpointEnergyUndo},
    {"remote devices", &ZelkaEndpointRemoteDevicesBuild, &ZelkaEndpointRemoteDevicesUndo},
    {"local device families", &ZelkaEndpointLocalDevicesBuild, &ZelkaEndpointLocalDevicesUndo},
    {"local devices", &ZelkaEndpointDevicesBuild, &ZelkaEndpointDevicesUndo},
    {"shares", &ZelkaEndpointSharesBuild, &ZelkaEndpointSharesUndo},
    {"views", &ZelkaEndpointViewsBuild, &ZelkaEndpointViewsUndo},
    {"reconnection settings", &ZelkaEndpointReconnectBuild, &ZelkaEndpointReconnectUndo},
    {"plug-in registry", &ZelkaEndpointPluginsBuild, &ZelkaEndpointPluginsUndo},
    // Last, so that the log sink the endpoint may have started stops first.
    {"listeners", &ZelkaEndpointListenersBuild, &ZelkaEndpointListenersUndo},
};
// Derived from the table, so adding or removing a row keeps the loops right.
const int32_t kStepCount = (int32_t)(sizeof(kSteps) / sizeof(kSteps[0]));

// Undoes the first built steps, last one first. With built equal to 2 it runs the undo of "product
// information" and then that of "values"; with 0 it does nothing.
void Undo(ZelkaEndpoint* e, int32_t built) {
  while (built > 0) kSteps[--built].undo(e);
}

// Runs when the endpoint object is destroyed. The final uninitialize balances the
// ZelkaClientInitialize of a successful ZelkaEndpointConstruct, so it must happen exactly once per
// endpoint and after every step is undone.
void Destruct(ZelkaEndpoint* e) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "ZelkaEndpointDestruct");
  // The executors stop first (their queued jobs still see every member);
  // the energy executor only when Disable has not released it already.
  JexSharedPtr energy, events;
  JexSharedPtrConstructDefault(&energy);
  JexSharedPtrConstructDefault(&events);
  {
    // The pointers are only swapped out under the lock and are released after it is left. A job
    // that is still finishing may need executorLock to post, so waiting for it with the lock held
    // could deadlock.
    EndpointHold hold(&e->executorLock);
    JexSharedPtrSwap(&energy, &e->energyExecutor);
    JexSharedPtrSwap(&events, &e->executor);
  }
  JexSharedPtrDestruct(&energy);
  JexSharedPtrDestruct(&events);
  Undo(e, kStepCount);
  ZelkaClientUninitialize();
}

// ---------------------------------------------------------------------------
// Pushes into users.

// Strong references to the registered users still alive, taken under the
// endpoint lock.
struct UserCopy {
  // Owned array of count slots. A slot can be null, so readers test each one before using it.
  JexSharedVoidPtr* users = nullptr;
  JexSizeT count = 0;
  JexAllocator* allocator = nullptr;
  // Runs in the caller's scope, after CopyUsers has left the endpoint lock. If one of these
  // references turns out to be the last, the user is therefore destroyed without that lock held.
  ~UserCopy() {
    for (JexSizeT i = 0; i < count; ++i) JexSharedVoidPtrDestruct(&users[i]);
    if (users != nullptr) JexAllocatorDeallocateArray(allocator, users, count, sizeof(*users));
  }
};

// Counts the entries, allocates once, then turns each weak reference into a strong one. Both
// passes run under one hold of the lock, so the number cannot change between them. An empty
// registry or a failed allocation leaves the copy empty, and the callers then simply visit nobody.
void CopyUsers(ZelkaEndpoint* e, UserCopy* copy) {
  EndpointHold hold(&e->lock);
  JexSizeT n = 0;
  for (UserNode* u = First(&e->users); !AtEnd(&e->users, u); u = Next(u)) ++n;
  if (n == 0) return;
  copy->allocator = e->allocator;
  copy->users = static_cast<JexSharedVoidPtr*>(
      JexAllocatorAllocateArray(e->allocator, n, sizeof(JexSharedVoidPtr)));
  if (copy->users == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy the user registry");
    return;
  }
  // Live users are packed at the front. With three entries of which the second is dead, slots 0
  // and 1 hold the first and third users, slot 2 is filled with a null handle below, and count is
  // 3.
  JexSizeT alive = 0;
  for (UserNode* u = First(&e->users); !AtEnd(&e->users, u); u = Next(u)) {
    if (JexSharedVoidPtrConstructFromWeakPtr(&copy->users[alive], &u->element) != nullptr) ++alive;
  }
  // The block is freed with the size it was allocated with.
  for (JexSizeT i = alive; i < n; ++i) JexSharedVoidPtrConstructDefault(&copy->users[i]);
  copy->count = n;
}

// Calls push once for every live user, with the endpoint lock released, so that a user's handler
// may call endpoint functions that take that lock. The table pointer is loaded once, so the whole
// round uses the same table even if another one is set meanwhile. The strong references keep each
// user alive during its call.
template <typename Push>
void PushToUsers(ZelkaEndpoint* e, Push push) {
  const ZelkaEndpointUserOps* ops = g_userOps.load();
  if (ops == nullptr) return;
  UserCopy copy;
  CopyUsers(e, &copy);
  for (JexSizeT i = 0; i < copy.count; ++i) {
    if (!JexSharedPtrIsNull(&copy.users[i])) push(ops, &copy.users[i]);
  }
}

// Sends the current TURN settings to the users. URI and certificate flag are read in one hold of
// the lock, so users get a pair that was stored together. If the URI cannot be copied, nothing is
// sent.
void PushTurn(ZelkaEndpoint* e) {
  JexString uri;
  bool required;
  {
    EndpointHold hold(&e->lock);
    if (JexStringConstructCopy(&uri, &e->turnServer) == nullptr) return;
    required = e->turnCertificateRequired;
  }
  PushToUsers(e, [&](const ZelkaEndpointUserOps* ops, const JexSharedVoidPtr* user) {
    if (ops->setTurnServer != nullptr) ops->setTurnServer(user, &uri, required);
  });
  ZelkaStringWipeDestruct(&uri);  // the URI carries the TURN password
}

// Sends the full class list and the raw flag, not just what changed. Both are read under one hold
// and pushed after it, and a failed copy of the list sends nothing.
void PushMessageClasses(ZelkaEndpoint* e) {
  JexVector<JexString> classes;
  bool raw;
  {
    EndpointHold hold(&e->lock);
    if (JexVectorStringConstructCopy(&classes, &e->messageClasses) == nullptr) return;
    raw = e->rawMessages;
  }
  PushToUsers(e, [&](const ZelkaEndpointUserOps* ops, const JexSharedVoidPtr* user) {
    if (ops->setMessageClasses != nullptr) ops->setMessageClasses(user, &classes, raw);
  });
  JexVectorStringDestruct(&classes);
}

// Executor side of ZelkaEndpointGetProductInfoAsync. The property set's strong handle keeps the
// endpoint alive while this runs. The application's callback is called only when both lists were
// copied, and the lists are destructed as soon as it returns, so it must copy what it wants to
// keep.
void RunProductInfoRequest(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || onComplete == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "Fail to get data from properties, ZelkaEndpoint %p, callback %p",
                    handle != nullptr ? handle->object : nullptr,
                    onComplete != nullptr ? *onComplete : nullptr);
    return;
  }
  ZelkaEndpoint* e = static_cast<ZelkaEndpoint*>(handle->object);
  ZelkaEndpointOnGetProductInfo callback = nullptr;
  // The callback travels as a void pointer, and its bytes are copied back into a function pointer.
  // ZelkaEndpointGetProductInfoAsync does the reverse when it fills the set.
  memcpy(&callback, onComplete, sizeof(callback));
  JexVector<JexStringPair> info, features;
  JexVectorStringPairConstructDefault(&info, e->allocator);
  JexVectorStringPairConstructDefault(&features, e->allocator);
  if (ZelkaEndpointGetProductInfo(e, &info, &features)) zelkaapi::CallApp(callback, handle, &info, &features);
  JexVectorStringPairDestruct(&features);
  JexVectorStringPairDestruct(&info);
}

// Appends a copy of a record to a list field.
template <typename T, T* (*copy)(T*, const T*), T* (*assign)(T*, const T*), void (*destruct)(T*)>
bool AppendRecord(JexVector<T>* list, const T* record) {
  // False when the element could not be added. ZelkaEndpointGetStats_ ignores the result, so such
  // a record is simply absent from the statistics.
  return jexcontainers::Vector<zelkarecord::ElementOps<T, copy, assign, destruct>>::PushBack(list,
                                                                                            record);
}

// The built argument carries the result of constructing value, which the caller does inside the
// argument list and which is therefore finished before this body runs. A value that failed to
// construct is not touched. One that was constructed is destructed here whether or not it could be
// added, so the caller must not destruct it.
bool AddValue(JexProperties* set, const char* key, const JexPropertyValue* value, bool built) {
  if (!built) return false;
  bool ok = JexPropertiesAddValue(set, key, value);
  JexPropertyValueDestruct(const_cast<JexPropertyValue*>(value));
  return ok;
}

const char* NetworkInterfaceTypeText(int32_t type) {
  static const char* const kTypes[] = {"OTHER",    "WIRED",    "WIFI", "WWAN",
                                       "LOOPBACK", "TUNNELED", "N/A"};
  // The table has entries for 0 to 6: type 2 gives "WIFI", type 6 gives "N/A", and -1 or 7 gives
  // an empty string instead of reading outside the table.
  return type >= 0 && type <= 6 ? kTypes[type] : "";
}

}  // namespace

// ---------------------------------------------------------------------------

void ZelkaEndpointSetUserOps(const ZelkaEndpointUserOps* ops) { g_userOps = ops; }

// Takes effect for endpoints constructed afterwards and stays set until it is changed; 0 turns it
// off. With step 3 the "endpoint lock" step counts as failed without its build being run, and the
// two steps before it are undone.
void ZelkaEndpointSetFailingStep_(int32_t step) { g_failingStep = step; }
// The highest step number that ZelkaEndpointSetFailingStep_ can make fail.
int32_t ZelkaEndpointGetStepCount_(void) { return kStepCount; }

// Finds the endpoint behind a handle. The deleter passed along is built on the same Destruct that
// ZelkaEndpointConstruct gives to ObjectConstruct, and the two must stay the same.
ZelkaEndpoint* ZelkaEndpointGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaEndpoint*>(ZelkaApiHandleObject_(
      handle, &zelkaapi::ObjectDeleter_<ZelkaEndpoint, &Destruct>, api, "endpoint"));
}

// Lends out the lock that guards most endpoint members; devices reach it through
// kEndpointDeviceOps. Code that holds it should not call back into functions here that take it
// themselves.
JexCriticalSection* ZelkaEndpointGetLock_(ZelkaEndpoint* endpoint) { return &endpoint->lock; }

// Returns handle on success and null on failure, and on the failure paths handle is left as an
// empty handle. The client library is initialized before anything is built. From then on each path
// owes one uninitialize: the failure branch below pays it at once, a successful endpoint pays it
// in Destruct.
JexSharedVoidPtr* ZelkaEndpointConstruct(JexSharedVoidPtr* handle, void* viewId, int32_t viewStyle,
                                         uint32_t remoteParticipants, const char* logFilter,
                                         JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  // Checked before ZelkaClientInitialize, so that this early return has nothing to give back.
  if (viewStyle == 3 || viewStyle == 4) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Invalid params, requested view style is not supported, style : %s",
                  viewStyle == 3 ? "NGR-Grid" : "NGR-Speaker");
    return nullptr;
  }
  if (!ZelkaClientInitialize(nullptr)) return nullptr;
  ApplyLogFilter(logFilter);
  // Runs on the freshly allocated object. The allocator has to be stored before the ladder starts,
  // since nearly every step allocates from it.
  auto after = [&](ZelkaEndpoint* e, JexSharedVoidPtr* self) {
    ZelkaApiObjectStoreSelf_(&e->head, self);
    e->allocator = allocator;
    e->viewStyle = viewStyle;
    e->remoteParticipants = remoteParticipants;
    int32_t failAt = g_failingStep.load();
    for (int32_t i = 0; i < kStepCount; ++i) {
      // i + 1 is the one-based step number. A forced failure skips the build entirely, so for
      // forced and real failures alike only the i steps before this one are undone.
      if (i + 1 == failAt || !kSteps[i].build(e)) {
        JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to build the endpoint's %s",
                      kSteps[i].name);
        Undo(e, i);
        return false;
      }
    }
    // Set only once the whole ladder has succeeded.
    e->head.constructed = 1;
    return true;
  };
  // The null result covers a failed allocation as well as a failed step. The handle is then made
  // empty again, and the client initialization from above is given back.
  if (zelkaapi::ObjectConstruct<ZelkaEndpoint, &Destruct>(handle, allocator, after) == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    ZelkaClientUninitialize();
    return nullptr;
  }
  ZelkaEndpoint* e = static_cast<ZelkaEndpoint*>(handle->object);
  // The application's view, shown by a composite renderer from the start;
  // a view that cannot be shown leaves the endpoint without one.
  if (viewId != nullptr &&
      !ZelkaEndpointAssignViewToCompositeRenderer(e, viewId, viewStyle, remoteParticipants))
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "The view %p given at construction is not shown", viewId);
  // Takes a first snapshot of the statistics and writes it to the log. A failure here only means
  // that the line is missing; the endpoint is still returned.
  const char* json = ZelkaEndpointGetStatsJson(e);
  if (json != nullptr) JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "%s", json);
  return handle;
}

// Stops further posting and releases the energy executor; the general executor object stays until
// Destruct. A second call finds the flag set, swaps nothing and releases an empty pointer, but
// still asks for the camera effect to stop.
bool ZelkaEndpointDisable(ZelkaEndpoint* endpoint) {
  JexSharedPtr energy;
  JexSharedPtrConstructDefault(&energy);
  {
    EndpointHold hold(&endpoint->executorLock);
    if (!endpoint->executorStopped) {
      // The flag and the swap belong in one hold of the lock. ZelkaEndpointPostEnergy tests the
      // flag under the same lock before it uses the pointer, so it never reaches the emptied one
      // that this leaves behind.
      endpoint->executorStopped = true;
      JexSharedPtrSwap(&energy, &endpoint->energyExecutor);
    }
  }
  // Stopped outside the lock: its last jobs may post to the endpoint.
  JexSharedPtrDestruct(&energy);
  return ZelkaEndpointStopCameraEffect_(endpoint);
}

bool ZelkaEndpointExecuteAsync(ZelkaEndpoint* endpoint, ZelkaExecutorFunction function,
                               const JexProperties* properties) {
  // The lock and the stop flag are handed on to the executor's own call and not taken here, unlike
  // in ZelkaEndpointPostEnergy, where the lock is held around the post.
  auto* executor = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&endpoint->executor));
  return ZelkaExecutorPostGated(executor, &endpoint->executorLock, &endpoint->executorStopped,
                                function, properties);
}

bool ZelkaEndpointPostEnergy(ZelkaEndpoint* endpoint, ZelkaExecutorFunction function,
                             const JexProperties* properties) {
  // Held until the post is done, so that ZelkaEndpointDisable cannot release the executor between
  // the test of the flag and its use.
  EndpointHold hold(&endpoint->executorLock);
  if (endpoint->executorStopped) return false;
  // Never waits: the capture thread drops the event when the queue is full.
  auto* executor = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&endpoint->energyExecutor));
  return ZelkaExecutorTryPost(executor, function, properties);
}

// Stores the new value, then waits until no reader is inside an enter/leave pair. After it
// returns, no such reader still holds the previous value, so the caller may free what it pointed
// to. It must not be called between ZelkaEndpointEnterUserData and the matching leave on the same
// thread, because the count would never reach zero.
void ZelkaEndpointSetUserData(ZelkaEndpoint* endpoint, void* userData) {
  std::atomic_ref<void*>(endpoint->head.userData).store(userData);
  // Readers hold the value only for a few instructions.
  while (endpoint->userDataReaders.load() != 0) JexThreadSleep(0);
}

// Plain read without registering as a reader. ZelkaEndpointSetUserData does not wait for users of
// this value, so use the enter/leave pair where the pointed-to data may be replaced and freed.
void* ZelkaEndpointGetUserData(ZelkaEndpoint* endpoint) {
  return std::atomic_ref<void*>(endpoint->head.userData).load();
}

void* ZelkaEndpointEnterUserData(ZelkaEndpoint* endpoint) {
  // The count has to go up before the value is read. Either the writer then sees this reader and
  // waits for it, or the reader already loads the new value. In the reverse order a reader could
  // pick up the old value unnoticed.
  endpoint->userDataReaders.fetch_add(1);
  return std::atomic_ref<void*>(endpoint->head.userData).load();
}

void ZelkaEndpointLeaveUserData(ZelkaEndpoint* endpoint) {
  // Each enter needs exactly one leave. A missing one makes the next ZelkaEndpointSetUserData wait
  // without end.
  endpoint->userDataReaders.fetch_sub(1);
}

// Registers a new user and gives it the settings made before it arrived. Registering and reading
// the settings share one hold of the lock, so a setter running at the same time either finds the
// user in the registry for its own push or has its new value read here. A user that cannot be
// registered is logged but still gets these first settings.
void ZelkaEndpointOnUserAdded(ZelkaEndpoint* e, const JexSharedVoidPtr* user) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "ZelkaEndpointOnUserAdded");
  double latitude, longitude;
  bool locationSet, poolSet, required;
  JexString pool, turn;
  JexStringConstructDefault(&pool, e->allocator);
  JexStringConstructDefault(&turn, e->allocator);
  {
    EndpointHold hold(&e->lock);
    JexWeakPtr weak;
    JexWeakPtrConstructFromShared(&weak, user);
    if (!JexListWeakVoidPtrPushBack(&e->users, &weak))
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to register the user");
    JexWeakPtrDestruct(&weak);
    // Already in minutes, since ZelkaEndpointSetLocation multiplied before storing, so the values
    // go to the user without another conversion.
    latitude = e->latitudeMinutes;
    longitude = e->longitudeMinutes;
    locationSet = e->locationSet;
    // Requires a successful copy as well as a stored pool, so that a failed copy does not send the
    // user an empty pool name.
    poolSet = e->poolSet && JexStringAssign(&pool, &e->pool) != nullptr;
    required = e->turnCertificateRequired;
    JexStringAssign(&turn, &e->turnServer);
  }
  const ZelkaEndpointUserOps* ops = g_userOps.load();
  if (ops != nullptr && !JexSharedPtrIsNull(user)) {
    if (locationSet && ops->setLocation != nullptr) ops->setLocation(user, latitude, longitude);
    if (poolSet && ops->setPool != nullptr) ops->setPool(user, &pool);
    // Sent even when no TURN server was given, because the certificate flag has a meaning of its
    // own.
    if (ops->setTurnServer != nullptr) ops->setTurnServer(user, &turn, required);
  }
  JexStringDestruct(&turn);
  JexStringDestruct(&pool);
}

// Sweeps the registry and does not look up the given user. Every entry whose user can no longer be
// promoted is erased, including ones left over from earlier. A user that someone still holds
// strongly stays listed until a later sweep, and the copies made for pushes skip it once it is
// dead.
void ZelkaEndpointOnUserRemoved(ZelkaEndpoint* e, const JexSharedVoidPtr* user) {
  (void)user;
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "ZelkaEndpointOnUserRemoved");
  EndpointHold hold(&e->lock);
  for (UserNode* u = First(&e->users); !AtEnd(&e->users, u);) {
    // Read before the erase, since the node must not be used after it has been taken off the list.
    UserNode* next = Next(u);
    JexSharedVoidPtr strong;
    if (JexSharedVoidPtrConstructFromWeakPtr(&strong, &u->element) == nullptr) {
      JexListWeakVoidPtrErase(&e->users, u);
    } else {
      JexSharedVoidPtrDestruct(&strong);
    }
    u = next;
  }
}

// Passes the factors through untouched. The pointer is only used while the users are being called,
// and it has to stay valid until this returns.
void ZelkaEndpointPushFactors_(ZelkaEndpoint* e, const void* factors) {
  PushToUsers(e, [&](const ZelkaEndpointUserOps* ops, const JexSharedVoidPtr* user) {
    if (ops->setFactors != nullptr) ops->setFactors(user, factors);
  });
}

// Tells the live users about a local device, for both selecting and unselecting it, as the flag
// says. A null pointer and an empty handle are ignored.
void ZelkaEndpointAnnounceLocalDeviceToUsers_(ZelkaEndpoint* e, const JexSharedVoidPtr* device,
                                              bool unselected) {
  if (device == nullptr || JexSharedPtrIsNull(device)) return;
  PushToUsers(e, [&](const ZelkaEndpointUserOps* ops, const JexSharedVoidPtr* user) {
    if (ops->announceLocalDevice != nullptr) ops->announceLocalDevice(user, device, unselected);
  });
}

// Counts registry entries, not live users: one whose user is already gone counts until
// ZelkaEndpointOnUserRemoved sweeps it away.
JexSizeT ZelkaEndpointGetUserCount(ZelkaEndpoint* e) {
  EndpointHold hold(&e->lock);
  JexSizeT n = 0;
  for (UserNode* u = First(&e->users); !AtEnd(&e->users, u); u = Next(u)) ++n;
  return n;
}

// Visits the live users outside the endpoint lock, on strong references. A user added during the
// walk is not visited. The handle given to visit goes away with the copy, so a visitor that wants
// to keep the user must take its own reference.
void ZelkaEndpointForEachUser(ZelkaEndpoint* e,
                              void (*visit)(const JexSharedVoidPtr* user, void* context),
                              void* context) {
  UserCopy copy;
  CopyUsers(e, &copy);
  for (JexSizeT i = 0; i < copy.count; ++i) {
    if (!JexSharedPtrIsNull(&copy.users[i])) visit(&copy.users[i], context);
  }
}

// False for a null or empty name, for one already listed and when the list cannot grow; the users
// are told only after a real addition. Test and insertion share one hold, so two threads adding
// the same name cannot both succeed.
bool ZelkaEndpointAddMessageClass(ZelkaEndpoint* e, const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  {
    EndpointHold hold(&e->lock);
    if (JexVectorStringContainsCStr(&e->messageClasses, name)) return false;
    if (!JexVectorStringAddCStr(&e->messageClasses, name, false)) return false;
  }
  PushMessageClasses(e);
  return true;
}

bool ZelkaEndpointSetReceiveRawMessage(ZelkaEndpoint* e, bool on) {
  {
    EndpointHold hold(&e->lock);
    // An unchanged flag returns early, which spares the users a push that would tell them nothing
    // new.
    if (e->rawMessages == on) return true;
    e->rawMessages = on;
  }
  PushMessageClasses(e);
  return true;
}

void ZelkaEndpointSetMilestone(ZelkaEndpoint* e, int32_t milestone, int64_t time) {
  // Milestones index an array, so numbers outside it are dropped without a message.
  if (milestone < 0 || milestone >= ZELKA_ENDPOINTMILESTONE_COUNT) return;
  EndpointHold hold(&e->lock);
  e->milestones[milestone] = time;
}

void ZelkaEndpointSetConnectStartTime(ZelkaEndpoint* e, int64_t time) {
  ZelkaEndpointSetMilestone(e, ZELKA_ENDPOINTMILESTONE_ConnectStart, time);
}

// A null frame clears the image, and so does a frame whose handle cannot be copied. The new handle
// is prepared before the lock is taken, which leaves only a swap to do under it.
void ZelkaEndpointSetOverlayImage(ZelkaEndpoint* e, const JexSharedVoidPtr* frame) {
  JexSharedVoidPtr copy;
  if (frame == nullptr || JexSharedVoidPtrConstructCopy(&copy, frame) == nullptr)
    JexSharedVoidPtrConstructDefault(&copy);
  {
    EndpointHold hold(&e->lock);
    JexSharedPtrSwap(&copy, &e->overlayImage);
  }
  JexSharedVoidPtrDestruct(&copy);  // the previous frame, outside the lock
}

// An "endpointId" option wins on each call and replaces the stored identifier. Without one, an
// identifier is made on the first call and kept, so later calls return the same text. If that
// fails, the error is logged, the text stays empty and the next call tries again. The returned
// text belongs to the endpoint, so copy it if it is needed for long.
const char* ZelkaEndpointGetId(ZelkaEndpoint* e) {
  EndpointHold hold(&e->lock);
  JexString option;
  JexStringConstructDefault(&option, e->allocator);
  if (ZelkaOptionsGetString("endpointId", &option)) {
    JexStringAssign(&e->endpointId, &option);
  } else if (JexStringIsEmpty(&e->endpointId) && !ZelkaIdentityMakeEndpointId(&e->endpointId)) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to get endpoint id");
  }
  JexStringDestruct(&option);
  return JexStringGetCStr(&e->endpointId);
}

// Null is stored as an empty tag. The tag is used the next time statistics are gathered.
bool ZelkaEndpointSetApplicationTag(ZelkaEndpoint* e, const char* tag) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Application tag: %s", tag != nullptr ? tag : "");
  EndpointHold hold(&e->lock);
  JexStringAssignCStr(&e->applicationTag, tag != nullptr ? tag : "");
  return true;
}

// Keeps the number in two places: its own member, which the getter reads, and the
// "conferenceReferenceNumber" entry of the product information. Null or empty text clears the
// member and leaves the entry removed.
void ZelkaEndpointSetConferenceNumber(ZelkaEndpoint* e, const char* number) {
  const char* text = number != nullptr ? number : "";
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set conference number to: %s", text);
  EndpointHold hold(&e->lock);
  JexStringAssignCStr(&e->conferenceNumber, text);
  for (JexStringPair* p = e->productInfo.begin; p != e->productInfo.end; ++p) {
    if (JexStringPairNameEqualCStr(p, "conferenceReferenceNumber")) {
      JexVectorStringPairErase(&e->productInfo, p);
      // The loop has to stop here, because the erase changes the vector that p and the end test
      // refer to.
      break;
    }
  }
  if (text[0] != '\0')
    JexVectorStringPairPushBackCStr(&e->productInfo, "conferenceReferenceNumber", text,
                                    e->allocator);
}

// Returns null, not an empty string, when no number is set. Otherwise the text belongs to the
// endpoint and changes with the next ZelkaEndpointSetConferenceNumber.
const char* ZelkaEndpointGetConferenceNumber(ZelkaEndpoint* e) {
  EndpointHold hold(&e->lock);
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Get conference number: %s",
               JexStringGetCStr(&e->conferenceNumber));
  if (JexStringIsEmpty(&e->conferenceNumber)) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Conference number wasn't setted");
    return nullptr;
  }
  return JexStringGetCStr(&e->conferenceNumber);
}

bool ZelkaEndpointSetLocation(ZelkaEndpoint* e, double latitude, double longitude) {
  {
    EndpointHold hold(&e->lock);
    // Takes degrees and stores minutes: a latitude of 48.5 becomes 2910. The push below multiplies
    // in the same way, so users get the same unit here and in ZelkaEndpointOnUserAdded.
    e->latitudeMinutes = latitude * 60;
    e->longitudeMinutes = longitude * 60;
    e->locationSet = true;
  }
  // Where the user is stays out of the log: the record says that a location
  // was set, not which.
  JEX_LOG_INFO(JexLogRegisterCategory("JexLocationManager", "Location detection"),
               "Set latitude and longitude");
  PushToUsers(e, [&](const ZelkaEndpointUserOps* ops, const JexSharedVoidPtr* user) {
    if (ops->setLocation != nullptr) ops->setLocation(user, latitude * 60, longitude * 60);
  });
  return true;
}

namespace {

// The location manager's report, on its thread or inside Start.
void OnLocationDetected(JexLocationManager*, const JexLocation* location, void* context) {
  // The context is a bare pointer that keeps nothing alive. Promoting it gives a strong reference
  // for the length of the report, and a report that arrives when the endpoint can no longer be
  // promoted is dropped.
  auto* e = static_cast<ZelkaEndpoint*>(context);
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return;
  ZelkaEndpointSetLocation(e, location->values[0], location->values[1]);
  JexSharedVoidPtrDestruct(&self);
}

}  // namespace

// True when detection runs afterwards, including when it was running already. The location lock is
// held across the manager's start, and a report may arrive inside that call. This works because
// the report ends in ZelkaEndpointSetLocation, which takes the endpoint lock and not this one.
bool ZelkaEndpointStartLocationDetection(ZelkaEndpoint* e) {
  EndpointHold hold(&e->locationLock);
  if (e->locationDetection) return true;
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Location detection start");
  if (!JexLocationManagerStart(&e->locationManager, &OnLocationDetected, e)) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to start location detection");
    return false;
  }
  e->locationDetection = true;
  return true;
}

// Does nothing unless detection is running, so that UndoLocation can call it unconditionally.
void ZelkaEndpointStopLocationDetection(ZelkaEndpoint* e) {
  EndpointHold hold(&e->locationLock);
  if (!e->locationDetection) return;
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Location detection stopped");
  JexLocationManagerStop(&e->locationManager);
  e->locationDetection = false;
}

// Null is taken as an empty name. Even an empty name counts as set, so users added later are given
// it too. The copy is made first, so running out of memory returns false with the stored pool
// unchanged, and the users get this same copy.
bool ZelkaEndpointSetPool(ZelkaEndpoint* e, const char* pool) {
  const char* text = pool != nullptr ? pool : "";
  JexString copy;
  if (JexStringConstructCStr(&copy, text, e->allocator) == nullptr) return false;
  {
    EndpointHold hold(&e->lock);
    JexStringAssign(&e->pool, &copy);
    e->poolSet = true;
  }
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Pool name: %s", text);
  PushToUsers(e, [&](const ZelkaEndpointUserOps* ops, const JexSharedVoidPtr* user) {
    if (ops->setPool != nullptr) ops->setPool(user, &copy);
  });
  JexStringDestruct(&copy);
  return true;
}

bool ZelkaEndpointSetTURNAddressCredentials(ZelkaEndpoint* e, const char* address, uint32_t port,
                                            const char* user, const char* password,
                                            int32_t baseTransport) {
  JexString uri;
  if (!ZelkaTurnUriBuild(&uri, address, port, user, password, baseTransport, e->allocator)) {
    // The string is destructed after a failed build too. The stored server stays as it was and the
    // users are not told.
    JexStringDestruct(&uri);
    return false;
  }
  {
    EndpointHold hold(&e->lock);
    // After the swap uri holds the previous server, which is released once the lock is left.
    JexStringSwap(&e->turnServer, &uri);
  }
  JexStringDestruct(&uri);
  PushTurn(e);
  return true;
}

bool ZelkaEndpointSetTURNServerCertificateRequired(ZelkaEndpoint* e, bool required) {
  {
    EndpointHold hold(&e->lock);
    e->turnCertificateRequired = required;
  }
  PushTurn(e);
  return true;
}

// Users are sent the lists as they stand after the merge with the stored ones, not the caller's
// arguments. Both copies are made in the same hold as the change, so a concurrent call cannot give
// users the information of one call with the features of another.
bool ZelkaEndpointSetProductInfo(ZelkaEndpoint* e, const JexVector<JexStringPair>* info,
                                 const JexVector<JexStringPair>* features) {
  JexVector<JexStringPair> infoCopy, featuresCopy;
  JexVectorStringPairConstructDefault(&infoCopy, e->allocator);
  JexVectorStringPairConstructDefault(&featuresCopy, e->allocator);
  {
    EndpointHold hold(&e->lock);
    ZelkaProductInfoSet(&e->productInfo, &e->productFeatures, info, features, e->allocator);
    JexVectorStringPairAssign(&infoCopy, &e->productInfo);
    JexVectorStringPairAssign(&featuresCopy, &e->productFeatures);
  }
  PushToUsers(e, [&](const ZelkaEndpointUserOps* ops, const JexSharedVoidPtr* user) {
    if (ops->setProductInfo != nullptr) ops->setProductInfo(user, &infoCopy, &featuresCopy);
  });
  JexVectorStringPairDestruct(&featuresCopy);
  JexVectorStringPairDestruct(&infoCopy);
  return true;
}

// Both lists must be constructed by the caller, since they are assigned to. If the first
// assignment fails, the second is not tried, so on false the contents should not be relied on.
bool ZelkaEndpointGetProductInfo(ZelkaEndpoint* e, JexVector<JexStringPair>* info,
                                 JexVector<JexStringPair>* features) {
  EndpointHold hold(&e->lock);
  return JexVectorStringPairAssign(info, &e->productInfo) != nullptr &&
         JexVectorStringPairAssign(features, &e->productFeatures) != nullptr;
}

// True means that the job was queued, not that the callback will surely come:
// RunProductInfoRequest skips it when the lists cannot be copied. The callback runs on the
// endpoint's executor, not on the calling thread.
bool ZelkaEndpointGetProductInfoAsync(ZelkaEndpoint* e, ZelkaEndpointOnGetProductInfo onComplete) {
  if (onComplete == nullptr) return false;
  // The job's set holds its own strong reference to the endpoint.
  JexSharedVoidPtr strong;
  if (!ZelkaApiObjectPromote_(&e->head, &strong)) return false;
  void* callback = nullptr;
  memcpy(&callback, &onComplete, sizeof(callback));
  JexProperties set;
  JexPropertyValue pointer, function;
  bool ok = JexPropertiesConstruct(&set, e->allocator) != nullptr;
  if (ok) {
    // The chain stops at the first failure, so the second value is not even constructed when the
    // first could not be added. Nothing is left to release but the set itself, which is destructed
    // on both outcomes.
    ok = AddValue(&set, "pointer", &pointer,
                  JexPropertyValueConstructSharedVoidPtr(&pointer, &strong, false) != nullptr) &&
         AddValue(&set, "onComplete", &function,
                  JexPropertyValueConstructVoidPtr(&function, callback, false) != nullptr) &&
         ZelkaEndpointExecuteAsync(e, &RunProductInfoRequest, &set);
    JexPropertiesDestruct(&set);
  }
  JexSharedVoidPtrDestruct(&strong);
  return ok;
}

// ---------------------------------------------------------------------------
// Statistics.

uint64_t ZelkaEndpointDurationMs(int64_t start, int64_t end) {
  // A start that was never recorded is 0, and an end that is missing or earlier than the start
  // would turn negative; both give 0. Otherwise nanoseconds become whole milliseconds, rounded
  // down: from 1000000000 to 1250900000 is 250.
  if (start <= 0 || end < start) return 0;
  return (uint64_t)(end - start) / 1000000u;
}

bool ZelkaEndpointFormatUtcTime(int64_t time, JexString* out) {
  JexGregorianTime g;
  char text[64];
  // On a failed conversion out keeps its previous content.
  if (JexGregorianTimeConstructFromSystemTime(&g, time, false) == nullptr ||
      JexGregorianTimeToCStr(&g, text, sizeof(text)) == nullptr)
    return false;
  return JexStringAssignCStr(out, text) != nullptr;
}

bool ZelkaEndpointSetStatisticRate(uint64_t seconds) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Setting statistic rate to: %ld", (long)seconds);
  return ZelkaOptionsSetStatisticsRate(seconds);
}

uint64_t ZelkaEndpointGetStatisticRate(void) { return ZelkaOptionsGetStatisticsRate(); }

// Fills a statistics record constructed by the caller. It goes on past whatever cannot be had, so
// a missing item keeps its constructed value, and the result is always true. The endpoint lock is
// held only for the members copied near the start, because the later parts query the system and
// call into users.
bool ZelkaEndpointGetStats_(ZelkaEndpoint* e, ZelkaEndpointStats* s) {
  JexAllocator* a = e->allocator;
  JexStringAssignCStr(&s->id, ZelkaEndpointGetId(e));
  ZelkaEndpointFormatUtcTime(JexTimeGetCurrentSystemTime(), &s->timeStamp);
  int64_t milestones[ZELKA_ENDPOINTMILESTONE_COUNT];
  {
    EndpointHold hold(&e->lock);
    const JexString* name = ZelkaProductInfoFind(&e->productInfo, "ApplicationName");
    const JexString* version = ZelkaProductInfoFind(&e->productInfo, "ApplicationVersion");
    if (name != nullptr && JexStringAssign(&s->applicationName, name) == nullptr)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    "Failed to assign application name to stats");
    if (version != nullptr && JexStringAssign(&s->applicationVersion, version) == nullptr)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    "Failed to assign application version to stats");
    JexStringAssign(&s->applicationTag, &e->applicationTag);
    // A limit that is not set is stored as -1. Casting that directly to the unsigned field would
    // report an enormous rate, so it becomes 0.
    s->maxBitRate = e->maxSendBitRate < 0 ? 0 : (uint64_t)e->maxSendBitRate;
    s->maxEncodePixelRateInitial = e->maxEncodePixelRateInitial;
    // Copied so that the durations further down are worked out from one moment's values without
    // keeping the lock.
    memcpy(milestones, e->milestones, sizeof(milestones));
  }
  JexStringAssignCStr(&s->libraryVersion, ZelkaClientGetVersion());
  JexStringAssignCStr(&s->buildTag, ZelkaClientGetBuildTag());
  JexOsGetName(&s->osName);
  JexOsGetVersion(&s->osVersion);
  const JexProcessorInfo* cpu = JexProcessorGetInfo();
  if (cpu != nullptr) {
    JexStringAssignCStr(&s->processorModel, JexProcessorGetModelName(cpu->model));
    s->processorSpeed = cpu->frequency;
    s->processorPhysicalCores = cpu->physicalCores;
    s->processorLogicalCores = cpu->logicalCores;
    bool x86 = cpu->architecture == JEX_PROCESSORARCHITECTURE_X86 ||
               cpu->architecture == JEX_PROCESSORARCHITECTURE_X86_64;
    bool arm = cpu->architecture == JEX_PROCESSORARCHITECTURE_Arm ||
               cpu->architecture == JEX_PROCESSORARCHITECTURE_Arm64;
    if (x86) {
      JexStringAssignCStr(&s->processorBrand, cpu->brandString);
    } else if (arm) {
      JexString brand;
      // Composes a brand text for ARM from the model name and the frequency, where x86 processors
      // supply a string of their own. A model "M" at 2400 gives "ARM M 2400". If the formatting
      // fails, the brand stays as it was.
      if (JexStringConstructFormatted(&brand, a, "%s %s %d", "ARM",
                                      JexProcessorGetModelName(cpu->model),
                                      (int)cpu->frequency) != nullptr) {
        // The swap moves the new text into the record and leaves the old one in brand, which is
        // then destructed.
        JexStringSwap(&s->processorBrand, &brand);
        JexStringDestruct(&brand);
      }
    } else {
      JexStringAssignCStr(&s->processorBrand, "Unknown");
    }
  }
  JexSharedVoidPtr* transport = ZelkaClientGetSharedTransport();
  if (transport != nullptr) {
    s->bytesSentTcp = ZelkaTransportGetTcpBytesSent(transport);
    s->bytesSentUdp = ZelkaTransportGetUdpBytesSent(transport);
    s->bytesReceivedTcp = ZelkaTransportGetTcpBytesReceived(transport);
    s->bytesReceivedUdp = ZelkaTransportGetUdpBytesReceived(transport);
  }
  // Zero means that connecting has not started. Formatting it would show a date from the start of
  // the clock, so the field is left empty.
  if (milestones[ZELKA_ENDPOINTMILESTONE_ConnectStart] != 0)
    ZelkaEndpointFormatUtcTime(milestones[ZELKA_ENDPOINTMILESTONE_ConnectStart], &s->connectTime);
  s->loginTimeConsumedMs = ZelkaEndpointDurationMs(milestones[ZELKA_ENDPOINTMILESTONE_LoginStart],
                                                   milestones[ZELKA_ENDPOINTMILESTONE_LoginEnd]);
  s->roomEnterTimeConsumedMs =
      ZelkaEndpointDurationMs(milestones[ZELKA_ENDPOINTMILESTONE_RoomEnterStart],
                              milestones[ZELKA_ENDPOINTMILESTONE_RoomEntered]);
  s->mediaRouteAcquireTimeConsumedMs =
      ZelkaEndpointDurationMs(milestones[ZELKA_ENDPOINTMILESTONE_MediaRouteRequest],
                              milestones[ZELKA_ENDPOINTMILESTONE_MediaRouteAcquired]);
  s->mediaEnableTimeConsumedMs =
      ZelkaEndpointDurationMs(milestones[ZELKA_ENDPOINTMILESTONE_EnableMediaStart],
                              milestones[ZELKA_ENDPOINTMILESTONE_MediaEnabled]);
  ZelkaEndpointGetLogStats_(e, &s->logStats);
  JexVector<JexNetworkInterface> interfaces;
  JexNetworkInterfaceVectorConstruct(&interfaces, a);
  if (JexNetworkInterfaceGetInterfaces(&interfaces, a)) {
    for (const JexNetworkInterface* n = interfaces.begin; n != interfaces.end; ++n) {
      ZelkaNetworkInterfaceStats entry;
      // An interface whose entry cannot be made is left out and the loop goes on with the next.
      // The up state is one bit of a flag field, hence the mask and the comparison with zero.
      if (ZelkaNetworkInterfaceStatsConstruct(&entry, JexStringGetCStr(&n->name),
                                              NetworkInterfaceTypeText(n->type),
                                              (n->up & JEX_NETWORKINTERFACE_UP) != 0,
                                              a) == nullptr)
        continue;
      AppendRecord<ZelkaNetworkInterfaceStats, &ZelkaNetworkInterfaceStatsConstructCopy,
                   &ZelkaNetworkInterfaceStatsAssign, &ZelkaNetworkInterfaceStatsDestruct>(
          &s->networkInterfaceStats, &entry);
      ZelkaNetworkInterfaceStatsDestruct(&entry);
    }
  }
  JexNetworkInterfaceVectorDestruct(&interfaces);
  ZelkaEndpointGetVirtualSourceStats_(e, s);
  // The registry is copied only if the table can supply statistics. Users are asked outside the
  // endpoint lock, and one that returns false is left out of the list.
  const ZelkaEndpointUserOps* ops = g_userOps.load();
  if (ops != nullptr && ops->getStats != nullptr) {
    UserCopy copy;
    CopyUsers(e, &copy);
    for (JexSizeT i = 0; i < copy.count; ++i) {
      if (JexSharedPtrIsNull(&copy.users[i])) continue;
      ZelkaUserStats user;
      ZelkaUserStatsConstructDefault(&user, a);
      if (ops->getStats(&copy.users[i], &user))
        AppendRecord<ZelkaUserStats, &ZelkaUserStatsConstructCopy, &ZelkaUserStatsAssign,
                     &ZelkaUserStatsDestruct>(&s->userStats, &user);
      ZelkaUserStatsDestruct(&user);
    }
  }
  return true;
}

// Gathers into a local record first and takes statsLock only to store it, so the lock is not held
// while users and the system are queried. The returned pointer is to the endpoint's own record,
// which the next call of this function or of ZelkaEndpointGetStatsJson overwrites.
const ZelkaEndpointStats* ZelkaEndpointGetStats(ZelkaEndpoint* e) {
  ZelkaEndpointStats fresh;
  ZelkaEndpointStatsConstructDefault(&fresh, e->allocator);
  bool ok = ZelkaEndpointGetStats_(e, &fresh);
  EndpointHold hold(&e->statsLock);
  if (ok) ZelkaEndpointStatsAssign(&e->stats, &fresh);
  ZelkaEndpointStatsDestruct(&fresh);
  return ok ? &e->stats : nullptr;
}

// Makes a fresh record and its JSON text. The cached record and the text are replaced together,
// and only when every stage succeeded, so a failure returns null and leaves the earlier pair in
// place. The returned text belongs to the endpoint and is valid until the next successful call.
const char* ZelkaEndpointGetStatsJson(ZelkaEndpoint* e) {
  ZelkaEndpointStats fresh;
  ZelkaEndpointStatsConstructDefault(&fresh, e->allocator);
  bool ok = ZelkaEndpointGetStats_(e, &fresh);
  JexJson object;
  ok = ok && ZelkaEndpointStatsToJson(&fresh, &object, e->allocator) != nullptr;
  JexString text;
  JexStringConstructDefault(&text, e->allocator);
  // The JSON object exists only if the conversion succeeded, so it is destructed inside this
  // branch, and there whether or not the serialization worked.
  if (ok) {
    ok = JexJsonSerialize(&object, &text);
    JexJsonDestruct(&object);
  }
  EndpointHold hold(&e->statsLock);
  if (ok) {
    ZelkaEndpointStatsAssign(&e->stats, &fresh);
    JexStringSwap(&e->statsText, &text);
  }
  JexStringDestruct(&text);
  ZelkaEndpointStatsDestruct(&fresh);
  return ok ? JexStringGetCStr(&e->statsText) : nullptr;
}

// ---------------------------------------------------------------------------
// Library events.

namespace {
// Supplies the name of the selected device for status events. It is null until a hook is set, and
// the events are then composed without a name.
std::atomic<ZelkaEndpointSelectedDeviceName> g_selectedName{nullptr};

// Sends a library event with one parameter, where null becomes an empty string so that the count
// of one holds. The closing true is what the library's own events pass;
// ZelkaEndpointNotifyApplicationEvent passes false.
bool NotifyOne(ZelkaEndpoint* e, const char* name, const char* parameter) {
  const char* params[] = {parameter != nullptr ? parameter : ""};
  return ZelkaEndpointEventsNotifyEventCStr(&e->events, name, params, 1, true);
}
}  // namespace

void ZelkaEndpointSetSelectedDeviceNameHook(ZelkaEndpointSelectedDeviceName hook) {
  g_selectedName = hook;
}

bool ZelkaEndpointEventsComposeDeviceStatusParams(ZelkaEndpoint* e, JexVector<JexString>* params,
                                                  int32_t deviceType, bool on, int32_t muteType) {
  ZelkaEndpointSelectedDeviceName hook = g_selectedName.load();
  // The hook may return text that lives in this string, so it must not be destructed before the
  // parameters are composed.
  JexString scratch;
  JexStringConstructDefault(&scratch, e->allocator);
  const char* selected = hook != nullptr ? hook(e, deviceType, &scratch) : nullptr;
  bool ok = ZelkaEndpointEventsComposeDeviceStatus(params, deviceType, on, muteType, selected);
  JexStringDestruct(&scratch);
  return ok;
}

bool ZelkaEndpointEventsNotifyMute(ZelkaEndpoint* e, int32_t deviceType, bool on,
                                   int32_t muteType) {
  JexVector<JexString> params;
  JexVectorStringConstructDefault(&params, e->allocator);
  bool ok = ZelkaEndpointEventsComposeDeviceStatusParams(e, &params, deviceType, on, muteType);
  if (ok) {
    JexString name;
    // Wraps the literal with an explicit length, which must stay equal to the number of
    // characters, here 4. The wrapper is not destructed afterwards.
    JexStringWrapCStrLen(&name, "Mute", 4, e->allocator);
    ok = ZelkaEndpointEventsNotifyEvent(&e->events, &name, &params, true);
  }
  JexVectorStringDestruct(&params);
  return ok;
}

// The three parameters are told apart by position: device type, old name, new name. A null is sent
// as an empty string to keep the others in their places, for example when there was no device
// before.
bool ZelkaEndpointEventsNotifyDeviceChanged(ZelkaEndpoint* e, const char* deviceType,
                                            const char* oldName, const char* newName) {
  const char* params[] = {deviceType != nullptr ? deviceType : "",
                          oldName != nullptr ? oldName : "", newName != nullptr ? newName : ""};
  return ZelkaEndpointEventsNotifyEventCStr(&e->events, "DeviceChanged", params, 3, true);
}

bool ZelkaEndpointEventsNotifyJoinConferenceRequest(ZelkaEndpoint* e, const char* roomId) {
  return NotifyOne(e, "JoinConferenceRequest", roomId);
}

bool ZelkaEndpointEventsNotifyMediaRouteAcquired(ZelkaEndpoint* e, const char* roomId) {
  return NotifyOne(e, "MediaRouteAcquired", roomId);
}

bool ZelkaEndpointEventsNotifyMediaEnabled(ZelkaEndpoint* e, const char* roomId) {
  return NotifyOne(e, "MediaEnabled", roomId);
}

bool ZelkaEndpointEventsNotifyMaxRemoteSourcesChanged(ZelkaEndpoint* e, int32_t count) {
  // The longest 32-bit value, -2147483648, takes 11 characters and a terminator, so 16 bytes
  // always suffice.
  char text[16];
  snprintf(text, sizeof(text), "%d", (int)count);
  return NotifyOne(e, "MaxRemoteSourcesChanged", text);
}

// Lets the application send an event of its own. A null name is refused; the parameters are handed
// on without the null replacement done for library events, so the caller must supply them
// complete.
bool ZelkaEndpointNotifyApplicationEvent(ZelkaEndpoint* e, const char* name,
                                         const char* const* params, JexSizeT count) {
  if (name == nullptr) return false;
  return ZelkaEndpointEventsNotifyEventCStr(&e->events, name, params, count, false);
}

// Replaces both offered lists or neither. A null list stands for an empty one, so passing null
// clears that preference and does not keep the old one. The copies are made before the lock is
// taken.
bool ZelkaEndpointSetAudioVideoCodecPreference(ZelkaEndpoint* e, const JexVector<JexSharedPtr>* video,
                                               const JexVector<JexSharedPtr>* audio) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set AudioVideo codec preference");
  JexVector<JexSharedPtr> v, a;
  bool ok = CopyCodecs(&v, video, e->allocator);
  // The copy comes before "&& ok" so that it runs even if the video copy failed. Both lists are
  // then constructed in every case, which the two destructs at the end depend on.
  ok = CopyCodecs(&a, audio, e->allocator) && ok;
  if (ok) {
    EndpointHold hold(&e->lock);
    // the old lists leave in v and a, released outside the lock
    std::swap(v, e->offeredVideo);
    std::swap(a, e->offeredAudio);
  } else {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy the codec lists");
  }
  ZelkaCodecListDestruct(&a);
  ZelkaCodecListDestruct(&v);
  return ok;
}

// Constructs both output lists, so the caller passes them unconstructed and destructs them
// afterwards, also when the result is false.
bool ZelkaEndpointGetAudioVideoCodecPreference(ZelkaEndpoint* e, JexVector<JexSharedPtr>* video,
                                               JexVector<JexSharedPtr>* audio) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Get AudioVideo codec preference");
  EndpointHold hold(&e->lock);
  bool ok = CopyCodecs(video, &e->offeredVideo, e->allocator);
  ok = CopyCodecs(audio, &e->offeredAudio, e->allocator) && ok;
  // If one copy failed, the other may hold codecs. Both are replaced with empty lists, so that the
  // caller never sees half of the preference.
  if (!ok) {
    ZelkaCodecListDestruct(video);
    ZelkaCodecListDestruct(audio);
    ZelkaCodecListConstruct(video, e->allocator);
    ZelkaCodecListConstruct(audio, e->allocator);
  }
  return ok;
}

namespace {

// What a device calls on its endpoint (devices/zelkadeviceendpoint.h).
const ZelkaDeviceEndpointOps kEndpointDeviceOps = {
    .get = &ZelkaEndpointGet,
    .getLock = &ZelkaEndpointGetLock_,
    .executeAsync = &ZelkaEndpointExecuteAsync,
    .isAudioDeviceWhitelisted = &ZelkaEndpointIsAudioDeviceWhitelisted,
    .notifyDeviceState = &ZelkaEndpointNotifyDeviceState_,
    .getResourceManagerFactors = &ZelkaEndpointGetResourceManagerFactors_,
    .localCameraNotifyStateUpdate = &ZelkaLocalCameraNotifyStateUpdate,
    .localMicrophoneNotifyStateUpdate = &ZelkaLocalMicrophoneNotifyStateUpdate,
    .localMicrophonePostEnergy = &ZelkaLocalMicrophonePostEnergy_,
    .localMonitorNotifyStateUpdate = &ZelkaLocalMonitorNotifyStateUpdate,
    .virtualSourcePostOnEndpoint = &ZelkaVirtualSourcePostOnEndpoint_,
    .virtualSourceEndpointProfile = &ZelkaVirtualSourceEndpointProfile_,
};

}  // namespace

// Set while the program's statics are made, so that a device finds the
// table from its first call on. Every program that links the API asks for
// it by name (CMakeLists.txt), so that it is linked even where nothing
// else of this source is.
extern "C" const bool ZelkaDeviceEndpointOpsFilled_;
// The comma expression fills the table and then yields true as the constant's value. The
// declaration above is needed because a const at namespace scope would otherwise be private to
// this source and could not be asked for by name.
const bool ZelkaDeviceEndpointOpsFilled_ = (ZelkaDeviceEndpointSetOps_(&kEndpointDeviceOps), true);
