#include "jex/xmpp/plugin/jexxmppvcard.h"

#include "jex/xml/jexxsdparser.h"

JexXmppVCard* JexXmppVCardParse(const JexString* text, uint32_t options, JexAllocator* allocator) {
  if (text == nullptr || text->text == nullptr) return nullptr;
  return JexXsdParseHandle(text->text, text->length, JexXmppVCardGetRootElement(), options,
                           allocator);
}

void JexXmppVCardFree(JexXmppVCard* vCard, JexAllocator* allocator) {
  JexXsdParsedHandleFree(vCard, allocator);
}
