// A libnice agent in C for the ICE tests, built by the test with
// pkg-config. Lines: it reads "controlling" or "controlled", gathers on
// 127.0.0.1 and prints "cred <ufrag> <password>", one "cand <foundation>
// <priority> <ip> <port>" per candidate and "end"; it then reads the same
// from the test ("cand" lines may add "<type> <related ip> <related
// port>"), checks, prints "connected" or "failed", and echoes every
// datagram as "echo:<payload>" until it receives "bye".
#ifndef TESTS_ICE_NICEPEER_H
#define TESTS_ICE_NICEPEER_H

#include <ifaddrs.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <string>

#include "common/tempfolder.h"

// A libnice agent in C, built by the test with pkg-config; the same
// protocol as the aioice peer.
inline const char* kLibnicePeer = R"(
#include <agent.h>
#include <stdio.h>
#include <string.h>

static GMainLoop* loop;
static FILE* results; /* descriptor 3: what the test reads */
static volatile int gathered = 0, ready = 0;

static void Received(NiceAgent* agent, guint stream, guint component, guint length, gchar* bytes, gpointer data) {
  char reply[1600];
  int n = snprintf(reply, sizeof reply, "echo:%.*s", (int)length, bytes);
  nice_agent_send(agent, stream, component, (guint)n, reply);
  if (length == 3 && memcmp(bytes, "bye", 3) == 0) g_main_loop_quit(loop);
}
static void Gathered(NiceAgent* agent, guint stream, gpointer data) { gathered = 1; }
static void Changed(NiceAgent* agent, guint stream, guint component, guint state, gpointer data) {
  if (state == NICE_COMPONENT_STATE_READY) ready = 1;
}
static gpointer Run(gpointer data) {
  g_main_loop_run(loop);
  return NULL;
}

int main(void) {
  results = fdopen(3, "w");
  if (results == NULL) return 2;
  char line[512];
  if (!fgets(line, sizeof line, stdin)) return 1;
  gboolean controlling = strncmp(line, "controlling", 11) == 0;
  GMainContext* context = g_main_context_new();
  loop = g_main_loop_new(context, FALSE);
  NiceAgent* agent = nice_agent_new(context, NICE_COMPATIBILITY_RFC5245);
  g_object_set(agent, "controlling-mode", controlling, "ice-tcp", FALSE, NULL);
  NiceAddress address;
  nice_address_init(&address);
  nice_address_set_from_string(&address, "127.0.0.1");
  nice_agent_add_local_address(agent, &address);
  g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(Gathered), NULL);
  g_signal_connect(agent, "component-state-changed", G_CALLBACK(Changed), NULL);
  guint stream = nice_agent_add_stream(agent, 1);
  nice_agent_attach_recv(agent, stream, 1, context, Received, NULL);
  g_thread_new("loop", Run, NULL);
  nice_agent_gather_candidates(agent, stream);
  for (int i = 0; i < 2000 && !gathered; ++i) g_usleep(10000);
  gchar *ufrag = NULL, *password = NULL;
  nice_agent_get_local_credentials(agent, stream, &ufrag, &password);
  fprintf(results, "cred %s %s\n", ufrag, password);
  GSList* locals = nice_agent_get_local_candidates(agent, stream, 1);
  for (GSList* i = locals; i != NULL; i = i->next) {
    NiceCandidate* c = i->data;
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&c->addr, ip);
    fprintf(results, "cand %s %u %s %u\n", c->foundation, c->priority, ip, nice_address_get_port(&c->addr));
  }
  fprintf(results, "end\n");
  fflush(results);
  char u[128], p[128];
  if (!fgets(line, sizeof line, stdin) || sscanf(line, "cred %127s %127s", u, p) != 2) return 1;
  nice_agent_set_remote_credentials(agent, stream, u, p);
  GSList* remotes = NULL;
  while (fgets(line, sizeof line, stdin) != NULL && strncmp(line, "end", 3) != 0) {
    char sdp[512], foundation[64], host[64], type[16] = "host", related[64] = "";
    unsigned priority, port, relatedPort = 0;
    int n = sscanf(line, "cand %63s %u %63s %u %15s %63s %u", foundation, &priority, host, &port,
                   type, related, &relatedPort);
    if (n != 4 && n != 7) continue;
    if (n == 7)
      snprintf(sdp, sizeof sdp, "a=candidate:%s 1 UDP %u %s %u typ %s raddr %s rport %u", foundation,
               priority, host, port, type, related, relatedPort);
    else
      snprintf(sdp, sizeof sdp, "a=candidate:%s 1 UDP %u %s %u typ host", foundation, priority, host,
               port);
    NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(agent, stream, sdp);
    if (c != NULL) remotes = g_slist_append(remotes, c);
  }
  nice_agent_set_remote_candidates(agent, stream, 1, remotes);
  for (int i = 0; i < 2000 && !ready; ++i) g_usleep(10000);
  fprintf(results, ready ? "connected\n" : "failed\n");
  fflush(results);
  for (int i = 0; i < 3000 && g_main_loop_is_running(loop); ++i) g_usleep(10000);
  return 0;
}
)";

// Builds the libnice peer in the process's temporary folder; empty when
// libnice's development files (or a compiler) are missing.
inline std::string BuildLibnicePeer() {
  if (system("pkg-config --exists nice") != 0) return "";
  std::string source = JexTestTempPath("nicepeer.c"), binary = JexTestTempPath("nicepeer");
  FILE* f = fopen(source.c_str(), "w");
  if (f == nullptr) return "";
  fputs(kLibnicePeer, f);
  fclose(f);
  std::string command = "cc -o " + binary + " " + source +
                        " $(pkg-config --cflags --libs nice) >/dev/null 2>&1";
  return system(command.c_str()) == 0 ? binary : "";
}

// Stock libnice numbers a candidate's local preference by its base
// address's place in the machine's address list, loopback after every
// other address, and aborts (an assertion, NICE_CANDIDATE_MAX_LOCAL_ADDRESSES
// is 64) where that place is 64 or more: on a machine with that many links
// up, such as other runs' network-namespace links, the peer on 127.0.0.1
// dies before it gathers. Empty where the peer can run; else why not, with
// room left for links that come up while the test runs.
inline std::string LibnicePeerCannotRun() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  int before = 0;
  for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0 ||
        (i->ifa_flags & IFF_RUNNING) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    if (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6) ++before;
  }
  freeifaddrs(list);
  if (before <= 48) return "";
  return "this machine has " + std::to_string(before) +
         " addresses up besides loopback; stock libnice aborts where 64 or more come before 127.0.0.1";
}

#endif
