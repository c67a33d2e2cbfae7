// The reference of the sign-in benchmarks: a python3-slixmpp script that
// prints "ready" on its result channel, then signs in once for every "go"
// line and prints the seconds that took (or "failed"). Each iteration's
// time is the script's own figure, so the python start-up is left out.
#ifndef BENCH_SLIXMPPSIGNINS_H
#define BENCH_SLIXMPPSIGNINS_H

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "transport/pythonpeer.h"

inline void JexBenchSlixmppSignIns(benchmark::State& state, const char* script, int port) {
  JexTestPythonPeer peer(script, {std::to_string(port)});
  std::string line;
  if (!peer.ReadLine(&line) || line != "ready") {
    state.SkipWithError("python3-slixmpp did not start");
    return;
  }
  for (auto _ : state) {
    peer.WriteLine("go");
    if (!peer.ReadLine(&line) || line == "failed") {
      state.SkipWithError("slixmpp's sign-in failed");
      break;
    }
    state.SetIterationTime(strtod(line.c_str(), nullptr));
  }
}

#endif
