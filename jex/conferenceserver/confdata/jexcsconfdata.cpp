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
  return JexXsdParseHandle(text, length, JexCsConfDataParserGetRootElement(), 0, allocator);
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
