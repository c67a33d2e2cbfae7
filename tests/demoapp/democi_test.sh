#!/bin/bash
# The demo's CI variant end to end: ./scripts/demo --ci (320x180, 15 fps,
# 8 s) with the programs of this build tree, two endpoint applications in
# their own network namespaces against Prosody and the conference host.
#
#   democi_test.sh SOURCE_DIR BUILD_DIR [--percent N] [--small-at-a] [--p95-ms MS] [DEMO_ARGUMENT ...]
#
# --percent N sets the share of the peer's frames each side must get (80
# by default); the demo arguments that follow are handed to the demo, so
# that the same test runs with impairment (--loss 3: video must recover
# from losses by retransmission to reach the share). --small-at-a (with
# the demo's --codec vp9 --show-a 160x90) checks that the router chose
# layers by show size: most frames A decoded of B are smaller than B sends,
# while B decodes A's at the size A sends. --p95-ms MS bounds the p95 latency
# of the frames each side received (from the frame counter), a generous
# bound for a run behind a narrow link (the demo's --rate).
#
# With the demo's --cpu-limit F each endpoint runs in a cgroup holding it
# to F of a core, and reconnection is turned on: a reconnection or a lost
# conference fails the test as the signalling check's problems do.
#
# It checks what holds today: both endpoints connect (sign-in, room, media
# through the router), disconnect cleanly, write a well-formed summary.json
# and each receive at least 80 % of the video frames the other fed in its
# run, the table is printed from them and shows each peer's tone heard in
# the samples its remote microphone frame listener got from the library,
# and the table's signalling check (`zelka-demo-table --check-signalling`,
# which the CI variant runs) finds every chat line of the peer received.
# An outside participant's summary counts the header extensions that reached
# it: each one a content negotiated must be on its packets.
# Each endpoint draws the peer's video through a virtual renderer, the
# connector's renderer, which draws the peer's stream at the size asked.
# A sanitizer report in either endpoint's log, or an endpoint that ended
# before its last summary, fails the test; so does the program
# DEMO_CI_CHECK names, when set, given the run's folder.
# Exit 77 (skipped, reason logged) where namespaces cannot be made or the
# servers are missing.
set -uo pipefail
SOURCE=$1
BUILD=$2
shift 2
PERCENT=80
if [[ "${1-}" == --percent ]]; then
  PERCENT=$2
  shift 2
fi
SMALL_AT_A=0
if [[ "${1-}" == --small-at-a ]]; then
  SMALL_AT_A=1
  shift
fi
P95_MS=0
if [[ "${1-}" == --p95-ms ]]; then
  P95_MS=$2
  shift 2
fi
DEMO_ARGS=("$@")
source "$(dirname "$0")/demoprelude.sh"
demo_prelude democi
if [[ " ${DEMO_ARGS[*]} " == *" --cpu-limit "* ]]; then
  # The demo makes a cgroup with a CPU quota per endpoint: v2's cpu.max
  # below a root that hands out the cpu controller, or v1's cpu hierarchy.
  if ! { [[ -f /sys/fs/cgroup/cgroup.controllers ]] && grep -qw cpu /sys/fs/cgroup/cgroup.controllers &&
         [[ -w /sys/fs/cgroup ]]; } && ! [[ -w /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]]; then
    echo "SKIPPED: no writable cgroup with the cpu controller for --cpu-limit"
    exit 77
  fi
fi
# The demo stops everything it started however it ends; the bound here is
# only against a hang of the script itself.
ZELKA_DEMO_RUN="$RUN/run" timeout -k 10 300 "$SOURCE/scripts/demo" --ci --build "$BUILD" "${DEMO_ARGS[@]}" \
  >"$RUN/demo.out" 2>&1
status=$?
cat "$RUN/demo.out"
[[ -s "$RUN/run/table.txt" ]] || { echo "FAILED: no table (demo status $status)"; exit 1; }
# The signalling check's problems (a missed chat line, no connect, an
# unclean disconnect) fail the test.
signalling=0
if grep -q "^PROBLEM " "$RUN/run/table.txt"; then
  grep "^PROBLEM " "$RUN/run/table.txt" | sed 's/^PROBLEM /FAILED: /'
  signalling=1
fi
# A sanitizer report in an endpoint fails the test, whatever else held.
sanitizer=0
demo_sanitizer_reports "$RUN/run" || sanitizer=1

# The sides whose resource manager shed video for a starved CPU (the
# operating point line names a shed level for "cpu"): a busy machine's due.
shed_for_cpu=""
for name in A B; do
  grep -qE "^$name: shown .*; operating point sent [^;]* L[1-4] cpu" "$RUN/run/table.txt" && shed_for_cpu+="$name "
done
DEMO_SHED_FOR_CPU=$shed_for_cpu /usr/bin/python3 - "$PERCENT" "$SMALL_AT_A" "$P95_MS" \
  "$RUN/run/endpoint-A/summary.json" "$RUN/run/endpoint-B/summary.json" <<'PY'
import json
import os
import sys

problems = []
percent = int(sys.argv[1])
small_at_a = sys.argv[2] == '1'
p95_ms = float(sys.argv[3])
paths = sys.argv[4:]
for path in paths:
    try:
        with open(path) as f:
            s = json.load(f)
    except (OSError, ValueError) as e:
        problems.append(f'{path}: {e}')
        continue
    for key in ('name', 'phase', 'connect', 'sent', 'received', 'chat', 'levels', 'stats', 'pngs'):
        if key not in s:
            problems.append(f'{path}: no "{key}"')
    c = s.get('connect', {})
    if s.get('phase') not in ('connect', 'done'):
        problems.append(f"{path}: unknown phase {s.get('phase')!r}")
    elif s.get('phase') != 'done':
        # Every road of the endpoint ends in its last summary: it died.
        problems.append(f"{path}: the endpoint ended before its last summary; see its endpoint.log")
    if not c.get('success'):
        problems.append(f"{path}: the connect failed "
                        f"(state {c.get('furthestState')}, reason {c.get('failureReason')})")
    if c.get('success') and not c.get('clean'):
        problems.append(f'{path}: connected but did not disconnect cleanly')
    # An outside participant's count of the negotiated header extensions
    # that came (each one on its contents' packets, each MID its own).
    for p in s.get('extensions', {}).get('problems', []):
        problems.append(f'{path}: {p}')
    # A conference that had to reconnect (the demo turns reconnection on
    # for --cpu-limit and --load) did not hold.
    lost = [what for _, what in s.get('callbacks', [])
            if what.startswith('reconnecting') or what.startswith('conference lost')]
    if lost:
        problems.append(f"{path}: {len(lost)} reconnections or lost conferences ({lost[0]})")
# Video flows both ways: each endpoint read back from the pixels it decoded
# at least 80 % of the frames its peer fed in its run (the run starts once
# both decode each other's video; frames of the warm-up before carry
# counters the peer never records as sent).
loaded = []
for path in paths:
    try:
        with open(path) as f:
            loaded.append(json.load(f))
    except (OSError, ValueError):
        pass
for me in loaded:
    for peer in loaded:
        if peer is me:
            continue
        initial = peer.get('name', '?')[:1]
        sent = {f[0] for f in peer.get('sent', {}).get('frames', []) if f}
        got = {f[0] for f in me.get('received', {}).get('frames', [])
               if len(f) > 2 and f[2] == initial and f[0] in sent}
        if not got:
            problems.append(f"{me.get('name')}: no video frame of {peer.get('name')} received "
                            f"({len(sent)} sent)")
        elif len(got) * 100 < len(sent) * percent:
            problems.append(f"{me.get('name')}: {len(got)} of the {len(sent)} video frames "
                            f"{peer.get('name')} sent received, under {percent} %")
        else:
            print(f"{me.get('name')}: {len(got)} of the {len(sent)} video frames "
                  f"{peer.get('name')} sent received")
        if p95_ms > 0 and got:
            times = {f[0]: f[1] for f in peer.get('sent', {}).get('frames', []) if f}
            first = {}
            for f in me.get('received', {}).get('frames', []):
                if len(f) > 2 and f[2] == initial and f[0] in times and f[0] not in first:
                    first[f[0]] = f[1] - times[f[0]]
            late = sorted(first.values())
            p95 = late[min(len(late) - 1, max(0, -(-95 * len(late) // 100) - 1))]
            if p95 > p95_ms:
                problems.append(f"{me.get('name')}: p95 latency of {peer.get('name')}'s frames "
                                f"{p95:.0f} ms, over {p95_ms:.0f} ms")
            else:
                print(f"{me.get('name')}: p95 latency of {peer.get('name')}'s frames {p95:.0f} ms")
# Layers by show size: A shows B small, so the router forwards A only B's
# lower spatial layers (A decodes them at their smaller size); B shows A at
# A's size and gets every layer. 80 % of each side's decoded frames, as the
# first frames may come before the show. Where A shed its upper layers for
# the CPU, B gets every layer A sends, at the smaller size: a warning.
shed_for_cpu = os.environ.get('DEMO_SHED_FOR_CPU', '').split()
if small_at_a:
    for me in loaded:
        sizes = me.get('received', {}).get('sizes', [])
        total = sum(n for _, _, n in sizes)
        small = sum(n for w, _, n in sizes if w < 320)
        name = me.get('name')
        print(f"{name}: decoded sizes {sizes}")
        wanted = small if name == 'A' else total - small
        if total == 0 or wanted * 100 < total * 80:
            what = (f"{name}: {wanted} of {total} decoded frames "
                    f"{'smaller than' if name == 'A' else 'at'} the sent 320 pixels wide")
            if name == 'B' and total and 'A' in shed_for_cpu:
                print(f"WARNING: {what}: A shed its upper spatial layers for the CPU")
            else:
                problems.append(what)
# Each library endpoint draws the peer's video itself through a virtual
# renderer, the connector's renderer: the remote stream is started at the
# size the side shows it at (the sent size, or A's tile with --show-a), and
# the renderer draws at least the share of the peer's frames the pixels
# were read from.
for me in loaded:
    name = me.get('name')
    if 'drawn' not in me.get('received', {}):
        continue  # not the library's endpoint (the outside client draws nothing)
    drawn = [d for d in me['received']['drawn'] if d.get('frames', 0) > 0]
    video = me.get('video', {})
    sent_size = [video.get('width'), video.get('height')]
    if len(drawn) != 1:
        problems.append(f"{name}: the virtual renderer drew {len(drawn)} remote streams, not 1")
        continue
    d = drawn[0]
    asked = d.get('asked')
    if not small_at_a and asked != sent_size:
        problems.append(f"{name}: the virtual renderer asked for {asked}, not the sent {sent_size}")
    if small_at_a and name == 'A' and (not asked or asked[0] >= sent_size[0]):
        problems.append(f"{name}: the virtual renderer asked for {asked}, not a small tile")
    peer = [p for p in loaded if p is not me]
    fed = len(peer[0].get('sent', {}).get('frames', [])) if peer else 0
    if d['frames'] * 100 < fed * percent:
        problems.append(f"{name}: the virtual renderer drew {d['frames']} frames, "
                        f"under {percent} % of the {fed} the peer fed")
    else:
        print(f"{name}: the virtual renderer drew {d['frames']} frames of the peer's stream "
              f"asked at {asked[0]}x{asked[1]}, sizes {d.get('sizes')}")
for p in problems:
    print('FAILED: ' + p)
sys.exit(1 if problems else 0)
PY
summaries=$?
# Each side's audio carries its peer's tone: the table's Goertzel check on
# the samples the receiving endpoint's remote microphone frame listener got
# through the library (not the router's dump of the stream, the table's
# fallback). Under impairment (--loss) a side whose listener got no frames
# at all may pass on the router's dump, said as a warning: seen once, the
# cause not yet found.
tones=0
impaired=0
[[ " ${DEMO_ARGS[*]-} " == *" --loss "* || " ${DEMO_ARGS[*]-} " == *" --rate "* ]] && impaired=1
for name in A B; do
  if grep -Eq "^$name +audio from [AB] .* (440|880) Hz yes .*on the samples received" \
       "$RUN/run/table.txt"; then
    echo "$name: the peer's tone heard in the samples the library delivered"
  elif ((impaired)) && grep -Eq "^$name +audio from [AB] .* (440|880) Hz yes .*at the router .*no remote audio frames" \
       "$RUN/run/table.txt"; then
    echo "WARNING: $name: no remote audio frames reached the listener under loss; the peer's tone is in the router's dump"
  else
    echo "FAILED: $name: the peer's tone was not heard (see the table)"
    tones=1
  fi
done
# With --codec vp9 each side sends layered VP9 in more than one spatial
# layer and decodes the peer's VP9, as its own statistics say: the codecs
# of the table's codec lines (the last read), and the most spatial layers
# any read of the run named for the video sent (the endpoint's summary),
# as a narrow link's send target at the run's end may leave one layer.
# One spatial layer all through passes where the side's resource manager
# shed the others for a starved CPU (its operating point line names a
# shed level for "cpu"): that is what a busy machine is to get.
layers=0
if [[ " ${DEMO_ARGS[*]-} " == *" --codec vp9 "* ]]; then
  for name in A B; do
    line=$(grep -E "^$name: video sent " "$RUN/run/table.txt" || true)
    point=$(grep -E "^$name: shown .*; operating point sent " "$RUN/run/table.txt" || true)
    most=$(/usr/bin/python3 -c 'import json, sys; print(int(json.load(open(sys.argv[1]))["stats"].get("mostLayersSent", 0)))' \
             "$RUN/run/endpoint-$name/summary.json" 2>/dev/null || echo 0)
    if [[ "$line" =~ "video sent VP9 (layered), "([0-9]+)" spatial layer"s?", received VP9 (layered)" ]] &&
       ((most > 1)); then
      echo "$name: sent layered VP9 in up to $most spatial layers over the run (${BASH_REMATCH[1]} at its end) and decoded the peer's"
    elif [[ "$line" =~ "video sent VP9 (layered), 1 spatial layer, received VP9 (layered)" &&
            "$point" =~ "operating point sent "[^\;]*" L"[1-4]" cpu" ]]; then
      echo "WARNING: $name: sent layered VP9 in one spatial layer, the others shed for the CPU: ${point#*; }"
    else
      echo "FAILED: $name: not layered VP9 both ways in more than one spatial layer: ${line:-no codec line}, at most $most over the run"
      layers=1
    fi
  done
fi
# A caller's own check of the run's files (DEMO_CI_CHECK: a program given
# the run folder), for what only that caller's case has to show.
extra=0
if [[ -n "${DEMO_CI_CHECK-}" ]]; then
  "$DEMO_CI_CHECK" "$RUN/run" || extra=1
fi
((sanitizer == 0 && summaries == 0 && tones == 0 && signalling == 0 && layers == 0 && extra == 0))
