#include "jex/rtp/jexmediadescription.h"

#include "jex/utils/jexcontainers_impl.h"

namespace {

struct DescriptionOps : JexElementOpsBase {
  using Type = JexMediaDescription;
  static bool Copy(JexMediaDescription* to, const JexMediaDescription* from) {
    return JexMediaDescriptionConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexMediaDescription* to, const JexMediaDescription* from) {
    return JexMediaDescriptionAssign(to, from) != nullptr;
  }
  static void Destruct(JexMediaDescription* x) { JexMediaDescriptionDestruct(x); }
};
using DescriptionVector = jexcontainers::Vector<DescriptionOps>;

void CopyValues(JexMediaDescription* to, const JexMediaDescription* from) {
  to->connectionId = from->connectionId;
  to->mediaKind = from->mediaKind;
  to->profile = from->profile;
  to->hasIceUserFragment = from->hasIceUserFragment;
  to->hasIcePassword = from->hasIcePassword;
  to->setupRole = from->setupRole;
  to->hasSetupRole = from->hasSetupRole;
  to->dtls = from->dtls;
  to->rtcpMux = from->rtcpMux;
  to->optional = from->optional;
}

}  // namespace

JexMediaDescription* JexMediaDescriptionConstruct(JexMediaDescription* description,
                                                  uint32_t connectionId, int32_t mediaKind,
                                                  int32_t profile, JexAllocator* allocator) {
  description->connectionId = connectionId;
  description->mediaKind = mediaKind;
  description->profile = profile;
  JexStringConstructDefault(&description->iceUserFragment, allocator);
  JexStringConstructDefault(&description->icePassword, allocator);
  description->hasIceUserFragment = false;
  description->hasIcePassword = false;
  description->setupRole = 0;
  description->hasSetupRole = false;
  description->dtls = false;
  description->rtcpMux = false;
  description->optional = false;
  description->allocator = allocator;
  return description;
}

JexMediaDescription* JexMediaDescriptionConstructCopy(JexMediaDescription* description,
                                                      const JexMediaDescription* other) {
  if (JexStringConstructCopy(&description->iceUserFragment, &other->iceUserFragment) == nullptr)
    return nullptr;
  if (JexStringConstructCopy(&description->icePassword, &other->icePassword) == nullptr) {
    JexStringDestruct(&description->iceUserFragment);
    return nullptr;
  }
  CopyValues(description, other);
  description->allocator = other->allocator;
  return description;
}

JexMediaDescription* JexMediaDescriptionAssign(JexMediaDescription* description,
                                               const JexMediaDescription* other) {
  if (description == other) return description;
  if (JexStringAssign(&description->iceUserFragment, &other->iceUserFragment) == nullptr ||
      JexStringAssign(&description->icePassword, &other->icePassword) == nullptr)
    return nullptr;
  CopyValues(description, other);
  return description;
}

void JexMediaDescriptionDestruct(JexMediaDescription* description) {
  JexStringDestruct(&description->icePassword);
  JexStringDestruct(&description->iceUserFragment);
}

bool JexMediaDescriptionEqual(const JexMediaDescription* a, const JexMediaDescription* b) {
  if (a->connectionId != b->connectionId || a->mediaKind != b->mediaKind ||
      a->profile != b->profile)
    return false;
  if (a->hasIceUserFragment != b->hasIceUserFragment ||
      (a->hasIceUserFragment && !JexStringEqual(&a->iceUserFragment, &b->iceUserFragment)))
    return false;
  if (a->hasIcePassword != b->hasIcePassword ||
      (a->hasIcePassword && !JexStringEqual(&a->icePassword, &b->icePassword)))
    return false;
  if (a->hasSetupRole != b->hasSetupRole || (a->hasSetupRole && a->setupRole != b->setupRole))
    return false;
  return a->dtls == b->dtls && a->rtcpMux == b->rtcpMux && a->optional == b->optional;
}

JexVector<JexMediaDescription>* JexVectorMediaDescriptionConstructDefault(
    JexVector<JexMediaDescription>* vector, JexAllocator* allocator) {
  return DescriptionVector::ConstructDefault(vector, allocator);
}

bool JexVectorMediaDescriptionPushBack(JexVector<JexMediaDescription>* vector,
                                       const JexMediaDescription* description) {
  return DescriptionVector::PushBack(vector, description);
}

void JexVectorMediaDescriptionClear(JexVector<JexMediaDescription>* vector) {
  DescriptionVector::Clear(vector);
}

void JexVectorMediaDescriptionDestruct(JexVector<JexMediaDescription>* vector) {
  DescriptionVector::Destruct(vector);
}
