#!/usr/bin/env bash
# scripts/run-example in a copy of the project tree whose bootstrap, cmake and flowchamber are
# stand-ins: the user's DATA.TXT in run/ survives later runs, the build type is left alone, the
# script says what it builds before the build and shows the build's progress on stderr (the
# standard output stays the program's), and a failed build stops it before the program runs.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/examples" "$work/tree/build" "$work/bin"
cp "$source_dir/scripts/run-example" "$work/tree/scripts/"
cp "$source_dir/examples/DATA.TXT" "$work/tree/examples/"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/bootstrap"
# The stand-in cmake prints a progress line when it builds, as ninja does, and fails the build
# when the file build-fails exists.
cat > "$work/bin/cmake" <<EOF
#!/bin/sh
echo "\$*" >> "$work/cmake-calls"
if [ "\$1" = --build ]; then
    echo "[1/1] stand-in build step"
    [ -e "$work/build-fails" ] && { echo "stand-in compiler error" >&2; exit 1; }
fi
exit 0
EOF
# The stand-in program shows the chamber length it would read.
printf '#!/bin/sh\nsed -n 3p DATA.TXT\n' > "$work/tree/build/flowchamber"
chmod +x "$work/tree/scripts/bootstrap" "$work/bin/cmake" "$work/tree/build/flowchamber"

fail() { echo "run_example_test: $*" >&2; exit 1; }
run() { PATH="$work/bin:$PATH" "$work/tree/scripts/run-example" < /dev/null 2> "$work/stderr"; }

first=$(run)
[ "$first" = "$(sed -n 3p "$source_dir/examples/DATA.TXT")" ] || fail "first run did not see the example DATA.TXT: $first"
grep -q "copied examples/DATA.TXT to run/DATA.TXT" "$work/stderr" || fail "first run did not say it copied DATA.TXT"
announced=$(grep -n "run-example: building flowchamber" "$work/stderr" | cut -d: -f1 | head -1 || true)
progress=$(grep -n "stand-in build step" "$work/stderr" | cut -d: -f1 | head -1 || true)
[ -n "$announced" ] || fail "no line said what is being built: $(cat "$work/stderr")"
[ -n "$progress" ] || fail "the build's progress was not shown on stderr: $(cat "$work/stderr")"
[ "$announced" -lt "$progress" ] || fail "the line saying what is built came after the build's progress"
grep -q "run-example: build done" "$work/stderr" || fail "the end of the build was not said"

sed -i '3s/^[^ ]*/5.0/' "$work/tree/run/DATA.TXT"
second=$(run)
case "$second" in 5.0*) ;; *) fail "the edited chamber length was lost: $second" ;; esac
grep -q "using run/DATA.TXT as it is" "$work/stderr" || fail "second run did not say it kept run/DATA.TXT"

! grep -q CMAKE_BUILD_TYPE "$work/cmake-calls" || fail "cmake was given a build type: $(cat "$work/cmake-calls")"

# A build that fails: its messages and one line saying what to do, status 1, and no program run.
touch "$work/build-fails"
status=0
out=$(run) || status=$?
[ "$status" -eq 1 ] || fail "a failed build gave status $status, not 1"
[ -z "$out" ] || fail "the program ran after a failed build: $out"
grep -q "stand-in compiler error" "$work/stderr" || fail "the compiler's messages were not shown"
[ "$(tail -1 "$work/stderr")" = "run-example: the build failed (compiler messages above); fix it and run scripts/run-example again" ] ||
    fail "a failed build did not end with its stop line: $(tail -1 "$work/stderr")"
