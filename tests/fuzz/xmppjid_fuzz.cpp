// Splits and normalises arbitrary text as an XMPP address (node, domain,
// resource), as every address a peer or server sends is stored and
// compared. Whatever normalises must be strict UTF-8, normalise again to
// itself, split into the same parts, and cut to a bare JID without a
// resource; the parts must agree with the whole.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexutf.h"
#include "jex/xmpp/plugin/jexxmppjid.h"

namespace xmppjid_fuzz {

namespace {

std::string Text(const JexString* s) { return std::string(s->text, s->length); }

struct Parts {
  JexString bare, node, domain, resource;
  explicit Parts(JexAllocator* a) {
    JexStringConstructDefault(&bare, a);
    JexStringConstructDefault(&node, a);
    JexStringConstructDefault(&domain, a);
    JexStringConstructDefault(&resource, a);
  }
  ~Parts() {
    JexStringDestruct(&resource);
    JexStringDestruct(&domain);
    JexStringDestruct(&node);
    JexStringDestruct(&bare);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexString jid;
  if (JexStringConstructCStrLen(&jid, reinterpret_cast<const char*>(data), size, a) == nullptr)
    return 0;
  Parts split(a);
  const bool splits =
      JexXmppJidSplit(&jid, &split.bare, &split.node, &split.domain, &split.resource);
  JexString normal;
  if (JexXmppJidConstructCopy(&normal, &jid) != nullptr) {
    if (!splits) abort();
    if (!JexUtf8IsValid(normal.text, normal.length)) abort();
    // Normalising is idempotent, and the normal form splits into the parts
    // the original split into.
    JexString twice;
    if (JexXmppJidConstructCopy(&twice, &normal) == nullptr || Text(&twice) != Text(&normal))
      abort();
    JexStringDestruct(&twice);
    Parts again(a);
    if (!JexXmppJidSplit(&normal, &again.bare, &again.node, &again.domain, &again.resource))
      abort();
    if (Text(&again.node) != Text(&split.node) || Text(&again.domain) != Text(&split.domain) ||
        Text(&again.resource) != Text(&split.resource))
      abort();
    // The bare form has no resource and normalises to itself.
    JexString bare;
    if (JexStringConstructCopy(&bare, &normal) == nullptr) abort();
    if (JexXmppJidToBare(&bare)) {
      if (memchr(bare.text, '/', bare.length) != nullptr) abort();
      JexString bareAgain;
      if (JexXmppJidConstructCopy(&bareAgain, &bare) == nullptr || Text(&bareAgain) != Text(&bare))
        abort();
      JexStringDestruct(&bareAgain);
    }
    JexStringDestruct(&bare);
    JexStringDestruct(&normal);
  }
  // A split that works on every part works on each one alone.
  if (splits) {
    Parts alone(a);
    if (!JexXmppJidSplit(&jid, &alone.bare, nullptr, nullptr, nullptr) ||
        Text(&alone.bare) != Text(&split.bare))
      abort();
  }
  JexStringDestruct(&jid);
  return 0;
}

}  // namespace xmppjid_fuzz
