/*
 * Builds conference messages for camera control, text and VISCA bytes, reads them back together
 * with media-off messages, and converts them to and from XML. A message is a shared handle to
 * parser content that holds a version, an id and one alternative, tagged by kind. Constructors
 * make the record of an alternative, wrap it in a choice and put that into a message, releasing
 * each intermediate handle on the way. Getters check kind and, for specific camera commands, the
 * command before they read, and hand out pointers into the message. Initialisation has to come
 * first, as it sets up the log category and the version string.
 */
#include "jex/conferenceserver/confmsg/jexcsconfmsg.h"

#include "jex/scel/jexscel.h"
#include "jex/xml/jexxsdparser.h"

// Returns the category of the scel module, not the g_category that the message functions below log
// to.
JexLogCategory JexCsConfMsgGetLogCategory(void) { return JexScelGetLogCategory(); }

bool JexCsConfMsgParserMessageEncodeRoot(const JexCsConfMsgParserMessage* message, int shortNames,
                                          JexString* output) {
  return JexCsConfMsgParserMessageWriteElement(message, "ConfMsgMessage", "",
                                         JEX_CSCONFMSGPARSER_NAMESPACE,
                                         JEX_CSCONFMSGPARSER_NAMESPACE, shortNames, output);
}

JexCsConfMsgParserMessage* JexCsConfMsgParserMessageCreateFromXml(const char* text,
                                                                    JexSizeT length,
                                                                    JexAllocator* allocator) {
  return JexXsdParseHandle(text, length, JexCsConfMsgParserGetRootElement(), 0, allocator);
}

// Meant for a handle that itself lives on the heap, as the XML parse returns it. A message
// constructed in the caller's own storage needs only its handle destructed.
void JexCsConfMsgParserMessageDelete(JexCsConfMsgParserMessage* message) {
  if (message == nullptr) return;
  // A parsed message holds a record, so its allocator is known.
  JexAllocator* allocator = JexCsConfMsgParserMessageGetAllocator(message);
  // The allocator has to be fetched before this call, since dropping the last reference can free
  // the record it is read from. The memory of the handle goes last.
  JexSharedPtrDestruct(message);
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, message, sizeof(*message));
}

// ---------------------------------------------------------------------------
// Messages and the module.

#include <string.h>

#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/transport/tls/jexcsutils.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/utils/jexhex.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

const char kLocalVersion[] = "1.0.2";
const char kVersion2[] = "2.0.0";
const uint32_t kMaxTimeout = 800;
const uint32_t kMaxPreset = 15;

JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
int32_t g_counter = 0;
int32_t g_starts = 0;
JexString g_version;

#define CONFMSG_LOG(level, ...) \
  JexLogPrintf(JEX_LOGLEVEL_##level, g_category, __FILE__, __LINE__, __func__, __VA_ARGS__)

// Only the first of several starts does the work; later ones just raise the count.
bool ModuleStart_(void) {
  if (g_starts++ > 0) return true;
  g_category = JexLogRegisterCategory("JexCsConfMsg", "Conference Message");
  if (!JexCsConfDataConstructVersion(&g_version, kLocalVersion, nullptr)) {
    // Resetting the count lets a later start try again instead of taking the module for started.
    g_starts = 0;
    return false;
  }
  return true;
}

// An unmatched stop is ignored, and the version string lives until the stop that matches the first
// start.
void ModuleStop_(void) {
  if (g_starts == 0) return;
  if (--g_starts > 0) return;
  JexStringDestruct(&g_version);
}

const JexInitTableEntry kTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexXmlInitialize, &JexXmlUninitialize, "JexXml"},
    {&JexCsUtilsInitialize, &JexCsUtilsUninitialize, "JexCsUtils"},
    {&ModuleStart_, &ModuleStop_, "JexCsConfMsg"},
};

JexAllocator* Allocator() { return JexMemoryGetAllocator(); }

// The content behind an element handle (content handle first), or null.
template <typename Content>
Content* ContentOf(const JexSharedPtr* h) {
  if (h == nullptr) return nullptr;
  // The cast holds only while the content handle remains the first member of the element.
  const JexSharedPtr* element = static_cast<const JexSharedPtr*>(JexSharedPtrGet(h));
  return element == nullptr ? nullptr : static_cast<Content*>(JexSharedPtrGet(element));
}

const JexCsConfMsgParserMsgRecord* Choice(const JexCsConfMsg* msg) {
  const JexCsConfMsgParserMessageContent* content = ContentOf<JexCsConfMsgParserMessageContent>(msg);
  if (content == nullptr) return nullptr;
  // One hop is enough here: the MsgType handle leads straight to the record, without an element in
  // between.
  return static_cast<const JexCsConfMsgParserMsgRecord*>(JexSharedPtrGet(&content->MsgType));
}

// The record of the alternative kind, or null.
template <typename Content>
Content* Alternative(const JexCsConfMsg* msg, uint32_t kind) {
  const JexCsConfMsgParserMsgRecord* choice = Choice(msg);
  // The kind has to be compared before the union is read, because a handle of another kind would
  // be taken for the wrong content type.
  if (choice == nullptr || choice->kind != kind) return nullptr;
  return ContentOf<Content>(&choice->Camera);  // every alternative handle shares the union's place
}

// Returns null both for a message of another kind and for a camera message with another command,
// so getters can treat the two alike.
JexCsConfMsgParserCameraMsgTypeContent* Camera(const JexCsConfMsg* msg, uint32_t command) {
  JexCsConfMsgParserCameraMsgTypeContent* c =
      Alternative<JexCsConfMsgParserCameraMsgTypeContent>(msg, JEX_CSCONFMSGPARSERMSGKIND_Camera);
  return c == nullptr || c->Command != command ? nullptr : c;
}

// Steps of a camera constructor; each failing step names itself in the log.
struct CameraBuild {
  const char* name;  // "ConfMsgConstructCameraStart"
  JexCsConfMsg* msg;
  JexSharedPtr record;
  // True while record holds a handle that Fail must release. It is false before Start succeeds and
  // again once Finish has given the handle up, which keeps it from being destructed twice or
  // unbuilt.
  bool recordMade = false;

  // Returns null in every case, so a caller can log, clean up and leave in one return statement. A
  // null step means that the caller has already logged the reason.
  JexCsConfMsg* Fail(const char* step) {
    if (step != nullptr) {
      JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, name, "%s failed - %s failed.", name, step);
    }
    if (recordMade) JexSharedPtrDestruct(&record);
    return nullptr;
  }
  // Has to run before the setters and Finish, which work on the record made here.
  bool Start(const JexString* cameraId, uint32_t command) {
    recordMade = JexCsConfMsgParserCameraMsgTypeConstructWithString_(&record, cameraId, command, Allocator()) != nullptr;
    return recordMade;
  }
  // The directions in order pan, tilt, zoom, focus; false names the step.
  const char* Directions(const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom, const uint32_t* focus,
                         bool* any) {
    *any = false;
    // A null pointer leaves the direction out of the message. A pointer to 0 is different: the
    // value is set and counts as present, so any becomes true.
    if (pan != nullptr) {
      if (JexCsConfMsgParserCameraMsgTypeSetPan(&record, *pan) == nullptr) return "ParserCameraMsgTypeSetPan";
      *any = true;
    }
    if (tilt != nullptr) {
      if (JexCsConfMsgParserCameraMsgTypeSetTilt(&record, *tilt) == nullptr) return "ParserCameraMsgTypeSetTilt";
      *any = true;
    }
    if (zoom != nullptr) {
      if (JexCsConfMsgParserCameraMsgTypeSetZoom(&record, *zoom) == nullptr) return "ParserCameraMsgTypeSetZoom";
      *any = true;
    }
    if (focus != nullptr) {
      if (JexCsConfMsgParserCameraMsgTypeSetFocus(&record, *focus) == nullptr) return "ParserCameraMsgTypeSetFocus";
      *any = true;
    }
    return nullptr;
  }
  // Wraps the record in a choice and the choice in a message. If the first step fails, msg has not
  // been touched.
  JexCsConfMsg* Finish(const char* version, uint32_t messageId) {
    JexSharedPtr choice;
    if (JexCsConfMsgParserMsgConstructCamera(&choice, &record, Allocator()) == nullptr) {
      return Fail("ParserMsgConstructCamera");
    }
    // The choice was built from the record, so this handle is no longer needed. Clearing the flag
    // with it keeps the object consistent.
    JexSharedPtrDestruct(&record);
    recordMade = false;
    return Message(msg, version, messageId, &choice);
  }
  // Builds the message around an alternative (whose handle it releases).
  static JexCsConfMsg* Message(JexCsConfMsg* msg, const char* version, uint32_t messageId, JexSharedPtr* choice) {
    // The choice is released on every path, so callers must not destruct it after this call. Being
    // static, the function also serves the text and VISCA constructors, which have no camera
    // record.
    JexCsConfMsg* made = JexCsConfMsgParserMessageConstructCStr(msg, version, messageId, Allocator());
    if (made != nullptr && JexCsConfMsgParserMessageSetMsgType(msg, choice) == nullptr) {
      // The message was already constructed, so it is taken down again; the caller gets null and
      // has nothing to release in msg.
      JexSharedPtrDestruct(msg);
      made = nullptr;
    }
    JexSharedPtrDestruct(choice);
    return made;
  }
};

// Common path of the start and nudge constructors: record, timeout, directions, message.
// setTimeout is separate from the value because 0 is a timeout that can be written, as the nudge
// does.
JexCsConfMsg* ConstructMove(const char* name, JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId,
                            uint32_t command, const char* version, bool setTimeout, uint32_t timeout,
                            const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom, const uint32_t* focus) {
  CameraBuild b{name, msg, {}};
  if (!b.Start(cameraId, command)) return b.Fail("ParserCameraMsgTypeConstructWithString_");
  if (setTimeout && JexCsConfMsgParserCameraMsgTypeSetTimeout(&b.record, timeout) == nullptr) {
    return b.Fail("ParserCameraMsgTypeSetTimeout");
  }
  bool any = false;
  if (const char* step = b.Directions(pan, tilt, zoom, focus, &any)) return b.Fail(step);
  // A move without any direction is refused here, matching the getters, which reject such a
  // message on the receiving side.
  if (!any) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, name, "%s failed - No parameters set.", name);
    return b.Fail(nullptr);
  }
  return b.Finish(version, messageId);
}

}  // namespace

bool JexCsConfMsgInitialize(void) {
  // The shared counter lets several users initialise the module; each call is to be paired with
  // one to uninitialise.
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

void JexCsConfMsgUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
  g_category = JEX_LOGCATEGORY_INVALID;
}

// Points at the module's own string, which is built at module start and destructed at the last
// stop, so the pointer must not be used outside that span.
const JexString* JexCsConfMsgGetLocalVersion(void) { return &g_version; }

// A timeout of 0 stands for the maximum: 0 is sent as 800, 250 as 250, and 801 is refused with
// null. So the value sent lies between 1 and 800, the range that the matching getter accepts.
JexCsConfMsg* JexCsConfMsgConstructCameraStart(JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId,
                                               const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                                               const uint32_t* focus, uint32_t timeout) {
  if (msg == nullptr || cameraId == nullptr || timeout > kMaxTimeout) return nullptr;
  return ConstructMove("ConfMsgConstructCameraStart", msg, messageId, cameraId, JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Start,
                       kLocalVersion, true, timeout == 0 ? kMaxTimeout : timeout, pan, tilt, zoom, focus);
}

// Sends an explicit timeout of 0 along with the directions; the nudge getter doesn't look at it.
JexCsConfMsg* JexCsConfMsgConstructCamera2Nudge(JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId,
                                                const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                                                const uint32_t* focus) {
  if (msg == nullptr || cameraId == nullptr) return nullptr;
  return ConstructMove("ConfMsgConstructCamera2Nudge", msg, messageId, cameraId, JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Nudge,
                       kVersion2, true, 0, pan, tilt, zoom, focus);
}

// The timeout goes out exactly as given, with no upper limit and no replacement for 0. The
// matching getter applies no range either.
JexCsConfMsg* JexCsConfMsgConstructCamera2Start(JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId,
                                                const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                                                const uint32_t* focus, uint32_t timeout) {
  if (msg == nullptr || cameraId == nullptr) return nullptr;
  return ConstructMove("ConfMsgConstructCamera2Start", msg, messageId, cameraId, JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Start,
                       kVersion2, true, timeout, pan, tilt, zoom, focus);
}

// Carries just the camera id and the command. It can't go through ConstructMove, which refuses a
// message without directions.
JexCsConfMsg* JexCsConfMsgConstructCamera2Stop(JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId) {
  if (msg == nullptr || cameraId == nullptr) return nullptr;
  CameraBuild b{"ConfMsgConstructCamera2Stop", msg, {}};
  if (!b.Start(cameraId, JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Stop)) {
    return b.Fail("ParserCameraMsgTypeConstructWithString_");
  }
  return b.Finish(kVersion2, messageId);
}

JexCsConfMsg* JexCsConfMsgConstructCameraActivatePreset(JexCsConfMsg* msg, uint32_t messageId,
                                                        const JexString* cameraId, uint32_t presetIndex) {
  // Preset indexes run from 0 to 15, so 15 is sent and 16 gives null. The getter checks the same
  // limit.
  if (msg == nullptr || cameraId == nullptr || presetIndex > kMaxPreset) return nullptr;
  CameraBuild b{"ConfMsgConstructCameraActivatePreset", msg, {}};
  if (!b.Start(cameraId, JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_ActivatePreset)) {
    return b.Fail("ParserCameraMsgTypeConstructWithString_");
  }
  if (JexCsConfMsgParserCameraMsgTypeSetVal(&b.record, presetIndex) == nullptr) {
    return b.Fail("ParserCameraMsgTypeSetVal");
  }
  return b.Finish(kLocalVersion, messageId);
}

JexCsConfMsg* JexCsConfMsgConstructText(JexCsConfMsg* msg, uint32_t messageId, const JexString* text, bool broadcast) {
  if (msg == nullptr || text == nullptr) return nullptr;
  JexSharedPtr record;
  if (JexCsConfMsgParserTextMsgTypeConstructWithString_(&record, text, Allocator()) == nullptr) {
    CONFMSG_LOG(ERROR, "ConfMsgConstructText failed - ParserTextMsgTypeConstructWithString_ failed.");
    return nullptr;
  }
  JexSharedPtr choice;
  // The broadcast flag is written only when true. Its absence reads back as false, so nothing is
  // lost by leaving it out.
  bool ok = (!broadcast || JexCsConfMsgParserTextMsgTypeSetBroadcast(&record, true) != nullptr) &&
            JexCsConfMsgParserMsgConstructTextMsg(&choice, &record, Allocator()) != nullptr;
  // The record handle is released whether or not the choice was made; on success the choice
  // carries the content on.
  JexSharedPtrDestruct(&record);
  if (!ok) {
    CONFMSG_LOG(ERROR, "ConfMsgConstructText failed - ParserMsgConstructTextMsg failed.");
    return nullptr;
  }
  return CameraBuild::Message(msg, kLocalVersion, messageId, &choice);
}

// VISCA bytes travel as hex text, two digits for each byte: 0x81 0x09 becomes the four characters
// 8109. An empty buffer is accepted and gives an empty text.
JexCsConfMsg* JexCsConfMsgConstructVisca(JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId,
                                         JexCsConfMsgParserViscaType type, const JexDataBuffer* viscaBytes) {
  if (msg == nullptr || cameraId == nullptr || viscaBytes == nullptr) return nullptr;
  // This check keeps the encoding below within the fixed stack buffer, so it has to come first.
  if (viscaBytes->length > JEX_CSCONFMSG_VISCA_MAX_BYTES) {
    CONFMSG_LOG(ERROR, "ConfMsgConstructVisca failed - %lu VISCA bytes, at most %d travel.",
                (unsigned long)viscaBytes->length, JEX_CSCONFMSG_VISCA_MAX_BYTES);
    return nullptr;
  }
  // Two digits for each byte at the maximum length, plus the terminating zero.
  char hex[2 * JEX_CSCONFMSG_VISCA_MAX_BYTES + 1];
  JexHexEncode(viscaBytes->data, viscaBytes->length, hex, false);
  hex[2 * viscaBytes->length] = 0;
  JexString text;
  // The string only wraps the stack buffer, so hex has to stay alive and unchanged while the
  // record is being constructed from it.
  JexStringWrapCStrLen(&text, hex, 2 * viscaBytes->length, Allocator());
  JexSharedPtr record;
  if (JexCsConfMsgParserViscaMsgTypeConstructWithString_(&record, cameraId, type, &text, Allocator()) == nullptr) {
    CONFMSG_LOG(ERROR, "ConfMsgConstructVisca failed - ParserViscaMsgTypeConstruct failed.");
    return nullptr;
  }
  JexSharedPtr choice;
  bool ok = JexCsConfMsgParserMsgConstructVisca(&choice, &record, Allocator()) != nullptr;
  JexSharedPtrDestruct(&record);
  if (!ok) {
    CONFMSG_LOG(ERROR, "ConfMsgConstructVisca failed - ParserMsgConstructVisca failed.");
    return nullptr;
  }
  return CameraBuild::Message(msg, kLocalVersion, messageId, &choice);
}

// Gives the kind of the alternative, or the "none" value when there is no choice to read. Callers
// can use it to pick the getter that fits.
int JexCsConfMsgGetMsgType(const JexCsConfMsg* msg) {
  const JexCsConfMsgParserMsgRecord* choice = Choice(msg);
  return choice == nullptr ? JEX_CSCONFMSG_TYPE_NONE : (int)choice->kind;
}

// The pointer leads into the message content and is valid only as long as the message keeps that
// content.
const JexString* JexCsConfMsgGetVersion(const JexCsConfMsg* msg) {
  const JexCsConfMsgParserMessageContent* content = ContentOf<JexCsConfMsgParserMessageContent>(msg);
  return content == nullptr ? nullptr : &content->Version;
}

// Accepts a camera message with any command, so a reader can ask for the command first and then
// call the getter made for it.
bool JexCsConfMsgGetCameraCommand(const JexCsConfMsg* msg, uint32_t* command) {
  const JexCsConfMsgParserCameraMsgTypeContent* c =
      Alternative<JexCsConfMsgParserCameraMsgTypeContent>(msg, JEX_CSCONFMSGPARSERMSGKIND_Camera);
  if (c == nullptr || command == nullptr) return false;
  *command = c->Command;
  return true;
}

// Works for every camera command. The id is borrowed from the message, not copied.
bool JexCsConfMsgGetCameraId(const JexCsConfMsg* msg, const JexString** cameraId) {
  const JexCsConfMsgParserCameraMsgTypeContent* c =
      Alternative<JexCsConfMsgParserCameraMsgTypeContent>(msg, JEX_CSCONFMSGPARSERMSGKIND_Camera);
  if (c == nullptr || cameraId == nullptr) return false;
  *cameraId = &c->CameraId;
  return true;
}

namespace {

// Fills the four direction outputs; whether any is present.
bool ReadDirections(const JexCsConfMsgParserCameraMsgTypeContent* c, const uint32_t** pan, const uint32_t** tilt,
                    const uint32_t** zoom, const uint32_t** focus) {
  *pan = (c->presence & JEX_CSCONFMSGPARSERCAMERAMSGTYPECONTENT_PAN) ? &c->Pan : nullptr;
  *tilt = (c->presence & JEX_CSCONFMSGPARSERCAMERAMSGTYPECONTENT_TILT) ? &c->Tilt : nullptr;
  *zoom = (c->presence & JEX_CSCONFMSGPARSERCAMERAMSGTYPECONTENT_ZOOM) ? &c->Zoom : nullptr;
  *focus = (c->presence & JEX_CSCONFMSGPARSERCAMERAMSGTYPECONTENT_FOCUS) ? &c->Focus : nullptr;
  // The outputs point into the content and null marks an absent direction. A direction that is
  // present with value 0 gives a non-null pointer and counts.
  return *pan != nullptr || *tilt != nullptr || *zoom != nullptr || *focus != nullptr;
}

// Shared by both start getters, which differ only in limitTimeout. The message's version is not
// looked at, so the caller has to choose the getter. The outputs mean something only on true,
// since the timeout is stored before the directions are checked.
bool GetStart(const char* name, const JexCsConfMsg* msg, bool limitTimeout, const uint32_t** pan,
              const uint32_t** tilt, const uint32_t** zoom, const uint32_t** focus, uint32_t* timeout) {
  if (pan == nullptr || tilt == nullptr || zoom == nullptr || focus == nullptr || timeout == nullptr) return false;
  const JexCsConfMsgParserCameraMsgTypeContent* c = Camera(msg, JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Start);
  if (c == nullptr) return false;
  // A missing timeout is an error for both getters. A timeout of 0 or 801 fails only with
  // limitTimeout; without it, any value that is present passes.
  if (!(c->presence & JEX_CSCONFMSGPARSERCAMERAMSGTYPECONTENT_TIMEOUT) ||
      (limitTimeout && (c->Timeout < 1 || c->Timeout > kMaxTimeout))) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, name,
                 "%s failed - timeout parameter missing or out of range.", name);
    return false;
  }
  *timeout = c->Timeout;
  if (!ReadDirections(c, pan, tilt, zoom, focus)) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, name,
                 "%s failed - message did not contain at least one directional parameter.", name);
    return false;
  }
  return true;
}

}  // namespace

bool JexCsConfMsgGetCameraStart(const JexCsConfMsg* msg, const uint32_t** pan, const uint32_t** tilt,
                                const uint32_t** zoom, const uint32_t** focus, uint32_t* timeout) {
  return GetStart("ConfMsgGetCameraStart", msg, true, pan, tilt, zoom, focus, timeout);
}

bool JexCsConfMsgGetCamera2Start(const JexCsConfMsg* msg, const uint32_t** pan, const uint32_t** tilt,
                                 const uint32_t** zoom, const uint32_t** focus, uint32_t* timeout) {
  return GetStart("ConfMsgGetCamera2Start", msg, false, pan, tilt, zoom, focus, timeout);
}

// Requires at least one direction, like the start getters, but reads no timeout. The returned
// pointers are valid only while the message lives.
bool JexCsConfMsgGetCamera2Nudge(const JexCsConfMsg* msg, const uint32_t** pan, const uint32_t** tilt,
                                 const uint32_t** zoom, const uint32_t** focus) {
  if (pan == nullptr || tilt == nullptr || zoom == nullptr || focus == nullptr) return false;
  const JexCsConfMsgParserCameraMsgTypeContent* c = Camera(msg, JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Nudge);
  if (c == nullptr) return false;
  if (!ReadDirections(c, pan, tilt, zoom, focus)) {
    CONFMSG_LOG(ERROR, "ConfMsgGetCamera2Nudge failed - message did not contain at least one directional parameter.");
    return false;
  }
  return true;
}

bool JexCsConfMsgGetCameraActivatePreset(const JexCsConfMsg* msg, uint32_t* presetIndex) {
  if (presetIndex == nullptr) return false;
  const JexCsConfMsgParserCameraMsgTypeContent* c = Camera(msg, JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_ActivatePreset);
  if (c == nullptr) return false;
  // Presence is tested before the value, because Val says nothing when the field was not in the
  // message. Values 0 to 15 pass.
  if (!(c->presence & JEX_CSCONFMSGPARSERCAMERAMSGTYPECONTENT_VAL) || c->Val > kMaxPreset) {
    CONFMSG_LOG(ERROR, "ConfMsgGetActivatePreset failed - preset number parameter missing or out of range.");
    return false;
  }
  *presetIndex = c->Val;
  return true;
}

// Decodes the hex text into a buffer that the caller must destruct after success, while cameraId
// still points into the message. Except for null arguments, each failure ends in the same cleanup
// and the same log text.
bool JexCsConfMsgGetVisca(const JexCsConfMsg* msg, const JexString** cameraId, JexCsConfMsgParserViscaType* type,
                          JexDataBuffer* viscaBytes) {
  if (msg == nullptr || cameraId == nullptr || type == nullptr || viscaBytes == nullptr) return false;
  const JexCsConfMsgParserViscaMsgTypeContent* c =
      Alternative<JexCsConfMsgParserViscaMsgTypeContent>(msg, JEX_CSCONFMSGPARSERMSGKIND_Visca);
  JexSizeT hexLength = c == nullptr ? 0 : JexStringGetLength(&c->Msg);
  // Two digits make one byte, so an odd length can't be decoded: 8109 gives two bytes, 810 is
  // refused. A message of another kind has a null c and fails here too.
  bool ok = c != nullptr && hexLength % 2 == 0 && hexLength / 2 <= JEX_CSCONFMSG_VISCA_MAX_BYTES;
  const char* hex = ok ? JexStringGetCStr(&c->Msg) : "";
  // Every character is checked before any is decoded, since the conversion below gives meaningless
  // results for anything but a hex digit.
  for (JexSizeT i = 0; ok && i < hexLength; ++i) ok = JexIsHexDigit((unsigned char)hex[i]);
  // The buffer is put into a defined state before the failure branch, which destructs it even if
  // nothing was reserved.
  JexDataBufferConstructDefault(viscaBytes);
  // An empty text needs no memory and succeeds with a length of 0.
  if (ok && hexLength > 0) ok = JexDataBufferReserveDiscard(viscaBytes, hexLength / 2, Allocator());
  if (!ok) {
    JexDataBufferDestruct(viscaBytes);
    CONFMSG_LOG(ERROR, "ConfMsgGetVisca failed - required parameter missing.");
    return false;
  }
  // Setting bit 0x20 turns upper case into lower case, so both are accepted: B becomes b, and b -
  // a + 10 is 11. Digits sort below the letters and take the first branch, so 7 gives 7.
  auto nibble = [](char h) { return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10; };
  for (JexSizeT i = 0; i < hexLength / 2; ++i) {
    // The first digit is the high half: for 8F, 8 is shifted to 0x80 and 15 is added to it, giving
    // 0x8F.
    viscaBytes->data[i] = (uint8_t)(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  viscaBytes->length = hexLength / 2;
  *cameraId = &c->CameraId;
  *type = c->MsgType;
  return true;
}

// The text is borrowed from the message. A missing broadcast flag is reported as false, the
// counterpart of the constructor, which leaves it out when false.
bool JexCsConfMsgGetText(const JexCsConfMsg* msg, const JexString** text, bool* broadcast) {
  if (msg == nullptr || text == nullptr || broadcast == nullptr) return false;
  const JexCsConfMsgParserTextMsgTypeContent* c =
      Alternative<JexCsConfMsgParserTextMsgTypeContent>(msg, JEX_CSCONFMSGPARSERMSGKIND_TextMsg);
  if (c == nullptr) {
    CONFMSG_LOG(ERROR, "ConfMsgGetText failed - required parameter missing.");
    return false;
  }
  *text = &c->Text;
  *broadcast = (c->presence & JEX_CSCONFMSGPARSERTEXTMSGTYPECONTENT_BROADCAST) && c->Broadcast;
  return true;
}

// Reads the stream and the off flag as they stand in the content; only broadcast is optional and
// falls back to false.
bool JexCsConfMsgGetMediaOff(const JexCsConfMsg* msg, uint32_t* stream, bool* off, bool* broadcast) {
  if (msg == nullptr || stream == nullptr || off == nullptr || broadcast == nullptr) return false;
  const JexCsConfMsgParserMediaOffTypeContent* c =
      Alternative<JexCsConfMsgParserMediaOffTypeContent>(msg, JEX_CSCONFMSGPARSERMSGKIND_MediaOff);
  if (c == nullptr) {
    CONFMSG_LOG(ERROR, "GetMediaOff failed - required stream parameter missing.");
    return false;
  }
  *stream = c->Stream;
  *off = c->Off;
  *broadcast = (c->presence & JEX_CSCONFMSGPARSERMEDIAOFFTYPECONTENT_BROADCAST) && c->Broadcast;
  return true;
}

// Constructs out itself, so the caller passes raw storage and not a string that is already built.
// After success the caller destructs it; after null there is nothing to release.
JexString* JexCsConfMsgEncodeToXml(JexString* out, const JexCsConfMsg* msg) {
  if (out == nullptr || msg == nullptr) return nullptr;
  if (JexStringConstructDefault(out, Allocator()) == nullptr) {
    CONFMSG_LOG(ERROR, "ConfMsgMessageEncodeToXml failed - StringConstructDefault failed.");
    return nullptr;
  }
  if (!JexCsConfMsgParserMessageEncodeRoot(msg, 0, out)) {
    // The encoder may have written part of the text already, so the string is released before null
    // is returned.
    JexStringDestruct(out);
    CONFMSG_LOG(ERROR, "ConfMsgMessageEncodeToXml failed - ConfMsgParserMessageEncodeRoot failed.");
    return nullptr;
  }
  return out;
}

// The handle returned is allocated from the module's allocator and has to be released with the
// parser message delete function, which frees the handle's memory as well. Null or empty input
// gives null without a parse.
JexCsConfMsg* JexCsConfMsgCreateFromXml(const char* text, JexSizeT length) {
  if (text == nullptr || length == 0) return nullptr;
  return JexCsConfMsgParserMessageCreateFromXml(text, length, Allocator());
}

#undef CONFMSG_LOG
