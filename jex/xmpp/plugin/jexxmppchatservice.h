// What the chat service (an XMPP service hosting rooms) answers about its
// rooms: discovery of a room, and the room directory's searches, basic
// (jabber:iq:search with a data form and a result set) and advanced. The
// room host behind the room service decides what exists and what matches;
// these functions read the request, ask it through the room service's
// relays and write the answer into the reply the service then sends.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPCHATSERVICE_H
#define JEX_XMPP_PLUGIN_JEXXMPPCHATSERVICE_H

#include "jex/os/jexsharedptr.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"

extern "C" {

// A disco#info request: when "to" names a room (a node), answers it (the
// room's identity, features and a result form of its public properties;
// service-unavailable when the host does not know the room or "to" has a
// resource) and returns true. False, the reply untouched, when "to" is the
// service itself.
bool JexXmppChatServiceDiscoInfo(JexXmppRoomService* rooms, const JexSharedPtr* request,
                                 JexSharedPtr* reply);
// A disco#items request: an empty answer for the service or a room the
// host knows; service-unavailable for a room it does not. rooms null: a
// service that hosts none, which answers empty whatever is asked.
void JexXmppChatServiceDiscoItems(JexXmppRoomService* rooms, const JexSharedPtr* request,
                                  JexSharedPtr* reply, JexAllocator* allocator);
// jabber:iq:search: a get answers the room-search form, a set runs the
// search the form carries.
void JexXmppChatServiceSearch(JexXmppRoomService* rooms, const JexSharedPtr* request,
                              JexSharedPtr* reply);
// The advanced search: getfields answers the fields, search runs one.
void JexXmppChatServiceAdvancedSearch(JexXmppRoomService* rooms, const JexSharedPtr* request,
                                      JexSharedPtr* reply);

}  // extern "C"

#endif  // JEX_XMPP_PLUGIN_JEXXMPPCHATSERVICE_H
