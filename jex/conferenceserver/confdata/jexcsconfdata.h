// Conference data documents: the "ConfDataMessage" document (records,
// writers and parser descriptors in jexcsconfdataparser_gen.h) parsed from
// and written to text.
//
// A message is a copy-on-write value handle: records are shared between
// handles and copied when changed. Writers append to a JexString and return
// false when an append fails (the output then holds a partial document that
// must not be sent). Parses take text from other conference members and
// return null for anything that is no message.
#ifndef JEX_CONFERENCESERVER_CONFDATA_JEXCSCONFDATA_H
#define JEX_CONFERENCESERVER_CONFDATA_JEXCSCONFDATA_H

#include "jex/conferenceserver/confdata/jexcsconfdataparser_gen.h"
#include "jex/os/jexlog.h"

// The category where the bindings log an unknown enumeration text: the
// schema bindings' "JexScel" category.
JexLogCategory JexCsConfDataGetLogCategory(void);

// The whole document: the root "ConfDataMessage" declaring the schema
// namespace as its default namespace. shortNames changes nothing (the
// schema has long names only). False when an append fails.
bool JexCsConfDataParserMessageEncodeRoot(const JexCsConfDataParserMessage* message, int shortNames,
                                          JexString* output);

// Parses a document of the given length. The result is a new handle
// allocated from the allocator and owned by the caller (dispose of it with
// JexCsConfDataParserMessageDelete), or null for a null text or allocator,
// a parser that cannot be made, or a text that is no message.
JexCsConfDataParserMessage* JexCsConfDataParserMessageCreateFromXml(const char* text,
                                                                    JexSizeT length,
                                                                    JexAllocator* allocator);
// Releases a handle of CreateFromXml and frees its block. Null is ignored.
void JexCsConfDataParserMessageDelete(JexCsConfDataParserMessage* message);

// An empty list of each table's items (a wrapper whose content holds an
// empty vector of item handles), for the table setters and other bindings'
// own list types; null, with nothing left, when out of memory.
JexCsConfDataParserCameraListType* JexCsConfDataParserCameraListTypeConstructDefaultInternal_(
    JexCsConfDataParserCameraListType* h, JexAllocator* allocator);
JexCsConfDataParserRecorderListType* JexCsConfDataParserRecorderListTypeConstructDefaultInternal_(
    JexCsConfDataParserRecorderListType* h, JexAllocator* allocator);
JexCsConfDataParserParticipantListType*
JexCsConfDataParserParticipantListTypeConstructDefaultInternal_(
    JexCsConfDataParserParticipantListType* h, JexAllocator* allocator);
JexCsConfDataParserRouterListType* JexCsConfDataParserRouterListTypeConstructDefaultInternal_(
    JexCsConfDataParserRouterListType* h, JexAllocator* allocator);

#endif
