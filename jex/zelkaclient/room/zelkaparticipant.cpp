// The participant record and its accessors.
#include "jex/zelkaclient/room/zelkaparticipant.h"

#include <string.h>

#include <new>

#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexproperties.h"
#include "jex/utils/jexutf.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// The participant's name as the log and the statistics may show it.
struct LogName {
  // Runs the name through JexLogHashString, so log lines carry that result in place of the plain
  // text. It reads p->name, which limits its use to the time between that string's construction
  // and its destruction.
  explicit LogName(const ZelkaParticipantImpl* p) {
    JexStringConstructDefault(&value, JexMemoryGetAllocator());
    JexLogHashString(p->name.text != nullptr ? p->name.text : "", &value);
  }
  ~LogName() { JexStringDestruct(&value); }
  // The pointer belongs to value and dies with this object. In the log calls the temporary lives
  // to the end of the full expression, which is long enough for the argument.
  const char* c_str() const { return value.text != nullptr ? value.text : ""; }
  JexString value;
};

// The deleter installed in a participant's handle. It also runs for a record whose construct
// failed, where ZelkaParticipantImplDestruct returns at once and just the memory is given back.
// The allocator comes in as an argument because p->allocator may no longer be read once the C++
// destructor has run.
void DeleteParticipant(void* object, JexAllocator* allocator) {
  auto* p = static_cast<ZelkaParticipantImpl*>(object);
  ZelkaParticipantImplDestruct(p);
  p->~ZelkaParticipantImpl();
  JexAllocatorDeallocate(allocator, p, sizeof(ZelkaParticipantImpl));
}

// The bytes of the UTF-8 character at text (0 at the end or on a malformed
// sequence).
JexSizeT CharLength(const char* text) {
  JexUnicodeChar c;
  // A UTF-8 character takes at most 4 bytes. strnlen also stops at the terminator, so a sequence
  // cut short by the end of the string is not read past it.
  return JexUtf8DecodeChar(text, strnlen(text, 4), &c);
}

// Whether the room's user signed in with a tenant token.
bool TenantLogin(const JexSharedVoidPtr* room) {
  // A missing room, user or user record counts as no tenant login, and the id then stays as the
  // framework gave it.
  const JexSharedVoidPtr* user = room != nullptr ? ZelkaRoomGetUser(room) : nullptr;
  ZelkaUser* u = user != nullptr && user->object != nullptr ? ZelkaUserGet(user, "ZelkaParticipant") : nullptr;
  return u != nullptr && u->tenantLogin;
}

}  // namespace

JexLogCategory ZelkaParticipantLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaParticipant", "Participants of rooms");
}

// "Ann Lee" gives "AL", "Ann Mary Lee" gives "AM" and "Ann" gives "A"; case is left as it is.
// False means a null argument or a failed string operation, after which out may already be emptied
// or hold just the first character.
bool ZelkaParticipantMakeInitials_(const char* name, JexString* out) {
  if (name == nullptr || out == nullptr) return false;
  const JexSizeT first = CharLength(name);
  if (JexStringAssignCStr(out, "") == nullptr) return false;
  // An empty name, or one that starts with a malformed sequence, succeeds with empty initials, so
  // it does not make the participant's construct fail.
  if (first == 0) return true;
  if (JexStringAppendCStrLen(out, name, first) == nullptr) return false;
  // A byte search is enough here: the space byte cannot occur inside a multi-byte UTF-8 character.
  const char* space = strchr(name, ' ');
  if (space == nullptr) return true;
  // Runs of spaces count as one separator. After trailing spaces, as in "Ann ", next stands on the
  // terminator, second is 0 and the result stays "A".
  const char* next = space;
  while (*next == ' ') ++next;
  const JexSizeT second = CharLength(next);
  return second == 0 || JexStringAppendCStrLen(out, next, second) != nullptr;
}

bool ZelkaParticipantRewriteTenantId_(const char* id, JexString* out) {
  if (id == nullptr || out == nullptr) return false;
  // What follows the last '@' is the host, which the rewritten id drops.
  const char* at = strrchr(id, '@');
  if (at == nullptr) return false;
  const char* underscore = nullptr;
  for (const char* c = id; c < at; ++c) {
    if (*c == '_') underscore = c;
  }
  if (underscore == nullptr) return false;
  // For "kim_lab.org@srv" the underscore is at 3 and the '@' at 11: the first 3 bytes "kim", then
  // "@", then 11 - 3 - 1 = 7 bytes "lab.org". Both null checks come before this, so an id of
  // another form leaves out as it was.
  return JexStringAssignCStr(out, "") != nullptr &&
         JexStringAppendCStrLen(out, id, (JexSizeT)(underscore - id)) != nullptr &&
         JexStringAppendCStr(out, "@") != nullptr &&
         JexStringAppendCStrLen(out, underscore + 1, (JexSizeT)(at - underscore - 1)) != nullptr;
}

// Hands over the same deleter that ZelkaParticipantConstructFromRoom_ puts into the handle, which
// ties the lookup to participants. The result is borrowed: no reference is taken, so the caller's
// handle must outlive its use, and so must the strings the accessors return from it.
ZelkaParticipantImpl* ZelkaParticipantGetImpl_(const JexSharedVoidPtr* handle) {
  return static_cast<ZelkaParticipantImpl*>(
      ZelkaApiHandleObject_(handle, &DeleteParticipant, "ZelkaParticipant", "participant"));
}

// Expects a freshly zeroed record that handle already owns. On failure constructed stays 0, so the
// deleter that runs later does not destruct the same strings a second time.
bool ZelkaParticipantImplConstructAfterSharedPtr(ZelkaParticipantImpl* p,
                                                 const JexSharedVoidPtr* handle,
                                                 const JexSharedVoidPtr* room,
                                                 const JexSharedPtr* participant,
                                                 JexAllocator* allocator) {
  p->allocator = allocator;
  const JexString* id = JexRemoteParticipantGetId(participant);
  const JexString* name = JexRemoteParticipantGetName(participant);
  // Built in this order, undone in the reverse one from the step reached.
  int built = 0;
  // built counts the strings finished so far. If copying the name fails, built is 1 and the undo
  // destructs id alone.
  if (JexStringConstructCopy(&p->id, id) == nullptr) goto undo;
  built = 1;
  if (JexStringConstructCopy(&p->name, name) == nullptr) goto undo;
  built = 2;
  if (JexStringConstructDefault(&p->initials, allocator) == nullptr ||
      !ZelkaParticipantMakeInitials_(p->name.text != nullptr ? p->name.text : "", &p->initials)) {
    // built is still 2 here, so the undo would pass over initials. This covers the case where the
    // string was constructed but filling it failed; a null allocator marks one that was not.
    if (p->initials.allocator != nullptr) JexStringDestruct(&p->initials);
    goto undo;
  }
  built = 3;
  // Has to come before userId is copied, since userId must hold the rewritten form.
  if (TenantLogin(room)) {
    JexString rewritten;
    if (JexStringConstructDefault(&rewritten, allocator) == nullptr) goto undo;
    if (ZelkaParticipantRewriteTenantId_(p->id.text != nullptr ? p->id.text : "", &rewritten)) {
      // Set only when id really took the new form, because ZelkaParticipantGetConferenceId_ relies
      // on it to decide where to read. A failed assignment does not fail the construct.
      p->idRewritten = JexStringAssign(&p->id, &rewritten) != nullptr;
    }
    JexStringDestruct(&rewritten);
  }
  if (JexStringConstructCopy(&p->userId, &p->id) == nullptr) goto undo;
  built = 4;
  // The last step that can fail. The undo path therefore has no remote part to take down, and the
  // references below are taken only for a record that will be completed.
  if (!ZelkaParticipantRemoteConstruct_(p, room)) goto undo;
  // Taken once and kept, unlike the hidden, recording and selectable flags, which are asked of the
  // framework participant at each call.
  p->isLocal = JexRemoteParticipantIsLocal(participant);
  p->selectionOrder.store(-1);
  p->lastSyncTime.store(0);
  // Weak, since a strong reference to its own handle would keep the record alive for good.
  JexWeakVoidPtrConstructFromShared(&p->self, handle);
  JexSharedPtrConstructCopy(&p->participant, participant);
  // The room keeps its participants in a map, so the reference back is weak to avoid a cycle.
  // Without a room, or when the copy fails, it becomes an empty reference, which
  // ZelkaParticipantImplDestruct can release like a filled one.
  if (room == nullptr || ZelkaRoomRefConstructCopy_(&p->room, ZelkaRoomGetSelf_(room)) == nullptr)
    JexWeakVoidPtrConstructDefault(&p->room);
  JexWeakVoidPtrConstructDefault(&p->call);
  // Set last: from here on ZelkaParticipantImplDestruct takes down the whole record.
  p->constructed = 1;
  JEX_LOG_INFO(ZelkaParticipantLogCategory_(), "Constructed participant %s", LogName(p).c_str());
  return true;
undo:
  // Newest first, each test covering one finished step: with built at 3, initials, name and id go
  // while userId is left alone.
  if (built >= 4) JexStringDestruct(&p->userId);
  if (built >= 3) JexStringDestruct(&p->initials);
  if (built >= 2) JexStringDestruct(&p->name);
  if (built >= 1) JexStringDestruct(&p->id);
  return false;
}

void ZelkaParticipantImplDestruct(ZelkaParticipantImpl* p) {
  // Reached with 0 when the construct failed, whose undo path has already released the strings.
  if (!p->constructed) return;
  // Must come before name is destructed, as LogName reads it.
  JEX_LOG_INFO(ZelkaParticipantLogCategory_(), "Destruct participant %s", LogName(p).c_str());
  ZelkaParticipantRemoteDestruct_(p);
  JexStringDestruct(&p->userId);
  JexStringDestruct(&p->initials);
  JexStringDestruct(&p->name);
  JexStringDestruct(&p->id);
  ZelkaRoomRefDestruct_(&p->room);
  JexWeakVoidPtrDestruct(&p->call);
  JexSharedPtrDestruct(&p->participant);
  JexWeakVoidPtrDestruct(&p->self);
  p->constructed = 0;
}

// Works in two stages, because the record's weak self can only be taken from a handle that already
// owns the record: first memory and handle, then the contents.
JexSharedVoidPtr* ZelkaParticipantConstructFromRoom_(JexSharedVoidPtr* handle,
                                                     const JexSharedPtr* participant,
                                                     const JexSharedVoidPtr* room,
                                                     JexAllocator* allocator) {
  if (handle == nullptr) return nullptr;
  // Done before the other checks, so that a null return leaves the caller an empty handle and not
  // an uninitialised one. A handle passed in must not hold a reference, which would be lost here.
  JexSharedVoidPtrConstructDefault(handle);
  if (participant == nullptr || JexSharedPtrIsNull(participant) || allocator == nullptr) {
    return nullptr;
  }
  void* memory = JexAllocatorAllocate(allocator, sizeof(ZelkaParticipantImpl));
  if (memory == nullptr) return nullptr;
  auto* p = new (memory) ZelkaParticipantImpl{};
  // Until this succeeds the handle does not own the record, so the failure branch destroys and
  // frees it by hand.
  if (JexSharedVoidPtrConstruct(handle, p, allocator, &DeleteParticipant) == nullptr) {
    p->~ZelkaParticipantImpl();
    JexAllocatorDeallocate(allocator, memory, sizeof(ZelkaParticipantImpl));
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  if (!ZelkaParticipantImplConstructAfterSharedPtr(p, handle, room, participant, allocator)) {
    // Now the handle owns the record, and dropping this sole reference frees it through
    // DeleteParticipant. Freeing it here as well would be a double free.
    JexSharedVoidPtrDestruct(handle);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

const char* ZelkaParticipantGetId(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && p->id.text != nullptr ? p->id.text : "";
}

const char* ZelkaParticipantGetConferenceId_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr) return "";
  // The framework participant still has the id from before the rewrite. It is consulted just for
  // rewritten ids, and an empty answer falls back to the stored id.
  const JexString* own = p->idRewritten ? JexRemoteParticipantGetId(&p->participant) : nullptr;
  if (own != nullptr && own->text != nullptr && own->text[0] != '\0') return own->text;
  return p->id.text != nullptr ? p->id.text : "";
}

const char* ZelkaParticipantGetName(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && p->name.text != nullptr ? p->name.text : "";
}

bool ZelkaParticipantIsLocal(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && p->isLocal;
}

bool ZelkaParticipantIsHidden(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && JexRemoteParticipantIsHidden(&p->participant);
}

bool ZelkaParticipantIsRecording(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && JexRemoteParticipantIsRecording(&p->participant);
}

bool ZelkaParticipantIsSelectable(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && JexRemoteParticipantIsSelectable(&p->participant);
}

int32_t ZelkaParticipantGetApplicationType(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  // The framework numbers recorders 1, gateways 3 and bots 4; the API 1,
  // 2 and 3.
  switch (p != nullptr ? JexRemoteParticipantGetApplicationType(&p->participant) : 0) {
    case 1: return 1;
    case 3: return 2;
    case 4: return 3;
    // Covers framework types without an API number, such as 2, as well as a null participant.
    default: return 0;
  }
}

const char* ZelkaParticipantGetUserId(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && p->userId.text != nullptr ? p->userId.text : "";
}

const char* ZelkaParticipantGetInitials_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && p->initials.text != nullptr ? p->initials.text : "";
}

bool ZelkaParticipantIsReportable_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && JexRemoteParticipantIsAnnounced(&p->participant);
}

bool ZelkaParticipantIsDrawable_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && JexRemoteParticipantIsRenderable(&p->participant);
}

// out is constructed here, not assigned, so it must not hold a reference on entry. On success the
// caller owns a strong reference to the room and has to destruct it.
JexSharedVoidPtr* ZelkaParticipantGetRoom_(const JexSharedVoidPtr* handle, JexSharedVoidPtr* out) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (out == nullptr) return nullptr;
  if (p == nullptr || JexSharedVoidPtrConstructFromWeakPtr(out, &p->room) == nullptr) {
    JexSharedVoidPtrConstructDefault(out);
    return nullptr;
  }
  return out;
}

// Follows the same contract for out as ZelkaParticipantGetRoom_. The construct leaves call empty,
// so the answer is null until a call is set.
JexSharedVoidPtr* ZelkaParticipantGetCall_(const JexSharedVoidPtr* handle, JexSharedVoidPtr* out) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (out == nullptr) return nullptr;
  if (p == nullptr || JexSharedVoidPtrConstructFromWeakPtr(out, &p->call) == nullptr) {
    JexSharedVoidPtrConstructDefault(out);
    return nullptr;
  }
  return out;
}

JexTimerManager* ZelkaParticipantGetTimerManager_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  JexSharedVoidPtr endpoint;
  if (p == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &p->endpoint) == nullptr)
    return nullptr;
  // The promotion only tests that the endpoint still exists. The timer manager comes from the
  // shared transport, so the reference need not be held while it is used.
  JexSharedVoidPtrDestruct(&endpoint);
  // The endpoint's timers are the library's shared transport's.
  return ZelkaTransportGetTimerManager(ZelkaClientGetSharedTransport());
}

ZelkaContact* ZelkaParticipantGetContact(const JexSharedVoidPtr* handle, ZelkaContact* contact) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr || contact == nullptr) return nullptr;
  const JexContact* from = JexRemoteParticipantGetContact(&p->participant);
  if (from == nullptr) return nullptr;
  // Converted into a local copy first, so a conversion that fails halfway does not leave the
  // caller's contact partly overwritten. contact itself must already be constructed, since it is
  // assigned to.
  ZelkaContact copy;
  if (ZelkaContactConstructDefault(&copy, p->allocator) == nullptr) return nullptr;
  const bool ok = ZelkaUserContactFromFramework(&copy, from) &&
                  ZelkaContactAssign(contact, &copy) != nullptr;
  ZelkaContactDestruct(&copy);
  return ok ? contact : nullptr;
}

namespace {

// The worker's half of ZelkaParticipantGetContactAsync. The two property names and the callback's
// type must match what is stored there.
void RunGetContact(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  void** function = JexPropertiesGetVoidPtr(properties, "onComplete");
  // Without a callback nobody can be told, so this is logged and dropped.
  if (handle == nullptr || function == nullptr || *function == nullptr) {
    JEX_LOG_WARNING(ZelkaParticipantLogCategory_(),
                    "Fail to get data from properties, ZelkaParticipant %p, callback %p",
                    handle != nullptr ? handle->object : nullptr,
                    function != nullptr ? *function : nullptr);
    return;
  }
  auto onComplete = reinterpret_cast<ZelkaParticipantOnGetContactComplete>(*function);
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  ZelkaContact contact;
  if (p == nullptr || ZelkaContactConstructDefault(&contact, p->allocator) == nullptr) {
    // The contact was not constructed on this path, so there is nothing to destruct. The
    // application hears the same answer as for a participant without a contact.
    zelkaapi::CallApp(onComplete, handle, nullptr, true);
    return;
  }
  const bool found = ZelkaParticipantGetContact(handle, &contact) != nullptr;
  // The contact is destructed right after this call, so the callback must copy whatever it wants
  // to keep.
  zelkaapi::CallApp(onComplete, handle, found ? &contact : nullptr, !found);
  ZelkaContactDestruct(&contact);
}

}  // namespace

bool ZelkaParticipantGetContactAsync(const JexSharedVoidPtr* handle,
                                     ZelkaParticipantOnGetContactComplete onComplete) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  JexSharedVoidPtr endpoint;
  // The promotion comes last in the condition, so the early return has no endpoint reference to
  // release.
  if (p == nullptr || onComplete == nullptr ||
      JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &p->endpoint) == nullptr)
    return false;
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaParticipant");
  JexProperties job;
  JexPropertiesConstruct(&job, p->allocator);
  // Stops at the first step that fails, so a job lacking its handle or its callback is not queued.
  // The job and the endpoint reference are released below in either case.
  const bool posted =
      e != nullptr && JexPropertiesSetSharedVoidPtr(&job, "pointer", handle, false) &&
      JexPropertiesSetVoidPtr(&job, "onComplete", reinterpret_cast<void*>(onComplete), false) &&
      ZelkaEndpointExecuteAsync(e, &RunGetContact, &job);
  JexPropertiesDestruct(&job);
  JexSharedVoidPtrDestruct(&endpoint);
  return posted;
}

bool ZelkaParticipantIsMediaParticipant_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  // Compares with the framework's number for a bot, 4, not the API's 3. A null participant answers
  // true here, where the other yes-or-no accessors answer false.
  return p == nullptr || JexRemoteParticipantGetApplicationType(&p->participant) != 4;
}

const char* ZelkaParticipantGetBotData_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  const JexString* data = p != nullptr ? JexRemoteParticipantGetBotInfo(&p->participant) : nullptr;
  return data != nullptr && data->text != nullptr ? data->text : "";
}

int32_t ZelkaParticipantGetClearanceType(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  // Passed on as the framework reports it, without a mapping like the one for the application
  // type.
  return p != nullptr ? JexRemoteParticipantGetClearanceType(&p->participant) : 0;
}

void* ZelkaParticipantGetUserData(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr ? p->userData.load() : nullptr;
}

// The record stores the bare pointer and does not free it on destruct, so the application keeps
// ownership. The atomic makes the exchange of the pointer itself atomic, not access to what it
// points at.
void ZelkaParticipantSetUserData(const JexSharedVoidPtr* handle, void* userData) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p != nullptr) p->userData.store(userData);
}

void ZelkaParticipantSetSelectionOrder_(const JexSharedVoidPtr* handle, int32_t order) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p != nullptr) p->selectionOrder.store(order);
}

// The way back from the framework to the API. The user data is the address of a weak reference
// inside the record, so promotion fails once the last strong handle is gone. Without user data out
// is not touched, whereas ZelkaParticipantGetRoom_ would empty it.
bool ZelkaParticipantFromFramework_(const JexSharedPtr* participant, JexSharedVoidPtr* out) {
  auto* self = static_cast<JexWeakVoidPtr*>(JexRemoteParticipantGetUserData(participant));
  return self != nullptr && JexSharedVoidPtrConstructFromWeakPtr(out, self) != nullptr;
}

namespace {

// What the renderers and the endpoint read of a participant
// (renderers/zelkaparticipantidentity.h).
const ZelkaParticipantIdentityOps kParticipantIdentityOps = {
    .getId = &ZelkaParticipantGetId,
    .getName = &ZelkaParticipantGetName,
    .isLocal = &ZelkaParticipantIsLocal,
};

}  // namespace

// Set while the program's statics are made, so that a renderer finds the
// table from its first call on. Every program that links the API asks for
// it by name (CMakeLists.txt), so that it is linked even where nothing
// else of this source is.
extern "C" const bool ZelkaParticipantIdentityOpsFilled_;
// The comma expression makes the registration a side effect of initialising this constant. The
// table holds only function addresses, fixed before dynamic initialisation starts, so it is
// complete whichever source's statics run first. A const at namespace scope would have internal
// linkage; the extern declaration above is what makes the name visible to the linker.
const bool ZelkaParticipantIdentityOpsFilled_ =
    (ZelkaParticipantIdentitySetOps_(&kParticipantIdentityOps), true);
