// The room's message history: requests anchored at now, at a message id or
// at a time, and the answers converted into the API's chat messages.
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jextime.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/user/zelkausersearch.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

const char* HistoryIdText(ZelkaRoomImpl* room) {
  return room->id.text != nullptr ? room->id.text : "";
}

// A history record as the API hands it out: the sender is a user, the
// type one of the four (anything else is chat).
bool Convert(const JexChatMessage* from, ZelkaChatMessage* to, JexAllocator* allocator) {
  if (ZelkaChatMessageConstructDefault(to, allocator) == nullptr) return false;
  if (JexStringAssign(&to->userId, &from->sender.senderId) == nullptr ||
      JexStringAssign(&to->userName, &from->sender.senderName) == nullptr ||
      JexStringAssign(&to->body, &from->body) == nullptr) {
    ZelkaChatMessageDestruct(to);
    return false;
  }
  to->senderType = ZELKA_CHATMESSAGESENDERTYPE_User;
  to->id = from->id;
  to->type = from->type >= 0 && from->type <= 3 ? from->type : ZELKA_CHATMESSAGETYPE_Chat;
  to->timestamp = from->timestamp;
  return true;
}

void OnHistory(const JexSharedPtr*, const JexHistoryResponse* response, int32_t status,
               void* data) {
  ZelkaRoomPromoted r(data);
  if (r.room == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to construct room from handle or get impl");
    return;
  }
  int32_t result = ZelkaRoomHistoryResultFromFramework_(status);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received history result callback, room : %p, room id : %s, result : %s",
               (void*)r.room, HistoryIdText(r.room), ZelkaRoomSearchResultToString(result));
  std::vector<ZelkaChatMessage> converted;
  JexSizeT count = response != nullptr ? JexVectorGetSize(&response->items) : 0;
  converted.reserve(count);
  for (JexSizeT i = 0; i < count; ++i) {
    auto* m = static_cast<const JexChatMessage*>(JexSharedPtrGet(response->items.begin + i));
    ZelkaChatMessage z;
    if (m != nullptr && Convert(m, &z, r.room->allocator)) converted.push_back(z);
  }
  ZelkaRoomOnGetHistoryResult f = r.room->onGetHistoryResult.load();
  if (f != nullptr) {
    zelkaapi::CallApp(f, &r.handle, converted.empty() ? nullptr : converted.data(), (int32_t)converted.size(),
      response != nullptr ? response->value64 : 0, result);
  }
  for (ZelkaChatMessage& z : converted) ZelkaChatMessageDestruct(&z);
}

bool Request(const JexSharedVoidPtr* handle, int32_t kind, uint64_t anchor, int32_t before,
             int32_t after, ZelkaRoomOnGetHistoryResult callback) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  if (!JexRoomIsHistorySupported(&room->jexRoom)) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Not supported");
    return false;
  }
  room->onGetHistoryResult.store(callback);
  JexHistoryRequest request{kind, anchor, before, after};
  return JexRoomGetHistory(&room->jexRoom, &request, &OnHistory, &room->self);
}

}  // namespace

int32_t ZelkaRoomHistoryResultFromFramework_(int32_t status) {
  switch (status) {
    case 0: return ZELKA_ROOMSEARCHRESULT_OK;
    case 1: return ZELKA_ROOMSEARCHRESULT_NoResponse;
    case 2: return ZELKA_ROOMSEARCHRESULT_Unauthorized;
    case 3: return ZELKA_ROOMSEARCHRESULT_MiscLocalError;
    default: return ZELKA_ROOMSEARCHRESULT_MiscRemoteError;
  }
}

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
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Get history, room : %p, room id : %s,  numMessages : %d",
               (void*)room, HistoryIdText(room), numMessages);
  JexTime now = JexTimeGetCurrentSystemTime();
  return Request(handle, JEX_HISTORYANCHOR_TIME, now < 0 ? 0 : (uint64_t)now, numMessages, 0,
                 callback);
}

bool ZelkaRoomGetHistoryById(const JexSharedVoidPtr* handle, uint64_t messageId, int32_t before,
                             int32_t after, ZelkaRoomOnGetHistoryResult callback) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Get history by id, room : %p, room id : %s, before : %d,  after : %d", (void*)room,
               HistoryIdText(room), before, after);
  return Request(handle, JEX_HISTORYANCHOR_ID, messageId, before, after, callback);
}

bool ZelkaRoomGetHistoryByTime(const JexSharedVoidPtr* handle, int64_t time, int32_t before,
                               int32_t after, ZelkaRoomOnGetHistoryResult callback) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Get history by time, room : %p, room id : %s, before : %d after : %d", (void*)room,
               HistoryIdText(room), before, after);
  return Request(handle, JEX_HISTORYANCHOR_TIME, time < 0 ? 0 : (uint64_t)time, before, after,
                 callback);
}

bool ZelkaRoomSendMessageAcknowledged(const JexSharedVoidPtr* handle, uint64_t messageId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Send message acknowledged, room : %p, room id : %s",
               (void*)room, HistoryIdText(room));
  char text[24];
  snprintf(text, sizeof text, "%llu", (unsigned long long)messageId);
  JexString id;
  if (JexStringConstructCStr(&id, text, room->allocator) == nullptr) return false;
  bool ok = JexRoomSendMessageAcknowledged(&room->jexRoom, &id);
  JexStringDestruct(&id);
  return ok;
}

// ---------------------------------------------------------------------------
// Message search

// A message search in flight: the room (weakly), the application's text and
// the request handed to the framework room; freed by the answer.
struct ZelkaRoomMessageSearchContext {
  JexWeakVoidPtr room;
  JexString searchText;
  JexAdvancedSearchRequest request;
  JexAllocator* allocator;
};

namespace {

using SearchChatMessages = jexcontainers::Vector<zelkarecord::ElementOps<
    ZelkaChatMessage, &ZelkaChatMessageConstructCopy, &ZelkaChatMessageAssign,
    &ZelkaChatMessageDestruct>>;

void FreeMessageSearch(ZelkaRoomMessageSearchContext* c) {
  JexAdvancedSearchRequestDestruct(&c->request);
  JexStringDestruct(&c->searchText);
  JexWeakVoidPtrDestruct(&c->room);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// The fields every message search asks for, in this order.
bool MessageSearchReturns(JexVector<JexSharedPtr>* returns, JexAllocator* a) {
  static const char* const kFields[] = {"messageId", "occupantId", "resourceId", "userId",
                                        "message",   "type",       "time"};
  for (const char* name : kFields) {
    JexSharedPtr r;
    if (JexXmppAdvancedSearchReturnFieldTypeConstructCStr(&r, name, a) == nullptr)
      return false;
    const bool ok = JexVectorSharedVoidPtrPushBack(returns, &r);
    JexSharedPtrDestruct(&r);
    if (!ok) return false;
  }
  return true;
}

// The first value of a record's field of that name; null when absent.
const char* SearchFieldValue(const JexSharedPtr* item, const char* name) {
  const auto* e = static_cast<const JexXmppDataItemElement*>(item->object);
  const auto* record =
      e != nullptr ? static_cast<const JexXmppDataItemContent*>(e->content.object) : nullptr;
  if (record == nullptr) return nullptr;
  for (const JexSharedPtr* f = record->fields.begin; f != record->fields.end; ++f) {
    const auto* fe = static_cast<const JexXmppDataFieldElement*>(f->object);
    const auto* attrs =
        fe != nullptr ? static_cast<const JexXmppDataFieldAttrs*>(fe->attributes.object) : nullptr;
    if (attrs == nullptr || (attrs->presence & JEX_XMPPDATAFIELDATTRIBUTES_VAR) == 0 ||
        strcmp(JexStringGetCStr(&attrs->var), name) != 0)
      continue;
    const auto* content = static_cast<const JexXmppDataFieldContent*>(fe->content.object);
    return content != nullptr && content->values.begin != content->values.end
               ? JexStringGetCStr(content->values.begin)
               : "";
  }
  return nullptr;
}

// A decimal number up to max; false (value untouched) otherwise.
bool SearchDecimal(const char* text, uint64_t max, uint64_t* value) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t d = (uint64_t)(*p - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

void OnMessageSearchAnswer(void* data, const JexSearchResult* result) {
  auto* c = static_cast<ZelkaRoomMessageSearchContext*>(data);
  if (c == nullptr) return;
  ZelkaRoomPromoted r(&c->room);
  if (r.room == nullptr) {
    FreeMessageSearch(c);
    return;
  }
  JexVector<ZelkaChatMessage> messages;
  SearchChatMessages::ConstructDefault(&messages, r.room->allocator);
  // An answer without a result set is a local failure, still reported: the
  // application would otherwise wait for it for ever.
  int32_t mapped = ZELKA_ROOMSEARCHRESULT_MiscLocalError;
  if (result == nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Room %p No Search Results", (void*)r.room);
  } else {
    mapped = ZelkaRoomMessageSearchResultFromFramework_(result->result);
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                 "AppendZelkaChatMessageFromSearchResults room : %p, result : %s", (void*)r.room,
                 ZelkaRoomSearchResultToString(mapped));
  }
  if (result != nullptr && mapped == ZELKA_ROOMSEARCHRESULT_OK) {
    JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "Total number of records : %zu",
                  (size_t)JexVectorGetSize(&result->items));
    const JexSizeT dropped = ZelkaRoomMessagesFromSearchResult_(result, &messages);
    if (dropped > 0)
      JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                      "Room %p %zu search records dropped: out of memory", (void*)r.room,
                      (size_t)dropped);
  }
  if (ZelkaRoomOnMessageSearchResult f = r.room->onMessageSearchResult.load())
    zelkaapi::CallApp(f, &r.handle, JexStringGetCStr(&c->searchText), &messages, mapped);
  SearchChatMessages::Destruct(&messages);
  FreeMessageSearch(c);
}

}  // namespace

JexSizeT ZelkaRoomMessagesFromSearchResult_(const JexSearchResult* result,
                                            JexVector<ZelkaChatMessage>* out) {
  if (result == nullptr || out == nullptr) return 0;
  JexSizeT dropped = 0;
  // A field missing from a record keeps the previous record's value.
  std::string messageId, userId, userName, body;
  int32_t type = ZELKA_CHATMESSAGETYPE_Chat;
  int64_t time = INT64_MAX;
  for (const JexSharedPtr* it = result->items.begin; it != result->items.end; ++it) {
    const char* v;
    if ((v = SearchFieldValue(it, "messageId")) != nullptr) messageId = v;
    if ((v = SearchFieldValue(it, "userId")) != nullptr) userId = v;
    if ((v = SearchFieldValue(it, "userName")) != nullptr) userName = v;
    if ((v = SearchFieldValue(it, "message")) != nullptr) body = v;
    uint64_t n = 0;
    if ((v = SearchFieldValue(it, "type")) != nullptr && SearchDecimal(v, UINT32_MAX, &n) && n <= 2)
      type = (int32_t)n;
    if ((v = SearchFieldValue(it, "time")) != nullptr) {
      int64_t t = 0;
      time = JexXmppDateTimeParse(&t, v) != nullptr ? t : INT64_MAX;
    }
    if (body.empty()) continue;
    ZelkaChatMessage m;
    if (ZelkaChatMessageConstructDefault(&m, out->allocator) == nullptr) {
      ++dropped;
      continue;
    }
    uint64_t id = 0;
    SearchDecimal(messageId.c_str(), UINT64_MAX, &id);
    const bool built = JexStringAssignCStr(&m.userId, userId.c_str()) != nullptr &&
                       JexStringAssignCStr(&m.userName, userName.c_str()) != nullptr &&
                       JexStringAssignCStr(&m.body, body.c_str()) != nullptr;
    m.senderType = ZELKA_CHATMESSAGESENDERTYPE_User;
    m.id = id;
    m.type = type;
    m.timestamp = time;
    if (!built || !SearchChatMessages::PushBack(out, &m)) ++dropped;
    ZelkaChatMessageDestruct(&m);
  }
  return dropped;
}

int32_t ZelkaRoomMessageSearchResultFromFramework_(int32_t status) {
  switch (status) {
    case 0: return ZELKA_ROOMSEARCHRESULT_OK;
    case 1: return ZELKA_ROOMSEARCHRESULT_NoRecords;
    case 3: return ZELKA_ROOMSEARCHRESULT_MiscRemoteError;
    case 4: return ZELKA_ROOMSEARCHRESULT_NoResponse;
    default: return ZELKA_ROOMSEARCHRESULT_MiscLocalError;
  }
}

bool ZelkaRoomMessageSearchFind_(const char* searchText, ZelkaUserFind* out) {
  if (searchText == nullptr || searchText[0] == '\0' || out == nullptr) return false;
  *out = ZelkaUserFind();
  const char* blank = strchr(searchText, ' ');
  bool several = false;
  for (const char* p = blank; p != nullptr && *p != '\0'; ++p)
    if (*p != ' ') several = true;
  if (!several) {
    // One clause: the whole text, blanks included.
    out->kind = 1;
    out->name = "message";
    out->value = searchText;
    return true;
  }
  // One clause per word; the words split at every blank (two blanks give an
  // empty word), trailing blanks dropped. Every word must match.
  std::string text(searchText);
  text.erase(text.find_last_not_of(' ') + 1);
  out->kind = 2;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(' ', start);
    ZelkaUserFind word;
    word.kind = 1;
    word.name = "message";
    word.value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out->items.push_back(word);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

bool ZelkaRoomMessageSearch(const JexSharedVoidPtr* handle, const char* searchText, int32_t first,
                            int32_t second, ZelkaRoomOnMessageSearchResult callback) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Message search, room : %p", (void*)room);
  ZelkaUserFind find;
  if (!ZelkaRoomMessageSearchFind_(searchText, &find)) return false;
  JexAllocator* a = room->allocator;
  JexVector<JexSharedPtr> returns;
  JexVectorSharedVoidPtrConstructDefault(&returns, a);
  JexSharedPtr query;
  bool built = MessageSearchReturns(&returns, a) && ZelkaUserFindBuild_(find, &query, a);
  auto* c = built ? static_cast<ZelkaRoomMessageSearchContext*>(
                        JexAllocatorAllocate(a, sizeof(ZelkaRoomMessageSearchContext)))
                  : nullptr;
  bool made = false;
  if (c != nullptr) {
    c->allocator = a;
    if (JexStringConstructCStr(&c->searchText, searchText, a) != nullptr) {
      if (JexAdvancedSearchRequestConstruct(&c->request, nullptr, -1, &query, &returns, nullptr, 2,
                                            &OnMessageSearchAnswer, c, a) != nullptr) {
        JexWeakVoidPtrConstructCopy(&c->room, &room->self);
        made = true;
      } else {
        JexStringDestruct(&c->searchText);
      }
    }
    if (!made) JexAllocatorDeallocate(a, c, sizeof *c);
  }
  if (built) JexSharedPtrDestruct(&query);
  JexVectorSharedVoidPtrDestruct(&returns);
  if (!made) return false;
  room->onMessageSearchResult.store(callback);
  if (!JexRoomSearchMessages(&room->jexRoom, &c->request, first, second)) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Message search refused, room : %p", (void*)room);
    FreeMessageSearch(c);
    return false;
  }
  return true;
}
