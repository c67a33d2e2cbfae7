// STUN message codec: wire form, parsing, MESSAGE-INTEGRITY and FINGERPRINT.
#include "jex/stun/jexstunmessage.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "jex/os/jexrandom.h"
#include "jex/security/jexhash.h"
#include "jex/utils/jexcrc32.h"

namespace {

// Holds JEX_LOGCATEGORY_INVALID until the first call of JexStunGetLogCategory stores the
// registered category here.
std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};

// The STUN magic cookie in wire order. It is the first four bytes of the transaction header, ahead
// of the 12-byte transaction id.
const uint8_t kCookie[4] = {0x21, 0x12, 0xA4, 0x42};

uint16_t Get16_(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
// Each byte is widened before it is shifted, since p[0] << 24 on a plain int could run into the
// sign bit.
uint32_t Get32_(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
uint64_t Get64_(const uint8_t* p) { return ((uint64_t)Get32_(p) << 32) | Get32_(p + 4); }
// Writes just the low 16 bits of v and drops the rest. Put32_ relies on this when it passes its
// whole value for the lower half.
void Put16_(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
void Put32_(uint8_t* p, uint32_t v) {
  Put16_(p, v >> 16);
  Put16_(p + 2, v);
}
void Put64_(uint8_t* p, uint64_t v) {
  Put32_(p, (uint32_t)(v >> 32));
  Put32_(p + 4, (uint32_t)v);
}
// Rounds up to a multiple of four, the alignment of attributes on the wire: 5 gives 8, while 4 and
// 0 stay as they are.
JexSizeT Padded_(JexSizeT n) { return (n + 3) & ~(JexSizeT)3; }

// Puts the attribute in a state that JexStunAttributeDestruct can handle, with no type list and
// two empty buffers, so a caller can destroy it even when decoding stops halfway.
void AttributeZero_(JexStunAttribute* a, uint16_t type) {
  memset(a, 0, sizeof *a);
  a->type = type;
  JexDataBufferConstructDefault(&a->rawValue);
  JexDataBufferConstructDefault(&a->errorCode.reason);
}

// A buffer of its own holding a copy of the bytes.
bool NewBuffer_(JexDataBuffer* buffer, const void* bytes, JexSizeT length,
                JexAllocator* allocator) {
  JexDataBufferConstructDefault(buffer);
  // An empty value needs no memory, so readers must test the length before they touch data.
  if (length == 0) return true;
  if (!JexDataBufferReserveDiscard(buffer, length, allocator)) return false;
  memcpy(buffer->data, bytes, length);
  buffer->length = length;
  return true;
}

// A view of length bytes at offset within source, sharing its block.
void View_(JexDataBuffer* view, const JexDataBuffer* source, JexSizeT offset, JexSizeT length) {
  // The copy comes first so that the view refers to the source's block; the next lines narrow it
  // to the wanted range. The bytes themselves are not copied, so a change to the source's bytes
  // shows through the view.
  JexDataBufferConstructCopy(view, source);
  view->data = source->data + offset;
  view->length = length;
  // The copied bit count described the whole source, not this range.
  view->bitLength = 0;
}

// Selects the types that Decode_ reads as an address and for which JexStunAttributeGetAddress
// answers. A type in the XOR list below must be listed here too, or Decode_ would never reach its
// XOR step.
bool IsAddressType_(uint16_t t) {
  return t == JEX_STUN_ATTRIBUTE_MAPPED_ADDRESS || t == JEX_STUN_ATTRIBUTE_ALTERNATE_SERVER ||
         t == 0x0012 || t == 0x0016 || t == 0x0020;
}
bool IsXorAddressType_(uint16_t t) { return t == 0x0012 || t == 0x0016 || t == 0x0020; }
// This list and the one below gate the integer getters. They must agree with the cases of Decode_
// that fill uint32Value and uint64Value, or a getter would hand out a field still at zero.
bool IsUint32Type_(uint16_t t) { return t == 0x000D || t == 0x0024 || t == 0x002A; }
bool IsUint64Type_(uint16_t t) { return t == 0x0022 || t == 0x8029 || t == 0x802A; }

// XORs a port and address with the cookie and transaction id of header.
void XorAddress_(uint8_t* port, uint8_t* address, JexSizeT addressLength, const uint8_t* header) {
  // XOR undoes itself, so the same routine serves decoding and encoding. Port 3478 (0x0D96)
  // becomes 0x2C84 with the cookie's first two bytes 0x2112, and a second pass restores it. An
  // IPv4 address uses just the four cookie bytes, while an IPv6 address uses all 16 bytes of
  // header, transaction id included.
  port[0] ^= header[0];
  port[1] ^= header[1];
  for (JexSizeT i = 0; i < addressLength; ++i) address[i] ^= header[i];
}

// Decodes the value of the attribute a (raw value set); 0 on success, else
// the error code with *error the text (null for none).
int32_t Decode_(JexStunAttribute* a, const uint8_t* header, JexAllocator* allocator,
                const char** error) {
  // The view may be empty with no data behind it, so each case checks n before it reads v. The
  // header is read for XOR address types alone; JexStunAttributeConstruct passes null for the
  // others.
  const uint8_t* v = a->rawValue.data;
  JexSizeT n = a->rawValue.length;
  uint16_t t = a->type;
  *error = nullptr;
  if (IsAddressType_(t)) {
    if (n < 4) return *error = "Address attribute too short", 400;
    uint8_t family = v[1];
    JexSizeT addressLength;
    // The family byte fixes the exact length: 4 bytes of prefix and port plus 4 address bytes make
    // 8 for IPv4, and 4 plus 16 make 20 for IPv6.
    if (family == 1) {
      if (n != 8) return *error = "Wrong length for IPv4 address", 400;
      addressLength = 4;
      a->address.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    } else if (family == 2) {
      if (n != 20) return *error = "Wrong length for IPv6 address", 400;
      addressLength = 16;
      a->address.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
    } else {
      return *error = "Unknown address family", 400;
    }
    // Port and address are copied out before the XOR, because rawValue can be a view of the
    // received packet. Undoing the XOR in place would change the bytes that the integrity check
    // hashes later.
    uint8_t port[2] = {v[2], v[3]};
    memcpy(a->address.address, v + 4, addressLength);
    if (IsXorAddressType_(t)) XorAddress_(port, a->address.address, addressLength, header);
    a->address.port = Get16_(port);
    a->address.scopeId = 0;
    return 0;
  }
  switch (t) {
    case JEX_STUN_ATTRIBUTE_ERROR_CODE: {
      if (n < 4) return *error = "Error-code attribute too short", 400;
      // The class sits in the low three bits of the third byte and the number in the fourth: 4 and
      // 20 give 420. The bounds checked here keep the code within 300 to 699.
      uint32_t cls = v[2] & 7;
      if (cls < 3 || cls > 6) return *error = "Error code class out of range", 400;
      if (v[3] >= 100) return *error = "Error code number out of range", 400;
      a->errorCode.code = (uint16_t)(cls * 100 + v[3]);
      // The reason text is a view of the raw value, so it needs no allocation. With n equal to 4
      // it is empty.
      View_(&a->errorCode.reason, &a->rawValue, 4, n - 4);
      return 0;
    }
    case JEX_STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES: {
      if (n % 2 != 0) return *error = "Bad attribute type list", 400;
      // JexStunAttributeDestruct frees the list through this allocator, so it must be the one that
      // allocates the array below.
      a->unknownTypes.allocator = allocator;
      if (n == 0) return 0;
      auto* types =
          static_cast<uint16_t*>(JexAllocatorAllocateArray(allocator, n / 2, sizeof(uint16_t)));
      // Running out of memory is not the sender's mistake, hence 500 rather than 400. The error
      // text stays null, which later selects the standard phrase.
      if (types == nullptr) return 500;
      for (JexSizeT i = 0; i < n / 2; ++i) types[i] = Get16_(v + 2 * i);
      a->unknownTypes.begin = types;
      a->unknownTypes.end = a->unknownTypes.capacityEnd = types + n / 2;
      return 0;
    }
    // The number takes the first two of the four bytes; the other two are ignored.
    case JEX_STUN_ATTRIBUTE_CHANNEL_NUMBER:
      if (n != 4) return *error = "Unsigned 16-bit integer attribute has wrong length", 400;
      a->uint16Value = Get16_(v);
      return 0;
    case JEX_STUN_ATTRIBUTE_LIFETIME:
    case JEX_STUN_ATTRIBUTE_PRIORITY:
    case JEX_STUN_ATTRIBUTE_CONNECTION_ID:
      if (n != 4) return *error = "Unsigned 32-bit integer attribute has wrong length", 400;
      a->uint32Value = Get32_(v);
      return 0;
    // The value is the first byte; the three bytes after it are ignored.
    case JEX_STUN_ATTRIBUTE_REQUESTED_ADDRESS_FAMILY:
    case JEX_STUN_ATTRIBUTE_REQUESTED_TRANSPORT:
      if (n != 4) return *error = "Unsigned 8-bit integer attribute has wrong length", 400;
      a->uint8Value = v[0];
      return 0;
    // The flag is the top bit alone, so 0x80 and 0xFF both read as true and 0x7F as false.
    case JEX_STUN_ATTRIBUTE_EVEN_PORT:
      if (n != 1) return *error = "Boolean attribute has wrong length", 400;
      a->boolValue = (v[0] & 0x80) != 0;
      return 0;
    case JEX_STUN_ATTRIBUTE_DONT_FRAGMENT:
    case JEX_STUN_ATTRIBUTE_USE_CANDIDATE:
      if (n != 0) return *error = "Contentless attribute has content", 400;
      return 0;
    case JEX_STUN_ATTRIBUTE_RESERVATION_TOKEN:
    case JEX_STUN_ATTRIBUTE_ICE_CONTROLLED:
    case JEX_STUN_ATTRIBUTE_ICE_CONTROLLING:
      if (n != 8) return *error = "Unsigned 64-bit integer attribute has wrong length", 400;
      a->uint64Value = Get64_(v);
      return 0;
    // An unrecognized type is no error here. It stays in the message with its raw value, so the
    // caller can find it and decide what to do.
    default:
      return 0;
  }
}

// Appends the attribute record itself (ownership moves into the message).
bool PushMove_(JexStunMessage* m, JexStunAttribute* a) {
  // The record is moved byte by byte with its references. After true the caller must not destroy
  // its own copy; after false it still owns it and has to.
  JexVector<JexStunAttribute>* v = &m->attributes;
  if (v->end == v->capacityEnd) {
    JexSizeT count = (JexSizeT)(v->end - v->begin);
    // Capacity grows 0, 2, 4, 8 and so on. Growth moves the records to new storage, so pointers to
    // attributes obtained earlier, such as those from JexStunMessageFindAttribute, no longer hold
    // after an addition.
    JexSizeT capacity = count == 0 ? 2 : count * 2;
    auto* storage = static_cast<JexStunAttribute*>(
        JexAllocatorAllocateArray(v->allocator, capacity, sizeof(JexStunAttribute)));
    if (storage == nullptr) return false;
    // The old records are relocated, not copied: the old storage is freed without destroying them,
    // because the new storage now owns what they refer to.
    if (count != 0) memcpy(static_cast<void*>(storage), v->begin, count * sizeof(JexStunAttribute));
    if (v->begin != nullptr)
      JexAllocatorDeallocate(v->allocator, v->begin,
                             (JexSizeT)(v->capacityEnd - v->begin) * sizeof(JexStunAttribute));
    v->begin = storage;
    v->end = storage + count;
    v->capacityEnd = storage + capacity;
  }
  memcpy(static_cast<void*>(v->end), a, sizeof *a);
  ++v->end;
  return true;
}

// Destroys the attributes but keeps the storage, so the parser can reuse it for the error code of
// an answer.
void ClearAttributes_(JexStunMessage* m) {
  for (JexStunAttribute* a = m->attributes.begin; a != m->attributes.end; ++a)
    JexStunAttributeDestruct(a);
  m->attributes.end = m->attributes.begin;
}

// Sets the raw bytes only. The typed fields remain zero until the caller decodes the value or
// fills them itself. Callers do not destroy the attribute when this returns false.
bool ValueAttribute_(JexStunAttribute* a, uint16_t type, const uint8_t* bytes, JexSizeT n,
                     JexAllocator* al) {
  AttributeZero_(a, type);
  return NewBuffer_(&a->rawValue, bytes, n, al);
}

// Sums the wire size over the range up to, but not including, end: values of 5 and 20 bytes take 4
// + 8 and 4 + 20, in all 36. Passing an attribute as end gives the size of what precedes it, as
// the integrity check does.
JexSizeT AttributesLength_(const JexStunAttribute* begin, const JexStunAttribute* end) {
  JexSizeT total = 0;
  for (const JexStunAttribute* a = begin; a != end; ++a) total += 4 + Padded_(a->rawValue.length);
  return total;
}

}  // namespace

JexLogCategory JexStunGetLogCategory(void) {
  // The acquire load pairs with the release store below, so a thread that sees the stored category
  // also sees the writes made before that store. If registration yields the invalid value, the
  // next call tries again.
  JexLogCategory c = g_category.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups("JexStun", "Session Traversal Utilities for NAT (STUN)",
                                       "Transport,Stun");
  g_category.store(c, std::memory_order_release);
  return c;
}

const char* JexStunMessageClassGetName(JexStunMessageClass messageClass) {
  switch (messageClass) {
    case JEX_STUNMESSAGECLASS_Request:
      return "request";
    case JEX_STUNMESSAGECLASS_Indication:
      return "indication";
    case JEX_STUNMESSAGECLASS_SuccessResponse:
      return "success response";
    case JEX_STUNMESSAGECLASS_ErrorResponse:
      return "error response";
  }
  return "unknown class";
}

// Gives a phrase for any code, never null, which JexStunAttributeConstructErrorCode relies on when
// it measures the text.
const char* JexStunErrorCodeGetReasonPhrase(int32_t code) {
  switch (code) {
    case 300:
      return "Try Alternate";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 420:
      return "Unknown Attribute";
    case 430:
      return "Stale Credentials";
    case 431:
      return "Integrity Check Failure";
    case 432:
      return "Missing Username";
    case 433:
      return "Use TLS";
    case 434:
      return "Missing Realm";
    case 435:
      return "Missing Nonce";
    case 436:
      return "Unknown Username";
    case 437:
      return "Allocation Mismatch";
    case 438:
      return "Stale Nonce";
    case 440:
      return "Address Family not Supported";
    case 441:
      return "Wrong Credentials";
    case 442:
      return "Unsupported Transport Protocol";
    case 443:
      return "Peer Address Family Mismatch";
    case 446:
      return "Connection Already Exists";
    case 447:
      return "Connection Timeout or Failure";
    case 486:
      return "Allocation Quota Reached";
    case 487:
      return "Role Conflict";
    case 500:
      return "Server Error";
    case 508:
      return "Insufficient Capacity";
    case 600:
      return "Global Failure";
    default:
      break;
  }
  // A code without a phrase of its own takes the general one of its hundred: 499 gives "Bad
  // Request". Whatever is left, such as 599 or 700, gives "Server Error".
  switch (code / 100) {
    case 3:
      return "Try Alternate";
    case 4:
      return "Bad Request";
    case 6:
      return "Global Failure";
    default:
      return "Server Error";
  }
}

JexSizeT JexStunTransactionIdToString(const JexDataBuffer* header, char* text, JexSizeT size) {
  // The text is built in full here and then cut to the caller's size. It is four groups of eight
  // hex digits with three dashes, 35 characters in all.
  char full[JEX_STUN_TRANSACTION_ID_TEXT_SIZE] = "";
  JexSizeT used = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned long group = 0;
    // A header that is too short is printed as zeros, so its data is not read.
    if (header->length >= JEX_STUN_TRANSACTION_HEADER_SIZE) group = Get32_(header->data + 4 * i);
    used +=
        (JexSizeT)snprintf(full + used, sizeof full - used, "%s%08lx", i == 0 ? "" : "-", group);
  }
  if (size > 0) {
    // Room is kept for the terminator: a size of 10 copies 9 characters. The return value is still
    // the full 35, so the caller can detect the cut, and with size 0 text is not touched.
    JexSizeT n = used < size - 1 ? used : size - 1;
    memcpy(text, full, n);
    text[n] = '\0';
  }
  return used;
}

// Messages.

const JexStunAttribute* JexStunMessageFindAttribute(const JexStunMessage* message, uint16_t type) {
  // The first match wins when a type occurs more than once. The pointer leads into the message's
  // own storage.
  for (const JexStunAttribute* a = message->attributes.begin; a != message->attributes.end; ++a)
    if (a->type == type) return a;
  return nullptr;
}

const JexStunAttribute* JexStunMessageFindLastAttribute(const JexStunMessage* message,
                                                        uint16_t type) {
  // Walks backwards from the end, decrementing before each read, so an empty list is never
  // dereferenced. The integrity functions use this to settle on one MESSAGE-INTEGRITY when there
  // are several.
  for (const JexStunAttribute* a = message->attributes.end; a != message->attributes.begin;)
    if ((--a)->type == type) return a;
  return nullptr;
}

JexStunMessage* JexStunMessageConstruct(JexStunMessage* message, uint16_t method,
                                        JexStunMessageClass messageClass, JexAllocator* allocator) {
  // The class lives in bits 0x110 of the message type, between the bits of the method. A method
  // may therefore use neither those bits nor the top two, which are zero in STUN, and a class may
  // use nothing else.
  if ((method & 0xC110) != 0 || ((uint32_t)messageClass & ~0x110u) != 0) return nullptr;
  uint8_t header[JEX_STUN_TRANSACTION_HEADER_SIZE];
  memcpy(header, kCookie, 4);
  // The 12 bytes after the cookie are the random transaction id. Without random bytes no message
  // is built, since an answer is matched to its request by this id.
  if (!JexRandomGetBytes(header + 4, 12)) return nullptr;
  if (!NewBuffer_(&message->header, header, sizeof header, allocator)) return nullptr;
  message->messageType = (uint16_t)(method | messageClass);
  message->attributes = JexVector<JexStunAttribute>{allocator, nullptr, nullptr, nullptr};
  return message;
}

JexStunMessage* JexStunMessageConstructResponse(JexStunMessage* response,
                                                JexStunMessageClass messageClass,
                                                const JexStunMessage* request,
                                                JexAllocator* allocator) {
  if (messageClass != JEX_STUNMESSAGECLASS_SuccessResponse &&
      messageClass != JEX_STUNMESSAGECLASS_ErrorResponse)
    return nullptr;
  // Only a request is answered; indications and responses give null.
  if (JexStunMessageGetClass(request) != JEX_STUNMESSAGECLASS_Request) return nullptr;
  response->messageType = (uint16_t)(JexStunMessageGetMethod(request) | messageClass);
  // Taking over the request's header gives the response the same transaction id, by which the
  // requester recognizes it.
  JexDataBufferConstructCopy(&response->header, &request->header);
  response->attributes = JexVector<JexStunAttribute>{allocator, nullptr, nullptr, nullptr};
  return response;
}

void JexStunMessageDestruct(JexStunMessage* message) {
  // The attributes are destroyed before the array that holds them is freed. The size given to the
  // allocator is that of the capacity, not of the used part.
  ClearAttributes_(message);
  if (message->attributes.begin != nullptr)
    JexAllocatorDeallocate(message->attributes.allocator, message->attributes.begin,
                           (JexSizeT)(message->attributes.capacityEnd - message->attributes.begin) *
                               sizeof(JexStunAttribute));
  message->attributes.begin = message->attributes.end = message->attributes.capacityEnd = nullptr;
  JexDataBufferDestruct(&message->header);
}

JexStunMessage* JexStunMessageConstructFromBuffer(JexStunMessage* message,
                                                  const JexDataBuffer* buffer,
                                                  bool requireMagicCookie, bool* errorResponseBuilt,
                                                  JexAllocator* allocator) {
  *errorResponseBuilt = false;
  const uint8_t* b = buffer->data;
  JexSizeT size = buffer->length;
  // STUN leaves the top two bits of the first byte zero, so a first byte of 0x40 or more belongs
  // to some other protocol. The rejections from here to the cookie check come before anything is
  // built, so they leave nothing to destroy.
  if (b == nullptr || size < JEX_STUN_HEADER_SIZE || b[0] >= 0x40) return nullptr;
  // The length field does not count the 20-byte header.
  JexSizeT length = Get16_(b + 2);
  if (size < JEX_STUN_HEADER_SIZE + length) return nullptr;
  if (requireMagicCookie && memcmp(b + 4, kCookie, 4) != 0) return nullptr;
  if (size > JEX_STUN_HEADER_SIZE + length)
    JEX_LOG_WARNING(JexStunGetLogCategory(),
                    "Ignoring %lu bytes of trailing junk at end of STUN message.",
                    (unsigned long)(size - JEX_STUN_HEADER_SIZE - length));
  // Parsing is bounded by the length the message declares, not by the buffer, so trailing bytes
  // are never read as attributes.
  JexSizeT end = JEX_STUN_HEADER_SIZE + length;

  message->messageType = (uint16_t)(Get16_(b) & 0x3FFF);
  // The header and the attribute values are views of the caller's buffer, whose bytes must stay
  // unchanged while the message is in use.
  View_(&message->header, buffer, 4, JEX_STUN_TRANSACTION_HEADER_SIZE);
  message->attributes = JexVector<JexStunAttribute>{allocator, nullptr, nullptr, nullptr};

  int32_t code = 0;
  const char* error = nullptr;
  JexSizeT at = JEX_STUN_HEADER_SIZE;
  // Zero can stand for none because the first attribute starts at offset 20.
  JexSizeT fingerprintAt = 0;  // the first FINGERPRINT's header, 0 for none
  while (at < end) {
    if (end - at < 4) {
      code = 400, error = "Packet too short";
      break;
    }
    uint16_t type = Get16_(b + at);
    JexSizeT valueLength = Get16_(b + at + 2);
    // Compared by subtraction: the check above guarantees that at least 4 bytes remain, so the
    // right side cannot wrap below zero.
    if (valueLength > end - at - 4) {
      code = 400, error = "Packet too short for message length";
      break;
    }
    // Remembering the first one is enough. If a second follows, the first is not the last
    // attribute and the check after the loop drops the message.
    if (type == JEX_STUN_ATTRIBUTE_FINGERPRINT && fingerprintAt == 0) fingerprintAt = at;
    JexStunAttribute a;
    AttributeZero_(&a, type);
    View_(&a.rawValue, buffer, at + 4, valueLength);
    code = Decode_(&a, b + 4, allocator, &error);
    // A full allocator is reported as a server error without text, so the answer carries the
    // standard phrase for 500.
    if (code == 0 && !PushMove_(message, &a)) code = 500, error = nullptr;
    if (code != 0) {
      // The attribute has not moved into the message at this point, so clearing the message would
      // not release it.
      JexStunAttributeDestruct(&a);
      break;
    }
    // For a 5-byte value at offset 20, the next offset is 32 even if the message ends at 29. The
    // loop then simply stops.
    at += 4 + Padded_(valueLength);  // padding cut off by the end is accepted
  }
  // A message that carries a FINGERPRINT is STUN only when it is the last
  // attribute and holds the CRC-32 of the bytes before it: anything else is
  // dropped as not STUN, whatever its class (no error answer).
  if (code == 0 && fingerprintAt != 0 &&
      (fingerprintAt + 8 != end || Get16_(b + fingerprintAt + 2) != 4 ||
       (JexCrc32Update(0, b, fingerprintAt) ^ JEX_STUN_FINGERPRINT_XOR) !=
           Get32_(b + fingerprintAt + 4))) {
    JEX_LOG_DEBUG(JexStunGetLogCategory(),
                  "Dropping a STUN message whose FINGERPRINT is not its last attribute or does not "
                  "match its bytes.");
    JexStunMessageDestruct(message);
    return nullptr;
  }
  if (code == 0) return message;

  // From here on the message is malformed. Only a request gets an answer; for other classes the
  // result is null, so an error is never answered with another error.
  bool request = JexStunMessageGetClass(message) == JEX_STUNMESSAGECLASS_Request;
  JEX_LOG_DEBUG(JexStunGetLogCategory(), "Error parsing STUN message: %d%s%s.  %s error response.",
                code, error != nullptr ? " " : "", error != nullptr ? error : "",
                request ? "Constructing" : "Not constructing");
  // The parsed attributes go, so that the answer carries nothing but its error code.
  ClearAttributes_(message);
  if (request) {
    JexStunAttribute errorCode;
    // Length -1 asks for the text to be measured; a null text is replaced by the standard phrase
    // for the code.
    if (JexStunAttributeConstructErrorCode(&errorCode, code, error, (JexSizeT)-1, allocator) !=
        nullptr) {
      bool added = PushMove_(message, &errorCode);
      if (added) {
        // The method is kept and the class bits are added: a request of type 0x0001 turns into
        // 0x0111. The header view is unchanged, so the answer keeps the transaction id. With
        // *errorResponseBuilt true, the caller holds a reply to send and not the message it
        // received.
        message->messageType =
            (uint16_t)(JexStunMessageGetMethod(message) | JEX_STUNMESSAGECLASS_ErrorResponse);
        *errorResponseBuilt = true;
        return message;
      }
      JexStunAttributeDestruct(&errorCode);
    }
  }
  JexStunMessageDestruct(message);
  return nullptr;
}

bool JexStunMessageAddAttribute(JexStunMessage* message, const JexStunAttribute* attribute) {
  JexStunAttribute copy;
  // The message gets a copy of its own, so the caller still owns attribute and must destroy it
  // whether or not this succeeds.
  if (JexStunAttributeConstructCopy(&copy, attribute) == nullptr) return false;
  if (PushMove_(message, &copy)) return true;
  JexStunAttributeDestruct(&copy);
  return false;
}

bool JexStunMessageSerializeWithExtraLength(const JexStunMessage* message,
                                            JexDataBuffer* dataBuffer, JexAllocator* allocator,
                                            JexSizeT extra) {
  // The extra bytes are added to the length field but not written. With 12 bytes of attributes and
  // an extra of 24, the field says 36 while the buffer holds 20 + 12 bytes. This gives the bytes
  // to hash or checksum for an attribute about to be appended.
  JexSizeT total = AttributesLength_(message->attributes.begin, message->attributes.end);
  // The length field has 16 bits, so the attributes and the extra together may not exceed 65535
  // bytes.
  if (total + extra > 0xFFFF || message->header.length != JEX_STUN_TRANSACTION_HEADER_SIZE)
    return false;
  if (!JexDataBufferReserveDiscard(dataBuffer, total + JEX_STUN_HEADER_SIZE, allocator))
    return false;
  uint8_t* out = dataBuffer->data;
  Put16_(out, message->messageType & 0x3FFF);
  Put16_(out + 2, (uint32_t)(total + extra));
  memcpy(out + 4, message->header.data, JEX_STUN_TRANSACTION_HEADER_SIZE);
  uint8_t* p = out + JEX_STUN_HEADER_SIZE;
  for (const JexStunAttribute* a = message->attributes.begin; a != message->attributes.end; ++a) {
    JexSizeT n = a->rawValue.length;
    Put16_(p, a->type);
    Put16_(p + 2, (uint32_t)n);
    if (n != 0) memcpy(p + 4, a->rawValue.data, n);
    // The padding is written as zeros so that repeated serialization gives the same bytes. HMAC
    // and CRC cover the padding too, and leftover memory there would make them differ from the
    // message sent later.
    memset(p + 4 + n, 0, Padded_(n) - n);
    p += 4 + Padded_(n);
  }
  dataBuffer->length = total + JEX_STUN_HEADER_SIZE;
  dataBuffer->bitLength = 0;
  return true;
}

bool JexStunMessageSerialize(const JexStunMessage* message, JexDataBuffer* dataBuffer,
                             JexAllocator* allocator) {
  return JexStunMessageSerializeWithExtraLength(message, dataBuffer, allocator, 0);
}

bool JexStunMessageAddMessageIntegrity(JexStunMessage* message, const void* key, JexSizeT keyLength,
                                       JexAllocator* allocator) {
  JexDataBuffer wire;
  JexDataBufferConstructDefault(&wire);
  uint8_t digest[20];
  // The 24 bytes are the 4-byte attribute header plus the 20-byte digest. The HMAC must be
  // computed with a length that already counts this attribute, though its bytes are not part of
  // the input.
  bool ok = JexStunMessageSerializeWithExtraLength(message, &wire, allocator, 24);
  if (ok) {
    JexHmacSha1 hmac;
    JexHmacSha1Construct(&hmac, key, keyLength);
    ok = JexHmacSha1Update(&hmac, wire.data, wire.length) &&
         JexHmacSha1Final(&hmac, digest, sizeof digest);
    JexHmacSha1Destruct(&hmac);
  }
  // The serialized form served only as hash input and is released on success and failure alike.
  JexDataBufferDestruct(&wire);
  JexStunAttribute a;
  if (!ok ||
      !ValueAttribute_(&a, JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY, digest, sizeof digest, allocator))
    return false;
  // Attributes added after this one are not covered by the digest, so whatever needs protection
  // has to be added first.
  ok = PushMove_(message, &a);
  if (!ok) JexStunAttributeDestruct(&a);
  return ok;
}

bool JexStunMessageAddFingerprint(JexStunMessage* message, JexAllocator* allocator) {
  JexDataBuffer wire;
  JexDataBufferConstructDefault(&wire);
  // The 8 bytes are the attribute's header and its 4-byte checksum. Call this after all other
  // additions, MESSAGE-INTEGRITY included: JexStunMessageConstructFromBuffer drops a message whose
  // FINGERPRINT is not its last attribute.
  if (!JexStunMessageSerializeWithExtraLength(message, &wire, allocator, 8)) return false;
  uint8_t value[4];
  Put32_(value, JexCrc32Update(0, wire.data, wire.length) ^ JEX_STUN_FINGERPRINT_XOR);
  JexDataBufferDestruct(&wire);
  JexStunAttribute a;
  if (!ValueAttribute_(&a, JEX_STUN_ATTRIBUTE_FINGERPRINT, value, sizeof value, allocator))
    return false;
  bool ok = PushMove_(message, &a);
  if (!ok) JexStunAttributeDestruct(&a);
  return ok;
}

bool JexStunMessageCheckMessageIntegrity(const JexStunMessage* message,
                                         const JexDataBuffer* rawBytes, const void* key,
                                         JexSizeT keyLength,
                                         bool acceptUnauthenticatedErrorResponse) {
  const JexStunAttribute* integrity =
      JexStunMessageFindLastAttribute(message, JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY);
  // Without the attribute nothing can be verified. The result is true only for an error response,
  // and only when the caller allows it.
  if (integrity == nullptr)
    return acceptUnauthenticatedErrorResponse &&
           JexStunMessageGetClass(message) == JEX_STUNMESSAGECLASS_ErrorResponse;
  // The offset is rebuilt from the parsed attributes, so message must be the one parsed from
  // rawBytes, with everything ahead of the integrity attribute unchanged.
  JexSizeT before = AttributesLength_(message->attributes.begin, integrity);
  if (before + 24 > 0xFFFF || integrity->rawValue.length != 20) return false;
  if (rawBytes->data == nullptr || rawBytes->length < before + 20 || rawBytes->length < 28)
    return false;
  uint8_t length[2];
  // The sender computed its HMAC with a length that ends at this attribute. If 12 bytes precede it
  // and a FINGERPRINT follows, the packet says 12 + 24 + 8 = 44, but 36 must be hashed.
  Put16_(length, (uint32_t)(before + 24));
  uint8_t digest[20];
  JexHmacSha1 hmac;
  JexHmacSha1Construct(&hmac, key, keyLength);
  // Hashes the type, the replaced length, and then the rest of the header and the attributes up to
  // the integrity one: 2 + 2 + before + 16 bytes. The packet itself is not modified.
  bool ok = JexHmacSha1Update(&hmac, rawBytes->data, 2) && JexHmacSha1Update(&hmac, length, 2) &&
            JexHmacSha1Update(&hmac, rawBytes->data + 4, before + 16) &&
            JexHmacSha1Final(&hmac, digest, 20);
  JexHmacSha1Destruct(&hmac);
  if (!ok) return false;
  uint8_t difference = 0;  // no early exit: the time does not tell how much matched
  for (int i = 0; i < 20; ++i) difference |= (uint8_t)(digest[i] ^ integrity->rawValue.data[i]);
  return difference == 0;
}

// Removes what the last MESSAGE-INTEGRITY does not cover, except FINGERPRINT, which by its nature
// comes after it. A message without integrity is left as it is.
void JexStunMessageDropAttributesAfterIntegrity(JexStunMessage* message) {
  const JexStunAttribute* last =
      JexStunMessageFindLastAttribute(message, JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY);
  if (last == nullptr) return;
  // Marks the slot for the next attribute to keep. With integrity, X, FINGERPRINT in a row, X is
  // destroyed and FINGERPRINT moves into its slot.
  JexStunAttribute* keep = message->attributes.begin + (last - message->attributes.begin) + 1;
  for (JexStunAttribute* a = keep; a != message->attributes.end; ++a) {
    if (a->type == JEX_STUN_ATTRIBUTE_FINGERPRINT) {
      // The target slot was already destroyed or moved from, so overwriting it leaks nothing. The
      // source slot then falls beyond the new end and is not destroyed a second time.
      if (a != keep) memcpy(static_cast<void*>(keep), a, sizeof *a);
      ++keep;
    } else {
      JexStunAttributeDestruct(a);
    }
  }
  message->attributes.end = keep;
}

// Attributes.

JexStunAttribute* JexStunAttributeConstruct(JexStunAttribute* attribute, uint16_t type,
                                            const void* bytes, JexSizeT length,
                                            JexAllocator* allocator) {
  // The wire form has 16 bits for the length of a value.
  if (length > 0xFFFF || (length != 0 && bytes == nullptr)) return nullptr;
  if (!ValueAttribute_(attribute, type, static_cast<const uint8_t*>(bytes), length, allocator))
    return nullptr;
  // An XOR address needs its message's header: its own constructor decodes
  // it. Every other typed value is decoded here, and refused when malformed.
  if (IsXorAddressType_(type)) return attribute;
  const char* error;
  if (Decode_(attribute, nullptr, allocator, &error) != 0) {
    JexStunAttributeDestruct(attribute);
    return nullptr;
  }
  return attribute;
}

JexStunAttribute* JexStunAttributeConstructCopy(JexStunAttribute* attribute,
                                                const JexStunAttribute* other) {
  memcpy(attribute, other, sizeof *attribute);
  // The memcpy duplicated the pointers to the other attribute's type list. They are cleared at
  // once, because that list has no reference count and two owners would both free it.
  attribute->unknownTypes.begin = attribute->unknownTypes.end =
      attribute->unknownTypes.capacityEnd = nullptr;
  JexSizeT count = (JexSizeT)(other->unknownTypes.end - other->unknownTypes.begin);
  if (count != 0) {
    auto* types = static_cast<uint16_t*>(
        JexAllocatorAllocateArray(other->unknownTypes.allocator, count, sizeof(uint16_t)));
    if (types == nullptr) return nullptr;
    memcpy(types, other->unknownTypes.begin, count * sizeof(uint16_t));
    attribute->unknownTypes.begin = types;
    attribute->unknownTypes.end = attribute->unknownTypes.capacityEnd = types + count;
  }
  // The byte buffers are shared by reference count rather than copied. The references are taken
  // last, so the failure above returns with nothing to release.
  JexDataBufferBlockAddRef(attribute->rawValue.block);
  JexDataBufferBlockAddRef(attribute->errorCode.reason.block);
  return attribute;
}

void JexStunAttributeDestruct(JexStunAttribute* attribute) {
  JexVector<uint16_t>* v = &attribute->unknownTypes;
  if (v->begin != nullptr)
    JexAllocatorDeallocate(v->allocator, v->begin,
                           (JexSizeT)(v->capacityEnd - v->begin) * sizeof(uint16_t));
  v->begin = v->end = v->capacityEnd = nullptr;
  // The reason may be a view of rawValue, yet it holds a reference of its own, so both have to be
  // released.
  JexDataBufferDestruct(&attribute->errorCode.reason);
  JexDataBufferDestruct(&attribute->rawValue);
}

namespace {

// Goes through the general constructor, so Decode_ fills the typed field from the very bytes that
// will be sent and the two cannot disagree.
JexStunAttribute* Fixed_(JexStunAttribute* a, uint16_t type, const uint8_t* value, JexSizeT n,
                         JexAllocator* al) {
  return JexStunAttributeConstruct(a, type, value, n, al);
}

JexStunAttribute* Uint64_(JexStunAttribute* a, uint16_t type, uint64_t x, JexAllocator* al) {
  uint8_t v[8];
  Put64_(v, x);
  return Fixed_(a, type, v, 8, al);
}

}  // namespace

JexStunAttribute* JexStunAttributeConstructChannelNumber(JexStunAttribute* attribute,
                                                         uint16_t number, JexAllocator* allocator) {
  // The number fills the first two bytes and the rest stay zero: 0x4000 becomes 40 00 00 00.
  uint8_t v[4] = {0, 0, 0, 0};
  Put16_(v, number);
  return Fixed_(attribute, JEX_STUN_ATTRIBUTE_CHANNEL_NUMBER, v, 4, allocator);
}

JexStunAttribute* JexStunAttributeConstructConnectionId(JexStunAttribute* attribute, uint32_t id,
                                                        JexAllocator* allocator) {
  uint8_t v[4];
  Put32_(v, id);
  return Fixed_(attribute, JEX_STUN_ATTRIBUTE_CONNECTION_ID, v, 4, allocator);
}

JexStunAttribute* JexStunAttributeConstructErrorCode(JexStunAttribute* attribute, int32_t code,
                                                     const char* reason, JexSizeT length,
                                                     JexAllocator* allocator) {
  // The hundreds must be 3 to 6, the same range that Decode_ accepts.
  if (code < 300 || code > 699) return nullptr;
  // A null reason selects the standard phrase, and any length passed with it is replaced.
  if (reason == nullptr) reason = JexStunErrorCodeGetReasonPhrase(code), length = (JexSizeT)-1;
  if (length == (JexSizeT)-1) length = strlen(reason);
  if (length > 0xFFFF - 4) return nullptr;
  AttributeZero_(attribute, JEX_STUN_ATTRIBUTE_ERROR_CODE);
  // The value is built directly in its buffer and the typed fields are set by hand, so this code
  // must stay in step with the ERROR-CODE case of Decode_.
  if (!JexDataBufferReserveDiscard(&attribute->rawValue, 4 + length, allocator)) return nullptr;
  uint8_t* v = attribute->rawValue.data;
  v[0] = v[1] = 0;
  // Code 438 is stored as 4 and 38.
  v[2] = (uint8_t)(code / 100);
  v[3] = (uint8_t)(code % 100);
  if (length != 0) memcpy(v + 4, reason, length);
  attribute->rawValue.length = 4 + length;
  attribute->errorCode.code = (uint16_t)code;
  View_(&attribute->errorCode.reason, &attribute->rawValue, 4, length);
  return attribute;
}

JexStunAttribute* JexStunAttributeConstructEvenPort(JexStunAttribute* attribute, bool reserveNext,
                                                    JexAllocator* allocator) {
  // Uses the top bit, the one Decode_ tests.
  uint8_t v = reserveNext ? 0x80 : 0x00;
  return Fixed_(attribute, JEX_STUN_ATTRIBUTE_EVEN_PORT, &v, 1, allocator);
}

JexStunAttribute* JexStunAttributeConstructIceControlled(JexStunAttribute* attribute,
                                                         uint64_t tieBreaker,
                                                         JexAllocator* allocator) {
  return Uint64_(attribute, JEX_STUN_ATTRIBUTE_ICE_CONTROLLED, tieBreaker, allocator);
}

JexStunAttribute* JexStunAttributeConstructIceControlling(JexStunAttribute* attribute,
                                                          uint64_t tieBreaker,
                                                          JexAllocator* allocator) {
  return Uint64_(attribute, JEX_STUN_ATTRIBUTE_ICE_CONTROLLING, tieBreaker, allocator);
}

JexStunAttribute* JexStunAttributeConstructLifetime(JexStunAttribute* attribute, JexTime duration,
                                                    JexAllocator* allocator) {
  if (duration < 0) return nullptr;
  const JexTime second = 1000000000;
  // Nanoseconds are rounded up to whole seconds: 1.5 s becomes 2 and 1 ns becomes 1, so only a
  // zero duration is sent as 0. That matters because a lifetime of zero asks a TURN server to
  // delete the allocation. Adding after the division avoids overflow near the top of JexTime.
  uint64_t seconds = (uint64_t)(duration / second) + (duration % second != 0 ? 1 : 0);
  if (seconds > 0xFFFFFFFFu) return nullptr;
  uint8_t v[4];
  Put32_(v, (uint32_t)seconds);
  return Fixed_(attribute, JEX_STUN_ATTRIBUTE_LIFETIME, v, 4, allocator);
}

JexStunAttribute* JexStunAttributeConstructPriority(JexStunAttribute* attribute, uint32_t priority,
                                                    JexAllocator* allocator) {
  uint8_t v[4];
  Put32_(v, priority);
  return Fixed_(attribute, JEX_STUN_ATTRIBUTE_PRIORITY, v, 4, allocator);
}

JexStunAttribute* JexStunAttributeConstructRequestedTransport(JexStunAttribute* attribute,
                                                              uint8_t protocol,
                                                              JexAllocator* allocator) {
  // The protocol number is the first byte: UDP, 17, becomes 11 00 00 00.
  uint8_t v[4] = {protocol, 0, 0, 0};
  return Fixed_(attribute, JEX_STUN_ATTRIBUTE_REQUESTED_TRANSPORT, v, 4, allocator);
}

JexStunAttribute* JexStunAttributeConstructReservationToken(JexStunAttribute* attribute,
                                                            uint64_t token,
                                                            JexAllocator* allocator) {
  return Uint64_(attribute, JEX_STUN_ATTRIBUTE_RESERVATION_TOKEN, token, allocator);
}

JexStunAttribute* JexStunAttributeConstructUnknownAttributes(JexStunAttribute* attribute,
                                                             const JexVector<uint16_t>* types,
                                                             JexAllocator* allocator) {
  JexSizeT count = (JexSizeT)(types->end - types->begin);
  // Each type takes two bytes, so 32767 types are the most a 16-bit length can describe.
  if (count > 0xFFFF / 2) return nullptr;
  AttributeZero_(attribute, JEX_STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES);
  attribute->unknownTypes.allocator = allocator;
  if (count == 0) return attribute;
  if (!JexDataBufferReserveDiscard(&attribute->rawValue, 2 * count, allocator)) return nullptr;
  // The list is kept twice, in wire order in the raw value and in host order in unknownTypes, just
  // as after parsing.
  for (JexSizeT i = 0; i < count; ++i) Put16_(attribute->rawValue.data + 2 * i, types->begin[i]);
  attribute->rawValue.length = 2 * count;
  auto* copy =
      static_cast<uint16_t*>(JexAllocatorAllocateArray(allocator, count, sizeof(uint16_t)));
  if (copy == nullptr) {
    JexStunAttributeDestruct(attribute);
    return nullptr;
  }
  memcpy(copy, types->begin, count * sizeof(uint16_t));
  attribute->unknownTypes.begin = copy;
  attribute->unknownTypes.end = attribute->unknownTypes.capacityEnd = copy + count;
  return attribute;
}

JexStunAttribute* JexStunAttributeConstructXorAddress(JexStunAttribute* attribute, uint16_t type,
                                                      const JexSocketAddress* socketAddress,
                                                      const JexDataBuffer* header,
                                                      JexAllocator* allocator) {
  JexSizeT addressLength;
  uint8_t family;
  if (socketAddress->family == JEX_SOCKETADDRESS_FAMILY_IPV4)
    addressLength = 4, family = 1;
  else if (socketAddress->family == JEX_SOCKETADDRESS_FAMILY_IPV6)
    addressLength = 16, family = 2;
  else
    return nullptr;
  // The header is that of the message which will carry the attribute. With another transaction id
  // the receiver would decode a wrong IPv6 address. The port must fit its two bytes, since Put16_
  // would cut it silently.
  if (header->length != JEX_STUN_TRANSACTION_HEADER_SIZE || socketAddress->port > 0xFFFF)
    return nullptr;
  uint8_t v[20] = {0, family};
  Put16_(v + 2, socketAddress->port);
  memcpy(v + 4, socketAddress->address, addressLength);
  XorAddress_(v + 2, v + 4, addressLength, header->data);
  if (!ValueAttribute_(attribute, type, v, 4 + addressLength, allocator)) return nullptr;
  // The plain address is stored next to the XORed bytes, so JexStunAttributeGetAddress gives the
  // same result here as on a parsed attribute. The scope id is cleared because the wire form has
  // no place for it.
  attribute->address = *socketAddress;
  attribute->address.scopeId = 0;
  return attribute;
}

const JexSocketAddress* JexStunAttributeGetAddress(const JexStunAttribute* attribute) {
  // This getter and those below return null when the type holds another kind of value. Otherwise
  // the pointer leads into the attribute and lasts no longer than it does.
  return IsAddressType_(attribute->type) ? &attribute->address : nullptr;
}

const JexStunErrorCode* JexStunAttributeGetErrorCode(const JexStunAttribute* attribute) {
  return attribute->type == JEX_STUN_ATTRIBUTE_ERROR_CODE ? &attribute->errorCode : nullptr;
}

const uint32_t* JexStunAttributeGetUint32(const JexStunAttribute* attribute) {
  return IsUint32Type_(attribute->type) ? &attribute->uint32Value : nullptr;
}

const uint64_t* JexStunAttributeGetUint64(const JexStunAttribute* attribute) {
  return IsUint64Type_(attribute->type) ? &attribute->uint64Value : nullptr;
}
