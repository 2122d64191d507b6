#!/usr/bin/env bash
# Measures one whole conversion against the floor (bench/floor.c: the least a converter that
# keeps the old output safe must do, built as the program is), side by side in one run, for each
# input of bench/inputs.js (a TI-83 level, a TI-83 Plus level, a group of 39 levels):
# instructions retired by the whole process (callgrind, deterministic, in a small fixed
# environment: bench/instructions.sh), wall time in alternating rounds (a ratio per round,
# min/median/max); and peak memory, plain and with very large inputs.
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
node "$root/bench/inputs.js" .
cc -O3 -static "$root/bench/floor.c" -o floor

inputs=(level.83p level.8xp group.83g)
declare -A label=([level.83p]="a TI-83 level" [level.8xp]="a TI-83 Plus level"
  [group.83g]="a group of 39 levels")
declare -A program_ir floor_ir
while read -r _ input p f; do
  program_ir[$input]=$p
  floor_ir[$input]=$f
done < <(bash "$root/bench/instructions.sh" "$VOSTRANE")

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
micros() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1e6 }'; }
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
min_of() { sort -g "$1" | head -n 1; }
max_of() { sort -g "$1" | tail -n 1; }

# Wall time: rounds of 200 runs each, the program and the floor in turn, the one that goes
# first alternating; a ratio per round.
rounds=${ROUNDS:-20}
time_rounds() { # input
  : >"ratios.$1"
  : >"program_times.$1"
  : >"floor_times.$1"
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then
      order=("$VOSTRANE $1 out.bin" "./floor $1 floor.bin")
    else
      order=("./floor $1 floor.bin" "$VOSTRANE $1 out.bin")
    fi
    hyperfine -N --warmup 20 --runs 200 --export-csv round.csv "${order[@]}" >/dev/null 2>&1
    first=$(awk -F, 'NR == 2 { print $2 }' round.csv)
    second=$(awk -F, 'NR == 3 { print $2 }' round.csv)
    if ((round % 2 == 0)); then p=$first f=$second; else p=$second f=$first; fi
    echo "$p" >>"program_times.$1"
    echo "$f" >>"floor_times.$1"
    ratio "$p" "$f" >>"ratios.$1"
    echo >>"ratios.$1"
  done
}
for input in "${inputs[@]}"; do
  time_rounds "$input"
done

# A level followed by 1 GiB (sparse), and a level behind 64 MiB of whitespace.
cp level.83p trailing.83p
truncate -s 1G trailing.83p
{ head -c 67108864 /dev/zero | tr '\0' ' '; cat level.83p; } >spaces.83p

# Skipping the whitespace against reading the same file with cat, from the page cache.
hyperfine -N --warmup 5 --runs 50 --export-csv spaces.csv \
  "$VOSTRANE spaces.83p out.8xp" "cat spaces.83p" >/dev/null 2>&1
spaces_s=$(awk -F, 'NR == 2 { print $2 }' spaces.csv)
cat_s=$(awk -F, 'NR == 3 { print $2 }' spaces.csv)

printf '%-40s %9s %9s %8s\n' "" Vostrane floor ratio
for input in "${inputs[@]}"; do
  printf '%-40s %9s %9s %8s\n' "instructions, ${label[$input]}" "${program_ir[$input]}" \
    "${floor_ir[$input]}" "$(ratio "${program_ir[$input]}" "${floor_ir[$input]}")"
done
for input in "${inputs[@]}"; do
  printf '%-40s %9s %9s %8s\n' "wall time (us), ${label[$input]}" \
    "$(micros "$(median "program_times.$input")")" "$(micros "$(median "floor_times.$input")")" \
    "$(median "ratios.$input")"
  printf '%-40s %9s %9s %8s\n' "  ratio per round, min and max" "" "" \
    "$(min_of "ratios.$input")-$(max_of "ratios.$input")"
done
printf '%-40s %9s %9s %8s\n' "64 MiB whitespace first; cat (ms)" \
  "$(awk -v s="$spaces_s" 'BEGIN { printf "%.1f", s * 1e3 }')" \
  "$(awk -v s="$cat_s" 'BEGIN { printf "%.1f", s * 1e3 }')" "$(ratio "$spaces_s" "$cat_s")"
printf '%-40s %9s %9s\n' "peak memory, a TI-83 level (KiB)" \
  "$(peak_kib "$VOSTRANE" level.83p out.8xp)" "$(peak_kib ./floor level.83p floor.8xp)"
printf '%-40s %9s %9s\n' "peak memory, a group of 39 levels (KiB)" \
  "$(peak_kib "$VOSTRANE" group.83g out.8xg)" "$(peak_kib ./floor group.83g floor.8xg)"
printf '%-40s %9s\n' "peak memory, + 1 GiB after (KiB)" "$(peak_kib "$VOSTRANE" trailing.83p out.8xp)"
printf '%-40s %9s\n' "peak memory, 64 MiB before (KiB)" "$(peak_kib "$VOSTRANE" spaces.83p out.8xp)"
strip -o stripped "$VOSTRANE"
strip -o floor.stripped floor
printf '%-40s %9s %9s\n' "program size, stripped (bytes)" "$(wc -c <stripped)" \
  "$(wc -c <floor.stripped)"
