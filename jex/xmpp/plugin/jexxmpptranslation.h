// Translation between the room properties and the multi-user-chat room
// configuration form (muc#roomconfig fields of a jabber:x:data form), and
// between the framework's presence states and the presence "show" values.
//
// The form has 78 fields in a fixed order; a field's index is its number
// everywhere (masks, the offered-field set). Each field is carried by one
// member of the properties and its change-mask bit; the version is always
// treated as present. Forms built here start with the FORM_TYPE field that
// servers require of a configuration submit.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPTRANSLATION_H
#define JEX_XMPP_PLUGIN_JEXXMPPTRANSLATION_H

#include "jex/signaling/jexroomproperties.h"
#include "jex/utils/jexbitset.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"

#define JEX_XMPPROOMCONFIG_FIELD_COUNT 78
#define JEX_XMPPROOMCONFIG_FORM_TYPE "http://jabber.org/protocol/muc#roomconfig"

// Presence "show" values.
typedef int32_t JexXmppPresenceShow;
#define JEX_XMPPPRESENCESHOW_Away 0
#define JEX_XMPPPRESENCESHOW_Chat 1
#define JEX_XMPPPRESENCESHOW_Dnd 2
#define JEX_XMPPPRESENCESHOW_Xa 3

extern "C" {

// The field's var, or null for an index out of range.
const char* JexXmppRoomConfigFieldGetVar(JexSizeT index);
// The index of a var, or -1 when it is not one of the table.
int32_t JexXmppRoomConfigFieldFind(const char* var);

// Appends the fields (JexXmppDataField handles) for the properties, in
// index order after FORM_TYPE. A full form carries every field with its
// type and label; a partial one only the fields whose change bit is set
// (and whose index the mask holds, when a mask is given) and that have a
// value. False when out of memory (the fields appended so far stay).
bool JexXmppRoomPropertiesToForm(const JexRoomProperties* props, JexVector<JexSharedPtr>* fields,
                                 bool full, const JexBitSet* mask, JexAllocator* allocator);
// Sets the properties from the fields of a received form (JexXmppDataField
// handles); fields of other vars or without a value are ignored. Booleans
// read "1" and "true" as true. False when out of memory.
bool JexXmppRoomPropertiesFromForm(JexRoomProperties* props, const JexVector<JexSharedPtr>* fields,
                                   JexAllocator* allocator);
// Sets in offered the index of every field whose var is in the table.
bool JexXmppRoomConfigFieldsOffered(const JexVector<JexSharedPtr>* fields, JexBitSet* offered);

// State 1 dnd, 2 xa, 3 away, 5 chat; false (show untouched) for the others.
bool JexXmppPresenceShowFromState(int32_t state, JexXmppPresenceShow* show);
// dnd 1, xa 2, chat 5, away and anything else 3.
int32_t JexXmppPresenceStateFromShow(JexXmppPresenceShow show);
// "away", "chat", "dnd", "xa"; null for another value.
const char* JexXmppPresenceShowToString(JexXmppPresenceShow show);
// Reads the four texts; false (show untouched) for any other.
bool JexXmppPresenceShowFromString(const char* text, JexXmppPresenceShow* show);

}  // extern "C"

#endif
