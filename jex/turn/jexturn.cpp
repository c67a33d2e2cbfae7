// The JexTurn module table.
#include "jex/turn/jexturn.h"

#include "jex/os/jexos.h"
#include "jex/security/jexsecurity.h"
#include "jex/stun/jexstun.h"
#include "jex/transport/jextransport.h"
#include "jex/turn/jexturnclient.h"
#include "jex/turn/jexturntransport.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

bool RegisterCategory_(void) { return JexTurnGetLogCategory() != JEX_LOGCATEGORY_INVALID; }
// Marks the category invalid; the next start (or log line) registers it again.
void ForgetCategory_(void) { JexTurnForgetLogCategory(); }

// The SOFTWARE value is formatted from the library version when a request
// is built, so the module keeps no buffer of its own for it.
bool Software_(void) { return true; }
void NoSoftware_(void) {}

const JexInitTableEntry kPlugInTable[] = {
    {&JexTurnUdpTransportPlugIn, &JexTurnTransportPlugInsUndo, "JexTurnUdpTransportPlugIn"},
    {&JexTurnTcpTransportPlugIn, &JexTurnTransportPlugInsUndo, "JexTurnTcpTransportPlugIn"},
};
int32_t g_plugInCounter = 0;

bool PlugIns_(void) {
  return JexInitTableInitializeCounted(kPlugInTable, JEX_INITTABLE_COUNT(kPlugInTable),
                                       &g_plugInCounter);
}
void NoPlugIns_(void) {
  JexInitTableUninitializeCounted(kPlugInTable, JEX_INITTABLE_COUNT(kPlugInTable),
                                  &g_plugInCounter);
}

const JexInitTableEntry kTurnTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexSecurityInitialize, &JexSecurityUninitialize, "JexSecurity"},
    {&JexStunInitialize, &JexStunUninitialize, "JexStun"},
    {&RegisterCategory_, &ForgetCategory_, "JexTurn"},
    {&Software_, &NoSoftware_, "JexTurn"},
    {&PlugIns_, &NoPlugIns_, "JexTurnTransportPlugIns"},
};
int32_t g_counter = 0;

}  // namespace

bool JexTurnInitialize(void) {
  return JexInitTableInitializeCounted(kTurnTable, JEX_INITTABLE_COUNT(kTurnTable), &g_counter);
}

void JexTurnUninitialize(void) {
  JexInitTableUninitializeCounted(kTurnTable, JEX_INITTABLE_COUNT(kTurnTable), &g_counter);
}
