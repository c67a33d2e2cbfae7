// The crypto plug-in interface's failure records.
#include "jex/rtp/jexcryptoplugin.h"

#include <stdarg.h>
#include <stdio.h>

// Names failure kinds and fills failure records in place, with no allocation on either path.
const char* JexCryptoFailureKindGetName(JexCryptoFailureKind kind) {
  static const char* const kNames[] = {"unknown",         "handshake-timeout", "cookie-exchange",
                                       "fingerprint-mismatch", "peer-alert", "handshake-error",
                                       "key-setup",       "not-started"};
  // A negative or too large kind falls back to "unknown", so the table must stay in the order of
  // the kind values.
  return kind >= 0 && kind < (JexCryptoFailureKind)(sizeof kNames / sizeof *kNames) ? kNames[kind]
                                                                                   : kNames[0];
}

void JexCryptoFailureSet(JexCryptoFailure* failure, JexCryptoFailureKind kind, uint32_t code,
                         const char* format, ...) {
  failure->kind = kind;
  failure->code = code;
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf cuts long text and still terminates it; only a formatting error leaves empty text.
  if (vsnprintf(failure->text, sizeof failure->text, format, arguments) < 0) failure->text[0] = '\0';
  va_end(arguments);
}
