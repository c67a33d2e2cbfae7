/*
 * Runs the conference data module: it writes and parses message documents, starts and stops the
 * module, and owns the store that received notifications update. JexCsConfDataInitialize walks
 * kTable, whose last entry registers the log category and parses the version held in the
 * file-level variables. A store is built with one allocator for its four tables; each notification
 * then passes through cameras, recorders, routers and participants in turn, adding to one shared
 * result message. The remaining functions translate between status texts, flag words, version
 * texts and their numbers.
 */
#include "jex/conferenceserver/confdata/jexcsconfdata.h"

#include "jex/scel/jexscel.h"
#include "jex/xml/jexxsdparser.h"

// Distinct from JexCsConfDataModuleGetLogCategory below, which returns the category that
// ModuleStart_ registers for this module.
JexLogCategory JexCsConfDataGetLogCategory(void) { return JexScelGetLogCategory(); }

bool JexCsConfDataParserMessageEncodeRoot(const JexCsConfDataParserMessage* message, int shortNames,
                                          JexString* output) {
  return JexCsConfDataParserMessageWrite(message, "ConfDataMessage", "",
                                         JEX_CSCONFDATAPARSER_NAMESPACE,
                                         JEX_CSCONFDATAPARSER_NAMESPACE, shortNames, output);
}

JexCsConfDataParserMessage* JexCsConfDataParserMessageCreateFromXml(const char* text,
                                                                    JexSizeT length,
                                                                    JexAllocator* allocator) {
  // The root element descriptor passed here decides which document the parser accepts.
  return JexXsdParseHandle(text, length, JexCsConfDataParserGetRootElement(), 0, allocator);
}

void JexCsConfDataParserMessageDelete(JexCsConfDataParserMessage* message) {
  if (message == nullptr) return;
  // The storage came from the allocator the message was built with.
  JexAllocator* allocator = message->allocator;
  // Releases only this handle's hold on the records, which other handles may still share. The
  // allocator had to be read first because the field lies inside the handle being destructed.
  JexSharedPtrDestruct(message);
  // A handle without an allocator is released, but its block is left alone. The size given back is
  // that of the handle, not of the records it referred to.
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, message, sizeof(*message));
}

// Each gives the empty list of its type, as the table setters build it.
JexCsConfDataParserCameraListType* JexCsConfDataParserCameraListTypeConstructDefaultInternal_(
    JexCsConfDataParserCameraListType* h, JexAllocator* allocator) {
  return JexCsConfDataParserCameraListTypeConstructDefault(h, allocator);
}

JexCsConfDataParserRecorderListType* JexCsConfDataParserRecorderListTypeConstructDefaultInternal_(
    JexCsConfDataParserRecorderListType* h, JexAllocator* allocator) {
  return JexCsConfDataParserRecorderListTypeConstructDefault(h, allocator);
}

JexCsConfDataParserParticipantListType*
JexCsConfDataParserParticipantListTypeConstructDefaultInternal_(
    JexCsConfDataParserParticipantListType* h, JexAllocator* allocator) {
  return JexCsConfDataParserParticipantListTypeConstructDefault(h, allocator);
}

JexCsConfDataParserRouterListType* JexCsConfDataParserRouterListTypeConstructDefaultInternal_(
    JexCsConfDataParserRouterListType* h, JexAllocator* allocator) {
  return JexCsConfDataParserRouterListTypeConstructDefault(h, allocator);
}

// ---------------------------------------------------------------------------
// The module, the store and the small functions.

#include <stdlib.h>
#include <string.h>

#include "jex/conferenceserver/confdata/jexcsconfdata_impl.h"
#include "jex/transport/tls/jexcsutils.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
int32_t g_counter = 0;
// Successful starts not yet matched by a stop; g_version holds a string only while this is above
// zero.
int32_t g_starts = 0;
JexString g_version;
unsigned g_versionNumbers[4];
// Null selects the default memory allocator, see JexCsConfDataGetAllocator_.
JexAllocator* g_allocator = nullptr;

// Only the start that moves the count from 0 to 1 does any work; later ones just add to it.
bool ModuleStart_(void) {
  if (g_starts++ > 0) return true;
  g_category = JexLogRegisterCategory("JexCsConfData", "Conference Data");
  if (!JexCsConfDataConstructVersion(&g_version, JEX_CSCONFDATA_VERSION, g_versionNumbers)) {
    // Back to zero so that the next start tries again instead of taking the early return, and so
    // that a stop does not destruct a string that was never kept.
    g_starts = 0;
    return false;
  }
  return true;
}

// Mirrors ModuleStart_: after two starts the first stop lowers the count to 1 and keeps g_version,
// and the second destructs it. A stop without a start does nothing.
void ModuleStop_(void) {
  if (g_starts == 0) return;
  if (--g_starts > 0) return;
  JexStringDestruct(&g_version);
}

// The module's own pair is listed after the libraries, since ModuleStart_ already needs logging
// and strings.
const JexInitTableEntry kTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexXmlInitialize, &JexXmlUninitialize, "JexXml"},
    {&JexCsUtilsInitialize, &JexCsUtilsUninitialize, "JexCsUtils"},
    {&ModuleStart_, &ModuleStop_, "JexCsConfData"},
};

// The recorder table begins with the camera table's members, so the camera
// table's destruct frees its maps.
static_assert(offsetof(JexCsConfDataRecorderTable, focusIdIndex) == offsetof(JexCsConfDataCameraTable, focusIdIndex));
// With the check above this pins the shared part of both layouts: three maps, then the allocator.
// A member added before allocator in just one struct would break the cast below; the recorder
// counters come after it and may differ.
static_assert(offsetof(JexCsConfDataRecorderTable, allocator) == offsetof(JexCsConfDataCameraTable, allocator));
// Used for destructing only. Clearing goes through JexCsConfDataRecorderDataClear, because the
// entries are of another type and the recorder table also keeps counters.
JexCsConfDataCameraTable* RecorderMaps(JexCsConfDataRecorderTable* table) {
  return reinterpret_cast<JexCsConfDataCameraTable*>(table);
}

}  // namespace

JexLogCategory JexCsConfDataModuleGetLogCategory(void) { return g_category; }

JexAllocator* JexCsConfDataGetAllocator_(void) {
  return g_allocator != nullptr ? g_allocator : JexMemoryGetAllocator();
}
// JexCsConfDataConstruct reads this once per store, so it has to be set before the store is built.
void JexCsConfDataSetAllocator_(JexAllocator* allocator) { g_allocator = allocator; }

bool JexCsConfDataInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

void JexCsConfDataUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
  g_category = JEX_LOGCATEGORY_INVALID;
}

JexCsConfData* JexCsConfDataConstruct(JexCsConfData* store) {
  if (store == nullptr) return nullptr;
  // Fetched once so that all four tables get the same allocator.
  JexAllocator* a = JexCsConfDataGetAllocator_();
  if (JexCsConfDataCameraDataConstruct(&store->cameras, a) == nullptr) return nullptr;
  if (JexCsConfDataRecorderDataConstruct(&store->recorders, a) == nullptr) goto undoCameras;
  if (JexCsConfDataRouterDataConstruct(&store->routers, a) == nullptr) goto undoRecorders;
  if (JexCsConfDataParticipantDataConstruct(&store->participants, a) == nullptr) goto undoRouters;
  return store;
// The labels fall through and undo in reverse order. If the routers fail, control enters at
// undoRecorders and frees the recorder maps, then the camera table; the routers' own construct has
// nothing to undo here.
undoRouters:
  JexCsConfDataRouterDataDestruct(&store->routers);
undoRecorders:
  JexCsConfDataCameraDataDestruct(RecorderMaps(&store->recorders));
undoCameras:
  JexCsConfDataCameraDataDestruct(&store->cameras);
  return nullptr;
}

void JexCsConfDataDestruct(JexCsConfData* store) {
  if (store == nullptr) return;
  // Entries must go first: the destruct calls free the maps, not the cameras or recorders filed in
  // them.
  JexCsConfDataClear(store);
  JexCsConfDataCameraDataDestruct(&store->cameras);
  JexCsConfDataCameraDataDestruct(RecorderMaps(&store->recorders));
  JexCsConfDataRouterDataDestruct(&store->routers);
  JexCsConfDataParticipantDataDestruct(&store->participants);
}

void JexCsConfDataClear(JexCsConfData* store) {
  if (store == nullptr) return;
  JexCsConfDataCameraDataClear(&store->cameras);
  JexCsConfDataRecorderDataClear(&store->recorders);
  JexCsConfDataRouterDataClear(&store->routers);
  JexCsConfDataParticipantDataClear(&store->participants);
}

bool JexCsConfDataRecvdNotify(JexCsConfData* store, const JexCsConfDataMessage* message,
                              const JexString* focusId, const JexString* focusData,
                              JexCsConfDataMessage* resultMessage, bool* changed) {
  if (store == nullptr || message == nullptr || resultMessage == nullptr || changed == nullptr) return false;
  *changed = false;
  // The four calls share resultMessage and changed, which is why changed is reset once above and
  // not between tables. A failure is only logged, so the caller cannot learn of it from the return
  // value.
  if (!JexCsConfDataCameraDataRecvdNotify(&store->cameras, message, focusId, focusData, resultMessage, changed)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataRecvdNotify: CameraDataRecvdNotify failed.");
  }
  if (!JexCsConfDataRecorderDataRecvdNotify(&store->recorders, message, focusId, focusData, resultMessage, changed)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataRecvdNotify: RecorderDataRecvdNotify failed.");
  }
  if (!JexCsConfDataRouterDataRecvdNotify(&store->routers, message, focusId, focusData, resultMessage, changed)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataRecvdNotify: RouterDataRecvdNotify failed.");
  }
  if (!JexCsConfDataParticipantDataRecvdNotify(&store->participants, message, focusId, focusData, resultMessage,
                                               changed)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataRecvdNotify: ParticipantDataRecvdNotify failed.");
  }
  return true;
}

namespace {
// Indexed by the JexCsConfDataCameraStatus numbers, so the order must match that enum.
const char* const kCameraStatusTexts[] = {"", "Ready", "Privacy", "Locked", "Error", "Unknown"};
}  // namespace

JexString* JexCsConfDataCameraStatusConstructString(JexString* out, int status, JexAllocator* allocator) {
  if (out == nullptr || allocator == nullptr) return nullptr;
  // The range test guards the array index: 2 gives "Privacy", while -1 and 6 both give "Unknown".
  const char* text = status >= 0 && status <= 5 ? kCameraStatusTexts[status] : "Unknown";
  return JexStringConstructCStr(out, text, allocator);
}

int JexCsConfDataCameraStatusFromString(const JexString* text) {
  if (text == nullptr || JexStringIsEmpty(text)) return JEX_CSCONFDATA_CAMERASTATUS_NONE;
  // Stops before index 5 because "Unknown" reaches the same result as any unmatched text. The
  // match is exact, so "ready" gives 5.
  for (int i = 1; i <= 4; ++i) {
    if (JexStringEqualCStr(text, kCameraStatusTexts[i])) return i;
  }
  return JEX_CSCONFDATA_CAMERASTATUS_UNKNOWN;
}

bool JexCsConfDataAppendWord(JexString* s, const char* word) {
  if (s == nullptr || word == nullptr) return false;
  // The separator goes in only between words: "Pan" then "Tilt" gives "Pan Tilt". If the word's
  // append fails afterwards, the space stays in s.
  if (!JexStringIsEmpty(s) && JexStringAppendChar(s, ' ') == nullptr) return false;
  return JexStringAppendCStr(s, word) != nullptr;
}

bool JexCsConfDataParseVersion(const JexString* text, unsigned* first, unsigned* second, unsigned* third,
                               unsigned* fourth) {
  if (text == nullptr) return false;
  unsigned* outputs[4] = {first, second, third, fourth};
  // Parts that the text lacks therefore read as 0: "2.5" gives 2, 5, 0, 0.
  for (unsigned* output : outputs) {
    if (output != nullptr) *output = 0;
  }
  const char* p = JexStringGetCStr(text);
  const char* end = p + JexStringGetLength(text);
  // Reads four parts at most: in "1.2.3.4.5" the last part is ignored and the result is still
  // true. "7..3" stops at its empty second part and gives 7, 0, 0, 0.
  for (int part = 0; part < 4; ++part) {
    const char* dot = static_cast<const char*>(memchr(p, '.', (size_t)(end - p)));
    const char* partEnd = dot == nullptr ? end : dot;
    if (partEnd == p) return part > 0;  // empty part: only the first one is an error
    // strtoul stops at the first non-digit; the part's own end bounds it
    // because the text is NUL-terminated or continues with a dot.
    if (outputs[part] != nullptr) *outputs[part] = (unsigned)strtoul(p, nullptr, 10);
    if (dot == nullptr) return true;
    p = dot + 1;
  }
  return true;
}

uint32_t JexCsConfDataWordFlags(const JexString* text, const char* const* names, const uint32_t* flags,
                                JexSizeT count, uint32_t other) {
  if (text == nullptr || JexStringIsEmpty(text)) return 0;
  uint32_t result = 0;
  const char* p = JexStringGetCStr(text);
  const char* end = p + JexStringGetLength(text);
  while (p < end) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const char* wordEnd = p;
    while (wordEnd < end && *wordEnd != ' ') ++wordEnd;
    size_t n = (size_t)(wordEnd - p);
    // Stands unless a name matches below.
    uint32_t flag = other;
    for (JexSizeT i = 0; i < count; ++i) {
      // The length test keeps memcmp inside the name and makes this a prefix match: "Rec" matches
      // "Recording", but the longer "Recordings" does not. The first match wins, so the order of
      // names decides when a word begins several.
      if (n <= strlen(names[i]) && memcmp(p, names[i], n) == 0) {
        flag = flags[i];
        break;
      }
    }
    // Repeated words add nothing; words with flags 0x2 and 0x8 together give 0xA.
    result |= flag;
    p = wordEnd;
  }
  return result;
}

bool JexCsConfDataConstructVersion(JexString* version, const char* text, unsigned* numbers) {
  if (version == nullptr || text == nullptr) return false;
  if (JexStringConstructCStr(version, text, JexMemoryGetAllocator()) == nullptr) return false;
  unsigned ignored[4];
  // A caller's array must have room for four numbers.
  unsigned* n = numbers != nullptr ? numbers : ignored;
  if (!JexCsConfDataParseVersion(version, &n[0], &n[1], &n[2], &n[3])) {
    // The caller must not destruct version after a false return. The numbers may already have been
    // set to 0 by then.
    JexStringDestruct(version);
    return false;
  }
  return true;
}
