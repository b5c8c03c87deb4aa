#!/usr/bin/env bash
# Checks a built plug-in DLL for what a bare Windows machine and the host need:
#   check-dll.sh EXPORTS_TXT OBJDUMP DLL POINTER_SIZE VERSION [PRODUCT]
# the plain export names of the entry points (EXPORTS_TXT, the list CMake makes from the header),
# imports from KERNEL32.dll and msvcrt.dll only, ASLR and DEP (and high-entropy ASLR on x64), and a
# version resource with the project's version and the product's name (regen_cutout unless PRODUCT
# says).
set -euo pipefail
list=$1 objdump=$2 dll=$3 pointer_size=$4 version=$5 product=${6:-regen_cutout}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

headers=$("$objdump" -p "$dll")

# The names, sorted, as both export checks expect them.
expected=$(sort "$list" | tr '\n' ' ' | sed 's/ $//')
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table\|\[Name Pointer\/Ordinal\] Table/,/^$/p' <<<"$headers" |
    sed -n 's/^\s*\[ *[0-9]*\] \([A-Za-z_@0-9]*\)$/\1/p' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$exports" = "$expected" ] || fail "exports are [$exports], expected [$expected]"

imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | sort -f | tr '\n' ' ' | sed 's/ $//')
[ "$imports" = "KERNEL32.dll msvcrt.dll" ] || fail "imports are [$imports], expected [KERNEL32.dll msvcrt.dll]"

characteristics=$((16#$(sed -n 's/^DllCharacteristics\s*//p' <<<"$headers")))
(( characteristics & 0x40 )) || fail "DYNAMIC_BASE is not set"
(( characteristics & 0x100 )) || fail "NX_COMPAT is not set"
if [ "$pointer_size" = 8 ]; then
    (( characteristics & 0x20 )) || fail "HIGH_ENTROPY_VA is not set"
fi

resources=$(strings -el "$dll")
for key in VS_VERSION_INFO FileVersion ProductVersion FileDescription ProductName; do
    grep -qx "$key" <<<"$resources" || fail "the version resource lacks $key"
done
[ "$(grep -A1 -x FileVersion <<<"$resources" | tail -1)" = "$version" ] || fail "FileVersion is not $version"
[ "$(grep -A1 -x ProductVersion <<<"$resources" | tail -1)" = "$version" ] || fail "ProductVersion is not $version"
[ "$(grep -A1 -x ProductName <<<"$resources" | tail -1)" = "$product" ] || fail "ProductName is not $product"

[ $failed -eq 0 ] && echo "$dll: sixteen exports, KERNEL32.dll and msvcrt.dll, ASLR and DEP, version $version"
exit $failed
