#!/usr/bin/env bash
# Gives an apps folder the "_fonts" folder that the display and the guest's text need:
# five TrueType faces and "alias.txt", which names the Windows face each one stands for.
# The faces are Debian's DejaVu fonts (package fonts-dejavu-core). An existing "_fonts"
# folder is left as it is.
#
#   tools/make-fonts.sh <apps folder>
set -eu
[ $# -eq 1 ] || { echo "usage: $0 <apps folder>" >&2; exit 2; }
fonts=$1/_fonts
[ -f "$fonts/alias.txt" ] && exit 0
source=/usr/share/fonts/truetype/dejavu
for face in DejaVuSansMono.ttf DejaVuSans.ttf DejaVuSerif.ttf; do
    [ -f "$source/$face" ] || { echo "make-fonts: $source/$face is missing (install fonts-dejavu-core)" >&2; exit 1; }
done
mkdir -p "$fonts"
cp "$source/DejaVuSansMono.ttf" "$fonts/sans_m.ttf"
cp "$source/DejaVuSans.ttf" "$fonts/sans_p.ttf"
cp "$source/DejaVuSans.ttf" "$fonts/sans_ui.ttf"
cp "$source/DejaVuSansMono.ttf" "$fonts/serif_m.ttf"
cp "$source/DejaVuSerif.ttf" "$fonts/serif_p.ttf"
printf 'sans_m=MS Gothic\r\nsans_p=MS PGothic\r\nsans_ui=MS UI Gothic\r\nserif_m=MS Mincho\r\nserif_p=MS PMincho\r\n' >"$fonts/alias.txt"
