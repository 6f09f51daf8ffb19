#!/usr/bin/env bash
# The source of libx86emu, from Debian's source package, which ships the
# library as a shared one only: compiled into the programs, so that they
# can be linked statically (make build), or with the same sanitizers and
# coverage as the rest, so that a memory fault inside it is reported, not
# just a crash (make fuzz).
#
#   x86emu_source.sh BUILD_DIR
#
# Prints the folder of the unpacked source: BUILD_DIR/x86emu/source.
#
# apt-get fetches the source package of the version Debian ships, through
# an apt configuration of its own under BUILD_DIR/x86emu/apt (its own
# source list, package lists and cache), made from the deb entries the
# system already has, as deb-src entries. The system's apt configuration,
# lists and cache are never touched. Only the upstream tarball is used: the
# Debian part of the package holds nothing the library's code needs (and
# may be missing on a mirror). apt checks the files against the package
# list's checksums; the tarball is checked once more against the .dsc here.
# Once unpacked, the source is kept: later runs need no network.
set -eu
build=$(mkdir -p "$1" && cd "$1" && pwd)
top=$build/x86emu
source=$top/source

if [ -f "$source/.unpacked" ]; then
  echo "$source"
  exit 0
fi

apt_dir=$top/apt
rm -rf "$apt_dir" "$top/download" "$source"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$top/download"

# deb-src twins of the system's deb entries: one-line lists and deb822
# .sources files alike.
shopt -s nullglob
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >>"$apt_dir/sources.list.d/system.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
  sed 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$sources" >"$apt_dir/sources.list.d/$(basename "$sources")"
done
touch "$apt_dir/sources.list.d/system.list"

apt_options=(
  -o Dir::Etc::sourcelist="$apt_dir/sources.list.d/system.list"
  -o Dir::Etc::sourceparts="$apt_dir/sources.list.d"
  -o Dir::State::lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  -o Dir::Cache::archives="$apt_dir/cache/archives"
  -o Dir::Cache::pkgcache=""
  -o Dir::Cache::srcpkgcache=""
  -o APT::Sandbox::User=root
)
apt-get "${apt_options[@]}" -qq update >&2 || { echo "x86emu_source.sh: apt-get update failed (the build fetches libx86emu's source package once)" >&2; exit 1; }
# apt-get fails when a file of the package cannot be had; the upstream
# tarball is all that is needed, so that is what is checked for.
(cd "$top/download" && apt-get "${apt_options[@]}" -qq source --download-only libx86emu >&2) ||
  echo "x86emu_source.sh: apt-get source did not fetch every file of libx86emu; going on with the upstream tarball" >&2

dsc=$(ls "$top/download"/libx86emu_*.dsc 2>/dev/null | head -1)
tarball=$(ls "$top/download"/libx86emu_*.orig.tar.* 2>/dev/null | head -1)
if [ -z "$dsc" ] || [ -z "$tarball" ]; then
  echo "x86emu_source.sh: no source package of libx86emu was fetched" >&2
  exit 1
fi
want=$(awk -v f="$(basename "$tarball")" '/^Checksums-Sha256:/ { s = 1; next } /^[^ ]/ { s = 0 } s && $3 == f { print $1 }' "$dsc")
have=$(sha256sum "$tarball" | cut -d' ' -f1)
if [ -z "$want" ] || [ "$want" != "$have" ]; then
  echo "x86emu_source.sh: $(basename "$tarball") does not match its checksum in $(basename "$dsc")" >&2
  exit 1
fi
rm -rf "$source.tmp"
mkdir -p "$source.tmp"
tar -xf "$tarball" -C "$source.tmp" --strip-components=1
basename "$dsc" >"$source.tmp/.unpacked"
mv "$source.tmp" "$source"
echo "$source"
