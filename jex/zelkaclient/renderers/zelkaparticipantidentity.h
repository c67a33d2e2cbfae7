// The identity of a room's participant as the renderers and the endpoint
// read it from a participant handle: its id, its display name and whether
// it is the local one. The room's functions of the same name
// (ZelkaParticipantGetId, ZelkaParticipantGetName, ZelkaParticipantIsLocal
// in room/zelkaparticipant.h) fill the table; this header lets the objects
// below the room name a participant without including or linking the room.
#ifndef JEX_ZELKACLIENT_RENDERERS_ZELKAPARTICIPANTIDENTITY_H
#define JEX_ZELKACLIENT_RENDERERS_ZELKAPARTICIPANTIDENTITY_H

#include "jex/os/jexsharedptr.h"

// "" and false for a null handle.
struct ZelkaParticipantIdentityOps {
  const char* (*getId)(const JexSharedVoidPtr* participant);
  const char* (*getName)(const JexSharedVoidPtr* participant);
  bool (*isLocal)(const JexSharedVoidPtr* participant);
};
// Set by the room's module (zelkaparticipant.cpp) before the program
// starts; the room's own table from then on.
void ZelkaParticipantIdentitySetOps_(const ZelkaParticipantIdentityOps* ops);
const ZelkaParticipantIdentityOps* ZelkaParticipantIdentity_(void);

#endif  // JEX_ZELKACLIENT_RENDERERS_ZELKAPARTICIPANTIDENTITY_H
