#include "jex/scel/jexprotocol.h"

#include "jex/utils/jexcontainers_gen.h"

bool JexProtocolSsrcMapAddSsrc(JexProtocolSsrcMap* h, uint32_t ssrc) {
  if (h == nullptr || h->object == nullptr || !JexProtocolSsrcMapMakeUnique(h)) return false;
  JexProtocolSsrcMapElement* e = (JexProtocolSsrcMapElement*)h->object;
  if (!JexProtocolSsrcMapContentMakeUnique(&e->content)) return false;
  JexProtocolSsrcMapContent* c = (JexProtocolSsrcMapContent*)e->content.object;
  return JexVectorUint32PushBack(&c->ssrc, &ssrc);
}
