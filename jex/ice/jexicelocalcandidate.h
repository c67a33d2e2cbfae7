// Gathering of an instance's local candidates: progress and completion, the
// answers of server-reflexive requests, and reading the gathered addresses.
//
// Lifecycle. An instance gathers from state 1 until no candidate of any
// component is waiting, in progress or resolving; it then reports
// completion once (state 2). A server-reflexive candidate ends valid,
// duplicate or invalid with its server's answer, so every answer moves
// gathering towards completion: a duplicate never leaves a candidate in
// progress.
//
// Locks. Everything runs under the multimedia session's lock, except the
// gathering callback and the session flag update, which run after it. The
// reports go out one at a time in the order they were made: one made while
// another thread calls a report out goes out on that thread after it (the
// newest of them only), so completion is always the last report.
#ifndef JEX_ICE_JEXICELOCALCANDIDATE_H
#define JEX_ICE_JEXICELOCALCANDIDATE_H

#include "jex/ice/jexicemediastream.h"

extern "C" {

// Returns whether gathering completed now; unless quiet, calls the
// gathering callback after the lock is left (or leaves the report to the
// thread that is calling one out). A quiet report only sets the stream's
// gathering flag, on the calling thread. Takes the lock itself.
bool CheckGatherProgress(JexIceMediaStream* stream, JexIceStreamInstance* instance, bool quiet);

// The answer to a server-reflexive candidate's Binding request (under the
// session lock): success with the mapped address, or failure (mapped NULL).
void ServerReflexiveBindingAnswered(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate,
                                    bool success, const JexSocketAddress* mapped);

// Copies of the component's local candidate addresses, relayed ones typed
// relay; false for a bad component id or another stream's instance.
bool JexIceMediaStreamGetLocalAddresses(JexIceMediaStream* stream, uint64_t componentId,
                                        const JexSharedPtr* handle,
                                        JexVector<JexTransportAddress>* out, bool validOnly);

}  // extern "C"

#endif
