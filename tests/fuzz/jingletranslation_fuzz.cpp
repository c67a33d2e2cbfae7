// libFuzzer target: arbitrary bytes parsed as a Jingle element and
// translated into session capabilities (content names, candidates, SDES
// keys and their parameters, fingerprints, codecs with their links,
// sources); what translated is written back to contents, which must read
// again. Nothing may crash, overread or leak.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/xmpp/plugin/jexjingletranslation.h"

namespace jingletranslation_fuzz {

namespace {

// A transport handle here is a pointer to a pointer to the function table: g_udp points at
// g_table, and the address of g_udp is what gets registered. Both are globals, so that address
// holds for every input of the process.
JexTransportPlugIn g_table;
JexTransportPlugIn* g_udp = &g_table;
const char* Type(JexTransportPlugIn**) { return "UDP"; }

bool Start() {
  if (!JexSignalingInitialize() || !JexMediaTransportInitialize()) return false;
  // The table is filled before it is registered; every entry but getAddressType stays null.
  memset(&g_table, 0, sizeof g_table);
  g_table.getAddressType = &Type;
  return JexTransportManagerRegisterTransport(JexTransportManagerGetDefault(), &g_udp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Set up once per process, on the first input; if that fails, each input returns here unread.
  static bool started = Start();
  if (!started) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  JexSharedPtr* jingle = (JexSharedPtr*)JexXsdParse((const char*)data, size, JexJingleGetRootElement(), a);
  if (jingle == nullptr) return 0;
  JexJingleNameMap map;
  // One name map serves the first reading, the writing back and the second reading, so it is
  // destructed after all three.
  if (JexJingleNameMapConstruct(&map, a) != nullptr) {
    JexSessionCapabilities caps;
    if (JexSessionCapabilitiesConstructFromJingle(&caps, jingle, JexTransportManagerGetDefault(), &map,
                                                  a) != nullptr) {
      JexVector<JexSharedPtr> contents;
      JexVectorSharedVoidPtrConstructDefault(&contents, a);
      // The same capabilities go in for both arguments, so the contents come from this one
      // description.
      if (JexJingleCapabilitiesConstructFromGeneric(&contents, &caps, &caps, &map, a) != nullptr) {
        JexSharedPtr written;
        if (JexJingleConstructCStr(&written, JEX_JINGLEATTRSACTION_SessionAccept, "s", a) != nullptr) {
          if (JexJingleSetContents(&written, &contents) != nullptr) {
            JexSessionCapabilities again;
            // Only a failed reading aborts; the second capabilities are not compared with the
            // first.
            if (JexSessionCapabilitiesConstructFromJingle(&again, &written, JexTransportManagerGetDefault(),
                                                          &map, a) == nullptr)
              abort();
            JexSessionCapabilitiesDestruct(&again);
          }
          JexSharedPtrDestruct(&written);
        }
      }
      // Also reached when writing back failed, as the vector was constructed before it.
      JexVectorSharedVoidPtrDestruct(&contents);
      JexSessionCapabilitiesDestruct(&caps);
    }
    JexJingleNameMapDestruct(&map);
  }
  JexSharedPtrDestruct(jingle);
  // The parser's result is itself an allocated holder: the line above destructs the shared pointer
  // in it, this one returns its memory.
  JexAllocatorDeallocate(a, jingle, sizeof(JexSharedPtr));
  return 0;
}

}  // namespace jingletranslation_fuzz
