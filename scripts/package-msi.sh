#!/usr/bin/env bash
# Builds the Windows installer around build-win/src/pollwick.exe with wixl:
#   scripts/package-msi.sh            -> build-win/pollwick.msi (the project's version)
#   scripts/package-msi.sh VERSION    -> build-win/pollwick-VERSION.msi (the tests' upgrade)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=$(sed -n 's/^project(Pollwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=$root/build-win/pollwick.msi
if [ $# -gt 0 ]; then
  version=$1
  out=$root/build-win/pollwick-$version.msi
fi
rm -f "$out"
(cd build-win/src && wixl -a x64 -D Version="$version" -o "$out" \
  "$root/packaging/windows/pollwick.wxs")

# What wixl's elements cannot say, set in the tables themselves:
# a parameter value is written only when its property is given, and stays when the
# product is removed (permanent: an upgrade removes the old product; the uninstall run
# deletes the key).
for component in PortValue:PORT PasswordValue:PASSWORD AllowedHostsValue:ALLOWED_HOSTS \
                 OwnerValue:; do
  condition=${component#*:}
  # 0x100 64-bit, 0x10 permanent, 0x4 the key path is a registry value.
  msibuild "$out" -q "UPDATE Component SET Attributes = 276${condition:+, Condition = '$condition'} \
WHERE Component = '${component%%:*}'"
done
# net.exe from the system directory, deferred, as the local system account (34 + 0x400 +
# 0x800); a failed stop (nothing was running) is ignored (0x40).
msibuild "$out" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES \
('StopAgent', 3170, 'TARGETDIR', '\"[System64Folder]net.exe\" stop Pollwick')"
msibuild "$out" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES \
('StartAgent', 3106, 'TARGETDIR', '\"[System64Folder]net.exe\" start Pollwick')"
# An upgrade installs the new product, then removes the old one (see the .wxs).
msibuild "$out" -q "UPDATE InstallExecuteSequence SET Sequence = 6601 \
WHERE Action = 'RemoveExistingProducts'"
echo "$out"
