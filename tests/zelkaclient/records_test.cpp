// Value records: defaults of every field, get/set of every field, deep
// copies, assignment and the array and nested-record exports.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZelkaClient.h"
#include "jex/calendar/zelkameetinginfo.h"
#include "jex/zelkaclient/core/zelkacameracontrol.h"
#include "jex/zelkaclient/core/zelkagenerationdiff.h"
#include "jex/zelkaclient/core/zelkanetworkservice.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkastats.h"
#include "jex/utils/jexstringpair.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

namespace records_test {

// The pair record keeps the framework's own name for its assignment.
static ZelkaProperty* ZelkaPropertyAssign(ZelkaProperty* x, const ZelkaProperty* y) {
  // The round-trip test pastes the name Assign onto each record's name, so this wrapper lets that
  // pasted name resolve for the pair record. It has to hand back the framework's result unchanged,
  // because ExpectRoundTrip compares the returned pointer with the target.
  return JexStringPairAssign(x, y);
}

namespace {

// The API boundary's error lines (its category registers on first use).
const JexTestLogCaptureOptions kApiErrors = {
    .filter = "error@ZelkaApi",
    .category = "ZelkaApi",
    .description = "Application calls at the API boundary"};

// The figures whose default is not zero, false, "" or empty, as the records
// are documented. Every other field must read as zero.
const std::map<std::string, std::string> kNonZeroDefaults = {
    {"ZelkaChatMessage.timestamp", "9223372036854775807"},
    {"ZelkaConnectorInCallEvent.code", "5"},
    {"ZelkaRoomInCallEvent.code", "5"},
    {"ZelkaRoomConnectionProperties.maxSendBandWidth", "4294967295"},
    {"ZelkaRoomConnectionProperties.maxReceiveBandWidth", "4294967295"},
    {"ZelkaConnectorTokenInfo.tokenType", "2"},
    {"ZelkaLatencyTestDataStats.latencyMs", "999999999"},
    {"ZelkaRemoteVideoSourceStats.lastFrameMs", "999999999"},
    {"ZelkaRemoteVideoSourceStats.videoDeltaFromAudioMs", "999999999"},
    {"ZelkaRemoteVideoSourceStats.firstFrameDelay", "999999999"},
    {"ZelkaRemoteMicrophoneStats.lastFrameMs", "999999999"},
    {"ZelkaLocalVideoSourceStats.format", "2"},
    {"ZelkaLocalMicrophoneStats.format", "2"},
    {"ZelkaLocalSpeakerStats.format", "2"},
    {"ZelkaLocalRendererStats.format", "2"},
    {"ZelkaLocalSpeakerStreamStats.format", "2"},
    {"ZelkaFormField.size", "1"},
    {"ZelkaTimeRange.begin", "9223372036854775807"},
    {"ZelkaTimeRange.end", "9223372036854775807"},
    {"ZelkaVideoFrameIntervalRange.step", "1"},
    {"ZelkaFormField.maxlength", "512"},
    {"ZelkaFormField.rows", "5"},
    {"ZelkaFormField.cols", "50"},
    {"ZelkaFormField.multiple", "1"},
    {"ZelkaEndpointGoogleAnalyticsEventTable.eventCategory", "5"},
    {"ZelkaEndpointGoogleAnalyticsEventTable.eventAction", "31"},
    {"ZelkaTenantCapabilities.maxSendBandWidth", "4294967295"},
    {"ZelkaTenantCapabilities.maxReceiveBandWidth", "4294967295"},
    {"ZelkaUserTokenInfo.tokenType", "3"},
    // The connector's analytics event table, the room information.
    {"ZelkaConnectorGoogleAnalyticsEventTable.eventCategory", "5"},
    {"ZelkaConnectorGoogleAnalyticsEventTable.eventAction", "31"},
    {"ZelkaRoomInfo.type", "1"},
    // A participant profile's media permissions start as not set.
    {"ZelkaRoomParticipantProfile.microphone", "2"},
    {"ZelkaRoomParticipantProfile.camera", "2"},
    {"ZelkaRoomParticipantProfile.windowShare", "2"},
    {"ZelkaRoomParticipantProfile.chat", "2"},
    // A response is a failure until the service fills it.
    {"ZelkaNetworkServiceResponseHeader.errorCode", "1"},
};

// The texts whose default is not empty.
const std::map<std::string, std::string> kTextDefaults = {
    {"ZelkaNetworkServiceRequestHeader.requestMethod", "POST"},
};

// Renders a figure the way kNonZeroDefaults spells it. A double is cut to its whole part, so
// 999999999.0 gives "999999999" and not "999999999.000000"; a fraction would be lost here. An
// enumeration goes through int, and a bool is promoted to int, so true reads "1".
template <typename T>
std::string Text(T value) {
  if constexpr (std::is_same_v<T, double>) {
    return std::to_string((long long)value);
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string((int)value);
  } else {
    return std::to_string(value);
  }
}

// A value that differs from every default, per kind.
template <typename T>
T Probe(const char* kind) {
  // The kind is compared at run time, so every return below is compiled for every T, which is why
  // each one carries a cast. The kind must be the one the table gives for the field, since setting
  // and checking both derive the value from it.
  if (strcmp(kind, "bool") == 0) return (T) true;
  // A negative figure shows a signed field that loses its sign on the way through a setter, copy
  // or getter.
  if (strcmp(kind, "s32") == 0) return (T)-123456;
  if (strcmp(kind, "format") == 0) return (T)ZELKA_MEDIAFORMAT_NV12;
  // 2.75 has an exact binary form, so the equality check in ExpectProbe holds without a tolerance.
  if (strcmp(kind, "f64") == 0) return (T)2.75;
  // The value needs 33 bits. A path that narrowed it to 32 bits would give back 0x23456789 and
  // fail the comparison.
  if (strcmp(kind, "u64") == 0) return (T)0x123456789ULL;
  // Every kind not named above ends here. 4000000000 is above INT32_MAX, so it uses the top bit of
  // an unsigned 32-bit field.
  return (T)4000000000u;
}

// The per-field macros below expand to a call of one of these each, so
// that the assertion macros are expanded once here rather than once per
// field of every record (over a thousand fields).
template <typename T>
void NoteNonZero(std::map<std::string, std::string>& nonZero, T value, const char* what) {
  // Collects instead of asserting, so that one comparison of the whole map at the end reports both
  // a default that is unexpectedly set and a documented one that is missing. The key has the form
  // "Record.field", as in kNonZeroDefaults.
  if (value != (T)0) nonZero[what] = Text(value);
}
// Checks a text default: "" unless kTextDefaults names the field, as it does for the request
// method with "POST". A text field must not read as null, even when nothing was set.
void ExpectEmptyText(const char* value, const char* what) {
  EXPECT_NE(value, nullptr) << what;
  auto given = kTextDefaults.find(what);
  // EXPECT_NE does not stop the function, so a null that has just been reported must be kept away
  // from the text comparison.
  if (value != nullptr) {
    EXPECT_STREQ(value, given != kTextDefaults.end() ? given->second.c_str() : "") << what;
  }
}
// Takes no field label. The probe text of a single text field is its own "Record.field" name, so a
// mismatch already shows which field was meant.
void ExpectText(const char* value, const char* want) { EXPECT_STREQ(value, want); }
// Reports a wrong count and also returns the verdict. The expectation does not end the test, so
// callers use the result to skip indexing an array that is shorter than they expect.
bool ExpectCount(JexSizeT count, JexSizeT want, const char* what) {
  EXPECT_EQ(count, want) << what;
  return count == want;
}
void ExpectPresent(const void* value, const char* what) { EXPECT_NE(value, nullptr) << what; }
// The kind has to be the one the value was set with, because the expected value is worked out
// again from it and not passed along.
template <typename T>
void ExpectProbe(T value, const char* kind, const char* what) {
  EXPECT_EQ(value, Probe<T>(kind)) << what;
}
// Reads three entries unconditionally, so the caller must have confirmed the count first. The zero
// in the middle tells the entries apart: a list that repeated one value, or shifted by one place,
// would not match probe, zero, probe.
template <typename E>
void ExpectProbeValues(const E* const* array, const char* kind, const char* what) {
  EXPECT_EQ(*array[0], Probe<E>(kind)) << what;
  EXPECT_EQ(*array[1], (E)0) << what;
  EXPECT_EQ(*array[2], Probe<E>(kind)) << what;
}

// Expands the field table once with macros that read each field of a freshly constructed record.
// Scalars that are not zero are gathered in a map, while texts, nested records and lists are
// checked on the spot. The two comparisons after the table then cover the gathered defaults and
// the number of fields.
TEST(ZelkaRecordsTest, EveryFieldReadsItsDefault) {
  std::map<std::string, std::string> nonZero;
  int fields = 0;
// Opens a block that ZELKA_RECORD_END closes, so each record gets its own r and the table must
// keep the two in pairs. A failed construction leaves the whole test, because the field lines that
// follow would use the null pointer.
#define ZELKA_RECORD(R)                 \
  {                                     \
    R* r = R##ConstructDefaultNative(); \
    ASSERT_NE(r, nullptr);
#define ZELKA_RECORD_END(R) \
  R##DestructNative(r);     \
  }
#define ZELKA_FIELD_TEXT(R, f) \
  ++fields;                    \
  ExpectEmptyText(R##Get##f##Native(r), #R "." #f);
// The table's own kind and default columns are ignored here. The expected figures come from
// kNonZeroDefaults, so a changed default has to be entered there as well before this test passes.
#define ZELKA_FIELD_SCALAR(R, f, kind, ctype, def) \
  ++fields;                                        \
  NoteNonZero<ctype>(nonZero, R##Get##f##Native(r), #R "." #f);
// Only the presence of the nested record is checked. It must exist from construction on, without a
// setter call.
#define ZELKA_FIELD_NESTED(R, f, N) \
  ++fields;                         \
  ExpectPresent(R##Get##f##Native(r), #R "." #f);
// The count starts at 77 so that an export which forgets to write it is caught: only a written
// zero passes. The array is handed back to its free function even when it has no entries.
#define ZELKA_FIELD_ARRAY(R, f, N)                                          \
  {                                                                         \
    ++fields;                                                               \
    JexSizeT count = 77;                                                    \
    const N** array = R##Get##f##ArrayNative(R##Get##f##Native(r), &count); \
    ExpectCount(count, 0, #R "." #f);                                       \
    R##Free##f##ArrayNative(array, 0);                                      \
  }
#define ZELKA_FIELD_TEXTS(R, f)                                                  \
  {                                                                              \
    ++fields;                                                                    \
    JexSizeT count = 77;                                                         \
    const char** array = R##Get##f##ArrayNative(R##Get##f##Native(r), &count); \
    ExpectCount(count, 0, #R "." #f);                                            \
    R##Free##f##ArrayNative(array, 0);                                           \
  }
// Plain values are exported like records, as an array of pointers to the elements, so the array
// type is const E** here too.
#define ZELKA_FIELD_VALUES(R, f, kind, E)                                   \
  {                                                                         \
    ++fields;                                                               \
    JexSizeT count = 77;                                                    \
    const E** array = R##Get##f##ArrayNative(R##Get##f##Native(r), &count); \
    ExpectCount(count, 0, #R "." #f);                                       \
    R##Free##f##ArrayNative(array, 0);                                      \
  }
#include "zelkaclient/recordfields_gen.inc"
#undef ZELKA_RECORD
#undef ZELKA_RECORD_END
#undef ZELKA_FIELD_TEXT
#undef ZELKA_FIELD_SCALAR
#undef ZELKA_FIELD_NESTED
#undef ZELKA_FIELD_ARRAY
#undef ZELKA_FIELD_TEXTS
#undef ZELKA_FIELD_VALUES
  // Equality works in both directions: an extra entry is a field that should read zero but does
  // not, and a missing entry is a documented default that was lost.
  EXPECT_EQ(nonZero, kNonZeroDefaults);
  // Counts the table's field lines, so a field that drops out of the table is noticed even if its
  // default is zero and the map above would not miss it. A field added to a record needs its term
  // raised here, and a new record needs a new term.
  EXPECT_EQ(fields, 2 + 36 + 6 + 3 + 2 + 2 + 1 + 6 + 12 + 7 + 12 + 7 + 9 + 8 + 17 + 24 + 9 + 33 +
                        6 + 5 + 7 + 9 + 30 + 17 + 11 + 2 + 10 + 4 + 13 + 2 +
                        /* endpoint records */ 2 + 5 + 2 + 3 +
                        /* logger category */ 3 +
                        /* user records */ 3 + 28 + 2 + 2 + 2 + 15 +
                        /* connector records */ 3 + 2 + 2 +
                        /* video capabilities */ 2 + 3 + 3 +
                        /* room chat */ 7 +
                        /* room in-call event */ 3 +
                        /* room connection properties, bot info */ 11 + 3 +
                        /* connector connection properties, analytics options and event
                           table, room information, contact information */
                        11 + 2 + 3 + 17 + 10 +
                        /* connector camera effect, share options, bot */ 5 + 2 + 3 +
                        /* room schedule, participant profile, properties, role authorization */
                        15 + 5 + 36 + 2 +
                        /* camera preset */ 2 + /* generation diff */ 2 +
                        /* network service CA, request and response */ 2 + 10 + 8);
}

// One function per record that sets every field to a value unlike its
// default (set) or checks that every field holds that value (!set), field
// by field in the table's order. They are plain functions rather than a
// lambda per field and operation gathered at run time: over a thousand
// fields made that test the slowest source of its program to compile.
#define ZELKA_RECORD(R)                  \
  void ProbeFields_##R(R* x, bool set) { \
    (void)x;                             \
    (void)set;
// Closes the function opened by ZELKA_RECORD. In this expansion a record is a whole function at
// namespace scope, not a block inside a test.
#define ZELKA_RECORD_END(R) }
// The text stored is the field's own "Record.field" name, which is different for every text field
// of a record. A copy or assignment that mixed up two texts would therefore be seen.
#define ZELKA_FIELD_TEXT(R, f)               \
  if (set) {                                 \
    R##Set##f##Native(x, #R "." #f);         \
  } else {                                   \
    ExpectText(R##Get##f##Native(x), #R "." #f); \
  }
// Set and check both call Probe with the same type and kind, so the value is not stored anywhere
// between the two passes.
#define ZELKA_FIELD_SCALAR(R, f, kind, ctype, def)                    \
  if (set) {                                                          \
    R##Set##f##Native(x, Probe<ctype>(#kind));                        \
  } else {                                                            \
    ExpectProbe<ctype>(R##Get##f##Native(x), #kind, #R "." #f);       \
  }
// The nested record is destructed straight after the set, so the setter has to copy it. Only its
// presence is read back here; tests further down look at the contents of nested records.
#define ZELKA_FIELD_NESTED(R, f, N)                   \
  if (set) {                                          \
    N* n = N##ConstructDefaultNative();               \
    R##Set##f##Native(x, n);                          \
    N##DestructNative(n);                             \
  } else {                                            \
    ExpectPresent(R##Get##f##Native(x), #R "." #f);   \
  }
// The same element is passed three times and then destructed, so the field must hold three copies
// of its own. The entries are only walked when the count is right, and the array is freed in
// either case.
#define ZELKA_FIELD_ARRAY(R, f, N)                                              \
  if (set) {                                                                    \
    N* e = N##ConstructDefaultNative();                                         \
    const N* items[3] = {e, e, e};                                              \
    R##Set##f##Native(x, items, 3);                                             \
    N##DestructNative(e);                                                       \
  } else {                                                                      \
    JexSizeT count = 0;                                                         \
    const N** array = R##Get##f##ArrayNative(R##Get##f##Native(x), &count);     \
    if (ExpectCount(count, 3, #R "." #f))                                       \
      for (JexSizeT i = 0; i < count; ++i) ExpectPresent(array[i], #R "." #f);  \
    R##Free##f##ArrayNative(array, (int32_t)count);                             \
  }
// The two texts are the record's name and the field's name, so their order is checked along with
// their contents.
#define ZELKA_FIELD_TEXTS(R, f)                                                 \
  if (set) {                                                                    \
    const char* items[2] = {#R, #f};                                            \
    R##Set##f##Native(x, items, 2);                                             \
  } else {                                                                      \
    JexSizeT count = 0;                                                         \
    const char** array = R##Get##f##ArrayNative(R##Get##f##Native(x), &count); \
    if (ExpectCount(count, 2, #R "." #f)) {                                     \
      ExpectText(array[0], #R);                                                 \
      ExpectText(array[1], #f);                                                 \
    }                                                                           \
    R##Free##f##ArrayNative(array, (int32_t)count);                             \
  }
// The setter takes a plain array of values, while the getter's export gives pointers to the
// elements, which is why the check goes through ExpectProbeValues. The zero in the middle must
// survive as an ordinary element.
#define ZELKA_FIELD_VALUES(R, f, kind, E)                                       \
  if (set) {                                                                    \
    const E values[3] = {Probe<E>(#kind), 0, Probe<E>(#kind)};                  \
    R##Set##f##Native(x, values, 3);                                            \
  } else {                                                                      \
    JexSizeT count = 0;                                                         \
    const E** array = R##Get##f##ArrayNative(R##Get##f##Native(x), &count);     \
    if (ExpectCount(count, 3, #R "." #f)) ExpectProbeValues<E>(array, #kind, #R "." #f); \
    R##Free##f##ArrayNative(array, (int32_t)count);                             \
  }
#include "zelkaclient/recordfields_gen.inc"
#undef ZELKA_RECORD
#undef ZELKA_RECORD_END
#undef ZELKA_FIELD_TEXT
#undef ZELKA_FIELD_SCALAR
#undef ZELKA_FIELD_NESTED
#undef ZELKA_FIELD_ARRAY
#undef ZELKA_FIELD_TEXTS
#undef ZELKA_FIELD_VALUES

// Sets every field of a record, copies the record, destructs the source,
// and reads every field back from the copy and from an assignment of it.
template <typename Rec>
void ExpectRoundTrip(void (*probe)(Rec*, bool), Rec* (*construct)(), Rec* (*copyOf)(const Rec*),
                     Rec* (*assign)(Rec*, const Rec*), void (*destruct)(Rec*)) {
  // The order of the steps is the test. Each source is destructed before its copy is read, so
  // storage shared between the two would be read after it was freed. ProbeFields does both halves:
  // true sets, false checks.
  Rec* r = construct();
  probe(r, true);
  Rec* copy = copyOf(r);
  destruct(r);
  probe(copy, false);
  // The target starts from the defaults, which the probe values differ from, so a field that the
  // assignment skips keeps its default and fails the check below.
  Rec* assigned = construct();
  // Assignment must return its target, here as in the out-of-memory test further down.
  EXPECT_EQ(assign(assigned, copy), assigned);
  destruct(copy);
  probe(assigned, false);
  destruct(assigned);
}

// Expands the table a third time, now for the record names alone: each ZELKA_RECORD line becomes
// one ExpectRoundTrip call.
TEST(ZelkaRecordsTest, EveryFieldKeepsWhatIsSetAndCopiesDeeply) {
#define ZELKA_RECORD(R)                                                                 \
  ExpectRoundTrip<R>(&ProbeFields_##R, &R##ConstructDefaultNative, &R##ConstructCopyNative, \
                     &R##Assign, &R##DestructNative);
// The field macros expand to nothing in this pass, because the fields are already handled inside
// the ProbeFields functions. They still have to be defined, or the table's lines would not
// compile.
#define ZELKA_RECORD_END(R)
#define ZELKA_FIELD_TEXT(R, f)
#define ZELKA_FIELD_SCALAR(R, f, kind, ctype, def)
#define ZELKA_FIELD_NESTED(R, f, N)
#define ZELKA_FIELD_ARRAY(R, f, N)
#define ZELKA_FIELD_TEXTS(R, f)
#define ZELKA_FIELD_VALUES(R, f, kind, E)
#include "zelkaclient/recordfields_gen.inc"
#undef ZELKA_RECORD
#undef ZELKA_RECORD_END
#undef ZELKA_FIELD_TEXT
#undef ZELKA_FIELD_SCALAR
#undef ZELKA_FIELD_NESTED
#undef ZELKA_FIELD_ARRAY
#undef ZELKA_FIELD_TEXTS
#undef ZELKA_FIELD_VALUES
}

// Builds a record that the caller owns and must destruct, also after passing it to a list setter,
// since the setter copies its elements.
ZelkaLogDataStats* LogData(const char* name, uint32_t occurances) {
  ZelkaLogDataStats* d = ZelkaLogDataStatsConstructDefaultNative();
  ZelkaLogDataStatsSetnameNative(d, name);
  ZelkaLogDataStatsSetoccurancesNative(d, occurances);
  return d;
}

// Returns the error list's names in order. They are copied into std::string before the array is
// freed, so the result stays valid whatever is done to the log afterwards.
std::vector<std::string> Names(const ZelkaLogStats* log) {
  JexSizeT count = 0;
  const ZelkaLogDataStats** array = ZelkaLogStatsGetlogErrorDataStatsArrayNative(
      ZelkaLogStatsGetlogErrorDataStatsNative(log), &count);
  std::vector<std::string> names;
  for (JexSizeT i = 0; i < count; ++i) names.push_back(ZelkaLogDataStatsGetnameNative(array[i]));
  ZelkaLogStatsFreelogErrorDataStatsArrayNative(array, (int32_t)count);
  return names;
}

// Replaces the error list with one record per name, each with a count of 1. Two vectors are kept
// because the setter wants pointers to const records while the destruct call needs them non-const.
void SetErrors(ZelkaLogStats* log, std::vector<const char*> names) {
  std::vector<ZelkaLogDataStats*> owned;
  std::vector<const ZelkaLogDataStats*> items;
  for (const char* n : names) {
    owned.push_back(LogData(n, 1));
    items.push_back(owned.back());
  }
  ZelkaLogStatsSetlogErrorDataStatsNative(log, items.data(), (int32_t)items.size());
  // The records can go at once, as the list now holds its own copies. Without this each call would
  // leak one record per name.
  for (auto* d : owned) ZelkaLogDataStatsDestructNative(d);
}

// Walks one list through three elements, one, none and five, so that each set meets storage left
// over from the one before.
TEST(ZelkaRecordsTest, ArraySetReplacesInOrderAndCountZeroClears) {
  ZelkaLogStats* log = ZelkaLogStatsConstructDefaultNative();
  SetErrors(log, {"a", "b", "c"});
  EXPECT_EQ(Names(log), (std::vector<std::string>{"a", "b", "c"}));
  SetErrors(log, {"d"});
  EXPECT_EQ(Names(log), (std::vector<std::string>{"d"}));
  // A null array is accepted when the count is zero and means an empty list; the same call with a
  // positive count is refused, as the value array test below shows for its setter.
  ZelkaLogStatsSetlogErrorDataStatsNative(log, nullptr, 0);
  EXPECT_TRUE(Names(log).empty());
  // Growth keeps to twice the size: the storage kept from "a, b, c" (4
  // elements after growing 2 -> 4) serves five elements by growing to 8.
  SetErrors(log, {"1", "2", "3", "4", "5"});
  EXPECT_EQ(JexVectorGetCapacity(&log->logErrorDataStats), 8u);
  ZelkaLogStatsDestructNative(log);
}

TEST(ZelkaRecordsTest, ArraySetFromItsOwnElementsIsSafe) {
  ZelkaLogStats* log = ZelkaLogStatsConstructDefaultNative();
  SetErrors(log, {"first", "second"});
  JexSizeT count = 0;
  const ZelkaLogDataStats** own = ZelkaLogStatsGetlogErrorDataStatsArrayNative(
      ZelkaLogStatsGetlogErrorDataStatsNative(log), &count);
  ASSERT_EQ(count, 2u);
  // These pointers lead to the elements inside the log's own list, and the setter is about to
  // replace that list. Three entries are drawn from a list of two, with "second" used twice, so
  // the setter must finish its copies before it lets go of the old elements.
  const ZelkaLogDataStats* reversed[3] = {own[1], own[0], own[1]};
  // This frees only the array of pointers. The elements belong to the log and can still be read
  // through the reversed array.
  ZelkaLogStatsFreelogErrorDataStatsArrayNative(own, 2);
  ZelkaLogStatsSetlogErrorDataStatsNative(log, reversed, 3);
  EXPECT_EQ(Names(log), (std::vector<std::string>{"second", "first", "second"}));
  ZelkaLogStatsDestructNative(log);
}

// Collects the list as plain numbers. Each exported entry is a pointer to a value, so it is read
// before the array is freed.
std::vector<uint32_t> Formats(const ZelkaVideoFrameIntervalRange* range) {
  JexSizeT count = 0;
  const uint32_t** array = ZelkaVideoFrameIntervalRangeGetformatsArrayNative(
      ZelkaVideoFrameIntervalRangeGetformatsNative(range), &count);
  std::vector<uint32_t> codes;
  for (JexSizeT i = 0; i < count; ++i) codes.push_back(*array[i]);
  ZelkaVideoFrameIntervalRangeFreeformatsArrayNative(array, (int32_t)count);
  return codes;
}

TEST(ZelkaRecordsTest, ValueArraySetReplacesAndMayReadItsOwnValues) {
  ZelkaVideoFrameIntervalRange* r = ZelkaVideoFrameIntervalRangeConstructDefaultNative();
  const uint32_t codes[] = {1, 2, 3, 4};
  ZelkaVideoFrameIntervalRangeSetformatsNative(r, codes, 4);
  // Starts at the third code and takes two, so the four earlier values give way to 3 and 4, with
  // none left over behind them.
  ZelkaVideoFrameIntervalRangeSetformatsNative(r, codes + 2, 2);
  EXPECT_EQ(Formats(r), (std::vector<uint32_t>{3, 4}));
  // The values may be the field's own: the new list is built aside.
  ZelkaVideoFrameIntervalRangeSetformatsNative(r, codes, 4);
  // Source and target overlap: the list holds 1, 2, 3, 4 and is set from its own second value on,
  // three long. The result has to be 2, 3, 4.
  ZelkaVideoFrameIntervalRangeSetformatsNative(r, r->formats.begin + 1, 3);
  EXPECT_EQ(Formats(r), (std::vector<uint32_t>{2, 3, 4}));
  {
    // Both calls below are refused, one for a negative count and one for a null array with a
    // positive count. Each logs one line, which makes two, and the list is still 2, 3, 4
    // afterwards.
    JexTestLogCapture capture(kApiErrors);
    ZelkaVideoFrameIntervalRangeSetformatsNative(r, codes, -1);
    ZelkaVideoFrameIntervalRangeSetformatsNative(r, nullptr, 2);
    EXPECT_EQ(capture.Messages().size(), 2u);
  }
  EXPECT_EQ(Formats(r), (std::vector<uint32_t>{2, 3, 4}));
  ZelkaVideoFrameIntervalRangeSetformatsNative(r, nullptr, 0);
  EXPECT_TRUE(Formats(r).empty());
  ZelkaVideoFrameIntervalRangeDestructNative(r);
}

TEST(ZelkaRecordsTest, NestedRecordStartsZeroWhereTheHolderSaysSo) {
  // A time range alone starts at the largest value; inside an interval
  // range it starts at zero, and a copy keeps signed values.
  ZelkaTimeRange* alone = ZelkaTimeRangeConstructDefaultNative();
  EXPECT_EQ(ZelkaTimeRangeGetbeginNative(alone), INT64_MAX);
  ZelkaVideoFrameIntervalRange* r = ZelkaVideoFrameIntervalRangeConstructDefaultNative();
  const ZelkaTimeRange* held = ZelkaVideoFrameIntervalRangeGetrangeNative(r);
  EXPECT_EQ(ZelkaTimeRangeGetbeginNative(held), 0);
  EXPECT_EQ(ZelkaTimeRangeGetendNative(held), 0);
  // Only begin is changed, so the range handed over is INT64_MIN to INT64_MAX, its end still being
  // the default of a range on its own. The setter replaces the whole nested record, so the held
  // end moves from 0 to INT64_MAX too.
  ZelkaTimeRangeSetbeginNative(alone, INT64_MIN);
  ZelkaVideoFrameIntervalRangeSetrangeNative(r, alone);
  ZelkaTimeRangeDestructNative(alone);
  ZelkaVideoFrameIntervalRange* copy = ZelkaVideoFrameIntervalRangeConstructCopyNative(r);
  // The holder goes before the copy is read, so the copy must have a range of its own.
  ZelkaVideoFrameIntervalRangeDestructNative(r);
  EXPECT_EQ(ZelkaTimeRangeGetbeginNative(ZelkaVideoFrameIntervalRangeGetrangeNative(copy)),
            INT64_MIN);
  EXPECT_EQ(ZelkaTimeRangeGetendNative(ZelkaVideoFrameIntervalRangeGetrangeNative(copy)),
            INT64_MAX);
  ZelkaVideoFrameIntervalRangeDestructNative(copy);
}

// Assigns first from a shorter list and then from a longer one: four elements shrink to one, then
// grow to six. The source is set again between the two assignments, which relies on the first one
// having left it intact.
TEST(ZelkaRecordsTest, AssignWithFewerElementsLeavesTheSourceCount) {
  ZelkaLogStats* big = ZelkaLogStatsConstructDefaultNative();
  ZelkaLogStats* small = ZelkaLogStatsConstructDefaultNative();
  SetErrors(big, {"a", "b", "c", "d"});
  SetErrors(small, {"x"});
  ZelkaLogStatsAssign(big, small);
  EXPECT_EQ(Names(big), (std::vector<std::string>{"x"}));
  SetErrors(small, {"p", "q", "r", "s", "t", "u"});
  ZelkaLogStatsAssign(big, small);
  EXPECT_EQ(Names(big), (std::vector<std::string>{"p", "q", "r", "s", "t", "u"}));
  ZelkaLogStatsDestructNative(small);
  ZelkaLogStatsDestructNative(big);
}

// The room holds three nested records of one type, for video, audio and app. Setting the video one
// must carry both of its figures across and leave the other two at zero, so a setter that wrote to
// the wrong neighbour would show.
TEST(ZelkaRecordsTest, NestedSetChangesOnlyThatRecord) {
  ZelkaRoomStats* room = ZelkaRoomStatsConstructDefaultNative();
  ZelkaBandwidthSummaryStats* bw = ZelkaBandwidthSummaryStatsConstructDefaultNative();
  ZelkaBandwidthSummaryStatsSetavailableBandwidthNative(bw, 1000);
  ZelkaBandwidthSummaryStatsSetleakyBucketDelayNative(bw, 7);
  ZelkaRoomStatsSetbandwidthVideoNative(room, bw);
  ZelkaBandwidthSummaryStatsDestructNative(bw);
  EXPECT_EQ(ZelkaBandwidthSummaryStatsGetavailableBandwidthNative(
                ZelkaRoomStatsGetbandwidthVideoNative(room)),
            1000u);
  EXPECT_EQ(ZelkaBandwidthSummaryStatsGetleakyBucketDelayNative(
                ZelkaRoomStatsGetbandwidthVideoNative(room)),
            7u);
  EXPECT_EQ(ZelkaBandwidthSummaryStatsGetavailableBandwidthNative(
                ZelkaRoomStatsGetbandwidthAudioNative(room)),
            0u);
  EXPECT_EQ(ZelkaBandwidthSummaryStatsGetavailableBandwidthNative(
                ZelkaRoomStatsGetbandwidthAppNative(room)),
            0u);
  ZelkaRoomStatsDestructNative(room);
}

TEST(ZelkaRecordsTest, AssignCarriesAllPacingRecords) {
  ZelkaRoomStats* a = ZelkaRoomStatsConstructDefaultNative();
  ZelkaRoomStats* b = ZelkaRoomStatsConstructDefaultNative();
  ZelkaRateShaperStats* rs = ZelkaRateShaperStatsConstructDefaultNative();
  ZelkaRateShaperStatsSetdelayNormalNative(rs, 11);
  ZelkaRateShaperStatsSetpacketsRetransmitNative(rs, 12);
  // Only the target gets an audio record that is not default. The source's audio stays at zero, so
  // the assignment has to overwrite 11 and 12 with zeros and not merely carry over what is set in
  // the source.
  ZelkaRoomStatsSetrateShaperAudioNative(a, rs);
  ZelkaRateShaperStatsSetdelayNormalNative(rs, 21);
  ZelkaRoomStatsSetrateShaperVideoNative(b, rs);
  // One record serves for all three setters, as each of them copies it. The different delays, 21
  // for video and 31 for app, show if the assignment mixes the two up.
  ZelkaRateShaperStatsSetdelayNormalNative(rs, 31);
  ZelkaRoomStatsSetrateShaperAppNative(b, rs);
  ZelkaRateShaperStatsDestructNative(rs);
  ZelkaRoomStatsAssign(a, b);
  EXPECT_EQ(ZelkaRateShaperStatsGetdelayNormalNative(ZelkaRoomStatsGetrateShaperAudioNative(a)),
            0u);
  EXPECT_EQ(
      ZelkaRateShaperStatsGetpacketsRetransmitNative(ZelkaRoomStatsGetrateShaperAudioNative(a)),
      0u);
  EXPECT_EQ(ZelkaRateShaperStatsGetdelayNormalNative(ZelkaRoomStatsGetrateShaperVideoNative(a)),
            21u);
  EXPECT_EQ(ZelkaRateShaperStatsGetdelayNormalNative(ZelkaRoomStatsGetrateShaperAppNative(a)), 31u);
  ZelkaRoomStatsDestructNative(a);
  ZelkaRoomStatsDestructNative(b);
}

// Builds three levels, endpoint, user and room, and destructs each source as soon as it has been
// stored in the level above. What is read at the end can only come from copies made at every
// level.
TEST(ZelkaRecordsTest, DeepCopyOfATreeOutlivesItsSource) {
  ZelkaEndpointStats* endpoint = ZelkaEndpointStatsConstructDefaultNative();
  ZelkaUserStats* user = ZelkaUserStatsConstructDefaultNative();
  ZelkaRoomStats* room = ZelkaRoomStatsConstructDefaultNative();
  ZelkaRoomStatsSetconferenceIdNative(room, "conference-1");
  const ZelkaRoomStats* rooms[1] = {room};
  ZelkaUserStatsSetroomStatsNative(user, rooms, 1);
  ZelkaRoomStatsDestructNative(room);
  const ZelkaUserStats* users[2] = {user, user};
  ZelkaEndpointStatsSetuserStatsNative(endpoint, users, 2);
  ZelkaUserStatsDestructNative(user);
  ZelkaEndpointStats* copy = ZelkaEndpointStatsConstructCopyNative(endpoint);
  ZelkaEndpointStatsDestructNative(endpoint);
  JexSizeT userCount = 0, roomCount = 0;
  const ZelkaUserStats** u = ZelkaEndpointStatsGetuserStatsArrayNative(
      ZelkaEndpointStatsGetuserStatsNative(copy), &userCount);
  ASSERT_EQ(userCount, 2u);
  // Looks into the second of the two equal users, so the rooms must have been copied for every
  // element and not just for the first.
  const ZelkaRoomStats** r =
      ZelkaUserStatsGetroomStatsArrayNative(ZelkaUserStatsGetroomStatsNative(u[1]), &roomCount);
  ASSERT_EQ(roomCount, 1u);
  EXPECT_STREQ(ZelkaRoomStatsGetconferenceIdNative(r[0]), "conference-1");
  // The pointer arrays are freed before the copy, since their entries lead into it.
  ZelkaUserStatsFreeroomStatsArrayNative(r, 1);
  ZelkaEndpointStatsFreeuserStatsArrayNative(u, 2);
  ZelkaEndpointStatsDestructNative(copy);
}

TEST(ZelkaRecordsTest, CopyThatRunsOutOfMemoryLeavesFieldsEmptyAndLeaksNothing) {
  for (JexSizeT failAt = 1; failAt <= 12; ++failAt) {
    // A new allocator for each round starts with a clean record. It is declared before the records
    // that use it, so it also outlives them.
    JexTestFailingAllocator fa;
    ZelkaLogStats source;
    ZelkaLogStatsConstructDefault(&source, fa);
    ZelkaLogDataStats d;
    ZelkaLogDataStatsConstructDefault(&d, fa);
    ASSERT_NE(JexStringAssignCStr(&d.name, "a key long enough to need storage"), nullptr);
    const ZelkaLogDataStats* items[2] = {&d, &d};
    ZelkaLogStatsSetlogErrorDataStatsNative(&source, items, 2);
    ZelkaLogStatsSetlogWarningDataStatsNative(&source, items, 1);
    // Armed only when the source is complete, so the setup runs without a planned failure and the
    // copy below is what meets it.
    fa.FailAt(failAt);
    ZelkaLogStats copy;
    // The copy returns its target even when memory runs out, so the return value does not tell
    // whether it is complete. The contents have to be looked at instead.
    EXPECT_EQ(ZelkaLogStatsConstructCopy(&copy, &source), &copy);
    JexSizeT errors = JexVectorGetSize(&copy.logErrorDataStats);
    // The list is all or nothing: both elements or none. A single element would mean a copy that
    // stopped halfway and kept what it had.
    EXPECT_TRUE(errors == 0 || errors == 2) << failAt;
    for (JexSizeT i = 0; i < errors; ++i) {
      const char* name = JexStringGetCStr(&copy.logErrorDataStats.begin[i].name);
      // An element can be present while its text could not be stored. The name is then empty, not
      // cut short.
      EXPECT_TRUE(strcmp(name, "") == 0 || strcmp(name, "a key long enough to need storage") == 0);
    }
    // Everything drawn from the allocator is destructed before Problems is read, so that memory
    // still held at that point really is a leak.
    ZelkaLogStatsDestruct(&copy);
    ZelkaLogDataStatsDestruct(&d);
    ZelkaLogStatsDestruct(&source);
    EXPECT_EQ(fa.Problems(), "") << failAt;
  }
}

TEST(ZelkaRecordsTest, AssignThatRunsOutOfMemoryLeavesFieldsEmptyAndLeaksNothing) {
  // The target's storage is too small for the source's elements, so the
  // array and each text need new storage from the target's allocator.
  for (JexSizeT failAt = 1; failAt <= 12; ++failAt) {
    // Only the target uses the failing allocator. The source and the element take the normal one,
    // so a planned failure can only strike the target's own storage.
    JexTestFailingAllocator fa;
    ZelkaLogStats source, target;
    ZelkaLogStatsConstructDefault(&source, JexMemoryGetAllocator());
    ZelkaLogStatsConstructDefault(&target, fa);
    ZelkaLogDataStats d;
    ZelkaLogDataStatsConstructDefault(&d, JexMemoryGetAllocator());
    ASSERT_NE(JexStringAssignCStr(&d.name, "a key long enough to need storage"), nullptr);
    const ZelkaLogDataStats* items[3] = {&d, &d, &d};
    ZelkaLogStatsSetlogErrorDataStatsNative(&source, items, 3);
    ZelkaLogStatsSetlogWarningDataStatsNative(&source, items, 1);
    fa.FailAt(failAt);
    EXPECT_EQ(ZelkaLogStatsAssign(&target, &source), &target);
    JexSizeT errors = JexVectorGetSize(&target.logErrorDataStats);
    // As with the copy, a failed assignment leaves no partial list: all three elements or none.
    EXPECT_TRUE(errors == 0 || errors == 3) << failAt;
    ZelkaLogStatsDestruct(&target);
    ZelkaLogDataStatsDestruct(&d);
    ZelkaLogStatsDestruct(&source);
    EXPECT_EQ(fa.Problems(), "") << failAt;
  }
}

// A format field: a value that is not a media format leaves the field, its
// copy and its assignment as they were, with a logged reason. Other scalar
// fields are skipped.
template <typename T, typename Rec>
void CheckFormatField(const std::string& setter, Rec* (*construct)(), Rec* (*copy)(const Rec*),
                      void (*destruct)(Rec*), void (*set)(Rec*, T), T (*get)(const Rec*),
                      int* fields) {
  // The body is compiled only for media format fields. For any other type the function does
  // nothing and leaves the counter alone, so the table can pass every scalar field through it.
  if constexpr (std::is_same_v<T, ZelkaMediaFormat>) {
    ++*fields;
    Rec* r = construct();
    set(r, ZELKA_MEDIAFORMAT_NV12);
    // The field holds NV12 beforehand, so a refused value must leave NV12 in place, and a fall
    // back to the default would fail too. The list includes a negative number and both ends of the
    // 32-bit range.
    for (int32_t bad : {31, 32, -1, INT32_MIN, INT32_MAX}) {
      // A new capture for each value, so the comparison below expects exactly one line, such as
      // "31 is not a ZelkaMediaFormat value" after the setter's name.
      JexTestLogCapture log(kApiErrors);
      // Any integer, as a C application may hand in (never held in an
      // enumeration variable here: loading one would be the fault itself).
      set(r, static_cast<ZelkaMediaFormat>(bad));
      EXPECT_EQ(log.Messages(), std::vector<std::string>{setter + ": " + std::to_string(bad) +
                                                         " is not a ZelkaMediaFormat value"});
      EXPECT_EQ(get(r), ZELKA_MEDIAFORMAT_NV12) << setter << " " << bad;
    }
    set(r, ZELKA_MEDIAFORMAT_Y8);  // the last value is one
    Rec* c = copy(r);
    EXPECT_EQ(get(c), ZELKA_MEDIAFORMAT_Y8) << setter;
    destruct(c);
    destruct(r);
  }
}

TEST(ZelkaRecordsTest, FormatOutsideTheEnumerationIsRefused) {
  int fields = 0;
#define ZELKA_RECORD(R)
#define ZELKA_RECORD_END(R)
#define ZELKA_FIELD_TEXT(R, f)
#define ZELKA_FIELD_NESTED(R, f, N)
#define ZELKA_FIELD_ARRAY(R, f, N)
#define ZELKA_FIELD_TEXTS(R, f)
#define ZELKA_FIELD_VALUES(R, f, kind, E)
// The setter's name is built as text from the same parts as the function itself, because the
// logged reason begins with that name and is compared word for word.
#define ZELKA_FIELD_SCALAR(R, f, kind, ctype, def)                                            \
  CheckFormatField<ctype, R>(#R "Set" #f "Native", &R##ConstructDefaultNative,                \
                             &R##ConstructCopyNative, &R##DestructNative, &R##Set##f##Native, \
                             &R##Get##f##Native, &fields);
#include "zelkaclient/recordfields_gen.inc"
#undef ZELKA_RECORD
#undef ZELKA_RECORD_END
#undef ZELKA_FIELD_TEXT
#undef ZELKA_FIELD_SCALAR
#undef ZELKA_FIELD_NESTED
#undef ZELKA_FIELD_ARRAY
#undef ZELKA_FIELD_TEXTS
#undef ZELKA_FIELD_VALUES
  // Matches the five records in kNonZeroDefaults that have a format. Without this count the test
  // would pass without checking anything if the fields' type in the table no longer were
  // ZelkaMediaFormat.
  EXPECT_EQ(fields, 5);
}

TEST(ZelkaRecordsTest, ArraySetWithANegativeCountChangesNothing) {
  ZelkaLogStats* log = ZelkaLogStatsConstructDefaultNative();
  SetErrors(log, {"a", "b"});
  ZelkaLogDataStats* d = LogData("c", 1);
  const ZelkaLogDataStats* items[1] = {d};
  {
    JexTestLogCapture capture(kApiErrors);
    // The array itself is valid and holds one record, so the count alone is the reason for the
    // refusal. The line logged must name the function and the count given.
    ZelkaLogStatsSetlogErrorDataStatsNative(log, items, -1);
    EXPECT_EQ(
        capture.Messages(),
        std::vector<std::string>{"ZelkaLogStatsSetlogErrorDataStatsNative: negative count -1"});
  }
  EXPECT_EQ(Names(log), (std::vector<std::string>{"a", "b"}));
  // The test still owns this record, as it would after a set that succeeded.
  ZelkaLogDataStatsDestructNative(d);
  ZelkaLogStatsDestructNative(log);
}

TEST(ZelkaRecordsTest, ArrayFreeWithANegativeCountFreesTheArray) {
  ZelkaLogStats* log = ZelkaLogStatsConstructDefaultNative();
  SetErrors(log, {"a", "b"});
  JexSizeT count = 0;
  const ZelkaLogDataStats** array = ZelkaLogStatsGetlogErrorDataStatsArrayNative(
      ZelkaLogStatsGetlogErrorDataStatsNative(log), &count);
  ASSERT_EQ(count, 2u);
  // Set up after the list was built and exported, so only the line from the free call is expected
  // in it.
  JexTestLogCapture capture(kApiErrors);
  // Freed whole (the sanitizer build's leak check fails the test otherwise).
  ZelkaLogStatsFreelogErrorDataStatsArrayNative(array, -5);
  // The 2 in the message is the array's real number of entries, not something taken from the
  // argument, which was -5.
  EXPECT_EQ(
      capture.Messages(),
      std::vector<std::string>{
          "ZelkaLogStatsFreelogErrorDataStatsArrayNative: count -5 for an array of 2 entries; freed whole"});
  ZelkaLogStatsDestructNative(log);
}

TEST(ZelkaRecordsTest, NetworkInterfaceRecordFromValues) {
  // The record lives on the stack and is built in place from its values with an explicit
  // allocator. It is therefore ended with Destruct, the counterpart used for such records
  // throughout, and not with DestructNative, which goes with the Native constructors.
  ZelkaNetworkInterfaceStats record;
  ASSERT_EQ(
      ZelkaNetworkInterfaceStatsConstruct(&record, "eth0", "WIRED", true, JexMemoryGetAllocator()),
      &record);
  EXPECT_STREQ(ZelkaNetworkInterfaceStatsGetnameNative(&record), "eth0");
  EXPECT_STREQ(ZelkaNetworkInterfaceStatsGettypeNative(&record), "WIRED");
  EXPECT_TRUE(ZelkaNetworkInterfaceStatsGetisUpNative(&record));
  ZelkaNetworkInterfaceStatsDestruct(&record);
}

TEST(ZelkaRecordsTest, PropertyRecordExports) {
  ZelkaProperty* p = ZelkaPropertyConstructDefaultNative();
  EXPECT_STREQ(ZelkaPropertyGetnameNative(p), "");
  ZelkaPropertySetnameNative(p, "ApplicationName");
  ZelkaPropertySetvalueNative(p, "Demo");
  ZelkaProperty* q = ZelkaPropertyConstructCopyNative(p);
  // Renaming the original after the copy shows that the two do not share their text: the copy must
  // still read "ApplicationName".
  ZelkaPropertySetnameNative(p, "Other");
  EXPECT_STREQ(ZelkaPropertyGetnameNative(q), "ApplicationName");
  EXPECT_STREQ(ZelkaPropertyGetvalueNative(q), "Demo");
  ZelkaPropertyDestructNative(p);
  ZelkaPropertyDestructNative(q);
}

}  // namespace

}  // namespace records_test
