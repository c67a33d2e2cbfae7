// Private to jex/os: the operating-system half of the COM apartment guard,
// with COM's result codes.
#ifndef JEX_OS_JEXCOM_IMPL_H
#define JEX_OS_JEXCOM_IMPL_H

#include "jex/os/jexcom.h"

#define JEX_COM_S_OK ((int32_t)0)
#define JEX_COM_S_FALSE ((int32_t)1)
#define JEX_COM_RPC_E_CHANGED_MODE ((int32_t)0x80010106)
#define JEX_COM_E_INVALIDARG ((int32_t)0x80070057)

// COM initialisation of the calling thread in the given model: S_OK when
// the thread was in no apartment, S_FALSE when it already was in this one
// (another reference is then held), RPC_E_CHANGED_MODE when it is in the
// other one, E_INVALIDARG for an unknown model.
int32_t JexComInitialize_(int32_t mode);
// Drops one reference; the thread leaves its apartment with the last one.
void JexComUninitialize_(void);
// Whether the thread is in an apartment (COM would give a context token).
bool JexComHasContext_(void);

// The apartment record of the calling thread: 0 none, 1 multi-threaded,
// 2 single-threaded, and the number of references held.
int32_t JexComGetApartment_(void);
int32_t JexComGetEntryCount_(void);
// The calling thread's count of guards constructed and not yet destructed.
int32_t JexComGetGuardCount_(void);

#endif
