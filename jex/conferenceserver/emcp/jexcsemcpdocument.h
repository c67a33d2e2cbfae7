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
inline const JexSharedPtr* JexCsEmcpParserAcknowledgementGetJoin(const JexCsEmcpParserAcknowledgement* h) {
  const JexCsEmcpParserAcknowledgementRecord* r = h != nullptr ? (const JexCsEmcpParserAcknowledgementRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_Join ? &r->Join : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserAcknowledgementGetExit(const JexCsEmcpParserAcknowledgement* h) {
  const JexCsEmcpParserAcknowledgementRecord* r = h != nullptr ? (const JexCsEmcpParserAcknowledgementRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_Exit ? &r->Exit : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserAcknowledgementGetHeartbeat(const JexCsEmcpParserAcknowledgement* h) {
  const JexCsEmcpParserAcknowledgementRecord* r = h != nullptr ? (const JexCsEmcpParserAcknowledgementRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_Heartbeat ? &r->Heartbeat : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserAcknowledgementGetEndpointChanged(const JexCsEmcpParserAcknowledgement* h) {
  const JexCsEmcpParserAcknowledgementRecord* r = h != nullptr ? (const JexCsEmcpParserAcknowledgementRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_EndpointChanged ? &r->EndpointChanged : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserAcknowledgementGetAppEvent(const JexCsEmcpParserAcknowledgement* h) {
  const JexCsEmcpParserAcknowledgementRecord* r = h != nullptr ? (const JexCsEmcpParserAcknowledgementRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_AppEvent ? &r->AppEvent : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserAcknowledgementGetConnCheck(const JexCsEmcpParserAcknowledgement* h) {
  const JexCsEmcpParserAcknowledgementRecord* r = h != nullptr ? (const JexCsEmcpParserAcknowledgementRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_ConnCheck ? &r->ConnCheck : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetConnect(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_Connect ? &r->Connect : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetStartUpdates(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_StartUpdates ? &r->StartUpdates : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetJoinConf(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_JoinConf ? &r->JoinConf : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetLeaveConf(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_LeaveConf ? &r->LeaveConf : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetStartRing(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_StartRing ? &r->StartRing : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetStopRing(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_StopRing ? &r->StopRing : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetStartAlert(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_StartAlert ? &r->StartAlert : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetStopAlert(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_StopAlert ? &r->StopAlert : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetEndpointStatus(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_EndpointStatus ? &r->EndpointStatus : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetAppMsg(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_AppMsg ? &r->AppMsg : nullptr;
}
inline const JexSharedPtr* JexCsEmcpParserCommandGetReset(const JexCsEmcpParserCommand* h) {
  const JexCsEmcpParserCommandRecord* r = h != nullptr ? (const JexCsEmcpParserCommandRecord*)h->object : nullptr;
  return r != nullptr && r->kind == JEX_CSEMCPPARSERCOMMANDKIND_Reset ? &r->Reset : nullptr;
}

#endif
