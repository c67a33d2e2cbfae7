/*
 * Writes and parses the one-byte form of RTP header extensions, and fills the extension lists of
 * media descriptions. Parsing walks a packet's elements, looks up a reader by element ID, and the
 * reader stores its decoded value under a four-character key in a JexMediaPayload. That map is a
 * hash table whose nodes all hang on one doubly linked list, with removed nodes kept as spares so
 * that a map cleared between packets can be refilled cheaply. Writing goes the other way: typed
 * helpers build big-endian bytes, one function appends the element, and a final call pads to whole
 * words. The last part adds default extensions to a description and matches its entries by URI.
 */
#include "jex/mediapayload/jexrtpextensionheader.h"

#include <string.h>

#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexstringpair.h"
#include "jex/utils/jexvectorstring.h"

namespace {

JexLogCategory ExtensionHeaderCategory() {
  static JexLogCategory last = JEX_LOGCATEGORY_INVALID;
  return JexLogFindOrRegisterCategory(&last, "JexRtpExtensionHeader", "RTP header extensions.",
                                      "Media,RTP");
}

#define OWN_BASE "urn:zelkaclient:rtp-hdrext"

// Bucket counts: primes, each about twice the one before.
const JexSizeT kPrimes[] = {2,       3,       7,        17,       31,      61,      127,
                            257,     509,     1021,     2053,     4093,    8191,    16381,
                            32749,   65521,   131071,   262139,   524287,  1048573, 2097143,
                            4194301, 8388593, 16777213, 33554393, 67108859};

// The bucket count must not be zero here; Find and Insert deal with a map without buckets before
// they come this far.
JexSizeT BucketOf(const JexMediaPayload* p, uint32_t key) { return key % p->bucketCount; }

// The buckets: inside the map while they are few (so that a map moved as
// bytes keeps them), else on the heap.
JexMediaPayloadBucket* Buckets(JexMediaPayload* p) {
  return p->bucketCount <= JEX_MEDIA_PAYLOAD_FEW_BUCKETS ? p->few : p->buckets;
}
const JexMediaPayloadBucket* Buckets(const JexMediaPayload* p) {
  return p->bucketCount <= JEX_MEDIA_PAYLOAD_FEW_BUCKETS ? p->few : p->buckets;
}

// Decides by the bucket count whether there is a heap array, so callers change the count only
// after this call.
void FreeBuckets(JexMediaPayload* p) {
  if (p->bucketCount > JEX_MEDIA_PAYLOAD_FEW_BUCKETS)
    JexAllocatorDeallocateArray(p->allocator, p->buckets, p->bucketCount,
                                sizeof(JexMediaPayloadBucket));
  p->buckets = nullptr;
}

// Keeps the nodes of one bucket next to each other in the common list, so a bucket needs just its
// first node and a count. A node goes before its bucket's first, or to the list's head when the
// bucket is empty. With 3 buckets, inserting keys 4, 5 and 7 gives the list 5, 7, 4: keys 4 and 7
// share bucket 1, which now starts at 7 with count 2.
void Link(JexMediaPayload* p, JexMediaPayloadNode* n) {
  JexMediaPayloadBucket* b = &Buckets(p)[BucketOf(p, n->description.key)];
  JexMediaPayloadNode* before = b->first != nullptr ? b->first : p->head;
  n->next = before;
  n->previous = before != nullptr ? before->previous : nullptr;
  if (n->previous != nullptr) n->previous->next = n;
  if (before != nullptr) before->previous = n;
  if (p->head == before) p->head = n;
  b->first = n;
  ++b->count;
}

// Needs the description's key to find the bucket, so it has to run before the description is
// destructed.
void UnlinkDescription(JexMediaPayload* p, JexMediaPayloadNode* n) {
  JexMediaPayloadBucket* b = &Buckets(p)[BucketOf(p, n->description.key)];
  // With more than one node in the bucket, the next node in the list belongs to it too; otherwise
  // the next node is another bucket's and must not be taken over.
  if (b->first == n) b->first = b->count > 1 ? n->next : nullptr;
  --b->count;
  if (n->previous != nullptr) n->previous->next = n->next;
  if (n->next != nullptr) n->next->previous = n->previous;
  if (p->head == n) p->head = n->next;
}

// Moves the map to the smallest listed prime not below the wanted count: 4 gives 7, 8 gives 17.
// False when the wanted count is beyond the last prime or memory runs out, with the map as it was.
bool Rehash(JexMediaPayload* p, JexSizeT wanted) {
  JexSizeT count = 0;
  for (JexSizeT prime : kPrimes)
    if (prime >= wanted) {
      count = prime;
      break;
    }
  if (count == 0) return false;
  JexMediaPayloadBucket* buckets = nullptr;
  if (count > JEX_MEDIA_PAYLOAD_FEW_BUCKETS) {
    // Allocated before anything is changed, so that a failure leaves the old buckets in use.
    buckets = (JexMediaPayloadBucket*)JexAllocatorAllocateArray(p->allocator, count,
                                                                sizeof(JexMediaPayloadBucket));
    if (buckets == nullptr) return false;
  }
  JexMediaPayloadNode* n = p->head;
  FreeBuckets(p);
  p->buckets = buckets;
  p->bucketCount = count;
  memset((void*)Buckets(p), 0, count * sizeof(JexMediaPayloadBucket));
  p->head = nullptr;
  while (n != nullptr) {
    // Link overwrites the node's next pointer, so the rest of the old list is saved first. The
    // nodes themselves stay where they are, and pointers to their descriptions remain valid.
    JexMediaPayloadNode* next = n->next;
    Link(p, n);
    n = next;
  }
  return true;
}

// A node for an insert: a spare one, else a new one.
JexMediaPayloadNode* TakeNode(JexMediaPayload* p) {
  JexMediaPayloadNode* n = p->spare;
  if (n == nullptr)
    return (JexMediaPayloadNode*)JexAllocatorAllocate(p->allocator, sizeof(JexMediaPayloadNode));
  // Spare nodes are chained through next alone. The node returned has stale or uninitialised
  // contents, which the insert must fill in.
  p->spare = n->next;
  --p->spareCount;
  return n;
}

// Keeps the node (its description already destructed) for a later insert,
// or frees it when enough are kept.
void GiveNode(JexMediaPayload* p, JexMediaPayloadNode* n) {
  if (p->spareCount >= JEX_MEDIA_PAYLOAD_SPARE_NODES) {
    JexAllocatorDeallocate(p->allocator, n, sizeof *n);
    return;
  }
  n->next = p->spare;
  p->spare = n;
  ++p->spareCount;
}

// A reader's value: a view of the bytes, which the insert copies into its
// node (every stored form fits there), so that a warm map stores a
// packet's elements without allocating.
bool StoreDescription(JexMediaPayload* payload, uint32_t key, const uint8_t* bytes, JexSizeT n) {
  static_assert(sizeof(JexSdesValue) <= JEX_MEDIA_PAYLOAD_INLINE_BYTES,
                "the largest stored form fits a node");
  // This description has no block, which sends a non-empty value down the insert's copying path;
  // the bytes may therefore be a reader's local variable. An existing key is refused, so the first
  // of two equal elements in a packet wins.
  JexMediaPayloadDescription d;
  d.key = key;
  JexDataBufferConstructDefault(&d.data);
  d.data.data = const_cast<uint8_t*>(bytes);
  d.data.length = n;
  d.data.bitLength = 8 * n;
  return JexMediaPayloadInsert(payload, key, &d);
}

// The text must have at least four characters and must not be null.
uint32_t Key(const char* text) { return JEX_MEDIA_PAYLOAD_KEY(text[0], text[1], text[2], text[3]); }

// Stores the whole JexSdesValue as raw bytes, not just its text, so whoever looks the key up must
// read it back as that structure. The key lookup cannot yield null at the end, because the
// construction before it has refused unknown types.
bool ReadSdes(const JexDataBuffer* e, JexMediaPayload* payload, uint32_t type) {
  JexSdesValue v;
  memset(&v, 0, sizeof v);
  char text[17] = {};
  if (e->length < 1 || e->length > 16) return false;
  memcpy(text, e->data, e->length);
  if (JexSdesValueConstruct(&v, type, text, e->length) == nullptr) return false;
  return StoreDescription(payload, Key(JexSdesValueGetKey(type)), (const uint8_t*)&v, sizeof v);
}

// The value is stored as a 32-bit integer in host byte order, whatever its width on the wire.
bool ReadFixed(const JexDataBuffer* e, JexSizeT length, JexMediaPayload* payload, const char* key,
               uint32_t value, JexSizeT width) {
  if (e->length != length) return false;
  (void)width;
  return StoreDescription(payload, Key(key), (const uint8_t*)&value, sizeof value);
}

// Takes at most 4 bytes without losing the leading ones. Bytes 01 02 03 give 0x010203.
uint32_t BigEndian(const uint8_t* p, JexSizeT n) {
  uint32_t v = 0;
  for (JexSizeT i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

const char* JexRtpExtensionUriTfrc(void) { return OWN_BASE "/022009/extheaders.htm#tfrc"; }
const char* JexRtpExtensionUriAbsSendTime(void) {
  return "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
}
const char* JexRtpExtensionUriSessionSequence(void) {
  return OWN_BASE "/022009/extheaders.htm#session-seq";
}
const char* JexRtpExtensionUriAudioLevel(void) {
  return "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
}
const char* JexRtpExtensionUriEnergy(void) { return OWN_BASE "/022009/extheaders.htm#energy"; }
const char* JexRtpExtensionUriSelectedSourceIdentifier(void) {
  return OWN_BASE "/052012/extheaders.htm#sel-source-identifier";
}
const char* JexRtpExtensionUriSelectedSourceGeneration(void) {
  return OWN_BASE "/052012/extheaders.htm#sel-source-generation";
}
const char* JexRtpExtensionUriFrameMarking(void) {
  return "urn:ietf:params:rtp-hdrext:framemarking";
}
const char* JexRtpExtensionUriMid(void) { return "urn:ietf:params:rtp-hdrext:sdes:mid"; }
const char* JexRtpExtensionUriStreamId(void) {
  return "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
}
const char* JexRtpExtensionUriRepairedStreamId(void) {
  return "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
}
const char* JexRtpExtensionUriTransportWideSequence(void) {
  return "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
}
const char* JexRtpExtensionUriEncrypt(void) { return "urn:ietf:params:rtp-hdrext:encrypt"; }

// Allocates nothing and leaves the inside buckets unset: with a count of zero no bucket is read,
// and the first insert zeroes them.
JexMediaPayload* JexMediaPayloadConstruct(JexMediaPayload* payload, JexAllocator* allocator) {
  payload->allocator = allocator;
  payload->buckets = nullptr;
  payload->bucketCount = 0;
  payload->head = nullptr;
  payload->size = 0;
  payload->spare = nullptr;
  payload->spareCount = 0;
  return payload;
}

// Keeps the buckets and a limited number of nodes, so that the next packet's inserts can do
// without the allocator.
void JexMediaPayloadClear(JexMediaPayload* payload) {
  for (JexMediaPayloadNode* n = payload->head; n != nullptr;) {
    // Giving the node back may free it or reuse its next pointer, so the successor is read first.
    JexMediaPayloadNode* next = n->next;
    JexMediaPayloadDescriptionDestruct(&n->description);
    GiveNode(payload, n);
    n = next;
  }
  payload->head = nullptr;
  payload->size = 0;
  if (payload->bucketCount != 0)
    memset((void*)Buckets(payload), 0, payload->bucketCount * sizeof(JexMediaPayloadBucket));
}

// Leaves the map empty but usable, as after construction with the same allocator. The buckets are
// freed before the count is zeroed because the count tells where they are.
void JexMediaPayloadDestruct(JexMediaPayload* payload) {
  JexMediaPayloadClear(payload);
  while (payload->spare != nullptr) {
    JexMediaPayloadNode* next = payload->spare->next;
    JexAllocatorDeallocate(payload->allocator, payload->spare, sizeof(JexMediaPayloadNode));
    payload->spare = next;
  }
  payload->spareCount = 0;
  FreeBuckets(payload);
  payload->bucketCount = 0;
}

// Keeps the target's own allocator. Going through the insert makes a small value without a block
// point at the new node's bytes and not into the other map. If an insert fails, the target ends up
// empty and null is returned.
JexMediaPayload* JexMediaPayloadAssign(JexMediaPayload* payload, const JexMediaPayload* other) {
  if (payload == other) return payload;
  JexMediaPayloadClear(payload);
  for (const JexMediaPayloadNode* n = other->head; n != nullptr; n = n->next)
    if (!JexMediaPayloadInsert(payload, n->description.key, &n->description)) {
      JexMediaPayloadClear(payload);
      return nullptr;
    }
  return payload;
}

JexMediaPayload* JexMediaPayloadConstructCopy(JexMediaPayload* payload,
                                              const JexMediaPayload* other) {
  JexMediaPayloadConstruct(payload, other->allocator);
  if (JexMediaPayloadAssign(payload, other) == nullptr) {
    JexMediaPayloadDestruct(payload);
    return nullptr;
  }
  return payload;
}

// The pointer leads into the node and holds until that key is removed or the map is cleared;
// inserts do not move it. The key must not be changed through it, as the node would then sit in
// the wrong bucket.
JexMediaPayloadDescription* JexMediaPayloadFind(const JexMediaPayload* payload, uint32_t key) {
  if (payload == nullptr || payload->bucketCount == 0) return nullptr;
  const JexMediaPayloadBucket* b = &Buckets(payload)[BucketOf(payload, key)];
  JexMediaPayloadNode* n = b->first;
  // The count ends the walk, since the list runs on into the nodes of other buckets.
  for (JexSizeT i = 0; i < b->count; ++i, n = n->next)
    if (n->description.key == key) return &n->description;
  return nullptr;
}

// False means either that the key is present already, whose value is then kept, or that memory ran
// out. The key argument is the one stored, not the one inside the description.
bool JexMediaPayloadInsert(JexMediaPayload* payload, uint32_t key,
                           const JexMediaPayloadDescription* description) {
  if (payload->bucketCount == 0 && !Rehash(payload, 2)) return false;
  if (JexMediaPayloadFind(payload, key) != nullptr) return false;
  JexMediaPayloadNode* n = TakeNode(payload);
  if (n == nullptr) return false;
  // Holds the size at or below the bucket count. Starting from 2 buckets, the third insert moves
  // to 3, the fourth to 7 and the eighth to 17. The node is not linked yet, so a failure just
  // hands it back.
  if (payload->size + 1 > payload->bucketCount && !Rehash(payload, payload->size + 1)) {
    GiveNode(payload, n);
    return false;
  }
  const JexDataBuffer* data = &description->data;
  if (data->block == nullptr && data->data != nullptr && data->length > 0 &&
      data->length <= JEX_MEDIA_PAYLOAD_INLINE_BYTES) {
    // A small value without a block: the node keeps its own copy.
    memcpy(n->inlineBytes, data->data, data->length);
    n->description.key = key;
    // This copies the caller's data pointer along with the lengths, so the next line must follow
    // to aim it at the node's own bytes.
    n->description.data = *data;
    n->description.data.data = n->inlineBytes;
  } else {
    JexMediaPayloadDescriptionConstruct(&n->description, key, data);
  }
  Link(payload, n);
  ++payload->size;
  return true;
}

bool JexMediaPayloadRemove(JexMediaPayload* payload, uint32_t key) {
  JexMediaPayloadDescription* d = JexMediaPayloadFind(payload, key);
  if (d == nullptr) return false;
  // Find returns the description inside a node; stepping back by the member's offset gives the
  // node itself.
  auto* n = (JexMediaPayloadNode*)((char*)d - offsetof(JexMediaPayloadNode, description));
  UnlinkDescription(payload, n);
  JexMediaPayloadDescriptionDestruct(&n->description);
  GiveNode(payload, n);
  --payload->size;
  return true;
}

void JexMediaPayloadDescriptionConstruct(JexMediaPayloadDescription* description, uint32_t key,
                                         const JexDataBuffer* data) {
  description->key = key;
  JexDataBufferConstructCopy(&description->data, data);
}

// Gives a zero-filled buffer of the size asked for. Size 0 succeeds without allocating and leaves
// the buffer empty.
bool JexMediaPayloadDescriptionConstructSized(JexMediaPayloadDescription* description, uint32_t key,
                                              JexSizeT size, JexAllocator* allocator) {
  description->key = key;
  JexDataBufferConstructDefault(&description->data);
  if (size == 0) return true;
  if (!JexDataBufferReserveDiscard(&description->data, size, allocator)) return false;
  memset(description->data.data, 0, size);
  description->data.length = size;
  return true;
}

void JexMediaPayloadDescriptionDestruct(JexMediaPayloadDescription* description) {
  JexDataBufferDestruct(&description->data);
}

// Refuses an unknown type or a length outside 1..16 before touching the value. Clearing the whole
// structure matters because ReadSdes stores its raw bytes, unused text included.
JexSdesValue* JexSdesValueConstruct(JexSdesValue* value, uint32_t type, const char* text,
                                    JexSizeT length) {
  if (JexSdesValueGetKey(type) == nullptr || length < 1 || length > 16) return nullptr;
  memset(value, 0, sizeof *value);
  value->type = type;
  memcpy(value->text, text, length);
  value->text[length] = '\0';
  value->length = length;
  return value;
}

// Some keys differ in case alone, such as "#SDR" for 12 and "#SDr" for 13, so they must be
// compared exactly. Null marks an unsupported type.
const char* JexSdesValueGetKey(uint32_t type) {
  switch (type) {
    case 1:
      return "#SDC";
    case 12:
      return "#SDR";
    case 13:
      return "#SDr";
    case 14:
      return "#SDc";
    case 15:
      return "#SDM";
    default:
      return nullptr;
  }
}

// The header byte has the ID in its upper four bits and the length minus one in the lower four, so
// 16 bytes fit and an empty element cannot be written. ID 6 with 7 bytes gives 0x66. IDs 0 and 15
// are refused because the parser takes them as padding and as the end.
bool JexRtpExtensionHeaderAddElement(JexDataBuffer* writer, uint32_t id, const uint8_t* bytes,
                                     JexSizeT length, JexAllocator* allocator) {
  if (id < 1 || id > 14 || length < 1 || length > 16) return false;
  JexSizeT current = writer->length;
  // Reserves up to the next multiple of four so that the final padding has room: 5 bytes present
  // plus a 3-byte element make 9, and 12 are reserved.
  if (!JexDataBufferReserve(writer, (current + length + 1 + 3) & ~(JexSizeT)3, allocator))
    return false;
  writer->data[current] = (uint8_t)(id << 4 | (length - 1));
  memcpy(writer->data + current + 1, bytes, length);
  writer->length = current + 1 + length;
  writer->bitLength = 8 * writer->length;
  return true;
}

// Sends the low 24 bits of the first value and all 32 of the second, big-endian, 7 bytes in total.
// The upper 8 bits of the first are dropped.
bool JexRtpExtensionHeaderAddTfrc(const uint32_t values[2], JexDataBuffer* writer, uint32_t id,
                                  JexAllocator* allocator) {
  uint8_t b[7] = {(uint8_t)(values[0] >> 16), (uint8_t)(values[0] >> 8),  (uint8_t)values[0],
                  (uint8_t)(values[1] >> 24), (uint8_t)(values[1] >> 16), (uint8_t)(values[1] >> 8),
                  (uint8_t)values[1]};
  return JexRtpExtensionHeaderAddElement(writer, id, b, 7, allocator);
}

// Bits above the low 24 are dropped.
bool JexRtpExtensionHeaderAdd24(uint32_t value, JexDataBuffer* writer, uint32_t id,
                                JexAllocator* allocator) {
  uint8_t b[3] = {(uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value};
  return JexRtpExtensionHeaderAddElement(writer, id, b, 3, allocator);
}

bool JexRtpExtensionHeaderAdd16(uint16_t value, JexDataBuffer* writer, uint32_t id,
                                JexAllocator* allocator) {
  uint8_t b[2] = {(uint8_t)(value >> 8), (uint8_t)value};
  return JexRtpExtensionHeaderAddElement(writer, id, b, 2, allocator);
}

// The level takes the low 7 bits and the voice flag the top one: level 30 with voice 1 gives 0x9e.
// A voice byte other than exactly 1 counts as no voice.
bool JexRtpExtensionHeaderAddAudioLevel(const uint8_t levelAndVoice[2], JexDataBuffer* writer,
                                        uint32_t id, JexAllocator* allocator) {
  uint8_t b = (uint8_t)((levelAndVoice[0] & 0x7f) | (levelAndVoice[1] == 1 ? 0x80 : 0));
  return JexRtpExtensionHeaderAddElement(writer, id, &b, 1, allocator);
}

// Pads with zero bytes, which the parser skips one at a time: 9 bytes become 12. Call it after the
// last element, as padding placed earlier stays in the packet.
JexDataBuffer* JexRtpExtensionHeaderFinish(JexDataBuffer* writer) {
  JexSizeT padded = (writer->length + 3) & ~(JexSizeT)3;
  // The writer reserved whole words ahead of each element, so the room is there.
  if (padded != writer->length && JexDataBufferGetRoom(writer) >= padded) {
    memset(writer->data + writer->length, 0, padded - writer->length);
    writer->length = padded;
  }
  writer->bitLength = 8 * writer->length;
  return writer;
}

// Turns a time into seconds modulo 64 as a 24-bit number with 18 fractional bits. One second gives
// 262144.
uint32_t* JexAbsSendTimeFromNanoseconds(uint32_t* out, int64_t nanoseconds) {
  int64_t t = nanoseconds % 64000000000LL;
  // The remainder of a negative time is negative in C++; adding 64 seconds brings it into range,
  // so -1 s becomes 63 s.
  if (t < 0) t += 64000000000LL;
  // The factor 512 / 1953125 is 2^18 / 10^9 in lowest terms. The largest remainder,
  // 63,999,999,999, gives 16777215, which just fits 24 bits, and the product stays far below 64
  // bits.
  uint64_t v = (uint64_t)t * 512 / 1953125;
  if (v > 0xffffff) return nullptr;
  *out = (uint32_t)v;
  return out;
}

bool JexRtpExtensionHeaderReaderTableFirstTold(JexRtpExtensionHeaderReaderTable* table,
                                               uint32_t kind) {
  // Read first: once told, a packet of that kind costs a load, not a write
  // to the table's line.
  if ((__atomic_load_n(&table->toldKinds, __ATOMIC_RELAXED) & kind) != 0) return false;
  // When several threads get here at once, the atomic OR lets one of them see the bit still clear,
  // so one message is written per kind. Relaxed order is enough because the bits guard no other
  // data.
  return (__atomic_fetch_or(&table->toldKinds, kind, __ATOMIC_RELAXED) & kind) == 0;
}

// True when at least one reader stored its element. A malformed element ends the walk, but the
// values read before it stay in the payload.
bool JexRtpExtensionHeaderParserParseExtension(JexRtpExtensionHeaderReaderTable* table,
                                               const JexDataBuffer* body,
                                               JexMediaPayload* payload) {
  auto first = [table](uint32_t kind) {
    return JexRtpExtensionHeaderReaderTableFirstTold(table, kind);
  };
  bool accepted = false;
  JexSizeT n = body->length, p = 0;
  while (p < n) {
    // The length field holds one less than the number of bytes that follow: 0x42 is ID 4 with 3
    // bytes.
    uint32_t id = body->data[p] >> 4, l = body->data[p] & 15;
    ++p;
    if (id == 0) {
      // A zero byte is padding and has no data after it, so the walk goes on with the very next
      // byte.
      if (l == 0) continue;
      if (first(JEX_RTP_EXTENSION_TOLD_ZERO_ID))
        JEX_LOG_INFO(ExtensionHeaderCategory(),
                     "Non-padding extension header byte %x has ID field 0 (told once)", l);
      break;
    }
    if (id == 15) {
      JEX_LOG_DEBUG(ExtensionHeaderCategory(), "Extension ID 15 encountered; terminating parse");
      break;
    }
    // Checked before the element is formed, so readers get views that lie wholly inside the body.
    if (n - p < l + 1) {
      if (first(JEX_RTP_EXTENSION_TOLD_LENGTH))
        JEX_LOG_INFO(ExtensionHeaderCategory(),
                     "Extension header length is wrong: field length is %lu, only %lu bytes remain "
                     "in compound header (told once)",
                     (unsigned long)l, (unsigned long)(n - p));
      break;
    }
    JexDataBuffer element;
    JexDataBufferConstructDefault(&element);
    // The element borrows the body's block without taking a reference and is never destructed. A
    // reader that keeps anything has to copy it or take its own reference.
    element.block = body->block;
    element.data = body->data + p;
    element.length = l + 1;
    // Advancing before the reader runs lets the walk go on past unknown and refused elements.
    p += l + 1;
    // The ID is 1..14 at this point, which makes the index 0..13.
    const JexRtpExtensionHeaderReaderEntry* e = &table->entries[id - 1];
    if (e->reader == nullptr) {
      if (first(JEX_RTP_EXTENSION_TOLD_UNKNOWN_ID))
        JEX_LOG_INFO(ExtensionHeaderCategory(),
                     "Extension header (length %u) had unknown ID %u (told once)", l + 1, id);
    } else if (e->reader(table, &element, payload, e->user)) {
      accepted = true;
    }
  }
  if (!accepted && first(JEX_RTP_EXTENSION_TOLD_NO_KNOWN_ID))
    JEX_LOG_INFO(ExtensionHeaderCategory(),
                 "No known extension IDs found in extension header (told once)");
  return accepted;
}

// Reverses the writer: 3 bytes and then 4 become two 32-bit integers in host order, 8 bytes stored
// for 7 received.
bool JexRtpExtensionHeaderReadTfrc(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer* e,
                                   JexMediaPayload* p, void*) {
  if (e->length != 7) return false;
  uint32_t v[2] = {BigEndian(e->data, 3), BigEndian(e->data + 3, 4)};
  return StoreDescription(p, Key("#TFR"), (const uint8_t*)v, sizeof v);
}

bool JexRtpExtensionHeaderReadAbsSendTime(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer* e,
                                          JexMediaPayload* p, void*) {
  // The length test has to come first: BigEndian reads its 3 bytes while the arguments are
  // evaluated, before ReadFixed makes its own test.
  return e->length == 3 && ReadFixed(e, 3, p, "#AST", BigEndian(e->data, 3), 4);
}

bool JexRtpExtensionHeaderReadSessionSequence(JexRtpExtensionHeaderReaderTable*,
                                              const JexDataBuffer* e, JexMediaPayload* p, void*) {
  return e->length == 3 && ReadFixed(e, 3, p, "#SSQ", BigEndian(e->data, 3), 4);
}

// Splits the byte into level and voice flag, so 0x9e is stored as 30 and 1.
bool JexRtpExtensionHeaderReadAudioLevel(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer* e,
                                         JexMediaPayload* p, void*) {
  if (e->length != 1) return false;
  uint8_t v[2] = {(uint8_t)(e->data[0] & 0x7f), (uint8_t)(e->data[0] >> 7)};
  return StoreDescription(p, Key("#ENG"), v, 2);
}

bool JexRtpExtensionHeaderReadSelectedSourceIdentifier(JexRtpExtensionHeaderReaderTable*,
                                                       const JexDataBuffer* e, JexMediaPayload* p,
                                                       void*) {
  if (e->length < 1 || e->length > 16) return false;
  // A fixed 24-byte record: the identifier, zero-filled to 16 bytes, and then its true length.
  struct {
    uint8_t bytes[16];
    uint64_t length;
  } v = {};
  memcpy(v.bytes, e->data, e->length);
  v.length = e->length;
  return StoreDescription(p, Key("#SSI"), (const uint8_t*)&v, sizeof v);
}

bool JexRtpExtensionHeaderReadSelectedSourceGeneration(JexRtpExtensionHeaderReaderTable*,
                                                       const JexDataBuffer* e, JexMediaPayload* p,
                                                       void*) {
  // Stores the three bytes in wire order, unlike the 24-bit readers above, which convert to an
  // integer.
  return e->length == 3 && StoreDescription(p, Key("#SSG"), e->data, 3);
}

// Spreads the bits over nine bytes, one field each. The fifth tells the long form of 3 bytes from
// the short one of 1; in the short form the low four bits are ignored and the last four fields are
// 0. A long element starting with 0xb3 gives 1, 0, 1, 1, 1, 0, 3 and then its two other bytes.
bool JexRtpExtensionHeaderReadFrameMarking(JexRtpExtensionHeaderReaderTable*,
                                           const JexDataBuffer* e, JexMediaPayload* p, void*) {
  if (e->length != 1 && e->length != 3) return false;
  uint8_t b = e->data[0];
  bool longForm = e->length == 3;
  uint8_t v[9] = {(uint8_t)(b >> 7 & 1),
                  (uint8_t)(b >> 6 & 1),
                  (uint8_t)(b >> 5 & 1),
                  (uint8_t)(b >> 4 & 1),
                  (uint8_t)longForm,
                  (uint8_t)(longForm ? b >> 3 & 1 : 0),
                  (uint8_t)(longForm ? b & 7 : 0),
                  longForm ? e->data[1] : (uint8_t)0,
                  longForm ? e->data[2] : (uint8_t)0};
  return StoreDescription(p, Key("#FMK"), v, 9);
}

bool JexRtpExtensionHeaderReadMid(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer* e,
                                  JexMediaPayload* p, void*) {
  // The type number selects the key the value is stored under, here "#SDM".
  return ReadSdes(e, p, 15);
}

bool JexRtpExtensionHeaderReadStreamId(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer* e,
                                       JexMediaPayload* p, void*) {
  return ReadSdes(e, p, 12);
}

bool JexRtpExtensionHeaderReadRepairedStreamId(JexRtpExtensionHeaderReaderTable*,
                                               const JexDataBuffer* e, JexMediaPayload* p, void*) {
  return ReadSdes(e, p, 13);
}

bool JexRtpExtensionHeaderReadTransportWideSequence(JexRtpExtensionHeaderReaderTable*,
                                                    const JexDataBuffer* e, JexMediaPayload* p,
                                                    void*) {
  if (e->length != 2) return false;
  // Stored as 2 bytes in host order, not widened to 32 bits like the 24-bit values.
  uint16_t v = (uint16_t)BigEndian(e->data, 2);
  return StoreDescription(p, Key("#TWS"), (const uint8_t*)&v, 2);
}

// ---------------------------------------------------------------------------
// Extension lists of media descriptions

namespace {

// The first text is given by its length and need not end in a zero byte; the second must. Folds
// the letters A to Z alone, so the result does not depend on the locale.
bool EqualIgnoringCase(const char* a, JexSizeT aLength, const char* b) {
  JexSizeT bLength = strlen(b);
  if (aLength != bLength) return false;
  for (JexSizeT i = 0; i < aLength; ++i) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The URI is held as a function pointer, which AddDefaultsOf compares with the ones it is given
// instead of comparing texts.
struct DefaultExtension {
  const char* (*uri)(void);
  int32_t id;
  bool encrypted;  // the wrapper of the entry before it
};

// The IDs must be distinct and within 1..14, the range the element writer accepts; 9 and 10 are
// free. The order here is the order in which entries are appended to a list.
const DefaultExtension kDefaultExtensions[] = {
    {JexRtpExtensionUriTfrc, 6, false},
    {JexRtpExtensionUriAbsSendTime, 4, false},
    {JexRtpExtensionUriSessionSequence, 7, false},
    {JexRtpExtensionUriEnergy, 8, false},
    {JexRtpExtensionUriEnergy, 1, true},
    {JexRtpExtensionUriAudioLevel, 2, false},
    {JexRtpExtensionUriAudioLevel, 3, true},
    {JexRtpExtensionUriFrameMarking, 5, false},
    {JexRtpExtensionUriMid, 11, false},
    {JexRtpExtensionUriStreamId, 12, false},
    {JexRtpExtensionUriRepairedStreamId, 13, false},
    {JexRtpExtensionUriTransportWideSequence, 14, false},
};

// Appends the entry (and its encrypted wrapper when wanted); false when
// memory runs out.
bool AppendDefault(JexVector<JexRtpExtensionHeaderDescription>* list, const DefaultExtension* d,
                   JexAllocator* allocator) {
  JexRtpExtensionHeaderDescription e;
  const char* uri = d->encrypted ? JexRtpExtensionUriEncrypt() : d->uri();
  if (JexRtpExtensionHeaderDescriptionConstruct(&e, uri, d->id, allocator) == nullptr) return false;
  e.direction = JEX_MEDIADIRECTION_SendRecv;
  // A wrapped extension carries the encrypt URI as its own and names the real one as a property
  // with an empty value, the form JexRtpExtensionEntryMatches looks for.
  bool ok = !d->encrypted || JexVectorStringPairPushBackCStr(&e.properties, d->uri(), "", allocator);
  ok = ok && JexVectorRtpExtensionHeaderDescriptionPushBack(list, &e);
  // Reached on success and on failure alike, so the temporary entry is released either way.
  JexRtpExtensionHeaderDescriptionDestruct(&e);
  return ok;
}

// Appends the default entries (plain, not wrapped) of the URIs given,
// each only where the list names neither its URI nor its id; true without
// a change when the description asks for no extensions.
bool AddDefaultsOf(JexConnection* description, const char* (*const* uris)(void), JexSizeT count,
                   JexAllocator* allocator) {
  if (!description->extensionHeadersEnabled) return true;
  for (const DefaultExtension& d : kDefaultExtensions) {
    bool wanted = false;
    // Wrapped entries share their URI function with the plain ones and are excluded here.
    for (JexSizeT i = 0; i < count; ++i) wanted = wanted || (!d.encrypted && d.uri == uris[i]);
    if (!wanted) continue;
    bool present = false;
    // Asks for both sides because a send-only entry fails the receive test and a receive-only one
    // fails the send test. An ID in use for something else also keeps the default out: if 2 is
    // taken, audio level is not added, while mid can still get 11.
    for (const JexRtpExtensionHeaderDescription* e = description->extensionHeaders.begin;
         e != description->extensionHeaders.end && !present; ++e)
      present = e->id == d.id || JexRtpExtensionEntryMatches(e, d.uri(), true, nullptr) ||
                JexRtpExtensionEntryMatches(e, d.uri(), false, nullptr);
    if (present) continue;
    // Entries appended before a failure stay in the description.
    if (!AppendDefault(&description->extensionHeaders, &d, allocator)) return false;
    description->extensionHeadersPresent = true;
  }
  return true;
}

}  // namespace

extern "C" {

// Replaces the whole list, unlike the two functions below, which add to it. The result has the ten
// plain entries, and the two wrapped ones as well when the RTP component has encryption present.
bool JexConnectionAddDefaultRtpExtensions(JexConnection* description, bool flag,
                                          JexAllocator* allocator) {
  (void)flag;
  if (!description->extensionHeadersEnabled) return true;
  const JexComponent* rtp = JexConnectionFindComponent(description, JEX_COMPONENT_RTP);
  bool encrypt = rtp != nullptr && rtp->encryptPresent;
  // Built on the side, so that running out of memory while building leaves the description's list
  // untouched.
  JexVector<JexRtpExtensionHeaderDescription> list;
  JexVectorRtpExtensionHeaderDescriptionConstructDefault(&list, allocator);
  bool ok = true;
  for (const DefaultExtension& d : kDefaultExtensions) {
    if (d.encrypted && !encrypt) continue;
    if (!AppendDefault(&list, &d, allocator)) {
      ok = false;
      break;
    }
  }
  if (ok)
    ok = JexVectorRtpExtensionHeaderDescriptionAssign(&description->extensionHeaders, &list) !=
         nullptr;
  if (ok) description->extensionHeadersPresent = true;
  JexVectorRtpExtensionHeaderDescriptionDestruct(&list);
  return ok;
}

// Can add IDs 6, 4, 7 and 14, in that table order.
bool JexConnectionAddBandwidthRtpExtensions(JexConnection* description, JexAllocator* allocator) {
  static const char* (*const kTimed[])(void) = {
      JexRtpExtensionUriTfrc, JexRtpExtensionUriAbsSendTime, JexRtpExtensionUriSessionSequence,
      JexRtpExtensionUriTransportWideSequence};
  return AddDefaultsOf(description, kTimed, sizeof kTimed / sizeof *kTimed, allocator);
}

// Audio can get the audio level (2) and mid (11), other media mid alone.
bool JexConnectionAddStandardRtpExtensions(JexConnection* description, JexAllocator* allocator) {
  static const char* (*const kAudio[])(void) = {JexRtpExtensionUriAudioLevel,
                                                JexRtpExtensionUriMid};
  static const char* (*const kOther[])(void) = {JexRtpExtensionUriMid};
  if (description->mediaType == JEX_MEDIATYPE_Audio)
    return AddDefaultsOf(description, kAudio, sizeof kAudio / sizeof *kAudio, allocator);
  return AddDefaultsOf(description, kOther, sizeof kOther / sizeof *kOther, allocator);
}

// Matches the URI directly or through an encrypt wrapper, ignoring case, and tells through the
// optional flag which it was. The flag is written on a match only, so callers must not read it
// after false.
bool JexRtpExtensionEntryMatches(const JexRtpExtensionHeaderDescription* entry, const char* uri,
                                 bool receiveSide, bool* encrypted) {
  if (entry->direction == JEX_MEDIADIRECTION_Inactive) return false;
  if (receiveSide && entry->direction == JEX_MEDIADIRECTION_SendOnly) return false;
  if (!receiveSide && entry->direction == JEX_MEDIADIRECTION_RecvOnly) return false;
  if (EqualIgnoringCase(entry->uri.text, entry->uri.length, uri)) {
    if (encrypted != nullptr) *encrypted = false;
    return true;
  }
  if (!EqualIgnoringCase(entry->uri.text, entry->uri.length, JexRtpExtensionUriEncrypt()))
    return false;
  for (const JexStringPair* p = entry->properties.begin; p != entry->properties.end; ++p) {
    // A property that has a value does not count as the name of a wrapped extension.
    if (p->second.length == 0 && EqualIgnoringCase(p->first.text, p->first.length, uri)) {
      if (encrypted != nullptr) *encrypted = true;
      return true;
    }
  }
  return false;
}

}  // extern "C"

#undef OWN_BASE
