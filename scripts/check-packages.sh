#!/usr/bin/env bash
# Fails when the build used a file from a Debian package that scripts/setup.sh would not
# install on a fresh machine: a package neither listed in scripts/debian-packages.txt nor
# pulled in by a listed one (dependencies only, no recommends), nor part of every Debian
# system. Run after a build; it reads what configure and build used from the build folder:
# the CMake files configure loaded, every header in the compilers' dependency records, the
# libraries on the link lines, and the build's programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build}"
[ -f "$build/build.ninja" ] || { echo "check-packages: no build in $build" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. Files the configure and build steps used, outside the source and build trees.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
{
    # Every CMake file configure read is a dependency of build.ninja's regeneration.
    grep -m1 '^build build.ninja: RERUN_CMAKE' "$build/build.ninja" | tr ' ' '\n'
    # Headers, from the compilers' dependency records.
    ninja -C "$build" -t deps | sed -n 's/^    //p'
    # Programs, libraries and archives on the build's command lines; -lname through the compiler.
    ninja -C "$build" -t commands | tr ' ' '\n' | grep -E '^/|^-l' | sort -u | while read -r word; do
        case "$word" in
            -l*) c++ -print-file-name="lib${word#-l}.so" ;;
            *) echo "$word" ;;
        esac
    done
    # Qt's code generators, which CMake's autogen step runs.
    find "$build" -name AutogenInfo.json -exec sed -n 's/.*"QT_[A-Z]*_EXECUTABLE" : "\(\/[^"]*\)".*/\1/p' {} +
} | grep '^/' | grep -v -e "^$root/" -e "^$source_dir/" -e "^$build/" | sort -u |
    while read -r file; do [ -f "$file" ] && echo "$file"; done > "$work/used.raw" || true
# Each file also under its resolved name (alternatives, merged /usr), where packages list it.
xargs -r -d '\n' realpath -m -s < "$work/used.raw" > "$work/used.plain"
xargs -r -d '\n' realpath -m < "$work/used.raw" > "$work/used.real"
paste "$work/used.raw" "$work/used.plain" > "$work/used"
paste "$work/used.raw" "$work/used.real" >> "$work/used"

# 2. The packages a fresh machine gets from the list: Essential and required packages, the
#    listed ones, and everything they depend on, alternatives and virtual packages included.
sed -e 's/#.*//' "$root/scripts/debian-packages.txt" | tr -s ' \t' '\n' | sed '/^$/d' > "$work/listed"
dpkg-query -W -f='${Package}\t${Essential}\t${Priority}\t${Provides}\t${Pre-Depends}, ${Depends}\t${db:Status-Status}\n' \
    > "$work/installed"

# 3. Which package each used file belongs to (dpkg's file lists), and which fall outside.
awk -F'\t' -v listed="$work/listed" -v installed="$work/installed" -v used="$work/used" '
    # "libc6-dev:amd64 (>= 2.36)" -> "libc6-dev": the version first, as it may hold a colon.
    function clean(name) { sub(/\(.*/, "", name); sub(/:.*/, "", name); gsub(/[ ]/, "", name); return name }
    function add(p) { if (p != "" && !(p in reach)) { reach[p] = 1; queue[++tail] = p } }
    BEGIN {
        while ((getline line < installed) > 0) {
            split(line, f, "\t")
            if (f[6] != "installed") continue
            have[f[1]] = 1; deps[f[1]] = f[5]
            if (f[2] == "yes" || f[3] == "required") root[f[1]] = 1
            n = split(f[4], prov, ",")
            for (i = 1; i <= n; i++) { v = clean(prov[i]); if (v != "") providers[v] = providers[v] " " f[1] }
        }
        for (p in root) add(p)
        while ((getline p < listed) > 0) add(p)
        for (head = 1; head <= tail; head++) {
            n = split(deps[queue[head]], clauses, ",")
            for (i = 1; i <= n; i++) {
                m = split(clauses[i], alternatives, "|")
                for (j = 1; j <= m; j++) {
                    name = clean(alternatives[j])
                    if (name in have) add(name)
                    k = split(providers[name], via, " ")
                    for (l = 1; l <= k; l++) add(via[l])
                }
            }
        }
    }
    FILENAME ~ /\.list$/ {
        pkg = FILENAME; sub(/.*\//, "", pkg); sub(/\.list$/, "", pkg); sub(/:.*/, "", pkg)
        owner[$0] = pkg
        # Merged /usr: a package may list /lib/x.so that the build reached as /usr/lib/x.so.
        if ($0 ~ /^\/(lib|lib64|bin|sbin)\//) owner["/usr" $0] = pkg
        next
    }
    END {
        while ((getline line < used) > 0) {
            split(line, f, "\t")
            if (f[1] in done) continue
            if (f[2] in owner) pkg = owner[f[2]]
            else if (f[1] in owner) pkg = owner[f[1]]
            else { orphan[f[1]] = 1; continue }
            done[f[1]] = 1
            if (!(pkg in reach) && !(pkg in example)) example[pkg] = f[1]
        }
        for (file in orphan) if (!(file in done)) { bad = 1; print "not from a Debian package: " file }
        for (pkg in example) { bad = 1; print pkg "\t(for example " example[pkg] ")" }
        exit bad
    }' /var/lib/dpkg/info/*.list > "$work/report" || {
    echo "check-packages: the build uses packages that scripts/setup.sh does not install;" >&2
    echo "add them to scripts/debian-packages.txt:" >&2
    sort "$work/report" | sed 's/^/  /' >&2
    exit 1
}
echo "check-packages: every package the build used is installed by scripts/setup.sh"
