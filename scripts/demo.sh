#!/usr/bin/env bash
# The studio's main job, headless: sets up and builds what is missing, copies the example
# project, runs its study (--run) and its pipeline (--pipeline) in the studio on Qt's offscreen
# platform, and prints where each run's results folder and screenshot are.
#
#   scripts/demo.sh [--no-build] [--out <folder>]
#
# --no-build   use the build as it is (the test command runs this after building everything)
# --out        where the project copy and the pictures go (default: <build>/demo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KIVO_BUILD_DIR:-$root/build}"
out=""
build_first=1
while (($#)); do
    case "$1" in
        --no-build) build_first=0 ;;
        --out) out="$2"; shift ;;
        *) echo "demo: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
out="${out:-$build/demo}"

if ((build_first)); then
    "$root/scripts/setup.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" --target kivo-studio
fi
studio="$build/studio/app/kivo-studio"
[ -x "$studio" ] || { echo "demo: $studio is not built" >&2; exit 1; }

# A fresh copy each time: the runs write their results into the project.
project="$out/coastal_life"
rm -rf "$project"
mkdir -p "$out"
cp -R "$root/examples/coastal_life" "$project"

export QT_QPA_PLATFORM=offscreen
size=1600x1000

# The newest folder directly inside $1 whose name does not start with a dot and is not $2.
newest_folder() {
    find "$1" -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name "${2:-.}" -printf '%T@ %p\n' |
        sort -n | tail -n 1 | cut -d' ' -f2-
}

# Runs the studio with its log in $1; on a failure shows the log and stops.
run_studio() {
    local log="$1"
    shift
    local code=0
    timeout 600 "$studio" "$@" 2>"$log" || code=$?
    if ((code)); then
        echo "demo: kivo-studio ended with exit code $code; its log ($log):" >&2
        cat "$log" >&2
        exit 1
    fi
}

echo "demo: running the study Valuation with the configuration Quick"
study_picture="$out/study-results.png"
# The Solvency Bands tab, batch 4: MarketHistory, all products, whose trials spread the band.
run_studio "$out/study.log" "$project" --run Valuation:Quick --screenshot "$study_picture" \
    --size "$size" --results-tab 1 --results-batch 4
study_results=$(newest_folder "$project/results" pipelines)

echo "demo: running the pipeline AdminToModelPoints"
pipeline_picture="$out/pipeline-report.png"
run_studio "$out/pipeline.log" "$project" --pipeline AdminToModelPoints \
    --screenshot "$pipeline_picture" --size "$size"
pipeline_results=$(newest_folder "$project/results/pipelines")

echo "Study results folder: $study_results"
echo "Study picture: $study_picture"
echo "Pipeline results folder: $pipeline_results"
echo "Pipeline picture: $pipeline_picture"
