#include "jex/xmpp/plugin/jexxmppvcard.h"

#include "jex/xml/jexxsdparser.h"

JexXmppVCard* JexXmppVCardParse(const JexString* text, uint32_t options, JexAllocator* allocator) {
  if (text == nullptr || text->text == nullptr || allocator == nullptr) return nullptr;
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, JexXmppVCardGetRootElement(), options, allocator) == nullptr)
    return nullptr;
  JexXmppVCard* h = (JexXmppVCard*)JexXsdParserParse(&parser, text->text, text->length);
  JexXsdParserDestruct(&parser);
  // A block without a record is no document.
  if (h != nullptr && h->object == nullptr) {
    JexXmppVCardFree(h, allocator);
    return nullptr;
  }
  return h;
}

void JexXmppVCardFree(JexXmppVCard* vCard, JexAllocator* allocator) {
  if (vCard == nullptr) return;
  JexXmppVCardDestruct(vCard);
  JexAllocatorDeallocate(allocator, vCard, sizeof(*vCard));
}
