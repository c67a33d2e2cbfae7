#include "jex/conferenceserver/confdata/jexcsconfdata.h"

#include "jex/scel/jexscel.h"
#include "jex/xml/jexxsdparser.h"

JexLogCategory JexCsConfDataGetLogCategory(void) { return JexScelGetLogCategory(); }

bool JexCsConfDataParserMessageEncodeRoot(const JexCsConfDataParserMessage* message, int shortNames,
                                          JexString* output) {
  return JexCsConfDataParserMessageWrite(message, "ConfDataMessage", "",
                                         JEX_CSCONFDATAPARSER_NAMESPACE,
                                         JEX_CSCONFDATAPARSER_NAMESPACE, shortNames, output);
}

JexCsConfDataParserMessage* JexCsConfDataParserMessageCreateFromXml(const char* text,
                                                                    JexSizeT length,
                                                                    JexAllocator* allocator) {
  if (text == nullptr || allocator == nullptr) return nullptr;
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, JexCsConfDataParserGetRootElement(), 0, allocator) == nullptr)
    return nullptr;
  auto* h = (JexCsConfDataParserMessage*)JexXsdParserParse(&parser, text, length);
  JexXsdParserDestruct(&parser);
  if (h != nullptr && h->object == nullptr) {
    // A handle that holds no record is no message.
    JexSharedPtrDestruct(h);
    JexAllocatorDeallocate(allocator, h, sizeof(*h));
    return nullptr;
  }
  return h;
}

void JexCsConfDataParserMessageDelete(JexCsConfDataParserMessage* message) {
  if (message == nullptr) return;
  // The storage came from the allocator the message was built with.
  JexAllocator* allocator = message->allocator;
  JexSharedPtrDestruct(message);
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, message, sizeof(*message));
}

// Each gives the empty list of its type, as the table setters build it.
JexCsConfDataParserCameraListType* JexCsConfDataParserCameraListTypeConstructDefaultInternal_(
    JexCsConfDataParserCameraListType* h, JexAllocator* allocator) {
  return JexCsConfDataParserCameraListTypeConstructDefault(h, allocator);
}

JexCsConfDataParserRecorderListType* JexCsConfDataParserRecorderListTypeConstructDefaultInternal_(
    JexCsConfDataParserRecorderListType* h, JexAllocator* allocator) {
  return JexCsConfDataParserRecorderListTypeConstructDefault(h, allocator);
}

JexCsConfDataParserParticipantListType*
JexCsConfDataParserParticipantListTypeConstructDefaultInternal_(
    JexCsConfDataParserParticipantListType* h, JexAllocator* allocator) {
  return JexCsConfDataParserParticipantListTypeConstructDefault(h, allocator);
}

JexCsConfDataParserRouterListType* JexCsConfDataParserRouterListTypeConstructDefaultInternal_(
    JexCsConfDataParserRouterListType* h, JexAllocator* allocator) {
  return JexCsConfDataParserRouterListTypeConstructDefault(h, allocator);
}
