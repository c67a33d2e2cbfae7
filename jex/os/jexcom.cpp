// The COM apartment guard and the framework threads' apartment entry.
#include "jex/os/jexcom.h"

#include <stdlib.h>
#include <string.h>

#include "jex/os/jexcom_impl.h"
#include "jex/os/jexthread_impl.h"

// Checks a thread's COM apartment by initialising it and reading the result code, so a guard that
// finds the expected apartment ends up holding one more reference to it. JexComEnter and
// JexComLeave take and drop a reference for a thread that owns its apartment, while a guard
// refuses to bring one into being. Guards also raise a per-thread count, which lets a surplus
// destruct be refused and a leave with guards outstanding be logged. All of this acts on the
// calling thread alone.
static thread_local int32_t t_guardCount;

int32_t JexComGetGuardCount_(void) { return t_guardCount; }

// Anything but single reads as multi-threaded; ConstructInApartment_ is called with just those two
// modes.
static const char* ModelName_(JexComMode mode) {
  return mode == JEX_COMMODE_Single ? "COINIT_APARTMENTTHREADED" : "COINIT_MULTITHREADED";
}

bool JexComEnter(JexComMode mode) {
  int32_t result = JexComInitialize_(mode);
  // Both codes mean that a reference was taken, so each true return needs its own JexComLeave; a
  // false return needs none.
  if (result == JEX_COM_S_OK || result == JEX_COM_S_FALSE) return true;
  if (result == JEX_COM_RPC_E_CHANGED_MODE) {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(),
                  "The current thread is already initialized to a different COM apartment "
                  "mode.  See CoInitializeEx in Microsoft's COM Reference Guide for details.");
  } else {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(),
                  "Failed to initialize the current thread's COM apartment mode (error=%u).",
                  (unsigned)result);
  }
  return false;
}

void JexComLeave(void) {
  // The reference is dropped even with guards outstanding; their count only decides whether the
  // error is logged.
  JexComUninitialize_();
  if (t_guardCount != 0) {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(),
                  "JexComLeave executed with %d JexComGuard's still outstanding (missing "
                  "JexComGuardDestruct calls?).",
                  t_guardCount);
  }
}

bool JexComIsInitialized(void) { return JexComHasContext_(); }

// Single and multi: the thread must already be in that apartment; the
// initialisation then only adds the reference the guard holds.
static bool ConstructInApartment_(JexComMode mode) {
  // Initialising doubles as the test. In a matching apartment with one entry, S_FALSE leaves two,
  // and the guard's destruct brings it back to one. A different apartment adds no reference, so
  // that branch has nothing to undo.
  int32_t result = JexComInitialize_(mode);
  if (result == JEX_COM_S_FALSE) return true;
  if (result == JEX_COM_S_OK) {
    // The thread was in no apartment: leave it as it was.
    JexComUninitialize_();
    JEX_LOG_ERROR(JexThreadGetLogCategory_(),
                  "The current thread is not initialized to a COM apartment mode.  The thread's "
                  "COM apartment mode must be initialized to %s.  See CoInitializeEx in "
                  "Microsoft's COM Reference Guide for details.",
                  ModelName_(mode));
  } else if (result == JEX_COM_RPC_E_CHANGED_MODE) {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(),
                  "The current thread is initialized to the wrong COM apartment mode.  Change "
                  "the thread's COM apartment mode to %s.  See CoInitializeEx in Microsoft's "
                  "COM Reference Guide for details.",
                  ModelName_(mode));
  } else {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(),
                  "Failed to initialize the current thread's COM apartment mode (error=%u).",
                  (unsigned)result);
  }
  return false;
}

static bool JexComGuardConstructSingle(void) { return ConstructInApartment_(JEX_COMMODE_Single); }

static bool JexComGuardConstructMulti(void) { return ConstructInApartment_(JEX_COMMODE_Multi); }

static bool JexComGuardConstructAny(void) {
  // Asks without initialising, so no reference is taken and the guard must not drop one later.
  if (JexComHasContext_()) return true;
  JEX_LOG_ERROR(JexThreadGetLogCategory_(),
                "The current thread is not initialized to a COM apartment mode. See "
                "CoInitializeEx in Microsoft's COM Reference Guide for details.");
  return false;
}

JexComGuard* JexComGuardConstructWithMode(JexComGuard* guard, JexComMode mode) {
  if (guard == nullptr) return nullptr;
  // Records for the destruct whether a reference is owed; it is written even when the construct
  // then fails.
  guard->noUninitialize = mode == JEX_COMMODE_Any;
  bool entered;
  switch (mode) {
    case JEX_COMMODE_Single:
      entered = JexComGuardConstructSingle();
      break;
    case JEX_COMMODE_Multi:
      entered = JexComGuardConstructMulti();
      break;
    case JEX_COMMODE_Any:
      entered = JexComGuardConstructAny();
      break;
    default:
      JEX_LOG_ERROR(JexThreadGetLogCategory_(), "Unknown COM apartment mode %d", (int)mode);
      entered = false;
      break;
  }
  if (!entered) return nullptr;
  // Guards of mode any are counted too, though they hold no reference.
  ++t_guardCount;
  return guard;
}

JexComGuard* JexComGuardConstruct(JexComGuard* guard) {
  const char* value = getenv(ZELKA_COM_MODE);
  JexComMode mode;
  if (value == nullptr) {
    mode = JEX_COMMODE_Multi;
  } else if (strcmp(value, "single") == 0) {
    mode = JEX_COMMODE_Single;
  } else if (strcmp(value, "any") == 0) {
    mode = JEX_COMMODE_Any;
  } else {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(), "%s has the unknown value \"%s\"", ZELKA_COM_MODE,
                  value);
    return nullptr;
  }
  return JexComGuardConstructWithMode(guard, mode);
}

// A destruct without a matching construct holds no COM reference, so it
// drops none: it would otherwise take the thread out of an apartment that
// its owner entered.
void JexComGuardDestruct(JexComGuard* guard) {
  if (guard == nullptr) return;
  // The count belongs to the thread, so a guard destructed on another thread that has none of its
  // own ends here.
  if (t_guardCount == 0) {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(),
                  "The current thread called JexComGuardDestruct more times than "
                  "JexComGuardConstruct[WithMode].");
    return;
  }
  if (!guard->noUninitialize) JexComUninitialize_();
  --t_guardCount;
}
