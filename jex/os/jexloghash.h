// Keyed hashing of personal values in log records: an HMAC-SHA1 under a
// random key drawn at first use, so that records can be correlated within
// one run without showing the values. Kept apart from the log core, which
// every lock includes, so that the core does not reach the random module
// or the crypto primitives.
#ifndef JEX_OS_JEXLOGHASH_H
#define JEX_OS_JEXLOGHASH_H

#include "jex/os/jexlog.h"

// out becomes the text itself, or its keyed hash (40 lower-case hex digits,
// stable within one run) while hashing is on (JexLogSetHashMode). The key
// is drawn at the first hash after the log starts and dropped when the log
// stops; while it cannot be drawn, out becomes "(hash unavailable)", never
// the clear text. Returns out, or null when out cannot be assigned.
JexString* JexLogHashString(const char* text, JexString* out);

#endif
