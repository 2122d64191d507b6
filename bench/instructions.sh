#!/usr/bin/env bash
# Counts the instructions one conversion of the sample level retires, whole process, under
# callgrind (the same count for the same binary, input and environment, however busy the
# machine), for the program and for the floor (bench/floor.c, the least a converter must do),
# and holds the program to the bound the README states.
#
#   bash bench/instructions.sh PROGRAM [--check README.md]
#
# Prints "instructions PROGRAM FLOOR". With --check it fails if the program retires more than
# the README's bound ("at most N instructions"), or if the README's table states figures more
# than 2% away from these.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "$1")
readme=${3:+$(realpath "$3")}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$root/examples/sample.83p" in.83p
cc -O2 -static "$root/bench/floor.c" -o floor

count() {
  # A fixed, small environment: the count depends on it a little.
  env -i PATH=/usr/bin:/bin valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 \
    >/dev/null | sed -n 's/^==[0-9]*== Collected : //p'
}
program_ir=$(count "$program" in.83p out.8xp)
floor_ir=$(count ./floor in.83p floor.8xp)
cmp out.8xp floor.8xp
echo "instructions $program_ir $floor_ir"

if [ -n "$readme" ]; then
  bound=$(sed -n 's/.*at most \([0-9,]*\) instructions.*/\1/p' "$readme" | head -n 1 | tr -d ,)
  [ -n "$bound" ] || { echo "the README states no bound ('at most N instructions')"; exit 1; }
  if [ "$program_ir" -gt "$bound" ]; then
    echo "a conversion retires $program_ir instructions, more than the README's bound of $bound"
    exit 1
  fi
  read -r stated_program stated_floor < <(awk '/^instructions \(callgrind\)/ { print $3, $4; exit }' "$readme")
  near() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b * 0.98 && a <= b * 1.02) }'; }
  if ! near "$program_ir" "$stated_program" || ! near "$floor_ir" "$stated_floor"; then
    echo "the README states $stated_program and $stated_floor instructions; this run measured" \
      "$program_ir and $floor_ir: run bash bench/run.sh and copy its figures into the README"
    exit 1
  fi
  echo "within the README's bound of $bound, and as the README states"
fi
