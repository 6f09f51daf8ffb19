#!/usr/bin/env bash
# The Debian package that make deb built, checked as a user gets it:
# lintian, the hardening of its programs, installation with dpkg -i, the
# installed veq on a peer dump in a folder without a database, the help
# screen's pointer, the database made again when /usr/share/misc/pci.ids
# changes (the package's dpkg file trigger), then removal and purge, after
# which nothing of the package is left; then the package's autopkgtest
# (debian/tests) on this system, and a purge again.
#
#   tests/deb/run.sh DEB_DIR      (make test-deb)
#
# It installs and purges the package veq on this system, so it runs as root
# only; otherwise it says so and exits 77 (skipped). An installed veq is
# replaced and purged. The system's pci.ids is never changed: the renamed
# copy the trigger is fired with is bind-mounted over it in a mount
# namespace of the test's own, and where no namespace can be made, copied
# over it and put back at once (and by the exit trap, also on failure).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
deb_dir=$(cd "${1:?usage: run.sh DEB_DIR}" && pwd)
SKIPPED=77

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the package test installs and purges veq on this system: run it as root"
  exit $SKIPPED
fi
for tool in dpkg-parsechangelog lintian hardening-check unshare autopkgtest; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool not installed (make test-deb installs it)"
    exit $SKIPPED
  fi
done

PCI_IDS=/usr/share/misc/pci.ids
GENERATED=/var/lib/veq/veqdevs.txt
BUILT=/usr/share/veq/veqdevs.txt
started=$(date +%s)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# A step the rest cannot go on without.
die() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
pci_ids_saved=""
restore_pci_ids() {
  if [ -n "$pci_ids_saved" ]; then
    cp -p "$pci_ids_saved" "$PCI_IDS.veq-test" && mv -f "$PCI_IDS.veq-test" "$PCI_IDS"
    pci_ids_saved=""
  fi
}
autopkgtest_started=0
cleanup() {
  restore_pci_ids
  local status
  if [ "$autopkgtest_started" = 1 ]; then
    # An autopkgtest stopped midway leaves its package source, its pin and
    # the package of its tests' dependencies.
    rm -f /etc/apt/sources.list.d/autopkgtest.list /etc/apt/preferences.d/90autopkgtest
    status=$(dpkg-query -W -f='${db:Status-Status}' autopkgtest-satdep 2>/dev/null || true)
    if [ -n "$status" ] && [ "$status" != not-installed ]; then
      dpkg_unlocked dpkg --purge autopkgtest-satdep >/dev/null 2>&1 || echo "could not be purged: dpkg --purge autopkgtest-satdep"
    fi
  fi
  status=$(dpkg-query -W -f='${db:Status-Status}' veq 2>/dev/null || true)
  if [ -n "$status" ] && [ "$status" != not-installed ]; then
    dpkg_unlocked dpkg --purge veq >/dev/null 2>&1 || echo "veq could not be purged: dpkg --purge veq"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# dpkg refuses at once while another dpkg or apt run holds its lock (other
# developers' installs on this machine): wait for it, up to five minutes.
dpkg_unlocked() {
  local out status tries=0
  while :; do
    status=0
    out=$("$@" 2>&1) || status=$?
    if [ $status -ne 0 ] && grep -q 'locked by another process' <<<"$out" && [ $((tries += 1)) -le 150 ]; then
      sleep 2
      continue
    fi
    [ -z "$out" ] || printf '%s\n' "$out"
    return $status
  done
}

# The trigger that a package installing a new pci.ids fires, fired by hand;
# the package's pending trigger is then run by dpkg.
fire_trigger() {
  dpkg-trigger --no-await "$PCI_IDS" && dpkg --triggers-only veq
}

# Fires the trigger with $1 in the place of the system's pci.ids.
fire_trigger_with() {
  local copy=$1
  if [ "${VEQ_TEST_DEB_NO_NAMESPACE:-0}" != 1 ] && unshare --mount --propagation private true 2>/dev/null; then
    echo "pci.ids: the renamed copy bind-mounted over $PCI_IDS in a mount namespace of this test"
    dpkg_unlocked unshare --mount --propagation private bash -c \
      "$(declare -f fire_trigger)"$'\n'"mount --bind '$copy' '$PCI_IDS' && PCI_IDS='$PCI_IDS' fire_trigger"
  else
    echo "pci.ids: no mount namespace here; the renamed copy is copied over $PCI_IDS and put back at once"
    pci_ids_saved=$work/pci.ids.saved
    cp -p "$PCI_IDS" "$pci_ids_saved"
    cp "$copy" "$PCI_IDS.veq-test" && mv -f "$PCI_IDS.veq-test" "$PCI_IDS"
    local status=0
    dpkg_unlocked bash -c "$(declare -f fire_trigger); PCI_IDS='$PCI_IDS' fire_trigger" || status=$?
    restore_pci_ids
    return $status
  fi
}

# The installed veq, as a user runs it, from a folder that holds no
# database, without a controlling terminal (the screen banner then goes
# nowhere); the report in $work/report, the exit code returned.
run_veq() {
  local status=0
  (cd "$work/empty" && exec env -i PATH=/usr/bin:/bin LC_ALL=C setsid /usr/bin/veq "$@" \
     </dev/null >"$work/report" 2>"$work/err") || status=$?
  return $status
}

# After a purge ($1): dpkg no longer knows veq, and nothing of what it
# installed is left ($work/files, its dpkg -L list).
check_purged() {
  local left=0 path
  [ "$(dpkg-query -W -f='${db:Status-Status}' veq 2>/dev/null || echo not-installed)" = not-installed ] ||
    { fail "veq is still known to dpkg after $1"; left=1; }
  while read -r path; do
    [ "$path" != /. ] || continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder that other packages hold too stays.
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
    fail "left after $1: $path"
    left=1
  done <"$work/files"
  [ -e /var/lib/veq ] && { fail "left after $1: /var/lib/veq"; left=1; }
  [ $left = 0 ] && pass "nothing of the package is left after $1"
  return 0
}

pci_ids_sum=$(sha256sum <"$PCI_IDS")
mkdir "$work/empty"

# --- The package files --------------------------------------------------
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
cmake_version=$(sed -n 's/^project(veq VERSION \([^ )]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$version" = "$cmake_version" ] && pass "package version $version is the program's" ||
  fail "debian/changelog says version $version, CMakeLists.txt $cmake_version"
arch=$(dpkg --print-architecture)
deb=$deb_dir/veq_${version}_${arch}.deb
[ -f "$deb" ] || die "no package $deb (make deb builds it)"

echo "--- lintian"
# Every tag, the informational, pedantic and experimental ones too, on the
# binary package and the source. Overridden tags are shown (O:) with the
# reasons written beside them (N:); any other tag fails: an error (E:), a
# warning (W:), information (I:), pedantic (P:) or experimental (X:).
lintian_status=0
lintian --fail-on none --display-info --pedantic --display-experimental --show-overrides \
  "$deb_dir/veq_${version}_${arch}.changes" "$deb_dir/veq_${version}.dsc" \
  >"$work/lintian" 2>&1 || lintian_status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian" || true
if [ $lintian_status != 0 ]; then
  fail "lintian failed (exit code $lintian_status)"
elif grep -q '^[EWIPX]: ' "$work/lintian"; then
  fail "lintian reports tags that no override explains"
else
  pass "lintian: no tags but the overridden ones"
fi

# --- Installation -------------------------------------------------------
if dpkg-query -W -f='${db:Status-Status}\n' veq 2>/dev/null | grep -qx installed; then
  echo "note: veq $(dpkg-query -W -f='${Version}' veq) was installed; the package test replaces it and purges it"
fi
dpkg_unlocked dpkg -i "$deb" >"$work/install" || { cat "$work/install"; die "dpkg -i $deb failed"; }
[ "$(dpkg-query -W -f='${db:Status-Abbrev}' veq)" = "ii " ] || die "veq is not installed after dpkg -i"
dpkg -L veq >"$work/files"
# The programs CMakeLists.txt installs (VEQ_PROGRAMS), each with its manual page.
programs=$(sed -n 's/^set(VEQ_PROGRAMS \(.*\))$/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$programs" ] || die "no set(VEQ_PROGRAMS ...) line in CMakeLists.txt"
expected=()
for program in $programs; do expected+=("/usr/bin/$program" "/usr/share/man/man1/$program.1.gz"); done
for path in "${expected[@]}" /usr/share/doc/veq/README.md /usr/share/doc/veq/copyright \
            /usr/share/doc/veq/changelog.gz "$BUILT" /var/lib/veq; do
  grep -qx "$path" "$work/files" && [ -e "$path" ] || fail "the package does not install $path"
done
pass "installed: $(grep -c . "$work/files") paths, the programs $programs among them"

echo "--- hardening-check"
# Control flow protection needs every object of a program marked, the C
# library's start files too: where the system's own dpkg has none, this
# system cannot give it to any program (Debian 12), and it is not required.
cf_option=()
reference=$(hardening-check /usr/bin/dpkg 2>&1 || true)
if grep -q 'Control flow integrity: no' <<<"$reference"; then
  cf_option=(--nocfprotection)
  echo "(control flow integrity not required: this system's own /usr/bin/dpkg has none)"
fi
hardening-check "${cf_option[@]}" $(printf '/usr/bin/%s ' $programs) && pass "hardening-check" ||
  fail "hardening-check: a hardening feature is missing"

# --- The database made at installation ----------------------------------
if [ -f "$GENERATED" ] && cmp -s "$GENERATED" "$BUILT"; then
  pass "installation made $GENERATED from $PCI_IDS"
else
  fail "installation did not make $GENERATED as the build made $BUILT"
fi

# A device of the peer dump, by its name in the system's pci.ids.
dump=$source_dir/tests/peers/tree-asus-p6t6
vendor=8086 device=3405
name=$(awk -v v="$vendor" -v d="$device" '
  /^[0-9a-f][0-9a-f][0-9a-f][0-9a-f] / { in_vendor = substr($0, 1, 4) == v; next }
  in_vendor && substr($0, 1, 7) == "\t" d "  " { print substr($0, 8); exit }' "$PCI_IDS")
[ -n "$name" ] || die "no device $vendor:$device in $PCI_IDS"
renamed="Renamed by the package test"

if run_veq -F "$dump"; then
  grep -qF " Device ${device^^}h $name"$'\r' "$work/report" && pass "veq -F on a peer dump names $vendor:$device \"$name\"" ||
    fail "the report does not name device $vendor:$device \"$name\""
else
  fail "veq -F $dump failed: $(cat "$work/err")"
fi

echo "--- the help screen"
status=0
run_veq '-?' || status=$?
pointer=$(grep -ao 'file://[^ ]*' "$work/report" || true)
file=${pointer#file://}
[ "$status" = "$(cat "$source_dir/tests/e2e/cases/help/exit")" ] || fail "veq -? exits $status"
[ "$file" = /usr/share/doc/veq/README.md ] && [ -f "$file" ] && pass "the help screen points to $file, which exists" ||
  fail "the help screen points to \"$pointer\", which is not the installed README"
# The same screen as a build for /usr/local prints, but for the folder.
if sed 's|/usr/local/share/doc/veq/|/usr/share/doc/veq/|' "$source_dir/tests/e2e/cases/help/expected" |
   cmp -s - "$work/report"; then
  pass "the help screen is the default build's, with the package's documentation folder"
else
  fail "the help screen differs from tests/e2e/cases/help/expected in more than the documentation folder"
fi

# --- pci.ids changes: the trigger ------------------------------------------
echo "--- the trigger"
awk -v v="$vendor" -v d="$device" -v n="$renamed" '
  /^[0-9a-f][0-9a-f][0-9a-f][0-9a-f] / { in_vendor = substr($0, 1, 4) == v }
  in_vendor && substr($0, 1, 7) == "\t" d "  " { print "\t" d "  " n; next }
  { print }' "$PCI_IDS" >"$work/pci.ids"
grep -q "$renamed" "$work/pci.ids" || die "the renamed copy of pci.ids names nothing"
fire_trigger_with "$work/pci.ids" || fail "the trigger could not be fired and run"
[ "$(sha256sum <"$PCI_IDS")" = "$pci_ids_sum" ] || die "the system's $PCI_IDS changed"
run_veq -F "$dump" || fail "veq -F after the trigger: $(cat "$work/err")"
if grep -qF " Device ${device^^}h $renamed"$'\r' "$work/report" &&
   ! grep -qF " Device ${device^^}h $name"$'\r' "$work/report"; then
  pass "after the trigger with the renamed pci.ids the report says \"$renamed\""
else
  fail "after the trigger with the renamed pci.ids the report does not say \"$renamed\""
fi
dpkg_unlocked fire_trigger || fail "the trigger could not be fired and run with the system's pci.ids"
run_veq -F "$dump" || true
if cmp -s "$GENERATED" "$BUILT" && grep -qF " Device ${device^^}h $name"$'\r' "$work/report"; then
  pass "after the trigger with the system's pci.ids the names are its own again"
else
  fail "after the trigger with the system's pci.ids $GENERATED is not made from it"
fi

# Without the generated database, the copy made at build time serves.
rm -f "$GENERATED"
if run_veq -F "$dump" && grep -qF " Device ${device^^}h $name"$'\r' "$work/report"; then
  pass "without $GENERATED the report takes the names of $BUILT"
else
  fail "without $GENERATED the report has no names: $(cat "$work/err")"
fi
dpkg_unlocked fire_trigger >/dev/null || fail "the trigger could not be run"
[ -f "$GENERATED" ] || fail "the trigger did not make $GENERATED again"

# --- Removal and purge ----------------------------------------------------
echo "--- removal and purge"
dpkg_unlocked dpkg --remove veq >"$work/remove" || { cat "$work/remove"; fail "dpkg --remove veq failed"; }
[ ! -e /var/lib/veq ] && pass "removal takes /var/lib/veq and the database in it" ||
  fail "after dpkg --remove: $(ls -d /var/lib/veq/* /var/lib/veq 2>/dev/null | head -3 | tr '\n' ' ')"
dpkg_unlocked dpkg --purge veq >"$work/purge" || { cat "$work/purge"; fail "dpkg --purge veq failed"; }
check_purged "the purge"

# --- The autopkgtest --------------------------------------------------------
# debian/tests/control on the null test bed, which is this system:
# autopkgtest installs veq from the package (with what its tests depend on,
# through a package source of its own that it removes at the end), runs the
# tests in the unpacked source package, and leaves the package installed;
# it is purged after. apt waits for the dpkg lock (DPkg::Lock::Timeout in a
# configuration file of the test's own); a run that dpkg's lock stopped
# all the same is started again, as dpkg -i above waits.
echo "--- autopkgtest"
apt_files="/etc/apt/sources.list.d/autopkgtest.list /etc/apt/preferences.d/90autopkgtest"
for file in $apt_files; do
  [ ! -e "$file" ] || die "$file exists: another autopkgtest is at work on this system"
done
autopkgtest_started=1
{
  [ ! -f /etc/apt/apt.conf ] || echo '#include "/etc/apt/apt.conf";'
  echo 'DPkg::Lock::Timeout "300";'
} >"$work/apt.conf"
dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' | sed -n 's/ installed$//p' | sort >"$work/packages-before"
tries=0
while :; do
  rm -rf "$work/autopkgtest"
  autopkgtest_status=0
  # Of dpkg's progress in reading its database (one long line) the end is shown.
  # TMPDIR=/tmp: apt reads the package source autopkgtest makes in TMPDIR as
  # its own unprivileged user, which a private TMPDIR would shut out.
  TMPDIR=/tmp APT_CONFIG=$work/apt.conf autopkgtest --output-dir "$work/autopkgtest" \
    "$deb" "$deb_dir/veq_${version}.dsc" -- null 2>&1 |
    sed -u 's/.*\((Reading database \.\.\. [0-9]* files\)/\1/' | tee "$work/autopkgtest.log" || autopkgtest_status=${PIPESTATUS[0]}
  if [ "$autopkgtest_status" -ne 0 ] && grep -q 'locked by another process\|Could not get lock' "$work/autopkgtest.log" &&
     [ $((tries += 1)) -le 10 ]; then
    echo "(the dpkg lock is held by another process: autopkgtest is started again)"
    sleep 10
    continue
  fi
  break
done
echo "autopkgtest summary:"
sed 's/^/  /' "$work/autopkgtest/summary" 2>/dev/null || echo "  (none written)"
case $autopkgtest_status in
  0) pass "autopkgtest: every test passed" ;;
  2) pass "autopkgtest: the tests passed, some were skipped (summary above)" ;;
  *) fail "autopkgtest failed (exit code $autopkgtest_status)" ;;
esac
for file in $apt_files; do
  [ ! -e "$file" ] || { fail "autopkgtest left $file"; rm -f "$file"; }
done
autopkgtest_started=0
if [ "$(dpkg-query -W -f='${db:Status-Status}' veq 2>/dev/null || true)" = installed ]; then
  dpkg_unlocked dpkg --purge veq >"$work/purge" || { cat "$work/purge"; fail "dpkg --purge veq failed"; }
fi
check_purged "the autopkgtest"
# What autopkgtest installed for the tests besides veq, and only that (other
# installs on this system at the same time stay), is purged again.
installed=$(awk '/^The following NEW packages will be installed:/ { on = 1; next }
                 on && /^  / { for (i = 1; i <= NF; i++) print $i; next } { on = 0 }' "$work/autopkgtest.log" |
            sed 's/:.*//' | grep -vx -e veq -e autopkgtest-satdep | sort -u |
            comm -23 - <(sed 's/:.*//' "$work/packages-before" | sort -u) || true)
if [ -n "$installed" ]; then
  echo "autopkgtest installed for the tests: $installed; purged again"
  # shellcheck disable=SC2086
  dpkg_unlocked dpkg --purge $installed >/dev/null || fail "could not purge what autopkgtest installed: $installed"
fi
[ "$(sha256sum <"$PCI_IDS")" = "$pci_ids_sum" ] && pass "the system's pci.ids is as it was" ||
  fail "the system's $PCI_IDS changed"

echo "package test: $(($(date +%s) - started)) s"
if [ $failures -ne 0 ]; then
  echo "package test: $failures failed"
  exit 1
fi
echo "package test: all passed"
