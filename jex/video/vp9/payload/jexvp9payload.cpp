// The JexVp9Common and JexVp9Payload modules and the "preVP9" parameter
// handler.
#include "jex/video/vp9/payload/jexvp9payload.h"

#include <string.h>

#include "jex/os/jexos.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/video/payload/jexvideopackettracker.h"

namespace {

// Starts and stops the common and payload modules through counted tables, keeps their log
// categories, and gives the media plug-in manager a "preVP9" handler that tells codecs apart by
// profile. The functions with a trailing underscore are the single steps the tables run; those
// without it pair a table with its counter. Starting the payload module runs the common start as
// one of its entries. The categories are invalid until their step has run and again after its
// undo.
const char kGroups[] = "Codec,Video,VP9";

JexLogCategory g_commonCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory g_payloadCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory g_trackerCategory = JEX_LOGCATEGORY_INVALID;
int32_t g_commonCount = 0;
int32_t g_payloadCount = 0;

// Order matters: JexLog stands before JexVp9Common, whose step registers a log category. The
// plug-in entry has no undo, so its handler stays registered after a stop.
const JexInitTableEntry kCommonTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexLogInitialize, JexLogUninitialize, "JexLog"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexMediaTransportInitialize, JexMediaTransportUninitialize, "JexMediaTransport"},
    {JexVp9CommonInitialize_, JexVp9CommonUninitialize_, "JexVp9Common"},
    {JexVp9MediaPlugInInitialize_, nullptr, "JexVp9MediaPlugIn"},
};

// Has no JexLog entry of its own; logging comes up through JexVp9CommonInitialize, ahead of the
// two steps that fail without a log category.
const JexInitTableEntry kPayloadTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexVideoPacketTrackerInitialize, JexVideoPacketTrackerUninitialize, "JexVideoPacketTracker"},
    {JexVp9CommonInitialize, JexVp9CommonUninitialize, "JexVp9Common"},
    {JexVp9PayloadInitialize_, JexVp9PayloadUninitialize_, "JexVp9Payload"},
    {JexVp9PacketTrackerInitialize_, JexVp9PacketTrackerUninitialize_, "JexVp9PacketTracker"},
};

// Fills the reserved handler entries, so that a call through them does nothing.
void NoOp_(void) {}

const JexMediaCodecHandler kPreVp9Handler = {.compare = &JexVp9MediaPlugInCompare,
                                             .reserved1 = &NoOp_,
                                             .reserved2 = &NoOp_,
                                             .print = &JexVp9MediaPlugInDescribe};

// The codec's "profile-id", or "0" when it has none.
const char* ProfileId(const JexMediaCodec* codec, JexSizeT* length) {
  JexString key;
  JexStringWrapCStrLen(&key, "profile-id", 10, nullptr);
  // The lookup takes a non-const map, hence the cast; nothing is inserted here.
  auto* map = const_cast<JexMap<JexString, JexString>*>(&codec->parameters);
  auto* node = JexMapStringStringFind(map, &key);
  if (node == JexMapStringStringEnd(map)) {
    *length = 1;
    return "0";
  }
  *length = node->value.length;
  return JexStringGetCStr(&node->value);
}

}  // namespace

// A codec without a profile equals one that states "0". The strings only wrap the values, with no
// allocator, for the length of the call, and are compared as text rather than as numbers.
int32_t JexVp9MediaPlugInCompare(const JexMediaCodec* a, const JexMediaCodec* b) {
  JexSizeT na, nb;
  const char* va = ProfileId(a, &na);
  const char* vb = ProfileId(b, &nb);
  JexString sa, sb;
  JexStringWrapCStrLen(&sa, va, na, nullptr);
  JexStringWrapCStrLen(&sb, vb, nb, nullptr);
  return JexStringCompare(&sa, &sb);
}

// Appends to what text already holds: "/profile=2" for profile 2, "/profile=0" when none is given.
void JexVp9MediaPlugInDescribe(const JexMediaCodec* codec, JexString* text) {
  JexSizeT n;
  const char* value = ProfileId(codec, &n);
  JexStringAppendCStr(text, "/profile=");
  JexStringAppendCStrLen(text, value, n);
}

// Succeeds even if no category could be had, unlike the payload and tracker steps, whose start
// fails then.
bool JexVp9CommonInitialize_(void) {
  if (g_commonCategory == JEX_LOGCATEGORY_INVALID)
    g_commonCategory = JexLogRegisterCategoryWithGroups(
        "JexVp9Common", "Vp9 high-level syntax related log", kGroups);
  return true;
}

void JexVp9CommonUninitialize_(void) { g_commonCategory = JEX_LOGCATEGORY_INVALID; }

bool JexVp9MediaPlugInInitialize_(void) {
  // A second registration (the name is kept from an earlier start) leaves
  // the same static table in place.
  JexMediaPlugInManagerRegister(JexMediaPlugInManagerGet(), "preVP9", &kPreVp9Handler);
  return true;
}

bool JexVp9PayloadInitialize_(void) {
  g_payloadCategory =
      JexLogRegisterCategoryWithGroups("JexVp9Payload", "VP9 Payload Formatting", kGroups);
  return g_payloadCategory != JEX_LOGCATEGORY_INVALID;
}

void JexVp9PayloadUninitialize_(void) { g_payloadCategory = JEX_LOGCATEGORY_INVALID; }

bool JexVp9PacketTrackerInitialize_(void) {
  g_trackerCategory = JexLogRegisterCategoryWithGroups(
      "JexVp9PacketTracker", "State of received and non-received packets in a VP9 RTP stream",
      kGroups);
  return g_trackerCategory != JEX_LOGCATEGORY_INVALID;
}

// From here on the tracker's own Category() finds the category by name again.
void JexVp9PacketTrackerUninitialize_(void) { g_trackerCategory = JEX_LOGCATEGORY_INVALID; }

// Each start needs its matching JexVp9CommonUninitialize, as both work on the same counter.
bool JexVp9CommonInitialize(void) {
  return JexInitTableInitializeCounted(kCommonTable, JEX_INITTABLE_COUNT(kCommonTable),
                                       &g_commonCount);
}

void JexVp9CommonUninitialize(void) {
  JexInitTableUninitializeCounted(kCommonTable, JEX_INITTABLE_COUNT(kCommonTable), &g_commonCount);
}

bool JexVp9PayloadInitialize(void) {
  return JexInitTableInitializeCounted(kPayloadTable, JEX_INITTABLE_COUNT(kPayloadTable),
                                       &g_payloadCount);
}

void JexVp9PayloadUninitialize(void) {
  JexInitTableUninitializeCounted(kPayloadTable, JEX_INITTABLE_COUNT(kPayloadTable),
                                  &g_payloadCount);
}

JexLogCategory JexVp9CommonGetLogCategory(void) { return g_commonCategory; }
// The fallback does not store the category; only JexVp9PayloadInitialize_ sets it.
JexLogCategory JexVp9PayloadGetLogCategory(void) {
  // Lines logged before the module starts still carry the category.
  if (g_payloadCategory == JEX_LOGCATEGORY_INVALID)
    return JexLogRegisterCategoryWithGroups("JexVp9Payload", "VP9 Payload Formatting", kGroups);
  return g_payloadCategory;
}
// Can return the invalid category before the start; the tracker checks for that itself.
JexLogCategory JexVp9PacketTrackerGetLogCategory(void) { return g_trackerCategory; }
