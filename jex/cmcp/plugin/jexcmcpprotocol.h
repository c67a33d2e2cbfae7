// The CMCP protocol and the CMCP dialog.
//
// The protocol is the message format with which the protocol stack carries
// CMCP packets: one "packet" document (srcUri, dstUri, version 2) per
// message, holding request and response elements. The envelope of a remote
// entity is the packet's start and end tag; requests and responses are
// written between them with the short element names.
//
// A dialog is the record every CMCP object embeds: its sender name, the
// local dialog id handed out by the manager, the peer's id (0 until known),
// the connection it sends on and the object's handler for received
// commands. JexCmcpDialogSendCommand sends one command in the dialog and
// relays its reply once; every command in flight holds a reference on the
// object that embeds the dialog, so the object outlives its replies.
//
// Threads. The remote id is written once, on the thread of the first reply
// or command of the dialog, and read by senders on other threads: it is
// loaded and stored atomically. Everything else is fixed at construction.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPPROTOCOL_H
#define JEX_CMCP_PLUGIN_JEXCMCPPROTOCOL_H

#include "jex/cmcp/plugin/jexcmcp.h"
#include "jex/os/jexsharedptr.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/protocolstack/jexzelkaprotocol.h"

#define JEX_CMCP_PACKET_VERSION 2u
#define JEX_CMCP_COMMANDS_VERSION 5u

struct JexCmcpManager;
struct JexCmcpDialog;

// ---------------------------------------------------------------------------
// Connections

// The signalling side of one CMCP relationship. Reference counted: the
// implementer fills ops and constructs ref with its own destroy function.
struct JexCmcpConnection;
// The replies of a request (null when none came: timedOut tells why) and
// the transaction they belong to (null outside a protocol stack).
typedef void (*JexCmcpConnectionReplyFunc)(JexCmcpConnection* connection,
                                           const JexCmcpReplies* replies,
                                           JexTransaction* transaction, bool timedOut,
                                           void* context);
struct JexCmcpConnectionOps {
  // 0: our URI; never null.
  const char* (*getLocalUri)(JexCmcpConnection* connection);
  // 1: the peer's URI; never null.
  const char* (*getPeerUri)(JexCmcpConnection* connection);
  // 2: a name for the local side, or null.
  const char* (*getUserName)(JexCmcpConnection* connection);
  // 3: sends the commands; onReply follows exactly once when true.
  bool (*sendCommands)(JexCmcpConnection* connection, const JexCmcpCommands* commands,
                       JexCmcpConnectionReplyFunc onReply, void* context);
};
struct JexCmcpConnection {
  const JexCmcpConnectionOps* ops;
  JexRefCount ref;
};
inline void JexCmcpConnectionAddRef(JexCmcpConnection* c) { JexRefCountAddRef(&c->ref); }
inline void JexCmcpConnectionRelease(JexCmcpConnection* c) { JexRefCountRelease(&c->ref); }

// ---------------------------------------------------------------------------
// The protocol

struct JexCmcpProtocol {
  JexZelkaProtocol zelka;
  JexAllocator* allocator;
};

// Fills the protocol with the CMCP message operations; cannot fail.
JexCmcpProtocol* JexCmcpProtocolConstruct(JexCmcpProtocol* protocol, JexAllocator* allocator);
// The protocol's ProcessMessage: hands each request and response of a
// packet to the remote entity; a packet of another version is dropped with
// an ERROR line.
void JexCmcpProtocolProcessMessage(JexZelkaProtocol* protocol, JexRemoteEntity* remote,
                                   void* packet);

// Message adapters {operation table, record}: the record is a counted copy
// of the caller's handle; the adapter lives while its send or receive runs.
struct JexCmcpRequestMessage {
  JexStackMessage* table;
  JexCmcpRequest request;
};
struct JexCmcpResponseMessage {
  JexStackMessage* table;
  JexCmcpResponse response;
};
JexStackMessage** JexCmcpRequestMessageConstruct(JexCmcpRequestMessage* message,
                                                 const JexCmcpRequest* request);
void JexCmcpRequestMessageDestruct(JexCmcpRequestMessage* message);
JexStackMessage** JexCmcpResponseMessageConstruct(JexCmcpResponseMessage* message,
                                                  const JexCmcpResponse* response);
void JexCmcpResponseMessageDestruct(JexCmcpResponseMessage* message);
const JexCmcpRequest* JexCmcpRequestMessageGet(JexStackMessage** message);
const JexCmcpResponse* JexCmcpResponseMessageGet(JexStackMessage** message);

// ---------------------------------------------------------------------------
// Views into CMCP records: never copies, null for an empty handle.
template <typename T>
inline T* JexCmcpRecord(const JexSharedPtr* handle) {
  return handle == nullptr ? nullptr : static_cast<T*>(handle->object);
}
const JexSharedPtr* JexCmcpRequestGetCommands(const JexCmcpRequest* request);
const JexSharedPtr* JexCmcpResponseGetReplies(const JexCmcpResponse* response);
JexCmcpCommandsContent* JexCmcpCommandsGetContent(const JexSharedPtr* commands);
JexCmcpCommandsAttrs* JexCmcpCommandsGetAttrs(const JexSharedPtr* commands);
JexCmcpRepliesContent* JexCmcpRepliesGetContent(const JexSharedPtr* replies);
JexCmcpRepliesAttrs* JexCmcpRepliesGetAttrs(const JexSharedPtr* replies);
// The reply list (null for a version mismatch or nothing).
const JexVector<JexSharedPtr>* JexCmcpRepliesGetReplyList(const JexSharedPtr* replies);
// The peer's version of a version mismatch, or false when there is none.
bool JexCmcpRepliesGetMismatchVersion(const JexSharedPtr* replies, uint32_t* version);
// A command's kind (JEX_CMCPCOMMANDTYPE_*), its body handle (null for none
// or unparsed) and its header.
uint32_t JexCmcpCommandGetKind(const JexSharedPtr* command);
const JexSharedPtr* JexCmcpCommandGetBody(const JexSharedPtr* command);
const JexSharedPtr* JexCmcpCommandGetHeader(const JexSharedPtr* command);
const JexSharedPtr* JexCmcpReplyGetHeader(const JexSharedPtr* reply);
uint32_t JexCmcpReplyGetResult(const JexSharedPtr* reply);
// The content record of a body handle of any kind (every element record
// starts with its content handle).
template <typename T>
inline T* JexCmcpBodyContent(const JexSharedPtr* body) {
  JexCmcpConferenceJoinElement* e = JexCmcpRecord<JexCmcpConferenceJoinElement>(body);
  return e == nullptr ? nullptr : JexCmcpRecord<T>(&e->content);
}
template <typename T>
inline T* JexCmcpBodyAttrs(const JexSharedPtr* body) {
  JexCmcpConferenceJoinElement* e = JexCmcpRecord<JexCmcpConferenceJoinElement>(body);
  return e == nullptr ? nullptr : JexCmcpRecord<T>(&e->attributes);
}
// A new command of a kind from a header and a body handle (shared); null
// for an unknown kind or when memory runs out.
JexSharedPtr* JexCmcpCommandConstructFrom(JexSharedPtr* command, const JexSharedPtr* header,
                                          uint32_t kind, const JexSharedPtr* body,
                                          JexAllocator* allocator);
// A new reply {header, result}; null when memory runs out.
JexSharedPtr* JexCmcpReplyConstructFrom(JexSharedPtr* reply, const JexSharedPtr* header,
                                        uint32_t result, JexAllocator* allocator);
// A new empty body of a kind that has no required members (accept, reject,
// update); null otherwise.
JexSharedPtr* JexCmcpEmptyBodyConstruct(JexSharedPtr* body, uint32_t kind,
                                        JexAllocator* allocator);

// A new genericCommand {protocol, source and destination when not null,
// content}; null when memory runs out.
JexSharedPtr* JexCmcpGenericCommandBuild(JexSharedPtr* body, const char* source,
                                         const char* destination, const char* protocol,
                                         const char* content, JexAllocator* allocator);
// A new conferenceLeave {conference, reason when not 0}.
JexSharedPtr* JexCmcpConferenceLeaveBuild(JexSharedPtr* body, const char* conference,
                                          uint32_t reason, JexAllocator* allocator);

// ---------------------------------------------------------------------------
// The dialog

// The object kind's handler of a command received in the dialog: it may
// change the reply's result or add content.
typedef void (*JexCmcpCommandHandler)(JexCmcpDialog* dialog, const JexSharedPtr* command,
                                      JexSharedPtr* reply);
// The reply to a command (null when none came), relayed at most once.
typedef void (*JexCmcpDialogReplyFunc)(JexCmcpDialog* dialog, const JexSharedPtr* reply,
                                       JexTransaction* transaction, bool timedOut,
                                       void* context);

struct JexCmcpDialog {
  JexString name;          // the commands' "from" attribute; may be empty
  uint32_t localId;        // handed out by the manager
  uint32_t remoteId;       // the peer's; 0 until known; atomic access only
  JexRefCount* owner;      // of the object that embeds the dialog
  JexCmcpConnection* connection;  // one reference held
  JexCmcpManager* manager;
  JexCmcpCommandHandler handler;
  JexAllocator* allocator;
};

// Name copied (empty for null), remote id 0, a reference on the connection.
// Null only when the name cannot be allocated.
JexCmcpDialog* JexCmcpDialogConstruct(JexCmcpDialog* dialog, const char* name, uint32_t localId,
                                      JexRefCount* owner, JexCmcpConnection* connection,
                                      JexCmcpManager* manager, JexCmcpCommandHandler handler,
                                      JexAllocator* allocator);
void JexCmcpDialogDestruct(JexCmcpDialog* dialog);
uint32_t JexCmcpDialogGetRemoteId(const JexCmcpDialog* dialog);
void JexCmcpDialogSetRemoteId(JexCmcpDialog* dialog, uint32_t id);
// Takes the id when none is set yet; true when the dialog's id is (now) id.
bool JexCmcpDialogMatchRemoteId(JexCmcpDialog* dialog, uint32_t id);
// Sends one command of the kind with the body in the dialog. False, with
// nothing sent and no reply to come, when the dialog has no remote id and
// the kind does not open a dialog (logged), or when the connection cannot
// send.
bool JexCmcpDialogSendCommand(JexCmcpDialog* dialog, uint32_t kind, const JexSharedPtr* body,
                              JexCmcpDialogReplyFunc onReply, void* context);
// The peer's dialog number carried by a reply's header (the second one);
// false when absent.
bool JexCmcpReplyGetPeerDialogId(const JexSharedPtr* reply, uint32_t* id);

#endif
