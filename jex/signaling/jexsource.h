// Sources and source streams: one media-producing thing of a participant (a
// camera, a microphone, a shared window or screen) as the signalling layer
// describes it, with the RTP streams that carry it; the show parameters a
// peer asks a shown source for; and the per-connection grouping of sources.
//
// Records live in storage their owner provides and keep the allocator they
// were built with. A source is copied by value wherever it goes: nobody
// shares one by pointer across owners. A failed construct undoes what it
// built and returns null; a failed copy or assign returns null. No locks:
// each owner guards its copies with its own.
#ifndef JEX_SIGNALING_JEXSOURCE_H
#define JEX_SIGNALING_JEXSOURCE_H

#include "jex/os/jexallocator.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexstrbuffer.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/video/common/jexcameracontrol.h"

// Source streams

// One RTP stream of a source.
typedef struct JexSourceStream {
  uint32_t ssrc;           // the stream's primary synchronisation source
  uint32_t secondarySsrc;  // a second SSRC of the stream; counts only with hasSecondarySsrc
  uint16_t connId;         // the media connection carrying it; 0xFFFF when new
  JexString rid;           // RTP stream identifier; empty when new
  bool hasSecondarySsrc;
  bool hasConnId;
} JexSourceStream;

#define JEX_SOURCESTREAM_NO_CONNECTION 0xFFFFu

// ssrc set, secondarySsrc 0, connId 0xFFFF, rid empty, both flags false.
JexSourceStream* JexSourceStreamConstruct(JexSourceStream* stream, uint32_t ssrc,
                                          JexAllocator* allocator);
// Deep copy with the other's allocator; null when out of memory.
JexSourceStream* JexSourceStreamConstructCopy(JexSourceStream* stream,
                                              const JexSourceStream* other);
// Null (rid as it was) when out of memory.
JexSourceStream* JexSourceStreamAssign(JexSourceStream* stream, const JexSourceStream* other);
void JexSourceStreamDestruct(JexSourceStream* stream);

JexVector<JexSourceStream>* JexVectorSourceStreamConstructDefault(JexVector<JexSourceStream>* vector,
                                                                  JexAllocator* allocator);
// n copies of one stream; null (nothing kept) when out of memory.
JexVector<JexSourceStream>* JexVectorSourceStreamConstructN(JexVector<JexSourceStream>* vector,
                                                            JexSizeT n,
                                                            const JexSourceStream* stream,
                                                            JexAllocator* allocator);
JexVector<JexSourceStream>* JexVectorSourceStreamConstructCopy(
    JexVector<JexSourceStream>* vector, const JexVector<JexSourceStream>* other);
// Null leaves the vector holding whole elements.
JexVector<JexSourceStream>* JexVectorSourceStreamAssign(JexVector<JexSourceStream>* vector,
                                                        const JexVector<JexSourceStream>* other);
// False (old storage kept) when out of memory.
bool JexVectorSourceStreamReserve(JexVector<JexSourceStream>* vector, JexSizeT capacity);
// Appends a copy (growth to twice the count, 2 when empty); false when out
// of memory, the vector unchanged.
bool JexVectorSourceStreamPushBack(JexVector<JexSourceStream>* vector,
                                   const JexSourceStream* stream);
void JexVectorSourceStreamDestruct(JexVector<JexSourceStream>* vector);

// Sources

typedef struct JexSource {
  JexString id;    // the source's identifier within its participant
  JexString name;  // display name; empty when new
  JexSourceType type;
  JexString signal;           // carried unchanged; empty when absent
  JexString remoteControlId;  // remote-control id of an interactive video source; else empty
  JexCameraControlCapabilities cameraControl;  // set with remoteControlId; defaults otherwise
  JexVector<JexStringPair> properties;         // in the order received; names unique
  JexVector<JexSourceStream> streams;          // never empty
  bool dyn;                                    // true when new
  JexAllocator* allocator;
} JexSource;

// id copied (null gives an empty id), the other texts empty, default camera
// control, no properties, one new stream with ssrc 0, dyn true; null when
// out of memory, with nothing left to release.
JexSource* JexSourceConstruct(JexSource* source, JexSourceType type, const JexString* id,
                              JexAllocator* allocator);
// Deep copy of every field, the other's allocator included.
JexSource* JexSourceConstructCopy(JexSource* source, const JexSource* other);
// Every field but the allocator; null may leave the source partly assigned
// (still whole and destructible).
JexSource* JexSourceAssign(JexSource* source, const JexSource* other);
void JexSourceDestruct(JexSource* source);
// Field by field, in declaration order; streams compare their secondary SSRC
// and connection only where the flag is set. The allocator is not compared.
bool JexSourceEqual(const JexSource* a, const JexSource* b);
// Replaces the value of the property of that name, or appends a copy of the
// pair; false when out of memory.
bool JexSourceSetProperty(JexSource* source, const JexStringPair* property);
// Scans the streams in order: a stream whose primary SSRC is ssrc gives
// false, one whose set secondary SSRC is ssrc gives true; none gives false.
bool JexSourceHasSecondarySsrc(const JexSource* source, uint32_t ssrc);

JexVector<JexSource>* JexVectorSourceConstructDefault(JexVector<JexSource>* vector,
                                                      JexAllocator* allocator);
JexVector<JexSource>* JexVectorSourceConstructCopy(JexVector<JexSource>* vector,
                                                   const JexVector<JexSource>* other);
// Null leaves the vector holding whole elements.
JexVector<JexSource>* JexVectorSourceAssign(JexVector<JexSource>* vector,
                                            const JexVector<JexSource>* other);
bool JexVectorSourceReserve(JexVector<JexSource>* vector, JexSizeT capacity);
// Appends a copy; false (vector unchanged) when out of memory.
bool JexVectorSourcePushBack(JexVector<JexSource>* vector, const JexSource* source);
void JexVectorSourceClear(JexVector<JexSource>* vector);
void JexVectorSourceDestruct(JexVector<JexSource>* vector);

// Show parameters: what a peer asks of a shown source.

#define JEX_SHOWPARAMETERS_Preference (1u << 0)
#define JEX_SHOWPARAMETERS_WindowSize (1u << 1)
#define JEX_SHOWPARAMETERS_FrameRate (1u << 2)
#define JEX_SHOWPARAMETERS_PixelRate (1u << 3)
#define JEX_SHOWPARAMETERS_Bandwidth (1u << 4)
#define JEX_SHOWPARAMETERS_WindowSizeRange (1u << 5)
#define JEX_SHOWPARAMETERS_FrameRateRange (1u << 6)
#define JEX_SHOWPARAMETERS_PixelRateRange (1u << 7)
#define JEX_SHOWPARAMETERS_BandwidthRange (1u << 8)
#define JEX_SHOWPARAMETERS_Tradeoff (1u << 9)
#define JEX_SHOWPARAMETERS_ConnId (1u << 10)

typedef struct JexShowParameters {
  uint32_t flags;  // JEX_SHOWPARAMETERS_*: which fields count
  uint32_t preference;
  uint64_t width, height;  // the (maximum) window size
  uint32_t frameRate;      // frames per second
  uint32_t pixelRate;      // pixels per second
  uint32_t bandwidth;
  uint64_t minWidth, minHeight;
  uint32_t minFrameRate, minPixelRate, minBandwidth;
  uint32_t tradeoff;  // temporal/spatial trade-off
  uint32_t connId;    // the connection the request is for
} JexShowParameters;

// Equal flags, and equal fields where their bit is set.
bool JexShowParametersEqual(const JexShowParameters* a, const JexShowParameters* b);
// Appends the readable form (", window size: 640x360, frame rate: 30", ...)
// to the buffer; a full buffer cuts the text.
void JexShowParametersAppendText(const JexShowParameters* params, JexStrBuffer* buffer);

// Sources grouped by the connection of their streams.

typedef JexUnorderedMap<uint32_t, JexVector<JexSource>> JexSourceConnectionMap;
typedef JexUnorderedMapNode<uint32_t, JexVector<JexSource>> JexSourceConnectionMapNode;
typedef JexUnorderedMapInsertResult<uint32_t, JexVector<JexSource>> JexSourceConnectionMapInsertResult;

// Buckets for at least bucketHint nodes from the prime table; null when out
// of memory.
JexSourceConnectionMap* JexSourceConnectionMapConstruct(JexSourceConnectionMap* map,
                                                        uint64_t (*hash)(const uint32_t* key),
                                                        JexSizeT bucketHint,
                                                        JexAllocator* bucketAllocator,
                                                        JexAllocator* nodeAllocator);
void JexSourceConnectionMapDestruct(JexSourceConnectionMap* map);
// The node of key, inserted with a copy of sources when absent; result->node
// is null when out of memory (the map unchanged but for a finished rehash).
JexSourceConnectionMapInsertResult* JexSourceConnectionMapFindOrInsert(
    JexSourceConnectionMapInsertResult* result, JexSourceConnectionMap* map, uint32_t key,
    const JexVector<JexSource>* sources);
// Frees every node of key; returns their number.
JexSizeT JexSourceConnectionMapErase(JexSourceConnectionMap* map, uint32_t key);
// Grows to a bucket count of at least n; false (old buckets kept) when out
// of memory.
bool JexSourceConnectionMapRehash(JexSourceConnectionMap* map, JexSizeT n);

#endif
