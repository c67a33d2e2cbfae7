// libFuzzer target: arbitrary bytes parsed as a far-end camera control
// ("fecc") element and turned into a camera-control message. Nothing may
// crash, overread or leak.
#include <stddef.h>
#include <stdint.h>

#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/xmpp/plugin/jexxmppfecc.h"

namespace xmppfecc_fuzz {

namespace {

const char kFecc[] = "http://xml.zelkaclient.invalid/ns/JexXmppFecc.xsd";

// A document root of one fecc element.
struct Root {
  JexXsdElement element{"fecc", JexXsdHashName("fecc"), kFecc, 0, "", 0, &JexXmppFeccMessageTypeRef};
  JexXsdParticle particle{JEX_XSDPARTICLE_ELEMENT, kFecc, 1, 1, 0, &JexBindingNewHandle,
                          &JexBindingFreeHandle, &JexBindingAssignHandle, &element, nullptr,
                          nullptr, nullptr, nullptr, nullptr};
  const JexXsdParticle* list[1] = {&particle};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexSignalingInitialize();
  if (!started) return 0;
  static Root root;
  JexAllocator* a = JexMemoryGetAllocator();
  JexSharedPtr* fecc = (JexSharedPtr*)JexXsdParse((const char*)data, size, root.list, a);
  if (fecc == nullptr) return 0;
  JexSharedPtr message;
  if (JexCameraControlMessageConstructFromXmpp(&message, "peer", false, nullptr, fecc, a) != nullptr)
    JexSharedPtrDestruct(&message);
  JexSharedPtrDestruct(fecc);
  JexAllocatorDeallocate(a, fecc, sizeof(JexSharedPtr));
  return 0;
}

}  // namespace xmppfecc_fuzz
