#include "jex/scel/jexprotocol.h"

#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexbinding.h"

namespace {

// An identity is cloned as an identity, anything else as a property.
JexSharedPtr* ClonePair_(JexSharedPtr* h, const JexSharedPtr* other) {
  if (other->object != nullptr && other->deleter == &JexProtocolIdentityDeleter)
    return JexProtocolIdentitySharedPtrClone(h, other);
  return JexProtocolPropertySharedPtrClone(h, other);
}

}  // namespace

bool JexProtocolSsrcMapAddSsrc(JexProtocolSsrcMap* h, uint32_t ssrc) {
  if (h == nullptr || h->object == nullptr || !JexProtocolSsrcMapMakeUnique(h)) return false;
  JexProtocolSsrcMapElement* e = (JexProtocolSsrcMapElement*)h->object;
  if (!JexProtocolSsrcMapContentMakeUnique(&e->content)) return false;
  JexProtocolSsrcMapContent* c = (JexProtocolSsrcMapContent*)e->content.object;
  return JexVectorUint32PushBack(&c->ssrc, &ssrc);
}

JexVector<JexSharedPtr>* JexXsdVectorSharedPtrClone(JexVector<JexSharedPtr>* x,
                                                    const JexVector<JexSharedPtr>* other) {
  if (x == nullptr || other == nullptr) return nullptr;
  return JexBindingVectorClone(x, other, &ClonePair_);
}
