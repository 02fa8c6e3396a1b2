#!/usr/bin/env bash
# Regenerates i18n/unicode_tables.inc from the Unicode 3.0 data package.
# Needs node and npm; the build itself uses only the generated file.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm init -y >/dev/null && npm install --no-audit --no-fund @unicode/unicode-3.0.0@2.0.7 >/dev/null)
node "$top/tools/unicode/gen_unicode_tables.mjs" "$tmp/node_modules/@unicode/unicode-3.0.0" \
    > "$top/i18n/unicode_tables.inc.new"
mv "$top/i18n/unicode_tables.inc.new" "$top/i18n/unicode_tables.inc"
