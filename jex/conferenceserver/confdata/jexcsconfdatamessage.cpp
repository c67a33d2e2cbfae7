/*
 * Builds, reads and serialises conference data messages that carry up to one table each of
 * cameras, recorders, participants and routers. A caller fills a vector of item handles through
 * the list-add functions, wraps it into a message with an add-table function and encodes the
 * message to XML. On the receiving side the message is created from XML, a get-table function
 * yields the item vector and the list-info functions pick items apart by index. The table
 * functions share one implementation driven by constant TableKind descriptors, so the kinds differ
 * in data and not in logic. Items and tables sit behind two-level shared handles, and a presence
 * bit mask in the content record tells which optional members are set. Pointers handed out by the
 * getters refer into those records, so they last no longer than the records do.
 */
#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/conferenceserver/confdata/jexcsconfdata_impl.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexxsdparser.h"

namespace {

// The content record behind a two-level handle, or null for an empty
// handle. Every type record starts with its content handle.
template <typename Record, typename Content>
Content* ContentOf(const JexSharedPtr* h) {
  // A null handle, an empty handle and a record whose inner handle is empty all end in null, so
  // callers need a single check for the three cases.
  if (h == nullptr) return nullptr;
  const Record* record = static_cast<const Record*>(JexSharedPtrGet(h));
  if (record == nullptr) return nullptr;
  // The cast is unchecked: Record and Content must be the pair that the handle was built with. The
  // result is writable even though the handle is const, because the constness covers the handle
  // and not what it refers to.
  return static_cast<Content*>(JexSharedPtrGet(&record->content));
}

// A message is itself such a two-level handle, so its fields are reached in the same way as those
// of an item or a table.
JexCsConfDataParserMessageContentRecord* MessageContent(const JexCsConfDataMessage* msg) {
  return ContentOf<JexCsConfDataParserMessageRecord, JexCsConfDataParserMessageContentRecord>(msg);
}

// One table kind: where it sits in the message and how its list is built.
struct TableKind {
  // The three words are used for log text alone; the choice of functions is made by the pointers
  // further down.
  const char* word;       // "Camera"
  const char* lowerWord;  // "camera"
  const char* listSetter;  // "Cameras"
  // Bit in the message content's presence mask that tells whether the table member below is set.
  uint32_t presence;
  // Pointer to member, so that one piece of code can address a different handle of the content
  // record for each kind.
  JexSharedPtr JexCsConfDataParserMessageContentRecord::*member;
  // Constructs an empty list; null means failure, and the handle must then not be destructed.
  JexSharedPtr* (*listConstruct)(JexSharedPtr*, JexAllocator*);
  // Sets the list's items and returns the address of the vector inside the list, or null on
  // failure. AddTable casts that address back to a vector, so a new kind's setter has to return
  // exactly this.
  void* (*listSet)(JexSharedPtr*, const JexVector<JexSharedPtr>*);
  // Constructs the table around a finished list; the bool becomes the table's Full flag.
  JexSharedPtr* (*tableConstruct)(JexSharedPtr*, bool, const JexSharedPtr*, JexAllocator*);
  // Stores the table in the message; null means failure.
  void* (*messageSet)(JexSharedPtr*, const JexSharedPtr*);
  // The update list's vector inside a list content record.
  const JexVector<JexSharedPtr>* (*listItems)(const JexSharedPtr* list);
};

// The member pointer is a template argument, not a parameter, so each instantiation has the plain
// signature that the listItems field expects.
template <typename ListRecord, typename ListContent, JexVector<JexSharedPtr> ListContent::*items>
const JexVector<JexSharedPtr>* ListItems(const JexSharedPtr* list) {
  ListContent* content = ContentOf<ListRecord, ListContent>(list);
  return content == nullptr ? nullptr : &(content->*items);
}

// Word, Items and PRESENCE are pasted into the generated parser's names: Camera with Cameras gives
// JexCsConfDataParserCameraListTypeSetCameras. A wrong spelling therefore fails to compile. The
// setters have return types of their own, so they go through lambdas without captures, which
// convert to function pointers and turn the result into void*.
#define JEX_CSCONFDATA_TABLE_KIND(Word, lower, Items, PRESENCE)                                     \
  TableKind {                                                                                       \
    #Word, #lower, #Items, JEX_CSCONFDATAPARSERMESSAGECONTENT_##PRESENCE,                          \
        &JexCsConfDataParserMessageContentRecord::Word##Table,                                      \
        &JexCsConfDataParser##Word##ListTypeConstructDefaultInternal_,                              \
        [](JexSharedPtr* h, const JexVector<JexSharedPtr>* v) -> void* {                            \
          return JexCsConfDataParser##Word##ListTypeSet##Items(h, v);                               \
        },                                                                                          \
        &JexCsConfDataParser##Word##TableTypeConstruct,                                             \
        [](JexSharedPtr* h, const JexSharedPtr* t) -> void* {                                       \
          return JexCsConfDataParserMessageSet##Word##Table(h, t);                                  \
        },                                                                                          \
        &ListItems<JexCsConfDataParser##Word##ListTypeRecord,                                       \
                   JexCsConfDataParser##Word##ListTypeContentRecord,                                \
                   &JexCsConfDataParser##Word##ListTypeContentRecord::Items>                        \
  }

// The kinds are constants with no state of their own. A further kind can use the shared functions
// if its table content starts like TableContentHead and its record starts with the content handle.
const TableKind kCameraKind = JEX_CSCONFDATA_TABLE_KIND(Camera, camera, Cameras, CAMERATABLE);
const TableKind kRecorderKind = JEX_CSCONFDATA_TABLE_KIND(Recorder, recorder, Recorders, RECORDERTABLE);
const TableKind kParticipantKind =
    JEX_CSCONFDATA_TABLE_KIND(Participant, participant, Participants, PARTICIPANTTABLE);
const TableKind kRouterKind = JEX_CSCONFDATA_TABLE_KIND(Router, router, Routers, ROUTERTABLE);

// Every table type's content record has the same first two members.
struct TableContentHead {
  // Flag given as full when the table was added; HasTable hands it back.
  bool Full;
  // Handle of the update list, not the items themselves. The kind's listItems function leads from
  // here to the vector.
  JexSharedPtr Updates;
};
// TableHead reads table contents through TableContentHead, whatever their real type. If Updates
// moved in the generated record, that read would hit the wrong bytes, so the build stops instead.
static_assert(offsetof(JexCsConfDataParserCameraTableTypeContentRecord, Updates) ==
              offsetof(TableContentHead, Updates));
// The same check for a second table type, since the generated records are declared separately.
static_assert(offsetof(JexCsConfDataParserRouterTableTypeContentRecord, Updates) ==
              offsetof(TableContentHead, Updates));

// The table handle of that kind in the message, or null when it has none.
const JexSharedPtr* FindTable(const JexCsConfDataMessage* msg, const TableKind& kind) {
  JexCsConfDataParserMessageContentRecord* content = MessageContent(msg);
  // The presence bit decides, not the state of the member handle, so an unset member is not looked
  // at.
  if (content == nullptr || (content->presence & kind.presence) == 0) return nullptr;
  return &(content->*kind.member);
}

// Casts to the camera record for every kind. This works because the content handle comes first in
// each type record and TableContentHead covers just the shared start of the contents; nothing
// beyond Updates may be read through the result.
const TableContentHead* TableHead(const JexSharedPtr* table) {
  return ContentOf<JexCsConfDataParserCameraTableTypeRecord, TableContentHead>(table);
}

// With take, the table takes items' elements (leaving it empty) instead of
// copying them.
bool AddTable(JexCsConfDataMessage* msg, bool full, const JexVector<JexSharedPtr>* items,
              const TableKind& kind, const char* function, JexVector<JexSharedPtr>* take = nullptr) {
  // Null arguments are refused without a log line, but an empty vector is not treated as an error.
  if (msg == nullptr || items == nullptr) return false;
  // A message holds one table of a kind at most: a second add is refused, also without a log line,
  // and leaves the first table as it was.
  if (FindTable(msg, kind) != nullptr) return false;
  JexAllocator* allocator = JexCsConfDataGetAllocator_();
  JexSharedPtr list;
  if (kind.listConstruct(&list, allocator) == nullptr) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, JexCsConfDataModuleGetLogCategory(), __FILE__, __LINE__,
                 function, "ConfDataMessageAdd%sTable failed - ConfDataParser%sListTypeConstructDefaultInternal_ failed.",
                 kind.word, kind.word);
    // Nothing has been constructed yet at this point, so there is nothing to release.
    return false;
  }
  // Names the step that failed, or stays null on success. The log branches at the end compare
  // against these literals, so the spelling must match in both places.
  const char* failed = nullptr;
  JexSharedPtr table;
  // Tells whether table was constructed, since the common cleanup below must not destruct a handle
  // that never was.
  bool tableBuilt = false;
  JexVector<JexSharedPtr> none;
  JexVectorSharedVoidPtrConstructDefault(&none, allocator);
  // When taking, the setter is run with an empty vector just to have the field set and to learn
  // its address. The swap that follows then moves the caller's elements in and gives the caller
  // the empty vector, with no handle copied one by one.
  void* field = kind.listSet(&list, take != nullptr ? &none : items);
  // The list is new and ours alone: its field may take the elements.
  if (field != nullptr && take != nullptr) JexVectorSharedVoidPtrSwap(static_cast<JexVector<JexSharedPtr>*>(field), take);
  JexVectorSharedVoidPtrDestruct(&none);
  // From here on a failure does not give taken elements back: they already belong to list, and the
  // caller's vector stays empty.
  if (field == nullptr) {
    failed = "ListTypeSet";
  } else if (kind.tableConstruct(&table, full, &list, allocator) == nullptr) {
    failed = "TableTypeConstruct";
  } else {
    // Set before the message is touched, so that a failing messageSet still gets the table
    // released.
    tableBuilt = true;
    if (kind.messageSet(msg, &table) == nullptr) failed = "MessageSet";
  }
  // Both local handles are released on success as well as on failure; what the message keeps does
  // not depend on them. The logging waits until after this, so the cleanup is written once.
  JexSharedPtrDestruct(&list);
  if (tableBuilt) JexSharedPtrDestruct(&table);
  if (failed == nullptr) return true;
  if (strcmp(failed, "ListTypeSet") == 0) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, JexCsConfDataModuleGetLogCategory(), __FILE__, __LINE__,
                 function, "ConfDataMessageAdd%sTable failed - ConfDataParser%sListTypeSet%s failed.",
                 kind.word, kind.word, kind.listSetter);
  } else if (strcmp(failed, "TableTypeConstruct") == 0) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, JexCsConfDataModuleGetLogCategory(), __FILE__, __LINE__,
                 function, "ConfDataMessageAdd%sTable failed - ConfDataParser%sTableTypeConstruct failed.",
                 kind.word, kind.word);
  } else {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, JexCsConfDataModuleGetLogCategory(), __FILE__, __LINE__,
                 function, "ConfDataMessageAdd%sTable failed - ConfDataParserMessageSet%sTable failed.",
                 kind.word, kind.word);
  }
  return false;
}

// Succeeds when the table exists and has content. The vector it hands out belongs to the message,
// so it must not be freed and is good as long as the message keeps that list.
bool GetTable(const JexCsConfDataMessage* msg, const JexVector<JexSharedPtr>** items,
              const TableKind& kind, const char* function) {
  if (msg == nullptr || items == nullptr) return false;
  const JexSharedPtr* table = FindTable(msg, kind);
  // A missing table is logged as an error here, whereas HasTable reports it quietly. Code that
  // merely wants to know whether a table is there should ask HasTable first.
  if (table == nullptr) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, JexCsConfDataModuleGetLogCategory(), __FILE__, __LINE__,
                 function, "ConfDataMessageGet%sTable failed - no %s table in message.", kind.word,
                 kind.lowerWord);
    return false;
  }
  const TableContentHead* head = TableHead(table);
  if (head == nullptr) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, JexCsConfDataModuleGetLogCategory(), __FILE__, __LINE__,
                 function, "ConfDataMessageGet%sTable failed - no update list in message.", kind.word);
    return false;
  }
  *items = kind.listItems(&head->Updates);
  return true;
}

// Returns whether the table is present. On false, full is left untouched, so a caller must not
// read it without checking the result.
bool HasTable(const JexCsConfDataMessage* msg, bool* full, const TableKind& kind) {
  const JexSharedPtr* table = FindTable(msg, kind);
  if (table == nullptr) return false;
  if (full != nullptr) {
    // A table without content still counts as present and is reported as not full.
    const TableContentHead* head = TableHead(table);
    *full = head != nullptr && head->Full;
  }
  return true;
}

// Appends a copy of the item handle; a full vector first doubles (to 2
// when it has no storage).
bool AppendItem(JexVector<JexSharedPtr>* items, const JexSharedPtr* item) {
  // Growth goes 0, 2, 4, 8 and so on: the third append finds size 2 equal to capacity 2 and
  // reserves 4. Doubling keeps the number of reallocations small for long lists.
  JexSizeT capacity = JexVectorGetCapacity(items);
  if (JexVectorGetSize(items) == capacity &&
      !JexVectorSharedVoidPtrReserve(items, capacity == 0 ? 2 : capacity * 2)) {
    return false;
  }
  // The item handle is read after the reserve, so it has to stay valid across it.
  return JexVectorSharedVoidPtrPushBack(items, item);
}

// Runs the setters of one new item; the item is released whatever happens.
template <typename Fill>
bool AddItem(JexVector<JexSharedPtr>* items, JexSharedPtr* item, Fill fill) {
  // The append is skipped when a setter failed, so a half-filled item does not reach the list. The
  // list holds its own copy of the handle, which is why the local one can be released in either
  // case.
  bool ok = fill(item) && AppendItem(items, item);
  JexSharedPtrDestruct(item);
  return ok;
}

// Each name array runs parallel to a value array below: NameOf indexes it by the numeric enum
// value and ValueOf by position. Inserting or reordering an entry means changing both arrays and
// keeping them in step with the enum's numbers.
const char* const kClientTypeNames[] = {"None", "Guest", "Recorder", "Legacy", "Control"};
const char* const kClearanceNames[] = {"None", "Owner", "Admin", "Moderator", "Operator"};
const char* const kJobNames[] = {"None", "Lecturer"};
// Static storage matters here: ValueOf returns pointers into these arrays, and the participant
// getter passes them on to its callers.
const JexCsConfDataClientType kClientTypeValues[] = {
    JEX_CSCONFDATA_CLIENTTYPE_NONE, JEX_CSCONFDATA_CLIENTTYPE_GUEST, JEX_CSCONFDATA_CLIENTTYPE_RECORDER,
    JEX_CSCONFDATA_CLIENTTYPE_LEGACY, JEX_CSCONFDATA_CLIENTTYPE_CONTROL};
const JexCsConfDataClearance kClearanceValues[] = {
    JEX_CSCONFDATA_CLEARANCE_NONE, JEX_CSCONFDATA_CLEARANCE_OWNER, JEX_CSCONFDATA_CLEARANCE_ADMIN,
    JEX_CSCONFDATA_CLEARANCE_MODERATOR, JEX_CSCONFDATA_CLEARANCE_OPERATOR};
const JexCsConfDataJob kJobValues[] = {JEX_CSCONFDATA_JOB_NONE, JEX_CSCONFDATA_JOB_LECTURER};

// The array size N is deduced, so the bound follows the array. With the five client type names, 2
// gives "Recorder", while 5 or -1 gives "Unknown".
template <JexSizeT N>
const char* NameOf(const char* const (&names)[N], int value) {
  return value >= 0 && (JexSizeT)value < N ? names[value] : "Unknown";
}

// Whether text is exactly name: the first differing byte ends it, which
// for these names is mostly the first.
inline bool IsText(const JexString* text, const char* name) {
  // A longer text fails inside the loop: "Guests" against "Guest" differs at index 5, where the
  // name has its terminator. A shorter one fails at the final test: "Gue" leaves name[3] at 's',
  // which is not zero. Case counts, so "guest" does not match either.
  JexSizeT i = 0;
  for (; i < text->length; ++i) {
    if (name[i] != text->text[i]) return false;
  }
  return name[i] == 0;
}

// The constant value whose name equals text exactly; the first (None) else.
template <typename T, JexSizeT N>
const T* ValueOf(const char* const (&names)[N], const T (&values)[N], const JexString* text) {
  // Unrecognised text cannot be told from "None" in the result. An out-of-range enum that was
  // written as "Unknown" therefore reads back as the None value.
  for (JexSizeT i = 0; i < N; ++i) {
    if (IsText(text, names[i])) return &values[i];
  }
  return &values[0];
}

// Turns a C string into a JexString argument. Callers here pass the result straight on and do not
// destruct it.
JexString Wrap(const char* text) {
  JexString s;
  JexStringWrapCStrLen(&s, text, strlen(text), JexCsConfDataGetAllocator_());
  return s;
}

}  // namespace

// The handle carries the allocator to free it with, so the caller need not know which one was
// used. Null is accepted and does nothing.
void JexXsdHandleDelete(JexXsdHandle* handle) {
  if (handle == nullptr) return;
  JexXsdParsedHandleFree(handle, handle->allocator);
}

// Constructs into storage that the caller provides and stamps the message with the module's
// version string. The message starts without any table; those are added afterwards.
JexCsConfDataMessage* JexCsConfDataMessageConstruct(JexCsConfDataMessage* msg, uint32_t messageId,
                                                    JexCsConfDataParserMessageTypes type) {
  if (msg == nullptr) return nullptr;
  return JexCsConfDataParserMessageConstruct(msg, Wrap(JEX_CSCONFDATA_VERSION), messageId, type,
                                             JexCsConfDataGetAllocator_());
}

// Null or zero-length input gives null without reaching the parser. Otherwise the parser's result
// is returned as it is.
JexCsConfDataMessage* JexCsConfDataMessageCreateFromXml(const char* xml, JexSizeT length) {
  if (xml == nullptr || length == 0) return nullptr;
  return JexCsConfDataParserMessageCreateFromXml(xml, length, JexCsConfDataGetAllocator_());
}

// Constructs out itself, so the caller passes storage that holds no live string. After success the
// caller has to destruct it; after a null result it must not, because the string was never
// constructed or is already destructed.
JexString* JexCsConfDataMessageEncodeToXml(JexString* out, const JexCsConfDataMessage* msg) {
  if (out == nullptr || msg == nullptr) return nullptr;
  if (JexStringConstructDefault(out, JexCsConfDataGetAllocator_()) == nullptr) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataMessageEncodeToXml failed - StringConstructDefault failed.");
    return nullptr;
  }
  if (!JexCsConfDataParserMessageEncodeRoot(msg, 0, out)) {
    // The encoder may have written part of the document before failing, so the string is dropped
    // as a whole.
    JexStringDestruct(out);
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataMessageEncodeToXml failed - ConfDataParserMessageEncodeRoot failed.");
    return nullptr;
  }
  return out;
}

// A null or empty message reports the Other type, which a caller cannot tell apart from a real
// message of that type.
JexCsConfDataParserMessageTypes JexCsConfDataMessageGetMessageType(const JexCsConfDataMessage* msg) {
  JexCsConfDataParserMessageContentRecord* content = MessageContent(msg);
  return content == nullptr ? JEX_CSCONFDATAPARSERMESSAGETYPES_Other : content->MessageType;
}

bool JexCsConfDataMessageAddCameraTable(JexCsConfDataMessage* msg, bool full, const JexVector<JexSharedPtr>* items) {
  return AddTable(msg, full, items, kCameraKind, __func__);
}
bool JexCsConfDataMessageAddRecorderTable(JexCsConfDataMessage* msg, bool full, const JexVector<JexSharedPtr>* items) {
  return AddTable(msg, full, items, kRecorderKind, __func__);
}
bool JexCsConfDataMessageAddParticipantTable(JexCsConfDataMessage* msg, bool full, const JexVector<JexSharedPtr>* items) {
  return AddTable(msg, full, items, kParticipantKind, __func__);
}
// Moves the items instead of copying them: the same vector is passed as source and as take, and it
// is empty afterwards. A refusal before the list is filled, such as for a second participant
// table, leaves it intact. Log lines carry the name of the add function.
bool JexCsConfDataMessageTakeParticipantTable(JexCsConfDataMessage* msg, bool full, JexVector<JexSharedPtr>* items) {
  return AddTable(msg, full, items, kParticipantKind, "JexCsConfDataMessageAddParticipantTable", items);
}
bool JexCsConfDataMessageAddRouterTable(JexCsConfDataMessage* msg, bool full, const JexVector<JexSharedPtr>* items) {
  return AddTable(msg, full, items, kRouterKind, __func__);
}
bool JexCsConfDataMessageGetCameraTable(const JexCsConfDataMessage* msg, const JexVector<JexSharedPtr>** items) {
  return GetTable(msg, items, kCameraKind, __func__);
}
bool JexCsConfDataMessageGetRecorderTable(const JexCsConfDataMessage* msg, const JexVector<JexSharedPtr>** items) {
  return GetTable(msg, items, kRecorderKind, __func__);
}
bool JexCsConfDataMessageGetParticipantTable(const JexCsConfDataMessage* msg, const JexVector<JexSharedPtr>** items) {
  return GetTable(msg, items, kParticipantKind, __func__);
}
bool JexCsConfDataMessageGetRouterTable(const JexCsConfDataMessage* msg, const JexVector<JexSharedPtr>** items) {
  return GetTable(msg, items, kRouterKind, __func__);
}
bool JexCsConfDataMessageHasCameraTable(const JexCsConfDataMessage* msg, bool* full) {
  return HasTable(msg, full, kCameraKind);
}
bool JexCsConfDataMessageHasRecorderTable(const JexCsConfDataMessage* msg, bool* full) {
  return HasTable(msg, full, kRecorderKind);
}
bool JexCsConfDataMessageHasParticipantTable(const JexCsConfDataMessage* msg, bool* full) {
  return HasTable(msg, full, kParticipantKind);
}
bool JexCsConfDataMessageHasRouterTable(const JexCsConfDataMessage* msg, bool* full) {
  return HasTable(msg, full, kRouterKind);
}

// Adds one camera to a list that is not yet part of a message. The two ids are required; each
// other pointer may be null, which leaves that field out of the item.
bool JexCsConfDataMessageCameraListAdd(JexVector<JexSharedPtr>* items, JexCsConfDataParserItemType infoType,
                                       const JexString* altId, const JexString* cameraId,
                                       const JexString* cameraName, const JexString* cameraType,
                                       const JexString* cameraControl, const JexString* cameraSource,
                                       const JexString* cameraStatus, const JexString* participantUri,
                                       const JexVector<JexSharedPtr>* presets) {
  if (items == nullptr || altId == nullptr || cameraId == nullptr) return false;
  JexSharedPtr item;
  // A failed construct returns directly, since AddItem would destruct an item that does not exist.
  if (JexCsConfDataParserCameraTypeConstruct(&item, infoType, *altId, *cameraId,
                                             JexCsConfDataGetAllocator_()) == nullptr) {
    return false;
  }
  // The chain stops at the first setter that fails, and AddItem then discards the item. An empty
  // participant URI counts as not given, while the other strings are set even when empty.
  return AddItem(items, &item, [&](JexSharedPtr* h) {
    return (cameraName == nullptr || JexCsConfDataParserCameraTypeSetCameraName(h, *cameraName)) &&
           (cameraType == nullptr || JexCsConfDataParserCameraTypeSetCameraType(h, *cameraType)) &&
           (cameraControl == nullptr || JexCsConfDataParserCameraTypeSetCameraControl(h, *cameraControl)) &&
           (cameraSource == nullptr || JexCsConfDataParserCameraTypeSetCameraSource(h, *cameraSource)) &&
           (cameraStatus == nullptr || JexCsConfDataParserCameraTypeSetCameraStatus(h, *cameraStatus)) &&
           (participantUri == nullptr || JexStringIsEmpty(participantUri) ||
            JexCsConfDataParserCameraTypeSetParticipantUri(h, *participantUri)) &&
           (presets == nullptr || JexCsConfDataParserCameraTypeSetCameraPresets(h, presets));
  });
}

// Works like the camera version, without presets: null leaves a field out, and so does an empty
// participant URI.
bool JexCsConfDataMessageRecorderListAdd(JexVector<JexSharedPtr>* items, JexCsConfDataParserItemType infoType,
                                         const JexString* altId, const JexString* recorderId,
                                         const JexString* recorderName, const JexString* recorderType,
                                         const JexString* recorderControl, const JexString* recorderSource,
                                         const JexString* recorderStatus, const JexString* participantUri) {
  if (items == nullptr || altId == nullptr || recorderId == nullptr) return false;
  JexSharedPtr item;
  if (JexCsConfDataParserRecorderTypeConstruct(&item, infoType, *altId, *recorderId,
                                               JexCsConfDataGetAllocator_()) == nullptr) {
    return false;
  }
  return AddItem(items, &item, [&](JexSharedPtr* h) {
    return (recorderName == nullptr || JexCsConfDataParserRecorderTypeSetRecorderName(h, *recorderName)) &&
           (recorderType == nullptr || JexCsConfDataParserRecorderTypeSetRecorderType(h, *recorderType)) &&
           (recorderControl == nullptr || JexCsConfDataParserRecorderTypeSetRecorderControl(h, *recorderControl)) &&
           (recorderSource == nullptr || JexCsConfDataParserRecorderTypeSetRecorderSource(h, *recorderSource)) &&
           (recorderStatus == nullptr || JexCsConfDataParserRecorderTypeSetRecorderStatus(h, *recorderStatus)) &&
           (participantUri == nullptr || JexStringIsEmpty(participantUri) ||
            JexCsConfDataParserRecorderTypeSetParticipantUri(h, *participantUri));
  });
}

// The enums and flags come in as pointers so that "not given" differs from None or false: a
// pointer to false writes the field, a null pointer omits it.
bool JexCsConfDataMessageParticipantListAdd(JexVector<JexSharedPtr>* items, JexCsConfDataParserItemType infoType,
                                            const JexString* altId, const JexString* endpointId,
                                            const JexString* userId, const JexCsConfDataClientType* clientType,
                                            const JexCsConfDataClearance* clearance, const JexCsConfDataJob* job,
                                            const bool* videoBlocked, const bool* audioBlocked,
                                            const bool* shareBlocked, const JexString* participantUri) {
  if (items == nullptr || altId == nullptr) return false;
  JexSharedPtr item;
  if (JexCsConfDataParserParticipantTypeConstruct(&item, infoType, *altId, JexCsConfDataGetAllocator_()) ==
      nullptr) {
    return false;
  }
  return AddItem(items, &item, [&](JexSharedPtr* h) {
    // An empty endpoint id is left out just like an empty participant URI, but an empty user id is
    // still written.
    return (endpointId == nullptr || JexStringIsEmpty(endpointId) ||
            JexCsConfDataParserParticipantTypeSetEndpointId(h, *endpointId)) &&
           (userId == nullptr || JexCsConfDataParserParticipantTypeSetUserId(h, *userId)) &&
           (clientType == nullptr || JexCsConfDataParserParticipantTypeSetClientType(
                                         h, Wrap(JexCsConfDataClientTypeGetName(*clientType)))) &&
           (clearance == nullptr || JexCsConfDataParserParticipantTypeSetClearance(
                                        h, Wrap(JexCsConfDataClearanceGetName(*clearance)))) &&
           (job == nullptr || JexCsConfDataParserParticipantTypeSetJob(h, Wrap(JexCsConfDataJobGetName(*job)))) &&
           (videoBlocked == nullptr || JexCsConfDataParserParticipantTypeSetVideoBlocked(h, *videoBlocked)) &&
           (audioBlocked == nullptr || JexCsConfDataParserParticipantTypeSetAudioBlocked(h, *audioBlocked)) &&
           (shareBlocked == nullptr || JexCsConfDataParserParticipantTypeSetShareBlocked(h, *shareBlocked)) &&
           (participantUri == nullptr || JexStringIsEmpty(participantUri) ||
            JexCsConfDataParserParticipantTypeSetParticipantUri(h, *participantUri));
  });
}

// Each of the five settings is an indication with an age. A null indication leaves out the whole
// setting and its age is then ignored; a null age next to a given indication is written as 0.
bool JexCsConfDataMessageRouterListAdd(JexVector<JexSharedPtr>* items, JexCsConfDataParserItemType infoType,
                                       const JexString* routerId,
                                       const JexCsConfDataParserOnJoinType* videoBlock, const int64_t* videoBlockAge,
                                       const JexCsConfDataParserOnJoinType* audioBlock, const int64_t* audioBlockAge,
                                       const JexCsConfDataParserOnJoinType* shareBlock, const int64_t* shareBlockAge,
                                       const JexCsConfDataParserOnJoinType* videoOff, const int64_t* videoOffAge,
                                       const JexCsConfDataParserOnJoinType* audioOff, const int64_t* audioOffAge) {
  if (items == nullptr || routerId == nullptr) return false;
  JexAllocator* allocator = JexCsConfDataGetAllocator_();
  JexSharedPtr item;
  if (JexCsConfDataParserRouterTypeConstruct(&item, infoType, *routerId, allocator) == nullptr) return false;
  // One function pointer type for all five setters, so that the table below can hold them and the
  // loop can treat the settings alike.
  typedef JexSharedPtr* (*Setter)(JexSharedPtr*, const JexSharedPtr*);
  const struct {
    const JexCsConfDataParserOnJoinType* indication;
    const int64_t* age;
    Setter set;
  } pairs[] = {
      {videoBlock, videoBlockAge, &JexCsConfDataParserRouterTypeSetVideoBlockOnJoin},
      {audioBlock, audioBlockAge, &JexCsConfDataParserRouterTypeSetAudioBlockOnJoin},
      {shareBlock, shareBlockAge, &JexCsConfDataParserRouterTypeSetShareBlockOnJoin},
      {videoOff, videoOffAge, &JexCsConfDataParserRouterTypeSetVideoOffOnJoin},
      {audioOff, audioOffAge, &JexCsConfDataParserRouterTypeSetAudioOffOnJoin},
  };
  return AddItem(items, &item, [&](JexSharedPtr* h) {
    for (const auto& pair : pairs) {
      if (pair.indication == nullptr) continue;
      // The age travels as decimal text. The longest int64_t value takes 20 characters with its
      // sign, plus the terminator, so 24 bytes suffice.
      char age[24];
      snprintf(age, sizeof(age), "%lld", (long long)(pair.age == nullptr ? 0 : *pair.age));
      JexSharedPtr request;
      if (JexCsConfDataParserOnJoinRequestTypeConstruct(&request, *pair.indication, Wrap(age), allocator) ==
          nullptr) {
        return false;
      }
      // The outcome is kept in a variable so that the request can be released before the early
      // return on failure.
      bool set = pair.set(h, &request) != nullptr;
      JexSharedPtrDestruct(&request);
      if (!set) return false;
    }
    return true;
  });
}

namespace {

template <typename Record, typename Content>
const Content* ItemAt(const JexVector<JexSharedPtr>* items, JexSizeT i) {
  // Out-of-range indexes give null just like a null list or an empty item handle, so the getters
  // test for all of these at once.
  if (items == nullptr || i >= JexVectorGetSize(items)) return nullptr;
  return ContentOf<Record, Content>(&items->begin[i]);
}

// Writes null for a field that is not set, which lets the caller tell a missing field from an
// empty one. A null out means the caller does not want the field.
template <typename T>
void Out(T** out, T* value, bool present) {
  if (out != nullptr) *out = present ? value : nullptr;
}

}  // namespace

// Gives back pointers into the item rather than copies. On false, none of the outputs has been
// written.
bool JexCsConfDataMessageCameraListGetInfo(const JexVector<JexSharedPtr>* items, JexSizeT i,
                                           JexCsConfDataParserItemType* infoType, const JexString** altId,
                                           const JexString** cameraId, const JexString** cameraName,
                                           const JexString** cameraType, const JexString** cameraControl,
                                           const JexString** cameraSource, const JexString** cameraStatus,
                                           const JexString** participantUri,
                                           const JexVector<JexSharedPtr>** presets) {
  // These three are written directly and so are mandatory; the remaining outputs go through Out
  // and may be null.
  if (infoType == nullptr || altId == nullptr || cameraId == nullptr) return false;
  const JexCsConfDataParserCameraTypeContentRecord* c =
      ItemAt<JexCsConfDataParserCameraTypeRecord, JexCsConfDataParserCameraTypeContentRecord>(items, i);
  if (c == nullptr) return false;
  uint32_t p = c->presence;
  *infoType = c->InfoType;
  *altId = &c->AltId;
  *cameraId = &c->CameraId;
  Out(cameraName, &c->CameraName, p & JEX_CSCONFDATAPARSERCAMERATYPECONTENT_CAMERANAME);
  Out(cameraType, &c->CameraType, p & JEX_CSCONFDATAPARSERCAMERATYPECONTENT_CAMERATYPE);
  Out(cameraControl, &c->CameraControl, p & JEX_CSCONFDATAPARSERCAMERATYPECONTENT_CAMERACONTROL);
  Out(cameraSource, &c->CameraSource, p & JEX_CSCONFDATAPARSERCAMERATYPECONTENT_CAMERASOURCE);
  Out(cameraStatus, &c->CameraStatus, p & JEX_CSCONFDATAPARSERCAMERATYPECONTENT_CAMERASTATUS);
  Out(participantUri, &c->ParticipantUri, p & JEX_CSCONFDATAPARSERCAMERATYPECONTENT_PARTICIPANTURI);
  Out(presets, &c->CameraPresets, p & JEX_CSCONFDATAPARSERCAMERATYPECONTENT_CAMERAPRESETS);
  return true;
}

// Follows the camera getter, with the recorder's own presence bits; the first three outputs are
// mandatory here as well.
bool JexCsConfDataMessageRecorderListGetInfo(const JexVector<JexSharedPtr>* items, JexSizeT i,
                                             JexCsConfDataParserItemType* infoType, const JexString** altId,
                                             const JexString** recorderId, const JexString** recorderName,
                                             const JexString** recorderType, const JexString** recorderControl,
                                             const JexString** recorderSource, const JexString** recorderStatus,
                                             const JexString** participantUri) {
  if (infoType == nullptr || altId == nullptr || recorderId == nullptr) return false;
  const JexCsConfDataParserRecorderTypeContentRecord* c =
      ItemAt<JexCsConfDataParserRecorderTypeRecord, JexCsConfDataParserRecorderTypeContentRecord>(items, i);
  if (c == nullptr) return false;
  uint32_t p = c->presence;
  *infoType = c->InfoType;
  *altId = &c->AltId;
  *recorderId = &c->RecorderId;
  Out(recorderName, &c->RecorderName, p & JEX_CSCONFDATAPARSERRECORDERTYPECONTENT_RECORDERNAME);
  Out(recorderType, &c->RecorderType, p & JEX_CSCONFDATAPARSERRECORDERTYPECONTENT_RECORDERTYPE);
  Out(recorderControl, &c->RecorderControl, p & JEX_CSCONFDATAPARSERRECORDERTYPECONTENT_RECORDERCONTROL);
  Out(recorderSource, &c->RecorderSource, p & JEX_CSCONFDATAPARSERRECORDERTYPECONTENT_RECORDERSOURCE);
  Out(recorderStatus, &c->RecorderStatus, p & JEX_CSCONFDATAPARSERRECORDERTYPECONTENT_RECORDERSTATUS);
  Out(participantUri, &c->ParticipantUri, p & JEX_CSCONFDATAPARSERRECORDERTYPECONTENT_PARTICIPANTURI);
  return true;
}

bool JexCsConfDataMessageParticipantListGetInfo(const JexVector<JexSharedPtr>* items, JexSizeT i,
                                                JexCsConfDataParserItemType* infoType, const JexString** altId,
                                                const JexString** endpointId, const JexString** userId,
                                                const JexCsConfDataClientType** clientType,
                                                const JexCsConfDataClearance** clearance,
                                                const JexCsConfDataJob** job, const bool** videoBlocked,
                                                const bool** audioBlocked, const bool** shareBlocked,
                                                const JexString** participantUri) {
  // The three enum outputs are mandatory too, because they are assigned without the null check
  // that Out makes.
  if (infoType == nullptr || altId == nullptr || clientType == nullptr || clearance == nullptr || job == nullptr) {
    return false;
  }
  const JexCsConfDataParserParticipantTypeContentRecord* c =
      ItemAt<JexCsConfDataParserParticipantTypeRecord, JexCsConfDataParserParticipantTypeContentRecord>(items, i);
  if (c == nullptr) return false;
  // The record stores the enums as text, so these outputs point at the constant value arrays and
  // not into the item. A stored "Moderator" yields a pointer to the fourth clearance value; a
  // field that is not set yields null.
  uint32_t p = c->presence;
  *infoType = c->InfoType;
  *altId = &c->AltId;
  Out(endpointId, &c->EndpointId, p & JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_ENDPOINTID);
  Out(userId, &c->UserId, p & JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_USERID);
  *clientType = (p & JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_CLIENTTYPE)
                    ? ValueOf(kClientTypeNames, kClientTypeValues, &c->ClientType)
                    : nullptr;
  *clearance = (p & JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_CLEARANCE)
                   ? ValueOf(kClearanceNames, kClearanceValues, &c->Clearance)
                   : nullptr;
  *job = (p & JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_JOB) ? ValueOf(kJobNames, kJobValues, &c->Job) : nullptr;
  Out(videoBlocked, &c->VideoBlocked, p & JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_VIDEOBLOCKED);
  Out(audioBlocked, &c->AudioBlocked, p & JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_AUDIOBLOCKED);
  Out(shareBlocked, &c->ShareBlocked, p & JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_SHAREBLOCKED);
  Out(participantUri, &c->ParticipantUri, p & JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_PARTICIPANTURI);
  return true;
}

namespace {

// Unlike ValueOf, this tells an unknown text from "None".
template <JexSizeT N>
bool IsName(const char* const (&names)[N], const JexString* text) {
  for (const char* name : names) {
    if (IsText(text, name)) return true;
  }
  return false;
}

}  // namespace

// Appends the source item's own handle, so both lists refer to the same item and no strings are
// built anew. A later change to that item would show in both lists.
bool JexCsConfDataMessageParticipantListAddShared(JexVector<JexSharedPtr>* items, const JexVector<JexSharedPtr>* source,
                                                  JexSizeT i) {
  const JexCsConfDataParserParticipantTypeContentRecord* c =
      ItemAt<JexCsConfDataParserParticipantTypeRecord, JexCsConfDataParserParticipantTypeContentRecord>(source, i);
  if (items == nullptr || c == nullptr) return false;
  // All nine optional fields. The mask is compared for equality, so an item with any of them
  // missing is turned down.
  const uint32_t every =
      JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_ENDPOINTID | JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_PARTICIPANTURI |
      JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_USERID | JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_CLIENTTYPE |
      JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_CLEARANCE | JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_JOB |
      JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_VIDEOBLOCKED | JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_AUDIOBLOCKED |
      JEX_CSCONFDATAPARSERPARTICIPANTTYPECONTENT_SHAREBLOCKED;
  // An item that passes would keep its fields unchanged if it were read with GetInfo and added
  // again. One with an empty endpoint id would lose that field, and one with an unknown name would
  // turn into None, so such items are refused here.
  if (c->presence != every || c->InfoType != JEX_CSCONFDATAPARSERITEMTYPE_Add || JexStringIsEmpty(&c->EndpointId) ||
      JexStringIsEmpty(&c->ParticipantUri) || !IsName(kClientTypeNames, &c->ClientType) ||
      !IsName(kClearanceNames, &c->Clearance) || !IsName(kJobNames, &c->Job)) {
    return false;
  }
  // The index needs no second check: c would be null if i were out of range.
  return AppendItem(items, &source->begin[i]);
}

bool JexCsConfDataMessageRouterListGetInfo(const JexVector<JexSharedPtr>* items, JexSizeT i,
                                           JexCsConfDataParserItemType* infoType, const JexString** routerId,
                                           const JexCsConfDataParserOnJoinType** videoBlock, int64_t* videoBlockAge,
                                           const JexCsConfDataParserOnJoinType** audioBlock, int64_t* audioBlockAge,
                                           const JexCsConfDataParserOnJoinType** shareBlock, int64_t* shareBlockAge,
                                           const JexCsConfDataParserOnJoinType** videoOff, int64_t* videoOffAge,
                                           const JexCsConfDataParserOnJoinType** audioOff, int64_t* audioOffAge) {
  if (infoType == nullptr || routerId == nullptr) return false;
  const JexCsConfDataParserRouterTypeContentRecord* c =
      ItemAt<JexCsConfDataParserRouterTypeRecord, JexCsConfDataParserRouterTypeContentRecord>(items, i);
  if (c == nullptr) return false;
  *infoType = c->InfoType;
  *routerId = &c->RouterId;
  // Pairs each setting's handle and presence bit with its outputs, so that one loop serves all
  // five.
  const struct {
    const JexSharedPtr* member;
    uint32_t bit;
    const JexCsConfDataParserOnJoinType** indication;
    int64_t* age;
  } pairs[] = {
      {&c->VideoBlockOnJoin, JEX_CSCONFDATAPARSERROUTERTYPECONTENT_VIDEOBLOCKONJOIN, videoBlock, videoBlockAge},
      {&c->AudioBlockOnJoin, JEX_CSCONFDATAPARSERROUTERTYPECONTENT_AUDIOBLOCKONJOIN, audioBlock, audioBlockAge},
      {&c->ShareBlockOnJoin, JEX_CSCONFDATAPARSERROUTERTYPECONTENT_SHAREBLOCKONJOIN, shareBlock, shareBlockAge},
      {&c->VideoOffOnJoin, JEX_CSCONFDATAPARSERROUTERTYPECONTENT_VIDEOOFFONJOIN, videoOff, videoOffAge},
      {&c->AudioOffOnJoin, JEX_CSCONFDATAPARSERROUTERTYPECONTENT_AUDIOOFFONJOIN, audioOff, audioOffAge},
  };
  for (const auto& pair : pairs) {
    // A setting whose bit is clear and one whose handle is empty are treated alike, as not given.
    const JexCsConfDataParserOnJoinRequestTypeContentRecord* request =
        (c->presence & pair.bit) ? ContentOf<JexCsConfDataParserOnJoinRequestTypeRecord,
                                             JexCsConfDataParserOnJoinRequestTypeContentRecord>(pair.member)
                                 : nullptr;
    // The indication is what tells a missing setting from a stored age of 0, since both report the
    // age as 0.
    if (pair.indication != nullptr) *pair.indication = request == nullptr ? nullptr : &request->Indication;
    // Parses the decimal text that the add function wrote. strtoll gives 0 for text that does not
    // start with a number and the nearest limit for one that is out of range, so neither is
    // reported as an error.
    if (pair.age != nullptr) {
      *pair.age = request == nullptr ? 0 : (int64_t)strtoll(JexStringGetCStr(&request->Age), nullptr, 10);
    }
  }
  return true;
}

// A null list counts as empty, so a loop up to this size needs no separate check.
JexSizeT JexCsConfDataMessageListGetSize(const JexVector<JexSharedPtr>* items) {
  return items == nullptr ? 0 : JexVectorGetSize(items);
}

bool JexCsConfDataMessageListErase(JexVector<JexSharedPtr>* items, JexSizeT i) {
  // With three items the valid indexes are 0 to 2; an index equal to the size is refused and the
  // list stays unchanged.
  if (items == nullptr || i >= JexVectorGetSize(items)) return false;
  JexVectorSharedVoidPtrErase(items, items->begin + i);
  return true;
}

// The result is a constant string that must not be freed. It is also the text that the participant
// add function stores in the item.
const char* JexCsConfDataClientTypeGetName(JexCsConfDataClientType value) {
  return NameOf(kClientTypeNames, (int)value);
}
const char* JexCsConfDataClearanceGetName(JexCsConfDataClearance value) {
  return NameOf(kClearanceNames, (int)value);
}
// With two names, 1 gives "Lecturer" and 2 already gives "Unknown".
const char* JexCsConfDataJobGetName(JexCsConfDataJob value) { return NameOf(kJobNames, (int)value); }

#undef JEX_CSCONFDATA_TABLE_KIND
