#!/bin/bash
# Recovery from one kind of outage through the demo's own programs:
# ./scripts/demo --ci --outage KIND@6:LENGTHxCOUNT makes COUNT events (3
# unless given) in one run (each undone LENGTH s after it is made, the next PAUSE s after that,
# the run going on 12 s past the last) between the
# two endpoint applications, Prosody and the conference host, and the
# outage table's check (`zelka-demo-outage --check`) must find media back
# both ways within the bound after every event (from its end; from the
# service's return for a restarted host or server; from the change itself
# for link and link-addr, where the endpoint's second interface stays up),
# chat arriving after each (within the bound of the service's return for
# host and xmpp), every chat line arriving once or reported as not
# delivered, no reconnection where another interface stayed up, both
# directions alive at the end and both endpoints exiting cleanly. A sanitizer report in either endpoint's log fails the test.
#
#   demooutage_test.sh SOURCE_DIR BUILD_DIR KIND LENGTH PAUSE BOUND [COUNT]
#
# Exit 77 (skipped, reason logged) where the demo cannot run here.
set -uo pipefail
SOURCE=$1
BUILD=$2
KIND=$3
LENGTH=$4
PAUSE=$5
BOUND=$6
COUNT=${7:-3}
[[ $COUNT =~ ^[1-9]$ ]] || { echo "FAILED: COUNT $COUNT is not 1 to 9"; exit 1; }
[[ $KIND =~ ^(udp|all|in|router|host|xmpp|link|link-addr)$ ]] || { echo "FAILED: unknown kind $KIND"; exit 1; }
source "$(dirname "$0")/demoprelude.sh"
demo_prelude demooutage
if [[ $KIND == udp || $KIND == all || $KIND == in ]]; then
  command -v nft >/dev/null || skip "nftables is missing"
fi
# The demo stops everything it started however it ends; the bound here is
# only against a hang of the script itself.
SECONDS_OF_MEDIA=$((6 + COUNT * LENGTH + (COUNT - 1) * PAUSE + 12))
ZELKA_DEMO_RUN="$RUN/run" timeout -k 10 400 "$SOURCE/scripts/demo" --ci --build "$BUILD" \
  --seconds "$SECONDS_OF_MEDIA" --outage "$KIND@6:${LENGTH}x$COUNT" --outage-pause "$PAUSE" \
  --outage-check "$BOUND" >"$RUN/demo.out" 2>&1
status=$?
cat "$RUN/demo.out"
[[ -s "$RUN/run/outage.txt" ]] || { echo "FAILED: no outage table (demo status $status)"; exit 1; }
failed=0
if grep -q "^CHECK " "$RUN/run/outage.txt" && ! grep -q "^CHECK passed" "$RUN/run/outage.txt"; then
  grep "^CHECK " "$RUN/run/outage.txt" | sed 's/^CHECK /FAILED: /'
  failed=1
fi
demo_sanitizer_reports "$RUN/run" || failed=1
((status == 0 || failed)) || { echo "FAILED: the demo ended with status $status"; failed=1; }
((failed)) && exit 1
echo "PASSED: $KIND, $COUNT events of $LENGTH s, each recovered within $BOUND s"
