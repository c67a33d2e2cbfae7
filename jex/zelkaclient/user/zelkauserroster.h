// The signed-in user's roster: the contacts the service reported, kept in
// the order of their ids, and the contact listener the application
// registers. The service's notifications (a contact updated or removed)
// change the roster and are then relayed to the listener; the application's
// own add and remove requests change it only through those notifications.
//
// Threads. Notifications arrive on the socket loop; the current roster is
// copied on the endpoint's "Execute Async" worker. The roster's lock is
// held only while the roster is changed or copied, never while a listener
// runs. The listener is a family of the endpoint's listener scheme: a relay
// that meets a registration in progress drops its event, and no callback
// runs on another thread once an unregistration returns.
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERROSTER_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERROSTER_H

#include "ZelkaClient.h"
#include "jex/os/jexmutex.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkalisteners.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

struct ZelkaUserContactCallbacks {
  ZelkaUserOnSelfUpdated onSelfUpdated;
  ZelkaUserOnContactUpdated onContactUpdated;
  ZelkaUserOnRemoveRosterContact onContactRemoved;
};

struct ZelkaUserRoster {
  JexCriticalSection lock;            // guards contacts
  JexVector<ZelkaContact> contacts;   // ascending by id (byte order), ids unique
  ZelkaListenerFamily<ZelkaUserContactCallbacks> listener;
};

// Null (nothing held) on failure.
ZelkaUserRoster* ZelkaUserRosterConstruct(ZelkaUserRoster* roster, JexAllocator* allocator);
void ZelkaUserRosterDestruct(ZelkaUserRoster* roster);

// Stores the three callbacks (null clears them).
void ZelkaUserRosterSetListener(ZelkaUserRoster* roster, ZelkaUserOnSelfUpdated onSelfUpdated,
                                ZelkaUserOnContactUpdated onContactUpdated,
                                ZelkaUserOnRemoveRosterContact onContactRemoved);

// The service updated a contact: a contact with a new id is added, one with
// a known id replaces the entry (so that its presence is current). Then the
// listener hears of it: onSelfUpdated when the id is selfId, else
// onContactUpdated. False when the contact could not be stored (it is still
// relayed).
bool ZelkaUserRosterOnContactUpdated(ZelkaUserRoster* roster, JexSharedVoidPtr* user,
                                     const char* selfId, const ZelkaContact* contact);
// The service removed the contact with that id; the listener hears of it.
void ZelkaUserRosterOnContactRemoved(ZelkaUserRoster* roster, JexSharedVoidPtr* user,
                                     const JexString* id);

// Appends copies of every contact whose id is not selfId to out; false when
// one could not be copied (out then holds those before it).
bool ZelkaUserRosterCopy(ZelkaUserRoster* roster, const char* selfId,
                         JexVector<ZelkaContact>* out);

// The element operations of a vector of contacts (for its holders).
void ZelkaUserContactVectorConstruct(JexVector<ZelkaContact>* v, JexAllocator* allocator);
void ZelkaUserContactVectorDestruct(JexVector<ZelkaContact>* v);

// Presence state sent to the service: 1 to 5 as given, anything else 0.
int32_t ZelkaUserPresenceState(int32_t state);

#endif
