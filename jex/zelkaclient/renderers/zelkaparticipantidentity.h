// The identity of a room's participant as the renderers and the endpoint
// read it from a participant handle: its id, its display name and whether
// it is the local one. The room defines them (zelkaparticipant.cpp) beside
// the rest of the participant's accessors; this header lets the objects
// below the room name a participant without including the room.
#ifndef JEX_ZELKACLIENT_RENDERERS_ZELKAPARTICIPANTIDENTITY_H
#define JEX_ZELKACLIENT_RENDERERS_ZELKAPARTICIPANTIDENTITY_H

#include "jex/os/jexsharedptr.h"

// "" and false for a null handle.
const char* ZelkaParticipantGetId(const JexSharedVoidPtr* participant);
const char* ZelkaParticipantGetName(const JexSharedVoidPtr* participant);
bool ZelkaParticipantIsLocal(const JexSharedVoidPtr* participant);

#endif  // JEX_ZELKACLIENT_RENDERERS_ZELKAPARTICIPANTIDENTITY_H
