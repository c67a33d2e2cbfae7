// The room handle's exports: copies and releases of the 40-byte handle
// block (one holder token each), the application-data word, the room's
// user, id and type. Every export refuses a handle that is not a live room.
// The plain exports are generated from tools/genexports/tables/zelkaroomapi.txt.
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/exports/zelkaroomexports.h"

extern "C" {

ZELKA_EXPORT JexSharedVoidPtr* ZelkaRoomConstructCopyNative(const JexSharedVoidPtr* room) {
  ZELKA_API_HANDLES(nullptr, &room);
  if (!ZelkaRoomExportHandle_(room, __func__)) return nullptr;
  return ZelkaApiHandleConstructCopy_(room, __func__);
}

ZELKA_EXPORT const char* ZelkaRoomGetIdNative(const JexSharedVoidPtr* room) {
  ZELKA_API_HANDLES("", &room);
  const JexString* id = ZelkaRoomGetId(room);
  return id != nullptr && id->text != nullptr ? id->text : "";
}

ZELKA_EXPORT int32_t ZelkaRoomGetTypeNative(const JexSharedVoidPtr* room) {
  ZELKA_API_HANDLES(0, &room);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(room);
  return impl != nullptr ? impl->type : 0;
}

}  // extern "C"
