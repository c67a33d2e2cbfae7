/* The hostile XMPP service of the C99 connect tests
 * (hostilexmppserver.py): started per row in a folder of its own, its port
 * and certificate authority read back, its reports read from a pipe. Needs
 * ZELKA_TEST_SOURCE_DIR and the POSIX headers of the including program. */
#ifndef ZELKA_TESTS_CAPI_HOSTILESERVICE_H
#define ZELKA_TESTS_CAPI_HOSTILESERVICE_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Whether the service can run here (python3 and its websockets module);
 * says why not on standard error. */
static int ServiceCanRun(void) {
  if (access("/usr/bin/python3", X_OK) != 0 ||
      system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") != 0) {
    fprintf(stderr, "python3-websockets is not installed\n");
    return 0;
  }
  return 1;
}

/* A folder of the test's own, name.XXXXXX under TMPDIR (else /tmp), for
 * the services' folders; 0 when it cannot be made. */
static int MakeBase(char* base, size_t size, const char* name) {
  snprintf(base, size, "%s/%s.XXXXXX", getenv("TMPDIR") != NULL ? getenv("TMPDIR") : "/tmp", name);
  return mkdtemp(base) != NULL;
}

/* Removes that folder with everything in it. */
static void RemoveBase(const char* base) {
  char command[600];
  snprintf(command, sizeof command, "rm -rf '%s'", base);
  if (system(command) != 0) fprintf(stderr, "could not remove %s\n", base);
}

struct Service {
  pid_t pid;
  FILE* reports;
  char folder[256];
  char authority[16384];
};

/* Whether the service reported a line that begins with start within 30 s;
 * what it reported is kept in seen. */
static int ServiceSaid(struct Service* s, const char* start, char* seen, size_t size) {
  const int fd = fileno(s->reports);
  size_t used = strlen(seen), scanned = 0;
  time_t until = time(NULL) + 30;
  for (;;) {
    struct pollfd polled = {0, POLLIN, 0};
    ssize_t n;
    char* end;
    while ((end = memchr(seen + scanned, '\n', used - scanned)) != NULL) {
      if (strncmp(seen + scanned, start, strlen(start)) == 0) return 1;
      scanned = (size_t)(end - seen) + 1;
    }
    polled.fd = fd;
    if (time(NULL) > until || used + 1 >= size || poll(&polled, 1, 1000) < 0) return 0;
    if (!(polled.revents & (POLLIN | POLLHUP))) continue;
    n = read(fd, seen + used, size - used - 1);
    if (n <= 0) return 0;
    used += (size_t)n;
    seen[used] = '\0';
  }
}

static int StartService(struct Service* s, const char* base, const char* mode) {
  int channel[2];
  char line[128];
  char path[512];
  FILE* ca;
  size_t read;
  int port = 0;
  /* From the main thread: the signal below follows the forking thread. */
  const pid_t parent = getpid();
  snprintf(s->folder, sizeof s->folder, "%s/%s", base, mode);
  if (mkdir(s->folder, 0700) != 0 || pipe(channel) != 0) return 0;
  s->pid = fork();
  if (s->pid == 0) {
    int quiet = open("/dev/null", O_WRONLY);
    /* The service ends with the test, even one that a sanitizer report
     * aborts: it keeps neither the test's output open nor its port. */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    dup2(channel[1], 3);
    dup2(quiet, 1);
    if (getenv("ZELKA_TEST_LOG") == NULL) dup2(quiet, 2);
    execl("/usr/bin/python3", "python3", ZELKA_TEST_SOURCE_DIR "/tests/zelkaclient/hostilexmppserver.py",
          s->folder, mode, (char*)NULL);
    _exit(127);
  }
  close(channel[1]);
  s->reports = fdopen(channel[0], "r");
  if (s->pid < 0 || s->reports == NULL) return 0;
  line[0] = '\0';
  if (!ServiceSaid(s, "port ", line, sizeof line) || sscanf(line, "port %d", &port) != 1)
    return 0;
  snprintf(path, sizeof path, "%s/ca.crt", s->folder);
  ca = fopen(path, "r");
  if (ca == NULL) return 0;
  read = fread(s->authority, 1, sizeof s->authority - 1, ca);
  s->authority[read] = '\0';
  fclose(ca);
  return port;
}

static void StopService(struct Service* s) {
  if (s->pid > 0) {
    kill(s->pid, SIGKILL);
    waitpid(s->pid, NULL, 0);
  }
  if (s->reports != NULL) fclose(s->reports);
  s->pid = -1;
  s->reports = NULL;
}

#endif /* ZELKA_TESTS_CAPI_HOSTILESERVICE_H */
