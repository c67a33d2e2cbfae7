// A portal user's searches read as the XMPP agent's: portal rows become the
// data-form items that the user's room and contact readers take (a table of
// rows, field by field), find elements built as the user's searches build
// them read into the portal's queries (and refused with a reason when the
// portal has no query for them), and, against the portal stand-in after a
// login through the manager stand-in, favourites, rooms by text, users by
// name and mail and an answer without results through the portal's search
// object.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/portal/jexportalentity.h"
#include "jex/portal/jexportalroomsearch.h"
#include "jex/portal/jexportalservice.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkaportalsearch.h"
#include "jex/zelkaclient/user/zelkausersearch.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"

namespace zelkaportalsearch_test {
namespace {

JexAllocator* Heap() { return JexMemoryGetAllocator(); }

std::string Str(const JexString& s) { return std::string(s.text, s.length); }

std::string Owners(const ZelkaRoomInfo& r) {
  std::string s;
  for (const JexString* o = r.ownerList.begin; o != r.ownerList.end; ++o)
    s += (s.empty() ? "" : ",") + Str(*o);
  return s;
}

// A room record as text, every field the reader fills from a portal row.
std::string RoomText(const ZelkaRoomInfo& r) {
  return "id=" + Str(r.id) + " name=" + Str(r.name) + " desc=" + Str(r.description) +
         " lang=" + Str(r.language) + " ext=" + Str(r.extension) +
         " type=" + std::to_string(r.type) + " public=" + std::to_string(r.isPublic) +
         " fav=" + std::to_string(r.isFavorite) + " pin=" + std::to_string(r.isPasswordProtected) +
         " mod=" + std::to_string(r.isRoleChangeAllowed) + " locked=" +
         std::to_string(r.isMembersOnly) + " max=" + std::to_string(r.maxParticipants) +
         " owners=" + Owners(r);
}

std::string ContactText(const ZelkaContactInfo& c) {
  std::string mail = c.emails.begin != c.emails.end ? Str(c.emails.begin->value) : "-";
  return "id=" + Str(c.id) + " name=" + Str(c.name) + " nick=" + Str(c.nickname) +
         " mail=" + mail + " presence=" + std::to_string(c.presenceState) +
         " photo=" + Str(c.photo);
}

std::vector<std::string> Rooms(const JexSearchResult* r, int* code = nullptr) {
  JexVector<ZelkaRoomInfo> infos;
  ZelkaUserRoomInfoVectorConstruct(&infos, Heap());
  const ZelkaUserSearchResult result = ZelkaUserRoomInfoFromSearchResult_("Test", nullptr, r, &infos);
  if (code != nullptr) *code = result;
  std::vector<std::string> out;
  for (const ZelkaRoomInfo* i = infos.begin; i != infos.end; ++i) out.push_back(RoomText(*i));
  ZelkaUserRoomInfoVectorDestruct(&infos);
  return out;
}

std::vector<std::string> Contacts(const JexSearchResult* r, int64_t* timestamp = nullptr) {
  JexVector<ZelkaContactInfo> infos;
  ZelkaUserContactInfoVectorConstruct(&infos, Heap());
  JexSizeT n = 0;
  ZelkaUserContactsFromSearchResult_(nullptr, r, &infos, &n);
  std::vector<std::string> out;
  for (const ZelkaContactInfo* i = infos.begin; i != infos.end; ++i) {
    out.push_back(ContactText(*i));
    if (timestamp != nullptr) *timestamp = i->timestamp;
  }
  ZelkaUserContactInfoVectorDestruct(&infos);
  return out;
}

// A result holding the items of the rows.
struct ItemsOf {
  JexSearchResult result;
  ItemsOf() { JexSearchResultConstruct(&result, Heap()); }
  ~ItemsOf() { JexSearchResultDestruct(&result); }
  void Add(const JexPortalSearchRow* row) {
    JexSharedPtr item;
    JexSharedPtrConstructDefault(&item);
    ASSERT_TRUE(ZelkaPortalSearchBuildItem_(row, &item, Heap()));
    ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&result.items, &item));
    JexSharedPtrDestruct(&item);
  }
};

struct Entity {
  JexPortalEntity e;
  Entity() { JexPortalEntityConstructDefault(&e, Heap()); }
  ~Entity() { JexPortalEntityDestruct(&e); }
};

struct Row {
  JexPortalSearchRow row;
  Row() { JexPortalSearchRowConstruct(&row, Heap()); }
  ~Row() { JexPortalSearchRowDestruct(&row); }
};

TEST(ZelkaPortalSearchRows, RoomRowsReadAsRoomRecords) {
  struct Case {
    uint32_t entityType;
    const char* roomType;
    uint32_t language;
    bool favorite, pin, moderatorPin, locked, canJoin;
    uint32_t roomStatus;
    const char* expected;
  } cases[] = {
      // A topic room: its display name, every flag off, not joinable.
      {1, "public", 0, false, false, false, false, false, 0,
       "id=4 name=Blue desc=d lang=en ext=44 type=2 public=1 fav=0 pin=0 mod=0 locked=0 max=0 "
       "owners=User_o"},
      // A personal room is named after its owner; the flags carry over.
      {1, "personal", 3, true, true, true, true, true, 1,
       "id=4 name=Olga desc=d lang=fr ext=44 type=4 public=1 fav=1 pin=1 mod=1 locked=1 max=1 "
       "owners=User_o"},
      // A legacy endpoint; joinable but not full: no fixed maximum.
      {2, "", 11, false, true, false, false, true, 2,
       "id=4 name=Blue desc=d lang=en ext=44 type=6 public=1 fav=0 pin=1 mod=0 locked=0 max=0 "
       "owners=User_o"},
      // A member entity in a room list is the member's personal room.
      {0, "", 8, false, false, false, true, false, 0,
       "id=4 name=Blue desc=d lang=zh_CN ext=44 type=4 public=1 fav=0 pin=0 mod=0 locked=1 max=0 "
       "owners=User_o"},
  };
  for (const Case& c : cases) {
    Entity room;
    JexStringAssignCStr(&room.e.entityId, "4");
    room.e.entityType = c.entityType;
    JexStringAssignCStr(&room.e.roomType, c.roomType);
    JexStringAssignCStr(&room.e.displayName, "Blue");
    JexStringAssignCStr(&room.e.ownerName, "Olga");
    JexStringAssignCStr(&room.e.ownerId, "o");
    JexStringAssignCStr(&room.e.description, "d");
    JexStringAssignCStr(&room.e.extension, "44");
    room.e.language = c.language;
    room.e.isInMyContacts = c.favorite;
    room.e.hasPin = c.pin;
    room.e.hasModeratorPin = c.moderatorPin;
    room.e.isLocked = c.locked;
    room.e.canJoinMeeting = c.canJoin;
    room.e.roomStatus = c.roomStatus;
    Row row;
    ASSERT_TRUE(JexPortalSearchRowFromRoom(&row.row, &room.e));
    ItemsOf items;
    items.Add(&row.row);
    int code = -1;
    EXPECT_EQ(Rooms(&items.result, &code), std::vector<std::string>{c.expected}) << c.roomType;
    EXPECT_EQ(code, ZELKA_USERSEARCHRESULT_OK);
  }
}

TEST(ZelkaPortalSearchRows, GuestRoomAndUserRows) {
  Entity room;
  JexStringAssignCStr(&room.e.entityId, "42");
  JexStringAssignCStr(&room.e.displayName, "Blue room");
  room.e.hasPin = true;
  room.e.isLocked = false;
  Row guest;
  ASSERT_TRUE(JexPortalSearchRowFromGuestRoom(&guest.row, &room.e));
  ItemsOf rooms;
  rooms.Add(&guest.row);
  EXPECT_EQ(Rooms(&rooms.result),
            std::vector<std::string>{"id=42 name=Blue room desc= lang=en ext= type=2 public=1 "
                                     "fav=0 pin=1 mod=0 locked=0 max=0 owners=Guest_"});

  struct Case {
    const char* mail;
    uint32_t status, mode;
    const char* photo;
    const char* expected;
  } cases[] = {
      {"di@example.test", 1, 0, "ph", "id=User_5 name=Di nick=Di mail=di@example.test presence=4 photo=ph"},
      // No address: no e-mail entry; offline is no presence.
      {"", 0, 0, "", "id=User_5 name=Di nick=Di mail=- presence=0 photo="},
      {"", 1, 1, "", "id=User_5 name=Di nick=Di mail=- presence=3 photo="},
  };
  for (const Case& c : cases) {
    Entity user;
    JexStringAssignCStr(&user.e.entityId, "5");
    JexStringAssignCStr(&user.e.displayName, "Di");
    JexStringAssignCStr(&user.e.emailAddress, c.mail);
    JexStringAssignCStr(&user.e.extension, "1005");
    user.e.memberStatus = c.status;
    user.e.memberMode = c.mode;
    JexString photo;
    JexStringConstructCStr(&photo, c.photo, Heap());
    Row row;
    const int64_t before = JexTimeGetCurrentSystemTime();
    ASSERT_TRUE(JexPortalSearchRowFromUser(&row.row, &user.e, &photo));
    JexStringDestruct(&photo);
    ItemsOf items;
    items.Add(&row.row);
    int64_t timestamp = 0;
    EXPECT_EQ(Contacts(&items.result, &timestamp), std::vector<std::string>{c.expected});
    // The portal's clock reading, to the second, as the date-time it became.
    EXPECT_GE(timestamp, before / 1000000000 * 1000000000);
    EXPECT_LE(timestamp, JexTimeGetCurrentSystemTime());
  }
}

// Find elements built as the user's searches build them.
ZelkaUserFind Field(const char* name, const char* value, bool exact = false) {
  ZelkaUserFind f;
  f.kind = 1;
  f.name = name;
  f.value = value;
  f.exact = exact;
  return f;
}
ZelkaUserFind GroupOf(int32_t kind, std::vector<ZelkaUserFind> items) {
  ZelkaUserFind f;
  f.kind = kind;
  f.items = std::move(items);
  return f;
}

struct Find {
  JexPortalSearchFind find;
  Find() { JexPortalSearchFindConstruct(&find, Heap()); }
  ~Find() { JexPortalSearchFindDestruct(&find); }
  std::string Text() const {
    return std::to_string(find.kind) + " " + Str(find.field) + "=" + Str(find.value);
  }
};

TEST(ZelkaPortalSearchFind, ExpressionsReadIntoThePortalsQueries) {
  const int32_t nameField = 5;
  const char* values[] = {"Blue"};
  struct Case {
    ZelkaUserFind find;
    const char* expected;  // null: not read, the reason logged
    const char* reason;
  } cases[] = {
      {Field("favorite", "User_7"), "1 favorite=User_7", nullptr},
      {Field("joined", "User_7"), "1 joined=User_7", nullptr},
      {Field("ROOM_KEY", "K-1", true), "1 ROOM_KEY=K-1", nullptr},
      {Field("name", "Di"), "1 name=Di", nullptr},
      {Field("mail", "di@example.test"), "1 mail=di@example.test", nullptr},
      // The room text search: any of name, subject and owner.
      {GroupOf(3, {Field("name", "Blue"), Field("subject", "Blue"), Field("owner", "Blue")}),
       "2 name=Blue", nullptr},
      {ZelkaUserAdvancedRoomFind_(&nameField, 1, nullptr, 0, values, 1), "1 name=Blue", nullptr},
      // A topic search joins the text to the room type: no portal query.
      {GroupOf(2, {GroupOf(3, {Field("name", "B"), Field("subject", "B")}),
                   Field("type", "TOPIC", true)}),
       nullptr, "an all-of group"},
      {GroupOf(3, {GroupOf(2, {Field("name", "B"), Field("type", "TOPIC", true)}),
                   Field("subject", "B")}),
       nullptr, "an any-of group led by a group"},
      {ZelkaUserFind(), nullptr, "no condition"},
      {Field("", "x"), nullptr, "a field condition without a name"},
  };
  for (const Case& c : cases) {
    JexTestLogCapture log({.filter = "warning@all"});
    JexSharedPtr query;
    ASSERT_TRUE(ZelkaUserFindBuild_(c.find, &query, Heap()));
    Find out;
    const bool read = ZelkaPortalSearchReadFind_(&query, &out.find);
    JexSharedPtrDestruct(&query);
    const std::string text = ZelkaUserFindToText(c.find);
    if (c.expected != nullptr) {
      EXPECT_TRUE(read) << text << log.Dump();
      EXPECT_EQ(out.Text(), c.expected) << text;
    } else {
      EXPECT_FALSE(read) << text;
      EXPECT_EQ(out.find.kind, JEX_PORTALSEARCHFIND_None) << text;
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                          (std::string("Portal search expression not read: ") + c.reason).c_str()),
                1)
          << text << log.Dump();
    }
  }
  JexTestLogCapture log({.filter = "warning@all"});
  Find out;
  EXPECT_FALSE(ZelkaPortalSearchReadFind_(nullptr, &out.find));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Portal search expression not read: no find element"),
            1);
}

// The library's start gives the portal the reader and its stop takes it
// back: an expression that does not read is refused for that reason while
// the library runs, and for want of a reader after it stopped.
TEST(ZelkaPortalSearchStart, TheLibraryStartRegistersAndItsStopTakesBack) {
  // The search object alone; these refusals never reach its connection.
  alignas(JexPortalSignalingConnection) unsigned char connection[sizeof(JexPortalSignalingConnection)] = {};
  JexPortalRoomSearch search;
  ASSERT_NE(JexPortalRoomSearchConstruct(&search, nullptr,
                                         reinterpret_cast<JexPortalSignalingConnection*>(connection),
                                         Heap()),
            nullptr);
  JexUserSearchObject* object = JexPortalRoomSearchGetInterface(&search);
  JexSharedPtr empty;
  JexSharedPtrConstructDefault(&empty);
  JexAdvancedSearchRequest request;
  ASSERT_NE(JexAdvancedSearchRequestConstruct(&request, nullptr, -1, &empty, nullptr, nullptr, 1,
                                              nullptr, nullptr, Heap()),
            nullptr);
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  {
    JexTestLogCapture log({.filter = "warning@all"});
    EXPECT_FALSE(object->table->Search(object, &request, 0, 10));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Portal search expression not read: no find element"),
              1)
        << log.Dump();
  }
  ZelkaClientUninitialize();
  {
    JexTestLogCapture log({.filter = "warning@all"});
    EXPECT_FALSE(object->table->Search(object, &request, 0, 10));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Advanced search refused: no reader of its expression"),
              1)
        << log.Dump();
  }
  JexAdvancedSearchRequestDestruct(&request);
  JexSharedPtrDestruct(&empty);
  JexPortalRoomSearchDestruct(&search);
}

// ---- Against the portal stand-in

using portaltest::Envelope;
using portaltest::User;

const char kSelf[] =
    "<Entity><entityID>7</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
    "<extension>1007</extension></Entity>";

std::string Member(const char* id, const char* name, const char* mail) {
  return std::string("<Member><entityID>") + id + "</entityID><name>" + name +
         "</name><description/><email>" + mail +
         "</email><enabled>true</enabled><type>member</type><isInMyContacts>false"
         "</isInMyContacts><MemberStatus>Online</MemberStatus></Member>";
}

std::string RoomXml(const char* id, const char* name, const char* type) {
  return std::string("<Room><entityID>") + id + "</entityID><name>r</name><displayName>" + name +
         "</displayName><extension>4" + id +
         "</extension><description>d</description><ownerEntityID>o</ownerEntityID><ownerName>O"
         "</ownerName><type>" + type +
         "</type><pinned>true</pinned><locked>false</locked><enabled>true</enabled>"
         "<isInMyContacts>true</isInMyContacts></Room>";
}

struct Answers {
  std::mutex lock;
  std::vector<std::vector<std::string>> rooms, contacts;
  std::vector<std::string> codes;
};

void Keep(void* userData, const JexSearchResult* r) {
  auto* a = static_cast<Answers*>(userData);
  std::vector<std::string> rooms = Rooms(r), contacts = Contacts(r);
  std::lock_guard<std::mutex> l(a->lock);
  a->rooms.push_back(rooms);
  a->contacts.push_back(contacts);
  a->codes.push_back(std::to_string(r->result) + " " + std::to_string(r->count));
}

class ZelkaPortalSearchStandIn : public PortalStandInTest {
 protected:
  static void SetUpTestSuite() {
    PortalStandInTest::SetUpTestSuite();
    ASSERT_TRUE(JexCsEpClientInitialize());
    ASSERT_TRUE(JexWebProxyResolverInitialize());
  }
  static void TearDownTestSuite() {
    JexWebProxyResolverUninitialize();
    JexCsEpClientUninitialize();
    PortalStandInTest::TearDownTestSuite();
  }
  void SetUp() override {
    PortalStandInTest::SetUp();
    ZelkaPortalSearchRegister_();
  }
  void TearDown() override {
    if (service_ != nullptr) {
      JexPortalServiceStop(service_);
      JexPortalServiceRelease(service_);
    }
    ZelkaPortalSearchUnregister_();
    PortalStandInTest::TearDown();
  }
  template <typename F>
  bool Until(F f) {
    for (int i = 0; i < 2000; ++i) {
      if (f()) return true;
      JexThreadSleep(10000000);
    }
    return false;
  }
  JexCsEpClientState ClientState() {
    JexCriticalSectionEnter(&s_->epClientLock);
    JexCsEpClientState state = -1;
    if (s_->epClient != nullptr) JexCsEpClientGetStatus(s_->epClient, &state);
    JexCriticalSectionLeave(&s_->epClientLock);
    return state;
  }
  std::string Base64(const std::string& text) {
    JexString coded;
    JexStringConstructDefault(&coded, Heap());
    JexBase64EncodeToString(text.data(), text.size(), &coded, false);
    std::string out(coded.text, coded.length);
    JexStringDestruct(&coded);
    return out;
  }
  // A password login of ann through the portal and the manager's bind.
  void LogIn(JexTestEmcpManager& zm) {
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, "ann", "pw", JEX_LOGINTYPE_Password, "EP-1", Heap());
    service_ = JexPortalServiceCreate("https://127.0.0.1", (uint32_t)securePort_, &credentials,
                                      nullptr, nullptr, nullptr, ca_.c_str(), "", &timers_, 0, 0,
                                      nullptr, "EP-1", nullptr, false, nullptr, nullptr, Heap());
    JexLoginCredentialsDestruct(&credentials);
    ASSERT_NE(service_, nullptr);
    s_ = service_->connection.session;
    JexPortalSessionStopInterfaceWatch_(s_);
    s_->hasValidInterfaces = true;
    s_->plainPort = (uint32_t)port_;
    JexUserService* iface = JexPortalServiceGetInterface(service_);
    JexUserConnection* connection = iface->table->GetConnection(iface);
    search_ = iface->table->GetSearch(iface);
    Answer("getPortalVersion", 200,
           Envelope(User("GetPortalVersionResponse",
                         "<portalVersion>build-22.4.9(17)</portalVersion>")));
    Answer("getPortalFeatures", 200, Envelope(User("GetPortalFeaturesResponse", "")));
    Answer("linkEndpoint", 200, Envelope(User("LinkEndpointResponse", kSelf)));
    Answer("myAccount", 200, Envelope(User("MyAccountResponse", kSelf)));
    Answer("searchMyContacts", 200, Envelope(User("SearchMyContactsResponse", "<total>0</total>")));
    Answer("generateAuthToken", 200,
           Envelope(User("GenerateAuthTokenResponse", "<authToken>tok-2</authToken>")));
    Answer("logOut", 200, Envelope(User("LogOutResponse", "<OK>OK</OK>")));
    Answer("logIn", 200,
           Envelope(User("LogInResponse", "<pak>K1</pak><zmaddress>zm-1@" + zm.Address() +
                                              "</zmaddress><pak2>K2</pak2>")));
    ASSERT_EQ(connection->table->Login(connection), 0);
    ASSERT_NO_FATAL_FAILURE(
        JexTestPortalBindThroughManager(zm, [&] { return ClientState(); }));
    ASSERT_TRUE(Until([&] {
      JexCriticalSectionEnter(&s_->sessionLock);
      const bool self = s_->selfEntity != nullptr;
      JexCriticalSectionLeave(&s_->sessionLock);
      return self;
    }));
  }
  // An advanced search of the find for target 0 users or 1 rooms.
  bool Advanced(const ZelkaUserFind& find, int32_t target) {
    JexSharedPtr query;
    if (!ZelkaUserFindBuild_(find, &query, Heap())) return false;
    JexString portal;
    JexStringConstructCStr(&portal, "Portal", Heap());
    JexAdvancedSearchRequest request;
    bool ok = JexAdvancedSearchRequestConstruct(&request, &portal, -1, &query, nullptr, nullptr,
                                                target, &Keep, &answers_, Heap()) != nullptr;
    JexSharedPtrDestruct(&query);
    JexStringDestruct(&portal);
    if (!ok) return false;
    ok = search_->table->Search(search_, &request, 0, 10);
    JexAdvancedSearchRequestDestruct(&request);
    return ok;
  }
  bool Answered(size_t n) {
    return Until([&] {
      std::lock_guard<std::mutex> l(answers_.lock);
      return answers_.codes.size() >= n;
    });
  }

  JexPortalService* service_ = nullptr;
  JexPortalSessionImpl* s_ = nullptr;
  JexUserSearchObject* search_ = nullptr;
  Answers answers_;
};

TEST_F(ZelkaPortalSearchStandIn, AdvancedSearchesGiveTheUsersRecords) {
  JexTestEmcpManager zm;
  LogIn(zm);
  if (HasFatalFailure()) return;

  // The favourite rooms: the contact list's rooms.
  Answer("searchMyContacts", 200,
         Envelope(User("SearchMyContactsResponse",
                       "<total>2</total><Entity><entityID>8</entityID><EntityType>Member"
                       "</EntityType><displayName>Bob</displayName><extension>8</extension>"
                       "</Entity><Entity><entityID>3</entityID><EntityType>Room</EntityType>"
                       "<displayName>Green</displayName><extension>43</extension></Entity>")));
  ASSERT_TRUE(Advanced(Field("favorite", "User_7"), 1));
  ASSERT_TRUE(Answered(1));
  // The rooms by text ("or" of name, subject, owner).
  Answer("searchRooms", 200,
         Envelope(User("SearchRoomsResponse",
                       "<query>Blue</query><queryField>name</queryField><start>0</start><limit>10"
                       "</limit><sortBy>name</sortBy><sortDir>ASC</sortDir><total>5</total>" +
                           RoomXml("4", "Blue", "public") + RoomXml("6", "Blue 2", "personal"))));
  ASSERT_TRUE(Advanced(GroupOf(3, {Field("name", "Blue"), Field("subject", "Blue"),
                                   Field("owner", "Blue")}),
                       1));
  ASSERT_TRUE(Answered(2));
  // Users by mail, then by name.
  Answer("searchMembers", 200,
         Envelope(User("SearchMembersResponse",
                       "<query>q</query><queryField>name</queryField><memberType>m</memberType>"
                       "<start>0</start><limit>10</limit><sortBy>name</sortBy><sortDir>ASC"
                       "</sortDir><total>1</total>" +
                           Member("5", "Di", "di@example.test"))));
  ASSERT_TRUE(Advanced(Field("mail", "di@example.test"), 0));
  ASSERT_TRUE(Answered(3));
  ASSERT_TRUE(Advanced(Field("name", "Di"), 0));
  ASSERT_TRUE(Answered(4));
  // An answer without results.
  Answer("searchRooms", 200,
         Envelope(User("SearchRoomsResponse",
                       "<query>x</query><queryField>name</queryField><start>0</start><limit>10"
                       "</limit><sortBy>name</sortBy><sortDir>ASC</sortDir><total>0</total>")));
  ASSERT_TRUE(Advanced(GroupOf(3, {Field("name", "x"), Field("subject", "x")}), 1));
  ASSERT_TRUE(Answered(5));

  std::lock_guard<std::mutex> l(answers_.lock);
  EXPECT_EQ(answers_.codes, (std::vector<std::string>{"0 2", "0 5", "0 1", "0 1", "0 0"}));
  EXPECT_EQ(answers_.rooms[0],
            std::vector<std::string>{"id=3 name=Green desc= lang=en ext=43 type=2 public=1 fav=0 "
                                     "pin=0 mod=0 locked=1 max=0 owners=User_"});
  EXPECT_EQ(answers_.rooms[1],
            (std::vector<std::string>{
                "id=4 name=Blue desc=d lang=en ext=44 type=2 public=1 fav=1 pin=1 mod=0 "
                "locked=0 max=0 owners=User_o",
                "id=6 name=O desc=d lang=en ext=46 type=4 public=1 fav=1 pin=1 mod=0 locked=0 "
                "max=0 owners=User_o"}));
  const std::vector<std::string> di{
      "id=User_5 name=Di nick=Di mail=di@example.test presence=4 photo="};
  EXPECT_EQ(answers_.contacts[2], di);
  EXPECT_EQ(answers_.contacts[3], di);
  EXPECT_TRUE(answers_.rooms[4].empty());
  EXPECT_TRUE(answers_.contacts[4].empty());
}

TEST_F(ZelkaPortalSearchStandIn, UnreadableExpressionIsRefusedWithItsReason) {
  JexTestEmcpManager zm;
  LogIn(zm);
  if (HasFatalFailure()) return;
  JexTestLogCapture log({.filter = "warning@all"});
  // The topic-room search: its text and the room type, all of them.
  EXPECT_FALSE(Advanced(GroupOf(2, {GroupOf(3, {Field("name", "B"), Field("subject", "B")}),
                                    Field("type", "TOPIC", true)}),
                        1));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Portal search expression not read: an all-of group"),
            1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Advanced search refused: its expression does not read"),
            1)
      << log.Dump();
  // Without the reader the portal refuses every advanced search.
  ZelkaPortalSearchUnregister_();
  EXPECT_FALSE(Advanced(Field("favorite", "User_7"), 1));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Advanced search refused: no reader of its expression"),
            1)
      << log.Dump();
  std::lock_guard<std::mutex> l(answers_.lock);
  EXPECT_TRUE(answers_.codes.empty());
}

}  // namespace
}  // namespace zelkaportalsearch_test

namespace zelkaportalsearch_test {
namespace {

// The simple searches (the user's room text search and user lookup by id)
// read as the advanced ones.
TEST_F(ZelkaPortalSearchStandIn, SimpleSearchesGiveTheUsersRecords) {
  JexTestEmcpManager zm;
  LogIn(zm);
  if (HasFatalFailure()) return;
  Answer("searchRooms", 200,
         Envelope(User("SearchRoomsResponse",
                       "<query>Blue</query><queryField>name</queryField><start>0</start><limit>10"
                       "</limit><sortBy>name</sortBy><sortDir>ASC</sortDir><total>1</total>" +
                           RoomXml("4", "Blue", "public"))));
  Answer("getEntityByEntityId", 200,
         Envelope(User("GetEntityByEntityIDResponse",
                       "<total>1</total><Entity><entityID>5</entityID><EntityType>Member"
                       "</EntityType><displayName>Di</displayName><extension>5</extension>"
                       "<MemberStatus>Online</MemberStatus></Entity>")));
  struct Simple {
    const char* field;
    const char* value;
    int32_t target;
  } searches[] = {{"nameHint", "Blue", 1}, {"uid", "User_5", 0}};
  for (const Simple& s : searches) {
    JexVector<JexStringPair> fields;
    JexVectorStringPairConstructDefault(&fields, Heap());
    JexStringPair pair;
    JexStringPairConstructCStr(&pair, s.field, s.value, Heap());
    JexVectorStringPairPushBack(&fields, &pair);
    JexStringPairDestruct(&pair);
    JexString portal;
    JexStringConstructCStr(&portal, "Portal", Heap());
    JexSearchRequest request;
    ASSERT_NE(JexSearchRequestConstruct(&request, &portal, &fields, s.target, &Keep, &answers_,
                                        Heap()),
              nullptr);
    EXPECT_TRUE(search_->table->SearchUsers(search_, &request, 0, 10)) << s.field;
    JexSearchRequestDestruct(&request);
    JexStringDestruct(&portal);
    JexVectorStringPairDestruct(&fields);
    ASSERT_TRUE(Answered(s.target == 1 ? 1 : 2)) << s.field;
  }
  std::lock_guard<std::mutex> l(answers_.lock);
  EXPECT_EQ(answers_.codes, (std::vector<std::string>{"0 1", "0 1"}));
  EXPECT_EQ(answers_.rooms[0],
            std::vector<std::string>{"id=4 name=Blue desc=d lang=en ext=44 type=2 public=1 fav=1 "
                                     "pin=1 mod=0 locked=0 max=0 owners=User_o"});
  EXPECT_EQ(answers_.contacts[1],
            std::vector<std::string>{"id=User_5 name=Di nick=Di mail=- presence=4 photo="});
}

}  // namespace
}  // namespace zelkaportalsearch_test
