// A peer process running Debian's libsrtp2 with its own built-in ciphers
// (the cipher replacement of the plug-in module is process-wide, so the
// stock library runs here, in a process of its own).
//
//   srtpstockpeer <suite> <key hex> <protect|unprotect> <in file> <out file>
//
// suite: 0..9 in the order aes_cm_128_hmac_sha1_80, _32, aes_cm_256_hmac_sha1_80,
// _32, aes_gcm_128_8, _16, aes_gcm_256_8, _16, aes_gcm_128_8_only_auth,
// aes_gcm_256_8_only_auth. The in file holds records
// {uint32 kind (0 RTP, 1 RTCP); uint32 length; bytes}; the out file gets
// {int32 status; uint32 length; bytes} per record. It writes nothing else.
#include <srtp2/srtp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

static void SetSuite(int suite, srtp_crypto_policy_t* p) {
  switch (suite) {
    case 0: srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p); break;
    case 1: srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(p); break;
    case 2: srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(p); break;
    case 3: srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(p); break;
    case 4: srtp_crypto_policy_set_aes_gcm_128_8_auth(p); break;
    case 5: srtp_crypto_policy_set_aes_gcm_128_16_auth(p); break;
    case 6: srtp_crypto_policy_set_aes_gcm_256_8_auth(p); break;
    case 8: srtp_crypto_policy_set_aes_gcm_128_8_only_auth(p); break;
    case 9: srtp_crypto_policy_set_aes_gcm_256_8_only_auth(p); break;
    default: srtp_crypto_policy_set_aes_gcm_256_16_auth(p); break;
  }
}

int main(int argc, char** argv) {
  if (argc != 6 || srtp_init() != srtp_err_status_ok) return 2;
  int suite = atoi(argv[1]);
  std::vector<unsigned char> key;
  for (const char* h = argv[2]; h[0] != 0 && h[1] != 0; h += 2) {
    char b[3] = {h[0], h[1], 0};
    key.push_back((unsigned char)strtoul(b, nullptr, 16));
  }
  bool protect = strcmp(argv[3], "protect") == 0;
  srtp_policy_t policy;
  memset(&policy, 0, sizeof(policy));
  SetSuite(suite, &policy.rtp);
  SetSuite(suite, &policy.rtcp);
  policy.ssrc.type = protect ? ssrc_any_outbound : ssrc_any_inbound;
  policy.key = key.data();
  policy.window_size = 1024;
  policy.allow_repeat_tx = protect ? 1 : 0;
  srtp_t session;
  if (srtp_create(&session, &policy) != srtp_err_status_ok) return 3;
  FILE* in = fopen(argv[4], "rb");
  FILE* out = fopen(argv[5], "wb");
  if (in == nullptr || out == nullptr) return 4;
  uint32_t head[2];
  while (fread(head, sizeof(head), 1, in) == 1) {
    std::vector<unsigned char> packet(head[1] + 200);
    if (head[1] > 0 && fread(packet.data(), 1, head[1], in) != head[1]) return 5;
    int n = (int)head[1];
    srtp_err_status_t st;
    if (protect)
      st = head[0] == 1 ? srtp_protect_rtcp(session, packet.data(), &n)
                        : srtp_protect(session, packet.data(), &n);
    else
      st = head[0] == 1 ? srtp_unprotect_rtcp(session, packet.data(), &n)
                        : srtp_unprotect(session, packet.data(), &n);
    int32_t status = (int32_t)st;
    uint32_t length = st == srtp_err_status_ok ? (uint32_t)n : 0;
    fwrite(&status, 4, 1, out);
    fwrite(&length, 4, 1, out);
    fwrite(packet.data(), 1, length, out);
  }
  fclose(in);
  fclose(out);
  srtp_dealloc(session);
  srtp_shutdown();
  return 0;
}
