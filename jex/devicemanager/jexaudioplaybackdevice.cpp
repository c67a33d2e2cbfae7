#include "jex/devicemanager/jexaudioplaybackdevice.h"

bool JexAudioPlaybackDeviceInitialize(void) { return true; }
void JexAudioPlaybackDeviceUninitialize(void) {}

JexAudioPlaybackDevice* JexAudioPlaybackDeviceConstruct(JexAudioPlaybackDevice* d,
                                                        const JexAudioDeviceInfo* info,
                                                        JexAllocator* allocator) {
  int built = 0;
  d->allocator = allocator;
  d->userData = info->userData;
  d->state = 2;
  if (JexCriticalSectionConstruct(&d->lock) == nullptr) goto undo;
  built = 1;
  if (JexStringConstructCopy(&d->type, &info->type) == nullptr) goto undo;
  built = 2;
  if (JexStringConstructCopy(&d->name, &info->name) == nullptr) goto undo;
  built = 3;
  if (JexStringConstructCopy(&d->id, &info->id) == nullptr) goto undo;
  built = 4;
  if (JexStringConstructCopy(&d->manufacturer, &info->manufacturer) == nullptr) goto undo;
  built = 5;
  if (JexVectorStringConstructCopy(&d->hardwareIds, &info->hardwareIds) == nullptr) goto undo;
  return d;
undo:
  if (built >= 5) JexStringDestruct(&d->manufacturer);
  if (built >= 4) JexStringDestruct(&d->id);
  if (built >= 3) JexStringDestruct(&d->name);
  if (built >= 2) JexStringDestruct(&d->type);
  if (built >= 1) JexCriticalSectionDestruct(&d->lock);
  return nullptr;
}

void JexAudioPlaybackDeviceDestruct(JexAudioPlaybackDevice* d) {
  JexVectorStringDestruct(&d->hardwareIds);
  JexStringDestruct(&d->manufacturer);
  JexStringDestruct(&d->id);
  JexStringDestruct(&d->name);
  JexStringDestruct(&d->type);
  JexCriticalSectionDestruct(&d->lock);
}

const char* JexAudioPlaybackDeviceGetName(const JexAudioPlaybackDevice* d) {
  return JexStringGetCStr(&d->name);
}
const char* JexAudioPlaybackDeviceGetId(const JexAudioPlaybackDevice* d) {
  return JexStringGetCStr(&d->id);
}
const char* JexAudioPlaybackDeviceGetType(const JexAudioPlaybackDevice* d) {
  return JexStringGetCStr(&d->type);
}
