// SRTP crypto plug-ins: the SrtpPlugIn module, the vocabulary the SDES and
// DTLS-SRTP plug-ins share (keying methods, libsrtp2 status texts), the
// libsrtp2 policy rules both apply to a media description, their packet
// framing, and the SDES-keyed plug-in.
//
// Model. The module starts libsrtp2 once per process with the library's own
// AES counter mode, AES-GCM and HMAC-SHA1 installed in place of libsrtp2's
// built-in types, and fills the plug-ins' operation tables. A plug-in
// object begins with a pointer to its JexCryptoPlugIn table (jex/rtp); each
// RTP session has it construct one crypto session, owns it and destroys it.
// A crypto session keeps a transmit and a receive libsrtp2 session; a
// libsrtp2 session is never used by two threads at once (each side has its
// own lock). Key buffers are wiped before they are freed and never logged.
//
// Nonce discipline. Counter-mode and GCM protection must never see two
// different packets under one SSRC and packet index (rollover counter and
// sequence number): the transmit side remembers a digest of every packet
// libsrtp2 protected, under the 48-bit index it gave it, and refuses a
// different packet under an index it already used (a repeat of the same
// bytes gives the same protected bytes). A packet libsrtp2 refused uses no
// index and is not remembered. Every source the side sends keeps a table
// of its own for as long as it is active, however many there are; a
// removed source gives its table back.
#ifndef SAMPLES_CRYPTOPLUGINSAMPLES_SRTPPLUGIN_JEXSRTPPLUGIN_H
#define SAMPLES_CRYPTOPLUGINSAMPLES_SRTPPLUGIN_JEXSRTPPLUGIN_H

#include <srtp2/auth.h>
#include <srtp2/cipher.h>
#include <srtp2/srtp.h>

#include "jex/os/jexmutex.h"
#include "jex/os/jexlog.h"
#include "jex/rtp/jexconnection.h"
#include "jex/rtp/jexcryptoplugin.h"

// Keying methods, a two-bit set.
typedef uint32_t DtlsSrtpKeyingMethod;
#define DTLSSRTP_KEYING_DTLS 1u
#define DTLSSRTP_KEYING_SDESC 2u

// Encrypted header extensions a side may list.
#define JEX_SRTP_MAX_ENC_HEADERS 16
// Replay window when a description gives none.
#define JEX_SRTP_DEFAULT_WINDOW 1024
// Head-room for what protection appends (tag, MKI, SRTCP index).
#define JEX_SRTP_RTP_HEADROOM 144
#define JEX_SRTP_RTCP_HEADROOM 148
// Indexes remembered per sent SSRC (a power of two), and the guard's
// first number of source slots (a power of two; doubled as sources come).
#define JEX_SRTP_GUARD_INDEXES 1024
#define JEX_SRTP_GUARD_SOURCES 8

// A master key followed by its salt, as libsrtp2 reads it.
struct JexSrtpKeyBuffer {
  uint8_t* bytes;  // null when no key is installed
  JexSizeT length;
};

// The encrypted header extension ids of one side.
struct JexSrtpEncHeaderList {
  int ids[JEX_SRTP_MAX_ENC_HEADERS];
  int count;
};

// One protected packet: its 48-bit index with the used bit (bit 63) set,
// and a digest of its clear bytes.
struct JexSrtpGuardEntry {
  uint64_t index;
  uint64_t digest;
};

// One sent SSRC of the guard. A removed source gives its table back and
// keeps only the index below which its earlier lives may have protected
// packets: libsrtp2 starts a source that comes back at index 0 again,
// under the same key, so those indexes are refused to it.
struct JexSrtpGuardSource {
  uint32_t ssrc;
  uint8_t state;      // JEX_SRTP_GUARDSOURCE_*
  uint8_t sent;       // an index was protected in the current life
  uint8_t refusedOld; // the refusal of an index the guard cannot vouch for was logged
  uint64_t highest;   // highest index protected in the current life
  uint64_t floor;     // indexes below it may have been used by an earlier life
  JexSrtpGuardEntry* entries;  // JEX_SRTP_GUARD_INDEXES, by index; null once removed
};
#define JEX_SRTP_GUARDSOURCE_EMPTY 0
#define JEX_SRTP_GUARDSOURCE_ACTIVE 1
#define JEX_SRTP_GUARDSOURCE_REMOVED 2

// Digests of the packets sent under each index of every SSRC the side
// sends, in an open-addressed table of sources keyed by SSRC (grown at half
// load; a removed source keeps its slot, its table freed). The index of a
// packet is estimated from its sequence number and the highest index sent
// on its SSRC, the way libsrtp2's sender does (RFC 3711 3.3.1), so that
// both agree on the rollover counter.
struct JexSrtpIndexGuard {
  JexSrtpGuardSource* sources;  // capacity slots, null until the first source
  uint32_t capacity;            // 0 or a power of two
  uint32_t used;                // slots holding a source, active or removed
  uint32_t last;                // slot of the last source looked up
  JexAllocator* allocator;      // of the slots and tables
};
// One direction of a crypto session: its libsrtp2 session, policy, key and
// extension list under its lock (held only around libsrtp2 calls, never
// while the owner is called), and the RTP packet buffer reused for every
// packet under packetLock (held while the packet is handed to the owner).
// Lock order: packetLock, then the owner's locks; lock is taken last.
struct JexSrtpSide {
  srtp_t srtp;
  srtp_policy_t policy;
  JexSrtpKeyBuffer key;
  JexSrtpEncHeaderList headers;
  JexCriticalSection lock;
  JexCriticalSection packetLock;
  JexDataBuffer packet;
  // RTCP has a buffer of its own: it comes from another socket loop than
  // RTP, and reusing one keeps a packet from costing an allocation.
  JexCriticalSection rtcpLock;
  JexDataBuffer rtcpPacket;
  JexSrtpIndexGuard guard;  // transmit side only
  bool streamAdded;
};

extern "C" {

// ---- Module
bool SrtpPlugInInitialize(void);
void SrtpPlugInUninitialize(void);
// The "SrtpPlugIn" category (registered on first use when the module has
// not been started).
JexLogCategory SrtpPlugInGetCategory(void);
// The null-cipher and null-authentication policies are refused unless the
// application allows them here (off by default).
void SrtpPlugInAllowNullPolicies(bool allow);

// ---- libsrtp2
// Starts libsrtp2 and installs the library's own cipher and auth types.
bool LibSrtpInit(void);
void LibSrtpUninit(void);
// "nothing to report", ...; "unknown libsrtp error" for any other code.
const char* LibSrtpGetErrorName(int status);
// The type records (for tests).
const srtp_cipher_type_t* LibSrtpGetCipherType(int id);
const srtp_auth_type_t* LibSrtpGetAuthType(void);

// ---- Shared vocabulary
// "unknown", "DTLS", "SDesc", "DTLS or SDesc", "Invalid keying method".
const char* DtlsSrtpKeyingMethodGetName(DtlsSrtpKeyingMethod method);
// DTLS bit when the description offers DTLS; SDesc bit when its RTP or
// RTCP component carries an SRTP cipher or authentication description.
DtlsSrtpKeyingMethod JexMediaDescriptionGetKeyingMethods(const JexConnection* description);

// ---- Policies (name is the session name used in log lines)
// The crypto policy for a component's cipher and authentication; false
// (with a warning) when no row of the suite table matches, or the row is a
// null one that the application has not allowed.
bool SetCryptoPolicyFromCryptoData(srtp_crypto_policy_t* policy, const JexComponent* component,
                                   const char* name);
// Fills the list from the description's encrypted extensions; false (list
// unchanged) for more than 16.
bool SetEncHeaderList(JexSrtpEncHeaderList* list, const JexConnection* description,
                      const char* name);
// True when the description's encrypted extensions equal the list.
bool CheckEncHeaderList(const JexSrtpEncHeaderList* list, const JexConnection* description,
                        const char* name);
// Fills a policy's rtp and rtcp members from components 0 and 1.
bool JexSrtpPolicyFromDescription(srtp_policy_t* policy, const JexConnection* description,
                                  const char* name);
// Key buffer from the first master key of the description; false on
// allocation failure or without a key.
bool JexSrtpKeyBufferFromDescription(JexSrtpKeyBuffer* key, const JexConnection* description,
                                     JexAllocator* allocator);
// Wipes and frees the key.
void JexSrtpKeyBufferClear(JexSrtpKeyBuffer* key, JexAllocator* allocator);
// Same crypto policies (and, with checkKey, the same key) as installed.
bool JexSrtpSameCryptoData(const JexSrtpSide* side, const JexConnection* description,
                           bool checkKey, const char* name);
// The replay window of the description's first master key (1024 when 0).
unsigned long JexSrtpWindowFromDescription(const JexConnection* description);

// ---- One direction
bool JexSrtpSideConstruct(JexSrtpSide* side, bool transmit, const char* name);
void JexSrtpSideDestruct(JexSrtpSide* side, JexAllocator* allocator);
// Completes the policy (SSRC type, key, window, extension list) and adds
// the stream; the libsrtp2 status (0 on success).
int JexSrtpSideAddStream(JexSrtpSide* side, bool transmit, unsigned long window);
// Copies the pieces into out (grown as needed) and protects them there
// under the side's lock. A libsrtp2 status, or -1 when memory ran out or
// the index was already used by a different packet.
int JexSrtpProtectRtp(JexSrtpSide* side, JexDataBuffer* out, const JexSocketBuffer* pieces,
                      JexSizeT count, JexAllocator* allocator, const char* name);
int JexSrtpProtectRtcp(JexSrtpSide* side, JexDataBuffer* out, const uint8_t* data,
                       JexSizeT length, JexAllocator* allocator, const char* name);
// Unprotects a copy in out; the libsrtp2 status, or -1 when memory ran out.
int JexSrtpUnprotect(JexSrtpSide* side, JexDataBuffer* out, bool rtcp, const uint8_t* data,
                     JexSizeT length, JexAllocator* allocator, const char* name);
// Logs a failed unprotect (a replayed index only at DEBUG).
void JexSrtpLogUnprotectError(const char* name, bool rtcp, const uint8_t* data, JexSizeT length,
                              int status);
// RTCP when on component 2, or with mux and a second byte in 192..223.
bool JexSrtpIsRtcp(const uint8_t* data, JexSizeT length, uint32_t component, bool mux);
// srtp_remove_stream with the logging of the table of each plug-in. A
// local source starts again from index 0 in libsrtp2, and so it does in
// the guard, which frees the source's table and refuses the indexes its
// earlier life may have used.
void JexSrtpRemoveSource(JexSrtpSide* side, uint32_t ssrc, bool local, bool dtls,
                         const char* name);

// ---- SDES plug-in
struct SrtpPlugIn {
  const JexCryptoPlugIn* operations;
  JexAllocator* allocator;
};
SrtpPlugIn* SrtpPlugInConstruct(SrtpPlugIn* plugIn, JexAllocator* allocator);
// The SDES tables (filled at module start).
const JexCryptoPlugIn* SrtpPlugInGetTable(void);

}  // extern "C"

#endif
