// The SCIP protocol: the message operations that make the protocol stack's
// XML stream carry SCIP packets, the two message adapters through which the
// transaction layer stamps and reads transaction ids, and read-only views
// into the SCIP records that the plug-in uses.
//
// One packet per message: "packet" with srcUri (the sender's URI), dstUri
// (the receiver's URI as the sender knows it) and version 2, holding request
// and response elements. The envelope of a remote entity is the packet's
// start and end tag; its requests and responses are written between them.
#ifndef JEX_SCIP_PLUGIN_JEXSCIPPROTOCOL_H
#define JEX_SCIP_PLUGIN_JEXSCIPPROTOCOL_H

#include "jex/protocolstack/jexremoteentity.h"
#include "jex/protocolstack/jexzelkaprotocol.h"
#include "jex/scip/jexscip.h"

#define JEX_SCIP_PACKET_VERSION 2u
#define JEX_SCIP_COMMANDS_VERSION 1u

// Fills the protocol with the SCIP message operations; cannot fail.
JexZelkaProtocol* JexScipProtocolConstruct(JexZelkaProtocol* protocol, JexAllocator* allocator);
// The protocol's ProcessMessage: hands each request and response of a
// packet to the remote entity (a packet of another version is dropped).
void JexScipProtocolProcessMessage(JexZelkaProtocol* protocol, JexRemoteEntity* remote,
                                   void* packet);

// Message adapters: {operation table, record}. The record is shared with the
// caller's handle (no copy); the adapter lives while its send or receive
// call runs.
struct JexScipRequestMessage {
  JexStackMessage* table;
  JexScipRequest request;
};
struct JexScipResponseMessage {
  JexStackMessage* table;
  JexScipResponse response;
};
JexStackMessage** JexScipRequestMessageConstruct(JexScipRequestMessage* message,
                                                 const JexScipRequest* request);
void JexScipRequestMessageDestruct(JexScipRequestMessage* message);
JexStackMessage** JexScipResponseMessageConstruct(JexScipResponseMessage* message,
                                                  const JexScipResponse* response);
void JexScipResponseMessageDestruct(JexScipResponseMessage* message);
// The record behind an adapter handed over by the transaction layer.
const JexScipRequest* JexScipRequestMessageGet(JexStackMessage** message);
const JexScipResponse* JexScipResponseMessageGet(JexStackMessage** message);

// ---------------------------------------------------------------------------
// Views into SCIP records: the record behind a handle, or null for an empty
// handle. They never copy; the records belong to the handles.
template <typename T>
inline T* JexScipRecord(const JexSharedPtr* handle) {
  return handle == nullptr ? nullptr : static_cast<T*>(handle->object);
}

// A request's commands and their parts.
const JexSharedPtr* JexScipRequestGetCommands(const JexScipRequest* request);
JexScipCommandsContent* JexScipCommandsGetContent(const JexSharedPtr* commands);
JexScipCommandsAttrs* JexScipCommandsGetAttrs(const JexSharedPtr* commands);
// A response's replies and their parts.
const JexSharedPtr* JexScipResponseGetReplies(const JexScipResponse* response);
JexScipRepliesContent* JexScipRepliesGetContent(const JexSharedPtr* replies);
JexScipRepliesAttrs* JexScipRepliesGetAttrs(const JexSharedPtr* replies);
// The reply list of replies (null when they hold a version mismatch or
// nothing).
const JexVector<JexSharedPtr>* JexScipRepliesGetReplyList(const JexSharedPtr* replies);
// A command's or a reply's kind (JEX_SCIPCOMMANDCHOICEKIND_*,
// JEX_SCIPREPLYCHOICEKIND_*), the handle of its body, and its header.
uint32_t JexScipCommandGetKind(const JexSharedPtr* command);
const JexSharedPtr* JexScipCommandGetBody(const JexSharedPtr* command);
const JexSharedPtr* JexScipCommandGetHeader(const JexSharedPtr* command);
const JexSharedPtr* JexScipReplyGetHeader(const JexSharedPtr* reply);
uint32_t JexScipReplyGetResult(const JexSharedPtr* reply);
uint32_t JexScipReplyGetKind(const JexSharedPtr* reply);
const JexSharedPtr* JexScipReplyGetBody(const JexSharedPtr* reply);
// The dialog ids of a header: false when it has none; remote is 0 (and
// hasRemote false) when absent.
bool JexScipHeaderGetDialogIds(const JexSharedPtr* header, uint32_t* local, uint32_t* remote,
                               bool* hasRemote);
// A new header {dialogId local[, remote]}; null on allocation failure.
JexSharedPtr* JexScipHeaderConstruct(JexSharedPtr* header, uint32_t local, uint32_t remote,
                                     bool withRemote, JexAllocator* allocator);
// A new command of a kind from a header and a body handle (shared).
JexSharedPtr* JexScipCommandConstructFrom(JexSharedPtr* command, const JexSharedPtr* header,
                                          uint32_t kind, const JexSharedPtr* body,
                                          JexAllocator* allocator);
// The element name of a command kind ("sessionInitiate" ... "genericCommand").
const char* JexScipCommandKindGetName(uint32_t kind);

#endif
