#!/usr/bin/env bash
# Checks that a shared object exports exactly the sixteen entry points.
set -euo pipefail
module=$1
expected="Dispose DoorClose DoorOpen Elapse GetPluginVersion HornBlow Initialize KeyDown KeyUp Load SetBeaconData SetBrake SetPower SetReverser SetSignal SetVehicleSpec"
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "export list of $module differs"
    echo "expected: $expected"
    echo "actual:   $actual"
    exit 1
fi
echo "exports of $module: the sixteen entry points"
