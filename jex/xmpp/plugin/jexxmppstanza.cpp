/*
 * Presents one ordered list of a stanza's children as separate members, and turns a stream child's
 * kind into its number within its group. The setters check their input, build a fresh list in
 * which one member's entries are replaced and the rest are carried over, and hand that list to the
 * record in a single call. The record is not touched before that call, so a refused entry or a
 * failed push leaves it as it was. The selectors and the part test work on ranges of kind numbers,
 * so they depend on the order in which the kinds are numbered.
 */
#include "jex/xmpp/plugin/jexxmppstanza.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmpp.h"

namespace {

// Where an item of a message goes in the client's model.
enum Part_ { kElements_, kExtensions_, kError_ };

// Whatever is neither a plain child nor the error counts as an extension, even the kind none, so a
// caller that must refuse none has to test for it first.
Part_ MessagePart_(uint32_t kind) {
  if (JexXmppMessageItemIsElement(kind)) return kElements_;
  return kind == JEX_XMPPMESSAGEITEM_ERROR ? kError_ : kExtensions_;
}

// Builds the message's new children: its present ones of the parts before
// `part`, the given entries, then its present ones of the later parts.
JexXmppMessageContent* SetMessagePart_(JexXmppMessage* message,
                                       const JexVector<JexSharedPtr>* given, Part_ part,
                                       const char* what) {
  if (message == nullptr || message->object == nullptr || given == nullptr) return nullptr;
  // All entries are checked before anything is built, so one wrong entry refuses the whole call.
  // An empty vector passes and thereby removes the part.
  for (const JexSharedPtr* it = given->begin; it != given->end; ++it) {
    uint32_t kind = JexXmppMessageItemGetKind(it);
    if (kind == JEX_XMPPMESSAGEITEM_NONE || MessagePart_(kind) != part) {
      JEX_LOG_ERROR(JexXmppGetLogCategory(), "A message %s entry holds %s", what,
                    JexXmppMessageItemKindToString(kind));
      return nullptr;
    }
  }
  const JexXmppMessageElement* e = (const JexXmppMessageElement*)message->object;
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, e->allocator);
  bool ok = true;
  // The order of the enum is the order written. Setting extensions [x] on [body, error] copies
  // body in the first pass, x in the second and error in the third, giving [body, x, error].
  // Entries within a part keep their relative order.
  for (int p = kElements_; ok && p <= kError_; ++p) {
    const JexVector<JexSharedPtr>* from = p == part ? given : &e->items;
    for (const JexSharedPtr* it = from->begin; ok && it != from->end; ++it) {
      if (p == part || MessagePart_(JexXmppMessageItemGetKind(it)) == p)
        ok = JexVectorSharedVoidPtrPushBack(&items, it);
    }
  }
  JexXmppMessageContent* stored = ok ? JexXmppMessageSetItems(message, &items) : nullptr;
  JexVectorSharedVoidPtrDestruct(&items);
  return stored;
}

}  // namespace

bool JexXmlNamespaceLangTypeFromString(JexXmlNamespaceLangType* value, const char* text) {
  if (value == nullptr || text == nullptr || strcmp(text, "en") != 0) return false;
  *value = JEX_XMLNAMESPACELANGTYPE_En;
  return true;
}

const char* JexXmlNamespaceLangTypeToString(JexXmlNamespaceLangType) { return "en"; }

namespace {

// A stream's TLS elements, SASL elements and stanzas are runs of kinds in
// the published order of their groups.
static_assert(JEX_XMPPSTREAMSMESSAGECHILD_TLSFAILURE - JEX_XMPPSTREAMSMESSAGECHILD_STARTTLS == 2 &&
                  JEX_XMPPSTREAMSMESSAGECHILD_SASLFAILURE -
                          JEX_XMPPSTREAMSMESSAGECHILD_MECHANISMS ==
                      6 &&
                  JEX_XMPPSTREAMSMESSAGECHILD_IQ - JEX_XMPPSTREAMSMESSAGECHILD_MESSAGE == 2,
              "stream children in their groups' order");

// The child's place in the run of kinds [first, last], from 1; 0 outside it.
uint32_t InRun_(const JexSharedPtr* child, uint32_t first, uint32_t last) {
  // The subtraction needs consecutive kinds, and the assertion above pins the length of each run:
  // the last SASL kind lies 6 after the first and so gives 7.
  uint32_t kind = JexXmppStreamsMessageChildGetKind(child);
  return kind >= first && kind <= last ? kind - first + 1 : 0;
}

}  // namespace

uint32_t JexXmppStreamsTlsChoiceGetSelector(const JexXmppStreamsTlsChoice* child) {
  return InRun_(child, JEX_XMPPSTREAMSMESSAGECHILD_STARTTLS,
                JEX_XMPPSTREAMSMESSAGECHILD_TLSFAILURE);
}

uint32_t JexXmppStreamsSaslChoiceGetSelector(const JexXmppStreamsSaslChoice* child) {
  return InRun_(child, JEX_XMPPSTREAMSMESSAGECHILD_MECHANISMS,
                JEX_XMPPSTREAMSMESSAGECHILD_SASLFAILURE);
}

uint32_t JexXmppStreamsStanzaGetSelector(const JexXmppStreamsStanza* child) {
  return InRun_(child, JEX_XMPPSTREAMSMESSAGECHILD_MESSAGE, JEX_XMPPSTREAMSMESSAGECHILD_IQ);
}

bool JexXmppMessageItemIsElement(uint32_t kind) {
  return kind >= JEX_XMPPMESSAGEITEM_SUBJECT && kind <= JEX_XMPPMESSAGEITEM_PHOTO;
}

JexXmppIqPayload* JexXmppIqSetPayload(JexXmppIq* iq, const JexXmppIqPayload* payload) {
  if (iq == nullptr || iq->object == nullptr || payload == nullptr) return nullptr;
  uint32_t kind = JexXmppIqPayloadGetKind(payload);
  // The error is refused here because the loop below carries over the one already present.
  if (kind == JEX_XMPPIQPAYLOAD_NONE || kind == JEX_XMPPIQPAYLOAD_ERROR) {
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "An iq payload holds %s",
                  JexXmppIqPayloadKindToString(kind));
    return nullptr;
  }
  const JexXmppIqElement* e = (const JexXmppIqElement*)iq->object;
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, e->allocator);
  bool ok = JexVectorSharedVoidPtrPushBack(&items, payload);
  // Old payloads are dropped by not being copied: [query, error] given ping becomes [ping, error].
  for (const JexSharedPtr* it = e->items.begin; ok && it != e->items.end; ++it) {
    if (JexXmppIqPayloadGetKind(it) == JEX_XMPPIQPAYLOAD_ERROR)
      ok = JexVectorSharedVoidPtrPushBack(&items, it);
  }
  JexVector<JexSharedPtr>* stored = ok ? JexXmppIqSetItems(iq, &items) : nullptr;
  JexVectorSharedVoidPtrDestruct(&items);
  // The payload was pushed first, so it is the first stored item. The pointer leads into the iq's
  // own list and should not be kept across a later change of that list.
  return stored != nullptr ? stored->begin : nullptr;
}

JexXmppMessageContent* JexXmppMessageSetElements(JexXmppMessage* message,
                                                 const JexVector<JexSharedPtr>* elements) {
  return SetMessagePart_(message, elements, kElements_, "element");
}

JexXmppMessageContent* JexXmppMessageSetExtensions(JexXmppMessage* message,
                                                   const JexVector<JexSharedPtr>* extensions) {
  return SetMessagePart_(message, extensions, kExtensions_, "extension");
}
