#!/bin/bash
# One cell of the demo's sweep end to end: ./scripts/demo --sweep at 5 %
# UDP loss each way on each leg and no delay, in the CI variant (320x180,
# 15 fps, a few seconds), with the programs of this build tree and the two
# python3-aiortc peers beside them, each in network namespaces of its own.
# With "chromium" the pair beside the library's endpoints is the two
# headless Chromium endpoints (demo/tools/zelka-demo-chromium-pair) instead.
#
#   demosweep_test.sh SOURCE_DIR BUILD_DIR [chromium]
#
# It checks that the sweep's table is produced as text, markdown and JSON
# with both rows of the cell (the library's VP8 and the pair), each with its
# frames and the relays' counts, and that the pair's receivers decoded at
# least half of the frames their senders sent (a generous bound: aiortc and
# Chromium keep nearly all of them at this loss); the Chromium row also
# has both streams and each browser's CPU. The library's row has no frame
# bound here: that belongs to the media engine's own tests.
# Exit 77 (skipped, reason logged) where namespaces cannot be made or a
# server, program or module is missing.
set -uo pipefail
SOURCE=$1
BUILD=$2
PAIR=${3:-aiortc}
skip() { echo "SKIPPED: $*"; exit 77; }

((EUID == 0)) || skip "namespaces need root"
command -v ip >/dev/null || skip "iproute2 is missing"
command -v prosody >/dev/null || skip "prosody is missing"
[[ -c /dev/net/tun ]] || skip "no /dev/net/tun for the demo's relays"
if [[ $PAIR == chromium ]]; then
  why=$(/usr/bin/python3 "$SOURCE/demo/tools/zelka-demo-chromium-pair" check 2>&1) ||
    skip "the Chromium pair cannot run here: $why"
  STACK=chromium-vp8 LABEL='Chromium pair, VP8' PAIR_ARGS=(--sweep-no-aiortc --sweep-no-webrtcbin)
else
  /usr/bin/python3 -c 'import aiortc, av, numpy' 2>/dev/null ||
    skip "python3-aiortc, python3-av or python3-numpy is missing"
  STACK=aiortc LABEL='aiortc pair, VP8' PAIR_ARGS=(--sweep-no-chromium)
fi
probe="zdw-probe-$$"
ip netns add "$probe" 2>/dev/null || skip "no CAP_NET_ADMIN: namespaces cannot be made"
ip netns delete "$probe"
for p in demo/zelka-demo-host demo/zelka-demo-endpoint; do
  [[ -x "$BUILD/$p" ]] || skip "$BUILD/$p is not built"
done

RUN=$(mktemp -d "${TMPDIR:-/tmp}/demosweep.XXXXXX")
trap 'rm -rf "$RUN"' EXIT
trap 'exit 130' INT TERM
# The demo and each cell stop everything they started however they end;
# the bound here is only against a hang of the script itself.
ZELKA_DEMO_RUN="$RUN/run" timeout -k 10 600 "$SOURCE/scripts/demo" --ci --build "$BUILD" --sweep \
  --sweep-loss 5 --sweep-delay 0 --sweep-codecs vp8 --sweep-runs 1 --seconds 5 "${PAIR_ARGS[@]}" \
  >"$RUN/demo.out" 2>&1
status=$?
cat "$RUN/demo.out"
for f in sweep.txt sweep.md sweep.json; do
  [[ -s "$RUN/run/$f" ]] || {
    for out in "$RUN"/run/cells/*.out; do echo "--- ${out##*/}"; tail -20 "$out"; done
    echo "FAILED: no $f (demo status $status)"
    exit 1
  }
done
/usr/bin/python3 - "$RUN/run/sweep.json" "$RUN/run/sweep.md" "$STACK" "$LABEL" <<'PY'
import json
import sys

problems = []
doc = json.load(open(sys.argv[1]))
markdown = open(sys.argv[2]).read()
pair, pair_label = sys.argv[3], sys.argv[4]
rows = {r['stack']: r for r in doc.get('rows', [])}
for stack, label in (('vp8', 'library, VP8'), (pair, pair_label)):
    r = rows.get(stack)
    if r is None:
        problems.append(f'no {stack} row in the JSON')
        continue
    if f'| 5 % | 0 ms | {label} |' not in markdown:
        problems.append(f'no "{label}" row of the 5 % cell in the markdown')
    if 'received' not in r:
        problems.append(f'{stack}: the run failed: {r.get("failed")}')
        continue
    print(f"{stack}: {r['received']:.0f} of {r['sent']:.0f} frames, lost before repair "
          f"{r['lostBefore']} of {r['packets']} packets, resent {r['resent']}")
    if not r['sent']:
        problems.append(f'{stack}: no frame sent in the run')
    # The relays counted the cell's video on both legs.
    if r.get('packets') is None or r.get('lostBefore') is None or r.get('resent') is None:
        problems.append(f"{stack}: the relays' counts are missing: {r}")
peers = rows.get(pair, {})
if 'received' in peers and peers['received'] * 2 < peers['sent']:
    problems.append(f"{pair}: {peers['received']:.0f} of {peers['sent']:.0f} frames, under half")
if pair.startswith('chromium') and 'received' in peers:
    # Both browsers sent and received: a stream each way in the run.
    streams = [s for key, runs in doc.get('runs', {}).items() if key.split('/')[2] == pair
               for r in runs for s in r['streams']]
    if sorted(s['receiver'] for s in streams) != ['A', 'B']:
        problems.append(f"{pair}: streams to {sorted(s['receiver'] for s in streams)}, not to A and B")
    for s in streams:
        if not s['received']:
            problems.append(f"{pair}: {s['receiver']} decoded none of its peer's frames")
    if peers.get('cpu') is None or not 0 < peers['cpu'] < 100 * 64:
        problems.append(f"{pair}: no CPU per endpoint ({peers.get('cpu')})")
    else:
        print(f"{pair}: CPU {peers['cpu']:.0f} % of a core per endpoint")
for p in problems:
    print('FAILED: ' + p)
sys.exit(1 if problems else 0)
PY
