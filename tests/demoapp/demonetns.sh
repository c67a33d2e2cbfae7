# The servers' side of the demo's namespace tests, sourced by them: a
# namespace for the servers and one for the client, joined by a veth pair
# with TEST-NET-1 addresses (RFC 5737) that route nowhere else, the demo's
# names in both namespaces' hosts files, then Prosody (over a secure
# WebSocket) and the demo's conference host in the servers' namespace with
# a tenant token minted for the client. Every process started here is
# stopped by its id and both namespaces are removed when the test exits.
#
# The sourcing script defines skip and fail and sets SOURCE and BUILD.

source "$SOURCE/scripts/lib/children.sh"

# Waits up to $3 seconds for a TCP port ($2 = address:port) in namespace $1.
wait_port() {
  local ns=$1 where=$2 bound=$3 i
  for ((i = 0; i < bound * 10; ++i)); do
    ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/${where%:*}/${where#*:}" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# Waits up to $3 seconds until link $2 of namespace $1 is operational: the
# kernel marks a veth running up to a second after it carries traffic, and
# the library takes no address of a link that is not running for media.
wait_running() {
  local ns=$1 link=$2 bound=$3 i
  for ((i = 0; i < bound * 10; ++i)); do
    ip -n "$ns" -o link show dev "$link" 2>/dev/null | grep -q "state UP" && return 0
    sleep 0.1
  done
  return 1
}
# Waits up to $3 seconds for a line in a file.
wait_line() {
  local file=$1 line=$2 bound=$3 i
  for ((i = 0; i < bound * 10; ++i)); do
    grep -qx "$line" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# demo_namespaces PREFIX RUN_NAME: checks what the servers need (skipping
# without it), makes the namespaces and their link (up), and sets
# SERVER_NS, CLIENT_NS, SERVER_LINK, CLIENT_LINK, RUN (a private temporary
# folder), DOMAIN and ROOMS.
demo_namespaces() {
  ((EUID == 0)) || skip "namespaces need root"
  command -v ip >/dev/null || skip "iproute2 is missing"
  command -v prosody >/dev/null || skip "prosody is missing"
  command -v openssl >/dev/null || skip "openssl is missing"
  HOST_PROGRAM="$BUILD/demo/zelka-demo-host"
  [[ -x "$HOST_PROGRAM" ]] || skip "$HOST_PROGRAM is not built"

  SERVER_NS="$1$$-server"
  CLIENT_NS="$1$$-client"
  SERVER_LINK="$1$$-s"
  CLIENT_LINK="$1$$-c"
  NAMESPACES=()
  PIDS=()
  RUN=$(mktemp -d "${TMPDIR:-/tmp}/$2.XXXXXX")
  chmod 700 "$RUN"
  trap demo_cleanup EXIT
  trap 'exit 130' INT TERM

  ip netns add "$SERVER_NS" 2>/dev/null || skip "no CAP_NET_ADMIN: namespaces cannot be made"
  NAMESPACES+=("$SERVER_NS")
  ip netns add "$CLIENT_NS" || fail "namespace $CLIENT_NS cannot be made"
  NAMESPACES+=("$CLIENT_NS")
  ip link add "$SERVER_LINK" netns "$SERVER_NS" type veth peer name "$CLIENT_LINK" \
    netns "$CLIENT_NS" || fail "no veth pair between the namespaces"
  ip -n "$SERVER_NS" addr add 192.0.2.1/24 dev "$SERVER_LINK"
  ip -n "$CLIENT_NS" addr add 192.0.2.2/24 dev "$CLIENT_LINK"
  local ns
  for ns in "$SERVER_NS" "$CLIENT_NS"; do
    # No IPv6 on the pair: a link-local address that appears a second after
    # the link comes up is a change of interfaces the client's watcher
    # reports, and a login in flight then ends as a lost connection.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
      net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true
    ip -n "$ns" link set lo up
    mkdir -p "/etc/netns/$ns"
  done
  ip -n "$SERVER_NS" link set "$SERVER_LINK" up
  ip -n "$CLIENT_NS" link set "$CLIENT_LINK" up
  wait_running "$SERVER_NS" "$SERVER_LINK" 10 && wait_running "$CLIENT_NS" "$CLIENT_LINK" 10 ||
    fail "the namespaces' link did not come up"

  local names
  names=$(/usr/bin/python3 "$SOURCE/demo/tools/zelkademonames.py") || fail "the demo's names cannot be read"
  DOMAIN=$(sed -n "s/^ZELKA_DEMO_DOMAIN=//p" <<<"$names")
  ROOMS=$(sed -n "s/^ZELKA_DEMO_ROOMS_DOMAIN=//p" <<<"$names")
  for ns in "${NAMESPACES[@]}"; do
    printf '127.0.0.1 localhost\n192.0.2.1 %s %s\n' "$DOMAIN" "$ROOMS" >"/etc/netns/$ns/hosts"
  done
}

demo_cleanup() {
  local status=$? pid ns
  # Only the processes still this shell's children: an ended one's id may
  # be another's by now.
  stop_children -- "${PIDS[@]}"
  for ns in "${NAMESPACES[@]}"; do
    ip netns delete "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  rm -rf "$RUN"
  exit $status
}

# demo_servers: Prosody and the conference host in SERVER_NS, each ready;
# sets TOKEN_FILE (the client's tenant token), PROSODY_PID and HOST_PID. The host's
# transcript goes to $RUN/cmcp.xml, its log to $RUN/host.log.
demo_servers() {
  /usr/bin/python3 "$SOURCE/demo/prosody/zelka-demo-prosody" --run "$RUN/prosody" --address 192.0.2.1 \
    --c2s-port 5222 --https-port 443 --component-port 5347 >/dev/null ||
    fail "the Prosody configuration could not be written"
  /usr/bin/python3 "$SOURCE/demo/tools/zelka-demo-token" --run "$RUN/prosody" --user c99 >/dev/null ||
    fail "no tenant token could be minted"
  TOKEN_FILE="$RUN/prosody/tokens/c99.token"
  [[ -s "$TOKEN_FILE" ]] || fail "the token tool wrote no $TOKEN_FILE"

  demo_prosody
  demo_host
}

# demo_prosody: (again) Prosody in SERVER_NS with the configuration
# demo_servers wrote, its ports open; sets PROSODY_PID.
demo_prosody() {
  ip netns exec "$SERVER_NS" prosody --config "$RUN/prosody/prosody.cfg.lua" -F \
    >>"$RUN/prosody.out" 2>&1 &
  PROSODY_PID=$!
  PIDS+=($PROSODY_PID)
  wait_port "$SERVER_NS" 192.0.2.1:443 20 && wait_port "$SERVER_NS" 192.0.2.1:5347 20 ||
    fail "prosody did not open its ports within 20 s: $(tail -5 "$RUN/prosody.out")"
}

# demo_host: (again) the conference host in SERVER_NS, signed in to
# Prosody; sets HOST_PID.
demo_host() {
  : >"$RUN/host.out"
  ip netns exec "$SERVER_NS" "$HOST_PROGRAM" --server 192.0.2.1:5347 \
    --secret-file "$RUN/prosody/component.secret" --bind 192.0.2.1 --transcript "$RUN/cmcp.xml" \
    >"$RUN/host.out" 2>>"$RUN/host.log" &
  HOST_PID=$!
  PIDS+=($HOST_PID)
  wait_line "$RUN/host.out" ready 20 ||
    fail "the conference host did not sign in: $(tail -5 "$RUN/host.log")"
}
