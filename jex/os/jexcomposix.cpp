// The COM apartment where there is no COM: a per-thread record that gives
// the answers COM's initialisation would give.
#include "jex/os/jexcom_impl.h"

namespace {
// Keeps one apartment and an entry count for each thread and answers with COM's result codes. The
// first initialisation sets the apartment, later ones in the same model raise the count, and the
// uninitialise that brings the count to zero clears the apartment again.
enum Apartment : int32_t { kNone = 0, kMultiThreaded = 1, kSingleThreaded = 2 };
struct ApartmentRecord {
  int32_t apartment;
  int32_t entries;
};
}  // namespace

static thread_local ApartmentRecord t_apartment;

int32_t JexComInitialize_(int32_t mode) {
  int32_t wanted;
  if (mode == JEX_COMMODE_Single) {
    wanted = kSingleThreaded;
  } else if (mode == JEX_COMMODE_Multi) {
    wanted = kMultiThreaded;
  } else {
    return JEX_COM_E_INVALIDARG;
  }
  if (t_apartment.apartment == kNone) {
    t_apartment.apartment = wanted;
    t_apartment.entries = 1;
    return JEX_COM_S_OK;
  }
  // A refused model leaves the count alone, so the caller owes no uninitialise.
  if (t_apartment.apartment != wanted) return JEX_COM_RPC_E_CHANGED_MODE;
  ++t_apartment.entries;
  return JEX_COM_S_FALSE;
}

void JexComUninitialize_(void) {
  if (t_apartment.entries == 0) return;
  if (--t_apartment.entries == 0) t_apartment.apartment = kNone;
}

bool JexComHasContext_(void) { return t_apartment.apartment != kNone; }

int32_t JexComGetApartment_(void) { return t_apartment.apartment; }

int32_t JexComGetEntryCount_(void) { return t_apartment.entries; }
