#include "jex/xmpp/plugin/jexxmppphoto.h"

#include "jex/os/jexlog.h"
#include "jex/xmpp/plugin/jexxmpp.h"

namespace {

// A photo with the id holding the choice; null, nothing held, on failure.
JexXmppFoto* WithChoice_(JexXmppFoto* h, JexXmppFotoChoice* choice, const JexString* id,
                         JexAllocator* allocator) {
  if (JexXmppFotoConstruct(h, id, allocator) == nullptr) goto on_photo;
  if (JexXmppFotoSetChoice(h, choice) == nullptr) goto on_set;
  JexXmppFotoChoiceDestruct(choice);
  return h;
on_set:
  JexXmppFotoDestruct(h);
on_photo:
  JexXmppFotoChoiceDestruct(choice);
  return nullptr;
}

}  // namespace

JexXmppFoto* JexXmppFotoConstructWithImage(JexXmppFoto* h, const JexXmppImage* image,
                                           const JexString* id, JexAllocator* allocator) {
  JexXmppFotoChoice choice;
  if (JexXmppFotoChoiceConstructImage(&choice, image, allocator) == nullptr) return nullptr;
  return WithChoice_(h, &choice, id, allocator);
}

JexXmppFoto* JexXmppFotoConstructWithError(JexXmppFoto* h, JexXmppPhotoError error,
                                           const JexString* id, JexAllocator* allocator) {
  if (error > JEX_XMPPPHOTOERROR_Failed) {
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "Photo error %u names no error", (unsigned)error);
    return nullptr;
  }
  JexXmppFotoChoice choice;
  if (JexXmppFotoChoiceConstructErrorCStr(&choice, JexXmppPhotoErrorToString(error), allocator) ==
      nullptr)
    return nullptr;
  return WithChoice_(h, &choice, id, allocator);
}
