#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test suite.
# Exits non-zero when any suite fails.
#
# After the g++ build the suites run side by side: the unit tests, the black-box tests and the
# front-end suites against that build, while the sanitizer builds compile (at a lower priority,
# so the running suites keep their share of the cores) and then run their tests. Each stage
# writes a log of its own under <build>-logs/, printed whole when the stage ends; the run ends
# with each stage's time and the list of failed suites.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QEL_BUILD_DIR:-$root/build}"
san="${QEL_SANITIZE_BUILD_DIR:-$build-sanitize}"
tsan="${QEL_TSAN_BUILD_DIR:-$build-tsan}"
logs="$build-logs"
jobs="${QEL_JOBS:-$(nproc)}"
werror="$([ -n "${CI:-}" ] && echo ON || echo OFF)"
cd "$root"
run_start=$EPOCHREALTIME

# The sanitizer builds: clang, only what their tests run, -O1 with line tables (what the
# sanitizers' own documentation suggests; the stacks still name file and line).
san_flags="-O1 -gline-tables-only -DNDEBUG"
clang_build() {  # <dir> <sanitizers> <target>...
  local dir=$1 sanitizers=$2
  shift 2
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DQEL_SANITIZE="$sanitizers" -DNUVRA=OFF \
    -DQEL_WERROR="$werror" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$san_flags" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$san_flags" >/dev/null &&
  nice -n 10 cmake --build "$dir" --target "$@" -- -j"$jobs" ${QEL_BUILD_QUIET:+--quiet}
}

# The stages. Each runs in a subshell that records its wall time, its CPU time (its processes'
# user + system seconds) and its status in <logs>/<name>.time.
stage_setup() { "$root/scripts/setup.sh" test; }
# Everything, nuvra included; its build builds the front-end first when its sources changed.
stage_build() { "$root/scripts/build.sh" --nuvra=ON; }
stage_ctest() {
  echo "== unit tests and fuzz corpus replays (ctest)"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300
}
stage_pytest() {
  echo "== black-box and integration tests (pytest)"
  QEL_BIN="$build/qel" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests"
  local status=$?
  [ $status -eq 5 ] && return 0  # no tests collected
  return $status
}
stage_frontend() { QEL_FRONTEND_BUILT=1 "$root/scripts/test-frontend.sh"; }
# The seeded random sequence test on other IMAP servers: private instances of Cyrus, Courier and
# GNU Mailutils, one seed of a hundred steps each (the short Dovecot run is part of pytest). On
# Mailutils, whose imap4d gives an mbox folder a new UIDVALIDITY by itself, the sequence keeps its
# folders from getting empty and notes a renumbering beside a sync (tests/README.md).
stage_random_servers() {
  local seed="${QEL_RANDOM_SEED:-3}" steps="${QEL_RANDOM_STEPS:-100}" names="${QEL_RANDOM_SERVERS:-cyrus,courier,mailutils}"
  echo "== random sequence test on $names (seed $seed, $steps steps each)"
  QEL_RANDOM_SERVERS="$names" QEL_RANDOM_SEED="$seed" QEL_RANDOM_STEPS="$steps" \
    QEL_BIN="$build/qel" /usr/bin/python3 -m pytest -q -s -p no:cacheprovider \
    "$root/tests/sync/test_random_sequence.py" -k other_servers
}
# The unit tests and corpus replays once more, built with clang and AddressSanitizer +
# UndefinedBehaviorSanitizer in a build directory of their own: memory errors and undefined
# behaviour fail the test that caused them. (The desktop window and the black-box tests are not
# part of this build.)
stage_sanitize_build() {
  echo "== sanitizer build (clang, AddressSanitizer and UndefinedBehaviorSanitizer)"
  clang_build "$san" address,undefined qel_test_programs
}
stage_sanitize() {
  echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$san" --output-on-failure -j"$jobs" --timeout 600
}
# The tests whose code runs on several threads, built with ThreadSanitizer: a data race fails them.
tsan_qel_tests='SyncTest.*SecondConnection*:Race.*:SlowNotice.*'
tsan_nuvra_tests='BlockingPool.*:CommandsTest.*:Shutdown.*:StreamingChild.*:OAuth2Add.*:GetEmail.*'
stage_tsan_build() {
  echo "== ThreadSanitizer build (clang) of the unit tests"
  clang_build "$tsan" thread qel_tests nuvra_tests
}
stage_tsan() {
  echo "== threaded unit tests under ThreadSanitizer (clang)"
  local status=0
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  QEL_TEST_FIXTURES="$root/tests/fixtures" run_selected "$tsan/qel_tests" "$tsan_qel_tests" || status=1
  run_selected "$tsan/nuvra_tests" "$tsan_nuvra_tests" || status=1
  return $status
}
# A filter that selects nothing (the tests renamed) fails too.
run_selected() {  # <test binary> <gtest filter>
  local out status
  out=$("$1" --gtest_filter="$2" 2>&1)
  status=$?
  printf '%s\n' "$out"
  if grep -q '^\[==========\] 0 tests' <<<"$out"; then
    echo "no test matches $2"
    return 1
  fi
  return $status
}

mkdir -p "$logs"
declare -A stage_pid=()   # name -> pid of a stage running in the background
order=()                  # stage names in the order they started

# run_stage <name> <function>: in the foreground, its output on the terminal.
# start_stage <name> <function>: in the background, its output into <logs>/<name>.log.
stage_body() {
  local name=$1 fn=$2 start=$EPOCHREALTIME status
  "$fn"
  status=$?
  # `times` second line: the user and system time of this subshell's finished children.
  local cpu
  times >"$logs/$name.cpu"  # not in $( ): a command substitution's own children would be counted
  cpu=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } print n }' "$logs/$name.cpu")
  echo "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }') $cpu $status" >"$logs/$name.time"
  return $status
}
run_stage() {
  order+=("$1")
  ( stage_body "$@" )
}
start_stage() {
  order+=("$1")
  ( stage_body "$@" ) >"$logs/$1.log" 2>&1 &
  stage_pid[$1]=$!
}
stage_status() { awk '{ print $3 }' "$logs/$1.time" 2>/dev/null || echo 1; }

rm -f "$logs"/*.log "$logs"/*.time "$logs"/*.cpu
run_stage setup stage_setup || exit 1
run_stage build stage_build || exit 1

failed=()
start_stage ctest stage_ctest
start_stage pytest stage_pytest
start_stage frontend stage_frontend
start_stage random-servers stage_random_servers
start_stage sanitize-build stage_sanitize_build

# Print each log as its stage ends; start the stages that waited for it.
stage_done() {
  local name=$1
  cat "$logs/$name.log"
  if [ "$(stage_status "$name")" != 0 ]; then
    failed+=("$name")
    echo "== $name FAILED"
  fi
  case "$name" in
    sanitize-build)
      if [ "$(stage_status "$name")" = 0 ]; then start_stage sanitize stage_sanitize; fi
      start_stage tsan-build stage_tsan_build ;;
    tsan-build)
      if [ "$(stage_status "$name")" = 0 ]; then start_stage tsan stage_tsan; fi ;;
  esac
}
while [ ${#stage_pid[@]} -gt 0 ]; do
  sleep 1
  for name in "${!stage_pid[@]}"; do
    if kill -0 "${stage_pid[$name]}" 2>/dev/null; then continue; fi
    wait "${stage_pid[$name]}"
    unset "stage_pid[$name]"
    stage_done "$name"
  done
done

# Stage times. The 2-core estimate: the first two stages as they ran (the build's CPU time
# spread over two cores), then the rest's CPU time spread over two cores, or the longest of
# them where it is longer (a suite that mostly waits on its servers).
echo "== stage times (wall and CPU seconds; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
for name in "${order[@]}"; do
  read -r wall cpu status <"$logs/$name.time" || { wall=0 cpu=0 status=1; }
  printf '  %-16s %7.0f s wall %7.0f s CPU%s\n' "$name" "$wall" "$cpu" "$([ "$status" = 0 ] || echo '  FAILED')"
done
awk -v a="$run_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "  total            %7.0f s wall (%.0f min)\n", b - a, (b - a) / 60 }'
awk '
  $1 == "setup" { fixed += $2 } $1 == "build" { fixed += $3 / 2 }
  $1 != "setup" && $1 != "build" { cpu += $3; if ($2 > longest) longest = $2 }
  END { rest = cpu / 2; if (longest > rest) rest = longest
        printf "  estimate on 2 cores: %.0f min (%.0f min build, %.0f min after it)\n", (fixed + rest) / 60, fixed / 60, rest / 60 }' \
  < <(for name in "${order[@]}"; do echo "$name $(cat "$logs/$name.time" 2>/dev/null || echo '0 0 1')"; done)

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
