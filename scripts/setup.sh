#!/usr/bin/env bash
# Installs what building and testing Kivo Studio needs, and nothing that is already there.
# Safe to run again: every step checks first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mapfile -t packages < <(sed -e 's/#.*//' "$root/scripts/debian-packages.txt" | tr -s ' \t' '\n' | sed '/^$/d')
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm fetches DuckDB; a machine may already carry its own Node.js outside the package manager.
command -v npm >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# DuckDB is not packaged by Debian: its prebuilt library and C header come from the npm registry.
duckdb_version=1.4.4
bindings_version=1.4.4-r.4
dest="$root/third_party/duckdb"
stamp="$dest/.version"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$bindings_version" ]; then
    echo "setup: fetching DuckDB $duckdb_version"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && npm pack --silent "@duckdb/node-bindings-linux-x64@$bindings_version" "duckdb@$duckdb_version" >/dev/null)
    rm -rf "$dest"
    mkdir -p "$dest/lib" "$dest/include"
    tar -xzf "$work/duckdb-node-bindings-linux-x64-$bindings_version.tgz" -C "$work" package/libduckdb.so
    mv "$work/package/libduckdb.so" "$dest/lib/"
    tar -xzf "$work/duckdb-$duckdb_version.tgz" -C "$work" package/src/duckdb/src/include/duckdb.h
    mv "$work/package/src/duckdb/src/include/duckdb.h" "$dest/include/"
    echo "$bindings_version" > "$stamp"
fi
