// libFuzzer target: arbitrary bytes parsed as a SCEL capabilities document
// and translated into session capabilities (candidate addresses, SRTP keys,
// codecs with their associations, fingerprints); what translated is written
// back to SCEL and translated again, which must keep every connection.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/scel/jexscel.h"
#include "jex/scel/jexsceldocument.h"
#include "jex/signaling/jexsceltranslation.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportmanager.h"

namespace sceltranslation_fuzz {

namespace {

JexTransportPlugIn g_table;
JexTransportPlugIn* g_udp = &g_table;
const char* Type(JexTransportPlugIn**) { return "UDP"; }

bool Start() {
  if (!JexSignalingInitialize() || !JexScelInitialize() || !JexMediaTransportInitialize())
    return false;
  memset(&g_table, 0, sizeof g_table);
  g_table.getAddressType = &Type;
  return JexTransportManagerRegisterTransport(JexTransportManagerGetDefault(), &g_udp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  if (!started) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  JexScelCapabilities* scel = JexScelParseBufferDefault((const char*)data, size, a);
  if (scel == nullptr) return 0;
  JexSessionCapabilities caps;
  if (JexSessionCapabilitiesConstructFromScel(&caps, scel, a) != nullptr) {
    JexScelCapabilities written;
    if (JexScelCapabilitiesConstructFromGeneric(&written, &caps, a) != nullptr) {
      JexSessionCapabilities again;
      if (JexSessionCapabilitiesConstructFromScel(&again, &written, a) == nullptr) abort();
      if (again.connections.count != caps.connections.count) abort();
      JexSessionCapabilitiesDestruct(&again);
      JexSharedPtrDestruct(&written);
    }
    JexSessionCapabilitiesDestruct(&caps);
  }
  JexScelCapabilitiesDelete(scel);
  return 0;
}

}  // namespace sceltranslation_fuzz
