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
  return JexXsdParseHandle(text, length, JexCsConfMsgParserGetRootElement(), 0, allocator);
}

void JexCsConfMsgParserMessageDelete(JexCsConfMsgParserMessage* message) {
  if (message == nullptr) return;
  // A parsed message holds a record, so its allocator is known.
  JexAllocator* allocator = JexCsConfMsgParserMessageGetAllocator(message);
  JexSharedPtrDestruct(message);
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, message, sizeof(*message));
}
