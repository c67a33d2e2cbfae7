// libFuzzer target: arbitrary bytes parsed as a photo element (the image's
// base64 data, format, rotation and time, or a status) and turned into a
// photo message. Nothing may crash, overread or leak.
#include <stddef.h>
#include <stdint.h>

#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/xmpp/plugin/jexxmppphoto.h"

namespace xmppphoto_fuzz {

namespace {

const char kPhoto[] = "http://xml.zelkaclient.invalid/ns/JexXmppPhoto.xsd";

// A document root of one photo element.
struct Root {
  JexXsdElement element{"photo", JexXsdHashName("photo"), kPhoto, 0, "", 0, &JexXmppFotoTypeRef};
  JexXsdParticle particle{JEX_XSDPARTICLE_ELEMENT, kPhoto, 1, 1, 0, &JexBindingNewHandle,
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
  JexSharedPtr* photo = (JexSharedPtr*)JexXsdParse((const char*)data, size, root.list, a);
  if (photo == nullptr) return 0;
  JexSharedPtr message;
  if (JexPhotoMessageConstructFromXmpp(&message, (size & 1) ? "peer" : nullptr, false, nullptr, photo, a) !=
      nullptr)
    JexSharedPtrDestruct(&message);
  JexSharedPtrDestruct(photo);
  JexAllocatorDeallocate(a, photo, sizeof(JexSharedPtr));
  return 0;
}

}  // namespace xmppphoto_fuzz
