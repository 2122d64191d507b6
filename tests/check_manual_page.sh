#!/bin/sh
# Renders a manual page for a terminal and fails on any warning groff gives.
warnings=$(groff -man -Tutf8 -ww -z "$1" 2>&1) || exit 1
[ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }
