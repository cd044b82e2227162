#!/usr/bin/env bash
# Keeps the libraries layered: each folder may include headers only from itself and from the
# folders it is allowed to use, and every source file of a library is listed in its CMakeLists.
# A folder that does not exist yet passes. Prints every violation and fails if there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The folders each library may include, besides its own.
declare -A allowed=(
    [engine]=""
    [core]=""
    [analysis]="core engine"
    [storage]="core engine analysis"
    [pipelines]="core storage"
    [grid]="core engine analysis storage"
    [daemon]="grid core engine analysis storage"
    [studio]="core engine analysis storage pipelines grid"
)

violations=0
report() {
    echo "layering: $1" >&2
    violations=$((violations + 1))
}

for folder in "${!allowed[@]}"; do
    [[ -d "$root/$folder" ]] || continue
    # Project includes name the library folder first: "storage/duck_session.h".
    while IFS=: read -r file line included; do
        target=${included%%/*}
        [[ -v "allowed[$target]" && "$target" != "$folder" ]] || continue
        [[ " ${allowed[$folder]} " == *" $target "* ]] ||
            report "${file#"$root"/}:$line: $folder may not include $included"
    done < <(grep -rnE --include='*.h' --include='*.cpp' \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][a-z_]+/' "$root/$folder" |
        sed -E 's/^([^:]+:[0-9]+):[^"<]*["<]([^">]+)[">].*/\1:\2/')

    # The engine is free of the toolkit.
    if [[ "$folder" == engine ]]; then
        while IFS=: read -r file line included; do
            report "${file#"$root"/}:$line: the engine may not include <$included>"
        done < <(grep -rnE --include='*.h' --include='*.cpp' \
            '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$root/$folder" |
            sed -E 's/^([^:]+:[0-9]+):[^<]*<([^>]+)>.*/\1:\2/')
    fi

    # A source file no target lists is never compiled: each one outside tests/ must be named in
    # the nearest CMakeLists.txt above it, by its path from there.
    while IFS= read -r source; do
        dir=$(dirname "$source")
        while [[ ! -f "$dir/CMakeLists.txt" && "$dir" != "$root/$folder" ]]; do
            dir=$(dirname "$dir")
        done
        relative=${source#"$dir"/}
        grep -qE "(^|[[:space:]/(])${relative//./\\.}([[:space:])]|$)" "$dir/CMakeLists.txt" ||
            report "${source#"$root"/} is not listed in ${dir#"$root"/}/CMakeLists.txt"
    done < <(find "$root/$folder" -name '*.cpp' -not -path '*/tests/*')
done

if ((violations > 0)); then
    echo "layering: $violations violation(s)" >&2
    exit 1
fi
echo "layering: every include follows the allowed arrows"
