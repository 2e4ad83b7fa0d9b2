#!/usr/bin/env bash
# Every package scripts/install-deps installs is named in the README's
# dependency table, so that a newcomer reading it knows what the build takes.
set -euo pipefail
root=$1
packages=$(sed -n '/^packages=(/,/^)/p' "$root/scripts/install-deps" | sed -e '1d;$d' -e 's/#.*//')
table=$(sed -n '/^## Dependencies/,/^## /p' "$root/README.md" | grep '^|')
missing=()
for p in $packages; do
    grep -qE "(^|[|, ])$p([ ,|]|$)" <<<"$table" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "not in the README's dependency table: ${missing[*]}"
    exit 1
fi
echo "all $(wc -w <<<"$packages") packages are in the table"
