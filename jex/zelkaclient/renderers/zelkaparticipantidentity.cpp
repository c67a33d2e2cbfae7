// The participant identity table, as the room's module set it.
#include "jex/zelkaclient/renderers/zelkaparticipantidentity.h"

#include <atomic>

namespace {

std::atomic<const ZelkaParticipantIdentityOps*> g_participantIdentityOps{nullptr};

}  // namespace

void ZelkaParticipantIdentitySetOps_(const ZelkaParticipantIdentityOps* ops) {
  g_participantIdentityOps.store(ops, std::memory_order_release);
}

const ZelkaParticipantIdentityOps* ZelkaParticipantIdentity_(void) {
  return g_participantIdentityOps.load(std::memory_order_acquire);
}
