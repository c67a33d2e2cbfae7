#include "jex/conferenceserver/emcp/jexcsemcpdocument.h"

#include "jex/scel/jexscel.h"
#include "jex/xml/jexxsdparser.h"

JexLogCategory JexCsEmcpParserGetLogCategory(void) { return JexScelGetLogCategory(); }

bool JexCsEmcpParserEmcpMessageElementEncode(const JexCsEmcpParserMessage* message, int shortNames,
                                             JexString* output) {
  return JexCsEmcpParserMessageWriteElement(message, "EmcpMessage", "", JEX_CSEMCPPARSER_NAMESPACE,
                                            JEX_CSEMCPPARSER_NAMESPACE, shortNames, output);
}

JexCsEmcpParserMessage* JexCsEmcpParserMessageCreateFromXml(const char* text, JexSizeT length,
                                                            JexAllocator* allocator) {
  if (text == nullptr || allocator == nullptr) return nullptr;
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, JexCsEmcpParserGetRootElement(), 0, allocator) == nullptr)
    return nullptr;
  auto* h = (JexCsEmcpParserMessage*)JexXsdParserParse(&parser, text, length);
  JexXsdParserDestruct(&parser);
  if (h != nullptr && h->object == nullptr) {
    // A handle that holds no record is no message.
    JexSharedPtrDestruct(h);
    JexAllocatorDeallocate(allocator, h, sizeof(*h));
    return nullptr;
  }
  return h;
}

void JexCsEmcpParserMessageDelete(JexCsEmcpParserMessage* message) {
  if (message == nullptr) return;
  // A parsed message holds a record, so its allocator is known.
  JexAllocator* allocator = JexCsEmcpParserMessageGetAllocator(message);
  JexCsEmcpParserMessageDestruct(message);
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, message, sizeof(*message));
}

JexCsEmcpParserContent* JexCsEmcpParserContentConstructMessageError(JexCsEmcpParserContent* h,
                                                                    int32_t value,
                                                                    JexAllocator* allocator) {
  const char* text = "";
  if (value >= 0 && value <= (int32_t)JEX_CSEMCPPARSERMESSAGEERRORTYPE_SysError)
    text = JexCsEmcpParserMessageErrorTypeToString((JexCsEmcpParserMessageErrorType)value);
  return JexCsEmcpParserContentConstructMessageErrorTextCStr(h, text, allocator);
}
