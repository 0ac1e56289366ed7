#!/usr/bin/env bash
# Fetches one upstream source of the real-code benchmarks and unpacks it:
#   fetch.sh <package> <url> <sha256> <download folder> <destination> <stamp file>
# The tarball is downloaded once (never again while the file is there), its SHA-256 is
# checked before anything is unpacked, and the tarball's single top folder becomes
# <destination>. Every failure is one line on stderr and exit code 1. Downloading and
# unpacking use CMake (on the PATH, or $CMAKE_COMMAND), checking coreutils' sha256sum.
set -u
package=$1 url=$2 sha256=$3 downloads=$4 dest=$5 stamp=$6
here=$(cd "$(dirname "$0")" && pwd)
cmake=${CMAKE_COMMAND:-cmake}
archive=$downloads/${url##*/}
fail() {
    echo "fetch: $package: $*" >&2
    exit 1
}
mkdir -p "$downloads" || fail "cannot create $downloads"
if [ ! -f "$archive" ]; then
    "$cmake" -DURL="$url" -DOUTPUT="$archive.part" -P "$here/download.cmake" >/dev/null 2>&1 ||
        { rm -f "$archive.part"; fail "download of $url failed"; }
    actual=$(sha256sum "$archive.part" | cut -d' ' -f1)
    if [ "$actual" != "$sha256" ]; then
        rm -f "$archive.part"
        fail "SHA-256 mismatch for $url: got $actual, the table pins $sha256 (nothing unpacked)"
    fi
    mv "$archive.part" "$archive" || fail "cannot keep $archive"
fi
actual=$(sha256sum "$archive" | cut -d' ' -f1)
[ "$actual" = "$sha256" ] ||
    fail "SHA-256 mismatch for $archive: got $actual, the table pins $sha256 (nothing unpacked; delete the file to fetch it again)"
rm -rf "$dest.tmp" "$dest" && mkdir -p "$dest.tmp" || fail "cannot create $dest.tmp"
(cd "$dest.tmp" && "$cmake" -E tar xf "$archive") >/dev/null 2>&1 || fail "cannot unpack $archive"
top=$(find "$dest.tmp" -mindepth 1 -maxdepth 1)
[ "$(printf '%s\n' "$top" | wc -l)" -eq 1 ] && [ -d "$top" ] || fail "$archive does not hold one top folder"
mv "$top" "$dest" && rmdir "$dest.tmp" || fail "cannot move the sources to $dest"
touch "$stamp"
