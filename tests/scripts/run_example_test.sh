#!/usr/bin/env bash
# scripts/run-example in a copy of the project tree whose bootstrap, cmake and flowchamber are
# stand-ins: the user's DATA.TXT in run/ survives later runs, and the build type is left alone.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/examples" "$work/tree/build" "$work/bin"
cp "$source_dir/scripts/run-example" "$work/tree/scripts/"
cp "$source_dir/examples/DATA.TXT" "$work/tree/examples/"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/bootstrap"
printf '#!/bin/sh\necho "$*" >> "%s/cmake-calls"\n' "$work" > "$work/bin/cmake"
# The stand-in program shows the chamber length it would read.
printf '#!/bin/sh\nsed -n 3p DATA.TXT\n' > "$work/tree/build/flowchamber"
chmod +x "$work/tree/scripts/bootstrap" "$work/bin/cmake" "$work/tree/build/flowchamber"

fail() { echo "run_example_test: $*" >&2; exit 1; }
run() { PATH="$work/bin:$PATH" "$work/tree/scripts/run-example" < /dev/null 2> "$work/stderr"; }

first=$(run)
[ "$first" = "$(sed -n 3p "$source_dir/examples/DATA.TXT")" ] || fail "first run did not see the example DATA.TXT: $first"
grep -q "copied examples/DATA.TXT to run/DATA.TXT" "$work/stderr" || fail "first run did not say it copied DATA.TXT"

sed -i '3s/^[^ ]*/5.0/' "$work/tree/run/DATA.TXT"
second=$(run)
case "$second" in 5.0*) ;; *) fail "the edited chamber length was lost: $second" ;; esac
grep -q "using run/DATA.TXT as it is" "$work/stderr" || fail "second run did not say it kept run/DATA.TXT"

! grep -q CMAKE_BUILD_TYPE "$work/cmake-calls" || fail "cmake was given a build type: $(cat "$work/cmake-calls")"
