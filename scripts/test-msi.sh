#!/usr/bin/env bash
# The Windows installer under Wine, in $WINEPREFIX (whose wineserver must stay up, see
# scripts/test.sh): a silent install of a lower version with properties, the service's
# registration and parameters, RUNNING, an answer over TCP with the given password; an
# upgrade without properties keeps the parameters; uninstall removes the service, the
# files and the keys, and leaves the event source.
#   scripts/test-msi.sh MSI LOWER_MSI
set -euo pipefail
cd "$(dirname "$0")/.."
msi=$(realpath "$1")
lower=$(realpath "$2")
wine_run=scripts/wine-run.sh
check_nt=/usr/lib/nagios/plugins/check_nt
service_key='HKLM\System\CurrentControlSet\Services\Pollwick'
params_key='HKLM\Software\Pollwick\Params'
program_dir="$WINEPREFIX/drive_c/Program Files/Pollwick"
say() { printf -- '-- %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }
reg_query() { "$wine_run" reg query "$@" 2>/dev/null | tr -d '\r'; }
has_line() { grep -Eq "$2" <<<"$1" || { printf '%s\n' "$1"; fail "$3"; }; }
msiexec() { "$wine_run" msiexec "$@" >/dev/null 2>&1 || fail "msiexec $*"; }
wait_running() {
  for _ in $(seq 60); do
    "$wine_run" sc query Pollwick 2>/dev/null | tr -d '\r' | grep -Eq 'STATE +: 4 +RUNNING' &&
      return 0
    sleep 0.5
  done
  fail "the service is not RUNNING"
}
# A port nobody listens on, for the PORT property.
port=$(( 20000 + RANDOM % 20000 ))
while ss -Htln "sport = :$port" | grep -q .; do port=$(( port + 1 )); done
password='Msi secret-1'  # no "&": it ends the password field of a request

! reg_query "$service_key" >/dev/null || fail "a service Pollwick exists before the test"
say "install $(basename "$lower") with PORT, PASSWORD, ALLOWED_HOSTS"
msiexec /i "$(WINEDEBUG=-all winepath -w "$lower")" /qn PORT="$port" PASSWORD="$password" \
  ALLOWED_HOSTS=127.0.0.1,::1
service=$(reg_query "$service_key")
has_line "$service" 'ImagePath +REG_SZ +"C:\\Program Files\\Pollwick\\pollwick.exe"$' "image path"
has_line "$service" 'DisplayName +REG_SZ +Skyglass NT agent$' "display name"
has_line "$service" 'Start +REG_DWORD +0x2$' "automatic start"
has_line "$service" 'Type +REG_DWORD +0x10$' "own process"
has_line "$service" 'ObjectName +REG_SZ +LocalSystem$' "local system account"
params=$(reg_query "$params_key")
has_line "$params" "port +REG_DWORD +0x$(printf %x "$port")\$" "port"
has_line "$params" "password +REG_SZ +$password\$" "password"
has_line "$params" 'allowed_hosts +REG_SZ +127.0.0.1,::1$' "allowed_hosts"
wait_running

say "query on port $port with the password"
answer=""
for _ in $(seq 45); do  # the agent answers after its first sampling tick (30 s)
  answer=$("$check_nt" -H 127.0.0.1 -p "$port" -s "$password" -v CLIENTVERSION -t 5 2>&1) &&
    break
  sleep 2
done
[[ "$answer" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no answer: $answer"
say "   $answer"

say "upgrade to $(basename "$msi") without properties"
msiexec /i "$(WINEDEBUG=-all winepath -w "$msi")" /qn
[ "$(reg_query "$params_key")" = "$params" ] || fail "parameters changed by the upgrade"
[ -f "$program_dir/pollwick.exe" ] || fail "the agent is missing after the upgrade"
wait_running

say "uninstall"
msiexec /x "$(WINEDEBUG=-all winepath -w "$msi")" /qn
for _ in $(seq 20); do  # the service goes once it has stopped
  reg_query "$service_key" >/dev/null || break
  sleep 0.5
done
! reg_query "$service_key" >/dev/null || fail "the service is still registered"
! reg_query 'HKLM\Software\Pollwick' >/dev/null || fail "HKLM\\Software\\Pollwick is left"
[ ! -e "$program_dir" ] || fail "files left in $program_dir"
reg_query 'HKLM\System\CurrentControlSet\Services\EventLog\Application\Pollwick' >/dev/null ||
  fail "the event source was removed"
say "installer tests passed"
