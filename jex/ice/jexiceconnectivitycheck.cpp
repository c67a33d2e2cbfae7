// Role conflicts of the connectivity checks.
#include "jex/ice/jexiceconnectivitycheck.h"

#include "jex/ice/jexice.h"
#include "jex/os/jexlog.h"

namespace {

void Switch_(JexIceStreamInstance* instance) {
  instance->controlling = !instance->controlling;
  JEX_LOG_DEBUG(JexIceGetLogCategory(), "%s instance %zu: role conflict: switching to %s role",
                instance->stream != nullptr ? JexStringGetCStr(&instance->stream->name) : "",
                (size_t)instance->instanceNumber,
                instance->controlling ? "controlling" : "controlled");
  JexIceRecomputePairPriorities(instance);
}

}  // namespace

int32_t JexIceResolveRoleConflict(JexIceStreamInstance* instance, bool requestControlling,
                                  uint64_t requestTieBreaker) {
  if (!instance->remoteIceStateSet || requestControlling != instance->controlling)
    return JEX_ICE_ROLECONFLICT_NONE;
  bool ours = instance->tieBreaker >= requestTieBreaker;
  // Controlling: the larger tie-breaker keeps controlling. Controlled: the
  // larger tie-breaker becomes controlling. Either way the peer does the
  // opposite when it sees our request, so the two never both switch.
  if (instance->controlling ? ours : !ours) return JEX_ICE_ROLECONFLICT_REJECT;
  Switch_(instance);
  return JEX_ICE_ROLECONFLICT_SWITCHED;
}

bool JexIceRoleConflictResponseReceived(JexIceStreamInstance* instance, JexIceCandidatePair* pair) {
  if (pair->state != JEX_ICEPAIRSTATE_INPROGRESS) return false;
  Switch_(instance);
  ChangeCheckState(pair, instance, JEX_ICEPAIRSTATE_WAITING);
  return true;
}
