#!/usr/bin/env bash
# Installs what is missing, builds, and runs pondle. With no argument pondle opens the
# launcher on the apps folder "Applications" in the current folder, which gets the sample
# apps the build makes the first time; arguments are passed on (apps folder, then an app
# name or "!demo:<name>").
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh"
# The apps folder (the first argument, else "Applications") gets the fonts it needs.
apps=${1:-Applications}
mkdir -p -- "$apps"
"$top/tools/make-fonts.sh" "$apps"
if [ $# -eq 0 ]; then
    "$top/tools/install-samples.sh" "$apps"
fi
exec "$top/build/pondle" "$@"
