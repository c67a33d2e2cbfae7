// libFuzzer target: arbitrary bytes received as an EMCP message, then read
// with every getter (each refuses what is not its kind).
#include <stddef.h>
#include <stdint.h>

#include "jex/conferenceserver/emcp/jexcsemcp.h"

namespace emcpreceive_fuzz {

namespace {
// Builds one message from the input, calls the getters on it whatever its kind, and destroys it at
// the end. Strings and numbers from getters that succeed go through Touch and Sink into a volatile
// total. A message that cannot be constructed ends the input early, before any getter or the
// destructor runs.
volatile size_t g_sink;
// Keeps what was read, so that no read is optimised away.
void Sink(size_t v) { g_sink = g_sink + v; }
void Touch(const JexString* s) {
  if (s != nullptr) Sink(JexStringGetLength(s));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexCsEmcpInitialize();
  if (!started) return 0;
  JexCsEmcpMessage m;
  if (JexCsEmcpMessageConstruct(&m, reinterpret_cast<const char*>(data), size) == nullptr) return 0;
  // These outputs are shared by the getters and start uninitialised, so each is read only after
  // the getter that fills it has returned true. Otherwise a value left by an earlier getter could
  // be read as this one's.
  const JexString *a, *b, *c, *d, *e, *f, *g;
  bool flag;
  uint32_t n;
  int32_t i;
  if (JexCsEmcpMessageGetBaseInfo(&m, &a, &b, &n, &i)) Touch(a), Touch(b);
  if (JexCsEmcpMessageGetCommandConnect(&m, &a)) Touch(a);
  if (JexCsEmcpMessageGetCommandJoinConf(&m, &a, &b, &flag, &c, &d, &e, &f)) Touch(a), Touch(d), Touch(e), Touch(f);
  if (JexCsEmcpMessageGetCommandStartRing(&m, &a, &n, &b)) Touch(a), Touch(b);
  if (JexCsEmcpMessageGetCommandStartAlert(&m, &a, &b)) Touch(a), Touch(b);
  if (JexCsEmcpMessageGetCommandStopAlert(&m, &n)) Sink(n);
  if (JexCsEmcpMessageGetCommandAppMsg(&m, &a)) Touch(a);
  if (JexCsEmcpMessageGetCommandReset(&m, &n)) Sink(n);
  // These getters take only the message and have no outputs to read, so their results themselves
  // are summed into the sink.
  Sink(JexCsEmcpMessageGetCommandStartUpdates(&m) + JexCsEmcpMessageGetCommandLeaveConf(&m) +
       JexCsEmcpMessageGetCommandStopRing(&m) + JexCsEmcpMessageGetCommandEndpointStatus(&m) +
       JexCsEmcpMessageGetAcknowledgementExit(&m) + JexCsEmcpMessageGetAcknowledgementConnCheck(&m));
  if (JexCsEmcpMessageGetAcknowledgementJoin(&m, &i, &a, &b, &g)) Touch(a), Touch(b), Touch(g);
  if (JexCsEmcpMessageGetAcknowledgementHeartbeat(&m, &i)) Sink(i);
  if (JexCsEmcpMessageGetAcknowledgementEndpointChanged(&m, &i)) Sink(i);
  if (JexCsEmcpMessageGetAcknowledgementAppEvent(&m, &i)) Sink(i);
  JexCsEmcpMessageDestruct(&m);
  return 0;
}

}  // namespace emcpreceive_fuzz
