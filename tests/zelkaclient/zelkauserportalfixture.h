// Test helper: a framework user on the portal road. The fixture starts the
// portal stand-in, gives the endpoint its product information, builds the
// user with the stand-in's CA and installs the user's service factory (the
// session's interface watch replaced by the test's word, since a machine may
// have no usable interface but loopback); it scripts the stand-in's answers,
// reads the requests it saw and plays the conference manager's part of a
// login. The test file keeps its own Heard, which its callbacks fill.
#ifndef TESTS_ZELKACLIENT_ZELKAUSERPORTALFIXTURE_H
#define TESTS_ZELKACLIENT_ZELKAUSERPORTALFIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "conferenceserver/emcpmanager.h"
#include "jex/conferenceserver/epclient/jexcsepclient.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalservice.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkauserportaltest {

// What the library's callbacks reported, in order, under a lock (the
// library's threads may still be reporting).
struct Heard {
  std::mutex lock;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> l(lock);
    events.push_back(e);
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> l(lock);
    return events;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(lock);
    events.clear();
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> l(lock);
    size_t n = 0;
    for (const std::string& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }
};

template <typename F>
bool Until(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    JexThreadSleep(10000000);
  }
  return f();
}

inline std::string Base64(const std::string& text) {
  JexString coded;
  JexStringConstructDefault(&coded, JexMemoryGetAllocator());
  JexBase64EncodeToString(text.data(), text.size(), &coded, false);
  std::string out(coded.text, coded.length);
  JexStringDestruct(&coded);
  return out;
}

// Ann (the fixture's user) and Bob as the portal names them; Ann as Bob's
// contact list holds her.
inline constexpr char kSelf[] =
    "<Entity><entityID>7</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
    "<extension>1007</extension></Entity>";
inline constexpr char kBob[] =
    "<Entity><entityID>8</entityID><EntityType>Member</EntityType><displayName>Bob</displayName>"
    "<extension>1008</extension><MemberStatus>Online</MemberStatus></Entity>";
inline constexpr char kAnnContact[] =
    "<Entity><entityID>7</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
    "<extension>1007</extension><MemberStatus>Online</MemberStatus></Entity>";

class ZelkaUserPortalFixture : public ZelkaEndpointFixture {
 public:
  ZelkaUserPortalFixture(const char* name, Heard* heard)
      : ZelkaEndpointFixture(name), heard_(heard) {}

 protected:
  void SetUp() override {
    heard_->Clear();
    ZelkaEndpointFixture::SetUp();
    ZelkaEndpointStopGoogleAnalyticsService(ZelkaEndpointGet(&endpoint_, "test"));
    peer_ = new JexTestPythonPeer(JexTestPortalStandInProgram(temp_.Path()));
    JexTestPortalReadPorts(peer_, &port_, &securePort_);
    ASSERT_NE(port_, 0) << "the portal stand-in did not start";
    ca_ = JexTestReadFile(temp_ / "ca.crt");
    SetApplicationName("Zelka Desktop 5.2");
    ZelkaUserSetServiceFactory_(&Factory, this);
    ASSERT_NE(ZelkaUserConstruct(&handle_, &endpoint_, JexMemoryGetAllocator()), nullptr);
    user_ = ZelkaUserGet(&handle_, "test");
    ASSERT_TRUE(ZelkaUserSetCA(user_, ca_.c_str(), nullptr, nullptr));
  }
  void TearDown() override {
    if (handle_.refCount != nullptr) JexSharedVoidPtrDestruct(&handle_);
    Drain();
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    if (peer_ != nullptr) {
      peer_->WriteLine("stop");
      delete peer_;
    }
    ZelkaEndpointFixture::TearDown();
  }
  // Every job queued on the endpoint's worker before this call has run.
  void Drain() {
    static std::atomic<bool> drained;
    drained = false;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&endpoint_, "test"),
                                          [](JexProperties*) { drained = true; }, nullptr));
    ASSERT_TRUE(Until([] { return drained.load(); }));
  }
  // The user's own factory, with the session's interface watch replaced
  // by the test's word.
  static JexUserService* Factory(const ZelkaUserServiceRequest* request, void* context) {
    auto* self = static_cast<ZelkaUserPortalFixture*>(context);
    ++self->factoryCalls_;
    JexUserService* service = ZelkaUserCreateXmppService_(request, nullptr);
    JexPortalService* portal = JexPortalServiceFromInterface(service);
    if (portal != nullptr) {
      JexPortalSessionImpl* s = portal->connection.session;
      JexPortalSessionStopInterfaceWatch_(s);
      s->hasValidInterfaces = true;
      s->plainPort = (uint32_t)self->port_;
      self->portal_ = portal;
    }
    return service;
  }
  void Answer(const std::string& key, int status, const std::string& body) {
    JexString coded;
    JexStringConstructDefault(&coded, JexMemoryGetAllocator());
    JexBase64EncodeToString(body.data(), body.size(), &coded, false);
    ASSERT_TRUE(peer_->WriteLine("SET " + key + " " + std::to_string(status) + " " +
                                 (coded.length != 0 ? std::string(coded.text) : "-")));
    JexStringDestruct(&coded);
    std::string reply;
    while (peer_->ReadLine(&reply) && reply != "OK") {
    }
  }
  // The next request the stand-in saw, with its body.
  JexTestPortalSeen NextRequest() { return JexTestPortalReadRequest(peer_); }
  // The next request of the action the stand-in saw (others skipped).
  JexTestPortalSeen NextRequestOf(const std::string& action) {
    for (;;) {
      JexTestPortalSeen seen = NextRequest();
      if (seen.line.empty() || seen.Header("SOAPAction") == action) return seen;
    }
  }
  JexCsEpClientState ClientState(JexPortalService* portal = nullptr) {
    JexPortalSessionImpl* s = (portal != nullptr ? portal : portal_)->connection.session;
    JexCriticalSectionEnter(&s->epClientLock);
    JexCsEpClientState state = -1;
    if (s->epClient != nullptr) JexCsEpClientGetStatus(s->epClient, &state);
    JexCriticalSectionLeave(&s->epClientLock);
    return state;
  }
  // The manager's part of a login: the endpoint client up, the user bound.
  void BindThroughManager(JexTestEmcpManager& zm, JexPortalService* portal = nullptr,
                          size_t completions = 1) {
    ASSERT_NO_FATAL_FAILURE(
        JexTestPortalBindThroughManager(zm, [&] { return ClientState(portal); }));
    ASSERT_TRUE(Until([&] { return heard_->Count("complete ") >= completions; }))
        << heard_->All().size();
  }
  // The portal's answers of one registered user's login (entity, the
  // user's own), with one contact; its manager is zm.
  void PrepareLogin(const char* entity, JexTestEmcpManager& zm, const std::string& contact) {
    using portaltest::Envelope;
    using portaltest::User;
    Answer("getPortalVersion", 200,
           Envelope(User("GetPortalVersionResponse", "<portalVersion>build-22.4.9(17)</portalVersion>")));
    Answer("getPortalFeatures", 200, Envelope(User("GetPortalFeaturesResponse", "")));
    Answer("linkEndpoint", 200, Envelope(User("LinkEndpointResponse", entity)));
    Answer("myAccount", 200, Envelope(User("MyAccountResponse", entity)));
    Answer("generateAuthToken", 200,
           Envelope(User("GenerateAuthTokenResponse", "<authToken>tok-2</authToken>")));
    Answer("searchMyContacts", 200,
           Envelope(User("SearchMyContactsResponse", "<total>1</total>" + contact)));
    Answer("logIn", 200,
           Envelope(User("LogInResponse", "<pak>K1</pak><zmaddress>zm-1@" + zm.Address() +
                                              "</zmaddress><pak2>K2</pak2>")));
  }
  std::string UserId() {
    JexCriticalSectionEnter(&user_->loginLock);
    std::string id = JexStringGetCStr(&user_->userId);
    JexCriticalSectionLeave(&user_->loginLock);
    return id;
  }
  bool HasPortalService() {
    JexCriticalSectionEnter(&user_->loginLock);
    bool has = user_->portalService != nullptr;
    JexCriticalSectionLeave(&user_->loginLock);
    return has;
  }

  Heard* heard_;
  JexTestPythonPeer* peer_ = nullptr;
  int port_ = 0, securePort_ = 0;
  std::string ca_;
  JexSharedVoidPtr handle_{};
  ZelkaUser* user_ = nullptr;
  JexPortalService* portal_ = nullptr;  // the last one the factory made (borrowed)
  int factoryCalls_ = 0;
};

}  // namespace zelkauserportaltest

#endif  // TESTS_ZELKACLIENT_ZELKAUSERPORTALFIXTURE_H
