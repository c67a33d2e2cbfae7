// SCEL documents: the "capabilities" document element written and parsed.
#ifndef JEX_SCEL_JEXSCELDOCUMENT_H
#define JEX_SCEL_JEXSCELDOCUMENT_H

#include "jex/scel/jexscel_gen.h"

// The handle written as the document element "capabilities" (also with
// short names, which then apply to the children), declaring the SCEL
// namespace, which is also its children's context.
bool JexScelCapabilitiesWriteDocument(const JexScelCapabilities* h, int shortNames,
                                      JexString* output);

// Document parses. The result is a new JexScelCapabilities handle allocated
// from the allocator and owned by the caller (dispose of it with
// JexScelCapabilitiesDelete), or null for a null text or allocator, a parser
// that cannot be made, or a text that is no capabilities document. The
// options are the parser's construction flags (JEX_XSDPARSER_FLAG_*).
JexScelCapabilities* JexScelParseBuffer(const char* text, JexSizeT length, uint32_t options,
                                        JexAllocator* allocator);
JexScelCapabilities* JexScelParseCStr(const char* text, uint32_t options, JexAllocator* allocator);
// The string's text up to its first NUL.
JexScelCapabilities* JexScelParseString(const JexString* text, uint32_t options,
                                        JexAllocator* allocator);
// The parser's one-shot parses with options 0.
JexScelCapabilities* JexScelParseBufferDefault(const char* text, JexSizeT length,
                                               JexAllocator* allocator);
JexScelCapabilities* JexScelParseCStrDefault(const char* text, JexAllocator* allocator);
// Releases the handle and frees its memory (to the allocator recorded in the
// element record it held). Null is ignored.
void JexScelCapabilitiesDelete(JexScelCapabilities* document);

#endif
