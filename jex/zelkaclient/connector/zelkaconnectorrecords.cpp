// Value records built from all their fields, and the room information
// vector's operations over the container templates.
#include "jex/zelkaclient/connector/zelkaconnectorrecords.h"

#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/signaling/jexcontact.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"

namespace {

using RoomInfoVector = jexcontainers::Vector<zelkarecord::ElementOps<
    ZelkaRoomInfo, &ZelkaRoomInfoConstructCopy, &ZelkaRoomInfoAssign, &ZelkaRoomInfoDestruct>>;
using MessageVector = jexcontainers::Vector<zelkarecord::ElementOps<
    ZelkaChatMessage, &ZelkaChatMessageConstructCopy, &ZelkaChatMessageAssign,
    &ZelkaChatMessageDestruct>>;

// A null text counts as success and leaves the field as the default construction made it, so false
// means one thing only: a text was given and its copy failed.
bool SetRecordText(JexString* to, const char* text) {
  return text == nullptr || JexStringAssignCStr(to, text) != nullptr;
}

// The records' own copy never fails (a text it cannot copy stays empty);
// a construction from fields must, so the copied messages are compared.
bool CopyMessages(JexVector<ZelkaChatMessage>* to, const JexVector<ZelkaChatMessage>* from) {
  // The loop indexes to by the size of from, so it relies on a successful Assign leaving both
  // vectors equally long.
  if (MessageVector::Assign(to, from) == nullptr) return false;
  for (JexSizeT i = 0; i < JexVectorGetSize(from); ++i) {
    // Lengths are enough here: a text that failed to copy is empty, so a body of 5 characters
    // shows up as 0 against 5. A source text that is itself empty compares 0 to 0 and passes.
    const ZelkaChatMessage& a = to->begin[i];
    const ZelkaChatMessage& b = from->begin[i];
    if (a.userId.length != b.userId.length || a.userName.length != b.userName.length ||
        a.body.length != b.body.length)
      return false;
  }
  return true;
}

}  // namespace

ZelkaChatMessage* ZelkaChatMessageConstruct(ZelkaChatMessage* x, const char* userId,
                                            const char* userName, int32_t senderType, uint64_t id,
                                            const char* body, int32_t type, int64_t timestamp,
                                            JexAllocator* allocator) {
  // The body is tested before anything is built, so a call without one leaves x untouched and
  // there is nothing to destruct.
  if (body == nullptr || ZelkaChatMessageConstructDefault(x, allocator) == nullptr) return nullptr;
  if (!SetRecordText(&x->userId, userId) || !SetRecordText(&x->userName, userName) ||
      !SetRecordText(&x->body, body)) {
    // The default construction succeeded, so x may already own some of the texts. They are
    // released here because a caller that gets null does not destruct x.
    ZelkaChatMessageDestruct(x);
    return nullptr;
  }
  // Only plain numbers remain, and setting them cannot fail, so no cleanup is needed from here on.
  x->senderType = senderType;
  x->id = id;
  x->type = type;
  x->timestamp = timestamp;
  return x;
}

ZelkaContact* ZelkaContactConstructWithId(ZelkaContact* x, const char* id,
                                          JexAllocator* allocator) {
  // The order matters: id[0] may be read only after the null test, and x is built only once the id
  // is known to be usable.
  if (id == nullptr || id[0] == 0 || ZelkaContactConstructDefault(x, allocator) == nullptr)
    return nullptr;
  if (JexStringAssignCStr(&x->id, id) == nullptr) {
    ZelkaContactDestruct(x);
    return nullptr;
  }
  return x;
}

ZelkaRoomInfo* ZelkaRoomInfoConstruct(ZelkaRoomInfo* x, const char* id, const char* name,
                                      const char* description, const char* language,
                                      const char* extension, int32_t type, bool isPublic,
                                      bool isFavorite, bool isPasswordProtected,
                                      bool isRoleChangeAllowed, bool isMembersOnly,
                                      uint32_t maxParticipants, uint32_t numUsers,
                                      const JexVector<JexString>* ownerList,
                                      const JexVector<JexString>* userList,
                                      const JexVector<ZelkaChatMessage>* messageList,
                                      int64_t creationTime, JexAllocator* allocator) {
  if (ZelkaRoomInfoConstructDefault(x, allocator) == nullptr) return nullptr;
  // The chain stops at the first copy that fails. Fields after it keep their default state, which
  // is why the one destruct below is right for a failure at any step.
  bool ok = SetRecordText(&x->id, id) && SetRecordText(&x->name, name) &&
            SetRecordText(&x->description, description) &&
            SetRecordText(&x->extension, extension) && SetRecordText(&x->language, language) &&
            (ownerList == nullptr || JexVectorStringAssign(&x->ownerList, ownerList) != nullptr) &&
            (userList == nullptr || JexVectorStringAssign(&x->userList, userList) != nullptr) &&
            (messageList == nullptr || CopyMessages(&x->messageList, messageList));
  if (!ok) {
    ZelkaRoomInfoDestruct(x);
    return nullptr;
  }
  // The numbers and flags are set only once every text and list has arrived, so a failed
  // construction never gets this far.
  x->type = type;
  x->isPublic = isPublic;
  x->isFavorite = isFavorite;
  x->isPasswordProtected = isPasswordProtected;
  x->isRoleChangeAllowed = isRoleChangeAllowed;
  x->isMembersOnly = isMembersOnly;
  x->maxParticipants = maxParticipants;
  x->numUsers = numUsers;
  x->creationTime = creationTime;
  return x;
}

// True is also the answer when nothing had to grow, so it does not tell a caller that the elements
// moved. Pointers to elements should be taken again after a call.
bool JexVectorZelkaRoomInfoReserve(JexVector<ZelkaRoomInfo>* vector, JexSizeT count) {
  return RoomInfoVector::Reserve(vector, count);
}

void JexVectorZelkaRoomInfoClear(JexVector<ZelkaRoomInfo>* vector) { RoomInfoVector::Clear(vector); }

void JexVectorZelkaRoomInfoDestruct(JexVector<ZelkaRoomInfo>* vector) {
  RoomInfoVector::Destruct(vector);
}

namespace {

// The framework's publication or subscription state in the record's
// numbering: 0 none, framework 0 to 3 as 1 to 4.
int32_t SharingState(bool present, int32_t value) {
  // The shift by one keeps 0 free for "none". A present 0 gives 1 and a present 3 gives 4, while a
  // present 4, a present -1 or an absent 2 all give 0.
  return present && value >= 0 && value <= 3 ? value + 1 : 0;
}

// Whether the addresses arrived whole: the user's copy skips an address
// (or a kind of one) it cannot store, which must not pass for a contact.
bool SameTexts(const JexVector<JexString>* to, const JexVector<JexString>* from) {
  // Sizes are compared first, which both detects a skipped text and keeps to->begin[i] inside its
  // vector in the loop.
  if (JexVectorGetSize(to) != JexVectorGetSize(from)) return false;
  for (JexSizeT i = 0; i < JexVectorGetSize(from); ++i) {
    if (!JexStringEqual(&to->begin[i], &from->begin[i])) return false;
  }
  return true;
}

// Entries are matched by position, so the user's copy has to keep the framework's order. Each
// entry must agree in its value and in its whole list of types; one missing type is enough to fail
// the contact.
bool SameProperties(const JexVector<ZelkaContactProperty>* to,
                    const JexVector<JexContactProperty>* from) {
  if (JexVectorGetSize(to) != JexVectorGetSize(from)) return false;
  for (JexSizeT i = 0; i < JexVectorGetSize(from); ++i) {
    if (!JexStringEqual(&to->begin[i].value, &from->begin[i].value) ||
        !SameTexts(&to->begin[i].types, &from->begin[i].types))
      return false;
  }
  return true;
}

}  // namespace

ZelkaContact* ZelkaContactConstructFromJexContact(ZelkaContact* x, const JexContact* from,
                                                  JexAllocator* allocator) {
  if (x == nullptr || from == nullptr || allocator == nullptr) return nullptr;
  if (ZelkaContactConstructDefault(x, allocator) == nullptr) return nullptr;
  // A true from the conversion is not taken as proof of a full copy. Emails, telephones and groups
  // are compared with the source afterwards, and any difference discards the whole contact.
  if (!ZelkaUserContactFromFramework(x, from) || !SameProperties(&x->emails, &from->emails) ||
      !SameProperties(&x->telephones, &from->telephones) ||
      !SameTexts(&x->groups, &from->groups)) {
    ZelkaContactDestruct(x);
    return nullptr;
  }
  JexContactPresence presence = JexContactGetCurrentPresence(from);
  // Out of range states fall back to 0: 5 stays 5, while 6 or -1 becomes 0.
  x->presenceState = presence.state >= 0 && presence.state <= 5 ? presence.state : 0;
  if (JexStringAssign(&x->presenceStatus, &presence.status) == nullptr) {
    ZelkaContactDestruct(x);
    return nullptr;
  }
  x->publicationState = SharingState(from->hasPublicationState, from->publicationState);
  x->subscriptionState = SharingState(from->hasSubscriptionState, from->subscriptionState);
  // The cast keeps the "no presence" mark intact: the largest signed 64-bit value,
  // 9223372036854775807, is the same number when unsigned.
  x->timestamp = (uint64_t)JexContactGetPresenceTime(from);
  return x;
}
