// Far-end camera control received from a peer: a "fecc" element's commands
// as a camera-control message for one of the local cameras.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPFECC_H
#define JEX_XMPP_PLUGIN_JEXXMPPFECC_H

#include "jex/signaling/jexchatmessage.h"
#include "jex/xmpp/plugin/jexxmppfecc_gen.h"

extern "C" {

// A camera-control message behind a new handle: the source named by the
// commands, and one command per child in order (nudge, set, move, magnify,
// relative pan-tilt, relative zoom; the timed ones last 330 ms). The first
// child that does not convert ends the list; null (logged) when no command
// converted, the element has none, or out of memory.
JexSharedPtr* JexCameraControlMessageConstructFromXmpp(JexSharedPtr* out, const char* sender,
                                                       bool fromSelf, const JexContact* contact,
                                                       const JexXmppFeccMessage* fecc,
                                                       JexAllocator* allocator);

}  // extern "C"

#endif
