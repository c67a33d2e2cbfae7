/* A plain C99 application that shows its conference in a window of its own
 * (a composite renderer), lets everything go and returns from main: the
 * library's last release stops the window loop with the rest, so the
 * process exits at once. Exit status 77 (skipped) where no renderer can be
 * made on this machine. */
#include <stdint.h>
#include <stdio.h>

#include "ZelkaClient.h"
#include "capi_check.h"

int main(void) {
  uint64_t window = 0x4a0002;
  bool shown;
  JexSharedVoidPtr* connector =
      ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 0);
  CHECK(connector != NULL);
  if (connector == NULL) return 1;
  shown = ZelkaConnectorAssignViewToCompositeRendererNative(connector, &window,
                                                            ZELKA_CONNECTORVIEWSTYLE_Default, 4);
  if (shown) CHECK(ZelkaConnectorShowViewAtNative(connector, &window, 0, 0, 320, 180));
  ZelkaConnectorDestructNative(connector);
  if (!shown) {
    fprintf(stderr, "no renderer can be made here (no surfaceless OpenGL context)\n");
    return 77;
  }
  return failures == 0 ? 0 : 1;
}
