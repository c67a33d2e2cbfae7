// The room's message history: requests anchored at now, at a message id or
// at a time, and the answers converted into the API's chat messages.
#include <atomic>
#include <cstdio>
#include <vector>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jextime.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/zelkaclient/zelkaroom.h"
#include "jex/zelkaclient/zelkaroom_impl.h"

namespace {

JexLogCategory Category() { return ZelkaRoomGetLogCategory(); }

const char* IdText(ZelkaRoomImpl* room) { return room->id.text != nullptr ? room->id.text : ""; }

// A history record as the API hands it out: the sender is a user, the
// type one of the four (anything else is chat).
bool Convert(const JexChatMessage* from, ZelkaChatMessage* to, JexAllocator* allocator) {
  // On false, to holds nothing the caller has to destruct: either it was never constructed or it
  // is destructed here after a failed text copy.
  if (ZelkaChatMessageConstructDefault(to, allocator) == nullptr) return false;
  if (JexStringAssign(&to->userId, &from->sender.senderId) == nullptr ||
      JexStringAssign(&to->userName, &from->sender.senderName) == nullptr ||
      JexStringAssign(&to->body, &from->body) == nullptr) {
    ZelkaChatMessageDestruct(to);
    return false;
  }
  to->senderType = ZELKA_CHATMESSAGESENDERTYPE_User;
  to->id = from->id;
  // Types 0 to 3 pass through unchanged; a 4 or a -1 from the framework becomes Chat, so the
  // application only meets types the API knows.
  to->type = from->type >= 0 && from->type <= 3 ? from->type : ZELKA_CHATMESSAGETYPE_Chat;
  to->timestamp = from->timestamp;
  return true;
}

void OnHistory(const JexSharedPtr*, const JexHistoryResponse* response, int32_t status,
               void* data) {
  // data is the room's weak self given by Request. Promoting it keeps the room alive until this
  // function ends; if the room is already gone, the answer is dropped and the application's
  // callback is not called.
  ZelkaRoomPromoted r(data);
  if (r.room == nullptr) {
    JEX_LOG_ERROR(Category(), "Failed to construct room from handle or get impl");
    return;
  }
  int32_t result = ZelkaRoomHistoryResultFromFramework_(status);
  JEX_LOG_INFO(Category(), "Received history result callback, room : %p, room id : %s, result : %s",
               (void*)r.room, IdText(r.room), ZelkaRoomSearchResultToString(result));
  std::vector<ZelkaChatMessage> converted;
  // A missing response counts as zero items, so a failed request still reaches the callback with
  // its result.
  JexSizeT count = response != nullptr ? JexVectorGetSize(&response->items) : 0;
  converted.reserve(count);
  for (JexSizeT i = 0; i < count; ++i) {
    auto* m = static_cast<const JexChatMessage*>(JexSharedPtrGet(response->items.begin + i));
    ZelkaChatMessage z;
    // Items that are null or cannot be converted are left out, so five items with one failure are
    // delivered as four. z is not destructed here; the element in the vector is, after the
    // callback.
    if (m != nullptr && Convert(m, &z, r.room->allocator)) converted.push_back(z);
  }
  // Loaded once, so the pointer tested is also the pointer called, even if another request stores
  // a new one meanwhile.
  ZelkaRoomOnGetHistoryResult f = r.room->onGetHistoryResult.load();
  if (f != nullptr) {
    // An empty list is passed as null with count 0. The messages are destructed right after the
    // callback, so the application must copy whatever it wants to keep.
    f(&r.handle, converted.empty() ? nullptr : converted.data(), (int32_t)converted.size(),
      response != nullptr ? response->value64 : 0, result);
  }
  for (ZelkaChatMessage& z : converted) ZelkaChatMessageDestruct(&z);
}

bool Request(const JexSharedVoidPtr* handle, int32_t kind, uint64_t anchor, int32_t before,
             int32_t after, ZelkaRoomOnGetHistoryResult callback) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  // Checked before the callback is stored: an unsupported request leaves the stored callback as it
  // was and never calls the new one.
  if (!JexRoomIsHistorySupported(&room->jexRoom)) {
    JEX_LOG_WARNING(Category(), "Not supported");
    return false;
  }
  // Stored before the request goes out, because OnHistory takes the callback from the room and
  // could otherwise run before it is there.
  room->onGetHistoryResult.store(callback);
  JexHistoryRequest request{kind, anchor, before, after};
  return JexRoomGetHistory(&room->jexRoom, &request, &OnHistory, &room->self);
}

}  // namespace

// Every status outside 0 to 3, for example 7 or -1, counts as a remote error.
int32_t ZelkaRoomHistoryResultFromFramework_(int32_t status) {
  switch (status) {
    case 0: return ZELKA_ROOMSEARCHRESULT_OK;
    case 1: return ZELKA_ROOMSEARCHRESULT_NoResponse;
    case 2: return ZELKA_ROOMSEARCHRESULT_Unauthorized;
    case 3: return ZELKA_ROOMSEARCHRESULT_MiscLocalError;
    default: return ZELKA_ROOMSEARCHRESULT_MiscRemoteError;
  }
}

// Returns string literals, so the caller frees nothing; unknown values get the remote error's name
// and the result is never null.
const char* ZelkaRoomSearchResultToString(int32_t result) {
  switch (result) {
    case ZELKA_ROOMSEARCHRESULT_OK: return "ZELKA_ROOMSEARCHRESULT_OK";
    case ZELKA_ROOMSEARCHRESULT_NoResponse: return "ZELKA_ROOMSEARCHRESULT_NoResponse";
    case ZELKA_ROOMSEARCHRESULT_Unauthorized: return "ZELKA_ROOMSEARCHRESULT_Unauthorized";
    case ZELKA_ROOMSEARCHRESULT_MiscLocalError: return "ZELKA_ROOMSEARCHRESULT_MiscLocalError";
    default: return "ZELKA_ROOMSEARCHRESULT_MiscRemoteError";
  }
}

bool ZelkaRoomGetHistory(const JexSharedVoidPtr* handle, int32_t numMessages,
                         ZelkaRoomOnGetHistoryResult callback) {
  // This lookup serves the log line; Request resolves the handle again for its own use.
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(Category(), "Get history, room : %p, room id : %s,  numMessages : %d", (void*)room,
               IdText(room), numMessages);
  JexTime now = JexTimeGetCurrentSystemTime();
  // Anchored at the current time with nothing after it, so numMessages is the number asked for
  // before now. The anchor is unsigned: without the clamp, a clock value of -1 would become
  // 18446744073709551615.
  return Request(handle, JEX_HISTORYANCHOR_TIME, now < 0 ? 0 : (uint64_t)now, numMessages, 0,
                 callback);
}

bool ZelkaRoomGetHistoryById(const JexSharedVoidPtr* handle, uint64_t messageId, int32_t before,
                             int32_t after, ZelkaRoomOnGetHistoryResult callback) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(Category(), "Get history by id, room : %p, room id : %s, before : %d,  after : %d",
               (void*)room, IdText(room), before, after);
  // The id is already unsigned and goes through unchanged, with no clamp as for times.
  return Request(handle, JEX_HISTORYANCHOR_ID, messageId, before, after, callback);
}

bool ZelkaRoomGetHistoryByTime(const JexSharedVoidPtr* handle, int64_t time, int32_t before,
                               int32_t after, ZelkaRoomOnGetHistoryResult callback) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(Category(), "Get history by time, room : %p, room id : %s, before : %d after : %d",
               (void*)room, IdText(room), before, after);
  // A negative time is clamped to 0 for the same reason as in ZelkaRoomGetHistory.
  return Request(handle, JEX_HISTORYANCHOR_TIME, time < 0 ? 0 : (uint64_t)time, before, after,
                 callback);
}

bool ZelkaRoomSendMessageAcknowledged(const JexSharedVoidPtr* handle, uint64_t messageId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(Category(), "Send message acknowledged, room : %p, room id : %s", (void*)room,
               IdText(room));
  // The framework takes the id as decimal text. The largest 64-bit value has 20 digits, so with
  // the terminator 21 of the 24 bytes are used.
  char text[24];
  snprintf(text, sizeof text, "%llu", (unsigned long long)messageId);
  JexString id;
  if (JexStringConstructCStr(&id, text, room->allocator) == nullptr) return false;
  // The result is kept in ok so that the temporary string is destructed whether or not sending
  // succeeded.
  bool ok = JexRoomSendMessageAcknowledged(&room->jexRoom, &id);
  JexStringDestruct(&id);
  return ok;
}
