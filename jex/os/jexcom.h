// The COM apartment guard: checks that the calling thread is in the
// expected COM apartment while guarded work runs, and enters and leaves the
// apartment for the framework's own threads.
//
// Where COM does not exist the apartment is a per-thread record kept by the
// framework (none, multi-threaded or single-threaded, with an entry count)
// that answers exactly as COM's initialisation would.
#ifndef JEX_OS_JEXCOM_H
#define JEX_OS_JEXCOM_H

#include "jex/os/jextypes.h"

typedef enum JexComMode {
  JEX_COMMODE_Single = 0,  // apartment-threaded
  JEX_COMMODE_Multi = 1,   // multi-threaded
  JEX_COMMODE_Any = 2      // whatever apartment the thread is in
} JexComMode;

// The environment variable naming the expected apartment: unset means
// multi, "single" single, "any" any (exact, case-sensitive); other values
// make JexComGuardConstruct fail.
#define ZELKA_COM_MODE "ZELKA_COM_MODE"

// Initialises COM on the calling thread in the single (0) or multi (1)
// model. True on success or when the thread already was in this model.
bool JexComEnter(JexComMode mode);
// Uninitialises COM once on the calling thread.
void JexComLeave(void);
// Whether the calling thread is in any COM apartment.
bool JexComIsInitialized(void);

struct JexComGuard {
  bool noUninitialize;  // true for mode any: the guard holds no COM reference
};

// Mode from ZELKA_COM_MODE, then as JexComGuardConstructWithMode.
JexComGuard* JexComGuardConstruct(JexComGuard* guard);
// Null, with the thread's COM state unchanged, unless the thread is already
// in the apartment the mode asks for. Guards nest and are destructed on the
// thread that constructed them.
JexComGuard* JexComGuardConstructWithMode(JexComGuard* guard, JexComMode mode);
void JexComGuardDestruct(JexComGuard* guard);

#endif
