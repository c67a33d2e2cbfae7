// The system's sleep and wake-up on Linux: the login manager
// (systemd-logind) announces them on the system bus with its
// PrepareForSleep signal, true before the machine sleeps and false once it
// has woken. A thread of the power facility listens for that signal and
// posts it to the facility as the suspend and resume events.
//
// Only the login manager is heard: the bus is asked for the signal from the
// owner of "org.freedesktop.login1" alone, and every message is checked
// again against that name's current owner, so another client of the bus
// cannot make the sessions drop their connections. Without a system bus
// (a container, a minimal system) the facility runs without this source and
// says so once.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>

#include "jex/os/jexthread.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportalsessionutils.h"

namespace {

constexpr const char* kLoginName = "org.freedesktop.login1";

JexLogCategory BusCategory_() { return JexPortalSessionGetLogCategory(); }

struct BusWatch {
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  int wake = -1;  // eventfd: the stop request
  std::atomic<bool> stopping{false};
  JexThread thread;
  bool threadBuilt = false;
};

BusWatch gWatch;

// Whether the message's sender is the login manager: the current owner of
// its well-known name.
bool FromLoginManager_(sd_bus_message* m) {
  const char* sender = sd_bus_message_get_sender(m);
  if (sender == nullptr) return false;
  sd_bus_creds* creds = nullptr;
  const char* owner = nullptr;
  bool same = false;
  if (sd_bus_get_name_creds(sd_bus_message_get_bus(m), kLoginName, SD_BUS_CREDS_UNIQUE_NAME,
                            &creds) >= 0 &&
      sd_bus_creds_get_unique_name(creds, &owner) >= 0 && owner != nullptr)
    same = strcmp(owner, sender) == 0;
  sd_bus_creds_unref(creds);
  return same;
}

int OnPrepareForSleep_(sd_bus_message* m, void*, sd_bus_error*) {
  if (!FromLoginManager_(m)) {
    JEX_LOG_WARNING(BusCategory_(), "Ignored a sleep announcement from %s: not the login manager",
                    sd_bus_message_get_sender(m) != nullptr ? sd_bus_message_get_sender(m) : "?");
    return 0;
  }
  int start = 0;
  if (sd_bus_message_read(m, "b", &start) < 0) {
    JEX_LOG_WARNING(BusCategory_(), "%s", "Ignored a sleep announcement without its flag");
    return 0;
  }
  const int32_t event = start ? JEX_PORTALSESSION_POWER_Suspend
                              : JEX_PORTALSESSION_POWER_ResumeSuspend;
  if (!JexPortalSessionSystemPowerPost(event))
    JEX_LOG_WARNING(BusCategory_(), "Power event %d could not be queued", (int)event);
  return 0;
}

void* BusThread_(JexThread*, void*) {
  BusWatch* w = &gWatch;
  while (!w->stopping.load()) {
    int r;
    while ((r = sd_bus_process(w->bus, nullptr)) > 0) {
    }
    if (r < 0) {
      JEX_LOG_WARNING(BusCategory_(), "The system bus failed (%s): power events are no longer watched",
                      strerror(-r));
      break;
    }
    struct pollfd fds[2] = {{sd_bus_get_fd(w->bus), (short)sd_bus_get_events(w->bus), 0},
                            {w->wake, POLLIN, 0}};
    // At most a second: the bus's own time-outs (calls in flight) are
    // handled by the next sd_bus_process, and the stop flag is read.
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
  }
  return nullptr;
}

void Close_(BusWatch* w) {
  if (w->slot != nullptr) w->slot = sd_bus_slot_unref(w->slot);
  if (w->bus != nullptr) w->bus = sd_bus_flush_close_unref(w->bus);
  if (w->wake >= 0) close(w->wake);
  w->wake = -1;
}

}  // namespace

bool JexPortalSessionPowerBusStart_(void) {
  BusWatch* w = &gWatch;
  if (w->threadBuilt) return true;
  int r = sd_bus_open_system(&w->bus);
  if (r < 0) {
    w->bus = nullptr;
    JEX_LOG_INFO(BusCategory_(), "No system bus (%s): sleep and wake-up are not watched",
                 strerror(-r));
    return false;
  }
  r = sd_bus_match_signal(w->bus, &w->slot, kLoginName, "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "PrepareForSleep",
                          &OnPrepareForSleep_, nullptr);
  w->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  w->stopping = false;
  if (r < 0 || w->wake < 0 ||
      JexThreadConstruct(&w->thread, "JexPortalSessionSystemPowerBus",
                         JexThreadGetNormalPriority(), nullptr, &BusThread_, nullptr) == nullptr) {
    JEX_LOG_WARNING(BusCategory_(), "%s", "The login manager's sleep signal could not be watched");
    Close_(w);
    return false;
  }
  if (!JexThreadStart(&w->thread)) {
    JexThreadDestruct(&w->thread);
    Close_(w);
    JEX_LOG_WARNING(BusCategory_(), "%s", "The login manager's sleep signal could not be watched");
    return false;
  }
  w->threadBuilt = true;
  JEX_LOG_DEBUG(BusCategory_(), "%s", "Watching the login manager's sleep signal");
  return true;
}

void JexPortalSessionPowerBusStop_(void) {
  BusWatch* w = &gWatch;
  if (!w->threadBuilt) return;
  w->stopping = true;
  const uint64_t one = 1;
  if (write(w->wake, &one, sizeof one) < 0) {
    // The flag is read after every wait of at most a second.
  }
  JexThreadJoin(&w->thread);
  JexThreadDestruct(&w->thread);
  w->threadBuilt = false;
  Close_(w);
}
