// A double of the EMCP client's contact manager for unit tests without
// sockets or threads: contacts and connections live in memory, requests
// wait in a table until the test answers or times them out, and what a
// manager sends reaches the client through its entry points. It records
// what the client asked (calls) and counts references, so that a test can
// check that the client gives back every contact and connection it took.
// Single-threaded: the test drives everything from its own thread.
#ifndef TESTS_CONFERENCESERVER_CONTACTMGRDOUBLE_H
#define TESTS_CONFERENCESERVER_CONTACTMGRDOUBLE_H

#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jex/conferenceserver/epclient/jexcsemcpclient_impl.h"
#include "jex/os/jexmemory.h"

struct JexTestFakeConn {
  uint64_t serial = 0;
  bool isSecure = false;
  std::string localAddress = "192.0.2.7:5060";
  X509* certificate = nullptr;  // owned; a reference per query goes to the client
  int verifyResult = 0;
  int certificateQueries = 0;
  bool failSend = false;
  std::vector<std::string> sent;
  int refs = 1;  // the double's own
  ~JexTestFakeConn() { X509_free(certificate); }
};

struct JexTestFakeContact {
  struct Request {
    int type;
    void* data;
    std::string text;
  };
  std::string id;
  JexString idText;
  bool isSecure = false;
  void* ownerData = nullptr;  // the client
  void* mgr = nullptr;        // its double
  JexTestFakeConn* conn = nullptr;
  std::string address;
  bool hasCaList = false;
  bool deleted = false;
  int refs = 0;
  std::map<unsigned, Request> pending;
  ~JexTestFakeContact() { JexStringDestruct(&idText); }
};

class JexTestContactMgrDouble {
 public:
  // Failure switches.
  bool failNewContact = false;
  bool failConnect = false;
  bool failSendRequest = false;
  bool failUseConn = false;
  // What the client asked, in order ("new zm-1", "connect zm-1 host:port",
  // "use zm-1 #3", "delete zm-1", "start", "stop", "destruct").
  std::vector<std::string> calls;
  std::string lastError;  // a reference given back more often than taken
  std::vector<std::unique_ptr<JexTestFakeContact>> contacts;  // kept until the double goes
  std::vector<std::unique_ptr<JexTestFakeConn>> conns;

  static JexCsContactMgrContact* AsContact(JexTestFakeContact* c) {
    return reinterpret_cast<JexCsContactMgrContact*>(c);
  }
  static JexTestFakeContact* Of(JexCsContactMgrContact* c) {
    return reinterpret_cast<JexTestFakeContact*>(c);
  }
  static JexCsConnMgrConn* AsConn(JexTestFakeConn* c) { return reinterpret_cast<JexCsConnMgrConn*>(c); }
  static JexTestFakeConn* Of(JexCsConnMgrConn* c) { return reinterpret_cast<JexTestFakeConn*>(c); }
  static JexTestContactMgrDouble* Self(void* mgr) { return static_cast<JexTestContactMgrDouble*>(mgr); }

  JexTestFakeConn* NewConn(bool secure = false) {
    conns.push_back(std::make_unique<JexTestFakeConn>());
    JexTestFakeConn* c = conns.back().get();
    c->serial = conns.size();
    c->isSecure = secure;
    return c;
  }
  // The live contact of that id, or null.
  JexTestFakeContact* Find(const std::string& id) {
    for (auto& c : contacts)
      if (!c->deleted && c->id == id) return c.get();
    return nullptr;
  }
  bool Saw(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }

  // A manager's message: on a contact's connection, or (contact null) on a
  // connection that no contact holds.
  void Deliver(JexCsEmcpClient* client, JexTestFakeContact* contact, JexTestFakeConn* conn,
               const std::string& text) {
    if (contact != nullptr)
      JexCsEmcpClientContactMsgReceived(AsContact(contact), contact->ownerData, AsConn(conn),
                                        text.data(), text.size());
    else
      JexCsEmcpClientMsgReceived(nullptr, client, AsConn(conn), text.data(), text.size());
  }
  // Ends a pending request by its time-out; false when none is pending.
  bool TimeOut(JexTestFakeContact* contact, unsigned number) {
    auto it = contact->pending.find(number);
    if (it == contact->pending.end()) return false;
    JexTestFakeContact::Request r = it->second;
    contact->pending.erase(it);
    JexCsEmcpClientContactRequestTimeout(AsContact(contact), contact->ownerData, number, r.type,
                                         r.data);
    return true;
  }

  // "" when every reference the client took was given back: a deleted
  // contact has none, a live one the table's; a connection has the
  // double's own and one for each live contact holding it.
  std::string Leaks() const {
    std::string out = lastError;
    for (const auto& c : contacts) {
      int expected = c->deleted ? 0 : 1;
      if (c->refs != expected)
        out += "contact " + c->id + " has " + std::to_string(c->refs) + " references; ";
    }
    for (const auto& n : conns) {
      int expected = 1;
      for (const auto& c : contacts)
        if (!c->deleted && c->conn == n.get()) ++expected;
      if (n->refs != expected)
        out += "connection #" + std::to_string(n->serial) + " has " + std::to_string(n->refs) +
               " references; ";
    }
    return out;
  }

  static const JexCsEmcpClientContactOps kOps;

 private:
  void Delete_(JexTestFakeContact* c) {
    if (c->deleted) return;
    calls.push_back("delete " + c->id);
    c->deleted = true;
    --c->refs;  // the table's
    if (c->conn != nullptr) --c->conn->refs;
    c->conn = nullptr;
    // Like the contact manager: pending requests end as timed out.
    std::map<unsigned, JexTestFakeContact::Request> pending;
    pending.swap(c->pending);
    for (auto& p : pending)
      JexCsEmcpClientContactRequestTimeout(AsContact(c), c->ownerData, p.first, p.second.type,
                                           p.second.data);
  }
  static std::string Text_(const JexString* s) {
    return s != nullptr ? std::string(JexStringGetCStr(s), JexStringGetLength(s)) : std::string();
  }

  static bool Start_(void* mgr) {
    Self(mgr)->calls.push_back("start");
    return true;
  }
  static void Stop_(void* mgr) {
    JexTestContactMgrDouble* d = Self(mgr);
    d->calls.push_back("stop");
    for (auto& c : d->contacts) d->Delete_(c.get());
  }
  static void Destruct_(void* mgr) { Self(mgr)->calls.push_back("destruct"); }
  static JexCsContactMgrContact* NewContact_(void* mgr, const JexString* id, bool isSecure,
                                             void* ownerData) {
    JexTestContactMgrDouble* d = Self(mgr);
    if (d->failNewContact || d->Find(Text_(id)) != nullptr) return nullptr;
    d->contacts.push_back(std::make_unique<JexTestFakeContact>());
    JexTestFakeContact* c = d->contacts.back().get();
    c->id = Text_(id);
    JexStringConstructCopy(&c->idText, id);
    c->isSecure = isSecure;
    c->ownerData = ownerData;
    c->mgr = mgr;
    c->refs = 2;  // the table's and the caller's
    d->calls.push_back("new " + c->id);
    return AsContact(c);
  }
  static bool DeleteContact_(void* mgr, JexCsContactMgrContact* contact) {
    if (Of(contact)->deleted) return false;
    Self(mgr)->Delete_(Of(contact));
    return true;
  }
  static JexCsContactMgrContact* GetContactById_(void* mgr, const JexString* id) {
    JexTestFakeContact* c = Self(mgr)->Find(Text_(id));
    if (c == nullptr) return nullptr;
    ++c->refs;
    return AsContact(c);
  }
  static bool ConnectToContact_(void* mgr, JexCsContactMgrContact* contact,
                                const JexString* address, JexTime, bool, unsigned, bool,
                                const JexString* authorityList, const JexString*,
                                const JexString*, const JexString*, const JexString*, bool) {
    JexTestContactMgrDouble* d = Self(mgr);
    JexTestFakeContact* c = Of(contact);
    d->calls.push_back("connect " + c->id + " " + Text_(address));
    if (d->failConnect) return false;
    c->address = Text_(address);
    c->hasCaList = authorityList != nullptr;
    c->conn = d->NewConn(c->isSecure);
    ++c->conn->refs;
    return true;
  }
  static bool UseConn_(void* mgr, JexCsContactMgrContact* contact, JexCsConnMgrConn* conn) {
    JexTestContactMgrDouble* d = Self(mgr);
    JexTestFakeContact* c = Of(contact);
    d->calls.push_back("use " + c->id + " #" + std::to_string(Of(conn)->serial));
    if (d->failUseConn || c->deleted) return false;
    if (c->conn != nullptr) --c->conn->refs;
    c->conn = Of(conn);
    ++c->conn->refs;
    return true;
  }
  static JexCsContactMgrContact* ContactAddRef_(JexCsContactMgrContact* contact) {
    ++Of(contact)->refs;
    return contact;
  }
  static bool ContactDestroy_(JexCsContactMgrContact* contact) {
    JexTestFakeContact* c = Of(contact);
    return --c->refs == 0;
  }
  static const JexString* ContactGetId_(JexCsContactMgrContact* contact) {
    return &Of(contact)->idText;
  }
  static JexCsConnMgrConn* ContactGetConn_(JexCsContactMgrContact* contact) {
    JexTestFakeConn* conn = Of(contact)->conn;
    if (conn == nullptr) return nullptr;
    ++conn->refs;
    return AsConn(conn);
  }
  static bool SendRequest_(JexCsContactMgrContact* contact, unsigned number, int type, void* data,
                           JexTime, const char* msg, JexSizeT length) {
    JexTestFakeContact* c = Of(contact);
    if (c->deleted || Self(c->mgr)->failSendRequest) return false;
    c->pending[number] = {type, data, std::string(msg, length)};
    return true;
  }
  static bool RequestComplete_(JexCsContactMgrContact* contact, unsigned number, int* type,
                               void** data) {
    JexTestFakeContact* c = Of(contact);
    auto it = c->pending.find(number);
    if (it == c->pending.end()) return false;
    *type = it->second.type;
    *data = it->second.data;
    c->pending.erase(it);
    return true;
  }
  static JexCsConnMgrConn* ConnAddRef_(JexCsConnMgrConn* conn) {
    if (conn != nullptr) ++Of(conn)->refs;
    return conn;
  }
  static bool ConnDestroy_(JexCsConnMgrConn* conn) {
    if (conn == nullptr) return false;
    --Of(conn)->refs;
    return false;  // the double keeps every connection
  }
  static bool ConnSendMsg_(JexCsConnMgrConn* conn, const char* msg, JexSizeT length) {
    if (Of(conn)->failSend) return false;
    Of(conn)->sent.emplace_back(msg, length);
    return true;
  }
  static JexString* ConnGetLocalAddressStr_(JexCsConnMgrConn* conn, JexString* out) {
    const std::string& a = Of(conn)->localAddress;
    if (a.empty()) return nullptr;
    return JexStringConstructCStrLen(out, a.data(), a.size(), JexMemoryGetAllocator());
  }
  static X509* ConnGetPeerCertificate_(JexCsConnMgrConn* conn, int* verifyResult) {
    JexTestFakeConn* c = Of(conn);
    ++c->certificateQueries;
    if (verifyResult != nullptr) *verifyResult = c->verifyResult;
    if (c->certificate == nullptr) return nullptr;
    X509_up_ref(c->certificate);
    return c->certificate;
  }
  static bool ConnIsSecure_(JexCsConnMgrConn* conn) { return Of(conn)->isSecure; }
  static uint64_t ConnGetSerial_(JexCsConnMgrConn* conn) { return Of(conn)->serial; }
};

inline const JexCsEmcpClientContactOps JexTestContactMgrDouble::kOps = {
    &JexTestContactMgrDouble::Start_,
    &JexTestContactMgrDouble::Stop_,
    &JexTestContactMgrDouble::Destruct_,
    &JexTestContactMgrDouble::NewContact_,
    &JexTestContactMgrDouble::DeleteContact_,
    &JexTestContactMgrDouble::GetContactById_,
    &JexTestContactMgrDouble::ConnectToContact_,
    &JexTestContactMgrDouble::UseConn_,
    &JexTestContactMgrDouble::ContactAddRef_,
    &JexTestContactMgrDouble::ContactDestroy_,
    &JexTestContactMgrDouble::ContactGetId_,
    &JexTestContactMgrDouble::ContactGetConn_,
    &JexTestContactMgrDouble::SendRequest_,
    &JexTestContactMgrDouble::RequestComplete_,
    &JexTestContactMgrDouble::ConnAddRef_,
    &JexTestContactMgrDouble::ConnDestroy_,
    &JexTestContactMgrDouble::ConnSendMsg_,
    &JexTestContactMgrDouble::ConnGetLocalAddressStr_,
    &JexTestContactMgrDouble::ConnGetPeerCertificate_,
    &JexTestContactMgrDouble::ConnIsSecure_,
    &JexTestContactMgrDouble::ConnGetSerial_,
};

#endif
