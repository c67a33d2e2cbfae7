// The connector's calls of the user and the room that do more than forward
// and that more than one source (of the connector, or its tests) makes, in
// the connector's forms: a handle that is no user is logged under
// "ZelkaConnector" and left alone (false where there is an answer). The
// rest of its calls go to the user's and the room's functions directly.
#ifndef JEX_ZELKACLIENT_CONNECTOR_ZELKAROOMCONNECTOR_H
#define JEX_ZELKACLIENT_CONNECTOR_ZELKAROOMCONNECTOR_H

#include "jex/zelkaclient/connector/zelkaconnector.h"

struct ZelkaUser;

// The user behind a user handle of the connector's; null, logged under
// "ZelkaConnector", for a handle that is no user (zelkaconnectorpeers.cpp).
ZelkaUser* ZelkaConnectorUserOf_(const JexSharedVoidPtr* user);

// The user's connection settings (zelkaconnectorpeers.cpp). Null texts for
// what is not set.
void ZelkaConnectorUserSetTransports_(const JexSharedVoidPtr* user, bool udp, bool tcp,
                                      bool webProxy);
void ZelkaConnectorUserSetCA_(const JexSharedVoidPtr* user, const char* list, const char* file);
void ZelkaConnectorUserSetWebProxyAddressCredentials_(const JexSharedVoidPtr* user,
                                                      const char* address, const char* name,
                                                      const char* password);
void ZelkaConnectorUserSetWebProxyTransportAddress_(const JexSharedVoidPtr* user,
                                                    const char* address, uint32_t port);

// The login variants over the user's own (zelkaconnectorpeers.cpp): the
// callbacks are kept for the user's relays; true when the login started.
bool ZelkaConnectorUserLoginWithTenantToken_(const JexSharedVoidPtr* user, const char* token,
                                             const ZelkaConnectorLogin* login,
                                             const ZelkaConnectorLoginCallbacks* callbacks);
bool ZelkaConnectorUserLoginAsGuest_(const JexSharedVoidPtr* user, const char* displayName,
                                     const char* roomKey, const ZelkaConnectorLogin* login,
                                     const ZelkaConnectorLoginCallbacks* callbacks);
bool ZelkaConnectorUserLoginWithAccessToken_(const JexSharedVoidPtr* user, const char* accessToken,
                                             const ZelkaConnectorLogin* login,
                                             const ZelkaConnectorLoginCallbacks* callbacks);
bool ZelkaConnectorUserLogin_(const JexSharedVoidPtr* user, const char* name, const char* password,
                              const ZelkaConnectorLogin* login,
                              const ZelkaConnectorLoginCallbacks* callbacks);

// The user's room creations (zelkaroomconnector.cpp): the user keeps the
// connector's created relay, which the user's creation callback calls; true
// when the request was taken.
bool ZelkaConnectorUserCreateRoomWithId_(const JexSharedVoidPtr* user, const char* id,
                                         ZelkaConnectorUserRoomCreated created);
bool ZelkaConnectorUserCreateRoomFromId_(const JexSharedVoidPtr* user, const char* id,
                                         ZelkaConnectorUserRoomCreated created);
// By room key: the user looks the key up in its room search first, and
// refuses when it knows no room search service.
bool ZelkaConnectorUserCreateRoomFromKey_(const JexSharedVoidPtr* user, const char* roomKey,
                                          ZelkaConnectorUserRoomCreated created);

// Tears the room down synchronously (zelkaroomconnector.cpp); nothing for a
// handle that is no room.
void ZelkaConnectorRoomTerminate_(const JexSharedVoidPtr* room);
// Clears every event listener the connector registers on the room itself
// (messages, participants, the recorder).
void ZelkaConnectorRoomUnregisterListeners_(const JexSharedVoidPtr* room);

#endif
