#!/usr/bin/env bash
# Measures one whole conversion of the sample level against `cp` of the same file, side by
# side in one run: instructions retired by the whole process (callgrind, deterministic), wall
# time (hyperfine), and peak memory, plain and with very large inputs.
#
#   bash bench/run.sh            # builds the optimized program in build-bench/ first
#   VOSTRANE=path bash bench/run.sh   # measures an existing binary instead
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
cp_program=$(command -v cp)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$root/examples/sample.83p" in.83p

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/^==[0-9]*== Collected : //p'
}
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { print a - b }'; }
micros() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1e6 }'; }

vostrane_ir=$(instructions "$VOSTRANE" in.83p out.8xp)
cp_ir=$(instructions "$cp_program" in.83p out.83p)

# An empty static program shows what starting any process costs here.
echo 'int main() { return 0; }' >empty.cpp
c++ -O2 -static empty.cpp -o empty
hyperfine -N --warmup 50 --runs 1000 --export-csv times.csv \
  "$VOSTRANE in.83p out.8xp" "$cp_program in.83p out.83p" ./empty >/dev/null 2>&1
vostrane_s=$(awk -F, 'NR == 2 { print $2 }' times.csv)
cp_s=$(awk -F, 'NR == 3 { print $2 }' times.csv)
empty_s=$(awk -F, 'NR == 4 { print $2 }' times.csv)

# A level followed by 1 GiB (sparse), and a level behind 64 MiB of whitespace.
cp in.83p trailing.83p
truncate -s 1G trailing.83p
{ head -c 67108864 /dev/zero | tr '\0' ' '; cat in.83p; } >spaces.83p

# Skipping the whitespace against reading the same file with cat, from the page cache.
hyperfine -N --warmup 5 --runs 50 --export-csv spaces.csv \
  "$VOSTRANE spaces.83p out.8xp" "cat spaces.83p" >/dev/null 2>&1
spaces_s=$(awk -F, 'NR == 2 { print $2 }' spaces.csv)
cat_s=$(awk -F, 'NR == 3 { print $2 }' spaces.csv)

printf '%-34s %12s %12s %8s\n' "" Vostrane cp ratio
printf '%-34s %12s %12s %8s\n' "instructions (callgrind)" "$vostrane_ir" "$cp_ir" \
  "$(ratio "${vostrane_ir//,/}" "${cp_ir//,/}")"
printf '%-34s %12s %12s %8s\n' "wall time, mean of 1000 (us)" \
  "$(micros "$vostrane_s")" "$(micros "$cp_s")" "$(ratio "$vostrane_s" "$cp_s")"
vostrane_net=$(minus "$vostrane_s" "$empty_s")
cp_net=$(minus "$cp_s" "$empty_s")
printf '%-34s %12s %12s %8s\n' "  less an empty program's (us)" \
  "$(micros "$vostrane_net")" "$(micros "$cp_net")" "$(ratio "$vostrane_net" "$cp_net")"
printf '%-34s %12s %12s %8s\n' "64 MiB whitespace first; cat (ms)" \
  "$(awk -v s="$spaces_s" 'BEGIN { printf "%.1f", s * 1e3 }')" \
  "$(awk -v s="$cat_s" 'BEGIN { printf "%.1f", s * 1e3 }')" "$(ratio "$spaces_s" "$cat_s")"
printf '%-34s %12s %12s\n' "peak memory, sample level (KiB)" \
  "$(peak_kib "$VOSTRANE" in.83p out.8xp)" "$(peak_kib "$cp_program" in.83p out.83p)"
printf '%-34s %12s\n' "peak memory, + 1 GiB after (KiB)" "$(peak_kib "$VOSTRANE" trailing.83p out.8xp)"
printf '%-34s %12s\n' "peak memory, 64 MiB before (KiB)" "$(peak_kib "$VOSTRANE" spaces.83p out.8xp)"
strip -o stripped "$VOSTRANE"
printf '%-34s %12s %12s\n' "program size, stripped (bytes)" "$(wc -c <stripped)" \
  "$(wc -c <"$cp_program")"
