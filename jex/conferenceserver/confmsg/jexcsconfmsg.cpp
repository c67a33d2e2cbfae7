#include "jex/conferenceserver/confmsg/jexcsconfmsg.h"

#include "jex/scel/jexscel.h"
#include "jex/xml/jexxsdparser.h"

JexLogCategory JexCsConfMsgGetLogCategory(void) { return JexScelGetLogCategory(); }

bool JexCsConfMsgParserMessageEncodeRoot(const JexCsConfMsgParserMessage* message, int shortNames,
                                          JexString* output) {
  return JexCsConfMsgParserMessageWriteElement(message, "ConfMsgMessage", "",
                                         JEX_CSCONFMSGPARSER_NAMESPACE,
                                         JEX_CSCONFMSGPARSER_NAMESPACE, shortNames, output);
}

JexCsConfMsgParserMessage* JexCsConfMsgParserMessageCreateFromXml(const char* text,
                                                                    JexSizeT length,
                                                                    JexAllocator* allocator) {
  if (text == nullptr || allocator == nullptr) return nullptr;
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, JexCsConfMsgParserGetRootElement(), 0, allocator) == nullptr)
    return nullptr;
  auto* h = (JexCsConfMsgParserMessage*)JexXsdParserParse(&parser, text, length);
  JexXsdParserDestruct(&parser);
  if (h != nullptr && h->object == nullptr) {
    // A handle that holds no record is no message.
    JexSharedPtrDestruct(h);
    JexAllocatorDeallocate(allocator, h, sizeof(*h));
    return nullptr;
  }
  return h;
}

void JexCsConfMsgParserMessageDelete(JexCsConfMsgParserMessage* message) {
  if (message == nullptr) return;
  // A parsed message holds a record, so its allocator is known.
  JexAllocator* allocator = JexCsConfMsgParserMessageGetAllocator(message);
  JexSharedPtrDestruct(message);
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, message, sizeof(*message));
}
