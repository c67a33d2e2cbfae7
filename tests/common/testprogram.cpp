// Linked into every test program.
//
// A program still running after JEX_TEST_HANG_SECONDS (270 by default, half
// a minute before CTest's time-out of a suite kills it without a word)
// writes the stacks of all its threads to standard error through gdb and
// ends, so that a hang in a parallel run says where it hangs. 0 turns the report off (a debugger
// session, a long benchmark-like run).
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "processfolder.h"

namespace hangreport {
namespace {

void ReportAndEnd(long seconds) {
  fprintf(stderr, "\n*** %s still running after %ld s: the stacks of its threads follow\n",
          program_invocation_short_name, seconds);
  fflush(stderr);
  // gdb writes to this process's standard error; a missing gdb says so.
  const std::string command = "gdb -nx -batch -p " + std::to_string(getpid()) +
                              " -ex 'set pagination off' -ex 'thread apply all bt' 1>&2 2>/dev/null"
                              " </dev/null || echo '*** gdb could not attach' 1>&2";
  if (system(command.c_str()) != 0) fprintf(stderr, "*** the stack report failed\n");
  fflush(stderr);
  _exit(124);
}

struct HangReport {
  HangReport() {
    const char* text = getenv("JEX_TEST_HANG_SECONDS");
    const long seconds = text != nullptr && text[0] != 0 ? strtol(text, nullptr, 10) : 270;
    if (seconds <= 0) return;
    // A thread of its own that only sleeps: it takes no lock a test could
    // hold, and ends with the process.
    std::thread([seconds] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::seconds(1));
      ReportAndEnd(seconds);
    }).detach();
  }
};

HangReport g_hangReport;

}  // namespace
}  // namespace hangreport

namespace processfolder {
namespace {

// Every test process has a temporary folder of its own, made before the
// first case and named to the peers it starts through TMPDIR: what the
// library writes to the temporary folder by default (its log set,
// "ZelkaClient.log" and the rotated files, which test processes running
// side by side rotated under each other), a stock peer's own files (a
// browser's profile, a sound server's socket) and the cases' own folders
// all live below it, and it goes with its content when the process ends.
// A child forked from the process (a death test's) ends without removing
// what its parent still uses.
struct ProcessFolder {
  std::string path;
  pid_t owner = 0;
  ProcessFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/" +
                          program_invocation_short_name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      fprintf(stderr, "*** no folder of its own for the process (%s): the shared one is used\n",
              strerror(errno));
      return;
    }
    path = pattern;
    owner = getpid();
    setenv("TMPDIR", path.c_str(), 1);
    // The cases' helpers take it for the process's folder as it is.
    setenv(kJexTestProcessFolderVariable, path.c_str(), 1);
  }
  ~ProcessFolder() {
    if (owner != getpid()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

ProcessFolder g_processFolder;

}  // namespace
}  // namespace processfolder

namespace resolveroptions {
namespace {

// The tests' name lookups that reach the machine's name server (the ICE
// checks' NAT64 prefix discovery asks for ipv4only.arpa on a host with a
// global IPv6 address) wait for its answer, and a library that stops waits
// for lookups under way. A lookup whose datagram the name server drops
// (several at once are, on some machines) waited glibc's default 5 s
// before it asked again, while a test sat in its tear-down: 1 s is enough
// for a name server on the next hop, and nothing a test checks depends on
// it. Set before any thread looks a name up; RES_OPTIONS given from
// outside wins.
struct ResolverOptions {
  ResolverOptions() { setenv("RES_OPTIONS", "timeout:1 attempts:2", 0); }
};

ResolverOptions g_resolverOptions;

}  // namespace
}  // namespace resolveroptions

namespace cryptomodules {
namespace {

// Debian's libsrtp2 does its crypto through NSS, which opens its software
// token and that token's crypto library (dlopen) on every first start of a
// context and closes them again on the last stop. The library starts and
// stops libsrtp with every start and stop of its own, which most cases of
// the programs that link it do several times: each time the loader mapped
// and relocated both modules again, a third of a start's time under the
// sanitizer. Held open here, from before the first case, they stay loaded
// and the loader only counts the opens; NSS and libsrtp themselves start
// and stop as before. Programs without NSS open nothing.
struct HeldModules {
  HeldModules() {
    if (dlopen("libnss3.so", RTLD_NOW | RTLD_NOLOAD) == nullptr) return;
    for (const char* name : {"libsoftokn3.so", "libfreeblpriv3.so"}) dlopen(name, RTLD_NOW | RTLD_LOCAL);
  }
};

HeldModules g_heldModules;

}  // namespace
}  // namespace cryptomodules

// The leak checker's defaults. glibc's resolver keeps the name servers'
// addresses of a thread's resolver state in blocks it allocates on the first
// query and frees with that state; a thread that looked a name up (the
// ICE checks' NAT64 prefix discovery asks for ipv4only.arpa) can
// leave them behind at exit, where no pointer of ours ever held them.
// Mesa's software rasteriser (the offscreen EGL scenes) leaves a few small
// blocks behind after compiling the display lists of some text glyphs
// (":" and the letters of a shrunk label); it allocates and holds them
// itself. The hook is seen by the sanitizer only when the program exports
// it (the build hides symbols by default).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:__res_context_send\n"
         "leak:swrast_dri.so\n";
}

// The sanitizer's defaults. Its tracking of dynamic thread-local blocks
// (those of the libraries loaded at run time, Mesa's among them) takes any
// block that starts 16 bytes past a page boundary for one an old glibc
// allocated with a header in front, and reads the block's start and size
// from the 16 bytes before it: garbage here, on which the leak check at
// exit crashed ("Tracer caught signal 11") in one program or another, as
// the allocations happened to fall. Without the interception those blocks are plain heap blocks,
// reached through the thread's block vector, so the check still sees what
// they point at. Options from ASAN_OPTIONS come after these and win.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
