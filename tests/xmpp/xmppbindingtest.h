// Helpers of the XMPP binding tests: a one-element document root for a
// type, parsing into a handle and collecting a writer's output.
#ifndef TESTS_XMPP_XMPPBINDINGTEST_H
#define TESTS_XMPP_XMPPBINDINGTEST_H

#include <gtest/gtest.h>

#include <string>

#include "common/heap.h"
#include "jex/os/jexmemory.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxsdparser.h"

namespace {

const char kClient[] = "jabber:client";

// A document root of one element of a type, as the stream root will hold it.
struct Root {
  JexXsdElement element;
  JexXsdParticle particle;
  const JexXsdParticle* list[1];
  Root(const char* name, const JexXsdTypeRef* type, const char* ns = kClient)
      : element{name, JexXsdHashName(name), ns, 0, "", 0, type},
        particle{JEX_XSDPARTICLE_ELEMENT,
                 ns,
                 1,
                 1,
                 0,
                 &JexBindingNewHandle,
                 &JexBindingFreeHandle,
                 &JexBindingAssignHandle,
                 &element,
                 nullptr,
                 nullptr,
                 nullptr,
                 nullptr,
                 nullptr},
        list{&particle} {}
};

// Parses text as one element of the root's type into h (empty on failure).
[[maybe_unused]] bool Parse(const Root& root, const std::string& text, JexSharedPtr* h) {
  JexSharedPtr* value = (JexSharedPtr*)JexXsdParse(text.data(), text.size(), root.list, Heap());
  if (value == nullptr) return false;
  *h = *value;
  JexAllocatorDeallocate(Heap(), value, sizeof(JexSharedPtr));
  return h->object != nullptr;
}

template <typename W>
std::string Written(W write) {
  JexString out;
  JexStringConstructDefault(&out, Heap());
  EXPECT_TRUE(write(&out));
  std::string text(out.text, out.length);
  JexStringDestruct(&out);
  return text;
}

}  // namespace

#endif
