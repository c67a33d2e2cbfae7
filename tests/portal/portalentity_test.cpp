// The portal entity: construction, copy and assignment, conversion from the
// user service's records (entity, details, member, room, lecture-mode
// participant), the date reader behind thumbnail times, and rollback of
// every constructor under allocation failure.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalentity.h"
#include "portal/portaltestutil.h"

#define USER JEX_PORTALUSERPROTOCOL_NAMESPACE

namespace portalentity_test {

namespace {

JexAllocator* A() { return JexMemoryGetAllocator(); }

JexSharedPtr Parse(const char* element, const std::string& content, JexAllocator* a = A()) {
  const std::string text = std::string("<") + element + " xmlns=\"" USER "\">" + content + "</" +
                           element + ">";
  return portaltest::ParseGlobal(JexPortalUserProtocolGetRootElement(), text, element, a);
}

// An Entity record, held by the answer it came in.
struct EntityRecord {
  JexSharedPtr answer;
  const JexPortalUserProtocolEntity* entity = nullptr;
  explicit EntityRecord(const std::string& content)
      : answer(Parse("GetEntityByRoomKeyResponse", "<Entity>" + content + "</Entity>")) {
    if (answer.object != nullptr)
      entity = JexPortalUserProtocolGetEntityByRoomKeyResponseGetEntity(&answer);
  }
  ~EntityRecord() { JexSharedPtrDestruct(&answer); }
};

const char kEntity[] =
    "<entityID>7</entityID><participantID>p7</participantID><EntityType>Member</EntityType>"
    "<ownerID>o</ownerID><displayName>Ann</displayName><extension>107</extension>"
    "<emailAddress>a@x</emailAddress><tenant>t</tenant><description>d</description>"
    "<Language>fr</Language><MemberStatus>Busy</MemberStatus><MemberMode>Away</MemberMode>"
    "<canCallDirect>true</canCallDirect><isInMyContacts>true</isInMyContacts>"
    "<RoomStatus>Occupied</RoomStatus>"
    "<RoomMode><roomURL>https://r</roomURL><isLocked>false</isLocked><hasPIN>false</hasPIN>"
    "<roomPIN>1234</roomPIN><hasModeratorPIN>true</hasModeratorPIN></RoomMode>"
    "<audio>true</audio><phone1>1</phone1><title>Dr</title>"
    "<thumbnailUpdateTime>1970-01-01T00:00:01.5+02:00</thumbnailUpdateTime>";

TEST(PortalEntity, DefaultAndTypeNames) {
  JexPortalEntity e;
  ASSERT_NE(JexPortalEntityConstructDefault(&e, A()), nullptr);
  EXPECT_TRUE(e.isLocked);
  EXPECT_EQ(e.roomStatus, 1u);
  EXPECT_EQ(e.thumbnailUpdateTime, 0);
  EXPECT_STREQ(e.displayName.text, "");
  JexPortalEntityDestruct(&e);
  const struct {
    const char* name;
    uint32_t type;
  } cases[] = {{"ROOM", 1}, {"Legacy", 2}, {"user", 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    ASSERT_NE(JexPortalEntityConstructFromTypeName(&e, "1", c.name, "100", "n", A()), nullptr);
    EXPECT_EQ(e.entityType, c.type);
    EXPECT_STREQ(e.extension.text, "100");
    JexPortalEntityDestruct(&e);
  }
}

TEST(PortalEntity, FromEntityRecord) {
  EntityRecord record(kEntity);
  ASSERT_NE(record.entity, nullptr);
  JexPortalEntity e;
  ASSERT_NE(JexPortalEntityConstructFromEntity(&e, record.entity, A()), nullptr);
  EXPECT_STREQ(e.entityId.text, "7");
  EXPECT_TRUE(e.hasParticipantId);
  EXPECT_STREQ(e.participantId.text, "p7");
  EXPECT_EQ(e.language, 3u);      // fr
  EXPECT_EQ(e.memberStatus, 2u);  // Busy
  EXPECT_EQ(e.memberMode, 1u);    // Away
  EXPECT_EQ(e.roomStatus, 2u);
  EXPECT_TRUE(e.canCallDirect);
  EXPECT_FALSE(e.canJoinMeeting);
  EXPECT_TRUE(e.isInMyContacts);
  EXPECT_TRUE(e.hasRoomUrl);
  EXPECT_STREQ(e.roomUrl.text, "https://r");
  EXPECT_FALSE(e.isLocked);
  EXPECT_FALSE(e.hasPin);
  EXPECT_STREQ(e.roomPin.text, "");  // a PIN is taken only with hasPIN
  EXPECT_TRUE(e.hasModeratorPin);
  EXPECT_TRUE(e.audio);
  EXPECT_STREQ(e.title.text, "Dr");
  // 00:00:01.5 at +02:00 is 22:00:01.5 the day before in UTC.
  EXPECT_EQ(e.thumbnailUpdateTime, (int64_t)(-2 * 3600 + 1) * 1000000000 + 500000000);
  EXPECT_STREQ(e.thumbnailPhoto.text, "");

  JexPortalEntity copy;
  ASSERT_NE(JexPortalEntityConstructCopy(&copy, &e), nullptr);
  EXPECT_STREQ(copy.roomUrl.text, "https://r");
  JexPortalEntity assigned;
  ASSERT_NE(JexPortalEntityConstruct(&assigned, "x", 1, "y", "z", A()), nullptr);
  ASSERT_NE(JexPortalEntityAssign(&assigned, &copy), nullptr);
  EXPECT_STREQ(assigned.displayName.text, "Ann");
  EXPECT_EQ(assigned.entityType, 0u);
  EXPECT_EQ(assigned.thumbnailUpdateTime, e.thumbnailUpdateTime);
  JexPortalEntitySetMemberStatus(&assigned, 42);
  EXPECT_EQ(assigned.memberStatus, 0u);
  JexPortalEntitySetMemberStatus(&assigned, JEX_PORTALUSERPROTOCOLMEMBERSTATUS_Ringing);
  EXPECT_EQ(assigned.memberStatus, 4u);
  JexPortalEntityDestruct(&assigned);
  JexPortalEntityDestruct(&copy);
  JexPortalEntityDestruct(&e);
}

TEST(PortalEntity, WithoutRoomModeIsLocked) {
  EntityRecord record(
      "<entityID>9</entityID><EntityType>Room</EntityType><displayName>R</displayName>"
      "<extension>9</extension>");
  ASSERT_NE(record.entity, nullptr);
  JexPortalEntity e;
  ASSERT_NE(JexPortalEntityConstructFromEntity(&e, record.entity, A()), nullptr);
  EXPECT_EQ(e.entityType, 1u);
  EXPECT_TRUE(e.isLocked);
  EXPECT_FALSE(e.hasRoomUrl || e.hasPin || e.hasModeratorPin || e.hasParticipantId);
  EXPECT_EQ(e.roomStatus, 0u);  // absent
  EXPECT_EQ(e.thumbnailUpdateTime, 0);
  JexPortalEntityDestruct(&e);
}

TEST(PortalEntity, DetailsMemberRoomAndParticipant) {
  JexSharedPtr details = Parse("EntityDetails",
                               "<entityID>1</entityID><EntityType>Member</EntityType>"
                               "<displayName>D</displayName><extension>1</extension>"
                               "<thumbnailUpdateTime>never</thumbnailUpdateTime>"
                               "<thumbnailPhoto>QUJD</thumbnailPhoto>");
  JexPortalEntity e;
  ASSERT_NE(JexPortalEntityConstructFromEntityDetails(&e, &details, A()), nullptr);
  EXPECT_STREQ(e.thumbnailPhoto.text, "data:image/jpeg;base64,QUJD");
  EXPECT_EQ(e.thumbnailUpdateTime, INT64_MAX);
  JexPortalEntityDestruct(&e);
  JexSharedPtrDestruct(&details);

  JexSharedPtr member = Parse("Member",
                              "<entityID>2</entityID><name>M</name><description/><email>m@x</email>"
                              "<enabled>true</enabled><type>member</type><isInMyContacts>true"
                              "</isInMyContacts><MemberStatus>Online</MemberStatus>"
                              "<thumbnailUpdateTime>2024-02-29T12:00:00Z"
                              "</thumbnailUpdateTime>");
  ASSERT_NE(member.object, nullptr);
  ASSERT_NE(JexPortalEntityConstructFromMember(&e, &member, A()), nullptr);
  EXPECT_STREQ(e.displayName.text, "M");
  EXPECT_STREQ(e.emailAddress.text, "m@x");
  EXPECT_EQ(e.memberStatus, 1u);
  EXPECT_FALSE(e.isLocked);
  EXPECT_EQ(e.roomStatus, 0u);
  EXPECT_EQ(e.thumbnailUpdateTime, (int64_t)1709208000 * 1000000000);
  JexPortalEntityDestruct(&e);
  JexSharedPtrDestruct(&member);

  JexSharedPtr room = Parse("Room",
                            "<entityID>3</entityID><name>n</name><displayName>Room 3</displayName>"
                            "<extension>3</extension><description/><ownerEntityID>o3</ownerEntityID>"
                            "<ownerName>Owner</ownerName><type>public</type><pinned>true</pinned>"
                            "<locked>true</locked><enabled>true</enabled>"
                            "<isInMyContacts>false</isInMyContacts>");
  ASSERT_NE(room.object, nullptr);
  ASSERT_NE(JexPortalEntityConstructFromRoom(&e, &room, A()), nullptr);
  EXPECT_EQ(e.entityType, 1u);
  EXPECT_STREQ(e.ownerId.text, "o3");
  EXPECT_STREQ(e.roomType.text, "public");
  EXPECT_STREQ(e.ownerName.text, "Owner");
  EXPECT_TRUE(e.hasPin && e.isLocked);
  JexPortalEntityDestruct(&e);
  JexSharedPtrDestruct(&room);

  JexSharedPtr participant = Parse("LectureModeParticipant",
                                   "<entityID>4</entityID><participantID>p4</participantID>"
                                   "<EntityType>Legacy</EntityType><displayName>L</displayName>"
                                   "<extension>4</extension><handRaised>true</handRaised>");
  ASSERT_NE(participant.object, nullptr);
  ASSERT_NE(JexPortalEntityConstructFromLectureModeParticipant(&e, &participant, A()), nullptr);
  EXPECT_EQ(e.entityType, 2u);
  EXPECT_TRUE(e.hasParticipantId && e.handRaised && e.isLocked);
  EXPECT_EQ(e.roomStatus, 1u);
  JexPortalEntityDestruct(&e);
  JexSharedPtrDestruct(&participant);
}

TEST(PortalEntity, DateTimes) {
  const struct {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"1970-01-01 00:00:00Z", true, 0},
      {"1970-01-01T02:00:00+02:00", true, 0},
      {"1970-01-01T00:00:00-0130", true, 5400},
      {"2000-03-01T00:00:00Z", true, 951868800},
      {"1969-12-31T23:59:59Z", true, -1},
      {"1970-01-01T00:00:00", false, 0},  // no zone
      {"1970-02-30T00:00:00Z", false, 0},
      {"1970-01-01T24:00:00Z", false, 0},
      {"1970-01-01T00:00:00.1234567890Z", false, 0},  // ten fraction digits
      {"1970-01-01T00:00:00Zx", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    int64_t t = 77;
    EXPECT_EQ(JexDateTimeConstructFromCStr(c.text, &t), c.ok) << c.text;
    EXPECT_EQ(t, c.ok ? c.seconds * 1000000000 : 77) << c.text;
  }
  int64_t t = 0;
  ASSERT_TRUE(JexDateTimeConstructFromCStr("1970-01-01T00:00:00.000000123Z", &t));
  EXPECT_EQ(t, 123);
}

TEST(PortalEntity, ConstructorsRollBack) {
  EntityRecord record(kEntity);
  ASSERT_NE(record.entity, nullptr);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexPortalEntity e;
    if (JexPortalEntityConstructFromEntity(&e, record.entity, a) == nullptr) return false;
    JexPortalEntity copy;
    bool ok = JexPortalEntityConstructCopy(&copy, &e) != nullptr;
    if (ok) JexPortalEntityDestruct(&copy);
    JexPortalEntityDestruct(&e);
    return ok;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVector<JexPortalEntity> list;
    JexVectorPortalEntityConstruct(&list, a);
    JexPortalEntity e;
    if (JexPortalEntityConstruct(&e, "1", 0, "2", "3", a) == nullptr) {
      JexVectorPortalEntityDestruct(&list);
      return false;
    }
    bool ok = JexPortalEntityVectorAppend(&list, &e) && JexPortalEntityVectorAppend(&list, &e) &&
              JexPortalEntityVectorAppend(&list, &e);
    // A moved entity belongs to the list; one that could not be moved is still ours.
    if (ok && !JexPortalEntityVectorAppendMove_(&list, &e)) {
      JexPortalEntityDestruct(&e);
      ok = false;
    } else if (!ok) {
      JexPortalEntityDestruct(&e);
    }
    if (ok) {
      EXPECT_STREQ(list.begin[3].displayName.text, "3");
    }
    JexVectorPortalEntityDestruct(&list);
    return ok;
  });
}

}  // namespace

}  // namespace portalentity_test
