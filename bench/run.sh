#!/usr/bin/env bash
# bench/run.sh [SIZE ...]: the whole-program benchmark (bench/run.py) at the given mailbox sizes
# (default 10000; `bench/run.sh 10000 100000` runs both in one run).
#
# Builds a Release qel into $QEL_BENCH_BUILD_DIR (default build-bench/) unless QEL_BENCH_QEL names
# a qel binary to measure, installs what the references need (mbsync from isync, the sqlite3
# shell, GNU time, Dovecot through scripts/setup.sh), and keeps the output in bench/results/.
#   QEL_BENCH_ROUNDS (3)  rounds of every row      QEL_BENCH_RUNS (15)  runs per round, cached rows
#   QEL_BENCH_LABEL       name of the result file (default: the commit)
#   QEL_BENCH_ARGS        more options of bench/run.py (--cached-only, --before OTHER_QEL, --term T)
# `bench/run.sh cases [CASE ...]` runs bench/cases.py instead: the sync cases where users live
# (first1000 resync10k folders everyday, all by default), 5 rounds unless QEL_BENCH_ROUNDS says
# otherwise; QEL_BENCH_ARGS may add --before OTHER_QEL.
# Not part of scripts/test.sh: it takes minutes (a 100,000-message run, most of an hour).
set -euo pipefail
# The whole script is read before it runs, so editing it meanwhile cannot change a run.
main() {
root=$(cd "$(dirname "$0")/.." && pwd)
sizes=("$@")
cases=()
if [ "${1:-}" = cases ]; then
  cases=("${@:2}")
  sizes=()
fi
[ ${#sizes[@]} -gt 0 ] || [ "${1:-}" = cases ] || sizes=(10000)

if ! command -v dovecot >/dev/null && [ ! -x /usr/sbin/dovecot ]; then "$root/scripts/setup.sh"; fi
missing=()
command -v mbsync >/dev/null || missing+=(isync)
command -v sqlite3 >/dev/null || missing+=(sqlite3)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

qel=${QEL_BENCH_QEL:-}
if [ -z "$qel" ]; then
  build=${QEL_BENCH_BUILD_DIR:-$root/build-bench}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON >/dev/null
  cmake --build "$build" --target qel -- -j"$(nproc)" --quiet
  qel=$build/qel
fi

label=${QEL_BENCH_LABEL:-$(git -C "$root" rev-parse --short HEAD)}
mkdir -p "$root/bench/results"
out="$root/bench/results/$(date -u +%Y%m%d-%H%M)-$label.txt"
if [ "${1:-}" = cases ]; then
  /usr/bin/python3 "$root/bench/cases.py" --qel "$qel" --rounds "${QEL_BENCH_ROUNDS:-5}" \
    ${cases[@]:+--cases "${cases[@]}"} ${QEL_BENCH_ARGS:-} | tee "$out"
  echo "saved in $out"
  return
fi
/usr/bin/python3 "$root/bench/run.py" --qel "$qel" --sizes "${sizes[@]}" \
  --rounds "${QEL_BENCH_ROUNDS:-3}" --runs "${QEL_BENCH_RUNS:-15}" ${QEL_BENCH_ARGS:-} | tee "$out"
echo "saved in $out"
}
main "$@"
exit
