// Role conflicts of the connectivity checks: what a received request with a
// role attribute, or a 487 (Role Conflict) answer to one of ours, does to
// the instance's role.
//
// Model. Both agents resolve a conflict the same way, so exactly one of
// them switches: on a request, a controlling agent with the larger (or
// equal) tie-breaker keeps its role and answers 487, the other switches to
// controlled; a controlled agent with the larger (or equal) tie-breaker
// switches to controlling, the other answers 487. A 487 answer to our own
// check switches our role and puts the pair back to waiting so that it is
// checked again. Every switch recomputes the pair priorities, since the
// peer computes them with the new roles.
//
// Locks. Everything runs under the multimedia session's lock.
#ifndef JEX_ICE_JEXICECONNECTIVITYCHECK_H
#define JEX_ICE_JEXICECONNECTIVITYCHECK_H

#include "jex/ice/jexicecandidatepair.h"

#define JEX_ICE_ROLECONFLICT_NONE 0      // no conflict: answer normally
#define JEX_ICE_ROLECONFLICT_SWITCHED 1  // we took the other role: answer normally
#define JEX_ICE_ROLECONFLICT_REJECT 2    // answer 487 and nothing else

#define JEX_ICE_STUN_ERROR_ROLECONFLICT 487

extern "C" {

// A request carrying ICE-CONTROLLING (requestControlling true) or
// ICE-CONTROLLED with the peer's tie-breaker. Conflicts are resolved only
// once the remote ICE state is set.
int32_t JexIceResolveRoleConflict(JexIceStreamInstance* instance, bool requestControlling,
                                  uint64_t requestTieBreaker);

// A 487 answer to the pair's check: the role switches and the pair waits to
// be checked again. False when the pair is no longer in progress.
bool JexIceRoleConflictResponseReceived(JexIceStreamInstance* instance, JexIceCandidatePair* pair);

}  // extern "C"

#endif
