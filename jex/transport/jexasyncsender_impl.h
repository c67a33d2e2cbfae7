// Private: a call the asynchronous sender makes on the loop thread while a
// write is under way (its bytes handed to the socket, the sender's section
// not held), so that tests can append, close or shrink the sender then.
#ifndef JEX_TRANSPORT_JEXASYNCSENDER_IMPL_H
#define JEX_TRANSPORT_JEXASYNCSENDER_IMPL_H

#include "jex/transport/jexasyncsender.h"

typedef void (*JexAsyncSenderWriteHook)(JexAsyncSender* sender);
// Null removes the hook.
void JexAsyncSenderSetWriteHook_(JexAsyncSenderWriteHook hook);

#endif
