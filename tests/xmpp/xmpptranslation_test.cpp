// The room configuration form and the presence "show" mapping: a full form
// of new properties, a masked partial form, properties written to a form
// and read back, the reading rules for booleans, room types and the
// creation time, and the state/show table.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmpptranslation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppcore.h"

namespace {

// Checks both directions between room properties and data form fields, and the mapping between
// presence states and shows. Read flattens a form into plain Field values that can be compared,
// and Make builds the incoming forms by hand. The fixture gives its tests default properties in
// props_ and an empty field vector in fields_; what a partial form carries depends on the bits a
// test sets in props_.changeMask. Config field i has a fixed number, which the tests use both as a
// mask bit and as an offset into a full form.
struct Field {
  std::string var;
  bool typed;
  std::vector<std::string> values;
};

// Copies everything into std::string, so the result stays usable after the form is cleared or
// destructed.
std::vector<Field> Read(const JexVector<JexSharedPtr>* fields) {
  std::vector<Field> out;
  for (const JexSharedPtr* f = fields->begin; f != fields->end; ++f) {
    const JexXmppDataFieldElement* e = (const JexXmppDataFieldElement*)f->object;
    const JexXmppDataFieldAttrs* a = (const JexXmppDataFieldAttrs*)e->attributes.object;
    const JexXmppDataFieldContent* c = (const JexXmppDataFieldContent*)e->content.object;
    // The typed flag comes from the presence bit, not from the type's value, so it tells whether a
    // type attribute is there at all.
    Field x{a->var.text, (a->presence & JEX_XMPPDATAFIELDATTRIBUTES_TYPE) != 0, {}};
    // A field may have no content object. Then v starts as null and the test of c ends the loop
    // before c->values is touched, leaving an empty list.
    for (const JexString* v = c != nullptr ? c->values.begin : nullptr; c && v != c->values.end;
         ++v)
      x.values.push_back(v->text);
    out.push_back(x);
  }
  return out;
}

// Fields as a server sends them.
void Make(const std::vector<std::pair<std::string, std::vector<std::string>>>& in,
          JexVector<JexSharedPtr>* fields) {
  // Constructs the vector itself, so the caller passes an unconstructed one and destructs it
  // afterwards.
  JexXmppDataFieldVectorConstructN(fields, 0, nullptr, Heap());
  for (const auto& [var, values] : in) {
    JexSharedPtr f;
    // ASSERT_NE returns from Make alone; the calling test goes on with the fields pushed so far.
    ASSERT_NE(JexXmppDataFieldConstructDefault(&f, Heap()), nullptr);
    JexXmppDataFieldSetVarCStr(&f, var.c_str());
    JexVector<JexString> v;
    JexVectorStringConstructDefault(&v, Heap());
    for (const std::string& s : values) JexVectorStringAddCStr(&v, s.c_str(), false);
    // With an empty list the values are left unset, which gives a field that has a name and
    // nothing else, like roomname in ReadingRules.
    if (!values.empty()) JexXmppDataFieldSetValues(&f, &v);
    JexVectorStringDestruct(&v);
    JexXmppDataFieldVectorPushBack(fields, &f);
    // Drops the local handle only; the entry pushed into the vector keeps the field alive.
    JexXmppDataFieldDestruct(&f);
  }
}

// The random and XMPP libraries are initialised before the first object is made and uninitialised
// after the last one is gone, in reverse order.
class XmppTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JexRandomInitialize();
    JexXmppInitialize();
    ASSERT_NE(JexRoomPropertiesConstructDefault(&props_, Heap()), nullptr);
    JexXmppDataFieldVectorConstructN(&fields_, 0, nullptr, Heap());
  }
  void TearDown() override {
    JexXmppDataFieldVectorDestruct(&fields_);
    JexRoomPropertiesDestruct(&props_);
    JexXmppUninitialize();
    JexRandomUninitialize();
  }
  JexRoomProperties props_;
  JexVector<JexSharedPtr> fields_;
};

// A full form ignores changeMask: props_ is fresh, nothing is marked as changed, and still there
// is an entry for each config field.
TEST_F(XmppTranslationTest, FullFormOfNewPropertiesHasEveryField) {
  ASSERT_TRUE(JexXmppRoomPropertiesToForm(&props_, &fields_, true, nullptr, Heap()));
  std::vector<Field> f = Read(&fields_);
  // The extra entry is FORM_TYPE at index 0, so config field i is found at f[i + 1]. Field 8,
  // members only, is f[9].
  ASSERT_EQ(f.size(), 1u + JEX_XMPPROOMCONFIG_FIELD_COUNT);
  EXPECT_EQ(f[0].var, "FORM_TYPE");
  EXPECT_EQ(f[0].values, std::vector<std::string>{JEX_XMPPROOMCONFIG_FORM_TYPE});
  for (size_t i = 0; i < JEX_XMPPROOMCONFIG_FIELD_COUNT; ++i) {
    EXPECT_EQ(f[i + 1].var, JexXmppRoomConfigFieldGetVar(i));
    EXPECT_TRUE(f[i + 1].typed) << i;
  }
  EXPECT_TRUE(f[1 + 3].values.empty());                                  // owners
  EXPECT_EQ(f[1 + 8].values, std::vector<std::string>{"0"});             // members only
  EXPECT_EQ(f[1 + 33].values, std::vector<std::string>{"participant"});  // role 2
  EXPECT_EQ(f[1 + 54].values, std::vector<std::string>{"1"});            // not set: on
  EXPECT_TRUE(f[1 + 60].values.empty());                                 // media list
  EXPECT_EQ(f[1 + 77].values, std::vector<std::string>{"DEFAULT"});
}

// Two properties are marked as changed, but the mask names field 37 alone, so members only stays
// out of the first form.
TEST_F(XmppTranslationTest, PartialFormTakesMaskedFieldsThatAreSet) {
  props_.maxParticipants = 25;
  JexBitSetInsert(&props_.changeMask, JEX_ROOMPROPERTIES_MAXPARTICIPANTS);
  JexBitSetInsert(&props_.changeMask, JEX_ROOMPROPERTIES_MEMBERSONLY);
  JexBitSet mask;
  JexBitSetConstruct(&mask, Heap());
  JexBitSetInsert(&mask, 37);
  ASSERT_TRUE(JexXmppRoomPropertiesToForm(&props_, &fields_, false, &mask, Heap()));
  std::vector<Field> f = Read(&fields_);
  // FORM_TYPE plus maxusers. Neither carries a type attribute, unlike the config fields of the
  // full form above.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_FALSE(f[0].typed);
  EXPECT_EQ(f[1].var, "muc#roomconfig_maxusers");
  EXPECT_FALSE(f[1].typed);
  EXPECT_EQ(f[1].values, std::vector<std::string>{"25"});
  JexBitSetDestruct(&mask);
  // Without a mask every set field with a value goes, and the version only
  // when it has one.
  JexXmppDataFieldVectorClear(&fields_);
  ASSERT_TRUE(JexXmppRoomPropertiesToForm(&props_, &fields_, false, nullptr, Heap()));
  f = Read(&fields_);
  // FORM_TYPE and the two changed properties. They come in field order, 8 before 37, although
  // maxParticipants was marked first.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].var, "muc#roomconfig_membersonly");
  EXPECT_EQ(f[2].var, "muc#roomconfig_maxusers");
}

TEST_F(XmppTranslationTest, PropertiesSurviveAFormAndBack) {
  JexString alice, bob;
  JexStringConstructCStr(&alice, "alice@localhost", Heap());
  JexStringConstructCStr(&bob, "bob@localhost", Heap());
  JexStringAssignCStr(&props_.name, "Weekly");
  JexRoomPropertiesSetClearance(&props_, &alice, JEX_ROOMCLEARANCE_OWNER);
  JexRoomPropertiesSetClearance(&props_, &bob, JEX_ROOMCLEARANCE_OUTCAST);
  props_.isMembersOnly = true;
  props_.maxParticipants = 10;
  props_.presenceBroadcast = 4;
  props_.isWhoisRestricted = false;
  props_.type = JEX_ROOMTYPE_TOPIC;
  // Seconds times a billion. The LL suffixes keep the product, 1.7e18, in 64 bits, where the limit
  // is about 9.2e18.
  props_.creationTime = 1700000000LL * 1000000000LL;
  JexStringAssignCStr(&props_.schedule.eventId, "ev-1");
  JexRoomParticipantProfilesSetSource(&props_.participantProfiles, &bob, 2, 1);
  JexStringAssignCStr(&props_.version, "7");
  // A partial form leaves out properties that are not marked as changed, so the bits must be set
  // by hand after the direct assignments above. The highest one checked below is 24.
  JexBitSetInsertRange(&props_.changeMask, 0, 25);
  ASSERT_TRUE(JexXmppRoomPropertiesToForm(&props_, &fields_, false, nullptr, Heap()));

  // Starts from defaults and shares nothing with props_, so a value that matches below has
  // travelled through the form.
  JexRoomProperties back;
  ASSERT_NE(JexRoomPropertiesConstructDefault(&back, Heap()), nullptr);
  ASSERT_TRUE(JexXmppRoomPropertiesFromForm(&back, &fields_, Heap()));
  EXPECT_STREQ(back.name.text, "Weekly");
  EXPECT_EQ(JexRoomPropertiesGetClearance(&back, &alice), JEX_ROOMCLEARANCE_OWNER);
  EXPECT_EQ(JexRoomPropertiesGetClearance(&back, &bob), JEX_ROOMCLEARANCE_OUTCAST);
  EXPECT_TRUE(back.isMembersOnly);
  EXPECT_EQ(back.maxParticipants, 10u);
  // 4 was written and 3 is expected back, so this property does not return with the number it left
  // with.
  EXPECT_EQ(back.presenceBroadcast, 3);
  EXPECT_FALSE(back.isWhoisRestricted);
  EXPECT_EQ(back.type, JEX_ROOMTYPE_TOPIC);
  EXPECT_EQ(back.creationTime, props_.creationTime);
  EXPECT_STREQ(back.schedule.eventId.text, "ev-1");
  EXPECT_STREQ(back.version.text, "7");
  JexVector<JexString> disabled;
  JexVectorStringConstructDefault(&disabled, Heap());
  // Asks with the same pair, 2 and 1, that was set for bob, so he must be in the list.
  JexRoomParticipantProfilesGetUsersWithSource(&back.participantProfiles, 2, 1, &disabled);
  EXPECT_TRUE(JexVectorStringContainsCStr(&disabled, "bob@localhost"));
  JexVectorStringDestruct(&disabled);
  // Reading a form marks what it found as changed, which lets a caller tell a received value from
  // a default.
  for (int bit : {0, 3, 4, 17, 19, 21, 22, 23, 24})
    EXPECT_TRUE(JexRoomPropertiesHasChange(&back, bit)) << bit;
  JexRoomPropertiesDestruct(&back);
  JexStringDestruct(&alice);
  JexStringDestruct(&bob);
}

TEST_F(XmppTranslationTest, ReadingRules) {
  // A marker value. The date in the form below is not accepted as a creation time, so 5 has to be
  // still there after the read.
  props_.creationTime = 5;
  JexVector<JexSharedPtr> in;
  // "true" and "1" read as true and "yes" as false. MEETING is no known type, roomname has no
  // value and -3 is no valid count, so those three leave their change bits clear. An unknown name
  // such as muc#other does not make the read fail.
  Make({{"muc#roomconfig_membersonly", {"true"}},
        {"muc#roomconfig_persistentroom", {"yes"}},
        {"muc#roomconfig_publicroom", {"1"}},
        {"muc#roomconfig_type", {"MEETING"}},
        {"muc#roomconfig_creationtime", {"2020-01-01T00:00:00Z"}},
        {"muc#roomconfig_roomname", {}},
        {"muc#roomconfig_maxusers", {"-3"}},
        {"muc#other", {"x"}}},
       &in);
  ASSERT_TRUE(JexXmppRoomPropertiesFromForm(&props_, &in, Heap()));
  EXPECT_TRUE(props_.isMembersOnly);
  EXPECT_FALSE(props_.isPersistent);
  EXPECT_TRUE(props_.isPublic);
  EXPECT_FALSE(JexRoomPropertiesHasChange(&props_, JEX_ROOMPROPERTIES_TYPE));
  EXPECT_EQ(props_.creationTime, 5);
  EXPECT_FALSE(JexRoomPropertiesHasChange(&props_, JEX_ROOMPROPERTIES_NAME));
  EXPECT_FALSE(JexRoomPropertiesHasChange(&props_, JEX_ROOMPROPERTIES_MAXPARTICIPANTS));
  JexBitSet offered;
  JexBitSetConstruct(&offered, Heap());
  ASSERT_TRUE(JexXmppRoomConfigFieldsOffered(&in, &offered));
  // Being offered depends on the name, not on a usable value. Seven of the eight names above are
  // known, one for each bit here, including the empty roomname and the refused maxusers.
  for (int bit : {8, 10, 12, 77, 75, 0, 37}) EXPECT_TRUE(JexBitSetContains(&offered, bit)) << bit;
  EXPECT_FALSE(JexBitSetContains(&offered, 1));
  JexBitSetDestruct(&offered);
  JexXmppDataFieldVectorDestruct(&in);
}

// States 0 and 4 have no show. Their rows stop at the continue, so the back column is not checked
// for them.
TEST(XmppPresenceShowTest, StatesAndShows) {
  const struct {
    int32_t state;
    bool hasShow;
    const char* show;
    int32_t back;
  } rows[] = {{0, false, nullptr, 0}, {1, true, "dnd", 1},    {2, true, "xa", 2},
              {3, true, "away", 3},   {4, false, nullptr, 4}, {5, true, "chat", 5}};
  for (const auto& r : rows) {
    JexXmppPresenceShow show = -1;
    EXPECT_EQ(JexXmppPresenceShowFromState(r.state, &show), r.hasShow) << r.state;
    if (!r.hasShow) continue;
    EXPECT_STREQ(JexXmppPresenceShowToString(show), r.show);
    EXPECT_EQ(JexXmppPresenceStateFromShow(show), r.back);
  }
  // 9 lies outside the four shows in the table and falls back to 3, the state that "away" gives.
  EXPECT_EQ(JexXmppPresenceStateFromShow(9), 3);
  JexXmppPresenceShow show = -1;
  EXPECT_FALSE(JexXmppPresenceShowFromString("busy", &show));
  EXPECT_TRUE(JexXmppPresenceShowFromString("xa", &show));
  EXPECT_EQ(show, JEX_XMPPPRESENCESHOW_Xa);
}

// Every change bit up to 24 is set and a full form is asked for, so that the run passes through
// many allocations. props_ stays on Heap() and just the form uses the failing allocator.
TEST_F(XmppTranslationTest, FailingAllocatorLeavesNothingBehind) {
  JexBitSetInsertRange(&props_.changeMask, 0, 25);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVector<JexSharedPtr> out;
    JexXmppDataFieldVectorConstructN(&out, 0, nullptr, a);
    const bool ok = JexXmppRoomPropertiesToForm(&props_, &out, true, nullptr, a);
    // Runs on success and failure alike, so a vector that was only partly filled must still
    // release all it holds. The returned flag tells the harness whether this run got through.
    JexXmppDataFieldVectorDestruct(&out);
    return ok;
  });
}

}  // namespace
