// Contacts: the signalling layer's record of a person (names, addresses,
// groups, the presence reported by each of the user's connected clients,
// and whether presence flows each way), and the contact map in which the
// XMPP client keeps its roster and the portal membership its occupants.
//
// A contact's presence events are kept most available first and, for equal
// states, most recent first; the first one is the current presence.
// Inserting a contact that the map already holds merges the two records in
// both directions. Contacts and maps hold no lock: their owners hold their
// map lock around every call and call their listeners outside it.
#ifndef JEX_SIGNALING_JEXCONTACT_H
#define JEX_SIGNALING_JEXCONTACT_H

#include "jex/os/jexallocator.h"
#include "jex/utils/jexavl.h"
#include "jex/utils/jexlist.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// Presence states.
#define JEX_PRESENCE_UNAVAILABLE 0
#define JEX_PRESENCE_BUSY 1
#define JEX_PRESENCE_EXTENDEDAWAY 2
#define JEX_PRESENCE_AWAY 3
#define JEX_PRESENCE_AVAILABLE 4
#define JEX_PRESENCE_FREETOCHAT 5

// One presence report; from is its key within the contact.
typedef struct JexPresenceEvent {
  JexString from;
  int32_t state;
  JexString status;
  int64_t timestamp;  // nanoseconds since 1970-01-01 UTC
} JexPresenceEvent;

// The stored presence of a contact without events.
typedef struct JexContactPresence {
  int32_t state;
  JexString status;
} JexContactPresence;

// One e-mail address or telephone number with its kinds.
typedef struct JexContactProperty {
  JexString value;
  JexVector<JexString> types;
} JexContactProperty;

typedef struct JexContact {
  JexString id;  // never empty when built by JexContactConstruct
  JexString name;
  JexString handle;  // the roster item's name
  JexString nickname;
  JexVector<JexContactProperty> emails;
  JexVector<JexContactProperty> telephones;
  JexVector<JexString> groups;
  JexList presenceEvents;  // JexListNode<JexPresenceEvent>, one per from, best first
  JexContactPresence presence;
  int32_t publicationState;   // 0 none, 1 pre-approved, 2 requested, 3 published
  int32_t subscriptionState;  // 0 none, 2 requested, 3 subscribed
  bool hasPublicationState;
  bool hasSubscriptionState;
  bool isPublicationStateProvisional;  // a 0 from a roster item that grants nothing
  JexString photo;
  JexString title;
  JexString department;
  JexAllocator* allocator;
} JexContact;

// Null (nothing kept) for an empty id or when out of memory.
JexContact* JexContactConstruct(JexContact* contact, const JexString* id, JexAllocator* allocator);
JexContact* JexContactConstructDefault(JexContact* contact, JexAllocator* allocator);
// Every field, presence included; null when out of memory.
JexContact* JexContactConstructCopy(JexContact* contact, const JexContact* other);
// Every field except presence; null when out of memory (the contact may be
// partly assigned and stays destructible).
JexContact* JexContactAssign(JexContact* contact, const JexContact* other);
void JexContactDestruct(JexContact* contact);
// handle, else nickname, else name, else id (the first that is not empty).
const JexString* JexContactGetDisplayName(const JexContact* contact);
// The first event's state and status, or the stored presence.
JexContactPresence JexContactGetCurrentPresence(const JexContact* contact);
// The first event's time stamp, or INT64_MAX without events.
int64_t JexContactGetPresenceTime(const JexContact* contact);
// The first event's from; null without events.
const JexString* JexContactGetPresenceFrom(const JexContact* contact);
// Presence events a contact keeps: a peer may announce any number of
// resources, and each event is copied on every merge.
#define JEX_CONTACT_MAX_PRESENCE_EVENTS 64
// Replaces the event from the same address and puts the new one in order;
// a null time stamp means now. Past JEX_CONTACT_MAX_PRESENCE_EVENTS the
// lowest-ranked event goes. False (events as they were) when out of memory.
bool JexContactAddPresenceEvent(JexContact* contact, const JexString* from,
                                const JexContactPresence* presence, const int64_t* timestamp);
// Adds every event of other to contact, then gives other a copy of the
// merged list. False when out of memory.
bool JexContactMergePresenceEvents(JexContact* contact, JexContact* other);

JexContactProperty* JexContactPropertyConstruct(JexContactProperty* property, const char* value,
                                                const JexVector<JexString>* types,
                                                JexAllocator* allocator);
JexContactProperty* JexContactPropertyConstructCopy(JexContactProperty* property,
                                                    const JexContactProperty* other);
JexContactProperty* JexContactPropertyAssign(JexContactProperty* property,
                                             const JexContactProperty* other);
void JexContactPropertyDestruct(JexContactProperty* property);

JexVector<JexContactProperty>* JexVectorContactPropertyAssign(JexVector<JexContactProperty>* vector,
                                                              const JexVector<JexContactProperty>* other);
JexVector<JexContactProperty>* JexVectorContactPropertyConstructCopy(
    JexVector<JexContactProperty>* vector, const JexVector<JexContactProperty>* other);
bool JexVectorContactPropertyPushBack(JexVector<JexContactProperty>* vector,
                                      const JexContactProperty* property);
void JexVectorContactPropertyDestruct(JexVector<JexContactProperty>* vector);
bool JexVectorContactReserve(JexVector<JexContact>* vector, JexSizeT capacity);
bool JexVectorContactPushBack(JexVector<JexContact>* vector, const JexContact* contact);
void JexVectorContactClear(JexVector<JexContact>* vector);
void JexVectorContactDestruct(JexVector<JexContact>* vector);

// Contact map: an AVL tree of contacts ordered by id, at most one per id.
typedef JexSet<JexContact> JexContactMap;

JexContactMap* JexContactMapConstruct(JexContactMap* map, JexAllocator* allocator);
void JexContactMapDestruct(JexContactMap* map);
// The stored contact, or null.
JexContact* JexContactMapFind(const JexContactMap* map, const JexString* id);
// Number of contacts removed (0 or 1).
JexSizeT JexContactMapErase(JexContactMap* map, const JexString* id);
// Stores a copy of a new contact, or merges a known one with the stored
// one in both directions (the contact passed in is changed). False when out
// of memory (a new contact is then not stored).
bool JexContactMapInsert(JexContactMap* map, JexContact* contact);

#endif
