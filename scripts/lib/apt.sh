# apt-get for the set-up and the demo, waiting a while for the package
# manager's locks rather than failing at once while another install or an
# unattended upgrade holds them, and naming the process that holds them.

# How long to wait for the locks, in seconds.
APT_LOCK_WAIT=${ZELKA_APT_LOCK_WAIT:-300}
APT_LOCK_FILES=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# apt_lock_holders [FILE...]: prints "PID (COMMAND) holds FILE" for each
# process that holds a lock on one of the FILEs (every lock file of the
# package manager by default), read from the kernel's table of file locks.
apt_lock_holders() {
  local file id pid
  (($#)) || set -- "${APT_LOCK_FILES[@]}"
  for file; do
    [[ -e $file ]] || continue
    # The kernel writes a lock's file as MAJOR:MINOR:INODE, in hex and decimal.
    id=$(stat -c '%D %i' "$file" 2>/dev/null) || continue
    id=$(printf '%02x:%02x:%s' $((0x${id% *} >> 8)) $((0x${id% *} & 0xff)) "${id#* }")
    while read -r pid; do
      [[ $pid =~ ^[0-9]+$ ]] || continue
      echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone)) holds $file"
    done < <(awk -v id="$id" '{ for (i = 2; i <= NF; ++i) if ($i == id) print $(i - 1) }' /proc/locks 2>/dev/null | sort -u)
  done
  return 0
}

# apt_get ARGS...: apt-get ARGS (through APT_SUDO, a command such as sudo,
# when set), after waiting up to APT_LOCK_WAIT s for the
# package lists' lock (apt-get update does not wait for it itself) and with
# dpkg's lock waited for as long. Says once which process it waits for.
apt_get() {
  local holders deadline=$((SECONDS + APT_LOCK_WAIT))
  holders=$(apt_lock_holders)
  if [[ -n $holders ]]; then
    echo "waiting up to $APT_LOCK_WAIT s for the package manager: process $holders" | paste -sd';' >&2
  fi
  while [[ -n $(apt_lock_holders /var/lib/apt/lists/lock) ]] && ((SECONDS < deadline)); do sleep 1; done
  ${APT_SUDO:+"$APT_SUDO"} apt-get -o DPkg::Lock::Timeout=$((deadline - SECONDS > 0 ? deadline - SECONDS : 0)) "$@"
}

# apt_lock_note: a sentence naming who holds the locks now, or nothing.
apt_lock_note() {
  local holders
  holders=$(apt_lock_holders | paste -sd';' | sed 's/;/; /g')
  [[ -n $holders ]] && echo "the package manager is busy: process $holders"
  return 0
}
