#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/heap.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstringpair.h"
#include "jex/utils/jexuri.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "tests/common/tempfolder.h"

namespace {

std::string EndpointIdOf(const std::string& machineId, bool* ok) {
  std::string path = JexTestTempPath("machine-id");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << machineId;
  ZelkaIdentitySetMachineIdPath_(path.c_str());
  JexString id;
  JexStringConstructDefault(&id, Heap());
  *ok = ZelkaIdentityMakeEndpointId(&id);
  std::string out = JexStringGetCStr(&id);
  JexStringDestruct(&id);
  ZelkaIdentitySetMachineIdPath_(nullptr);
  return out;
}

TEST(ZelkaIdentity, EndpointIdIsStablePerMachineAndHidesTheMachineId) {
  bool ok = false;
  std::string a = EndpointIdOf("0123456789abcdef0123456789abcdef\n", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(EndpointIdOf("0123456789abcdef0123456789abcdef", &ok), a);  // blanks aside
  EXPECT_NE(EndpointIdOf("fedcba9876543210fedcba9876543210\n", &ok), a);
  for (const std::string& bad : {std::string(""), std::string(" \n"), std::string(300, 'a')}) {
    EndpointIdOf(bad, &ok);
    EXPECT_FALSE(ok) << bad.size();
  }
  ZelkaIdentitySetMachineIdPath_("/nonexistent/machine-id");
  JexString id;
  JexStringConstructCStr(&id, "kept", Heap());
  EXPECT_FALSE(ZelkaIdentityMakeEndpointId(&id));
  EXPECT_STREQ(JexStringGetCStr(&id), "kept");
  JexStringDestruct(&id);
  ZelkaIdentitySetMachineIdPath_(nullptr);
}

TEST(ZelkaIdentity, TurnUris) {
  struct {
    const char* address;
    uint32_t port;
    const char* user;
    const char* password;
    int32_t base;
    const char* uri;
  } cases[] = {
      {"turn.example.net", 443, "u", "p", 0, "turns:turn.example.net:443?transport=tcp&usr=u&pwd=p"},
      {"10.0.0.1", 3478, nullptr, nullptr, 2, "turn:10.0.0.1:3478?transport=udp"},
      {"h", 80, "alice", nullptr, 1, "turn:h:80?transport=tcp&usr=alice"},
      // "&" and "=" cannot open a further query member.
      {"h", 3478, "a&b", "p=q&ip=1.2.3.4", 2, "turn:h:3478?transport=udp&usr=a%26b&pwd=p%3Dq%26ip%3D1.2.3.4"},
  };
  for (const auto& c : cases) {
    JexString uri;
    ASSERT_TRUE(ZelkaTurnUriBuild(&uri, c.address, c.port, c.user, c.password, c.base, Heap()));
    EXPECT_STREQ(JexStringGetCStr(&uri), c.uri);
    JexStringDestruct(&uri);
  }
  // What the transport decodes (each member up to its "&", percent-decoded)
  // is what was given.
  JexString uri;
  ASSERT_TRUE(ZelkaTurnUriBuild(&uri, "h", 1, "us er+", "p&w=d%", 2, Heap()));
  auto decoded = [&](const std::string& name) {
    std::string text = JexStringGetCStr(&uri);
    size_t at = text.find("&" + name + "=") + name.size() + 2;
    std::string raw = text.substr(at, text.find('&', at) - at);
    JexString value;
    JexStringConstructPercentDecoded(&value, raw.c_str(), Heap());
    std::string out = JexStringGetCStr(&value);
    JexStringDestruct(&value);
    return out;
  };
  EXPECT_EQ(decoded("usr"), "us er+");
  EXPECT_EQ(decoded("pwd"), "p&w=d%");
  JexStringDestruct(&uri);
}

std::vector<std::pair<std::string, std::string>> Pairs(const JexVector<JexStringPair>* v) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const JexStringPair* p = v->begin; p != v->end; ++p)
    out.emplace_back(JexStringGetCStr(&p->first), JexStringGetCStr(&p->second));
  return out;
}

TEST(ZelkaIdentity, ProductInfoGainsItsDefaults) {
  JexVector<JexStringPair> info, features, givenInfo, givenFeatures;
  for (auto* v : {&info, &features, &givenInfo, &givenFeatures})
    JexVectorStringPairConstructDefault(v, Heap());
  JexVectorStringPairPushBackCStr(&givenInfo, "ApplicationName", "demo", Heap());
  ZelkaProductInfoSet(&info, &features, &givenInfo, &givenFeatures, Heap());
  auto got = Pairs(&info);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].first, "ApplicationOS");
  EXPECT_EQ(got[1].second.rfind("Linux ", 0), 0u) << got[1].second;
  EXPECT_EQ(Pairs(&features), (std::vector<std::pair<std::string, std::string>>{
                                  {"LectureMode", "Enable"}}));
  // Given entries are kept as they are.
  JexVectorStringPairPushBackCStr(&givenInfo, "ApplicationOS", "PlanOS 9", Heap());
  JexVectorStringPairPushBackCStr(&givenFeatures, "LectureMode", "Disable", Heap());
  ZelkaProductInfoSet(&info, &features, &givenInfo, &givenFeatures, Heap());
  EXPECT_EQ(Pairs(&info), (std::vector<std::pair<std::string, std::string>>{
                              {"ApplicationName", "demo"}, {"ApplicationOS", "PlanOS 9"}}));
  EXPECT_EQ(Pairs(&features), (std::vector<std::pair<std::string, std::string>>{
                                  {"LectureMode", "Disable"}}));
  EXPECT_STREQ(JexStringGetCStr(ZelkaProductInfoFind(&info, "ApplicationName")), "demo");
  EXPECT_EQ(ZelkaProductInfoFind(&info, "ApplicationVersion"), nullptr);
  for (auto* v : {&info, &features, &givenInfo, &givenFeatures}) JexVectorStringPairDestruct(v);
}

}  // namespace
