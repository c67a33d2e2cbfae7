/*
 * Stores the framer's three functions and user data in the caller's record; it allocates nothing,
 * so destruction has nothing to release.
 */
#include "jex/transport/jexstreamframer.h"

JexStreamFramer* JexStreamFramerConstruct(JexStreamFramer* framer, JexStreamFramerParseFunc parse,
                                          JexStreamFramerFrameFunc frame,
                                          JexStreamFramerResetFunc reset, void* userData) {
  framer->parse = parse;
  framer->frame = frame;
  framer->reset = reset;
  framer->userData = userData;
  return framer;
}

void JexStreamFramerDestruct(JexStreamFramer* framer) { (void)framer; }
