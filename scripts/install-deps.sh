#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need; does nothing when all are there.
#   install-deps.sh native   the Linux build of the agent
#   install-deps.sh all      everything the test command uses (default)
set -euo pipefail

native=(cmake ninja-build g++ pkg-config libasio-dev libsystemd-dev libicu-dev)
tests=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev dbus-daemon
       g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 procps psmisc
       systemd util-linux locales
       dpkg-dev lintian mmdebstrap systemd-container monitoring-plugins-basic
       nagios4-core icinga2-bin wixl msitools)

case "${1:-all}" in
  native) wanted=("${native[@]}") ;;
  all) wanted=("${native[@]}" "${tests[@]}") ;;
  *) echo "usage: $0 [native|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [[ "$status" == ii* ]] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  "${missing[@]}" >/dev/null
