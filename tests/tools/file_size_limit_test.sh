#!/usr/bin/env bash
# Under a file size limit (ulimit -f 0: no byte may be written into a
# file) veqdevs-convert and veq-capture fail with the write's error, exit
# code 1, and leave nothing behind: the file they would replace stays as it
# was, and no temporary file is left beside it.
#
#   file_size_limit_test.sh VEQDEVS_CONVERT VEQ_CAPTURE
set -u
convert=$1
capture=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# expect FOLDER FILES NAME COMMAND...: the command fails with exit code 1 and
# "File too large", and FOLDER then holds exactly FILES.
expect() {
  local folder=$1 files=$2 name=$3
  shift 3
  local out code
  out=$( (ulimit -f 0; "$@") 2>&1 )
  code=$?
  if [ "$code" != 1 ] || ! printf '%s' "$out" | grep -q "File too large"; then
    echo "FAIL: $name under a file size limit: exit code $code, $out"
    status=1
  fi
  local left
  left=$(ls -A "$folder" | tr '\n' ' ')
  [ "$left" = "$files" ] || { echo "FAIL: $name under a file size limit left: $left"; status=1; }
}

mkdir "$work/database"
printf '1234  Vendor\n\t0001  Device\n' >"$work/small.ids"
echo previous >"$work/database/veqdevs.txt"
expect "$work/database" "veqdevs.txt " veqdevs-convert "$convert" "$work/small.ids" "$work/database/veqdevs.txt"
[ "$(cat "$work/database/veqdevs.txt")" = previous ] || { echo "FAIL: the database was changed"; status=1; }

mkdir "$work/snap"
expect "$work/snap" "" veq-capture "$capture" "$work/snap"

[ $status = 0 ] && echo "file size limit: veqdevs-convert and veq-capture fail with EFBIG and leave no file"
exit $status
