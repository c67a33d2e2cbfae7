#include "jex/portal/jexportalmembershipext.h"

extern "C" {

void JexPortalMembershipPropertiesParticipantsPage_(JexPortalMembership* m,
                                                    const JexPortalSessionCommand* command,
                                                    uint32_t result) {
  (void)m;
  (void)command;
  (void)result;
}

}  // extern "C"
