// What the service is told about this client, as plain values: the
// installation's endpoint id, the TURN server text handed to users, and the
// product information lists.
#ifndef JEX_ZELKACLIENT_CORE_ZELKAIDENTITY_H
#define JEX_ZELKACLIENT_CORE_ZELKAIDENTITY_H

#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/utils/jexvectorstring.h"

// The endpoint id of this installation: HMAC-SHA-256 of the machine id
// (/etc/machine-id) under a fixed label of the library, as 64 lower-case
// hex digits. The same on every start of the installation; nothing is
// stored, and the machine id itself never leaves the process. False
// (logged, `out` unchanged) when the machine id cannot be read or is empty.
bool ZelkaIdentityMakeEndpointId(JexString* out);
// Tests: the file read instead of /etc/machine-id (null: the default).
void ZelkaIdentitySetMachineIdPath_(const char* path);

// TURN base transports.
#define ZELKA_TURN_BASETRANSPORT_TLS 0
#define ZELKA_TURN_BASETRANSPORT_TCP 1
#define ZELKA_TURN_BASETRANSPORT_UDP 2

// "turns:" for TLS, "turn:" otherwise; "<address>:<port>?transport=udp"
// for UDP, "tcp" otherwise; "&usr=" and "&pwd=" when given, both
// percent-encoded so that a "&" or "=" in them cannot change the query. The
// text carries the password: it is never logged. `out` is constructed here;
// false (out empty) when it cannot be built.
bool ZelkaTurnUriBuild(JexString* out, const char* address, uint32_t port, const char* user,
                       const char* password, int32_t baseTransport, JexAllocator* allocator);

// Product information. SetProductInfo replaces `info` by copies of the
// given entries (an entry that cannot be copied is dropped) and adds
// {"ApplicationOS", "<os name> <os version>"} when none is given; it
// replaces `features` by copies of the given ones and appends
// {"LectureMode", "Enable"} when none is named "LectureMode".
void ZelkaProductInfoSet(JexVector<JexStringPair>* info, JexVector<JexStringPair>* features,
                         const JexVector<JexStringPair>* givenInfo,
                         const JexVector<JexStringPair>* givenFeatures, JexAllocator* allocator);
// Appends the default "ApplicationOS" entry; false when it cannot be stored.
bool ZelkaProductInfoAddDefaultOs(JexVector<JexStringPair>* info, JexAllocator* allocator);
// The value of the entry with that name, or null.
const JexString* ZelkaProductInfoFind(const JexVector<JexStringPair>* info, const char* name);

#endif
