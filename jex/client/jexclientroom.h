// The client engine's conference room over the room membership of a
// signalling plug-in (portal or XMPP).
//
// Model. The room API object creates a JexRoom (a JexSharedPtr to one
// implementation record), keeps a back-pointer in it and receives its
// events through the callback record of the JexUser that created it. All
// talking to the service is done by the room's membership: a plug-in object
// that starts with a JexRoomMembershipHandle {count block, operation table}.
// The room takes one reference to the membership at construction and drops
// it in its destruct; whoever built the membership drops its own after
// building the room.
//
// The two tables (membership entries, room listener) and the threads they
// are called on are described in jex/signaling/jexroommembership.h.
#ifndef JEX_CLIENT_JEXCLIENTROOM_H
#define JEX_CLIENT_JEXCLIENTROOM_H

#include "jex/signaling/jexroommembership.h"
#include "jex/os/jexsharedptr.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexreflectorcontext.h"
#include "jex/signaling/jexroomproperties.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/signaling/jexsignalingrecords.h"
#include "jex/signaling/jexsource.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexUser;  // the framework user that creates rooms (client user unit)

// One entry of a reported selection change (and of the room's selection
// lists): participant and its event token are strong handles.
typedef struct JexRoomGenerationDiff {
  JexSharedPtr participant;  // JexRemoteParticipant handle
  JexSharedPtr token;        // the participant's event token (keeps ParticipantRemoved back)
  int32_t newIndex;          // position in the new selection; -1 when it left it
  int32_t oldIndex;          // position in the last reported one; -1 when new to it
} JexRoomGenerationDiff;

// Membership handle helpers: a reference more, a reference less (at zero
// the count block's destroy runs). Null is ignored.
void JexRoomMembershipAddRef(JexRoomMembershipHandle* membership);
void JexRoomMembershipRelease(JexRoomMembershipHandle* membership);

#endif  // JEX_CLIENT_JEXCLIENTROOM_H
