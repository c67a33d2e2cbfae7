// The JexStun module table.
#include "jex/stun/jexstun.h"

#include "jex/os/jexos.h"
#include "jex/security/jexsecurity.h"
#include "jex/stun/jexstunmessage.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// Binds the module's start and stop to one table of paired functions and one shared counter, which
// both public calls hand to the counted init-table helpers.
bool RegisterCategory_(void) { return JexStunGetLogCategory() != JEX_LOGCATEGORY_INVALID; }
void ForgetCategory_(void) {}

// JexStun's own entry stands last, after the layers it builds on; it fails when no valid log
// category comes back, and has nothing to undo.
const JexInitTableEntry kStunTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexSecurityInitialize, &JexSecurityUninitialize, "JexSecurity"},
    {&RegisterCategory_, &ForgetCategory_, "JexStun"},
};
int32_t g_counter = 0;

}  // namespace

bool JexStunInitialize(void) {
  return JexInitTableInitializeCounted(kStunTable, JEX_INITTABLE_COUNT(kStunTable), &g_counter);
}

void JexStunUninitialize(void) {
  JexInitTableUninitializeCounted(kStunTable, JEX_INITTABLE_COUNT(kStunTable), &g_counter);
}
