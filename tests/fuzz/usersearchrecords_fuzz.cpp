// Feeds arbitrary search answers to the user's conversions of room and user
// directory records, the choice of a conversation room and the room's
// message-search records: the input makes records of fields whose names come
// from the names the conversions read (or the input's own) and whose
// values and sub-record pairs are the input's texts. No input may crash,
// hang or read out of bounds.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/user/zelkausersearch.h"

namespace usersearchrecords_fuzz {

namespace {

const char* const kNames[] = {"id",        "name",      "subject",  "language",
                              "extension", "type",      "public",   "favorite",
                              "num_users", "maxParticipants", "last_activity_time",
                              "owner",     "joined",    "messages", "jid",
                              "FN",        "NICKNAME",  "PHOTO",    "EMAIL",
                              "PRESENCE",  "TIMESTAMP", "messageId", "userId",
                              "text",      "time",      "creation_time", "message",
                              "userName",  "occupantId"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// The next text of the input: up to a NUL, a 0x01 or the end.
std::string Next(const uint8_t*& p, const uint8_t* end) {
  std::string s;
  while (p < end && *p != 0 && *p != 1) s.push_back((char)*p++);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* a = JexMemoryGetAllocator();
  if (size < 2) return 0;
  JexSearchResult r;
  JexSearchResultConstruct(&r, a);
  r.result = data[0] % 7 - 1;
  r.count = data[1];
  const uint8_t* p = data + 2;
  const uint8_t* end = data + size;
  JexVector<JexSharedPtr> fields;
  JexVectorSharedVoidPtrConstructDefault(&fields, a);
  auto flush = [&] {
    JexSharedPtr item;
    if (JexXmppDataItemConstruct(&item, &fields, a) != nullptr) {
      JexVectorSharedVoidPtrPushBack(&r.items, &item);
      JexSharedPtrDestruct(&item);
    }
    JexVectorSharedVoidPtrClear(&fields);
  };
  while (p < end) {
    const uint8_t op = *p++;
    if (op == 0) {  // a record ends
      flush();
      continue;
    }
    const std::string name = (op & 0x80) != 0 ? Next(p, end) : kNames[op % kNameCount];
    JexSharedPtr f;
    if (JexXmppDataFieldConstructDefault(&f, a) == nullptr) break;
    JexXmppDataFieldSetVarCStr(&f, name.c_str());
    JexVector<JexString> values;
    JexVectorStringConstructDefault(&values, a);
    JexVector<JexSharedPtr> options;
    JexVectorSharedVoidPtrConstructDefault(&options, a);
    const int count = p < end ? *p++ % 4 : 0;
    for (int i = 0; i < count && p < end; ++i) {
      if (p < end && *p == 1) ++p;
      const std::string v = Next(p, end);
      if ((op & 0x40) != 0) {  // sub-record pairs
        JexSharedPtr o;
        const std::string value = (p < end && *p == 1) ? Next(++p, end) : "";
        if (JexXmppDataOptionConstructCStr(&o, value.c_str(), a) != nullptr) {
          JexXmppDataOptionSetLabelCStr(&o, v.c_str());
          JexVectorSharedVoidPtrPushBack(&options, &o);
          JexSharedPtrDestruct(&o);
        }
      } else {
        JexVectorStringAddCStr(&values, v.c_str(), false);
      }
    }
    if (JexVectorGetSize(&values) > 0) JexXmppDataFieldSetValues(&f, &values);
    if (JexVectorGetSize(&options) > 0) JexXmppDataFieldSetOptions(&f, &options);
    JexVectorSharedVoidPtrPushBack(&fields, &f);
    JexSharedPtrDestruct(&f);
    JexVectorStringDestruct(&values);
    JexVectorSharedVoidPtrDestruct(&options);
  }
  flush();
  JexVectorSharedVoidPtrDestruct(&fields);
  JexVector<ZelkaRoomInfo> rooms;
  ZelkaUserRoomInfoVectorConstruct(&rooms, a);
  ZelkaUserRoomInfoFromSearchResult_("Fuzz", nullptr, &r, &rooms);
  ZelkaUserRoomInfoVectorDestruct(&rooms);
  JexVector<ZelkaContactInfo> contacts;
  ZelkaUserContactInfoVectorConstruct(&contacts, a);
  JexSizeT n = 0;
  ZelkaUserContactsFromSearchResult_(nullptr, &r, &contacts, &n);
  ZelkaUserContactInfoVectorDestruct(&contacts);
  // The conversation a query found, and the messages a room's search found.
  std::string conversation;
  ZelkaUserChooseConversationRoom_(&r, INT64_MAX - 1, &conversation, nullptr);
  using Messages = jexcontainers::Vector<zelkarecord::ElementOps<
      ZelkaChatMessage, &ZelkaChatMessageConstructCopy, &ZelkaChatMessageAssign,
      &ZelkaChatMessageDestruct>>;
  JexVector<ZelkaChatMessage> messages;
  Messages::ConstructDefault(&messages, a);
  ZelkaRoomMessagesFromSearchResult_(&r, &messages);
  Messages::Destruct(&messages);
  JexSearchResultDestruct(&r);
  return 0;
}

}  // namespace usersearchrecords_fuzz
