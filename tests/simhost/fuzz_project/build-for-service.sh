#!/bin/bash -eu
# The fuzzer's build as a continuous-fuzzing service runs it: the service sets CC, CXX, CFLAGS,
# CXXFLAGS (its sanitizer and coverage flags) and LIB_FUZZING_ENGINE, gives the sources in $SRC
# and a scratch folder in $WORK, and collects what lands in $OUT. SIMHOST is where simhost's
# package is installed.
cmake -S "$SRC" -B "$WORK/build" -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_PREFIX_PATH="$SIMHOST"
cmake --build "$WORK/build" --target magic_fuzzer
# The target finds its module beside it.
cp "$WORK/build/magic_fuzzer" "$WORK/build/libmagic_fuzzer_module.so" "$OUT/"
