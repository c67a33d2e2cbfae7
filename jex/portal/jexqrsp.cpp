/*
 * Thin glue between the generated QRSP records and the shared XML parser and writer. A parsed
 * handle is one block from the caller's allocator, and deletion finds that allocator again through
 * the record.
 */
#include "jex/portal/jexqrsp.h"

#include "jex/xml/jexxsdparser.h"

QRSP20Message* QRSP20MessageCreateFromXml(const char* text, JexSizeT length,
                                          JexAllocator* allocator) {
  return JexXsdParseHandle(text, length, QRSP20GetRootElement(), 0, allocator);
}

void QRSP20MessageDelete(QRSP20Message* message) {
  if (message == nullptr) return;
  // A parsed message holds a record, so its allocator is known.
  JexAllocator* allocator = QRSP20MessageGetAllocator(message);
  // The allocator had to be read before this call, which gives up the record that names it.
  QRSP20MessageDestruct(message);
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, message, sizeof(*message));
}

bool QRSP20MessageWriteXml(const QRSP20Message* message, int flags, JexString* output) {
  return QRSP20MessageWriteElement(message, "Root", "", JEX_QRSP20_NAMESPACE, JEX_QRSP20_NAMESPACE,
                                   flags, output);
}
