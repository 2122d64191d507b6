#!/usr/bin/env bash
# Measures one whole conversion of the sample level against the floor (bench/floor.c: the least
# a converter must do, built the same way), side by side in one run: instructions retired by
# the whole process (callgrind, deterministic), wall time in alternating rounds (a ratio per
# round, min/median/max), and peak memory, plain and with very large inputs.
#
#   bash bench/run.sh            # builds the optimized program in build-bench/ first
#   VOSTRANE=path bash bench/run.sh   # measures an existing binary instead
#   ROUNDS=n bash bench/run.sh   # rounds of wall time (20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

need=()
command -v valgrind >/dev/null || need+=(valgrind)
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
if ((${#need[@]})); then
  echo "installing ${need[*]}" >&2
  apt-get update -q >/dev/null
  apt-get install -y -q "${need[@]}" >/dev/null
fi

if [ -z "${VOSTRANE:-}" ]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$root/build-bench" --parallel >/dev/null
  VOSTRANE=$root/build-bench/Vostrane
fi
VOSTRANE=$(realpath "$VOSTRANE")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$root/examples/sample.83p" in.83p
cc -O2 -static "$root/bench/floor.c" -o floor

read -r _ vostrane_ir floor_ir < <(bash "$root/bench/instructions.sh" "$VOSTRANE")

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
micros() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1e6 }'; }

# Wall time: rounds of 200 runs each, the program and the floor in turn, the one that goes
# first alternating; a ratio per round.
rounds=${ROUNDS:-20}
: >ratios
: >program_times
: >floor_times
for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then
    order=("$VOSTRANE in.83p out.8xp" "./floor in.83p floor.8xp")
  else
    order=("./floor in.83p floor.8xp" "$VOSTRANE in.83p out.8xp")
  fi
  hyperfine -N --warmup 20 --runs 200 --export-csv round.csv "${order[@]}" >/dev/null 2>&1
  first=$(awk -F, 'NR == 2 { print $2 }' round.csv)
  second=$(awk -F, 'NR == 3 { print $2 }' round.csv)
  if ((round % 2 == 0)); then p=$first f=$second; else p=$second f=$first; fi
  echo "$p" >>program_times
  echo "$f" >>floor_times
  ratio "$p" "$f" >>ratios
  echo >>ratios
done
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
min_of() { sort -g "$1" | head -n 1; }
max_of() { sort -g "$1" | tail -n 1; }

# A level followed by 1 GiB (sparse), and a level behind 64 MiB of whitespace.
cp in.83p trailing.83p
truncate -s 1G trailing.83p
{ head -c 67108864 /dev/zero | tr '\0' ' '; cat in.83p; } >spaces.83p

# Skipping the whitespace against reading the same file with cat, from the page cache.
hyperfine -N --warmup 5 --runs 50 --export-csv spaces.csv \
  "$VOSTRANE spaces.83p out.8xp" "cat spaces.83p" >/dev/null 2>&1
spaces_s=$(awk -F, 'NR == 2 { print $2 }' spaces.csv)
cat_s=$(awk -F, 'NR == 3 { print $2 }' spaces.csv)

printf '%-34s %12s %12s %8s\n' "" Vostrane floor ratio
printf '%-34s %12s %12s %8s\n' "instructions (callgrind)" "$vostrane_ir" "$floor_ir" \
  "$(ratio "$vostrane_ir" "$floor_ir")"
printf '%-34s %12s %12s %8s\n' "wall time, median round (us)" \
  "$(micros "$(median program_times)")" "$(micros "$(median floor_times)")" "$(median ratios)"
printf '%-34s %12s %12s %8s\n' "  ratio per round, min and max" "" "" \
  "$(min_of ratios)-$(max_of ratios)"
printf '%-34s %12s %12s %8s\n' "64 MiB whitespace first; cat (ms)" \
  "$(awk -v s="$spaces_s" 'BEGIN { printf "%.1f", s * 1e3 }')" \
  "$(awk -v s="$cat_s" 'BEGIN { printf "%.1f", s * 1e3 }')" "$(ratio "$spaces_s" "$cat_s")"
printf '%-34s %12s %12s\n' "peak memory, sample level (KiB)" \
  "$(peak_kib "$VOSTRANE" in.83p out.8xp)" "$(peak_kib ./floor in.83p floor.8xp)"
printf '%-34s %12s\n' "peak memory, + 1 GiB after (KiB)" "$(peak_kib "$VOSTRANE" trailing.83p out.8xp)"
printf '%-34s %12s\n' "peak memory, 64 MiB before (KiB)" "$(peak_kib "$VOSTRANE" spaces.83p out.8xp)"
strip -o stripped "$VOSTRANE"
strip -o floor.stripped floor
printf '%-34s %12s %12s\n' "program size, stripped (bytes)" "$(wc -c <stripped)" \
  "$(wc -c <floor.stripped)"
