#!/bin/sh
# Runs the unicode folder generator twice and compares the results byte for byte.
set -eu
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
sh "$script" "$tmp/first"
sh "$script" "$tmp/second"
diff -r "$tmp/first" "$tmp/second"
# A missing source package is named.
if sh "$script" "$tmp/third" "$tmp/nowhere" 2> "$tmp/error"; then
    echo "generator succeeded without its data files" >&2
    exit 1
fi
grep -q "unicode-data" "$tmp/error"
