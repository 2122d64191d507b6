#!/usr/bin/env bash
# Counts the instructions one conversion retires, whole process, under callgrind (the same count
# for the same binary, input and environment, however busy the machine), for the program and
# for the floor (bench/floor.c, the least a converter must do, built as the program is), for
# each input of bench/inputs.js: a TI-83 level, a TI-83 Plus level and a group of 39 levels.
# The two outputs must be the same bytes. With --check it holds the program to the README.
#
#   bash bench/instructions.sh PROGRAM [--check README.md]
#
# Prints "instructions INPUT PROGRAM FLOOR" for each input. With --check it fails if, for any
# input, the program retires more than the README's bound ("at most N times its floor's
# instructions"), or if the README's table states figures more than 2% away from these.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "$1")
readme=${3:+$(realpath "$3")}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
node "$root/bench/inputs.js" .
cc -O3 -static "$root/bench/floor.c" -o floor

# The inputs, each with the label of its row in the README's table.
inputs=(level.83p level.8xp group.83g)
declare -A label=([level.83p]="a TI-83 level" [level.8xp]="a TI-83 Plus level"
  [group.83g]="a group of 39 levels")

count() {
  # A fixed, small environment: the count depends on it a little.
  env -i PATH=/usr/bin:/bin valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 \
    >/dev/null | sed -n 's/^==[0-9]*== Collected : //p'
}
declare -A program_ir floor_ir
for input in "${inputs[@]}"; do
  # Output names the program takes (at most 12 characters).
  program_ir[$input]=$(count "$program" "$input" out.bin)
  floor_ir[$input]=$(count ./floor "$input" floor.bin)
  cmp out.bin floor.bin
  echo "instructions $input ${program_ir[$input]} ${floor_ir[$input]}"
done

if [ -n "$readme" ]; then
  bound=$(sed -n 's/.*at most \([0-9.]*\) times its floor.s instructions.*/\1/p' "$readme" | head -n 1)
  [ -n "$bound" ] || {
    echo "the README states no bound ('at most N times its floor's instructions')"
    exit 1
  }
  near() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b * 0.98 && a <= b * 1.02) }'; }
  failed=0
  for input in "${inputs[@]}"; do
    p=${program_ir[$input]} f=${floor_ir[$input]}
    if ! awk -v p="$p" -v f="$f" -v b="$bound" 'BEGIN { exit !(p <= f * b) }'; then
      echo "converting ${label[$input]} retires $p instructions, more than $bound times its" \
        "floor's $f"
      failed=1
    fi
    read -r stated_program stated_floor < <(awk -v row="instructions, ${label[$input]}" \
      'index($0, row) == 1 { n = split($0, f, " "); print f[n - 2], f[n - 1]; exit }' "$readme")
    if ! near "$p" "${stated_program:-0}" || ! near "$f" "${stated_floor:-0}"; then
      echo "the README states ${stated_program:-nothing} and ${stated_floor:-nothing}" \
        "instructions for ${label[$input]}; this run measured $p and $f: run bash bench/run.sh" \
        "and copy its figures into the README"
      failed=1
    fi
  done
  ((failed == 0)) || exit 1
  echo "within the README's bound of $bound times the floor, and as the README states"
fi
