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
  return JexXsdParseHandle(text, length, JexCsEmcpParserGetRootElement(), 0, allocator);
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
