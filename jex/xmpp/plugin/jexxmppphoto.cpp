/*
 * Builds outgoing photo elements and turns received ones into shared photo messages. The two
 * constructors wrap an image or an error text in a choice and pass it to FotoWithChoice_, which
 * gives the local choice up whatever happens. On receipt, the image data is decoded and its format
 * checked, or the error text is mapped to a kind, in a zeroed record. That record then goes behind
 * a shared pointer whose deleter also serves the failure path.
 */
#include "jex/xmpp/plugin/jexxmppphoto.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"
#include "jex/xmpp/plugin/jexxmpp.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"

namespace {

// A photo with the id holding the choice; null, nothing held, on failure.
JexXmppFoto* FotoWithChoice_(JexXmppFoto* h, JexXmppFotoChoice* choice, const JexString* id,
                             JexAllocator* allocator) {
  if (JexXmppFotoConstruct(h, id, allocator) == nullptr) goto on_photo;
  // The photo already exists here, so a failed set has to destruct it as well as the choice.
  if (JexXmppFotoSetChoice(h, choice) == nullptr) goto on_set;
  JexXmppFotoChoiceDestruct(choice);
  return h;
on_set:
  JexXmppFotoDestruct(h);
on_photo:
  JexXmppFotoChoiceDestruct(choice);
  return nullptr;
}

}  // namespace

JexXmppFoto* JexXmppFotoConstructWithImage(JexXmppFoto* h, const JexXmppImage* image,
                                           const JexString* id, JexAllocator* allocator) {
  JexXmppFotoChoice choice;
  if (JexXmppFotoChoiceConstructImage(&choice, image, allocator) == nullptr) return nullptr;
  return FotoWithChoice_(h, &choice, id, allocator);
}

JexXmppFoto* JexXmppFotoConstructWithError(JexXmppFoto* h, JexXmppPhotoError error,
                                           const JexString* id, JexAllocator* allocator) {
  // Values past Failed are turned away before a text is asked for, so JexXmppPhotoErrorToString
  // sees none of them.
  if (error > JEX_XMPPPHOTOERROR_Failed) {
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "Photo error %u names no error", (unsigned)error);
    return nullptr;
  }
  JexXmppFotoChoice choice;
  if (JexXmppFotoChoiceConstructErrorCStr(&choice, JexXmppPhotoErrorToString(error), allocator) ==
      nullptr)
    return nullptr;
  return FotoWithChoice_(h, &choice, id, allocator);
}

namespace {

// Runs when the shared record is deleted and also when building fails late. It destructs the
// sender and both strings, so it may be called only once those have been set up.
void DeletePhotoMessage_(void* record, JexAllocator* allocator) {
  auto* m = static_cast<JexPhotoMessage*>(record);
  JexStringDestruct(&m->image);
  JexStringDestruct(&m->id);
  JexMessageSenderDestruct(&m->sender);
  JexAllocatorDeallocate(allocator, m, sizeof(JexPhotoMessage));
}

}  // namespace

JexSharedPtr* JexPhotoMessageConstructFromXmpp(JexSharedPtr* out, const char* sender, bool fromSelf,
                                               const JexContact* contact, const JexXmppFoto* photo,
                                               JexAllocator* allocator) {
  // The handle is made empty first, so that an early null return still leaves the caller with a
  // constructed one.
  JexSharedPtrConstructDefault(out);
  if (photo == nullptr || photo->object == nullptr) return nullptr;
  const JexLogCategory category = JexSignalingGetLogCategory();
  const char* who = sender != nullptr ? sender : "room";
  auto* e = static_cast<const JexXmppFotoElement*>(photo->object);
  auto* attrs = static_cast<const JexXmppFotoAttrs*>(e->attributes.object);
  auto* content = static_cast<const JexXmppFotoContent*>(e->content.object);
  // The choice is read only when the presence bit says it is there; otherwise it is null and the
  // message keeps the kind REJECTED.
  const JexXmppFotoChoiceRecord* choice =
      content != nullptr && (content->presence & JEX_XMPPFOTOCONTENT_CHOICE) != 0
          ? static_cast<const JexXmppFotoChoiceRecord*>(content->choice.object)
          : nullptr;
  auto* m = static_cast<JexPhotoMessage*>(JexAllocatorAllocate(allocator, sizeof(JexPhotoMessage)));
  if (m == nullptr) return nullptr;
  // Zeroing gives the fields that may stay unset their defaults: format, size and rotation 0,
  // mirrored and hasTime false.
  memset(m, 0, sizeof *m);
  // Until the sender is built DeletePhotoMessage_ must not run, so this failure frees the bare
  // memory itself.
  if (JexMessageSenderConstruct(&m->sender, sender, fromSelf, nullptr, contact, JEX_MESSAGESENDER_USER,
                                allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, m, sizeof *m);
    return nullptr;
  }
  JexStringConstructDefault(&m->image, allocator);
  bool ok = JexStringConstructCStr(&m->id, attrs != nullptr ? JexStringGetCStr(&attrs->id) : "",
                                   allocator) != nullptr;
  // The kind when nothing below changes it, as for a photo without a choice.
  m->kind = JEX_PHOTOMESSAGE_REJECTED;
  if (ok && choice != nullptr && choice->kind == JEX_XMPPFOTOCHOICE_IMAGE) {
    auto* ie = static_cast<const JexXmppImageElement*>(choice->image.object);
    auto* ic = ie != nullptr ? static_cast<const JexXmppImageContent*>(ie->content.object) : nullptr;
    auto* ia = ie != nullptr ? static_cast<const JexXmppImageAttrs*>(ie->attributes.object) : nullptr;
    // The data is decoded straight into the message's image. Missing content or attributes count
    // as bad data too, which lets the branches below use ia without a test.
    if (ic == nullptr || ia == nullptr ||
        !JexBase64DecodeToString(JexStringGetCStr(&ic->data), ic->data.length, &m->image)) {
      JEX_LOG_ERROR(category, "Invalid photo data received from %s", who);
      ok = false;
    } else if (ia->format.length == 0 ||
               JexMediaFormatConstructFromCStr(&m->format, JexStringGetCStr(&ia->format)) == nullptr ||
               m->format == 0) {
      JEX_LOG_ERROR(category, "Invalid photo format received from %s", who);
      ok = false;
    } else {
      // Reached only with decoded data and a non-zero format, so a message of kind IMAGE has both.
      m->kind = JEX_PHOTOMESSAGE_IMAGE;
      m->width = ia->width;
      m->height = ia->height;
      if ((ia->presence & JEX_XMPPIMAGEATTRIBUTES_ROTATION) != 0) m->rotation = ia->rotation;
      m->mirrored = (ia->presence & JEX_XMPPIMAGEATTRIBUTES_MIRRORED) != 0 && ia->mirrored;
      // A bad time costs only the time: hasTime stays false and the image is still delivered.
      if ((ia->presence & JEX_XMPPIMAGEATTRIBUTES_TIME) != 0) {
        if (JexXmppDateTimeParse(&m->time, JexStringGetCStr(&ia->time)) != nullptr)
          m->hasTime = true;
        else
          JEX_LOG_WARNING(category, "Invalid photo timestamp received from %s. Ignoring.", who);
      }
    }
  } else if (ok && choice != nullptr && choice->kind == JEX_XMPPFOTOCHOICE_ERROR) {
    // The schema's texts, as the sender writes them.
    JexXmppPhotoError error;
    if (JexXmppPhotoErrorFromString(&error, &choice->error))
      m->kind = error == JEX_XMPPPHOTOERROR_Invalid  ? JEX_PHOTOMESSAGE_INVALID
                : error == JEX_XMPPPHOTOERROR_Failed ? JEX_PHOTOMESSAGE_FAILED
                                                     : JEX_PHOTOMESSAGE_REJECTED;
    else
      m->kind = JEX_PHOTOMESSAGE_FAILED;  // a status this client does not know
  }
  // The record belongs to the handle only once this succeeds; in the other cases it is deleted
  // here and the handle is made empty again.
  if (ok && JexSharedPtrConstruct(out, m, allocator, &DeletePhotoMessage_) != nullptr) return out;
  DeletePhotoMessage_(m, allocator);
  JexSharedPtrConstructDefault(out);
  return nullptr;
}

const JexPhotoMessage* JexPhotoMessageGet(const JexSharedPtr* message) {
  return static_cast<const JexPhotoMessage*>(message->object);
}
