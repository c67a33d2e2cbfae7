/*
 * Starts and stops the device subsystem through one counted table, hands out its log categories,
 * and supplies helpers for the device code: timed sleeps, the life of a worker thread, and the
 * audio endpoint record with its vector. The counted start runs the table, whose third entry comes
 * back here to register the categories; lookups yield a category only between that entry's start
 * and stop. The record and vector functions touch no module state and report failure by a null or
 * false result.
 */
#include "jex/devicemanager/jexdevicemanager.h"

#include <string.h>

#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexaudioplaybackmanager.h"
#include "jex/devicemanager/jexlocationmanager.h"
#include "jex/devicemanager/jexvideocapturermanager.h"
#include "jex/os/jexos.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

struct CategoryText {
  const char* name;
  const char* description;
  const char* areas;
};

// Rows match JexDeviceLogCategoryIndex by position alone, so a new index needs its row at the same
// place; a row out of order would log under another's name. A null areas text selects registration
// without groups.
const CategoryText kCategories[JEX_DEVICELOG_Count] = {
    {"JexDeviceManager", "Manages audio & video devices", nullptr},
    {"JexAudioCapturerManager", "Audio Capturer Manager logging", "DeviceManager,Audio"},
    {"JexAudioPlaybackManager", "Audio Playback Manager logging", "DeviceManager,Audio"},
    {"JexVideoCapturerManager", "Video Capturer Manager logging", "DeviceManager,Video"},
    {"JexAudioCapturer", "Audio Device Capturer Management", "DeviceManager,Audio"},
    {"JexAudioPlaybackDevice", "Audio Playback Device logging", "DeviceManager,Audio"},
    {"JexAudioPlaybackStream", "Audio Playback Stream logging", "DeviceManager,Audio"},
    {"JexVideoCapturer", "Video Capturer", "DeviceManager,Video"},
    {"JexAudioFileCapturer", "Reads audio frames from file", "DeviceManager,Audio"},
    {"JexVideoFileCapturer", "Reads video frames from a file.", "DeviceManager,Video"},
    {"JexLocationManager", "Location Manager logging", "DeviceManager"},
    {"JexPhotoStore", "Photo Store", "DeviceManager"},
};

JexLogCategory g_categories[JEX_DEVICELOG_Count];
bool g_registered = false;

// The file capturers need no start of their own (their categories are this
// module's): their entries count as started.
const JexInitTableEntry kDeviceTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexDeviceManagerInit, &JexDeviceManagerUninit, "JexDeviceManager"},
    {&JexAudioPlaybackManagerInitialize, &JexAudioPlaybackManagerUninitialize,
     "JexAudioPlaybackManager"},
    {&JexAudioCapturerManagerInitialize, &JexAudioCapturerManagerUninitialize,
     "JexAudioCapturerManager"},
    {&JexVideoCapturerManagerInitialize, &JexVideoCapturerManagerUninitialize,
     "JexVideoCapturerManager"},
    {nullptr, nullptr, "JexVideoFileCapturer"},
    {nullptr, nullptr, "JexAudioFileCapturer"},
    {&JexLocationManagerInitialize, &JexLocationManagerUninitialize, "JexLocationManager"},
    {&JexPhotoStoreInitialize, &JexPhotoStoreUninitialize, "JexPhotoStore"},
};
int32_t g_counter = 0;

}  // namespace

// The category entry stands before the managers in the table, so a manager that logs while
// starting already finds its category, and still finds it while the table is undone in reverse.
bool JexDeviceManagerInitialize(void) {
  return JexInitTableInitializeCounted(kDeviceTable, JEX_INITTABLE_COUNT(kDeviceTable),
                                       &g_counter);
}

void JexDeviceManagerUninitialize(void) {
  JexInitTableUninitializeCounted(kDeviceTable, JEX_INITTABLE_COUNT(kDeviceTable), &g_counter);
}

// The flag is raised only after the last row. If row 3 is refused on a first start, rows 0 to 2
// hold handles but lookups still give the invalid category.
bool JexDeviceManagerInit(void) {
  for (int i = 0; i < JEX_DEVICELOG_Count; ++i) {
    const CategoryText& c = kCategories[i];
    g_categories[i] = c.areas != nullptr
                          ? JexLogRegisterCategoryWithGroups(c.name, c.description, c.areas)
                          : JexLogRegisterCategory(c.name, c.description);
    if (g_categories[i] == JEX_LOGCATEGORY_INVALID) return false;
  }
  g_registered = true;
  return true;
}

void JexDeviceManagerUninit(void) { g_registered = false; }

JexLogCategory JexDeviceGetLogCategory(JexDeviceLogCategoryIndex index) {
  // The cast catches a negative index even where the enum's underlying type is unsigned.
  if (!g_registered || (int)index < 0 || index >= JEX_DEVICELOG_Count)
    return JEX_LOGCATEGORY_INVALID;
  return g_categories[index];
}

// The stop check comes before the clock check, so a stop wins even when due has passed. The last
// step is not shortened: with 2.5 ms left it sleeps three times and returns about half a
// millisecond late.
bool JexDeviceSleepUntil(int64_t due, const std::atomic<uint32_t>* state, uint32_t stopping) {
  for (;;) {
    if (state->load(std::memory_order_acquire) == stopping) return false;
    JexTime now = JexTimeGetCurrentMonotonicTime();
    if (now >= due) return true;
    JexThreadSleep(1000000);
  }
}

void JexDeviceSleepUntilTime(int64_t due) {
  // Holds 0 and is compared with 1, so the stop branch is never taken and the result needs no
  // check.
  const std::atomic<uint32_t> running{0};
  JexDeviceSleepUntil(due, &running, 1);
}

bool JexDeviceThreadStart(JexThread* thread, const char* name, JexThreadStartRoutine routine,
                          void* argument, std::atomic<uint32_t>* state, uint32_t running) {
  if (JexThreadConstruct(thread, name, JexThreadGetNormalPriority(), nullptr, routine, argument) ==
      nullptr)
    return false;
  // Running must be set before the thread starts, or a routine that tests the state could see the
  // old value and leave at once. The old value is kept so that a failed start can put it back.
  uint32_t before = state->exchange(running);
  if (JexThreadStart(thread)) return true;
  state->store(before);
  JexThreadDestruct(thread);
  return false;
}

bool JexDeviceThreadStop(JexThread* thread, JexCriticalSection* lock,
                         std::atomic<uint32_t>* state, uint32_t running, uint32_t stopping) {
  // Test and change are one step under the lock: of two callers stopping at once, one finds
  // running and goes on to join, the other returns false.
  JexCriticalSectionEnter(lock);
  bool wasRunning = state->load() == running;
  if (wasRunning) state->store(stopping);
  JexCriticalSectionLeave(lock);
  if (!wasRunning) return false;
  // Joined with the lock released, since a thread that takes the same lock on its way out would
  // otherwise deadlock with this caller. The thread must not stop itself this way, as it would
  // join itself.
  JexThreadJoin(thread);
  JexThreadDestruct(thread);
  return true;
}

// --- JexAudioDeviceInfo ---------------------------------------------------

JexAudioDeviceInfo* JexAudioDeviceInfoConstruct(JexAudioDeviceInfo* info, const char* type,
                                                const char* name, const char* manufacturer,
                                                const char* id,
                                                const JexVector<JexString>* hardwareIds,
                                                void* userData, JexAllocator* allocator) {
  // Counts the strings finished so far, so that undo destructs just those. When the id fails,
  // built is 3: manufacturer, name and type are released and id is left alone.
  int built = 0;
  if (JexStringConstructCStr(&info->type, type, allocator) == nullptr) goto undo;
  built = 1;
  if (JexStringConstructCStr(&info->name, name, allocator) == nullptr) goto undo;
  built = 2;
  if (JexStringConstructCStr(&info->manufacturer, manufacturer, allocator) == nullptr) goto undo;
  built = 3;
  if (JexStringConstructCStr(&info->id, id, allocator) == nullptr) goto undo;
  built = 4;
  // The last step that can fail, so it needs no count of its own.
  if ((hardwareIds != nullptr
           ? JexVectorStringConstructCopy(&info->hardwareIds, hardwareIds)
           : JexVectorStringConstructDefault(&info->hardwareIds, allocator)) == nullptr)
    goto undo;
  info->userData = userData;
  return info;
undo:
  if (built >= 4) JexStringDestruct(&info->id);
  if (built >= 3) JexStringDestruct(&info->manufacturer);
  if (built >= 2) JexStringDestruct(&info->name);
  if (built >= 1) JexStringDestruct(&info->type);
  return nullptr;
}

JexAudioDeviceInfo* JexAudioDeviceInfoConstructDefault(JexAudioDeviceInfo* info,
                                                       JexAllocator* allocator) {
  return JexAudioDeviceInfoConstruct(info, "", "", "", "", nullptr, nullptr, allocator);
}

// The allocator of other's type string serves all four strings of the copy. userData is copied as
// a bare pointer, so both records then refer to the same object.
JexAudioDeviceInfo* JexAudioDeviceInfoConstructCopy(JexAudioDeviceInfo* info,
                                                    const JexAudioDeviceInfo* other) {
  return JexAudioDeviceInfoConstruct(info, JexStringGetCStr(&other->type),
                                     JexStringGetCStr(&other->name),
                                     JexStringGetCStr(&other->manufacturer),
                                     JexStringGetCStr(&other->id), &other->hardwareIds,
                                     other->userData, other->type.allocator);
}

JexAudioDeviceInfo* JexAudioDeviceInfoAssign(JexAudioDeviceInfo* info,
                                             const JexAudioDeviceInfo* other) {
  if (info == other) return info;
  if (JexStringAssign(&info->type, &other->type) == nullptr ||
      JexStringAssign(&info->name, &other->name) == nullptr ||
      JexStringAssign(&info->manufacturer, &other->manufacturer) == nullptr ||
      JexStringAssign(&info->id, &other->id) == nullptr ||
      JexVectorStringAssign(&info->hardwareIds, &other->hardwareIds) == nullptr)
    return nullptr;
  info->userData = other->userData;
  return info;
}

void JexAudioDeviceInfoDestruct(JexAudioDeviceInfo* info) {
  JexVectorStringDestruct(&info->hardwareIds);
  JexStringDestruct(&info->id);
  JexStringDestruct(&info->manufacturer);
  JexStringDestruct(&info->name);
  JexStringDestruct(&info->type);
}

// --- vector of records ----------------------------------------------------

JexVector<JexAudioDeviceInfo>* JexVectorAudioDeviceInfoConstructDefault(
    JexVector<JexAudioDeviceInfo>* x, JexAllocator* allocator) {
  x->allocator = allocator;
  x->begin = x->end = x->capacityEnd = nullptr;
  return x;
}

void JexVectorAudioDeviceInfoClear(JexVector<JexAudioDeviceInfo>* x) {
  while (x->end != x->begin) JexAudioDeviceInfoDestruct(--x->end);
}

// Leaves an empty vector that keeps its allocator; the assign below relies on this when it
// destructs x and then reserves again.
void JexVectorAudioDeviceInfoDestruct(JexVector<JexAudioDeviceInfo>* x) {
  JexVectorAudioDeviceInfoClear(x);
  if (x->begin != nullptr)
    JexAllocatorDeallocateArray(x->allocator, x->begin, JexVectorGetCapacity(x),
                                sizeof(JexAudioDeviceInfo));
  x->begin = x->end = x->capacityEnd = nullptr;
}

// Grows to exactly n and never shrinks. When the allocation fails, the old storage and records are
// untouched.
bool JexVectorAudioDeviceInfoReserve(JexVector<JexAudioDeviceInfo>* x, JexSizeT n) {
  JexSizeT capacity = JexVectorGetCapacity(x);
  if (n <= capacity) return true;
  JexAudioDeviceInfo* storage = (JexAudioDeviceInfo*)JexAllocatorAllocateArray(
      x->allocator, n, sizeof(JexAudioDeviceInfo));
  if (storage == nullptr) return false;
  JexSizeT size = JexVectorGetSize(x);
  // The records hold no pointer into themselves: moving them bytewise keeps
  // them whole.
  if (size != 0) memcpy((void*)storage, (const void*)x->begin, size * sizeof(JexAudioDeviceInfo));
  // Releases only the old memory. The old records must not be destructed, because the moved ones
  // now own their strings.
  if (x->begin != nullptr)
    JexAllocatorDeallocateArray(x->allocator, x->begin, capacity, sizeof(JexAudioDeviceInfo));
  x->begin = storage;
  x->end = storage + size;
  x->capacityEnd = storage + n;
  return true;
}

bool JexVectorAudioDeviceInfoPushBack(JexVector<JexAudioDeviceInfo>* x,
                                      const JexAudioDeviceInfo* v) {
  // Capacity runs 0, 4, 8, 16, so the fifth push moves four records.
  if (x->end == x->capacityEnd) {
    JexSizeT capacity = JexVectorGetCapacity(x);
    if (!JexVectorAudioDeviceInfoReserve(x, capacity == 0 ? 4 : capacity * 2)) return false;
  }
  if (JexAudioDeviceInfoConstructCopy(x->end, v) == nullptr) return false;
  // end advances only once the record is whole, so a failed copy is never destructed later.
  ++x->end;
  return true;
}

bool JexVectorAudioDeviceInfoAssign(JexVector<JexAudioDeviceInfo>* x,
                                    const JexVector<JexAudioDeviceInfo>* y) {
  if (x == y) return true;
  JexSizeT need = JexVectorGetSize(y);
  // The old records go first, so the reserve has nothing to move.
  if (need > JexVectorGetCapacity(x)) {
    JexVectorAudioDeviceInfoDestruct(x);
    if (!JexVectorAudioDeviceInfoReserve(x, need)) return false;
  }
  // The phases share i. With 3 records in x, room for 5 and 5 in y, indexes 0 to 2 are assigned
  // and 3 to 4 copied; with 5 in x and 2 in y, two are assigned and the last three destructed.
  JexSizeT i = 0;
  for (; i < need && x->begin + i < x->end; ++i)
    if (JexAudioDeviceInfoAssign(x->begin + i, y->begin + i) == nullptr) return false;
  while (x->begin + need < x->end) JexAudioDeviceInfoDestruct(--x->end);
  for (; i < need; ++i) {
    if (JexAudioDeviceInfoConstructCopy(x->end, y->begin + i) == nullptr) return false;
    ++x->end;
  }
  return true;
}

// A position outside the records is ignored. The tail moves down bytewise, with no copy that could
// fail: erasing index 1 of 4 moves two records, erasing the last moves none.
void JexVectorAudioDeviceInfoErase(JexVector<JexAudioDeviceInfo>* x, JexAudioDeviceInfo* at) {
  if (at < x->begin || at >= x->end) return;
  JexAudioDeviceInfoDestruct(at);
  memmove((void*)at, (const void*)(at + 1), (JexSizeT)(x->end - at - 1) * sizeof(*at));
  --x->end;
}
