#!/usr/bin/env bash
# The Nagios 4 and Icinga 2 objects in monitoring/, validated offline by the servers
# themselves with their own stock templates, for a host that uses every service.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the validators may drop to their own user

# Nagios: the stock templates, our objects, one host; the password in the resource file.
cat >"$work/resource.cfg" <<'CFG'
$USER1$=/usr/lib/nagios/plugins
$USER9$=test-secret
CFG
cat >"$work/host.cfg" <<'CFG'
define host {
    use                   linux-server,pollwick-host
    host_name             agent1
    address               127.0.0.1
    check_command         check_pollwick!CLIENTVERSION
    _POLLWICK_SERVICES    dbus.service,ssh.service
}
CFG
{
  for object in commands contacts timeperiods templates; do
    echo "cfg_file=/etc/nagios4/objects/$object.cfg"
  done
  echo "cfg_file=$root/monitoring/nagios4/pollwick.cfg"
  echo "cfg_file=$work/host.cfg"
  echo "resource_file=$work/resource.cfg"
  echo "check_result_path=$work/results"
  echo "illegal_macro_output_chars=\`~\$&|'\"<>"
} >"$work/nagios.cfg"
mkdir -m 1777 "$work/results"
nagios4 -v "$work/nagios.cfg" >"$work/nagios.log" 2>&1 || { cat "$work/nagios.log"; exit 1; }
grep -E "^Total (Warnings|Errors)|Checked [0-9]+ services" "$work/nagios.log"
grep -q "Checked 8 services" "$work/nagios.log" || { cat "$work/nagios.log"; exit 1; }

# Icinga 2: its library of commands and stock templates, our objects, one host.
cat >"$work/icinga2.conf" <<CFG
const PluginDir = "/usr/lib/nagios/plugins"
const PollwickPassword = "test-secret"
include <itl>
include <plugins>
include "/etc/icinga2/conf.d/templates.conf"
include "$root/monitoring/icinga2/pollwick.conf"
object Host "agent1" {
  import "generic-host"
  address = "127.0.0.1"
  vars.pollwick = true
  vars.pollwick_drives = [ "C", "D" ]
  vars.pollwick_services = [ "dbus.service" ]
  vars.pollwick_processes = [ "dbus-daemon" ]
}
CFG
icinga2 daemon -C -c "$work/icinga2.conf" >"$work/icinga2.log" 2>&1 ||
  { cat "$work/icinga2.log"; exit 1; }
grep -E "Service|CheckCommand|warning" "$work/icinga2.log" | sed 's/^.*information\/ConfigItem: //'
grep -q "9 Services" "$work/icinga2.log" || { cat "$work/icinga2.log"; exit 1; }
echo "monitoring configuration valid"
