// The tenant's settings as a login delivers them (a flat list of name and
// value texts), turned into the ZelkaTenantCapabilities record handed to
// the application and into the few settings the user keeps for its own
// codec and media decisions.
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERTENANT_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERTENANT_H

#include "jex/utils/jexstringpair.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

// The tenant settings the user keeps (its defaults before any login).
struct ZelkaUserTenantSettings {
  bool opusEnabled;    // "OpusAudio"; true
  bool sdk220Enabled;  // "SDK220"; true
  bool sdk240Enabled;  // "SDK240"; false
  int32_t mediaAudio;  // "mediaAudio", "mediaVideo", "mediaData"; -1
  int32_t mediaVideo;
  int32_t mediaData;
};

// The settings of a user that has not logged in.
void ZelkaUserTenantSettingsConstructDefault(ZelkaUserTenantSettings* settings);

// Fills a default-constructed record and the user's settings from the
// tenant properties, in their order:
// - a name starting with the prefix "EndpointBehavior\." (18 characters,
//   the backslash included) adds (rest of the name, value) to endpointBehavior;
// - a name of the table (exact, case-sensitive) sets its field: a flag is
//   true exactly for the value "enabled", a number is the value's leading
//   signed decimal digits (none: 0) and leaves the field as it was when it
//   does not fit the field's 32 bits;
// - "result1".."result5", "ip1".."ip5", "time1".."time5" are collected; the
//   login attempts are then 1 .. (count collected) / 3, each from the three
//   names with its number, an absent one giving an empty text;
// - every other name is ignored.
// Returns false when a text or list could not be stored (logged); what was
// filled stays.
bool ZelkaUserTenantFill(ZelkaTenantCapabilities* capabilities, ZelkaUserTenantSettings* settings,
                         const JexVector<JexStringPair>* properties);

// The leading signed decimal number of text as a 64-bit value: optional
// blanks, an optional sign, digits up to the first other character (none:
// 0). *fits is false when the digits exceed the 64-bit range.
int64_t ZelkaUserTenantReadNumber(const char* text, bool* fits);

#endif
