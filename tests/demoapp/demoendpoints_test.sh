#!/bin/bash
# A conference of four: ./scripts/demo --ci --endpoints 4 (320x180, 15 fps,
# 8 s) with the programs of this build tree, four endpoint applications in
# network namespaces of their own, each sending to and receiving from every
# other through the conference host's media router.
#
#   demoendpoints_test.sh SOURCE_DIR BUILD_DIR [DEMO_ARGUMENT ...]
#
# It checks, with generous bounds: every endpoint connects, disconnects
# cleanly and writes its last summary.json; every endpoint decoded video
# frames of every other from that one's run; every endpoint's roster added
# the three others; the per-endpoint table is printed; no sanitizer report
# in any endpoint's log. Exit 77 (skipped, reason logged) where namespaces
# cannot be made or the servers are missing.
set -uo pipefail
SOURCE=$1
BUILD=$2
shift 2
source "$(dirname "$0")/demoprelude.sh"
demo_prelude demoendpoints
# The demo stops everything it started however it ends; the bound here is
# only against a hang of the script itself.
ZELKA_DEMO_RUN="$RUN/run" timeout -k 10 360 "$SOURCE/scripts/demo" --ci --endpoints 4 --build "$BUILD" "$@" \
  >"$RUN/demo.out" 2>&1
status=$?
cat "$RUN/demo.out"
[[ -s "$RUN/run/table.txt" ]] || { echo "FAILED: no table (demo status $status)"; exit 1; }
grep -q "^4 endpoints at " "$RUN/run/table.txt" || { echo "FAILED: no per-endpoint table"; exit 1; }
sanitizer=0
for log in "$RUN"/run/endpoint-*/endpoint.log; do
  if grep -q "ERROR: \(Address\|UndefinedBehavior\|Leak\|Thread\)Sanitizer\|WARNING: ThreadSanitizer\|runtime error:" "$log"; then
    sanitizer=1
    grep -m1 -A24 "ERROR: \(Address\|UndefinedBehavior\|Leak\|Thread\)Sanitizer\|WARNING: ThreadSanitizer\|runtime error:" "$log" |
      sed "s|^|FAILED: ${log##*/run/}: |"
  fi
done
/usr/bin/python3 - "$RUN"/run/endpoint-{A,B,C,D}/summary.json <<'PY'
import json
import sys

problems, loaded = [], []
for path in sys.argv[1:]:
    try:
        with open(path) as f:
            s = json.load(f)
    except (OSError, ValueError) as e:
        problems.append(f'{path}: {e}')
        continue
    c = s.get('connect', {})
    if s.get('phase') != 'done':
        problems.append(f"{s.get('name')}: ended before its last summary; see its endpoint.log")
    if not c.get('success'):
        problems.append(f"{s.get('name')}: no connect (reason {c.get('failureReason')})")
    elif not c.get('clean'):
        problems.append(f"{s.get('name')}: connected but did not disconnect cleanly")
    added = s.get('participants', {}).get('added', 0)
    if added < 3:
        problems.append(f"{s.get('name')}: the roster added {added} participants, not 3")
    loaded.append(s)
for me in loaded:
    for peer in loaded:
        if peer is me:
            continue
        sent = {f[0] for f in peer.get('sent', {}).get('frames', [])}
        got = {f[0] for f in me.get('received', {}).get('frames', [])
               if f[2] == peer.get('name', '?')[:1] and f[0] in sent}
        if not got:
            problems.append(f"{me.get('name')}: no video frame of {peer.get('name')} "
                            f"received ({len(sent)} sent)")
        else:
            print(f"{me.get('name')}: {len(got)} of the {len(sent)} video frames "
                  f"{peer.get('name')} sent received")
for p in problems:
    print('FAILED: ' + p)
sys.exit(1 if problems else 0)
PY
summaries=$?
((sanitizer == 0 && summaries == 0 && status == 0))
