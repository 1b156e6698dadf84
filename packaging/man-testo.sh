#!/bin/sh
# A manual page as plain text for the Windows zip: formatted by groff with no
# overstriking or escape sequences, lines ended with CR LF.
# Usage: man-testo.sh page.1 page.txt
set -e
groff -man -Tascii -P-cbou "$1" | sed 's/$/\r/' > "$2.tmp"
mv "$2.tmp" "$2"
