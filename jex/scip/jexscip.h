// The SCIP module: the signalling schema bindings (records, writers and
// parser descriptors in jexscip_gen.h), their start and stop, and the
// packet document written and parsed.
//
// A packet is a JexScipPacket handle: records are shared between handles and
// copied on write, so a packet handed to another layer keeps its contents.
// Writers append to a JexString and return false when an append fails (the
// output then holds a partial document that must not be sent). Parses take
// text from the network and return null for anything that is no packet.
#ifndef JEX_SCIP_JEXSCIP_H
#define JEX_SCIP_JEXSCIP_H

#include "jex/os/jexlog.h"
#include "jex/scip/jexscip_gen.h"

// The schema namespace of every SCIP element (JEX_SCIP_NAMESPACE).
extern const char JexScipNamespace[];

// Runs the module table {"JexUtils", "JexOs", "JexXml", "JexScel"}, counted:
// only the first start and the last stop do the work. The module registers
// nothing of its own. Not thread-safe (the counter is plain).
bool JexScipInitialize(void);
void JexScipUninitialize(void);

// The category where the bindings log an unknown enumeration text: the
// schema bindings' "JexScel" category.
JexLogCategory JexScipGetLogCategory(void);

// The protocol version of the command and reply lists this side builds.
uint32_t JexScipVersion(void);

// The name of a reply's result code ("OK" for 200, "Glare" for 521);
// "Unknown error" for a code without a name. Constant text, never null.
const char* JexScipResultCodeToString(uint32_t code);

// A new default protocol header (an empty dialog id, no authentication
// information), the header a command or reply starts from; null after
// releasing what was built. The header's other operations are generated
// (jex/scel/jexprotocol_gen.h).
JexProtocolHeaderInfo* JexProtocolHeaderInfoSharedPtrConstruct(JexProtocolHeaderInfo* h,
                                                               JexAllocator* allocator);
// A deep copy of a version-mismatch answer (JexProtocolVersionMismatchSharedPtrClone).
JexProtocolVersionMismatch* JexProtocolVersionMismatchClone(
    JexProtocolVersionMismatch* h, const JexProtocolVersionMismatch* other);

// A new command of the given header and message, both shared (the message
// may be null or empty: a command without one), with new attributes holding
// nothing; null after releasing what was built.
JexScipCommand* JexScipCommandConstruct(JexScipCommand* h, const JexProtocolHeaderInfo* header,
                                        const JexScipCommandChoice* choice,
                                        JexAllocator* allocator);
// The same under the name of what the dialog hands over.
JexScipCommand* JexScipCommandConstructWithHeaderAndChildren(JexScipCommand* h,
                                                             const JexProtocolHeaderInfo* header,
                                                             const JexScipCommandChoice* choice,
                                                             JexAllocator* allocator);

// The packet as the document element "packet" declaring the SCIP namespace
// (the namespace in effect for its children). False when an append or a
// member's writer fails.
bool JexScipPacketWriteDocument(const JexScipPacket* packet, int shortNames, JexString* output);

// Packet parses. The result is a new JexScipPacket handle allocated from the
// allocator and owned by the caller (dispose of it with JexScipPacketDelete),
// or null for a null text or allocator, a parser that cannot be made, or a
// text that is no packet. options are the parser's construction flags.
JexScipPacket* JexScipPacketParse(const char* text, JexSizeT length, uint32_t options,
                                  JexAllocator* allocator);
JexScipPacket* JexScipPacketParseCStr(const char* text, uint32_t options, JexAllocator* allocator);
JexScipPacket* JexScipPacketParseString(const JexString* text, uint32_t options,
                                        JexAllocator* allocator);
// One-shot parses with options 0.
JexScipPacket* JexScipPacketParseDefault(const char* text, JexSizeT length,
                                         JexAllocator* allocator);
JexScipPacket* JexScipPacketParseCStrDefault(const char* text, JexAllocator* allocator);
// Releases the handle and frees its block (to the allocator recorded in the
// packet's record). Null is ignored.
void JexScipPacketDelete(JexScipPacket* packet);

#endif
