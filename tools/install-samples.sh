#!/usr/bin/env bash
# Copies the sample apps that the build made (build/sample-apps) into an apps folder, each
# once: a marker file lists the samples that were installed, so that an app the user
# uninstalled does not come back on the next run, while a sample added by a newer pondle
# still arrives.
#
#   tools/install-samples.sh <apps folder>
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
apps=${1:?usage: $0 <apps folder>}
samples=$top/build/sample-apps
marker=$apps/.pondle-samples
[ -d "$samples" ] || { echo "install-samples: no $samples (build first)" >&2; exit 1; }
mkdir -p -- "$apps"
# An empty marker was written by a pondle that installed the first three samples at once.
if [ -f "$marker" ] && [ ! -s "$marker" ]; then
    printf '%s\n' "Hello" "CPU Demo" "Hello Package.zip" >"$marker"
fi
touch -- "$marker"
added=0
for sample in "$samples"/*; do
    name=$(basename -- "$sample")
    grep -qxF -- "$name" "$marker" && continue
    printf '%s\n' "$name" >>"$marker"
    if [ -e "$apps/$name" ] || [ -L "$apps/$name" ]; then
        continue # never overwrite what is there
    fi
    cp -R -- "$sample" "$apps/$name"
    added=1
done
[ $added -eq 0 ] || echo "install-samples: sample apps are in $apps"
