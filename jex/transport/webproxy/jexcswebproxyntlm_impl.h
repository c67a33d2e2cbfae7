// Steps of the NTLM messages, open to the tests and the fuzz target.
#ifndef JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXYNTLM_IMPL_H
#define JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXYNTLM_IMPL_H

#include <stdint.h>

#include "jex/transport/webproxy/jexcswebproxyntlm.h"

#define JEX_CSWEBPROXY_NTLM_NEGOTIATE_SIZE 32
#define JEX_CSWEBPROXY_NTLM_CHALLENGE_MIN_SIZE 48
#define JEX_CSWEBPROXY_NTLM_AUTHENTICATE_MAX_SIZE 1092
#define JEX_CSWEBPROXY_NTLM_EXTENDED_SESSIONSECURITY 0x00080000u

// The parts of a challenge message that the responses use.
typedef struct JexCsWebProxyNtlmChallenge {
  uint32_t flags;
  uint8_t serverChallenge[8];
} JexCsWebProxyNtlmChallenge;

extern "C" {

// Reads a challenge message: bytes[0, length) only, nothing past it. Needs
// at least 48 bytes, the "NTLMSSP" signature and message type 2; false
// (logged) otherwise.
bool JexCsWebProxyNtlmGetChallenge(const uint8_t* bytes, JexSizeT length,
                                   JexCsWebProxyNtlmChallenge* out);

// NTOWFv1: MD4 of the password's UTF-16LE units. False (logged) when the
// text is empty or not UTF-8, or MD4 is unavailable.
bool JexCsWebProxyNtlmGetNTOWFv1(const JexString* password, uint8_t key[16]);

// NTLMv1 responses: LM = DESL(LMOWFv1, server challenge), NT =
// DESL(NTOWFv1, server challenge). Passwords over 14 bytes fail.
bool JexCsWebProxyNtlmGetLMV1Resp(const JexString* password, const uint8_t serverChallenge[8],
                                  uint8_t lm[24], uint8_t nt[24]);

// NTLMv1 with extended session security, with the given client challenge:
// LM = client challenge + 16 zero bytes, NT = DESL(NTOWFv1, first 8 bytes of
// MD5(server challenge + client challenge)).
bool JexCsWebProxyNtlmGetV1ExtendedResp(const JexString* password, const uint8_t serverChallenge[8],
                                        const uint8_t clientChallenge[8], uint8_t lm[24],
                                        uint8_t nt[24]);

// The random source of client challenges; null restores the default
// (JexRandomGetBytes). For tests.
void JexCsWebProxyNtlmSetRandomSource(bool (*source)(void* buffer, JexSizeT count));
}

#endif
