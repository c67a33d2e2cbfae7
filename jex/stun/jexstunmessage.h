// STUN messages: build, serialize, parse, and add or check MESSAGE-INTEGRITY
// and FINGERPRINT.
//
// Lifecycle: messages and attributes are plain records owned by whoever
// constructs them. Every constructor takes the record to fill and an
// allocator and returns the record, or null with nothing left to destruct.
// A parsed message does not copy: its header, the raw attribute values and
// the reason phrases are views on the received buffer, whose block stays
// alive as long as any view holds a reference. A response built for a
// request shares the request's header block. Records are not locked; one
// thread works on a message at a time.
//
// Every parser bound: a message is at most 20 + 65535 bytes (the 16-bit
// length field), an attribute value at most 65535 bytes, an address value
// exactly 8 or 20 bytes, and no attribute is read past the message's end.
#ifndef JEX_STUN_JEXSTUNMESSAGE_H
#define JEX_STUN_JEXSTUNMESSAGE_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexvector.h"

// Wire constants.
#define JEX_STUN_MAGIC_COOKIE 0x2112A442u
#define JEX_STUN_HEADER_SIZE 20
#define JEX_STUN_TRANSACTION_HEADER_SIZE 16  // cookie + 96-bit transaction id
#define JEX_STUN_FINGERPRINT_XOR 0x5354554Eu
#define JEX_STUN_TRANSACTION_ID_TEXT_SIZE 36

// Methods (the interleaved message-type form; equal to the method number).
#define JEX_STUN_METHOD_BINDING 0x001
#define JEX_STUN_METHOD_ALLOCATE 0x003
#define JEX_STUN_METHOD_REFRESH 0x004
#define JEX_STUN_METHOD_SEND 0x006
#define JEX_STUN_METHOD_DATA 0x007
#define JEX_STUN_METHOD_CREATEPERMISSION 0x008
#define JEX_STUN_METHOD_CHANNELBIND 0x009
#define JEX_STUN_METHOD_CONNECT 0x00A
#define JEX_STUN_METHOD_CONNECTIONBIND 0x00B
#define JEX_STUN_METHOD_CONNECTIONATTEMPT 0x00C

// Attribute types.
#define JEX_STUN_ATTRIBUTE_MAPPED_ADDRESS 0x0001
#define JEX_STUN_ATTRIBUTE_USERNAME 0x0006
#define JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY 0x0008
#define JEX_STUN_ATTRIBUTE_ERROR_CODE 0x0009
#define JEX_STUN_ATTRIBUTE_UNKNOWN_ATTRIBUTES 0x000A
#define JEX_STUN_ATTRIBUTE_CHANNEL_NUMBER 0x000C
#define JEX_STUN_ATTRIBUTE_LIFETIME 0x000D
#define JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS 0x0012
#define JEX_STUN_ATTRIBUTE_DATA 0x0013
#define JEX_STUN_ATTRIBUTE_REALM 0x0014
#define JEX_STUN_ATTRIBUTE_NONCE 0x0015
#define JEX_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS 0x0016
#define JEX_STUN_ATTRIBUTE_REQUESTED_ADDRESS_FAMILY 0x0017
#define JEX_STUN_ATTRIBUTE_EVEN_PORT 0x0018
#define JEX_STUN_ATTRIBUTE_REQUESTED_TRANSPORT 0x0019
#define JEX_STUN_ATTRIBUTE_DONT_FRAGMENT 0x001A
#define JEX_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS 0x0020
#define JEX_STUN_ATTRIBUTE_RESERVATION_TOKEN 0x0022
#define JEX_STUN_ATTRIBUTE_PRIORITY 0x0024
#define JEX_STUN_ATTRIBUTE_USE_CANDIDATE 0x0025
#define JEX_STUN_ATTRIBUTE_CONNECTION_ID 0x002A
#define JEX_STUN_ATTRIBUTE_SOFTWARE 0x8022
#define JEX_STUN_ATTRIBUTE_ALTERNATE_SERVER 0x8023
#define JEX_STUN_ATTRIBUTE_FINGERPRINT 0x8028
#define JEX_STUN_ATTRIBUTE_ICE_CONTROLLED 0x8029
#define JEX_STUN_ATTRIBUTE_ICE_CONTROLLING 0x802A

// The class bits of the message type.
typedef enum JexStunMessageClass {
  JEX_STUNMESSAGECLASS_Request = 0x000,
  JEX_STUNMESSAGECLASS_Indication = 0x010,
  JEX_STUNMESSAGECLASS_SuccessResponse = 0x100,
  JEX_STUNMESSAGECLASS_ErrorResponse = 0x110,
} JexStunMessageClass;

// ERROR-CODE: class * 100 + number, and the reason phrase bytes (a view).
struct JexStunErrorCode {
  uint16_t code;
  JexDataBuffer reason;
};

// One attribute. The decoded fields are valid only for the types that carry
// them (see the getters); the others stay zero.
struct JexStunAttribute {
  uint16_t type;
  JexDataBuffer rawValue;            // exactly the value bytes, no header, no padding
  JexSocketAddress address;          // address types
  JexStunErrorCode errorCode;        // ERROR-CODE
  JexVector<uint16_t> unknownTypes;  // UNKNOWN-ATTRIBUTES (own allocator)
  uint8_t uint8Value;                // REQUESTED-ADDRESS-FAMILY, REQUESTED-TRANSPORT
  uint16_t uint16Value;              // CHANNEL-NUMBER
  uint32_t uint32Value;              // LIFETIME, PRIORITY, CONNECTION-ID
  uint64_t uint64Value;              // RESERVATION-TOKEN, ICE-CONTROLLED, ICE-CONTROLLING
  bool boolValue;                    // EVEN-PORT
};

struct JexStunMessage {
  uint16_t messageType;                    // low 14 bits: method and class bits in wire positions
  JexDataBuffer header;                    // 16 bytes: magic cookie and transaction id
  JexVector<JexStunAttribute> attributes;  // wire order
};

inline JexStunMessageClass JexStunMessageGetClass(const JexStunMessage* m) {
  return (JexStunMessageClass)(m->messageType & 0x110);
}
inline uint16_t JexStunMessageGetMethod(const JexStunMessage* m) {
  return (uint16_t)(m->messageType & 0x3EEF);
}
inline JexSizeT JexStunMessageGetAttributeCount(const JexStunMessage* m) {
  return (JexSizeT)(m->attributes.end - m->attributes.begin);
}
// The first (or last) attribute of the type, null when there is none.
const JexStunAttribute* JexStunMessageFindAttribute(const JexStunMessage* message, uint16_t type);
const JexStunAttribute* JexStunMessageFindLastAttribute(const JexStunMessage* message,
                                                        uint16_t type);

// Messages.
// Null when the method has a bit of 0xC110 set, the class a bit outside
// 0x110, the random source fails or an allocation fails.
JexStunMessage* JexStunMessageConstruct(JexStunMessage* message, uint16_t method,
                                        JexStunMessageClass messageClass, JexAllocator* allocator);
// A success or error response to request, sharing its header; null for any
// other class or when request is no request.
JexStunMessage* JexStunMessageConstructResponse(JexStunMessage* response,
                                                JexStunMessageClass messageClass,
                                                const JexStunMessage* request,
                                                JexAllocator* allocator);
// Parses the buffer's bytes: the message; for a malformed request the error
// response to send back (errorResponseBuilt true); else null (not STUN, or a
// malformed indication or response, or no memory).
JexStunMessage* JexStunMessageConstructFromBuffer(JexStunMessage* message,
                                                  const JexDataBuffer* buffer,
                                                  bool requireMagicCookie, bool* errorResponseBuilt,
                                                  JexAllocator* allocator);
void JexStunMessageDestruct(JexStunMessage* message);
// Appends a copy; false (message unchanged) when an allocation fails.
bool JexStunMessageAddAttribute(JexStunMessage* message, const JexStunAttribute* attribute);
// Writes the wire form into dataBuffer (its previous contents dropped);
// false, buffer unchanged or emptied, when the message exceeds 65535 bytes of
// attributes or an allocation fails.
bool JexStunMessageSerialize(const JexStunMessage* message, JexDataBuffer* dataBuffer,
                             JexAllocator* allocator);
bool JexStunMessageSerializeWithExtraLength(const JexStunMessage* message,
                                            JexDataBuffer* dataBuffer, JexAllocator* allocator,
                                            JexSizeT extra);
// Append MESSAGE-INTEGRITY (HMAC-SHA1 with the key as given) or FINGERPRINT;
// false with the message unchanged on failure.
bool JexStunMessageAddMessageIntegrity(JexStunMessage* message, const void* key, JexSizeT keyLength,
                                       JexAllocator* allocator);
bool JexStunMessageAddFingerprint(JexStunMessage* message, JexAllocator* allocator);
// Checks the last MESSAGE-INTEGRITY against the bytes as received.
bool JexStunMessageCheckMessageIntegrity(const JexStunMessage* message,
                                         const JexDataBuffer* rawBytes, const void* key,
                                         JexSizeT keyLength,
                                         bool acceptUnauthenticatedErrorResponse);
// Drops every attribute after the last MESSAGE-INTEGRITY except FINGERPRINT.
void JexStunMessageDropAttributesAfterIntegrity(JexStunMessage* message);
// "2112a442-xxxxxxxx-xxxxxxxx-xxxxxxxx"; returns the length the whole text
// needs (35), writing as much as fits (always terminated when size > 0).
JexSizeT JexStunTransactionIdToString(const JexDataBuffer* header, char* text, JexSizeT size);
const char* JexStunMessageClassGetName(JexStunMessageClass messageClass);
const char* JexStunErrorCodeGetReasonPhrase(int32_t code);

// Attributes. Each constructor returns the attribute or null; the caller
// destructs it, also after adding a copy to a message.
JexStunAttribute* JexStunAttributeConstruct(JexStunAttribute* attribute, uint16_t type,
                                            const void* bytes, JexSizeT length,
                                            JexAllocator* allocator);
JexStunAttribute* JexStunAttributeConstructCopy(JexStunAttribute* attribute,
                                                const JexStunAttribute* other);
JexStunAttribute* JexStunAttributeConstructChannelNumber(JexStunAttribute* attribute,
                                                         uint16_t number, JexAllocator* allocator);
JexStunAttribute* JexStunAttributeConstructConnectionId(JexStunAttribute* attribute, uint32_t id,
                                                        JexAllocator* allocator);
// code in 300..699; a null reason takes the default phrase; length
// (JexSizeT)-1 means NUL-terminated.
JexStunAttribute* JexStunAttributeConstructErrorCode(JexStunAttribute* attribute, int32_t code,
                                                     const char* reason, JexSizeT length,
                                                     JexAllocator* allocator);
JexStunAttribute* JexStunAttributeConstructEvenPort(JexStunAttribute* attribute, bool reserveNext,
                                                    JexAllocator* allocator);
JexStunAttribute* JexStunAttributeConstructIceControlled(JexStunAttribute* attribute,
                                                         uint64_t tieBreaker,
                                                         JexAllocator* allocator);
JexStunAttribute* JexStunAttributeConstructIceControlling(JexStunAttribute* attribute,
                                                          uint64_t tieBreaker,
                                                          JexAllocator* allocator);
// Rounded up to whole seconds; null for a negative duration or more than
// 0xFFFFFFFF seconds.
JexStunAttribute* JexStunAttributeConstructLifetime(JexStunAttribute* attribute, JexTime duration,
                                                    JexAllocator* allocator);
JexStunAttribute* JexStunAttributeConstructPriority(JexStunAttribute* attribute, uint32_t priority,
                                                    JexAllocator* allocator);
JexStunAttribute* JexStunAttributeConstructRequestedTransport(JexStunAttribute* attribute,
                                                              uint8_t protocol,
                                                              JexAllocator* allocator);
JexStunAttribute* JexStunAttributeConstructReservationToken(JexStunAttribute* attribute,
                                                            uint64_t token,
                                                            JexAllocator* allocator);
JexStunAttribute* JexStunAttributeConstructUnknownAttributes(JexStunAttribute* attribute,
                                                             const JexVector<uint16_t>* types,
                                                             JexAllocator* allocator);
// XOR form against header (the 16 header bytes of the message it goes in);
// null for a family other than IPv4 or IPv6.
JexStunAttribute* JexStunAttributeConstructXorAddress(JexStunAttribute* attribute, uint16_t type,
                                                      const JexSocketAddress* socketAddress,
                                                      const JexDataBuffer* header,
                                                      JexAllocator* allocator);
void JexStunAttributeDestruct(JexStunAttribute* attribute);

// Getters: null when the attribute's type does not carry that value.
const JexSocketAddress* JexStunAttributeGetAddress(const JexStunAttribute* attribute);
const JexStunErrorCode* JexStunAttributeGetErrorCode(const JexStunAttribute* attribute);
const uint32_t* JexStunAttributeGetUint32(const JexStunAttribute* attribute);
const uint64_t* JexStunAttributeGetUint64(const JexStunAttribute* attribute);

// The "JexStun" log category, registered on first use.
JexLogCategory JexStunGetLogCategory(void);

#endif
