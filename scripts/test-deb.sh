#!/usr/bin/env bash
# The Debian package under test: lintian, then a real systemd (PID 1 of a container with
# its own network) where apt installs a lower-numbered build, the agent answers check_nt
# run from this host in the container's network, restarts, is upgraded to DEB with a
# changed configuration (kept), removed (configuration kept) and purged (gone).
#   scripts/test-deb.sh DEB LOWER_DEB
# The container's root comes from mmdebstrap, cached under /var/cache/pollwick-test and
# keyed on its package list; it is copied for each run. Everything is undone on exit.
set -euo pipefail
deb=$(realpath "$1")
lower=$(realpath "$2")
check_nt=/usr/lib/nagios/plugins/check_nt
say() { printf -- '-- %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

say "lintian"
lintian --pedantic -I --fail-on error,warning,info,pedantic "$deb" 2>/dev/null

say "exposure of the packaged unit (at most 2.5)"
unit_dir=$(mktemp -d)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/pollwick.service \
  >"$unit_dir/pollwick.service"
systemd-analyze security --offline=true --threshold=25 --no-pager \
  "$unit_dir/pollwick.service" | tail -n 1
rm -rf "$unit_dir"

packages=systemd,systemd-sysv,dbus,libicu72,libstdc++6,init-system-helpers,procps
cache=/var/cache/pollwick-test/root-$(printf %s "$packages" | sha256sum | cut -c1-16)
if [ ! -d "$cache" ]; then
  say "making the container root $cache"
  mkdir -p "$(dirname "$cache")"
  rm -rf "$cache.tmp"
  mmdebstrap --quiet --variant=minbase --include="$packages" bookworm "$cache.tmp" </dev/null
  mv "$cache.tmp" "$cache"
fi

work=$(mktemp -d /var/tmp/pollwick-deb.XXXXXX)
nspawn_pid=""
mounted_nspawn_dir=""
cleanup() {
  local status=$?
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    if [ "$status" -ne 0 ] && [ -n "${pid:-}" ]; then
      nsenter -t "$pid" -a journalctl -u pollwick --no-pager 2>/dev/null | tail -n 40 || true
    fi
    [ -n "${pid:-}" ] && nsenter -t "$pid" -a systemctl poweroff 2>/dev/null || true
    timeout 30 tail --pid="$nspawn_pid" -f /dev/null || kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  [ -n "$mounted_nspawn_dir" ] && umount /run/systemd/nspawn
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP  # through the cleanup as well

cp -a "$cache" "$work/root"
cp "$deb" "$lower" "$work/root/root/"  # the container mounts a tmpfs on /tmp
# systemd-nspawn refuses to start while this directory is on a disk file system.
mkdir -p /run/systemd/nspawn
if ! mountpoint -q /run/systemd/nspawn; then
  mount -t tmpfs tmpfs /run/systemd/nspawn
  mounted_nspawn_dir=yes
fi
say "booting systemd in a container"
systemd-nspawn --quiet --register=no --keep-unit --private-network -D "$work/root" -b \
  --console=pipe >"$work/console.log" 2>&1 </dev/null &
nspawn_pid=$!
pid=""
for _ in $(seq 100); do
  pid=$(pgrep -P "$nspawn_pid" -x systemd || true)
  [ -n "$pid" ] && break
  sleep 0.2
done
[ -n "$pid" ] || { cat "$work/console.log"; fail "the container's systemd did not start"; }
inside() { nsenter -t "$pid" -a "$@"; }
state=""
for _ in $(seq 150); do  # until the manager answers and has finished booting
  state=$(inside systemctl is-system-running 2>/dev/null || true)
  [[ "$state" == running || "$state" == degraded ]] && break
  sleep 0.2
done
say "container: $state"

apt_in() {
  inside env DEBIAN_FRONTEND=noninteractive apt-get "$@" -y -q -o Dpkg::Use-Pty=0 \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get $*"; }
}
main_pid() { inside systemctl show -P MainPID pollwick; }
expect_active() {
  [ "$(inside systemctl is-active pollwick || true)" = active ] || fail "pollwick is not active"
}
password=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/pollwick/pollwick.conf |
  sed -n 's/^password=//p')
# check_nt from this host, in the container's network.
query() { nsenter -t "$pid" -n "$check_nt" -H 127.0.0.1 -p 1248 -t 5 "$@"; }
# The agent answers after its first sampling tick, 30 s after a start.
wait_for_answers() {
  local secret=$1
  for _ in $(seq 45); do
    query -s "$secret" -v CLIENTVERSION >/dev/null 2>&1 && return 0
    sleep 2
  done
  fail "no answer from the agent"
}

say "install (lower build) with apt"
apt_in install "/root/$(basename "$lower")"
expect_active
[ "$(inside systemctl is-enabled pollwick)" = enabled ] || fail "not enabled"
[ "$(inside stat -c %a /etc/pollwick/pollwick.conf)" = 600 ] || fail "config not 0600"
wait_for_answers "$password"

say "commands 1-8 with check_nt"
# The first tick's CPU collection has no earlier one to make a rate from: let two more
# ticks (5 s apart) fill the CPU history.
sleep 11
version=$(dpkg-deb -f "$deb" Version)
# check_nt's arguments after the reply it must give (an extended regular expression);
# thresholds may trip (exit 1 or 2), an unknown result (3: no or a bad answer) fails.
expect() {
  local pattern=$1 out code
  shift
  out=$(query -s "$password" "$@" 2>&1) && code=0 || code=$?
  printf '   %-58s -> %s\n' "$*" "$out"
  [ "$code" -le 2 ] || fail "check_nt $*: exit $code"
  grep -Eq "$pattern" <<<"$out" || fail "check_nt $*: unexpected reply"
}
expect "^${version%-*}\$" -v CLIENTVERSION
expect "^CPU Load [0-9]+% \(1 min average\) [0-9]+% \(5 min average\)" -v CPULOAD -l 1,90,95,5,90,95
expect "System Uptime" -v UPTIME
expect '^C:\\ - total: ' -v USEDDISKSPACE -l C
expect "dbus.service: Started" -v SERVICESTATE -d SHOWALL -l dbus.service,systemd-journald
expect "dbus-daemon: Running" -v PROCSTATE -d SHOWALL -l dbus-daemon,systemd-journald
expect "^Memory usage: total:" -v MEMUSE
expect "^Available: [0-9]+ MB" -v COUNTER -l '\Memory\Available MBytes,Available: %.0f MB'
# Another user's process (dbus-daemon runs as messagebus) was found above; a wrong
# password gets no answer.
! query -s "not-$password" -v CLIENTVERSION >/dev/null 2>&1 || fail "wrong password answered"

say "systemctl restart"
before=$(main_pid)
inside systemctl restart pollwick
expect_active
[ "$(main_pid)" != "$before" ] || fail "not restarted"

say "upgrade to $version with a changed configuration"
inside sed -i 's/^password=.*/password=Changed-by-admin/' /etc/pollwick/pollwick.conf
changed=$(inside cat /etc/pollwick/pollwick.conf)
before=$(main_pid)
apt_in install "/root/$(basename "$deb")"
[ "$(inside dpkg-query -W -f '${Version}' pollwick)" = "$version" ] || fail "not upgraded"
[ "$(inside cat /etc/pollwick/pollwick.conf)" = "$changed" ] || fail "config not kept"
expect_active
[ "$(main_pid)" != "$before" ] || fail "not restarted by the upgrade"
wait_for_answers Changed-by-admin

say "remove"
apt_in remove pollwick
[ "$(inside systemctl is-active pollwick || true)" != active ] || fail "still running"
! inside test -e /usr/sbin/pollwick || fail "binary left"
[ "$(inside cat /etc/pollwick/pollwick.conf)" = "$changed" ] || fail "config not kept"

say "purge"
apt_in purge pollwick
! inside test -e /etc/pollwick || fail "/etc/pollwick left after purge"
[ -z "$(inside dpkg-query -W -f '${Status}' pollwick 2>/dev/null || true)" ] ||
  [ "$(inside dpkg-query -W -f '${Status}' pollwick)" = "unknown ok not-installed" ] ||
  fail "package still known"
say "package tests passed"
