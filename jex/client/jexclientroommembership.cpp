// The membership handle's reference count, as the room keeps it.
#include "jex/client/jexclientroom.h"

void JexRoomMembershipAddRef(JexRoomMembershipHandle* membership) {
  if (membership != nullptr && membership->refCount != nullptr) {
    JexRefCountAddRef(membership->refCount);
  }
}

void JexRoomMembershipRelease(JexRoomMembershipHandle* membership) {
  if (membership != nullptr && membership->refCount != nullptr) {
    JexRefCountRelease(membership->refCount);
  }
}
