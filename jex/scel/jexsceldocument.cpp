#include "jex/scel/jexsceldocument.h"

#include <string.h>

#include "jex/xml/jexxsdparser.h"

namespace {

// Frees a handle block the parser made: the root particle's value.
void FreeRoot_(JexScelCapabilities* h, JexAllocator* allocator) {
  JexScelCapabilitiesDestruct(h);
  JexAllocatorDeallocate(allocator, h, sizeof(*h));
}

// A parse result is a handle block from the allocator; one that holds no
// record (nothing to record its allocator) is no document.
JexScelCapabilities* Result_(void* value, JexAllocator* allocator) {
  JexScelCapabilities* h = (JexScelCapabilities*)value;
  if (h != nullptr && h->object == nullptr) {
    FreeRoot_(h, allocator);
    return nullptr;
  }
  return h;
}

}  // namespace

bool JexScelCapabilitiesWriteDocument(const JexScelCapabilities* h, int shortNames,
                                      JexString* output) {
  return JexScelCapabilitiesWriteElement(h, "capabilities", "", JEX_SCEL_NAMESPACE,
                                         JEX_SCEL_NAMESPACE, shortNames, output);
}

JexScelCapabilities* JexScelParseBuffer(const char* text, JexSizeT length, uint32_t options,
                                        JexAllocator* allocator) {
  if (text == nullptr || allocator == nullptr) return nullptr;
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, JexScelGetRootElement(), options, allocator) == nullptr)
    return nullptr;
  void* value = JexXsdParserParse(&parser, text, length);
  JexXsdParserDestruct(&parser);
  return Result_(value, allocator);
}

JexScelCapabilities* JexScelParseCStr(const char* text, uint32_t options, JexAllocator* allocator) {
  if (text == nullptr) return nullptr;
  return JexScelParseBuffer(text, strlen(text), options, allocator);
}

JexScelCapabilities* JexScelParseString(const JexString* text, uint32_t options,
                                        JexAllocator* allocator) {
  if (text == nullptr || text->text == nullptr) return nullptr;
  return JexScelParseCStr(text->text, options, allocator);
}

JexScelCapabilities* JexScelParseBufferDefault(const char* text, JexSizeT length,
                                               JexAllocator* allocator) {
  if (text == nullptr || allocator == nullptr) return nullptr;
  return Result_(JexXsdParse(text, length, JexScelGetRootElement(), allocator), allocator);
}

JexScelCapabilities* JexScelParseCStrDefault(const char* text, JexAllocator* allocator) {
  if (text == nullptr || allocator == nullptr) return nullptr;
  return Result_(JexXsdParseCStr(text, JexScelGetRootElement(), allocator), allocator);
}

void JexScelCapabilitiesDelete(JexScelCapabilities* document) {
  if (document == nullptr) return;
  JexAllocator* allocator = JexScelCapabilitiesGetAllocator(document);
  JexScelCapabilitiesDestruct(document);
  // Every document handle holds a record (the parse entry points give no
  // empty one), so the allocator is known.
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, document, sizeof(*document));
}
