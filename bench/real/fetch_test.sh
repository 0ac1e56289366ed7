#!/usr/bin/env bash
# Checks fetch.sh on a local tarball (a file:// URL, no network): a pinned SHA-256 that
# matches unpacks the tarball's top folder; a wrong one fails with one line and unpacks
# nothing; a tarball already downloaded is used again, not fetched anew.
set -u
fetch=$(cd "$(dirname "$0")" && pwd)/fetch.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
mkdir -p "$work/pkg-1.0/src" && echo 'int x;' >"$work/pkg-1.0/src/a.c"
(cd "$work" && "${CMAKE_COMMAND:-cmake}" -E tar czf pkg_1.0.orig.tar.gz pkg-1.0) && rm -rf "$work/pkg-1.0"
url=file://$work/pkg_1.0.orig.tar.gz
good=$(sha256sum "$work/pkg_1.0.orig.tar.gz" | cut -d' ' -f1)
bad=$(printf '%064d' 0)

"$fetch" pkg "$url" "$bad" "$work/dl" "$work/src/pkg" "$work/src/pkg.unpacked" 2>"$work/err" &&
    fail "a wrong SHA-256 was accepted"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "SHA-256 mismatch" "$work/err" ||
    fail "expected one line about the SHA-256 mismatch, got: $(cat "$work/err")"
[ ! -e "$work/src/pkg" ] && [ ! -e "$work/src/pkg.unpacked" ] && [ ! -e "$work/dl/pkg_1.0.orig.tar.gz" ] ||
    fail "something was kept or unpacked after the mismatch"

"$fetch" pkg "$url" "$good" "$work/dl" "$work/src/pkg" "$work/src/pkg.unpacked" || fail "the pinned tarball was refused"
[ -f "$work/src/pkg/src/a.c" ] && [ -f "$work/src/pkg.unpacked" ] || fail "the top folder was not unpacked as src/pkg"

# The source is gone: a second fetch must use the downloaded file.
rm "$work/pkg_1.0.orig.tar.gz"
"$fetch" pkg "$url" "$good" "$work/dl" "$work/src/pkg" "$work/src/pkg.unpacked" || fail "the downloaded file was not used again"
[ -f "$work/src/pkg/src/a.c" ] || fail "the second fetch did not unpack"

# A downloaded file that no longer matches its pin is refused, not unpacked.
echo garbage >>"$work/dl/pkg_1.0.orig.tar.gz"
rm -rf "$work/src"
"$fetch" pkg "$url" "$good" "$work/dl" "$work/src/pkg" "$work/src/pkg.unpacked" 2>"$work/err" &&
    fail "a changed download was accepted"
[ "$(wc -l <"$work/err")" -eq 1 ] && [ ! -e "$work/src/pkg" ] || fail "a changed download was unpacked or not reported in one line"
echo "fetch checks passed"
