// The connector reaches rooms through its operations table: the room module
// fills the room's rows and the user's room-creation rows (by id, from an
// existing id). The moderation, recording and listener-family rows come
// with the room's moderation module; rows left null are refusals.
#ifndef JEX_ZELKACLIENT_CONNECTOR_ZELKAROOMCONNECTOR_H
#define JEX_ZELKACLIENT_CONNECTOR_ZELKAROOMCONNECTOR_H

#include "jex/zelkaclient/connector/zelkaconnector.h"

void ZelkaRoomFillConnectorOps(ZelkaConnectorPeerOps* ops);

#endif
