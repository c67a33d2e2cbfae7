// Frames the device paths keep from one period to the next. Private to the
// audio capturer and the playback device.
#ifndef JEX_DEVICEMANAGER_JEXDEVICEFRAMES_IMPL_H
#define JEX_DEVICEMANAGER_JEXDEVICEFRAMES_IMPL_H

#include "jex/audio/common/jexaudioframe.h"

// A frame to fill: the kept one when nobody else holds it (a listener or
// the processing may have kept a share), else a new one of the pool, kept
// from then on. Reusing it updates its properties in place instead of
// building them again. False (kept left null) when the pool has none.
inline bool JexDeviceTakeReusableFrame(JexAudioFramePool* pool, JexAudioFrame* kept) {
  if (kept->refCount != nullptr &&
      __atomic_load_n(&kept->refCount->useCount, __ATOMIC_ACQUIRE) == 1)
    return true;
  JexAudioFrameDestruct(kept);
  JexSharedPtrConstructDefault(kept);
  return JexAudioFramePoolGetFrame(pool, kept);
}

#endif
