// The user's codec choice and media port range.
#include "jex/zelkaclient/zelkausermedia.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// Holds one list of offered codecs for the length of a test. Offer refills it by name, and the
// selection reads it through its address, so one test can run many offers in turn.
class ZelkaUserMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMediaTransportInitialize());
    JexVectorSharedVoidPtrConstructDefault(&offered_, JexMemoryGetAllocator());
  }
  void TearDown() override {
    // The list and its codecs go before the media transport is shut down, the reverse of SetUp.
    JexVectorSharedVoidPtrDestruct(&offered_);
    JexMediaTransportUninitialize();
  }
  // Offers the codecs by name; "X red" offers a red codec carrying X.
  void Offer(const std::vector<std::string>& names) {
    // Drops the previous case's codecs, so the expected indexes count from 0 in each case.
    JexVectorSharedVoidPtrClear(&offered_);
    for (const std::string& name : names) {
      JexSharedPtr h;
      // The first blank splits the name: "OPUS RED" becomes an inner codec "OPUS" and an outer
      // codec "RED" that lists it in associatedCodecs. A name without a blank is one plain codec.
      size_t blank = name.find(' ');
      if (blank == std::string::npos) {
        ASSERT_NE(JexMediaCodecConstruct(&h, 0, name.c_str(), JexMemoryGetAllocator()), nullptr);
      } else {
        JexSharedPtr inner;
        ASSERT_NE(JexMediaCodecConstruct(&inner, 0, name.substr(0, blank).c_str(),
                                         JexMemoryGetAllocator()),
                  nullptr);
        ASSERT_NE(JexMediaCodecConstruct(&h, 0, name.substr(blank + 1).c_str(),
                                         JexMemoryGetAllocator()),
                  nullptr);
        ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&h)->associatedCodecs, &inner));
        JexSharedPtrDestruct(&inner);
      }
      ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&offered_, &h));
      JexSharedPtrDestruct(&h);
    }
  }
  JexVector<JexSharedPtr> offered_;
};

TEST_F(ZelkaUserMediaTest, SelectCodec) {
  struct Case {
    std::vector<std::string> offered;
    const char* preferred;
    int32_t index;
    bool matched;
  };
  // The rows fit one pass in offered order: the first codec that equals the preferred name, or is
  // preVP9 in any letter case, gives the index. So {"PREvp9", "OPUS"} with "OPUS" yields 0
  // unmatched, as preVP9 comes first. With neither present, or nothing offered, the index is 0 and
  // matched is false.
  const Case cases[] = {
      {{"OPUS", "preVP9"}, "OPUS", 0, true},
      {{"OPUS", "preVP9"}, "SPEEX RED", 1, false},
      {{"OPUS", "preVP9"}, nullptr, 1, false},
      {{"PCMU", "PREvp9"}, "OPUS", 1, false},
      {{"PREvp9", "OPUS"}, "OPUS", 0, false},
      {{"SPEEX", "PCMU"}, "OPUS", 0, false},
      {{"PCMU", "OPUS"}, "OPUS", 1, true},
      // The comparison with the preferred name is exact.
      {{"PCMU", "opus"}, "OPUS", 0, false},
      // A red codec is described by what it carries, then its name.
      {{"PCMU", "OPUS", "OPUS RED"}, "OPUS RED", 2, true},
      {{"PCMU", "SPEEX red"}, "SPEEX RED", 0, false},
      {{"PCMU", "SPEEX RED"}, "SPEEX RED", 1, true},
      // A name that is no preference is not compared.
      {{"PCMU", "G722"}, "G722", 0, false},
      {{}, "OPUS", 0, false},
  };
  for (const Case& c : cases) {
    Offer(c.offered);
    // Starts as the opposite of the expected value, so a call that leaves matched unwritten fails
    // the check below.
    bool matched = !c.matched;
    EXPECT_EQ(ZelkaUserSelectCodecIndex(&offered_, c.preferred, &matched), c.index)
        << testing::PrintToString(c.offered) << " " << (c.preferred ? c.preferred : "(none)");
    EXPECT_EQ(matched, c.matched);
  }
}

TEST_F(ZelkaUserMediaTest, PortRange) {
  // With false the given 1 and 2 are ignored and the default range comes back; with true the given
  // bounds are returned unchanged.
  ZelkaUserPortRange r = ZelkaUserMediaPortRange(false, 1, 2);
  EXPECT_EQ(r.low, 50000);
  EXPECT_EQ(r.high, 65535);
  r = ZelkaUserMediaPortRange(true, 40000, 41000);
  EXPECT_EQ(r.low, 40000);
  EXPECT_EQ(r.high, 41000);
}

}  // namespace
