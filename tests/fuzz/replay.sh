#!/usr/bin/env bash
# The test of one fuzz target in the ordinary build: its harness, linked
# without libFuzzer, runs once over each seed (made afresh by make_corpus.py)
# and each kept regression input of the target.
#
#   replay.sh NAME REPLAY_BINARY GENERATED_DB
set -eu
name=$1
binary=$2
db=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_corpus.py" "$name" "$work/seeds" --db "$db"
inputs=("$work/seeds")
[ -d "$here/regressions/$name" ] && inputs+=("$here/regressions/$name")
mkdir "$work/tmp"
TMPDIR=$work/tmp "$binary" "${inputs[@]}"
