#!/usr/bin/env bash
# Copies the sample apps that the build made (build/sample-apps) into an apps folder, once:
# a marker file remembers that they were installed, so that an app the user uninstalled
# does not come back on the next run.
#
#   tools/install-samples.sh <apps folder>
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
apps=${1:?usage: $0 <apps folder>}
samples=$top/build/sample-apps
marker=$apps/.pondle-samples
[ -d "$samples" ] || { echo "install-samples: no $samples (build first)" >&2; exit 1; }
[ -e "$marker" ] && exit 0
mkdir -p -- "$apps"
for sample in "$samples"/*; do
    name=$(basename -- "$sample")
    if [ -e "$apps/$name" ] || [ -L "$apps/$name" ]; then
        continue # never overwrite what is there
    fi
    cp -R -- "$sample" "$apps/$name"
done
: >"$marker"
echo "install-samples: sample apps are in $apps"
