// The portal membership's participants: conference-data participant lists
// and CMCP rosters merged into the participant map, with what reaches the
// room (ParticipantsChanged, the roster, selected participants, chat).
#include <gtest/gtest.h>

#include <algorithm>

#include "portal/portalmembershipfixture.h"

extern "C" void JexPortalMembershipApplyFullRoster(JexPortalMembership* m,
                                                   const JexVector<JexRosterMember>* roster);

namespace {

using pmtest::MembershipTest;
using Item = MembershipTest::Item;
using Roster = MembershipTest::Roster;
using Members = pmtest::RoomEvents::Members;

const JexCsConfDataParserItemType kAdd = JEX_CSCONFDATAPARSERITEMTYPE_Add;

class PortalParticipantsTest : public MembershipTest {
 protected:
  void SetUp() override {
    MembershipTest::SetUp();
    SetState(JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED);
  }
  // Two users and a guest in the conference data.
  void ThreeInConference() {
    ParticipantList({{kAdd, "EP-a", "tenant:1:11", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                      JEX_CSCONFDATA_CLEARANCE_NONE, "scip:alice@r"},
                     {kAdd, "EP-b", "tenant:2:12", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                      JEX_CSCONFDATA_CLEARANCE_ADMIN, "scip:bob@r"},
                     {kAdd, "EP-g", "tenant:9:x", JEX_CSCONFDATA_CLIENTTYPE_GUEST,
                      JEX_CSCONFDATA_CLEARANCE_NONE, "scip:guest@r"}});
  }
};

TEST_F(PortalParticipantsTest, ListThenRosterReportsAddedUpdatedRemoved) {
  ThreeInConference();
  EXPECT_EQ(ParticipantCount(), 3u);
  EXPECT_TRUE(room_.events.participants.empty());  // nothing before the roster
  Roster add(a_);
  add.Add("scip:alice@r", "Alice").Add("scip:guest@r", "");
  Modify(&add, nullptr, nullptr);
  ASSERT_EQ(room_.events.participants.size(), 1u);
  EXPECT_EQ(room_.events.participants[0].added, (std::vector<std::string>{"User_11", "Guest_9"}));
  ASSERT_EQ(room_.events.roster.size(), 1u);
  // The roster's ids become participant ids.
  EXPECT_EQ(room_.events.roster[0].added, (std::vector<std::string>{"User_11", "Guest_9"}));
  EXPECT_EQ(NameOf("User_11"), "Alice");
  EXPECT_EQ(NameOf("Guest_9"), "Guest_9");  // an empty display name gives the id

  Roster changed(a_), removed(a_);
  changed.Add("scip:alice@r", "Alice B");
  removed.Add("scip:guest@r", "");
  Modify(nullptr, &changed, &removed);
  ASSERT_EQ(room_.events.participants.size(), 2u);
  EXPECT_EQ(room_.events.participants[1].updated, (std::vector<std::string>{"User_11"}));
  EXPECT_EQ(room_.events.participants[1].removed, (std::vector<std::string>{"Guest_9"}));
  EXPECT_EQ(room_.events.roster[1].removed, (std::vector<std::string>{"Guest_9"}));
  EXPECT_EQ(ParticipantCount(), 2u);
  EXPECT_EQ(NameOf("Guest_9"), "<none>");
}

TEST_F(PortalParticipantsTest, UserIdPartsAndClientTypes) {
  struct Case {
    const char* userId;
    JexCsConfDataClientType type;
    const char* uri;
    const char* key;  // "" when no record is made
  };
  const Case cases[] = {
      {"t:1:42", JEX_CSCONFDATA_CLIENTTYPE_NONE, "u1", "User_42"},
      {"t:55", JEX_CSCONFDATA_CLIENTTYPE_NONE, "u2", "User_55"},    // one colon
      {"plain", JEX_CSCONFDATA_CLIENTTYPE_NONE, "uri3", "User_uri3"},  // no colon: the URI
      {"t:77:z", JEX_CSCONFDATA_CLIENTTYPE_LEGACY, "u4", "Guest_77"},
      {"t:88", JEX_CSCONFDATA_CLIENTTYPE_GUEST, "u5", "Guest_88"},
      {"t:1234:r", JEX_CSCONFDATA_CLIENTTYPE_RECORDER, "u6", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userId);
    const JexSizeT before = ParticipantCount();
    ParticipantList({{kAdd, "", c.userId, c.type, JEX_CSCONFDATA_CLEARANCE_NONE, c.uri}});
    if (c.key[0] == '\0') {
      EXPECT_EQ(ParticipantCount(), before);
      EXPECT_EQ(m_->conferenceNumber, 1234u);  // the recorder names the conference
    } else {
      EXPECT_EQ(NameOf(c.key), "");  // present, no name until the roster
    }
  }
}

TEST_F(PortalParticipantsTest, OnlyAddItemsChangeTheMap) {
  ParticipantList({{JEX_CSCONFDATAPARSERITEMTYPE_Remove, "", "t:1:1", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                    JEX_CSCONFDATA_CLEARANCE_NONE, "a"},
                   {JEX_CSCONFDATAPARSERITEMTYPE_Change, "", "t:1:2", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                    JEX_CSCONFDATA_CLEARANCE_NONE, "b"},
                   {JEX_CSCONFDATAPARSERITEMTYPE_Other, "", "t:1:3", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                    JEX_CSCONFDATA_CLEARANCE_NONE, "c"}});
  EXPECT_EQ(ParticipantCount(), 0u);
}

TEST_F(PortalParticipantsTest, ClearancesOwnerAndOwnEndpoint) {
  ParticipantList({{kAdd, "EP-1", "t:1:7", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                    JEX_CSCONFDATA_CLEARANCE_MODERATOR, "scip:me@router.test"},
                   {kAdd, "EP-o", "t:1:5", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                    JEX_CSCONFDATA_CLEARANCE_OWNER, "o"},
                   {kAdd, "EP-a", "t:1:6", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                    JEX_CSCONFDATA_CLEARANCE_ADMIN, "ad"}});
  // The item of the session's own endpoint sets the own clearance.
  EXPECT_EQ(m_->ownClearance, (uint32_t)JEX_PORTALCLEARANCE_Moderator);
  EXPECT_EQ(room_.events.owners, (std::vector<std::string>{"User_5"}));
  // The local user's moderator clearance counts: the conference's domain is
  // the portal's host; the admin's too; the owner updates no clearance.
  EXPECT_EQ(room_.events.propertiesChanged, 2);
  JexString id;
  JexStringConstructCStr(&id, "User_7", a_);
  EXPECT_EQ(JexRoomPropertiesGetClearance(&m_->roomProperties, &id), JEX_ROOMCLEARANCE_MODERATOR);
  JexStringAssignCStr(&id, "User_6");
  EXPECT_EQ(JexRoomPropertiesGetClearance(&m_->roomProperties, &id), JEX_ROOMCLEARANCE_ADMIN);
  JexStringDestruct(&id);
}

TEST_F(PortalParticipantsTest, OwnClearanceNotTakenFromAnotherDomain) {
  JexStringAssignCStr(&m_->conferenceAddress, "room1@elsewhere.test");
  ParticipantList({{kAdd, "EP-1", "t:1:7", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                    JEX_CSCONFDATA_CLEARANCE_MODERATOR, "scip:me@router.test"}});
  EXPECT_EQ(room_.events.propertiesChanged, 0);
}

TEST_F(PortalParticipantsTest, RosterBeforeListIsReportedAfterTheNextList) {
  Roster early(a_);
  early.Add("scip:alice@r", "Alice");
  Modify(&early, nullptr, nullptr);
  ASSERT_EQ(room_.events.participants.size(), 1u);
  EXPECT_TRUE(room_.events.participants[0].added.empty());  // kept for later
  EXPECT_EQ(m_->pendingRoster.end - m_->pendingRoster.begin, 1);
  // A changed entry for the same unknown participant replaces the pending one.
  Roster again(a_);
  again.Add("scip:alice@r", "Alice Again");
  Modify(nullptr, &again, nullptr);
  EXPECT_EQ(m_->pendingRoster.end - m_->pendingRoster.begin, 1);
  ThreeInConference();
  ASSERT_EQ(room_.events.participants.size(), 3u);
  EXPECT_EQ(room_.events.participants[2].added, (std::vector<std::string>{"User_11"}));
  EXPECT_EQ(NameOf("User_11"), "Alice Again");
  EXPECT_TRUE(JexVectorIsEmpty(&m_->pendingRoster));
}

TEST_F(PortalParticipantsTest, SelectionTranslatedAndReplayedOnlyWithPendingRoster) {
  ThreeInConference();
  Select({"scip:bob@r", "scip:unknown@r"});
  ASSERT_EQ(room_.events.selected.size(), 1u);
  // bob has no roster entry yet, but his record carries the URI.
  EXPECT_EQ(room_.events.selected[0], (std::vector<std::string>{"User_12", "scip:unknown@r"}));
  // A list that finds no pending roster does not replay the selection.
  ThreeInConference();
  EXPECT_EQ(room_.events.selected.size(), 1u);
  // With a pending roster entry the next list replays it, translated.
  Roster early(a_);
  early.Add("scip:late@r", "Late");
  Modify(&early, nullptr, nullptr);
  Select({"scip:late@r"});
  EXPECT_EQ(room_.events.selected.back(), (std::vector<std::string>{"scip:late@r"}));
  ParticipantList({{kAdd, "", "t:1:99", JEX_CSCONFDATA_CLIENTTYPE_NONE, JEX_CSCONFDATA_CLEARANCE_NONE,
                    "scip:late@r"}});
  EXPECT_EQ(room_.events.selected.back(), (std::vector<std::string>{"User_99"}));
  Select({});
  EXPECT_TRUE(room_.events.selected.back().empty());
}

TEST_F(PortalParticipantsTest, FullRosterKeepsUnknownMembersForTheNextList) {
  // The subscription's whole roster before any participant list: nothing
  // to report yet, everything kept.
  Roster early(a_);
  early.Add("scip:alice@r", "Alice");
  JexPortalMembershipApplyFullRoster(m_, &early.v);
  EXPECT_TRUE(room_.events.participants.empty());
  EXPECT_TRUE(room_.events.roster.empty());
  EXPECT_EQ(m_->pendingRoster.end - m_->pendingRoster.begin, 1);
  ThreeInConference();  // alice is reported now
  ASSERT_EQ(room_.events.participants.size(), 1u);
  EXPECT_EQ(room_.events.participants[0].added, (std::vector<std::string>{"User_11"}));
  Roster all(a_);
  all.Add("scip:alice@r", "Alice").Add("scip:nobody@r", "Nobody").Add("scip:bob@r", "Bob", 4, "bot-data");
  JexPortalMembershipApplyFullRoster(m_, &all.v);
  ASSERT_EQ(room_.events.participants.size(), 2u);
  EXPECT_EQ(room_.events.participants[1].added, (std::vector<std::string>{"User_11", "User_12"}));
  ASSERT_EQ(room_.events.roster.size(), 2u);
  EXPECT_EQ(room_.events.roster[1].added, (std::vector<std::string>{"User_11", "User_12"}));
  EXPECT_EQ(m_->pendingRoster.end - m_->pendingRoster.begin, 1);  // nobody, for later
  JexString id;
  JexStringConstructCStr(&id, "User_12", a_);
  JexRoomMember member;
  ASSERT_NE(ConstructOccupantFromMembersMap_(&member, m_, &id, false), nullptr);
  EXPECT_EQ(member.applicationType, 3);  // a bot
  EXPECT_EQ(pmtest::Str(&member.botInformation), "bot-data");
  EXPECT_FALSE(member.participantFlags[0]);
  EXPECT_EQ(member.clearanceType, 3);  // admin role
  EXPECT_EQ(member.contact.presence.state, 1);
  JexRoomMemberDestruct(&member);
  JexStringAssignCStr(&id, "User_404");
  EXPECT_EQ(ConstructOccupantFromMembersMap_(&member, m_, &id, true), nullptr);
  JexStringDestruct(&id);
}

TEST_F(PortalParticipantsTest, RosterIgnoredBeforeMediaStarts) {
  SetState(JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  ThreeInConference();
  Roster add(a_);
  add.Add("scip:alice@r", "Alice");
  Modify(&add, nullptr, nullptr);
  EXPECT_TRUE(room_.events.participants.empty());
  EXPECT_TRUE(JexVectorIsEmpty(&m_->pendingRoster));
}

// Everyone left is reported with the name, router URI and contact name
// the record held.
TEST_F(PortalParticipantsTest, AllLeftReportsTheTextsOfEachRecord) {
  ThreeInConference();
  Roster add(a_);
  add.Add("scip:alice@r", "Alice").Add("scip:bob@r", "Bob");
  Modify(&add, nullptr, nullptr);
  JexPortalMembershipReportAllLeft(m_);
  std::vector<std::string> texts = room_.events.removedTexts;
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Guest_9||scip:guest@r|", "User_11|Alice|scip:alice@r|Alice",
                                             "User_12|Bob|scip:bob@r|Bob"}));
}

TEST_F(PortalParticipantsTest, AllLeftReportsEveryoneAndClears) {
  ThreeInConference();
  JexPortalMembershipReportAllLeft(m_);
  ASSERT_EQ(room_.events.participants.size(), 1u);
  EXPECT_EQ(room_.events.participants[0].removed.size(), 3u);
  EXPECT_EQ(ParticipantCount(), 0u);
  ASSERT_EQ(room_.events.selected.size(), 1u);
  EXPECT_TRUE(room_.events.selected[0].empty());
  // Nobody left to report: only the selection is cleared.
  JexPortalMembershipReportAllLeft(m_);
  EXPECT_EQ(room_.events.participants.size(), 1u);
  EXPECT_EQ(room_.events.selected.size(), 2u);
}

TEST_F(PortalParticipantsTest, ChatFromKnownSendersOnly) {
  ThreeInConference();
  Roster add(a_);
  add.Add("scip:alice@r", "Alice");
  Modify(&add, nullptr, nullptr);
  JexString text;
  JexStringConstructCStr(&text, "hello", a_);
  JexPortalMembershipConfClientRecvdText(nullptr, m_, "scip:alice@r", &text, true);
  JexPortalMembershipConfClientRecvdText(nullptr, m_, "scip:alice@r", &text, false);
  JexPortalMembershipConfClientRecvdText(nullptr, m_, "scip:stranger@r", &text, true);
  JexPortalMembershipConfClientRecvdText(nullptr, m_, nullptr, &text, true);  // the router
  JexStringDestruct(&text);
  EXPECT_EQ(room_.events.chat,
            (std::vector<std::string>{"User_11|Alice|hello|0|other", "User_11|Alice|hello|3|other"}));
}

TEST(PortalMessageLength, CountsUnicodeCharacters) {
  struct Case {
    const char* text;
    JexSizeT characters;
  };
  const Case cases[] = {{"", 0}, {"abc", 3}, {"\xC3\xA9t\xC3\xA9", 3}, {"\xF0\x9F\x98\x80!", 2},
                        {"\xFF\xFE", 2}};  // invalid bytes count one each
  for (const Case& c : cases)
    EXPECT_EQ(JexPortalMembershipMessageLength(c.text, strlen(c.text)), c.characters) << c.text;
}

}  // namespace

namespace {

// Twenty participants: roster passes of that size match through the URI
// index; removals leave it consistent within the same pass.
TEST_F(PortalParticipantsTest, ManyParticipantsMatchedThroughTheUriIndex) {
  std::vector<Item> items;
  std::vector<std::string> users, uris;
  for (int i = 0; i < 20; ++i) {
    users.push_back("t:1:" + std::to_string(100 + i));
    uris.push_back("scip:p" + std::to_string(i) + "@r");
  }
  for (int i = 0; i < 20; ++i)
    items.push_back({kAdd, "", users[i].c_str(), JEX_CSCONFDATA_CLIENTTYPE_NONE,
                     JEX_CSCONFDATA_CLEARANCE_NONE, uris[i].c_str()});
  ParticipantList(items);
  Roster add(a_);
  for (int i = 0; i < 20; ++i) add.Add(uris[i].c_str(), ("P" + std::to_string(i)).c_str());
  add.Add("scip:stranger@r", "S");
  Modify(&add, nullptr, nullptr);
  ASSERT_EQ(room_.events.participants.size(), 1u);
  EXPECT_EQ(room_.events.participants[0].added.size(), 20u);
  EXPECT_EQ(NameOf("User_119"), "P19");
  EXPECT_EQ(m_->pendingRoster.end - m_->pendingRoster.begin, 1);
  // Removed and then changed in one pass: removal comes last.
  Roster changed(a_), removed(a_);
  for (int i = 0; i < 10; ++i) changed.Add(uris[i].c_str(), "C");
  for (int i = 0; i < 10; ++i) removed.Add(uris[i].c_str(), "");
  removed.Add(uris[0].c_str(), "");  // twice: the second finds nobody
  Modify(nullptr, &changed, &removed);
  EXPECT_EQ(room_.events.participants[1].updated.size(), 10u);
  EXPECT_EQ(room_.events.participants[1].removed.size(), 10u);
  EXPECT_EQ(ParticipantCount(), 10u);
  EXPECT_EQ(NameOf("User_100"), "<none>");
  EXPECT_EQ(NameOf("User_110"), "P10");
}

// A second roster pass of the same size takes the report lists and the
// URI index the first one kept, instead of allocating them again, and
// reports the same.
TEST_F(PortalParticipantsTest, RepeatedRosterPassesReuseTheirReportLists) {
  std::vector<Item> items;
  std::vector<std::string> users, uris;
  for (int i = 0; i < 20; ++i) {
    users.push_back("t:1:" + std::to_string(100 + i));
    uris.push_back("scip:p" + std::to_string(i) + "@r");
  }
  for (int i = 0; i < 20; ++i)
    items.push_back({kAdd, "", users[i].c_str(), JEX_CSCONFDATA_CLIENTTYPE_NONE,
                     JEX_CSCONFDATA_CLEARANCE_NONE, uris[i].c_str()});
  Roster add(a_);
  for (int i = 0; i < 20; ++i) add.Add(uris[i].c_str(), ("P" + std::to_string(i)).c_str());
  JexSizeT perPass[2];
  for (JexSizeT& allocations : perPass) {
    ParticipantList(items);
    const JexSizeT before = allocator_.Allocations();
    Modify(&add, nullptr, nullptr);
    allocations = allocator_.Allocations() - before;
    ASSERT_EQ(room_.events.participants.back().added.size(), 20u);
    EXPECT_EQ(NameOf("User_119"), "P19");
    JexPortalMembershipReportAllLeft(m_);
    EXPECT_EQ(room_.events.participants.back().removed.size(), 20u);
    EXPECT_EQ(ParticipantCount(), 0u);
  }
  // The room members', the roster's and the index's arrays.
  EXPECT_LE(perPass[1] + 3, perPass[0]);
}

}  // namespace
