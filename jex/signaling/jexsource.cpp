/*
 * Gives sources, their streams and their containers value behaviour through free functions:
 * construct, copy, assign, compare and destruct. Failure is reported by a null or false result,
 * which callers pass up step by step. The small Ops structs adapt these record functions to the
 * shared container templates, so copying a source copies its streams and properties, and copying a
 * vector of sources repeats that for its elements. A map from a 32-bit key to a vector of sources
 * is built on the same layers. The show parameters at the end are a separate record whose flag
 * bits decide which values count when comparing or printing.
 */
#include "jex/signaling/jexsource.h"

#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstringpair.h"

namespace {

// Tells the vector template how to handle one stream. Copy builds into storage that holds no
// stream yet, while Assign replaces a stream already built there; mixing them up would leak the
// old rid or read an unbuilt one. Both turn the null of the record functions into false.
struct StreamOps : JexElementOpsBase {
  using Type = JexSourceStream;
  static bool Copy(JexSourceStream* to, const JexSourceStream* from) {
    return JexSourceStreamConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexSourceStream* to, const JexSourceStream* from) {
    return JexSourceStreamAssign(to, from) != nullptr;
  }
  static void Destruct(JexSourceStream* x) { JexSourceStreamDestruct(x); }
};
using StreamVector = jexcontainers::Vector<StreamOps>;

// The same adapter for a whole source. Because Copy and Assign go through the source functions,
// the nested strings, properties and streams are handled there and the vector needs no knowledge
// of them.
struct SourceOps : JexElementOpsBase {
  using Type = JexSource;
  static bool Copy(JexSource* to, const JexSource* from) {
    return JexSourceConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexSource* to, const JexSource* from) {
    return JexSourceAssign(to, from) != nullptr;
  }
  static void Destruct(JexSource* x) { JexSourceDestruct(x); }
};
using SourceVector = jexcontainers::Vector<SourceOps>;

// Lets a vector of sources be the value type of the connection map. Its three operations lead back
// to SourceVector, so destroying a map value releases the sources in it as well as the vector's
// own storage.
struct SourceVectorOps : JexElementOpsBase {
  using Type = JexVector<JexSource>;
  static bool Copy(JexVector<JexSource>* to, const JexVector<JexSource>* from) {
    return SourceVector::ConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexVector<JexSource>* to, const JexVector<JexSource>* from) {
    return SourceVector::Assign(to, from) != nullptr;
  }
  static void Destruct(JexVector<JexSource>* x) { SourceVector::Destruct(x); }
};
using ConnectionMap = jexcontainers::HashMap<JexPlainElementOps<uint32_t>, SourceVectorOps>;

// Adapter for the string pairs that make up a source's properties; first is the key and second the
// value, as JexSourceSetProperty uses them.
struct PairOps : JexElementOpsBase {
  using Type = JexStringPair;
  static bool Copy(JexStringPair* to, const JexStringPair* from) {
    return JexStringPairConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexStringPair* to, const JexStringPair* from) {
    return JexStringPairAssign(to, from) != nullptr;
  }
  static void Destruct(JexStringPair* x) { JexStringPairDestruct(x); }
};
using PairVector = jexcontainers::Vector<PairOps>;

// Compares an optional number only when both streams have it. Two streams without a connection are
// therefore equal even if their connId fields differ, while one with and one without are unequal
// whatever the fields hold.
bool StreamEqual(const JexSourceStream* a, const JexSourceStream* b) {
  if (a->ssrc != b->ssrc) return false;
  if (a->hasSecondarySsrc != b->hasSecondarySsrc) return false;
  if (a->hasSecondarySsrc && a->secondarySsrc != b->secondarySsrc) return false;
  if (a->hasConnId != b->hasConnId) return false;
  if (a->hasConnId && a->connId != b->connId) return false;
  return JexStringEqual(&a->rid, &b->rid);
}

// The plain string fields of a source, walked by JexSourceAssign. A new string field belongs here
// too, or assignment would leave the old text in place; the constructors, the destructor and the
// comparison name their fields one by one and need their own line.
JexString JexSource::* const kSourceStrings[] = {&JexSource::id, &JexSource::name,
                                                 &JexSource::signal, &JexSource::remoteControlId};

}  // namespace

// Streams

JexSourceStream* JexSourceStreamConstruct(JexSourceStream* stream, uint32_t ssrc,
                                          JexAllocator* allocator) {
  // The rid is the one member whose construction can fail, so it comes first: on null there is
  // nothing to undo. The same order is used in the copy below.
  if (JexStringConstructDefault(&stream->rid, allocator) == nullptr) return nullptr;
  stream->ssrc = ssrc;
  stream->secondarySsrc = 0;
  // Both optional numbers start with their flag false; StreamEqual and JexSourceHasSecondarySsrc
  // go by the flags, not by these filler values.
  stream->connId = JEX_SOURCESTREAM_NO_CONNECTION;
  stream->hasSecondarySsrc = false;
  stream->hasConnId = false;
  return stream;
}

JexSourceStream* JexSourceStreamConstructCopy(JexSourceStream* stream,
                                              const JexSourceStream* other) {
  if (JexStringConstructCopy(&stream->rid, &other->rid) == nullptr) return nullptr;
  stream->ssrc = other->ssrc;
  stream->secondarySsrc = other->secondarySsrc;
  stream->connId = other->connId;
  stream->hasSecondarySsrc = other->hasSecondarySsrc;
  stream->hasConnId = other->hasConnId;
  return stream;
}

JexSourceStream* JexSourceStreamAssign(JexSourceStream* stream, const JexSourceStream* other) {
  // Assigning a stream to itself ends here, before the rid would be assigned from its own storage.
  if (stream == other) return stream;
  // Done before the numbers are touched, so a failure here leaves them and their flags as they
  // were.
  if (JexStringAssign(&stream->rid, &other->rid) == nullptr) return nullptr;
  stream->ssrc = other->ssrc;
  stream->secondarySsrc = other->secondarySsrc;
  stream->connId = other->connId;
  stream->hasSecondarySsrc = other->hasSecondarySsrc;
  stream->hasConnId = other->hasConnId;
  return stream;
}

// The other members are plain values, so releasing the rid is all there is to do.
void JexSourceStreamDestruct(JexSourceStream* stream) { JexStringDestruct(&stream->rid); }

// The vector functions from here on give other files access to StreamVector, whose alias and
// adapter are local to this one. They add no checks of their own and hand the template's result
// straight back.
JexVector<JexSourceStream>* JexVectorSourceStreamConstructDefault(JexVector<JexSourceStream>* vector,
                                                                  JexAllocator* allocator) {
  return StreamVector::ConstructDefault(vector, allocator);
}

JexVector<JexSourceStream>* JexVectorSourceStreamConstructN(JexVector<JexSourceStream>* vector,
                                                            JexSizeT n,
                                                            const JexSourceStream* stream,
                                                            JexAllocator* allocator) {
  return StreamVector::ConstructN(vector, n, stream, allocator);
}

JexVector<JexSourceStream>* JexVectorSourceStreamConstructCopy(
    JexVector<JexSourceStream>* vector, const JexVector<JexSourceStream>* other) {
  return StreamVector::ConstructCopy(vector, other);
}

JexVector<JexSourceStream>* JexVectorSourceStreamAssign(JexVector<JexSourceStream>* vector,
                                                        const JexVector<JexSourceStream>* other) {
  return StreamVector::Assign(vector, other);
}

bool JexVectorSourceStreamReserve(JexVector<JexSourceStream>* vector, JexSizeT capacity) {
  return StreamVector::Reserve(vector, capacity);
}

bool JexVectorSourceStreamPushBack(JexVector<JexSourceStream>* vector,
                                   const JexSourceStream* stream) {
  return StreamVector::PushBack(vector, stream);
}

void JexVectorSourceStreamDestruct(JexVector<JexSourceStream>* vector) {
  StreamVector::Destruct(vector);
}

// Sources

JexSource* JexSourceConstruct(JexSource* source, JexSourceType type, const JexString* id,
                              JexAllocator* allocator) {
  // Built in field order; a failure undoes the fields built so far in
  // reverse through the ladder below.
  int built = 0;
  // A pattern for the first element of the streams vector; it is constructed only near the end, so
  // the earlier failure paths must not destruct it.
  JexSourceStream stream;
  // A null id gives an empty string. Otherwise the characters are copied by length into the
  // allocator passed in, which JexStringConstructCopy could not do as it takes no allocator.
  if (id != nullptr ? JexStringConstructCStrLen(&source->id, JexStringGetCStr(id),
                                                JexStringGetLength(id), allocator) == nullptr
                    : JexStringConstructDefault(&source->id, allocator) == nullptr)
    goto on_error;
  ++built;  // 1
  if (JexStringConstructDefault(&source->name, allocator) == nullptr) goto on_error;
  ++built;  // 2
  if (JexStringConstructDefault(&source->signal, allocator) == nullptr) goto on_error;
  ++built;  // 3
  if (JexStringConstructDefault(&source->remoteControlId, allocator) == nullptr) goto on_error;
  ++built;  // 4
  if (JexCameraControlCapabilitiesConstructDefault(&source->cameraControl, allocator) == nullptr)
    goto on_error;
  ++built;  // 5
  PairVector::ConstructDefault(&source->properties, allocator);
  ++built;  // 6
  // A new source starts with one stream, not with none: its ssrc is 0 and it has neither a
  // secondary ssrc nor a connection. Code that adds real streams has to reckon with this first
  // element.
  if (JexSourceStreamConstruct(&stream, 0, allocator) == nullptr) goto on_error;
  if (StreamVector::ConstructN(&source->streams, 1, &stream, allocator) == nullptr) {
    // The local pattern is not covered by the ladder, so it is released here on failure and again
    // on the success path below; the vector keeps its own element.
    JexSourceStreamDestruct(&stream);
    goto on_error;
  }
  JexSourceStreamDestruct(&stream);
  source->type = type;
  source->dyn = true;
  source->allocator = allocator;
  return source;

on_error:
  // The count picks the entry point and the cases fall through to the first field. If
  // remoteControlId fails, built is 3, so signal, name and id are destructed in that order and the
  // fields never built are left alone. Streams have no case because they are the last step that
  // can fail.
  switch (built) {
    case 6: PairVector::Destruct(&source->properties); [[fallthrough]];
    case 5: JexCameraControlCapabilitiesDestruct(&source->cameraControl); [[fallthrough]];
    case 4: JexStringDestruct(&source->remoteControlId); [[fallthrough]];
    case 3: JexStringDestruct(&source->signal); [[fallthrough]];
    case 2: JexStringDestruct(&source->name); [[fallthrough]];
    case 1: JexStringDestruct(&source->id); [[fallthrough]];
    default: break;
  }
  return nullptr;
}

// Copies in the same field order as JexSourceConstruct, with the same counting. A field added to
// the record needs a step here, a matching case in both ladders and a line in JexSourceDestruct.
JexSource* JexSourceConstructCopy(JexSource* source, const JexSource* other) {
  int built = 0;
  if (JexStringConstructCopy(&source->id, &other->id) == nullptr) goto on_error;
  ++built;  // 1
  if (JexStringConstructCopy(&source->name, &other->name) == nullptr) goto on_error;
  ++built;  // 2
  if (JexStringConstructCopy(&source->signal, &other->signal) == nullptr) goto on_error;
  ++built;  // 3
  if (JexStringConstructCopy(&source->remoteControlId, &other->remoteControlId) == nullptr)
    goto on_error;
  ++built;  // 4
  if (JexCameraControlCapabilitiesConstructCopy(&source->cameraControl, &other->cameraControl) ==
      nullptr)
    goto on_error;
  ++built;  // 5
  if (PairVector::ConstructCopy(&source->properties, &other->properties) == nullptr) goto on_error;
  ++built;  // 6
  if (StreamVector::ConstructCopy(&source->streams, &other->streams) == nullptr) goto on_error;
  source->type = other->type;
  source->dyn = other->dyn;
  // The copy takes over the other source's allocator pointer, so that allocator has to outlive
  // both.
  source->allocator = other->allocator;
  return source;

on_error:
  switch (built) {
    case 6: PairVector::Destruct(&source->properties); [[fallthrough]];
    case 5: JexCameraControlCapabilitiesDestruct(&source->cameraControl); [[fallthrough]];
    case 4: JexStringDestruct(&source->remoteControlId); [[fallthrough]];
    case 3: JexStringDestruct(&source->signal); [[fallthrough]];
    case 2: JexStringDestruct(&source->name); [[fallthrough]];
    case 1: JexStringDestruct(&source->id); [[fallthrough]];
    default: break;
  }
  return nullptr;
}

// Both sources must already be constructed. Fields are replaced one after another without a
// rollback: if the properties fail, the strings and camera control already hold the new values
// while type and dyn are still the old ones. The target stays destructible, but a caller that gets
// null should not treat it as unchanged.
JexSource* JexSourceAssign(JexSource* source, const JexSource* other) {
  if (source == other) return source;
  for (auto field : kSourceStrings) {
    if (JexStringAssign(&(source->*field), &(other->*field)) == nullptr) return nullptr;
  }
  if (JexCameraControlCapabilitiesAssign(&source->cameraControl, &other->cameraControl) == nullptr)
    return nullptr;
  if (PairVector::Assign(&source->properties, &other->properties) == nullptr) return nullptr;
  if (StreamVector::Assign(&source->streams, &other->streams) == nullptr) return nullptr;
  source->type = other->type;
  source->dyn = other->dyn;
  // The allocator is left out on purpose of the field list above: the target keeps the one it was
  // constructed with, unlike in the copy constructor.
  return source;
}

// Releases the fields in the reverse of their construction order. The source must be fully
// constructed, since a failed constructor has already undone its own work.
void JexSourceDestruct(JexSource* source) {
  StreamVector::Destruct(&source->streams);
  PairVector::Destruct(&source->properties);
  JexCameraControlCapabilitiesDestruct(&source->cameraControl);
  JexStringDestruct(&source->remoteControlId);
  JexStringDestruct(&source->signal);
  JexStringDestruct(&source->name);
  JexStringDestruct(&source->id);
}

// Compares everything but the allocator, so equal sources may live in different memory. Properties
// and streams are compared position by position: a=1, b=2 is not equal to b=2, a=1.
bool JexSourceEqual(const JexSource* a, const JexSource* b) {
  if (!JexStringEqual(&a->id, &b->id) || !JexStringEqual(&a->name, &b->name)) return false;
  if (a->type != b->type) return false;
  if (!JexStringEqual(&a->signal, &b->signal)) return false;
  if (!JexStringEqual(&a->remoteControlId, &b->remoteControlId)) return false;
  if (!JexCameraControlCapabilitiesEqual(&a->cameraControl, &b->cameraControl)) return false;
  JexSizeT n = JexVectorGetSize(&a->properties);
  // The sizes must match before the loop, which indexes both arrays with one counter and would
  // otherwise run past the shorter one.
  if (n != JexVectorGetSize(&b->properties)) return false;
  for (JexSizeT i = 0; i < n; ++i) {
    if (!JexStringEqual(&a->properties.begin[i].first, &b->properties.begin[i].first) ||
        !JexStringEqual(&a->properties.begin[i].second, &b->properties.begin[i].second))
      return false;
  }
  n = JexVectorGetSize(&a->streams);
  if (n != JexVectorGetSize(&b->streams)) return false;
  for (JexSizeT i = 0; i < n; ++i) {
    if (!StreamEqual(&a->streams.begin[i], &b->streams.begin[i])) return false;
  }
  return a->dyn == b->dyn;
}

// Sets a property by key. With a=1, b=2 in place, setting a=3 gives a=3, b=2 in the same order,
// and setting c=4 appends it at the end. Going through here keeps keys unique, as the search stops
// at the first match. False means that the string or the vector could not take the value.
bool JexSourceSetProperty(JexSource* source, const JexStringPair* property) {
  for (JexStringPair* p = source->properties.begin; p != source->properties.end; ++p) {
    if (JexStringEqual(&p->first, &property->first))
      return JexStringAssign(&p->second, &property->second) != nullptr;
  }
  return PairVector::PushBack(&source->properties, property);
}

// Tells whether ssrc is the secondary number of one of the streams. With streams 10 (secondary 11)
// and 20 (no secondary), 11 gives true, while 20 and 30 give false.
bool JexSourceHasSecondarySsrc(const JexSource* source, uint32_t ssrc) {
  for (const JexSourceStream* s = source->streams.begin; s != source->streams.end; ++s) {
    // The first stream that mentions the number decides: a match as primary ends the search with
    // false, even if a later stream lists it as secondary.
    if (s->ssrc == ssrc) return false;
    if (s->hasSecondarySsrc && s->secondarySsrc == ssrc) return true;
  }
  return false;
}

JexVector<JexSource>* JexVectorSourceConstructDefault(JexVector<JexSource>* vector,
                                                      JexAllocator* allocator) {
  return SourceVector::ConstructDefault(vector, allocator);
}

JexVector<JexSource>* JexVectorSourceConstructCopy(JexVector<JexSource>* vector,
                                                   const JexVector<JexSource>* other) {
  return SourceVector::ConstructCopy(vector, other);
}

JexVector<JexSource>* JexVectorSourceAssign(JexVector<JexSource>* vector,
                                            const JexVector<JexSource>* other) {
  return SourceVector::Assign(vector, other);
}

bool JexVectorSourceReserve(JexVector<JexSource>* vector, JexSizeT capacity) {
  return SourceVector::Reserve(vector, capacity);
}

bool JexVectorSourcePushBack(JexVector<JexSource>* vector, const JexSource* source) {
  return SourceVector::PushBack(vector, source);
}

void JexVectorSourceClear(JexVector<JexSource>* vector) { SourceVector::Clear(vector); }

void JexVectorSourceDestruct(JexVector<JexSource>* vector) { SourceVector::Destruct(vector); }

// Show parameters

bool JexShowParametersEqual(const JexShowParameters* a, const JexShowParameters* b) {
  uint32_t f = a->flags;
  // Equal flags are required first, so the bits of one record can stand for both in the tests
  // below. Values whose bit is clear are ignored, and two records with no flags are equal whatever
  // else they hold.
  if (f != b->flags) return false;
  if ((f & JEX_SHOWPARAMETERS_Preference) && a->preference != b->preference) return false;
  if ((f & JEX_SHOWPARAMETERS_WindowSize) && (a->width != b->width || a->height != b->height))
    return false;
  if ((f & JEX_SHOWPARAMETERS_FrameRate) && a->frameRate != b->frameRate) return false;
  if ((f & JEX_SHOWPARAMETERS_PixelRate) && a->pixelRate != b->pixelRate) return false;
  if ((f & JEX_SHOWPARAMETERS_Bandwidth) && a->bandwidth != b->bandwidth) return false;
  // A range bit guards only the lower bound; the upper bound is the plain value, compared under
  // its own bit above.
  if ((f & JEX_SHOWPARAMETERS_WindowSizeRange) &&
      (a->minWidth != b->minWidth || a->minHeight != b->minHeight))
    return false;
  if ((f & JEX_SHOWPARAMETERS_FrameRateRange) && a->minFrameRate != b->minFrameRate) return false;
  if ((f & JEX_SHOWPARAMETERS_PixelRateRange) && a->minPixelRate != b->minPixelRate) return false;
  if ((f & JEX_SHOWPARAMETERS_BandwidthRange) && a->minBandwidth != b->minBandwidth) return false;
  if ((f & JEX_SHOWPARAMETERS_Tradeoff) && a->tradeoff != b->tradeoff) return false;
  if ((f & JEX_SHOWPARAMETERS_ConnId) && a->connId != b->connId) return false;
  return true;
}

// Appends each value present with a leading comma and space, so the text is meant to follow
// something already in the buffer. With no flags set nothing is appended.
void JexShowParametersAppendText(const JexShowParameters* p, JexStrBuffer* buffer) {
  uint32_t f = p->flags;
  // The sizes are 64-bit values; printed whole rather than cut to 32 bits.
  if (f & JEX_SHOWPARAMETERS_WindowSize) {
    // The range bit only matters when the plain size bit is set. A size of 1280 by 720 with a
    // minimum of 320 by 180 prints as [320x180, 1280x720], and without the range bit as 1280x720.
    if (f & JEX_SHOWPARAMETERS_WindowSizeRange)
      JexStrBufferAppendFormatted(buffer, ", window size: [%llux%llu, %llux%llu]",
                                  (unsigned long long)p->minWidth,
                                  (unsigned long long)p->minHeight, (unsigned long long)p->width,
                                  (unsigned long long)p->height);
    else
      JexStrBufferAppendFormatted(buffer, ", window size: %llux%llu", (unsigned long long)p->width,
                                  (unsigned long long)p->height);
  }
  // One row for each value that is printed alike: bit says that it is present, rangeBit that min
  // is valid too. For a frame rate of 30 with minimum 15, both bits give [15, 30] and the plain
  // bit alone gives 30; the range bit alone prints nothing.
  struct Range {
    uint32_t bit, rangeBit;
    const char* name;
    uint32_t min, max;
  };
  const Range ranges[] = {
      {JEX_SHOWPARAMETERS_FrameRate, JEX_SHOWPARAMETERS_FrameRateRange, "frame rate",
       p->minFrameRate, p->frameRate},
      {JEX_SHOWPARAMETERS_PixelRate, JEX_SHOWPARAMETERS_PixelRateRange, "pixel rate",
       p->minPixelRate, p->pixelRate},
      {JEX_SHOWPARAMETERS_Bandwidth, JEX_SHOWPARAMETERS_BandwidthRange, "bandwidth",
       p->minBandwidth, p->bandwidth},
  };
  for (const Range& r : ranges) {
    if (!(f & r.bit)) continue;
    if (f & r.rangeBit)
      JexStrBufferAppendFormatted(buffer, ", %s: [%u, %u]", r.name, r.min, r.max);
    else
      JexStrBufferAppendFormatted(buffer, ", %s: %u", r.name, r.max);
  }
  if (f & JEX_SHOWPARAMETERS_Preference)
    JexStrBufferAppendFormatted(buffer, ", preference: %u", p->preference);
  if (f & JEX_SHOWPARAMETERS_Tradeoff)
    JexStrBufferAppendFormatted(buffer, ", tradeoff: %u", p->tradeoff);
  if (f & JEX_SHOWPARAMETERS_ConnId)
    JexStrBufferAppendFormatted(buffer, ", conn id: %u", p->connId);
}

// Connection map

JexSourceConnectionMap* JexSourceConnectionMapConstruct(JexSourceConnectionMap* map,
                                                        uint64_t (*hash)(const uint32_t* key),
                                                        JexSizeT bucketHint,
                                                        JexAllocator* bucketAllocator,
                                                        JexAllocator* nodeAllocator) {
  // The hash function comes from the caller, and buckets and nodes may use different allocators.
  return ConnectionMap::Construct(map, hash, bucketHint, bucketAllocator, nodeAllocator);
}

void JexSourceConnectionMapDestruct(JexSourceConnectionMap* map) { ConnectionMap::Destruct(map); }

JexSourceConnectionMapInsertResult* JexSourceConnectionMapFindOrInsert(
    JexSourceConnectionMapInsertResult* result, JexSourceConnectionMap* map, uint32_t key,
    const JexVector<JexSource>* sources) {
  // The key arrives by value and the template wants a pointer, so the address of the parameter is
  // passed; it is valid only during this call.
  return ConnectionMap::Insert(result, map, &key, sources);
}

JexSizeT JexSourceConnectionMapErase(JexSourceConnectionMap* map, uint32_t key) {
  return ConnectionMap::EraseKey(map, &key);
}

bool JexSourceConnectionMapRehash(JexSourceConnectionMap* map, JexSizeT n) {
  return ConnectionMap::Rehash(map, n);
}
