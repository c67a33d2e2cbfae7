// The benchmark process's own temporary folder: <program>.XXXXXX under
// $TMPDIR (else /tmp), made on first use and named in TMPDIR from then on
// (in the test tree, the folder the test program made for the process),
// so that what the library and the programs a benchmark starts write there
// (the library's default log set too) stays with the process. It goes with
// its content when the process exits, and also when SIGINT, SIGTERM or
// SIGHUP stops it (the signal then ends the process as it would have).
//
//   const std::string id = jexbench::RunFolder() + "/machine-id";
//   const std::string keys = jexbench::MakeFolder("keys");  // "" if it failed
#ifndef BENCH_BENCHFOLDER_H
#define BENCH_BENCHFOLDER_H

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/common/processfolder.h"

namespace jexbench {

namespace benchfolder {

// The folder's path for the signal handler, which may not allocate.
inline char g_path[4096];
inline pid_t g_owner = 0;

// Removes the folder with rm, through calls a signal handler may make,
// then ends the process with the signal.
inline void OnStop(int signal) {
  if (g_owner == getpid()) {
    pid_t child = fork();
    if (child == 0) {
      execl("/bin/rm", "rm", "-rf", "--", g_path, (char*)nullptr);
      _exit(127);
    }
    int status;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

inline void RemoveOnStop(const std::string& path) {
  memcpy(g_path, path.c_str(), path.size() + 1);
  g_owner = getpid();
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action = {};
    action.sa_handler = &OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

struct Folder {
  std::string path;
  bool made = false;
  Folder() {
    const char* base = getenv("TMPDIR");
    // The test program's folder, which it removes at the exit.
    const char* own = JexTestProgramFolder();
    if (own != nullptr && strlen(own) < sizeof g_path) {
      path = own;
      RemoveOnStop(path);
      return;
    }
    std::string pattern = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/" +
                          program_invocation_short_name + ".XXXXXX";
    if (pattern.size() >= sizeof g_path || mkdtemp(pattern.data()) == nullptr) {
      fprintf(stderr, "no temporary folder of the process's own (%s): %s is used\n",
              strerror(errno), base != nullptr && base[0] != 0 ? base : "/tmp");
      path = base != nullptr && base[0] != 0 ? base : "/tmp";
      return;
    }
    path = pattern;
    made = true;
    setenv("TMPDIR", path.c_str(), 1);
    RemoveOnStop(path);
  }
  ~Folder() {
    if (!made || g_owner != getpid()) return;  // a forked child leaves it to its parent
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace benchfolder

inline const std::string& RunFolder() {
  static benchfolder::Folder folder;
  return folder.path;
}

// A new folder <name>.XXXXXX inside the process's own, so that it goes with
// it; empty when it cannot be made.
inline std::string MakeFolder(const char* name) {
  std::string pattern = RunFolder() + "/" + name + ".XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace jexbench

#endif
