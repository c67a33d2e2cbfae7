// Receiving media on an ICE media stream: every non-STUN packet a local
// candidate's STUN endpoint receives goes to the owner's callbacks, but only
// from a source the checks have validated.
//
// Model. A packet is delivered when its source is the remote address of the
// component's selected pair or of a pair in the component's valid list; with
// a peer that does not use ICE, when it is the component's default remote
// address. Anything else (before any check succeeded, or from a foreign
// address) is dropped with a log line, so that a third party cannot inject
// media by guessing a port.
//
// Locks. The instance guard (read, non-blocking) and then the session lock
// are taken to decide; both are left before the owner's callbacks run.
#ifndef JEX_ICE_JEXICEDATAPATH_H
#define JEX_ICE_JEXICEDATAPATH_H

#include "jex/ice/jexicecandidatepair.h"
#include "jex/stun/jexstunendpoint.h"

extern "C" {

// Under the session lock: whether media from the source may be delivered.
bool JexIceMediaSourceAccepted(const JexIceStreamInstance* instance,
                               const JexIceComponent* component, const JexSocketAddress* source);

// Under the session lock: a packet from the source arrived on the local
// candidate; when that is the component's selected pair, the pair heard
// from the peer now (which holds off its early consent check).
void JexIceNoteHeardFrom(JexIceComponent* component, const JexIceLocalCandidate* local,
                         const JexSocketAddress* source);

// The non-STUN data callback of local candidates' STUN endpoints (the
// endpoint's user data is the candidate).
void JexIceMediaStreamNonStunPacketReceived(JexStunEndpoint* endpoint, const uint8_t* bytes,
                                            JexSizeT length, JexStunConnection* connection,
                                            void* connectionUserData,
                                            const JexSocketPacketInfo* packetInfo);

}  // extern "C"

#endif
