// REST login and token-refresh messages: the request body and the lenient
// reading of answers.
#include "common/heap.h"
#include "jex/networkservice/jexrestservice.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/web/jexjson.h"

namespace {

// Sends login and token-refresh messages through the JSON writer and reader, then checks the
// request body and the fields each answer leaves in the payload. Login owns one login message: it
// creates the message and constructs the payload inside it, and on scope exit undoes both in
// reverse, since the payload lies in the message's memory. The refresh test takes the same steps
// by hand. The last test repeats the login sequence while allocations fail.
struct Login {
  JexRestServiceMessage* m;
  explicit Login(JexAllocator* a, const char* ebm = nullptr, bool jwt = true) {
    m = JexRestServiceMessageCreate(JEX_RESTSERVICE_KIND_LOGIN_WITH_EXT_DATA, a);
    EXPECT_NE(JexRestServiceLoginWithExtDataMessageConstruct(&m->payload.login, "W", ebm, "g", true,
                                                             jwt, true, true, true, true, a),
              nullptr);
  }
  ~Login() {
    JexRestServiceLoginWithExtDataMessageDestruct(&m->payload.login);
    JexRestServiceMessageFree(m);
  }
  JexRestServiceLoginWithExtData* operator->() { return &m->payload.login; }
};

TEST(RestServiceTest, LoginRequestBody) {
  Login login(Heap());
  JexString out;
  JexStringConstructCStr(&out, "", Heap());
  ASSERT_NE(JexRestServiceMessageToJson(login.m, &out), nullptr);
  JexJson json;
  // The body is parsed back, so these checks do not depend on member order or spacing.
  ASSERT_NE(JexJsonConstruct(&json, out.text, Heap()), nullptr) << out.text;
  JexJson* inner = JexJsonObjectGet(&json, "loginRequest");
  ASSERT_NE(inner, nullptr);
  std::string members;
  // The callback captures nothing; the collecting string reaches it through the user pointer. Each
  // member becomes "name=value ", and the trailing space ends the value, so "ClientType=W " would
  // not match a value of "WX".
  JexJsonObjectForEach(
      inner,
      [](const JexString* name, JexJson* member, void* user) {
        *(std::string*)user += std::string(name->text) + "=" + JexJsonGetString(member)->text + " ";
        // Returning true keeps the walk going; the loop below needs members from the whole object.
        return true;
      },
      &members);
  for (const char* expected :
       {"ClientType=W ", "returnAuthToken=true ", "returnJwtTokens=true ", "endpointGuid=g ",
        "returnPortalVersion=true ", "returnServiceAddress=true ",
        "returnQuvRoomPermanentPairingDeviceUserAttribute=true ", "returnUserRole=true "})
    EXPECT_NE(members.find(expected), std::string::npos) << members;
  // A null EBM leaves the member out altogether, rather than writing it empty.
  EXPECT_EQ(members.find("EBM"), std::string::npos);
  EXPECT_EQ(JexJsonArrayGetSize(inner), 0u);
  JexJsonDestruct(&json);
  JexStringDestruct(&out);
  // without returnJwtTokens, with an EBM
  Login other(Heap(), "kiosk", false);
  JexStringConstructDefault(&out, Heap());
  ASSERT_NE(JexRestServiceMessageToJson(other.m, &out), nullptr);
  // This looks at the raw text, so it also relies on there being no space around the colon.
  EXPECT_NE(std::string(out.text).find("\"EBM\":\"kiosk\""), std::string::npos) << out.text;
  // A false flag drops the member's name too; it is not written as "false".
  EXPECT_EQ(std::string(out.text).find("returnJwtTokens"), std::string::npos) << out.text;
  JexStringDestruct(&out);
}

// Only a "failure" status or unreadable text refuses the answer; a missing status, or the number 5
// as status, passes. A value of the wrong type leaves its field at zero or empty: minMediaPort
// "10000" as a string reads as 0, and label 7 as "".
TEST(RestServiceTest, LoginAnswers) {
  struct Case {
    const char* answer;
    bool ok;
    // Stays empty for the failure row although that answer carries "T": a refused answer fills in
    // nothing.
    const char* authToken;
    int32_t minMediaPort;
    // One byte wide, so 257 inside endpointBehavior arrives as 257 - 256 = 1. Directly under
    // loginResponse the same member is not picked up and the field stays 0.
    uint8_t welcomePage;
    const char* label;
  } cases[] = {
      {R"({"status":"success","data":{"loginResponse":{"authToken":"T","minMediaPort":10000,
          "endpointBehavior":{"welcomePage":1,"label":"L","preIframeSize":5}}}})",
       true, "T", 10000, 1, "L"},
      {R"({"data":{"loginResponse":{"authToken":"T","minMediaPort":"10000",
          "endpointBehavior":{"welcomePage":true,"label":7}}}})",
       true, "T", 0, 0, ""},
      {R"({"status":"failure","data":{"loginResponse":{"authToken":"T"}}})", false, "", 0, 0, ""},
      {R"({"status":"success","data":[]})", true, "", 0, 0, ""},
      {R"({"status":5,"data":{"loginResponse":{"pak":"p","welcomePage":257}}})", true, "", 0, 0,
       ""},
      {R"({"data":{"loginResponse":{"endpointBehavior":{"welcomePage":257}}}})", true, "", 0, 1,
       ""},
      {"not json", false, "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    // A new message for each row, so no field can keep a value from the row before.
    Login login(Heap());
    EXPECT_EQ(JexRestServiceMessageFromJson(login.m, c.answer), c.ok) << c.answer;
    EXPECT_STREQ(login->authToken.text, c.authToken) << c.answer;
    EXPECT_EQ(login->minMediaPort, c.minMediaPort) << c.answer;
    EXPECT_EQ(login->welcomePage, c.welcomePage) << c.answer;
    EXPECT_STREQ(login->label.text, c.label) << c.answer;
  }
}

TEST(RestServiceTest, RefreshAnswers) {
  struct Case {
    const char* answer;
    bool ok;
    // Follows the verdict on the answer, not the token: a missing or non-string jwtToken still
    // gives 1 with an empty token.
    uint8_t success;
    const char* token;
  } cases[] = {{R"({"status":"success","data":{"jwtToken":"J"}})", true, 1, "J"},
               {R"({"status":"success"})", true, 1, ""},
               {R"({"data":{"jwtToken":3}})", true, 1, ""},
               {R"({"status":"failure","data":{"jwtToken":"J"}})", false, 0, ""},
               {"[", false, 0, ""}};
  for (const Case& c : cases) {
    JexRestServiceMessage* m =
        JexRestServiceMessageCreate(JEX_RESTSERVICE_KIND_REFRESH_TOKEN, Heap());
    ASSERT_NE(JexRestServiceRefreshTokenMessageConstruct(&m->payload.refresh, Heap()), nullptr);
    EXPECT_EQ(JexRestServiceMessageFromJson(m, c.answer), c.ok) << c.answer;
    EXPECT_EQ(m->payload.refresh.success, c.success) << c.answer;
    EXPECT_STREQ(m->payload.refresh.jwtToken.text, c.token) << c.answer;
    JexString out;
    JexStringConstructDefault(&out, Heap());
    EXPECT_EQ(JexRestServiceMessageToJson(m, &out), nullptr);  // no body for this call
    JexStringDestruct(&out);
    JexRestServiceRefreshTokenMessageDestruct(&m->payload.refresh);
    JexRestServiceMessageFree(m);
  }
  EXPECT_EQ(JexRestServiceMessageCreate(0, nullptr), nullptr);
  EXPECT_FALSE(JexRestServiceMessageFromJson(nullptr, "{}"));
}

TEST(RestServiceTest, ConstructorsUnderFailingAllocations) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexRestServiceMessage* m = JexRestServiceMessageCreate(0, a);
    if (m == nullptr) return false;
    // After a failed construct the payload is not destructed; only the message itself is given
    // back.
    if (JexRestServiceLoginWithExtDataMessageConstruct(&m->payload.login, "W", "e", "g", true, true,
                                                       true, true, true, true, a) == nullptr) {
      JexRestServiceMessageFree(m);
      return false;
    }
    // The result is kept until both releases are done, because a failed read must free the same
    // things as a good one.
    const bool ok = JexRestServiceMessageFromJson(
        m, R"({"data":{"loginResponse":{"pak":"p","endpointBehavior":{"label":"l"}}}})");
    JexRestServiceLoginWithExtDataMessageDestruct(&m->payload.login);
    JexRestServiceMessageFree(m);
    return ok;
  });
}

}  // namespace
