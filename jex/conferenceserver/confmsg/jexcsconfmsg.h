// Conference message documents: the "ConfMsgMessage" document (records,
// writers and parser descriptors in jexcsconfmsgparser_gen.h) parsed from
// and written to text.
//
// A message is a copy-on-write value handle: records are shared between
// handles and copied when changed. Writers append to a JexString and return
// false when an append fails (the output then holds a partial document that
// must not be sent). Parses take text from other conference members and
// return null for anything that is no message.
#ifndef JEX_CONFERENCESERVER_CONFMSG_JEXCSCONFMSG_H
#define JEX_CONFERENCESERVER_CONFMSG_JEXCSCONFMSG_H

#include "jex/conferenceserver/confmsg/jexcsconfmsgparser_gen.h"
#include "jex/os/jexlog.h"

// The category where the bindings log an unknown enumeration text: the
// schema bindings' "JexScel" category.
JexLogCategory JexCsConfMsgGetLogCategory(void);

// The whole document: the root "ConfMsgMessage" declaring the schema
// namespace as its default namespace. shortNames changes nothing (the
// schema has long names only). False when an append fails.
bool JexCsConfMsgParserMessageEncodeRoot(const JexCsConfMsgParserMessage* message, int shortNames,
                                          JexString* output);

// Parses a document of the given length. The result is a new handle
// allocated from the allocator and owned by the caller (dispose of it with
// JexCsConfMsgParserMessageDelete), or null for a null text or allocator,
// a parser that cannot be made, or a text that is no message.
JexCsConfMsgParserMessage* JexCsConfMsgParserMessageCreateFromXml(const char* text,
                                                                    JexSizeT length,
                                                                    JexAllocator* allocator);
// Releases a handle of CreateFromXml and frees its block. Null is ignored.
void JexCsConfMsgParserMessageDelete(JexCsConfMsgParserMessage* message);

#endif
