// The photo answering a capture request: as the client builds it (the image
// or the reason none could be taken), and as a received one is handed to the
// room, a photo message.
//
// Status texts are the schema's in both directions: "invalid", "rejected"
// and "failed".
#ifndef JEX_XMPP_PLUGIN_JEXXMPPPHOTO_H
#define JEX_XMPP_PLUGIN_JEXXMPPPHOTO_H

#include "jex/signaling/jexchatmessage.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/xmpp/plugin/jexxmppphoto_gen.h"

// Kinds of a photo message.
#define JEX_PHOTOMESSAGE_IMAGE 0
#define JEX_PHOTOMESSAGE_INVALID 1
#define JEX_PHOTOMESSAGE_FAILED 2
#define JEX_PHOTOMESSAGE_REJECTED 3  // also a photo with no content

// A received photo, shared and immutable like a chat message. The image is
// kept as its encoded bytes with what describes them; the video frame over
// them is built by the layer that renders it (video records are not within
// the XMPP client's reach).
typedef struct JexPhotoMessage {
  JexMessageSender sender;  // sender type 0
  JexString id;             // the capture request's id
  int32_t kind;             // JEX_PHOTOMESSAGE_*
  JexString image;          // decoded bytes (kind IMAGE); empty otherwise
  JexMediaFormat format;    // of the image; 0 otherwise
  uint32_t width, height;
  int32_t rotation;  // degrees; 0 when not given
  bool mirrored;
  bool hasTime;
  int64_t time;  // nanoseconds since 1970-01-01 UTC; counts only with hasTime
} JexPhotoMessage;

extern "C" {

// A photo with the request's id holding the image (shared); null, nothing
// held, when out of memory.
JexXmppFoto* JexXmppFotoConstructWithImage(JexXmppFoto* h, const JexXmppImage* image,
                                           const JexString* id, JexAllocator* allocator);
// A photo with the request's id holding the error's text; null, nothing
// held, for a value that names no error or when out of memory.
JexXmppFoto* JexXmppFotoConstructWithError(JexXmppFoto* h, JexXmppPhotoError error,
                                           const JexString* id, JexAllocator* allocator);

// A photo message behind a new handle from a received photo element. The
// sender (null: the room, named "room" in the log) and the contact (may be
// null) are copied. Null (logged) when the image data is not base64 or its
// format text names no media format, or when out of memory; a time that
// does not parse is logged and left out.
JexSharedPtr* JexPhotoMessageConstructFromXmpp(JexSharedPtr* out, const char* sender, bool fromSelf,
                                               const JexContact* contact, const JexXmppFoto* photo,
                                               JexAllocator* allocator);
// The record of a non-null handle.
const JexPhotoMessage* JexPhotoMessageGet(const JexSharedPtr* message);

}  // extern "C"

#endif
