#!/bin/bash
# systemd-analyze verify on a copy of the unit whose ExecStart names the binary just built: verify checks that
# the command exists, and /usr/bin/TarquelMONITOR need not be installed here.
set -u
unit=$1 binary=$2
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
[ -x "$binary" ] || { echo "the program $binary is not built"; exit 1; }
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
copy=$dir/tarquelmonitor.service
sed "s|^ExecStart=/usr/bin/TarquelMONITOR |ExecStart=$binary |" "$unit" >"$copy"
grep -q "^ExecStart=$binary --headless " "$copy" || { echo "ExecStart of $unit not as expected"; exit 1; }
# Unknown keys and bad values are only warnings to verify: any output fails the test.
output=$(systemd-analyze verify "$copy" 2>&1)
status=$?
[ -n "$output" ] && echo "$output"
[ $status -eq 0 ] && [ -z "$output" ]
