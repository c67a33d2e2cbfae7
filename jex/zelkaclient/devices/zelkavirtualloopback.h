// Virtual loopback: the computer's own sound for a screen share. The
// endpoint owns one; starting it takes a loopback capturer (the audio the
// system plays), wraps it in a virtual audio source whose format mirrors
// the capturer's and delivers every captured frame to that source, which
// the endpoint attaches as the audio content share. The selected local
// speaker is paired as the capture's echo reference so that the
// conference's own playback stays out of what is shared.
//
// States: idle -> started (Start) -> idle (Stop). The pairing exists only
// while started and is removed before Stop.
//
// Locks, in this order: the endpoint's lock, a speaker's lock, the
// loopback's lock. Frames are delivered on the capture thread without the
// loopback's lock.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALLOOPBACK_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALLOOPBACK_H

#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkaapi.h"

// A local speaker as the loopback uses it, registered by the speakers
// module.
struct ZelkaVirtualLoopbackSpeakerOps {
  JexCriticalSection* (*lock)(const JexSharedVoidPtr* speaker);  // the speaker's own lock
  // The playback device (under the speaker's lock); null when none.
  JexAudioPlaybackDevice* (*device)(const JexSharedVoidPtr* speaker);
  const char* (*name)(const JexSharedVoidPtr* speaker);
  // Tells the speaker which loopback it is paired with (null: none).
  void (*pairVirtualLoopback)(const JexSharedVoidPtr* speaker, const JexSharedVoidPtr* loopback);
};
void ZelkaVirtualLoopbackSetSpeakerOps(const ZelkaVirtualLoopbackSpeakerOps* ops);

struct ZelkaVirtualLoopback {
  ZelkaApiObject head;
  JexWeakVoidPtr endpoint;
  JexAllocator* allocator;
  bool started;
  JexCriticalSection lock;  // everything below
  JexAudioCapturer* capturer;
  JexSharedVoidPtr audioSource;  // a ZelkaVirtualAudioSource; empty when idle
  JexWeakVoidPtr pairedSpeaker;
  bool paired, echoCancellation;
};

ZelkaVirtualLoopback* ZelkaVirtualLoopbackGet(const JexSharedVoidPtr* handle, const char* api);
// Null on failure, nothing left.
JexSharedVoidPtr* ZelkaVirtualLoopbackConstruct(JexSharedVoidPtr* handle,
                                                const JexSharedVoidPtr* endpoint,
                                                JexAllocator* allocator);
bool ZelkaVirtualLoopbackIsStarted(ZelkaVirtualLoopback* loopback);
// The source while started; null when idle.
const JexSharedVoidPtr* ZelkaVirtualLoopbackGetAudioSource(ZelkaVirtualLoopback* loopback);
// False, nothing left behind, without a loopback capturer, a live
// endpoint or a capturer that starts.
bool ZelkaVirtualLoopbackStart(ZelkaVirtualLoopback* loopback, JexAudioCapturerManager* manager);
bool ZelkaVirtualLoopbackStop(ZelkaVirtualLoopback* loopback, JexAudioCapturerManager* manager);
// Toggles the speaker as the echo reference; false when it has no device.
bool ZelkaVirtualLoopbackPairLocalSpeaker(ZelkaVirtualLoopback* loopback,
                                          const JexSharedVoidPtr* speaker);
// Removes a pairing, then pairs speaker when started, on and possible;
// whether it paired.
bool ZelkaVirtualLoopbackSetEchoCancellation(ZelkaVirtualLoopback* loopback,
                                             const JexSharedVoidPtr* speaker, bool on);

#endif
