// The XML form of the VP9 encoder's configuration (JexVp9EncoderConfigAuto.xsd):
// writers of a JexVp9EncoderConfig and its spatial layers, and a reader of
// a whole document. The schema's binding (jexvp9encoderconfigauto_gen.*,
// generated from tools/genschema/schemas/vp9encoderconfig.txt) reads and
// writes values of its own; the functions here carry a configuration
// across, sharing every nested value and copying the scalars, so a round
// trip gives the same members.
//
// Every element of the schema is in JEX_VP9ENCODERCONFIGAUTO_NAMESPACE and
// has no short name; the nested values of the video common and codec
// schemas are written by their own bindings (with the short names those
// have when shortNames is set). Elements the schema does not know are kept
// as their text in the configuration's unparsed list and written back
// after the known ones.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCCONFIGXML_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCCONFIGXML_H

#include "jex/video/vp9/codec/encoder/jexvp9encoderconfig.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfigauto_gen.h"

extern "C" {

// Where the binding logs an enumeration text that names no value.
uintptr_t JexVp9EncoderConfigXmlGetLogCategory(void);

// The element writers: when name is not empty a start tag (declaring ns
// when it is not null and differs from nsContext), the members, the end
// tag. False as soon as a member cannot be written (the text so far
// stays) or for an empty value.
bool JexVp9EncoderConfigAppendXml(const JexVp9EncoderConfig* value, const char* name,
                                  const char* prefix, const char* ns, const char* nsContext,
                                  int shortNames, JexString* output);
bool JexVp9EncoderDependencyLayerConfigAppendXml(const JexVp9EncoderDependencyLayerConfig* value,
                                                 const char* name, const char* prefix,
                                                 const char* ns, const char* nsContext,
                                                 int shortNames, JexString* output);
// The members alone, in schema order, inside an element the caller wrote:
// ns is the namespace that element declared (null: none), nsContext the one
// in force otherwise.
bool JexVp9EncoderConfigAppendMembersXml(const JexVp9EncoderConfig* value, const char* ns,
                                         const char* nsContext, int shortNames, JexString* output);
bool JexVp9EncoderDependencyLayerConfigAppendMembersXml(
    const JexVp9EncoderDependencyLayerConfig* value, const char* ns, const char* nsContext,
    int shortNames, JexString* output);

// A document whose root is a "JexVp9EncoderConfig" element, read into out
// (constructed with allocator): out, or null (logged, out not constructed)
// for a text that is not such a document. numDependencyLayers is taken as
// written, whatever the number of layer elements.
JexVp9EncoderConfig* JexVp9EncoderConfigFromXml(JexVp9EncoderConfig* out, const char* text,
                                                JexSizeT length, JexAllocator* allocator);

// The parse callbacks: config is a JexVp9EncoderConfig* (layer a
// JexVp9EncoderDependencyLayerConfig*), value the one the parser made for
// particle, one of the binding's particles of that type
// (JexVp9XsdEncoderConfigParticles, JexVp9XsdEncoderDependencyLayerConfigParticles).
// The member is found by the particle's identity and stored through the
// setters (so the handle and its record detach first): scalars, booleans
// and enumerations copied (uint16_t, int32_t, uint32_t, bool; an
// enumeration as uint32_t), nested values shared (a JexSharedPtr), the
// layer list a JexVector<JexSharedPtr> of the binding's layer values that
// replaces the configuration's list as a whole, and the kept unknown
// children a JexVector<JexString> that replaces the unparsed list (which
// becomes present). False, nothing changed, for a particle that is not one
// of the type's, a null argument, an enumeration value that names no
// text, more than 8 layers, or a failed allocation.
bool JexVp9EncoderConfigSetMember(void* config, const void* value,
                                  const JexXsdParticle* particle);
bool JexVp9EncoderDependencyLayerConfigSetMember(void* layer, const void* value,
                                                 const JexXsdParticle* particle);

// The two values across: the binding's value of a configuration, and a
// configuration of the binding's value (both constructed; null when an
// allocation fails, nothing held).
JexVp9XsdEncoderConfig* JexVp9EncoderConfigToXsd(JexVp9XsdEncoderConfig* out,
                                                 const JexVp9EncoderConfig* config);
JexVp9EncoderConfig* JexVp9EncoderConfigFromXsd(JexVp9EncoderConfig* out,
                                                const JexVp9XsdEncoderConfig* value,
                                                JexAllocator* allocator);

}

#endif
