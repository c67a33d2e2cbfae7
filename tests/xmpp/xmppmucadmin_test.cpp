// Room administration queries and photos as the client builds them: items,
// a lock and the PIN exchange in a query; an image or an error in a photo;
// the room PIN on its own; every constructor under failing allocations.
#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/xmpp/plugin/jexxmppmucadmin.h"
#include "jex/xmpp/plugin/jexxmppphoto.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppmucadmin_test {

namespace {

const char kAdmin[] = "http://jabber.org/protocol/muc#admin";
const char kPhoto[] = "http://xml.zelkaclient.invalid/ns/JexXmppPhoto.xsd";

std::string Query(const JexXmppMucAdminQuery* q) {
  return Written([&](JexString* out) { return JexXmppMucAdminQueryWrite(q, 0, out); });
}

TEST(XmppMucAdminTest, QueriesAsTheClientBuildsThem) {
  JexXmppMucAdminItem item;
  ASSERT_NE(JexXmppMucAdminItemConstructDefault(&item, Heap()), nullptr);
  JexXmppMucAdminItemSetNickCStr(&item, "pistol");
  JexXmppMucAdminItemSetRole(&item, JEX_XMPPMUCADMINITEMATTRSROLE_None);
  JexVector<JexSharedPtr> items;
  JexXmppMucAdminItemVectorConstructN(&items, 2, &item, Heap());
  JexXmppMucAdminQuery query;
  ASSERT_NE(JexXmppMucAdminQueryConstructWithItems(&query, &items, Heap()), nullptr);
  EXPECT_EQ(Query(&query), std::string("<query xmlns=\"") + kAdmin +
                               "\"><item nick=\"pistol\" role=\"none\"></item><item "
                               "nick=\"pistol\" role=\"none\"></item></query>");

  JexXmppMucAdminPin pin;
  ASSERT_NE(JexXmppMucAdminPinConstructDefault(&pin, Heap()), nullptr);
  JexXmppMucAdminPinSetType(&pin, JEX_XMPPMUCADMINPINATTRSTYPE_Response);
  JexXmppMucAdminPinSetPinCStr(&pin, "4711");
  // The query is shared: setting the pin leaves the other holder's items.
  JexXmppMucAdminQuery other;
  JexXmppMucAdminQueryConstructCopy(&other, &query);
  ASSERT_NE(JexXmppMucAdminQuerySetPin(&query, &pin), nullptr);
  EXPECT_EQ(Query(&query), std::string("<query xmlns=\"") + kAdmin +
                               "\"><pin type=\"response\"><pin>4711</pin></pin></query>");
  EXPECT_NE(Query(&other).find("<item"), std::string::npos);
  // The pin alone, as a presence carries it.
  EXPECT_EQ(Written([&](JexString* out) {
              return JexXmppMucAdminPinWrite(&pin, "pin", "", kAdmin, "jabber:client", 0, out);
            }),
            std::string("<pin xmlns=\"") + kAdmin + "\" type=\"response\"><pin>4711</pin></pin>");

  JexXmppMucAdminLock lock;
  ASSERT_NE(JexXmppMucAdminLockConstructDefault(&lock, Heap()), nullptr);
  JexXmppMucAdminLockSetStatus(&lock, JEX_XMPPMUCADMINLOCKATTRSSTATUS_Unlocked);
  JexXmppMucAdminLockSetSequence(&lock, 8);
  JexXmppMucAdminQuery locking;
  ASSERT_NE(JexXmppMucAdminQueryConstructWithLock(&locking, &lock, Heap()), nullptr);
  EXPECT_EQ(Query(&locking), std::string("<query xmlns=\"") + kAdmin +
                                 "\"><lock status=\"unlocked\"><sequence>8</sequence></lock>"
                                 "</query>");
  JexXmppMucAdminQuery empty;
  JexSharedPtrConstructDefault(&empty);
  EXPECT_EQ(JexXmppMucAdminQuerySetPin(&empty, &pin), nullptr);
  for (JexSharedPtr* h : {&item, &query, &pin, &other, &lock, &locking}) JexSharedPtrDestruct(h);
  JexXmppMucAdminItemVectorDestruct(&items);
}

TEST(XmppMucAdminTest, PhotosAsTheClientBuildsThem) {
  JexString id;
  JexStringConstructCStr(&id, "c-1", Heap());
  JexXmppImage image;
  ASSERT_NE(JexXmppImageConstructCStr(&image, 2, 1, "jpeg", "AAAA", Heap()), nullptr);
  JexXmppFoto photo;
  ASSERT_NE(JexXmppFotoConstructWithImage(&photo, &image, &id, Heap()), nullptr);
  auto write = [](const JexXmppFoto* p) {
    return Written([&](JexString* out) {
      return JexXmppFotoWriteElement(p, "photo", "", kPhoto, "jabber:client", 0, out);
    });
  };
  EXPECT_EQ(write(&photo), std::string("<photo xmlns=\"") + kPhoto +
                               "\" id=\"c-1\"><image width=\"2\" height=\"1\" format=\"jpeg\">"
                               "<data>AAAA</data></image></photo>");
  JexXmppFotoDestruct(&photo);
  ASSERT_NE(JexXmppFotoConstructWithError(&photo, JEX_XMPPPHOTOERROR_Rejected, &id, Heap()),
            nullptr);
  EXPECT_EQ(write(&photo), std::string("<photo xmlns=\"") + kPhoto +
                               "\" id=\"c-1\"><error>rejected</error></photo>");
  JexXmppFotoDestruct(&photo);
  EXPECT_EQ(JexXmppFotoConstructWithError(&photo, 3, &id, Heap()), nullptr);
  JexXmppImageDestruct(&image);
  JexStringDestruct(&id);
}

TEST(XmppMucAdminTest, ConstructorsUnwind) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXmppMucAdminLock lock;
    if (JexXmppMucAdminLockConstructDefault(&lock, a) == nullptr) return false;
    JexXmppMucAdminQuery query;
    bool ok = JexXmppMucAdminQueryConstructWithLock(&query, &lock, a) != nullptr;
    JexXmppMucAdminLockDestruct(&lock);
    if (!ok) return false;
    JexXmppMucAdminPin pin;
    if (JexXmppMucAdminPinConstructDefault(&pin, a) == nullptr) {
      JexXmppMucAdminQueryDestruct(&query);
      return false;
    }
    ok = JexXmppMucAdminQuerySetPin(&query, &pin) != nullptr;
    JexXmppMucAdminPinDestruct(&pin);
    JexXmppMucAdminQueryDestruct(&query);
    if (!ok) return false;
    JexString id;
    if (JexStringConstructCStr(&id, "c-2", a) == nullptr) return false;
    JexXmppFoto photo;
    ok = JexXmppFotoConstructWithError(&photo, JEX_XMPPPHOTOERROR_Failed, &id, a) != nullptr;
    if (ok) JexXmppFotoDestruct(&photo);
    JexStringDestruct(&id);
    return ok;
  });
}

}  // namespace

}  // namespace xmppmucadmin_test
