// ICE media streams: the record the multimedia session paces.
#include "jex/ice/jexicemediastream.h"

#include "jex/ice/jexicemultimediasession.h"

JexIceMediaStream* JexIceMediaStreamConstruct(JexIceMediaStream* stream, const char* name,
                                              JexAllocator* allocator) {
  if (stream == nullptr) return nullptr;
  if (JexStringConstructCStr(&stream->name, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
  stream->allocator = allocator;
  JexSharedPtrConstructDefault(&stream->session);
  stream->slot = 0;
  stream->gatheringActive = false;
  stream->checkingActive = false;
  stream->checkListActive = false;
  stream->gatheringSteps = 0;
  stream->checkingSteps = 0;
  return stream;
}

void JexIceMediaStreamDestruct(JexIceMediaStream* stream) {
  JexSharedPtrDestruct(&stream->session);
  JexStringDestruct(&stream->name);
}

// The steps count under the session's lock, as every change of stream state
// does.
void JexIceMediaStreamGatheringStep(JexIceMediaStream* stream) {
  JexIceMultimediaSession* session = JexIceMultimediaSessionGet(&stream->session);
  if (session == nullptr) return;
  JexCriticalSectionEnter(&session->lock);
  ++stream->gatheringSteps;
  JexCriticalSectionLeave(&session->lock);
}

void JexIceMediaStreamCheckingStep(JexIceMediaStream* stream) {
  JexIceMultimediaSession* session = JexIceMultimediaSessionGet(&stream->session);
  if (session == nullptr) return;
  JexCriticalSectionEnter(&session->lock);
  ++stream->checkingSteps;
  JexCriticalSectionLeave(&session->lock);
}
