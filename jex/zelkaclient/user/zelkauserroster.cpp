// The user's roster and contact listener.
#include "jex/zelkaclient/user/zelkauserroster.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaclient.h"

namespace {

struct ContactOps : JexElementOpsBase {
  using Type = ZelkaContact;
  static bool Copy(ZelkaContact* to, const ZelkaContact* from) {
    return ZelkaContactConstructCopy(to, from) != nullptr;
  }
  static bool Assign(ZelkaContact* to, const ZelkaContact* from) {
    return ZelkaContactAssign(to, from) != nullptr;
  }
  static void Destruct(ZelkaContact* x) { ZelkaContactDestruct(x); }
};
using Contacts = jexcontainers::Vector<ContactOps>;

const char* IdOf(const ZelkaContact* c) { return JexStringGetCStr(&c->id); }

// The position of id: the index of its entry, or where it would go.
JexSizeT FindContact(const JexVector<ZelkaContact>* v, const char* id, bool* found) {
  JexSizeT low = 0, high = JexVectorGetSize(v);
  while (low < high) {
    JexSizeT mid = low + (high - low) / 2;
    int c = strcmp(IdOf(v->begin + mid), id);
    if (c == 0) {
      *found = true;
      return mid;
    }
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  *found = false;
  return low;
}

class Locked {
 public:
  explicit Locked(JexCriticalSection* s) : s_(s) { JexCriticalSectionEnter(s_); }
  ~Locked() { JexCriticalSectionLeave(s_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  JexCriticalSection* s_;
};

}  // namespace

void ZelkaUserContactVectorConstruct(JexVector<ZelkaContact>* v, JexAllocator* allocator) {
  Contacts::ConstructDefault(v, allocator);
}

void ZelkaUserContactVectorDestruct(JexVector<ZelkaContact>* v) { Contacts::Destruct(v); }

ZelkaUserRoster* ZelkaUserRosterConstruct(ZelkaUserRoster* roster, JexAllocator* allocator) {
  if (JexCriticalSectionConstruct(&roster->lock) == nullptr) return nullptr;
  Contacts::ConstructDefault(&roster->contacts, allocator);
  ZelkaListenerFamilyConstruct(&roster->listener, allocator);
  return roster;
}

void ZelkaUserRosterDestruct(ZelkaUserRoster* roster) {
  ZelkaListenerFamilyDestruct(&roster->listener);
  Contacts::Destruct(&roster->contacts);
  JexCriticalSectionDestruct(&roster->lock);
}

void ZelkaUserRosterSetListener(ZelkaUserRoster* roster, ZelkaUserOnSelfUpdated onSelfUpdated,
                                ZelkaUserOnContactUpdated onContactUpdated,
                                ZelkaUserOnRemoveRosterContact onContactRemoved) {
  ZelkaUserContactCallbacks callbacks{.onSelfUpdated = onSelfUpdated,
                                      .onContactUpdated = onContactUpdated,
                                      .onContactRemoved = onContactRemoved};
  ZelkaListenerFamilyStore(&roster->listener, &callbacks);
}

bool ZelkaUserRosterOnContactUpdated(ZelkaUserRoster* roster, JexSharedVoidPtr* user,
                                     const char* selfId, const ZelkaContact* contact) {
  bool stored;
  {
    Locked hold(&roster->lock);
    bool found = false;
    JexSizeT at = FindContact(&roster->contacts, IdOf(contact), &found);
    if (found) {
      stored = ContactOps::Assign(roster->contacts.begin + at, contact);
    } else {
      stored = Contacts::Insert(&roster->contacts, roster->contacts.begin + at, contact) != nullptr;
    }
  }
  if (!stored)
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Contact %s could not be stored in the roster",
                  IdOf(contact));
  bool self = selfId != nullptr && strcmp(IdOf(contact), selfId) == 0;
  ZelkaListenerFamilyRelay(&roster->listener, [&](const ZelkaUserContactCallbacks& c) {
    if (self) {
      if (c.onSelfUpdated != nullptr) zelkaapi::CallApp(c.onSelfUpdated, user, contact);
    } else if (c.onContactUpdated != nullptr) {
      zelkaapi::CallApp(c.onContactUpdated, user, contact);
    }
  });
  return stored;
}

void ZelkaUserRosterOnContactRemoved(ZelkaUserRoster* roster, JexSharedVoidPtr* user,
                                     const JexString* id) {
  {
    Locked hold(&roster->lock);
    bool found = false;
    JexSizeT at = FindContact(&roster->contacts, JexStringGetCStr(id), &found);
    if (found) Contacts::Erase(&roster->contacts, roster->contacts.begin + at);
  }
  ZelkaListenerFamilyRelay(&roster->listener, [&](const ZelkaUserContactCallbacks& c) {
    if (c.onContactRemoved != nullptr) zelkaapi::CallApp(c.onContactRemoved, user, id);
  });
}

bool ZelkaUserRosterCopy(ZelkaUserRoster* roster, const char* selfId,
                         JexVector<ZelkaContact>* out) {
  Locked hold(&roster->lock);
  for (const ZelkaContact* c = roster->contacts.begin; c != roster->contacts.end; ++c) {
    if (selfId != nullptr && strcmp(IdOf(c), selfId) == 0) continue;
    if (!Contacts::PushBack(out, c)) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "The roster could not be copied");
      return false;
    }
  }
  return true;
}

int32_t ZelkaUserPresenceState(int32_t state) { return state >= 1 && state <= 5 ? state : 0; }
