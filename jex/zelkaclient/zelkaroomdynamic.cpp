// The room's source limits and the texts room creation fills in late.
#include "jex/client/jexclientroom_impl.h"
#include "jex/zelkaclient/zelkaroom.h"
#include "jex/zelkaclient/zelkaroom_impl.h"

namespace {

JexLogCategory Category() { return ZelkaRoomGetLogCategory(); }

const char* IdText(ZelkaRoomImpl* room) { return room->id.text != nullptr ? room->id.text : ""; }

bool Replace(const JexSharedVoidPtr* handle, JexString ZelkaRoomImpl::*field, const char* text) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ZelkaRoomStateLock lock(room);
  return JexStringAssignCStr(&(room->*field), text != nullptr ? text : "") != nullptr;
}

}  // namespace

bool ZelkaRoomSetMaxAudioSources(const JexSharedVoidPtr* handle, uint32_t count) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(Category(), "Set max audio sources, room : %p, room id : %s, count : %d",
               (void*)room, IdText(room), (int)count);
  room->maxAudioSources.store(count);
  // While video is off for low bandwidth the low count holds; the end of
  // it applies this one.
  if (room->lowBandwidthState.load() == ZELKA_ROOMLOWBANDWIDTH_VideoOff) return true;
  return JexRoomSetMaxAudioSources(&room->jexRoom, count);
}

bool ZelkaRoomSetCreateToken_(const JexSharedVoidPtr* room, const char* text) {
  return Replace(room, &ZelkaRoomImpl::createToken, text);
}

bool ZelkaRoomSetId_(const JexSharedVoidPtr* room, const char* text) {
  return Replace(room, &ZelkaRoomImpl::id, text);
}
