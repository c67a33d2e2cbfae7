// QRSP documents: the control messages of the conference manager to a
// portal session ("Root" envelope; records, writers and parser descriptors
// in jexqrsp20_gen.h), parsed from and written to text.
//
// A message is a copy-on-write handle: records are shared between handles
// and copied when changed. Writers append to a JexString and return false
// when an append fails (the output then holds a partial document that must
// not be sent). Parses take text from the conference manager and return
// null for anything that is no message.
#ifndef JEX_PORTAL_JEXQRSP_H
#define JEX_PORTAL_JEXQRSP_H

#include "jex/portal/jexportalbinding.h"
#include "jex/portal/jexqrsp20_gen.h"

// Parses a document of the given length. The result is a new handle
// allocated from the allocator and owned by the caller (dispose of it with
// QRSP20MessageDelete), or null for a null text or allocator, a parser that
// cannot be made, or a text that is no message.
QRSP20Message* QRSP20MessageCreateFromXml(const char* text, JexSizeT length,
                                          JexAllocator* allocator);
// Releases a handle of CreateFromXml and frees its block. Null is ignored.
void QRSP20MessageDelete(QRSP20Message* message);

// The whole document appended to output: "Root" declaring the QRSP
// namespace as its default namespace. flags changes nothing (long names
// only). False when an append fails.
bool QRSP20MessageWriteXml(const QRSP20Message* message, int flags, JexString* output);

#endif
