// An ICE media stream as its multimedia session sees it: its slot in the
// session's table, its shared reference to the session, and the three
// activity flags that the session's pacing timer reads.
//
// Lifecycle. The owner constructs the stream, registers it with
// JexIceMultimediaSessionAddStream (which gives it the session reference),
// turns its gathering and checking on and off through the session's setters,
// and unregisters it with JexIceMultimediaSessionRemoveStream before
// destructing it. All fields are guarded by the session's lock.
#ifndef JEX_ICE_JEXICEMEDIASTREAM_H
#define JEX_ICE_JEXICEMEDIASTREAM_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"

struct JexIceMediaStream {
  JexAllocator* allocator;
  JexSharedPtr session;  // null until added
  JexSizeT slot;         // position in the session's table
  bool gatheringActive;
  bool checkingActive;
  bool checkListActive;
  JexString name;
  // Steps the pacing timer gave the stream, for diagnostics.
  uint64_t gatheringSteps;
  uint64_t checkingSteps;
};

extern "C" {

JexIceMediaStream* JexIceMediaStreamConstruct(JexIceMediaStream* stream, const char* name,
                                              JexAllocator* allocator);
// Releases the session reference; unregister the stream first.
void JexIceMediaStreamDestruct(JexIceMediaStream* stream);

// One paced step; called by the session's timer with no lock held.
void JexIceMediaStreamGatheringStep(JexIceMediaStream* stream);
void JexIceMediaStreamCheckingStep(JexIceMediaStream* stream);

}  // extern "C"

#endif
