#!/usr/bin/env bash
# make test as an ordinary user, as someone without root runs it: a
# temporary user clones the checkout into a folder of its own and runs the
# README's test command there with a private TMPDIR (mode 700, inside
# another folder of mode 700), with the packages root installed. The user
# and its files are removed at the end, whatever happens.
#
#   tests/as_ordinary_user.sh      (as root; .ci/run calls it)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "skipped: making a temporary user needs root"; exit 77; }
user=veqtest$$
home=$(mktemp -d /tmp/veq-user.XXXXXX)
cleanup() {
  pkill -u "$user" 2>/dev/null || true
  userdel "$user" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
useradd --no-create-home --home-dir "$home" --shell /bin/bash --user-group "$user"
chmod 755 "$home"
git clone -q "$source_dir" "$home/veq"
mkdir -m 700 "$home/private" "$home/private/tmp"
chown -R "$user:$user" "$home"
runuser -u "$user" -- env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
  TMPDIR="$home/private/tmp" make -C "$home/veq" test
