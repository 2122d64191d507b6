#!/bin/sh
# The Windows program started as from Explorer: alone on a console of its own, reading its
# keyboard. Under Wine a program started from a pseudo-terminal is in that position, so
# `script` plays the double-click (no argument) and the level dropped on the program (one).
# The program must show its usual banner and message, then what the player needs (the hint with
# no file given; why files dropped with their whole paths are refused; after a conversion,
# nothing more), wait for Enter, and end with the status it has without them. Piped, it must
# show nothing more.
#   double_click_test.sh WINE Vostrane.exe LEVEL
set -eu
wine=$1
program=$2
level=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$program" Vostrane.exe
cp "$level" a.83p
mkdir "levels from the web"
cp "$level" "levels from the web/level001.83p"

banner='
Frimlets level converter by Zelvorquin
======================================
'
usage='Usage: Vostrane *.83p *.8xp
Or:    Vostrane *.8xp *.83p'
hint='
Vostrane is a command-line program: it needs the names of two files.
To use it, open a Command Prompt in this folder (type cmd in the
address bar of this folder'"'"'s window and press Enter), then run, for example:

  Vostrane.exe sample.83p sample.8xp

To convert levels in your web browser instead, with drag and drop,
double-click Vostrane.html, which is beside this program.'
dropped='
Files dropped on Vostrane.exe arrive with their whole paths, and it takes
names of at most 12 characters. To convert levels with drag and drop,
double-click Vostrane.html, which is beside this program, and drop them there.'
press_enter='
Press Enter to close this window.'

# Wine draws its console with escape sequences: a space as "erase, one column on", the cursor
# hidden and shown around each character. What is left is the text a player reads.
plain() {
  perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$1"
}

fail() {
  echo "FAIL: $*"
  exit 1
}

# Runs the program in a console of its own with the arguments given, Enter pressed after two
# seconds; checks the status, that it waited, and the text.
as_from_explorer() { # expected status, expected text, arguments...
  status=$1
  expected=$2
  shift 2
  start=$(date +%s)
  set +e
  (sleep 2; printf '\r') | script -qec "$wine Vostrane.exe $*" /dev/null >shown.raw
  got=$?
  set -e
  took=$(($(date +%s) - start))
  [ "$got" = "$status" ] || fail "status $got, not $status, for: $*"
  [ "$took" -ge 2 ] || fail "it did not wait for Enter ($took s) for: $*"
  plain shown.raw >shown.txt
  # The console echoes the Enter pressed: one line more.
  printf '%s\n\n' "$expected" >expected.txt
  diff -u expected.txt shown.txt || fail "the text differs for: $*"
}

as_from_explorer 1 "$banner
$usage
$hint
$press_enter"
# A level dropped on the program is one argument, with its whole path.
as_from_explorer 1 "$banner
$usage
$dropped
$press_enter" "'levels from the web/level001.83p'"
# Two of them: too long, and told why.
as_from_explorer 1 "$banner
ERROR! Max 8 chars allowed in filenames!
$dropped
$press_enter" "'levels from the web/level001.83p'" "'levels from the web/level001.8xp'"
# A run that converts says so, and only asks for Enter.
as_from_explorer 0 "$banner
Level successfully converted!
$press_enter" a.83p b.8xp
[ -s b.8xp ] || fail "no b.8xp after a conversion"
# A file given that is not the problem: its message alone.
as_from_explorer 1 "$banner
Can not open the file!
$press_enter" none.83p b.8xp

# Piped: the messages alone, the status alone, and no wait.
set +e
"$wine" Vostrane.exe level001.83p </dev/null >piped.raw 2>/dev/null
got=$?
set -e
[ "$got" = 1 ] || fail "piped status $got"
plain piped.raw >piped.txt
printf '%s\n%s\n' "$banner" "$usage" >expected.txt
diff -u expected.txt piped.txt || fail "a piped run shows more than its message"
echo "each case told from a console of its own, and nothing more when piped"
