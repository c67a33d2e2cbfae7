// The XMPP binding module and the named operations of the core bindings that
// go beyond the generated families: the module's start and stop, reading the
// host-meta document, and the constructors and setters the XMPP client calls
// by name for data forms, discovery, user search, camera control, the
// component greeting and the Jingle error conditions.
//
// Values are the generated bindings' handles (JexSharedPtr); every setter
// makes the records it changes private first (copy-on-write), so a handle
// shared with another owner is never changed under it. A setter whose
// private copy cannot be built returns null and leaves the value as it was.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPCORE_H
#define JEX_XMPP_PLUGIN_JEXXMPPCORE_H

#include "jex/xmpp/plugin/jexhostmeta_gen.h"
#include "jex/xmpp/plugin/jexxmppcomponent_gen.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmppdisco_gen.h"
#include "jex/xmpp/plugin/jexxmppfecc_gen.h"
#include "jex/xmpp/plugin/jexxmppsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"

// -- Module ------------------------------------------------------------------

// Starts the modules the bindings need (JexUtils, then JexXml) on the first
// call only; false when one of them fails (those started are stopped again).
bool JexXmppInitialize(void);
// Stops them, in reverse order, when the last start is undone.
void JexXmppUninitialize(void);

// -- Empty content ---------------------------------------------------------------

// The value of an element without content (a marker that carries nothing and
// is never written): a data form's "required", a discovery identity,
// feature or item, a receipt, a stanza error condition.
#define JEX_XSD_EMPTY 0
typedef int32_t JexXmppDataEmpty;
typedef int32_t JexXmppDiscoInfoEmpty;
typedef int32_t JexXmppDiscoItemsEmpty;
typedef int32_t JexXmppMessageReceiptsEmpty;
typedef int32_t JexXmppStanzaErrorEmpty;

// -- Host-meta ---------------------------------------------------------------

// Parses a host-meta document (root "XRD") into *h. A strict parse fails on an
// undeclared attribute; otherwise it is logged and skipped. Null (h left
// empty) for a null text or allocator or a document that does not parse.
JexHostMetaXrdType* JexHostMetaXrdParse(JexHostMetaXrdType* h, const char* text, bool strict,
                                        JexAllocator* allocator);
// The href of the first link whose rel is rel, or null (valid while the
// document lives).
const JexString* JexHostMetaXrdFindLink(const JexHostMetaXrdType* h, const char* rel);

// -- Data forms --------------------------------------------------------------

// A result table's header has the layout of one of its rows.
typedef JexXmppDataItem JexXmppDataReported;

// A row (or header) holding the given fields (shared, not copied); null
// after undoing what it built.
JexXmppDataItem* JexXmppDataItemConstruct(JexXmppDataItem* h, const JexVector<JexSharedPtr>* fields,
                                          JexAllocator* allocator);
// The label and var of a field from a JexString (the CStr forms take text).
JexString* JexXmppDataFieldSetLabelString(JexXmppDataField* h, const JexString* value);
JexString* JexXmppDataFieldSetVarString(JexXmppDataField* h, const JexString* value);

// -- Service discovery -------------------------------------------------------

// An extension of a discovery answer: the data form itself (shared).
typedef JexXmppDataElement JexXmppDiscoInfoExtension;

// An empty disco#info query (the request); null when it cannot be built.
JexXmppDiscoInfoQuery* JexXmppDiscoQueryConstructDefault(JexXmppDiscoInfoQuery* h,
                                                         JexAllocator* allocator);
// The content of a disco#info answer: the identities and features (handles
// shared) and no extensions; null after undoing what it built.
JexSharedPtr* JexXmppDiscoInfoContentConstruct(JexSharedPtr* h,
                                               const JexVector<JexSharedPtr>* identities,
                                               const JexVector<JexSharedPtr>* features,
                                               JexAllocator* allocator);
// An extension holding the form x (shared); null when x is empty.
JexXmppDiscoInfoExtension* JexXmppDiscoInfoExtensionConstruct(JexXmppDiscoInfoExtension* h,
                                                             const JexXmppDataElement* x,
                                                             JexAllocator* allocator);

// -- User search -------------------------------------------------------------

// The fields of a search query (instructions, first, last, nick, email, a
// form) or its result items: the query's content record. A query holds one
// or the other; the field setters refuse a choice that holds items.
typedef JexSharedPtr JexXmppSearchQueryChoice;

JexXmppSearchQueryChoice* JexXmppSearchQueryChoiceConstructFields(JexXmppSearchQueryChoice* h,
                                                                  JexAllocator* allocator);
JexString* JexXmppSearchQueryChoiceSetInstructions(JexXmppSearchQueryChoice* h, const char* value);
JexString* JexXmppSearchQueryChoiceSetFirst(JexXmppSearchQueryChoice* h, const char* value);
JexString* JexXmppSearchQueryChoiceSetLast(JexXmppSearchQueryChoice* h, const char* value);
JexString* JexXmppSearchQueryChoiceSetNick(JexXmppSearchQueryChoice* h, const char* value);
JexString* JexXmppSearchQueryChoiceSetEmail(JexXmppSearchQueryChoice* h, const char* value);
JexSharedPtr* JexXmppSearchQueryChoiceSetX(JexXmppSearchQueryChoice* h, const JexXmppDataElement* x);
// A query sharing the choice (no result set); null when it cannot be built.
JexXmppSearchQuery* JexXmppSearchQueryConstructWithChoice(JexXmppSearchQuery* h,
                                                          const JexXmppSearchQueryChoice* choice,
                                                          JexAllocator* allocator);

// -- Far-end camera control --------------------------------------------------

// One command of a list: the motion element (shared) under its alternative.
typedef JexXmppFeccCommandsCommand JexXmppFeccCommand;

JexXmppFeccCommand* JexXmppFeccCommandConstructNudge(JexXmppFeccCommand* h, const JexXmppFeccNudge* e,
                                                     JexAllocator* allocator);
JexXmppFeccCommand* JexXmppFeccCommandConstructSet(JexXmppFeccCommand* h, const JexXmppFeccSet* e,
                                                   JexAllocator* allocator);
JexXmppFeccCommand* JexXmppFeccCommandConstructMove(JexXmppFeccCommand* h, const JexXmppFeccMove* e,
                                                    JexAllocator* allocator);
JexXmppFeccCommand* JexXmppFeccCommandConstructMagnify(JexXmppFeccCommand* h,
                                                       const JexXmppFeccMagnify* e,
                                                       JexAllocator* allocator);
JexXmppFeccCommand* JexXmppFeccCommandConstructRelativePanTilt(JexXmppFeccCommand* h,
                                                               const JexXmppFeccRelativePanTilt* e,
                                                               JexAllocator* allocator);
JexXmppFeccCommand* JexXmppFeccCommandConstructRelativeZoom(JexXmppFeccCommand* h,
                                                            const JexXmppFeccRelativeZoom* e,
                                                            JexAllocator* allocator);

// -- Component greeting ------------------------------------------------------

// A hello of the given kind ("client", "muc", "svcs", "admin", "other")
// carrying the component properties as their markup (their own namespace
// declared; empty for none). Null after undoing what it built, also when
// the properties are not well-formed markup.
JexXmppHelloHello* JexXmppHelloConstruct(JexXmppHelloHello* h, const JexString* props,
                                         const char* kind, JexAllocator* allocator);

// -- Jingle error conditions and stanza error texts -------------------------

typedef JexXmppJingleErrorCondition JexJingleErrorCondition;
typedef JexXmppTextLang JexXmppStanzaErrorText;

// A condition without an element (written as nothing).
JexJingleErrorCondition* JexJingleErrorConditionConstructDefault(JexJingleErrorCondition* h,
                                                                 JexAllocator* allocator);
// The unknown-session condition (empty is the marker, 0).
JexJingleErrorCondition* JexJingleErrorConditionConstructUnknownSession(JexJingleErrorCondition* h,
                                                                        int32_t empty,
                                                                        JexAllocator* allocator);

#endif
