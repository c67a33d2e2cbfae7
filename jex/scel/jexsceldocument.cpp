/*
 * Writes SCEL capabilities as an XML document and parses such documents back. The parse variants
 * differ only in how text and options arrive; each ends in JexXsdParseHandle with the SCEL root
 * element. A parsed handle is an allocated block of its own, so it goes back through
 * JexScelCapabilitiesDelete.
 */
#include "jex/scel/jexsceldocument.h"

#include <string.h>

#include "jex/xml/jexxsdparser.h"

bool JexScelCapabilitiesWriteDocument(const JexScelCapabilities* h, int shortNames,
                                      JexString* output) {
  return JexScelCapabilitiesWriteElement(h, "capabilities", "", JEX_SCEL_NAMESPACE,
                                         JEX_SCEL_NAMESPACE, shortNames, output);
}

JexScelCapabilities* JexScelParseBuffer(const char* text, JexSizeT length, uint32_t options,
                                        JexAllocator* allocator) {
  return JexXsdParseHandle(text, length, JexScelGetRootElement(), options, allocator);
}

JexScelCapabilities* JexScelParseCStr(const char* text, uint32_t options, JexAllocator* allocator) {
  // Tested here because strlen on a null pointer is undefined.
  if (text == nullptr) return nullptr;
  return JexScelParseBuffer(text, strlen(text), options, allocator);
}

JexScelCapabilities* JexScelParseString(const JexString* text, uint32_t options,
                                        JexAllocator* allocator) {
  if (text == nullptr || text->text == nullptr) return nullptr;
  return JexScelParseBuffer(text->text, text->length, options, allocator);
}

JexScelCapabilities* JexScelParseBufferDefault(const char* text, JexSizeT length,
                                               JexAllocator* allocator) {
  return JexXsdParseHandle(text, length, JexScelGetRootElement(), 0, allocator);
}

JexScelCapabilities* JexScelParseCStrDefault(const char* text, JexAllocator* allocator) {
  if (text == nullptr) return nullptr;
  return JexXsdParseHandle(text, strlen(text), JexScelGetRootElement(), 0, allocator);
}

void JexScelCapabilitiesDelete(JexScelCapabilities* document) {
  if (document == nullptr) return;
  // Must be read before the destruct: the allocator is recorded in the record that the handle
  // gives up there. The size freed below is that of the handle alone.
  JexAllocator* allocator = JexScelCapabilitiesGetAllocator(document);
  JexScelCapabilitiesDestruct(document);
  // Every document handle holds a record (the parse entry points give no
  // empty one), so the allocator is known.
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, document, sizeof(*document));
}
