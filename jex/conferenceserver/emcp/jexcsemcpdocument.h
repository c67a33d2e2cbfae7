// EMCP documents: the "EmcpMessage" envelope (records, writers and parser
// descriptors in jexcsemcpparser_gen.h) parsed from and written to text.
//
// A message is a copy-on-write handle: records are shared between handles
// and copied when changed. Writers append to a JexString and return false
// when an append fails (the output then holds a partial document that must
// not be sent). Parses take text from the conference manager and return
// null for anything that is no message.
#ifndef JEX_CONFERENCESERVER_EMCP_JEXCSEMCPDOCUMENT_H
#define JEX_CONFERENCESERVER_EMCP_JEXCSEMCPDOCUMENT_H

#include "jex/conferenceserver/emcp/jexcsemcpparser_gen.h"
#include "jex/os/jexlog.h"

// The category where the bindings log an unknown enumeration text: the
// schema bindings' "JexScel" category.
JexLogCategory JexCsEmcpParserGetLogCategory(void);

// The whole document appended to output (which is not cleared): the root
// "EmcpMessage" declaring the schema namespace as its default namespace.
// shortNames changes nothing (long names only). False when an append fails.
bool JexCsEmcpParserEmcpMessageElementEncode(const JexCsEmcpParserMessage* message, int shortNames,
                                             JexString* output);

// Parses a document of the given length. The result is a new handle
// allocated from the allocator and owned by the caller (dispose of it with
// JexCsEmcpParserMessageDelete), or null for a null text or allocator, a
// parser that cannot be made, or a text that is no message.
JexCsEmcpParserMessage* JexCsEmcpParserMessageCreateFromXml(const char* text, JexSizeT length,
                                                            JexAllocator* allocator);
// Releases a handle of CreateFromXml and frees its block. Null is ignored.
void JexCsEmcpParserMessageDelete(JexCsEmcpParserMessage* message);

// A content item holding a message error (its text written from the
// value; a value outside the enumeration is written as an empty element).
// Null after releasing what was built.
JexCsEmcpParserContent* JexCsEmcpParserContentConstructMessageError(JexCsEmcpParserContent* h,
                                                                    int32_t value,
                                                                    JexAllocator* allocator);

// Readers of a received acknowledgement or command: the address of the
// chosen alternative's handle when the item holds that alternative, else
// null (also for an empty item). They only read.
#define JEX_CSEMCPPARSER_ITEM_GETTER_(Item, Alt, KIND)                                 \
  inline const JexSharedPtr* Item##Get##Alt(const Item* h) {                           \
    const Item##Record* r = h != nullptr ? (const Item##Record*)h->object : nullptr;   \
    return r != nullptr && r->kind == KIND ? &r->Alt : nullptr;                          \
  }
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserAcknowledgement, Join, JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_Join)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserAcknowledgement, Exit, JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_Exit)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserAcknowledgement, Heartbeat, JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_Heartbeat)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserAcknowledgement, EndpointChanged, JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_EndpointChanged)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserAcknowledgement, AppEvent, JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_AppEvent)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserAcknowledgement, ConnCheck, JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_ConnCheck)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, Connect, JEX_CSEMCPPARSERCOMMANDKIND_Connect)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, StartUpdates, JEX_CSEMCPPARSERCOMMANDKIND_StartUpdates)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, JoinConf, JEX_CSEMCPPARSERCOMMANDKIND_JoinConf)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, LeaveConf, JEX_CSEMCPPARSERCOMMANDKIND_LeaveConf)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, StartRing, JEX_CSEMCPPARSERCOMMANDKIND_StartRing)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, StopRing, JEX_CSEMCPPARSERCOMMANDKIND_StopRing)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, StartAlert, JEX_CSEMCPPARSERCOMMANDKIND_StartAlert)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, StopAlert, JEX_CSEMCPPARSERCOMMANDKIND_StopAlert)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, EndpointStatus, JEX_CSEMCPPARSERCOMMANDKIND_EndpointStatus)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, AppMsg, JEX_CSEMCPPARSERCOMMANDKIND_AppMsg)
JEX_CSEMCPPARSER_ITEM_GETTER_(JexCsEmcpParserCommand, Reset, JEX_CSEMCPPARSERCOMMANDKIND_Reset)
#undef JEX_CSEMCPPARSER_ITEM_GETTER_

#endif
