#!/usr/bin/env bash
# The package's postinst (debian/veq.postinst) as dpkg runs it at
# configuration and for its pci.ids trigger, without installing the
# package: a copy of it whose two paths (PCI_IDS, DATABASE) name files in a
# temporary folder, run by sh with the built veqdevs-convert first on PATH.
# Each case: a pci.ids (or none) and a database already there (or none);
# the script must exit 0 (dpkg then keeps the package configured), write
# nothing or one line on stderr, and leave the database replaced or kept.
#
#   trigger_test.sh VEQDEVS_CONVERT POSTINST
set -u
convert=$(realpath "${1:?usage: trigger_test.sh VEQDEVS_CONVERT POSTINST}")
postinst=${2:?usage: trigger_test.sh VEQDEVS_CONVERT POSTINST}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir "$work/bin"
ln -s "$convert" "$work/bin/veqdevs-convert"
pci_ids=$work/misc/pci.ids
database=$work/lib/veq/veqdevs.txt
sed -e "s|^PCI_IDS=.*|PCI_IDS=$pci_ids|" -e "s|^DATABASE=.*|DATABASE=$database|" "$postinst" >"$work/postinst"
# Exactly the two assignments changed, and no other line names a system
# path outside a comment: otherwise the copy would act on the system.
if [ "$(diff "$postinst" "$work/postinst" | grep -c '^>')" != 2 ] ||
   grep -v '^[[:space:]]*#' "$work/postinst" | grep -q -e /usr/share/misc -e /var/lib/veq; then
  echo "FAIL: $postinst no longer sets PCI_IDS= and DATABASE= on lines of their own; the test cannot redirect it"
  exit 1
fi

# A pci.ids of N vendors, each with a device.
ids() {
  local i
  for ((i = 1; i <= $1; i++)); do printf '%04x  Vendor %d\n\t0001  Device of vendor %d\n' $((0x1000 + i)) "$i" "$i"; done
}
vendors() { grep -c '^V ' "$1"; }
# The copy, as dpkg runs it: with the trigger's name after "triggered".
postinst() { env -i PATH="$work/bin:/usr/bin:/bin" LC_ALL=C sh "$work/postinst" "$1" /usr/share/misc/pci.ids; }

# run_case NAME ACTION EXPECT [WHY]: the pci.ids and database are in place;
# EXPECT is "replaced N" (a database of N vendors), "kept" or "removed";
# WHY, a text the one line on stderr must hold (none: stderr stays empty).
run_case() {
  local name=$1 action=$2 expect=$3 why=${4:-} status=0 failed=$failures
  [ -f "$database" ] && cp "$database" "$work/before"
  postinst "$action" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 0 ] || fail "$name: the postinst exits $status: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "$name: the postinst wrote to standard output: $(cat "$work/out")"
  if [ -z "$why" ]; then
    [ ! -s "$work/err" ] || fail "$name: unexpected message: $(cat "$work/err")"
  elif [ "$(wc -l <"$work/err")" != 1 ] || ! grep -qF "$why" "$work/err" ||
       ! grep -q '^veq: .*; the device names stay as they were$' "$work/err"; then
    fail "$name: stderr is not one line saying \"$why\": $(cat "$work/err")"
  fi
  case $expect in
    kept) cmp -s "$work/before" "$database" || fail "$name: the database was not kept" ;;
    removed) [ ! -e "$database" ] || fail "$name: the database was not removed" ;;
    replaced\ *)
      [ -f "$database" ] && [ "$(vendors "$database")" = "${expect#replaced }" ] ||
        fail "$name: the database does not name ${expect#replaced } vendors" ;;
  esac
  # No temporary file is left beside the database.
  [ ! -d "${database%/*}" ] || [ "$(find "${database%/*}" -mindepth 1 ! -path "$database" | wc -l)" = 0 ] ||
    fail "$name: files left beside the database: $(ls "${database%/*}")"
  rm -f "$work/before"
  [ $failures != "$failed" ] || echo "ok: $name"
}

mkdir -p "${pci_ids%/*}"
ids 10 >"$pci_ids"
run_case "configured: the database made" configure "replaced 10"
ids 12 >"$pci_ids"
run_case "a new pci.ids: the database made anew" triggered "replaced 12"
printf '%s\r' "$(ids 12)" | tr '\n' '\r' >"$pci_ids"
run_case "a pci.ids with CR-only line ends" triggered "replaced 12"
ids 6 >"$pci_ids"
run_case "half the vendors: the database replaced" triggered "replaced 6"
ids 10 >"$pci_ids" && postinst configure
ids 4 >"$pci_ids"
run_case "fewer than half the vendors: kept" triggered kept "names 4 vendors, fewer than half of the 10"
: >"$pci_ids"
run_case "an empty pci.ids: kept" triggered kept "$pci_ids: the file is empty"
ids 10 | head -c -9 >"$pci_ids"
run_case "a pci.ids cut off in a line: kept" triggered kept "$pci_ids:20: the last line has no line end"
printf '# a comment\n\nC 02  Network controller\n' >"$pci_ids"
run_case "a pci.ids without a vendor line: kept" configure kept "$pci_ids: no vendor line"
printf '1001  Vendor\nnonsense\n' >"$pci_ids"
run_case "a malformed pci.ids: kept" triggered kept "$pci_ids:2: malformed vendor line"
rm "$pci_ids"
run_case "no pci.ids: the database removed" triggered removed

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
