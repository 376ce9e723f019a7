#!/usr/bin/env bash
# scripts/test in a copy of the project tree whose bootstrap, cmake and ctest are stand-ins: ctest's
# own lines stay in the output as they are, a summary follows them with the tests passed, failed
# and not run per label, and the exit status is ctest's, also when no summary can be made.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_dir/scripts/test" "$source_dir/scripts/test-summary" "$work/tree/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/bootstrap"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/cmake"
# The stand-in ctest knows three tests: a.one and a.two labelled unit, b.three labelled slow and
# python. The file "outcome" says how the run goes: "fail" (a.two fails, status 8), "pass"
# (status 0), or "crash" (status 2 and no results written).
cat > "$work/bin/ctest" <<STANDIN
#!/bin/sh
for arg in "\$@"; do
    case "\$arg" in
    --show-only=json-v1)
        echo '{"kind":"ctestInfo","tests":[
          {"name":"a.one","properties":[{"name":"LABELS","value":["unit"]}]},
          {"name":"a.two","properties":[{"name":"LABELS","value":["unit"]},{"name":"TIMEOUT","value":60}]},
          {"name":"b.three","properties":[{"name":"LABELS","value":["slow","python"]}]}]}'
        exit 0 ;;
    esac
done
junit=""
previous=""
for arg in "\$@"; do
    [ "\$previous" = --output-junit ] && junit=\$arg
    previous=\$arg
done
outcome=\$(cat "$work/outcome")
[ "\$outcome" = crash ] && { echo "stand-in ctest cannot run"; exit 2; }
two=run; failure=""; line="100% tests passed, 0 tests failed out of 3"; status=0
if [ "\$outcome" = fail ]; then
    two=fail; failure='<failure message=""/>'; line="67% tests passed, 1 tests failed out of 3"; status=8
fi
cat > "\$junit" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<testsuite tests="3">
  <testcase name="a.one" classname="a.one" time="0.25" status="run"><system-out></system-out></testcase>
  <testcase name="a.two" classname="a.two" time="1.5" status="\$two">\$failure<system-out></system-out></testcase>
  <testcase name="b.three" classname="b.three" time="75" status="run"><system-out></system-out></testcase>
</testsuite>
XML
echo "\$line"
echo "Total Test time (real) =  76.80 sec"
[ \$status -ne 0 ] && printf 'The following tests FAILED:\n\t  2 - a.two (Failed)\n'
exit \$status
STANDIN
chmod +x "$work/tree/scripts/bootstrap" "$work/bin/cmake" "$work/bin/ctest"

fail() { echo "test_script_test: $*" >&2; exit 1; }
run() {
    echo "$1" > "$work/outcome"
    status=0
    PATH="$work/bin:$PATH" "$work/tree/scripts/test" > "$work/out" 2> "$work/err" || status=$?
}
line_of() { grep -n -F -- "$1" "$work/out" | head -1 | cut -d: -f1 || true; }
# The summary row of a label: its name, then passed, failed and not run.
row_is() {
    grep -q -E "^  $1 +$2 +$3 +$4( |\$)" "$work/out" || fail "expected the row '$1 $2 $3 $4' in: $(cat "$work/out")"
}

run fail
[ "$status" -eq 8 ] || fail "a failing test run gave status $status, not ctest's 8"
for ctest_line in "67% tests passed, 1 tests failed out of 3" "Total Test time (real) =  76.80 sec" \
                  "The following tests FAILED:"; do
    [ -n "$(line_of "$ctest_line")" ] || fail "ctest's line '$ctest_line' is missing: $(cat "$work/out")"
done
summary=$(line_of "Summary of scripts/test")
[ -n "$summary" ] || fail "no summary: $(cat "$work/out") $(cat "$work/err")"
[ "$summary" -gt "$(line_of "The following tests FAILED:")" ] || fail "the summary came before ctest's closing lines"
row_is unit 1 1 0
row_is slow 1 0 0
row_is python 1 0 0
row_is "all tests" 2 1 0
grep -q "1 failed: a.two" "$work/out" || fail "the failed test was not named: $(cat "$work/out")"
grep -q "slow .*1 min 15 s" "$work/out" || fail "the test time of label slow is not 1 min 15 s: $(cat "$work/out")"
grep -q "every test's whole output: .*/build/Testing/Temporary/LastTest.log" "$work/out" || fail "the log was not named"

run pass
[ "$status" -eq 0 ] || fail "a passing test run gave status $status"
row_is "all tests" 3 0 0
grep -q "every test passed" "$work/out" || fail "a passing run did not say so: $(cat "$work/out")"

run crash
[ "$status" -eq 2 ] || fail "ctest's status 2 became $status"
grep -q "no summary could be made (see the lines above); ctest's exit status was 2" "$work/err" ||
    fail "a run without results did not say why there is no summary: $(cat "$work/err")"
