// The handle check and text conversion of the room's exports.
#include "jex/zelkaclient/exports/zelkaroomexports.h"

#include "jex/zelkaclient/core/zelkaapi_impl.h"

bool ZelkaRoomExportHandle_(const JexSharedVoidPtr* room, const char* api) {
  if (ZelkaRoomGetImpl_(room) != nullptr) return true;
  JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s: not a room handle", api);
  return false;
}

ZelkaRoomExportText_::ZelkaRoomExportText_(const char* text, const char* api,
                                           const char* argument) {
  ok = text != nullptr &&
       JexStringConstructCStr(&value, text, JexMemoryGetAllocator()) != nullptr;
  if (!ok) {
    JexStringConstructDefault(&value, JexMemoryGetAllocator());
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s: %s %s", api, argument,
                  text == nullptr ? "is null" : "could not be copied");
  }
}

// The texts may be PINs or pass codes: cleared before their storage goes.
ZelkaRoomExportText_::~ZelkaRoomExportText_() { ZelkaStringWipeDestruct(&value); }
