#include "jex/xmpp/plugin/jexxmppcore.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/xmpp/plugin/jexxmpp.h"

// -- Module ------------------------------------------------------------------

static const JexInitTableEntry kXmppModules_[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexXmlInitialize, &JexXmlUninitialize, "JexXml"},
};
static int32_t gXmppCount_ = 0;

bool JexXmppInitialize(void) {
  return JexInitTableInitializeCounted(kXmppModules_, JEX_INITTABLE_COUNT(kXmppModules_),
                                       &gXmppCount_);
}

void JexXmppUninitialize(void) {
  JexInitTableUninitializeCounted(kXmppModules_, JEX_INITTABLE_COUNT(kXmppModules_), &gXmppCount_);
}

// -- Host-meta ---------------------------------------------------------------

JexHostMetaXrdType* JexHostMetaXrdParse(JexHostMetaXrdType* h, const char* text, bool strict,
                                        JexAllocator* allocator) {
  if (h == nullptr) return nullptr;
  JexSharedPtrConstructDefault(h);
  if (text == nullptr || allocator == nullptr) {
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "No host-meta text or no allocator");
    return nullptr;
  }
  const JexXsdParticle* const* root = JexHostMetaGetRootElement();
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, root, 0, allocator) == nullptr) return nullptr;
  parser.nonStrict = strict ? 0u : 1u;
  JexSharedPtr* value = (JexSharedPtr*)JexXsdParserParse(&parser, text, strlen(text));
  JexXsdParserDestruct(&parser);
  if (value == nullptr) {
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "The host-meta document does not parse");
    return nullptr;
  }
  bool ok = value->object != nullptr && JexSharedPtrConstructCopy(h, value) != nullptr;
  root[0]->destroy(value, allocator);
  return ok ? h : nullptr;
}

const JexString* JexHostMetaXrdFindLink(const JexHostMetaXrdType* h, const char* rel) {
  if (h == nullptr || h->object == nullptr || rel == nullptr) return nullptr;
  const JexHostMetaXrdTypeElement* e = (const JexHostMetaXrdTypeElement*)h->object;
  const JexHostMetaXrdTypeContent* c = (const JexHostMetaXrdTypeContent*)e->content.object;
  if (c == nullptr || (c->presence & JEX_HOSTMETAXRDTYPECONTENT_LINKS) == 0) return nullptr;
  for (const JexSharedPtr* l = c->links.begin; l != c->links.end; ++l) {
    const JexHostMetaLinkTypeElement* le = (const JexHostMetaLinkTypeElement*)l->object;
    const JexHostMetaLinkTypeAttrs* a =
        le == nullptr ? nullptr : (const JexHostMetaLinkTypeAttrs*)le->attributes.object;
    if (a == nullptr) continue;
    uint32_t both = JEX_HOSTMETALINKTYPEATTRIBUTES_REL | JEX_HOSTMETALINKTYPEATTRIBUTES_HREF;
    if ((a->presence & both) == both && strcmp(a->rel.text, rel) == 0) return &a->href;
  }
  return nullptr;
}

// -- Data forms --------------------------------------------------------------

JexXmppDataItem* JexXmppDataItemConstruct(JexXmppDataItem* h, const JexVector<JexSharedPtr>* fields,
                                          JexAllocator* allocator) {
  if (fields == nullptr || JexXmppDataItemConstructDefault(h, allocator) == nullptr) return nullptr;
  if (JexXmppDataItemSetFields(h, fields) == nullptr) {
    JexXmppDataItemDestruct(h);
    return nullptr;
  }
  return h;
}

JexString* JexXmppDataFieldSetLabelString(JexXmppDataField* h, const JexString* value) {
  return JexXmppDataFieldSetLabel(h, value);
}

JexString* JexXmppDataFieldSetVarString(JexXmppDataField* h, const JexString* value) {
  return JexXmppDataFieldSetVar(h, value);
}

// -- Service discovery -------------------------------------------------------

JexXmppDiscoInfoQuery* JexXmppDiscoQueryConstructDefault(JexXmppDiscoInfoQuery* h,
                                                         JexAllocator* allocator) {
  return JexXmppDiscoInfoQueryConstructDefault(h, allocator);
}

JexSharedPtr* JexXmppDiscoInfoContentConstruct(JexSharedPtr* h,
                                               const JexVector<JexSharedPtr>* identities,
                                               const JexVector<JexSharedPtr>* features,
                                               JexAllocator* allocator) {
  if (identities == nullptr || features == nullptr ||
      JexXmppDiscoInfoQueryContentConstructDefault(h, allocator) == nullptr)
    return nullptr;
  if (JexXmppDiscoInfoQueryContentSetIdentities(h, identities) == nullptr ||
      JexXmppDiscoInfoQueryContentSetFeatures(h, features) == nullptr) {
    JexXmppDiscoInfoQueryContentDestruct(h);
    return nullptr;
  }
  return h;
}

JexXmppDiscoInfoExtension* JexXmppDiscoInfoExtensionConstruct(JexXmppDiscoInfoExtension* h,
                                                             const JexXmppDataElement* x,
                                                             JexAllocator*) {
  if (h == nullptr || x == nullptr || x->object == nullptr) return nullptr;
  return JexSharedPtrConstructCopy(h, x);
}

// -- User search -------------------------------------------------------------

JexXmppSearchQueryChoice* JexXmppSearchQueryChoiceConstructFields(JexXmppSearchQueryChoice* h,
                                                                  JexAllocator* allocator) {
  return JexXmppSearchQueryContentConstructDefault(h, allocator);
}

// A choice that holds result items takes no fields.
static bool HoldsFields_(const JexXmppSearchQueryChoice* h) {
  if (h == nullptr || h->object == nullptr) return false;
  const JexXmppSearchQueryContent* c = (const JexXmppSearchQueryContent*)h->object;
  if ((c->presence & JEX_XMPPSEARCHQUERYCONTENT_ITEMS) != 0 && c->items.begin != c->items.end) {
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "The search query holds items, not fields");
    return false;
  }
  return true;
}

JexString* JexXmppSearchQueryChoiceSetInstructions(JexXmppSearchQueryChoice* h, const char* value) {
  return HoldsFields_(h) ? JexXmppSearchQueryContentSetInstructionsCStr(h, value) : nullptr;
}
JexString* JexXmppSearchQueryChoiceSetFirst(JexXmppSearchQueryChoice* h, const char* value) {
  return HoldsFields_(h) ? JexXmppSearchQueryContentSetFirstCStr(h, value) : nullptr;
}
JexString* JexXmppSearchQueryChoiceSetLast(JexXmppSearchQueryChoice* h, const char* value) {
  return HoldsFields_(h) ? JexXmppSearchQueryContentSetLastCStr(h, value) : nullptr;
}
JexString* JexXmppSearchQueryChoiceSetNick(JexXmppSearchQueryChoice* h, const char* value) {
  return HoldsFields_(h) ? JexXmppSearchQueryContentSetNickCStr(h, value) : nullptr;
}
JexString* JexXmppSearchQueryChoiceSetEmail(JexXmppSearchQueryChoice* h, const char* value) {
  return HoldsFields_(h) ? JexXmppSearchQueryContentSetEmailCStr(h, value) : nullptr;
}
JexSharedPtr* JexXmppSearchQueryChoiceSetX(JexXmppSearchQueryChoice* h, const JexXmppDataElement* x) {
  return HoldsFields_(h) ? JexXmppSearchQueryContentSetX(h, x) : nullptr;
}

JexXmppSearchQuery* JexXmppSearchQueryConstructWithChoice(JexXmppSearchQuery* h,
                                                          const JexXmppSearchQueryChoice* choice,
                                                          JexAllocator* allocator) {
  if (choice == nullptr || choice->object == nullptr ||
      JexXmppSearchQueryConstructDefault(h, allocator) == nullptr)
    return nullptr;
  if (JexXmppSearchQuerySetContent(h, choice) == nullptr) {
    JexXmppSearchQueryDestruct(h);
    return nullptr;
  }
  return h;
}

// -- Far-end camera control --------------------------------------------------

JexXmppFeccCommand* JexXmppFeccCommandConstructNudge(JexXmppFeccCommand* h, const JexXmppFeccNudge* e,
                                                     JexAllocator* allocator) {
  return JexXmppFeccCommandsCommandConstructNudge(h, e, allocator);
}
JexXmppFeccCommand* JexXmppFeccCommandConstructSet(JexXmppFeccCommand* h, const JexXmppFeccSet* e,
                                                   JexAllocator* allocator) {
  return JexXmppFeccCommandsCommandConstructSet(h, e, allocator);
}
JexXmppFeccCommand* JexXmppFeccCommandConstructMove(JexXmppFeccCommand* h, const JexXmppFeccMove* e,
                                                    JexAllocator* allocator) {
  return JexXmppFeccCommandsCommandConstructMove(h, e, allocator);
}
JexXmppFeccCommand* JexXmppFeccCommandConstructMagnify(JexXmppFeccCommand* h,
                                                       const JexXmppFeccMagnify* e,
                                                       JexAllocator* allocator) {
  return JexXmppFeccCommandsCommandConstructMagnify(h, e, allocator);
}
JexXmppFeccCommand* JexXmppFeccCommandConstructRelativePanTilt(JexXmppFeccCommand* h,
                                                               const JexXmppFeccRelativePanTilt* e,
                                                               JexAllocator* allocator) {
  return JexXmppFeccCommandsCommandConstructRpt(h, e, allocator);
}
JexXmppFeccCommand* JexXmppFeccCommandConstructRelativeZoom(JexXmppFeccCommand* h,
                                                            const JexXmppFeccRelativeZoom* e,
                                                            JexAllocator* allocator) {
  return JexXmppFeccCommandsCommandConstructRz(h, e, allocator);
}

// -- Component greeting ------------------------------------------------------

JexXmppHelloHello* JexXmppHelloConstruct(JexXmppHelloHello* h, const JexString* props,
                                         const char* kind, JexAllocator* allocator) {
  if (props == nullptr || kind == nullptr) return nullptr;
  if (props->length != 0 && !JexXmlIsWellFormedFragment(props->text, props->length, allocator)) {
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "The component properties are not well-formed");
    return nullptr;
  }
  JexString type;
  if (JexStringConstructCStr(&type, kind, allocator) == nullptr) return nullptr;
  JexXmppHelloHello* built = JexXmppHelloHelloConstruct(h, &type, allocator);
  JexStringDestruct(&type);
  if (built == nullptr || props->length == 0) return built;
  JexVector<JexString> children;
  bool ok = JexVectorStringConstructDefault(&children, allocator) != nullptr;
  if (ok) {
    ok = JexVectorStringAdd(&children, props, false) &&
         JexXmppHelloHelloSetUnparsedElements(h, &children) != nullptr;
    JexVectorStringDestruct(&children);
  }
  if (!ok) {
    JexXmppHelloHelloDestruct(h);
    return nullptr;
  }
  return h;
}

// -- Jingle error conditions -------------------------------------------------

JexJingleErrorCondition* JexJingleErrorConditionConstructDefault(JexJingleErrorCondition* h,
                                                                 JexAllocator* allocator) {
  return JexXmppJingleErrorConditionConstructDefault(h, allocator);
}

JexJingleErrorCondition* JexJingleErrorConditionConstructUnknownSession(JexJingleErrorCondition* h,
                                                                        int32_t,
                                                                        JexAllocator* allocator) {
  return JexXmppJingleErrorConditionConstructUnknownSessionCStr(h, "", allocator);
}
