// Device-kind rows a test installs in place of the library's, and puts
// back. The library installs each kind's row once per process, so a suite
// that left a kind without its row would leave every later suite of the
// same process without it (a null id, a refused registration).
#ifndef TESTS_COMMON_DEVICEKINDS_H
#define TESTS_COMMON_DEVICEKINDS_H

#include <stdint.h>

#include "jex/zelkaclient/devices/zelkadevice.h"

struct JexTestSavedDeviceKind {
  bool replaced = false;
  const ZelkaDeviceKindOps* row = nullptr;
};

inline JexTestSavedDeviceKind* JexTestSavedDeviceKindOf(int32_t type) {
  static JexTestSavedDeviceKind saved[ZELKA_DEVICETYPE_COUNT];
  return type >= 0 && type < ZELKA_DEVICETYPE_COUNT ? &saved[type] : nullptr;
}

// Installs `row` (null: none) for the type; the first replacement keeps the
// row it found, until JexTestRestoreDeviceKind puts it back.
inline void JexTestReplaceDeviceKind(int32_t type, const ZelkaDeviceKindOps* row) {
  JexTestSavedDeviceKind* saved = JexTestSavedDeviceKindOf(type);
  if (saved != nullptr && !saved->replaced) {
    saved->row = ZelkaDeviceKind_(type);
    saved->replaced = true;
  }
  ZelkaDeviceRegisterKind_(type, row);
}

inline void JexTestRestoreDeviceKind(int32_t type) {
  JexTestSavedDeviceKind* saved = JexTestSavedDeviceKindOf(type);
  if (saved == nullptr || !saved->replaced) return;
  ZelkaDeviceRegisterKind_(type, saved->row);
  saved->replaced = false;
}

#endif
