// A small hand-written descriptor set for the schema-driven parser, laid out
// the way generated bindings lay theirs out. Every value that is not a
// built-in simple value is a TestValue that records what was stored into it,
// so a parse result renders as text such as
//   {attrs:{@id=7},content:{title=hello|item={...}}}
#ifndef TESTS_XML_TESTSCHEMA_H
#define TESTS_XML_TESTSCHEMA_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsd.h"

namespace xmltest {

// Builds constant descriptor tables for a few small document shapes, together with the callbacks
// those tables point at. The tables link from the inside out: an element names its type, a
// particle adds occurrence limits and a set function, a group lists particles, and a complex type
// joins attributes, base and content. A single create and destroy pair serves all of the
// descriptors, so only the set functions differ. Each set function turns the child into text at
// once and stores that in the parent, so a parent never points at a child. The constants ending in
// RootCell lead to the root particle of each shape.
struct TestValue {
  std::vector<std::string> parts;
  JexString text;  // character data of mixed types
  // The string member has C-style construct and destruct functions, so both calls are made by hand
  // here; the vector takes care of itself.
  TestValue() { JexStringConstructDefault(&text, JexMemoryGetAllocator()); }
  ~TestValue() { JexStringDestruct(&text); }
};

// Puts the parts, separated by commas, inside braces and adds the character data last. One part
// a:{} with the text hi gives {a:{},text=hi}; a value with neither gives {}.
inline std::string Render(const TestValue* v) {
  std::string s = "{";
  for (size_t i = 0; i < v->parts.size(); ++i) s += (i ? "," : "") + v->parts[i];
  // The comma is left out when no part comes before the text. The std::string wrapper is needed
  // because two C strings cannot be added with +.
  if (v->text.length != 0) s += std::string(v->parts.empty() ? "" : ",") + "text=" + v->text.text;
  return s + "}";
}

// The flat counterpart of Render: bars instead of commas, no braces, and the character data is
// left out. Parts a=1 and b=2 give a=1|b=2, a single part comes back unchanged, and no parts give
// an empty string.
inline std::string Join(const TestValue* v) {
  std::string s;
  for (size_t i = 0; i < v->parts.size(); ++i) s += (i ? "|" : "") + v->parts[i];
  return s;
}

// Chooses the label that GroupSet and ComplexSet put before a child. Only the ELEMENT case follows
// p->element, because particles of the other kinds defined here hold null in that field. Group
// particles reach the default, so a choice nested in a sequence is labelled content just like a
// type's outer group.
inline std::string ParticleName(const JexXsdParticle* p) {
  // A missing particle shows up as a question mark in the rendered text instead of crashing the
  // test.
  if (p == nullptr) return "?";
  switch (p->kind) {
    case JEX_XSDPARTICLE_ELEMENT:
      return p->element->name;
    case JEX_XSDPARTICLE_ELEMENTREF:
      return "ref";
    case JEX_XSDPARTICLE_ATTRIBUTES:
      return "attrs";
    case JEX_XSDPARTICLE_TYPEREF:
      return "base";
    case JEX_XSDPARTICLE_ANY:
      return "any";
    default:
      return "content";
  }
}

// The allocator is ignored and the value comes from plain new, so a failure is thrown as an
// exception and null is never returned. Code that changes this must change DestroyValue with it.
inline void* CreateValue(JexAllocator*) { return new TestValue(); }
// The cast is what makes the destructor run, which releases the string and the vector; deleting
// through void* would not do that. Null is accepted, since delete ignores it.
inline void DestroyValue(void* v, JexAllocator*) { delete (TestValue*)v; }

// Particle set functions by child kind (SetAttrs copies a record's parts).
inline bool SetString(void* v, const void* child) {
  ((TestValue*)v)->parts.push_back(((const JexString*)child)->text);
  // Like the other set functions in this header, this one returns true whatever it is given, so no
  // value is ever refused by the schema's own callbacks.
  return true;
}
inline bool SetUint(void* v, const void* child) {
  uint32_t x;
  // child is an untyped pointer to four bytes in the machine's own byte order. Copying them out
  // makes no assumption about the pointer's alignment. The value 7 is then stored as the text 7.
  memcpy(&x, child, 4);
  ((TestValue*)v)->parts.push_back(std::to_string(x));
  return true;
}
// Used where an element has a complex type. The child is rendered with its braces, so nested
// elements appear as nested braces, and the child may be destroyed as soon as this returns.
inline bool SetNode(void* v, const void* child) {
  ((TestValue*)v)->parts.push_back(Render((const TestValue*)child));
  return true;
}
// The prefix keeps wildcard content apart from an ordinary string element: the text abc is stored
// as raw:abc here, but as abc by SetString.
inline bool SetRaw(void* v, const void* child) {
  ((TestValue*)v)->parts.push_back(std::string("raw:") + ((const JexString*)child)->text);
  return true;
}
// Assigns instead of appending, so whatever the target held is replaced: a target with part a, set
// from parts b and c, ends with b and c. This passes a record up through an attributes, group or
// base particle without adding a level of nesting. The child's character data is not carried over.
inline bool SetAttrs(void* v, const void* child) {
  ((TestValue*)v)->parts = ((const TestValue*)child)->parts;
  return true;
}
// Group, complex type and attribute set set functions.
inline bool GroupSet(void* v, const void* child, const JexXsdParticle* p) {
  ((TestValue*)v)->parts.push_back(ParticleName(p) + "=" + Join((const TestValue*)child));
  return true;
}
// Uses a colon and braces where GroupSet uses an equals sign and bars, so the rendered text shows
// which level wrote a piece. An attribute record with the part @id=7 becomes attrs:{@id=7}.
inline bool ComplexSet(void* v, const void* child, const JexXsdParticle* p) {
  ((TestValue*)v)->parts.push_back(ParticleName(p) + ":" + Render((const TestValue*)child));
  return true;
}
// The child holds the value of one attribute, so Join returns it without braces and an id of 7
// becomes @id=7. The name is read through use->attribute, which must not be null; XT_ATTRIBUTE
// fills it in for each use defined here.
inline bool AttrSetSet(void* v, const void* child, const JexXsdAttributeUse* use) {
  ((TestValue*)v)
      ->parts.push_back(std::string("@") + use->attribute->name + "=" +
                        Join((const TestValue*)child));
  return true;
}
// Returns the address of the object's own string, so text written there appears as text= in
// Render. The type and frame are not needed, because every object here is a TestValue. The pointer
// is good only as long as the object lives.
inline JexString* TextTarget(void* object, const JexXsdComplexType*, JexXsdParserFrame*) {
  return &((TestValue*)object)->text;
}

// Fills the struct by position, so the order must follow the fields of JexXsdElement. Both hashes
// are computed from the same arguments as the names, which keeps a name and its hash from drifting
// apart.
#define XT_ELEMENT(var, name, shortName, ns, qualified, typeRef)                           \
  const JexXsdElement var = {name,      JexXsdHashNameConst(name),      ns,     qualified, \
                             shortName, JexXsdHashNameConst(shortName), typeRef};
// The setter must fit the element's type: SetString for strings, SetUint for unsigned integers,
// SetNode for complex types. Setters receive a void pointer and cast it, so the compiler does not
// notice a wrong pairing and the child would be read as the wrong type. The macro takes the
// address of element, which therefore has to be a named object.
#define XT_PARTICLE_ELEMENT(var, element, ns, min, max, setter) \
  const JexXsdParticle var = {JEX_XSDPARTICLE_ELEMENT,          \
                              ns,                               \
                              min,                              \
                              max,                              \
                              0,                                \
                              CreateValue,                      \
                              DestroyValue,                     \
                              setter,                           \
                              &element,                         \
                              nullptr,                          \
                              nullptr,                          \
                              nullptr,                          \
                              nullptr,                          \
                              nullptr};
// Expects the Cell constant that XT_GROUP defines, not the group itself, and stores its address,
// which is one pointer level more than an element particle has. SetAttrs then hands the group's
// parts on as they are.
#define XT_PARTICLE_GROUP(var, groupCell, min, max)  \
  const JexXsdParticle var = {JEX_XSDPARTICLE_GROUP, \
                              "",                    \
                              min,                   \
                              max,                   \
                              0,                     \
                              CreateValue,           \
                              DestroyValue,          \
                              SetAttrs,              \
                              nullptr,               \
                              nullptr,               \
                              nullptr,               \
                              nullptr,               \
                              &groupCell,            \
                              nullptr};
// A wildcard names no declaration, so every reference field stays null. It may match nothing at
// all or any number of elements, and its child is read as a string by SetRaw.
#define XT_PARTICLE_ANY(var)                       \
  const JexXsdParticle var = {JEX_XSDPARTICLE_ANY, \
                              "",                  \
                              0,                   \
                              JEX_XSD_UNBOUNDED,   \
                              0,                   \
                              CreateValue,         \
                              DestroyValue,        \
                              SetRaw,              \
                              nullptr,             \
                              nullptr,             \
                              nullptr,             \
                              nullptr,             \
                              nullptr,             \
                              nullptr};
// The limits are fixed at one, since a type has a single attribute record. As with groups, the
// argument must be a named pointer because its address is stored.
#define XT_PARTICLE_ATTRS(var, setCell)                   \
  const JexXsdParticle var = {JEX_XSDPARTICLE_ATTRIBUTES, \
                              "",                         \
                              1,                          \
                              1,                          \
                              0,                          \
                              CreateValue,                \
                              DestroyValue,               \
                              SetAttrs,                   \
                              nullptr,                    \
                              nullptr,                    \
                              &setCell,                   \
                              nullptr,                    \
                              nullptr,                    \
                              nullptr};
// Defines three constants from one name: the particle array, the group and the Cell pointer that
// XT_PARTICLE_GROUP needs. The count is worked out from the array, so kDocSeq with its five
// particles gets 5, and adding a particle needs no second edit. At least one particle must be
// given, and for a sequence their order is the order of the content.
#define XT_GROUP(var, compositor, ...)                                                   \
  const JexXsdParticle* const var##Particles[] = {__VA_ARGS__};                          \
  const JexXsdGroup var = {compositor,                                                   \
                           CreateValue,                                                  \
                           DestroyValue,                                                 \
                           GroupSet,                                                     \
                           (uint32_t)(sizeof var##Particles / sizeof var##Particles[0]), \
                           var##Particles,                                               \
                           0,                                                            \
                           nullptr};                                                     \
  const JexXsdGroup* const var##Cell = &var;
// Defines the declaration, with name, hash and type, and the use that points to it. The setter has
// to match typeRef for the same reason as in XT_PARTICLE_ELEMENT.
#define XT_ATTRIBUTE(var, name, typeRef, setter)                                \
  const JexXsdAttribute var##Decl = {name, JexXsdHashNameConst(name), typeRef}; \
  const JexXsdAttributeUse var = {JEX_XSDATTRIBUTEUSE_ATTRIBUTE,                \
                                  1,                                            \
                                  nullptr,                                      \
                                  CreateValue,                                  \
                                  DestroyValue,                                 \
                                  setter,                                       \
                                  &var##Decl,                                   \
                                  nullptr};

// Expands to the address of an entry in the library's built-in table, so it can stand wherever a
// pointer to a type reference is expected, just like &kItemTypeRef.
#define XT_STRING_REF (&JexXsdBuiltinTypeRefs[JEX_XSDBUILTIN_STRING])
#define XT_UINT_REF (&JexXsdBuiltinTypeRefs[JEX_XSDBUILTIN_UINT])
#define XT_NS "urn:test"

// ---------------------------------------------------------------------------
// The item type: attribute k; content: v (string, 1), then a wildcard.
XT_ATTRIBUTE(kItemK, "k", XT_STRING_REF, SetString)
const JexXsdAttributeUse* const kItemUses[] = {&kItemK};
// useCount is written by hand and must equal the length of the uses array; a larger number would
// lead readers past its end.
const JexXsdAttributeSet kItemAttrSet = {.create = CreateValue,
                                         .destroy = DestroyValue,
                                         .set = AttrSetSet,
                                         .useCount = 1,
                                         .uses = kItemUses,
                                         .anyAttribute = 0};
// The particle stores a pointer to a pointer, so the set's address needs a named constant of its
// own whose address can be taken.
const JexXsdAttributeSet* const kItemAttrSetCell = &kItemAttrSet;
// From here to the type, the order of definitions matters: each macro takes the address of
// something that must already be declared, so element comes before particle, particle before
// group, and group before type.
XT_PARTICLE_ATTRS(kItemAttrs, kItemAttrSetCell)
XT_ELEMENT(kItemVElement, "v", "", XT_NS, 0, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kItemV, kItemVElement, XT_NS, 1, 1, SetString)
XT_PARTICLE_ANY(kItemAny)
XT_GROUP(kItemSeq, JEX_XSDGROUP_SEQUENCE, &kItemV, &kItemAny)
XT_PARTICLE_GROUP(kItemContent, kItemSeqCell, 1, 1)
const JexXsdComplexType kItemType = {"TestItem", XT_NS,       CreateValue, DestroyValue, ComplexSet,
                                     nullptr,    &kItemAttrs, nullptr,     &kItemContent};
// Wraps the complex type in the same kind of reference that the built-in types have, so an element
// can point to either.
const JexXsdTypeRef kItemTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kItemType};

// The document type: attributes id (uint), name (string), unparsed (any
// type); content: title/t (string, qualified), item (0..n), opt (uint,
// 0..1), a choice of a (string) or b (uint) (0..1), then a wildcard.
XT_ATTRIBUTE(kDocId, "id", XT_UINT_REF, SetUint)
XT_ATTRIBUTE(kDocName, "name", XT_STRING_REF, SetString)
XT_ATTRIBUTE(kDocUnparsed, "unparsed", &JexXsdAnyTypeRef, SetString)
const JexXsdAttributeUse* const kDocUses[] = {&kDocId, &kDocName, &kDocUnparsed};
// Three uses, matching the three entries of kDocUses. Of these, id is the one stored with SetUint;
// unparsed has the any type but is read as a string by SetString.
const JexXsdAttributeSet kDocAttrSet = {.create = CreateValue,
                                        .destroy = DestroyValue,
                                        .set = AttrSetSet,
                                        .useCount = 3,
                                        .uses = kDocUses,
                                        .anyAttribute = 0};
const JexXsdAttributeSet* const kDocAttrSetCell = &kDocAttrSet;
// The optional part of the choice lies in its group particle, with limits 0 and 1, while both
// branches are 1 to 1. A document may therefore leave the choice out, but once it is there,
// exactly one of a and b appears. The wildcard comes last in the sequence, after every named
// element.
XT_PARTICLE_ATTRS(kDocAttrs, kDocAttrSetCell)
XT_ELEMENT(kTitleElement, "title", "t", XT_NS, 1, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kDocTitle, kTitleElement, XT_NS, 1, 1, SetString)
XT_ELEMENT(kItemElement, "item", "", XT_NS, 0, &kItemTypeRef)
XT_PARTICLE_ELEMENT(kDocItem, kItemElement, XT_NS, 0, JEX_XSD_UNBOUNDED, SetNode)
XT_ELEMENT(kOptElement, "opt", "", XT_NS, 0, XT_UINT_REF)
XT_PARTICLE_ELEMENT(kDocOpt, kOptElement, XT_NS, 0, 1, SetUint)
XT_ELEMENT(kAElement, "a", "", XT_NS, 0, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kChoiceA, kAElement, XT_NS, 1, 1, SetString)
XT_ELEMENT(kBElement, "b", "", XT_NS, 0, XT_UINT_REF)
XT_PARTICLE_ELEMENT(kChoiceB, kBElement, XT_NS, 1, 1, SetUint)
XT_GROUP(kDocChoice, JEX_XSDGROUP_CHOICE, &kChoiceA, &kChoiceB)
XT_PARTICLE_GROUP(kDocChoiceParticle, kDocChoiceCell, 0, 1)
XT_PARTICLE_ANY(kDocAny)
XT_GROUP(kDocSeq, JEX_XSDGROUP_SEQUENCE, &kDocTitle, &kDocItem, &kDocOpt, &kDocChoiceParticle,
         &kDocAny)
XT_PARTICLE_GROUP(kDocContent, kDocSeqCell, 1, 1)
const JexXsdComplexType kDocType = {"TestDoc", XT_NS,      CreateValue, DestroyValue, ComplexSet,
                                    nullptr,   &kDocAttrs, nullptr,     &kDocContent};
const JexXsdTypeRef kDocTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kDocType};
// The root is an ordinary element particle with SetNode, so a finished document becomes one
// rendered string in the value that receives the root.
XT_ELEMENT(kDocElement, "doc", "", XT_NS, 0, &kDocTypeRef)
XT_PARTICLE_ELEMENT(kDocRoot, kDocElement, XT_NS, 1, 1, SetNode)
const JexXsdParticle* const kDocRootCell = &kDocRoot;

// Count: c (string) 2..3.
XT_ELEMENT(kCElement, "c", "", XT_NS, 0, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kCountC, kCElement, XT_NS, 2, 3, SetString)
XT_GROUP(kCountSeq, JEX_XSDGROUP_SEQUENCE, &kCountC)
XT_PARTICLE_GROUP(kCountContent, kCountSeqCell, 1, 1)
const JexXsdComplexType kCountType = {"TestCount", XT_NS,   CreateValue, DestroyValue,  ComplexSet,
                                      nullptr,     nullptr, nullptr,     &kCountContent};
// The limits 2 and 3 belong to the element particle and the group around it runs once. Putting
// them on the group would repeat the whole sequence instead, which is a different rule as soon as
// a second element is added.
const JexXsdTypeRef kCountTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kCountType};
XT_ELEMENT(kCountElement, "count", "", XT_NS, 0, &kCountTypeRef)
XT_PARTICLE_ELEMENT(kCountRoot, kCountElement, XT_NS, 1, 1, SetNode)
const JexXsdParticle* const kCountRootCell = &kCountRoot;

// All: p and q required, r optional, any order.
XT_ELEMENT(kPElement, "p", "", XT_NS, 0, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kAllP, kPElement, XT_NS, 1, 1, SetString)
XT_ELEMENT(kQElement, "q", "", XT_NS, 0, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kAllQ, kQElement, XT_NS, 1, 1, SetString)
XT_ELEMENT(kRElement, "r", "", XT_NS, 0, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kAllR, kRElement, XT_NS, 0, 1, SetString)
XT_GROUP(kAllGroup, JEX_XSDGROUP_ALL, &kAllP, &kAllQ, &kAllR)
XT_PARTICLE_GROUP(kAllContent, kAllGroupCell, 1, 1)
const JexXsdComplexType kAllType = {"TestAll", XT_NS,   CreateValue, DestroyValue, ComplexSet,
                                    nullptr,   nullptr, nullptr,     &kAllContent};
// That r may be missing comes from its own minimum of 0, not from the group, which is required
// once. Set functions append, so parts stand in the order in which they were set, not in the order
// p, q, r.
const JexXsdTypeRef kAllTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kAllType};
XT_ELEMENT(kAllElement, "all", "", XT_NS, 0, &kAllTypeRef)
XT_PARTICLE_ELEMENT(kAllRoot, kAllElement, XT_NS, 1, 1, SetNode)
const JexXsdParticle* const kAllRootCell = &kAllRoot;

// Derivation: the derived type extends the base type (x) with y; it keeps
// character data through a text target.
XT_ELEMENT(kXElement, "x", "", XT_NS, 0, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kBaseX, kXElement, XT_NS, 0, 1, SetString)
XT_GROUP(kBaseSeq, JEX_XSDGROUP_SEQUENCE, &kBaseX)
XT_PARTICLE_GROUP(kBaseContent, kBaseSeqCell, 1, 1)
const JexXsdComplexType kBaseType = {"TestBase", XT_NS,   CreateValue, DestroyValue, ComplexSet,
                                     nullptr,    nullptr, nullptr,     &kBaseContent};
const JexXsdTypeRef kBaseTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kBaseType};
// Gives the base reference a named pointer, as the Cell constants do for groups and attribute
// sets.
const JexXsdTypeRef* const kBaseTypeRefCell = &kBaseTypeRef;
// Written out in full because this is the one type reference particle in the header. SetAttrs
// copies the base record's parts, and ParticleName labels them base, so x is reported apart from
// the derived type's own y.
const JexXsdParticle kDerivedBase = {JEX_XSDPARTICLE_TYPEREF,
                                     XT_NS,
                                     1,
                                     1,
                                     0,
                                     CreateValue,
                                     DestroyValue,
                                     SetAttrs,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     &kBaseTypeRefCell,
                                     nullptr,
                                     nullptr};
XT_ELEMENT(kYElement, "y", "", XT_NS, 0, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kDerivedY, kYElement, XT_NS, 0, 1, SetString)
XT_GROUP(kDerivedSeq, JEX_XSDGROUP_SEQUENCE, &kDerivedY)
XT_PARTICLE_GROUP(kDerivedContent, kDerivedSeqCell, 1, 1)
const JexXsdComplexType kDerivedType = {"TestDerived", XT_NS,         CreateValue,
                                        DestroyValue,  ComplexSet,    TextTarget,
                                        nullptr,       &kDerivedBase, &kDerivedContent};
// The type behind this reference is the only one here with a text target; kBaseType has null in
// that place. The base particle and the content particle sit in separate fields, so y is never
// mixed into the base record.
const JexXsdTypeRef kDerivedTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kDerivedType};
XT_ELEMENT(kDerivedElement, "derived", "", XT_NS, 0, &kDerivedTypeRef)
XT_PARTICLE_ELEMENT(kDerivedRoot, kDerivedElement, XT_NS, 1, 1, SetNode)
const JexXsdParticle* const kDerivedRootCell = &kDerivedRoot;

// Nesting: n contains an optional n.
extern const JexXsdTypeRef kNestTypeRef;
// The type is recursive: the element points to the reference, the reference to the type, and the
// type through its group back to this element. The extern declaration breaks the circle, since
// only the address is needed here and the definition can follow.
XT_ELEMENT(kNestElement, "n", "", XT_NS, 0, &kNestTypeRef)
XT_PARTICLE_ELEMENT(kNestChild, kNestElement, XT_NS, 0, 1, SetNode)
XT_GROUP(kNestSeq, JEX_XSDGROUP_SEQUENCE, &kNestChild)
XT_PARTICLE_GROUP(kNestContent, kNestSeqCell, 1, 1)
const JexXsdComplexType kNestType = {"TestNest", XT_NS,   CreateValue, DestroyValue, ComplexSet,
                                     nullptr,    nullptr, nullptr,     &kNestContent};
// (external linkage: include this header in one source file per program)
const JexXsdTypeRef kNestTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kNestType};
// The same element serves as root and as child, and only the limits differ. The child's minimum of
// 0 is what lets the nesting stop.
XT_PARTICLE_ELEMENT(kNestRoot, kNestElement, XT_NS, 1, 1, SetNode)
const JexXsdParticle* const kNestRootCell = &kNestRoot;

// A stream: stanzas msg (attribute to; body string 1..1) through a notify
// reference, 0..n.
XT_ATTRIBUTE(kMsgTo, "to", XT_STRING_REF, SetString)
const JexXsdAttributeUse* const kMsgUses[] = {&kMsgTo};
const JexXsdAttributeSet kMsgAttrSet = {.create = CreateValue,
                                        .destroy = DestroyValue,
                                        .set = AttrSetSet,
                                        .useCount = 1,
                                        .uses = kMsgUses,
                                        .anyAttribute = 0};
const JexXsdAttributeSet* const kMsgAttrSetCell = &kMsgAttrSet;
XT_PARTICLE_ATTRS(kMsgAttrs, kMsgAttrSetCell)
XT_ELEMENT(kBodyElement, "body", "", XT_NS, 0, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kMsgBody, kBodyElement, XT_NS, 1, 1, SetString)
XT_GROUP(kMsgSeq, JEX_XSDGROUP_SEQUENCE, &kMsgBody)
XT_PARTICLE_GROUP(kMsgContent, kMsgSeqCell, 1, 1)
const JexXsdComplexType kMsgType = {"TestMsg", XT_NS,      CreateValue, DestroyValue, ComplexSet,
                                    nullptr,   &kMsgAttrs, nullptr,     &kMsgContent};
const JexXsdTypeRef kMsgTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kMsgType};
XT_ELEMENT(kMsgElement, "msg", "", XT_NS, 0, &kMsgTypeRef)
XT_PARTICLE_ELEMENT(kMsgGlobal, kMsgElement, XT_NS, 1, 1, SetNode)
const JexXsdParticle* const kMsgGlobalCell = &kMsgGlobal;
// Points through kMsgGlobalCell to a global particle instead of to an element, which is why its
// parts are labelled ref and not msg. Its limits, 0 to unbounded, are separate from the 1 to 1 of
// kMsgGlobal. The fifth value is 1 here and 0 in the other particles, which sets this reference
// apart from ordinary children.
const JexXsdParticle kStreamMsgRef = {JEX_XSDPARTICLE_ELEMENTREF,
                                      XT_NS,
                                      0,
                                      JEX_XSD_UNBOUNDED,
                                      1,
                                      CreateValue,
                                      DestroyValue,
                                      SetNode,
                                      nullptr,
                                      &kMsgGlobalCell,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
XT_GROUP(kStreamSeq, JEX_XSDGROUP_SEQUENCE, &kStreamMsgRef)
XT_PARTICLE_GROUP(kStreamContent, kStreamSeqCell, 1, 1)
const JexXsdComplexType kStreamType = {"TestStream", XT_NS,      CreateValue,
                                       DestroyValue, ComplexSet, nullptr,
                                       nullptr,      nullptr,    &kStreamContent};
// The stream type has neither attributes nor base; the attribute to belongs to msg. Because the
// message reference may occur zero times, a stream without messages is valid too.
const JexXsdTypeRef kStreamTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kStreamType};
XT_ELEMENT(kStreamElement, "stream", "", XT_NS, 0, &kStreamTypeRef)
XT_PARTICLE_ELEMENT(kStreamRoot, kStreamElement, XT_NS, 1, 1, SetNode)
const JexXsdParticle* const kStreamRootCell = &kStreamRoot;

}  // namespace xmltest

#endif
