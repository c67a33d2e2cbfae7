#include "jex/portal/jexqrsp.h"

#include "jex/xml/jexxsdparser.h"

QRSP20Message* QRSP20MessageCreateFromXml(const char* text, JexSizeT length,
                                          JexAllocator* allocator) {
  if (text == nullptr || allocator == nullptr) return nullptr;
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, QRSP20GetRootElement(), 0, allocator) == nullptr)
    return nullptr;
  auto* h = (QRSP20Message*)JexXsdParserParse(&parser, text, length);
  JexXsdParserDestruct(&parser);
  if (h != nullptr && h->object == nullptr) {
    // A handle that holds no record is no message.
    JexSharedPtrDestruct(h);
    JexAllocatorDeallocate(allocator, h, sizeof(*h));
    return nullptr;
  }
  return h;
}

void QRSP20MessageDelete(QRSP20Message* message) {
  if (message == nullptr) return;
  // A parsed message holds a record, so its allocator is known.
  JexAllocator* allocator = QRSP20MessageGetAllocator(message);
  QRSP20MessageDestruct(message);
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, message, sizeof(*message));
}

bool QRSP20MessageWriteXml(const QRSP20Message* message, int flags, JexString* output) {
  return QRSP20MessageWriteElement(message, "Root", "", JEX_QRSP20_NAMESPACE, JEX_QRSP20_NAMESPACE,
                                   flags, output);
}
