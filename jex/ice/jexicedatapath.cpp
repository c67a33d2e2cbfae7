// Receiving media: source validation and delivery to the owner.
#include "jex/ice/jexicedatapath.h"

#include <string.h>

#include "jex/ice/jexice.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexlog.h"

namespace {

// Only family, port and the whole address array decide; no other field of the socket address takes
// part in the comparison.
bool SameSource_(const JexSocketAddress* a, const JexSocketAddress* b) {
  return a->family == b->family && a->port == b->port &&
         memcmp(a->address, b->address, sizeof(a->address)) == 0;
}

}  // namespace

bool JexIceMediaSourceAccepted(const JexIceStreamInstance* instance,
                               const JexIceComponent* component, const JexSocketAddress* source) {
  // A peer without ICE validates no pairs, so its default remote address is the only one accepted,
  // and without a default everything is refused. Until the remote state is set, the pair rules
  // below apply instead.
  if (instance->remoteIceStateSet && !instance->remoteUsesIce)
    return component->defaultRemoteCandidate != nullptr &&
           SameSource_(&component->defaultRemoteCandidate->address.socketAddress, source);
  const JexIceCandidatePair* selected = component->selectedPair;
  if (selected != nullptr && selected->remoteCandidate != nullptr &&
      SameSource_(&selected->remoteCandidate->address.socketAddress, source))
    return true;
  // The valid list counts as well, so that media is accepted on a pair that passed its check but
  // is not selected yet, or on one that lost to the selected pair.
  for (const JexIceValidPair* v = component->validList; v != nullptr; v = v->next)
    if (v->remoteCandidate != nullptr &&
        SameSource_(&v->remoteCandidate->address.socketAddress, source))
      return true;
  return false;
}

void JexIceNoteHeardFrom(JexIceComponent* component, const JexIceLocalCandidate* local,
                         const JexSocketAddress* source) {
  // Both ends have to match. A packet accepted through another valid pair, or received on another
  // local candidate, leaves receivedTime alone, so silence on the selected path is still noticed.
  JexIceCandidatePair* selected = component->selectedPair;
  if (selected != nullptr && selected->localCandidate == local &&
      selected->remoteCandidate != nullptr &&
      SameSource_(&selected->remoteCandidate->address.socketAddress, source))
    selected->receivedTime = JexTimeGetCurrentMonotonicTime();
}

void JexIceMediaStreamNonStunPacketReceived(JexStunEndpoint* endpoint, const uint8_t* bytes,
                                            JexSizeT length, JexStunConnection* connection,
                                            void* connectionUserData,
                                            const JexSocketPacketInfo* packetInfo) {
  (void)connectionUserData;
  JexIceLocalCandidate* candidate = static_cast<JexIceLocalCandidate*>(endpoint->userData);
  if (candidate == nullptr || connection == nullptr || connection->connection == nullptr) return;
  JexSharedPtr self;
  // The candidate refers to its instance weakly. The strong reference taken here keeps the
  // instance alive until the end of the function, callbacks included; when the instance is already
  // gone, the packet is dropped.
  if (JexSharedPtrConstructFromWeakPtr(&self, &candidate->instance) == nullptr) return;
  JexIceStreamInstance* instance = static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&self));
  // A guard that cannot be had at once means the packet is dropped rather than the receiving
  // thread held up.
  if (instance == nullptr || !JexRwLockTryReadLock(&instance->callbackGuard)) {
    JexSharedPtrDestruct(&self);
    return;
  }
  JexIceMediaStream* stream = instance->stream;
  JexIceMultimediaSession* session = JexIceMultimediaSessionGet(&stream->session);
  JexTransportAddress source;
  bool haveSource = false, deliver = false;
  uint32_t componentId = candidate->componentId;
  JexCriticalSectionEnter(&session->lock);
  // Component ids start at 1 and index the array as id - 1, so id 0 has to be refused before the
  // subtraction: component 1 is components[0].
  if (instance->gatheringState != JEX_ICE_STATE_STARTUP && componentId >= 1 &&
      componentId <= instance->componentVectorSize) {
    JexTransportConnectionPlugIn* table = *connection->connection;
    // The source counts as constructed only when the plug-in returned true; haveSource therefore
    // also decides whether it is destructed at the end.
    haveSource = table->getRemoteAddress != nullptr &&
                 table->getRemoteAddress(connection->connection, &source);
    if (!haveSource) {
      JEX_LOG_WARNING(JexIceGetLogCategory(),
                      "%s instance %zu: could not get source address of media packet",
                      JexStringGetCStr(&stream->name), (size_t)instance->instanceNumber);
    } else if ((source.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0 &&
               JexIceMediaSourceAccepted(instance, &instance->components[componentId - 1],
                                         &source.socketAddress)) {
      deliver = true;
      // Only an accepted packet counts as hearing from the peer. A dropped one must not postpone
      // the pair's consent check.
      JexIceNoteHeardFrom(&instance->components[componentId - 1], candidate,
                          &source.socketAddress);
    } else {
      char text[96] = "";
      JexSocketAddressToString(&source.socketAddress, text, sizeof(text));
      JEX_LOG_INFO(
          JexIceGetLogCategory(),
          "%s instance %zu: dropping media packet of component %lu from %s: not a validated remote address",
          JexStringGetCStr(&stream->name), (size_t)instance->instanceNumber,
          (unsigned long)componentId, text);
    }
  }
  // The decision is kept in locals, so both locks can go before the owner is called and the owner
  // may call back into the stream.
  JexCriticalSectionLeave(&session->lock);
  JexRwLockReadUnlock(&instance->callbackGuard);
  if (deliver) {
    // The arrival callback runs first and gets neither bytes nor source; the data follows in the
    // second callback.
    if (stream->dataArrivalCallback != nullptr)
      stream->dataArrivalCallback(stream, componentId, packetInfo);
    if (stream->dataReceivedCallback != nullptr)
      stream->dataReceivedCallback(stream, componentId, bytes, length, &source, packetInfo);
  }
  // The source handed to the data callback ends here, so an owner that needs it longer has to copy
  // it.
  if (haveSource) JexTransportAddressDestruct(&source);
  JexSharedPtrDestruct(&self);
}
