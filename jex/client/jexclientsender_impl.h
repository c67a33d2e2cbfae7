// The sender's halves: the engine that sends one encoded frame
// (jexclientsendersend.cpp) for the ops of the sender (jexclientsender.cpp).
#ifndef JEX_CLIENT_JEXCLIENTSENDER_IMPL_H
#define JEX_CLIENT_JEXCLIENTSENDER_IMPL_H

#include "jex/client/jexclientsender.h"

extern "C" uint32_t JexClientSenderSendEncodedFrameEngine(JexClientSender* sender,
                                                          const JexDataBuffer* payload,
                                                          JexEncodedFrameInfo* info,
                                                          bool frameStart, uint32_t layer);

#endif
