#!/usr/bin/env bash
# The one configuration write is reachable only through the ROM sizing
# primitive: outside src/access/ no source includes the header of the writes
# or names a write operation of the back end.
#
#   write_unreachable_test.sh SOURCE_DIR
set -u
src=$1/src
found=$(grep -rnE 'access/config_write\.h|write_config_dword|port_write_dword|WriteConfigDword|PortWriteDword' \
  "$src" --include='*.cpp' --include='*.h' | grep -v "^$src/access/")
if [ -n "$found" ]; then
  echo "FAIL: a configuration write reached outside src/access/:"
  echo "$found"
  exit 1
fi
users=$(grep -rlE '#include "access/config_write\.h"' "$src/access" | sed "s|^$src/||" | sort | tr '\n' ' ')
echo "the writes are declared for src/access/ alone: $users"
