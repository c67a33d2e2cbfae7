// The apex of a room history page built from a message id.
#include "jex/xmpp/plugin/jexxmppmuchistory.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "xmpp/xmppbindingtest.h"

namespace {

TEST(XmppMucHistoryTest, ApexFromMessageId) {
  for (uint64_t id : {uint64_t{0}, uint64_t{1234}, UINT64_MAX}) {
    JexXmppMucHistoryApex apex;
    ASSERT_NE(JexXmppMucHistoryGetHistoryApexConstructMessageId(&apex, id, Heap()), nullptr);
    EXPECT_EQ(JexXmppMucHistoryApexGetKind(&apex), JEX_XMPPMUCHISTORYAPEX_APEXMESSAGEID);
    const JexXmppMucHistoryApexRecord* r = (const JexXmppMucHistoryApexRecord*)apex.object;
    EXPECT_EQ(std::string(r->apexmessageid.text), std::to_string(id));
    JexXmppMucHistoryApexDestruct(&apex);
  }
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXmppMucHistoryApex apex;
    if (JexXmppMucHistoryGetHistoryApexConstructMessageId(&apex, 99, a) == nullptr) return false;
    JexXmppMucHistoryApexDestruct(&apex);
    return true;
  });
}

}  // namespace
