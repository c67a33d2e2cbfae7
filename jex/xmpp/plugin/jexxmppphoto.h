// The photo answering a capture request, as the client builds it: the image
// or the reason none could be taken.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPPHOTO_H
#define JEX_XMPP_PLUGIN_JEXXMPPPHOTO_H

#include "jex/xmpp/plugin/jexxmppphoto_gen.h"

extern "C" {

// A photo with the request's id holding the image (shared); null, nothing
// held, when out of memory.
JexXmppFoto* JexXmppFotoConstructWithImage(JexXmppFoto* h, const JexXmppImage* image,
                                           const JexString* id, JexAllocator* allocator);
// A photo with the request's id holding the error's text; null, nothing
// held, for a value that names no error or when out of memory.
JexXmppFoto* JexXmppFotoConstructWithError(JexXmppFoto* h, JexXmppPhotoError error,
                                           const JexString* id, JexAllocator* allocator);

}  // extern "C"

#endif
