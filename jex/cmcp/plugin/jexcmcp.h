// The CMCP module: the conference-control schema bindings (records, writers
// and parser descriptors in jexcmcp_gen.h), their start and stop, and the
// packet document written and parsed.
//
// A packet is a JexCmcpPacket handle: records are shared between handles and
// copied on write, so a packet handed to another layer keeps its contents.
// Writers append to a JexString and return false when an append fails (the
// output then holds a partial document that must not be sent); raw XML
// members (a notify's event, a generic command's content) are written only
// when they are well-formed fragments. Parses take text from the network and
// return null for anything that is no packet.
#ifndef JEX_CMCP_PLUGIN_JEXCMCP_H
#define JEX_CMCP_PLUGIN_JEXCMCP_H

#include "jex/cmcp/plugin/jexcmcp_gen.h"
#include "jex/os/jexlog.h"

// The schema namespace of every CMCP element (JEX_CMCP_NAMESPACE).
extern const char JexCmcpNamespace[];

// Runs the module table {"JexUtils", "JexOs", "JexXml"}, counted: only the
// first start and the last stop do the work. The module registers nothing
// of its own. Not thread-safe (the counter is plain).
bool JexCmcpInitialize(void);
void JexCmcpUninitialize(void);

// The category where the bindings log an unknown enumeration text: the
// schema bindings' "JexScel" category.
JexLogCategory JexCmcpGetLogCategory(void);

// The protocol version of the command and reply lists this side builds: 5.
uint32_t JexCmcpGetVersion(void);

// The name of a reply's result code ("OK" for 200, "Conference full" for
// 560); "Unknown error" for a code without a name. Constant, never null.
const char* JexCmcpResponseCodeGetName(uint32_t code);

// The long element name of a command choice kind, "unparsed" for a kept
// unknown element, "Unknown enum" for none or a number beyond. Never null.
const char* JexCmcpCommandChoiceGetName(uint32_t kind);

// The command kinds under the names the plug-in logs and dispatches by
// (the kind of a JexCmcpCommandChoice item).
#define JEX_CMCPCOMMANDTYPE_None JEX_CMCPCOMMANDCHOICEKIND_None
#define JEX_CMCPCOMMANDTYPE_ConferenceCreate JEX_CMCPCOMMANDCHOICEKIND_ConferenceCreate
#define JEX_CMCPCOMMANDTYPE_ConferenceModify JEX_CMCPCOMMANDCHOICEKIND_ConferenceModify
#define JEX_CMCPCOMMANDTYPE_ConferenceDestroy JEX_CMCPCOMMANDCHOICEKIND_ConferenceDestroy
#define JEX_CMCPCOMMANDTYPE_Mesh JEX_CMCPCOMMANDCHOICEKIND_Mesh
#define JEX_CMCPCOMMANDTYPE_Unmesh JEX_CMCPCOMMANDCHOICEKIND_Unmesh
#define JEX_CMCPCOMMANDTYPE_Meshed JEX_CMCPCOMMANDCHOICEKIND_Meshed
#define JEX_CMCPCOMMANDTYPE_Unmeshed JEX_CMCPCOMMANDCHOICEKIND_Unmeshed
#define JEX_CMCPCOMMANDTYPE_AddUsers JEX_CMCPCOMMANDCHOICEKIND_AddUsers
#define JEX_CMCPCOMMANDTYPE_Joined JEX_CMCPCOMMANDCHOICEKIND_Joined
#define JEX_CMCPCOMMANDTYPE_Left JEX_CMCPCOMMANDCHOICEKIND_Left
#define JEX_CMCPCOMMANDTYPE_ConferenceJoin JEX_CMCPCOMMANDCHOICEKIND_ConferenceJoin
#define JEX_CMCPCOMMANDTYPE_ConferenceAccept JEX_CMCPCOMMANDCHOICEKIND_ConferenceAccept
#define JEX_CMCPCOMMANDTYPE_ConferenceReject JEX_CMCPCOMMANDCHOICEKIND_ConferenceReject
#define JEX_CMCPCOMMANDTYPE_ConferenceLeave JEX_CMCPCOMMANDCHOICEKIND_ConferenceLeave
#define JEX_CMCPCOMMANDTYPE_ConferenceUpdate JEX_CMCPCOMMANDCHOICEKIND_ConferenceUpdate
#define JEX_CMCPCOMMANDTYPE_ConferenceShow JEX_CMCPCOMMANDCHOICEKIND_ConferenceShow
#define JEX_CMCPCOMMANDTYPE_ConferenceShowSelected JEX_CMCPCOMMANDCHOICEKIND_ConferenceShowSelected
#define JEX_CMCPCOMMANDTYPE_Subscribe JEX_CMCPCOMMANDCHOICEKIND_Subscribe
#define JEX_CMCPCOMMANDTYPE_Unsubscribe JEX_CMCPCOMMANDCHOICEKIND_Unsubscribe
#define JEX_CMCPCOMMANDTYPE_Notify JEX_CMCPCOMMANDCHOICEKIND_Notify
#define JEX_CMCPCOMMANDTYPE_GenericCommand JEX_CMCPCOMMANDCHOICEKIND_GenericCommand
#define JEX_CMCPCOMMANDTYPE_Unparsed JEX_CMCPCOMMANDCHOICEKIND_Unparsed

// A request or response element written with the given namespace also as
// the context of its children; the transactions write their items with the
// names "request" and "response", no prefix, no namespace and short names.
bool JexCmcpRequestWrite(const JexCmcpRequest* request, const char* name, const char* prefix,
                         const char* ns, int shortNames, JexString* output);
bool JexCmcpResponseWrite(const JexCmcpResponse* response, const char* name, const char* prefix,
                          const char* ns, int shortNames, JexString* output);

// The packet as the document element "packet" declaring the CMCP namespace
// as its default namespace. False when an append or a member's writer fails.
bool JexCmcpPacketDocumentConvC2Xml(const JexCmcpPacket* packet, int shortNames,
                                    JexString* output);

// Parses a packet document (text up to its NUL; strict is the parser's
// flags word, 0 for the plug-in). The result is a new JexCmcpPacket handle
// allocated from the allocator and owned by the caller (dispose of it with
// JexCmcpPacketDelete), or null for a null text or allocator, a parser that
// cannot be made, or a text that is no packet.
JexCmcpPacket* JexCmcpPacketParse(const char* text, uint32_t strict, JexAllocator* allocator);
// The same over a text of the given length (need not end in NUL).
JexCmcpPacket* JexCmcpPacketParseText(const char* text, JexSizeT length, uint32_t strict,
                                      JexAllocator* allocator);
// Releases the handle and frees its block (to the allocator recorded in the
// packet's record). Null is ignored.
void JexCmcpPacketDelete(JexCmcpPacket* packet);

// Wraps a filled packet record into a handle with the packet's deleter;
// null (the record still the caller's) when the count block cannot be
// allocated.
JexCmcpPacket* JexCmcpPacketSharedPtrConstruct(JexCmcpPacket* h, JexCmcpPacketElement* record,
                                               JexAllocator* allocator);

// A vector of exactly count handles, each copied with a new reference
// (nothing allocated for 0); null, with nothing left behind, when the
// storage cannot be allocated or handles is null with count above 0.
JexVector<JexSharedPtr>* JexCmcpHandleVectorConstructFromArray(JexVector<JexSharedPtr>* x,
                                                               JexSizeT count,
                                                               const JexSharedPtr* handles,
                                                               JexAllocator* allocator);

#endif
