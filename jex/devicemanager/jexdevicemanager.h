// Device-manager module: start-up of the capture and playback devices, their
// log categories, and the audio endpoint record the back end describes an
// endpoint with.
//
// JexDeviceManagerInitialize and JexDeviceManagerUninitialize are counted:
// the first start runs the module table (runtime core, this module's
// category, the three managers, the file capturers, the location manager and
// the photo store); the last stop undoes it in reverse.
#ifndef JEX_DEVICEMANAGER_JEXDEVICEMANAGER_H
#define JEX_DEVICEMANAGER_JEXDEVICEMANAGER_H

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// Index of each log category of the subsystem.
typedef enum JexDeviceLogCategoryIndex {
  JEX_DEVICELOG_DeviceManager,
  JEX_DEVICELOG_AudioCapturerManager,
  JEX_DEVICELOG_AudioPlaybackManager,
  JEX_DEVICELOG_VideoCapturerManager,
  JEX_DEVICELOG_AudioCapturer,
  JEX_DEVICELOG_AudioPlaybackDevice,
  JEX_DEVICELOG_AudioPlaybackStream,
  JEX_DEVICELOG_VideoCapturer,
  JEX_DEVICELOG_AudioFileCapturer,
  JEX_DEVICELOG_VideoFileCapturer,
  JEX_DEVICELOG_LocationManager,
  JEX_DEVICELOG_PhotoStore,
  JEX_DEVICELOG_Count
} JexDeviceLogCategoryIndex;

// One audio endpoint as the back end reports it.
typedef struct JexAudioDeviceInfo {
  JexString type;                    // form factor as text ("Microphone", "Speakers", ...)
  JexString name;                    // friendly name
  JexString manufacturer;            // manufacturer text
  JexString id;                      // endpoint id: equal ids denote the same device
  JexVector<JexString> hardwareIds;  // further ids of the hardware (may be empty)
  void* userData;                    // handed to the device object built from the record
} JexAudioDeviceInfo;

extern "C" {

bool JexDeviceManagerInitialize(void);
void JexDeviceManagerUninitialize(void);
// The module's own entry of its table: registers the categories.
bool JexDeviceManagerInit(void);
void JexDeviceManagerUninit(void);

// The category of one index; JEX_LOGCATEGORY_INVALID while the module is
// stopped.
JexLogCategory JexDeviceGetLogCategory(JexDeviceLogCategoryIndex index);

// Null (with nothing left allocated) when a string or the vector cannot be
// built. hardwareIds may be null (no further ids).
JexAudioDeviceInfo* JexAudioDeviceInfoConstruct(JexAudioDeviceInfo* info, const char* type,
                                                const char* name, const char* manufacturer,
                                                const char* id,
                                                const JexVector<JexString>* hardwareIds,
                                                void* userData, JexAllocator* allocator);
JexAudioDeviceInfo* JexAudioDeviceInfoConstructDefault(JexAudioDeviceInfo* info,
                                                       JexAllocator* allocator);
JexAudioDeviceInfo* JexAudioDeviceInfoConstructCopy(JexAudioDeviceInfo* info,
                                                    const JexAudioDeviceInfo* other);
// Null (info unchanged in part) when a copy step fails.
JexAudioDeviceInfo* JexAudioDeviceInfoAssign(JexAudioDeviceInfo* info,
                                             const JexAudioDeviceInfo* other);
void JexAudioDeviceInfoDestruct(JexAudioDeviceInfo* info);

// A vector of records: the framework's vector operations for this element.
JexVector<JexAudioDeviceInfo>* JexVectorAudioDeviceInfoConstructDefault(
    JexVector<JexAudioDeviceInfo>* x, JexAllocator* allocator);
void JexVectorAudioDeviceInfoDestruct(JexVector<JexAudioDeviceInfo>* x);
void JexVectorAudioDeviceInfoClear(JexVector<JexAudioDeviceInfo>* x);
bool JexVectorAudioDeviceInfoReserve(JexVector<JexAudioDeviceInfo>* x, JexSizeT n);
// Copies the record to the end; false (vector unchanged) on failure.
bool JexVectorAudioDeviceInfoPushBack(JexVector<JexAudioDeviceInfo>* x,
                                      const JexAudioDeviceInfo* v);
// Element-wise assign, then copy the rest or destruct the surplus; false
// when a step fails (x then holds a prefix of y).
bool JexVectorAudioDeviceInfoAssign(JexVector<JexAudioDeviceInfo>* x,
                                    const JexVector<JexAudioDeviceInfo>* y);
void JexVectorAudioDeviceInfoErase(JexVector<JexAudioDeviceInfo>* x, JexAudioDeviceInfo* at);

// Sleeps until the monotonic clock reaches due, in steps of at most 1 ms so
// that a test clock moved by hand is followed and a stop request is seen at
// once. False when *state became stopping before due.
bool JexDeviceSleepUntil(int64_t due, const std::atomic<uint32_t>* state, uint32_t stopping);
// Sleeps until the monotonic clock reaches due, in the same steps.
void JexDeviceSleepUntilTime(int64_t due);

// The life of a device's own thread whose state word has a running and a
// stopping value (the file capturers). Start builds the thread at normal
// priority, sets running and starts it; false, with nothing left, when
// either fails. Stop, when the state is running, sets stopping under the
// lock, then joins and frees the thread outside it; true when it did, and
// the caller then frees what the thread used and sets its stopped state.
bool JexDeviceThreadStart(JexThread* thread, const char* name, JexThreadStartRoutine routine,
                          void* argument, std::atomic<uint32_t>* state, uint32_t running);
bool JexDeviceThreadStop(JexThread* thread, JexCriticalSection* lock,
                         std::atomic<uint32_t>* state, uint32_t running, uint32_t stopping);

}  // extern "C"

#define JEX_DEVICE_LOG(level, index, ...) \
  JEX_LOG((level), JexDeviceGetLogCategory(index), __VA_ARGS__)

#endif
