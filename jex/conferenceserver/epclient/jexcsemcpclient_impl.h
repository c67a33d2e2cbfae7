// Private to the EMCP client and its tests: everything the client asks of
// its contact manager and of the connections, as one table of operations.
// JexCsEmcpClientConstruct uses the contact manager's own table over the
// manager it builds; tests construct the client over a double of it
// (contacts and connections that need no sockets), which delivers messages
// and time-outs through the client's entry points (JexCsEmcpClientContact
// MsgReceived, JexCsEmcpClientMsgReceived, JexCsEmcpClientContactRequest
// Timeout).
//
// The client never looks inside a contact or a connection: it passes the
// pointers back to the table. Rules the table keeps, as the contact manager
// does: newContact and getContactById hand one contact reference to the
// caller; contactGetConn one connection reference; deleteContact ends the
// contact for good (no callback of it afterwards); sendRequest that returns
// false leaves no pending request. The client calls contactGetConn with its
// own mutex held (lock order client -> contact), every other operation
// either way.
#ifndef JEX_CONFERENCESERVER_EPCLIENT_JEXCSEMCPCLIENT_IMPL_H
#define JEX_CONFERENCESERVER_EPCLIENT_JEXCSEMCPCLIENT_IMPL_H

#include "jex/conferenceserver/epclient/jexcsemcpclient.h"

struct JexCsEmcpClientContactOps {
  // The manager (mgr is the table's own data).
  bool (*start)(void* mgr);
  void (*stop)(void* mgr);
  void (*destruct)(void* mgr);
  JexCsContactMgrContact* (*newContact)(void* mgr, const JexString* id, bool isSecure,
                                        void* ownerData);
  bool (*deleteContact)(void* mgr, JexCsContactMgrContact* contact);
  JexCsContactMgrContact* (*getContactById)(void* mgr, const JexString* id);
  bool (*connectToContact)(void* mgr, JexCsContactMgrContact* contact, const JexString* address,
                           JexTime reconnectDelay, bool limitRetries, unsigned maxRetries,
                           bool replaceTlsInfo, const JexString* authorityList,
                           const JexString* caPem, const JexString* certificate,
                           const JexString* privateKey, const JexString* privateKeyPassword,
                           bool disableOldTls);
  // Makes the connection (one that no contact holds) the contact's.
  bool (*useConn)(void* mgr, JexCsContactMgrContact* contact, JexCsConnMgrConn* conn);
  // A contact.
  JexCsContactMgrContact* (*contactAddRef)(JexCsContactMgrContact* contact);
  bool (*contactDestroy)(JexCsContactMgrContact* contact);
  const JexString* (*contactGetId)(JexCsContactMgrContact* contact);  // fixed for its life
  JexCsConnMgrConn* (*contactGetConn)(JexCsContactMgrContact* contact);
  bool (*sendRequest)(JexCsContactMgrContact* contact, unsigned requestNumber, int requestType,
                      void* requestData, JexTime timeout, const char* msg, JexSizeT length);
  bool (*requestComplete)(JexCsContactMgrContact* contact, unsigned requestNumber,
                          int* requestType, void** requestData);
  // A connection.
  JexCsConnMgrConn* (*connAddRef)(JexCsConnMgrConn* conn);
  bool (*connDestroy)(JexCsConnMgrConn* conn);
  bool (*connSendMsg)(JexCsConnMgrConn* conn, const char* msg, JexSizeT length);
  JexString* (*connGetLocalAddressStr)(JexCsConnMgrConn* conn, JexString* out);
  // One certificate reference for the caller (freed with JexCsTlsCertFree).
  X509* (*connGetPeerCertificate)(JexCsConnMgrConn* conn, int* verifyResult);
  bool (*connIsSecure)(JexCsConnMgrConn* conn);
  uint64_t (*connGetSerial)(JexCsConnMgrConn* conn);  // unique for the process's life
};

// The contact manager's table (mgr: a JexCsContactMgr).
extern const JexCsEmcpClientContactOps JexCsEmcpClientContactMgrOps;

// As JexCsEmcpClientConstruct, over the given table and its data instead of
// a contact manager of its own; both must outlive the client, whose
// Destruct calls the table's destruct.
JexCsEmcpClient* JexCsEmcpClientConstructOnContactOps(JexCsEmcpClient* client,
                                                      const JexString* sysVersion,
                                                      const JexString* endpointId,
                                                      const JexCsEmcpClientContactOps* ops,
                                                      void* mgr,
                                                      const JexCsEmcpClientCallbacks* callbacks,
                                                      void* owner);

#endif
