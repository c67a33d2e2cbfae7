// The user's media choices that need no service: which offered codec the
// user picks when the framework asks, and the port range its candidates
// use. The descriptions themselves are built by the user over these.
#ifndef JEX_ZELKACLIENT_ZELKAUSERMEDIA_H
#define JEX_ZELKACLIENT_ZELKAUSERMEDIA_H

#include "jex/os/jexsharedptr.h"
#include "jex/os/jextypes.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// The preferred audio codec names the "preferredAudioCodec" option may
// hold; any other text (or none) means no preference.
bool ZelkaUserIsPreferredAudioName(const char* name);

// The index of the codec to use among the offered codec handles, in one
// walk in their order: the first whose encoding name is "preVP9" (any case)
// or, when preferredAudio is one of the preferred names, whose description
// ("<carried> red" for a red codec carrying formats, else its name) equals
// it exactly; when none is, 0. An empty offer gives 0. *matchedPreferred (may
// be null) tells whether the preferred name chose it.
int32_t ZelkaUserSelectCodecIndex(const JexVector<JexSharedPtr>* offered,
                                  const char* preferredAudio, bool* matchedPreferred);

// The media port range of a room's candidates: the room's configured range
// when it has one, else low 50000 and high -1. Both go on the wire as
// 16-bit values (-1 becomes 65535).
struct ZelkaUserPortRange {
  uint16_t low;
  uint16_t high;
};
ZelkaUserPortRange ZelkaUserMediaPortRange(bool configured, int32_t low, int32_t high);

#endif
