#!/usr/bin/env bash
# The memory check's figures against measured peaks, one line per study shape: the example
# project with every scenario bootstrap, varied in trials, years, threads, product codes, how well
# its sums compress (a volatile return table), and local or on a grid of real Tessaro workers.
# The studio's peak is its maximum resident size (/usr/bin/time), a worker's its VmHWM just before
# it is stopped. Run by hand from the source folder with a built tree in build/:
#   bench/memory_figures.sh [case-name ...]
# With KIVO_FIGURES_ONLY=1 only the figures are printed, nothing is run.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${KIVO_BUILD:-$source_dir/build}
work=$(mktemp -d /tmp/kivo-memory-figures.XXXXXX)
trap 'kill ${workers[*]:-} 2>/dev/null || true; rm -rf "$work"' EXIT
export KIVO_GRID_TOKEN=memory-figures-token-0123456789 QT_QPA_PLATFORM=offscreen

# name, trials, years, threads, local or grid, workers, pairs a task, the return table (the
# example's history, volatile yearly returns from -45 % to +80 %, or wild ones from -60 % to
# +120 %), product codes (as-is, or
# own: a code for every point, which leaves the eight points of the savings product, whose
# policies stay in force; own:N keeps the first N of them), and the scenarios (all three when not
# named).
cases=(
    "one-scenario-own-codes-grid-50kx100-t1 50000 100 1 grid 1 8 volatile own MarketHistory"
    "volatile-grid-100kx50-t8              100000 50 8 grid 1 7 volatile as-is"
    "volatile-grid-2w-100kx50-t1           100000 50 1 grid 2 4 volatile as-is"
    "volatile-grid-2w-100kx50-t3           100000 50 3 grid 2 4 volatile as-is"
    "example-local-100kx50-t1      100000  50 1 local 0 0 history as-is"
    "example-grid-100kx50-t1       100000  50 1 grid  1 7 history as-is"
    "volatile-local-30kx100-t1      30000 100 1 local 0 0 volatile as-is"
    "volatile-local-30kx100-t8      30000 100 8 local 0 0 volatile as-is"
    "own-codes-grid-30kx100-t1      30000 100 1 grid  1 8 volatile own"
    "volatile-grid-40kx50-t8        40000  50 8 grid  1 7 volatile as-is"
    "volatile-grid-2w-40kx50-t1     40000  50 1 grid  2 4 volatile as-is"
    "volatile-grid-3w-40kx50-t3     40000  50 3 grid  3 4 volatile as-is"
    "many-keys-local-20kx50-t8      20000  50 8 local 0 0 volatile own"
    "long-local-10kx150-t8          10000 150 8 local 0 0 volatile as-is"
    "few-pairs-many-trials-grid    150000  50 4 grid  1 2 volatile as-is MarketHistory"
    "long-local-20kx150-t8          20000 150 8 local 0 0 volatile as-is"
    "long-local-10kx150-t1          10000 150 1 local 0 0 volatile as-is"
    "wild-own-codes-local-40kx150-t3 40000 150 3 local 0 0 wild own MarketHistory"
    "wild-own-codes-local-30kx150-t4 30000 150 4 local 0 0 wild own MarketHistory"
    "wild-six-own-codes-local-40kx150-t3 40000 150 3 local 0 0 wild own:6 MarketHistory"
    "wild-own-codes-grid-30kx150-t4  30000 150 4 grid  1 4 wild own MarketHistory"
    "example-grid-2w-100kx50-t1     100000  50 1 grid  2 7 history as-is"
    "example-grid-3w-100kx50-t1     100000  50 1 grid  3 7 history as-is"
    "example-grid-10w-100kx50-t1    100000  50 1 grid 10 7 history as-is"
    "example-grid-2w-100kx150-t1    100000 150 1 grid  2 7 history as-is"
    "example-grid-3w-100kx150-t1    100000 150 1 grid  3 7 history as-is"
    "example-grid-10w-100kx150-t1   100000 150 1 grid 10 7 history as-is"
)

# The example with the shape of one case.
project() {
    cp -r "$source_dir/examples/coastal_life" "$1"
    python3 - "$@" <<'PY'
import json, random, sys, pathlib
root, trials, years, threads, method, ports, pairs, returns, codes, scenarios = sys.argv[1:]
root = pathlib.Path(root)
if scenarios != "all":
    plan_path = root / "runs/Valuation.runplan.json"
    plan = json.loads(plan_path.read_text())
    plan["scenarios"] = scenarios.split(",")
    plan_path.write_text(json.dumps(plan, indent=4))
history = json.loads((root / "scenarios/MarketHistory.scenario.json").read_text())
for name in ("Baseline", "Pandemic"):
    path = root / f"scenarios/{name}.scenario.json"
    scenario = json.loads(path.read_text())
    scenario["economic"] = dict(history["economic"], seed=history["economic"]["seed"] + len(name))
    path.write_text(json.dumps(scenario, indent=4))
if returns in ("volatile", "wild"):
    low, high = (-0.45, 0.8) if returns == "volatile" else (-0.6, 1.2)
    table = root / "assumptions/economic/MarketHistory.csv"
    lines = table.read_text().splitlines()
    rnd = random.Random(7)
    out = [lines[0]] + [f"{2005 + i},{rnd.uniform(low, high):.4f},{rnd.uniform(low, high):.4f},{rnd.uniform(low, high):.4f}" for i in range(len(lines) - 1)]
    table.write_text("\n".join(out) + "\n")
if codes.startswith("own"):
    code = 300
    kept = int(codes.partition(":")[2] or 0)
    for path in (root / "data/modelpoints").iterdir():
        lines = path.read_text().splitlines()
        for i, line in enumerate(lines):
            fields = line.split(",")
            at = 1 if line.startswith("*,") else 0 if path.suffix == ".csv" and i > 0 else None
            if at is not None:
                code += 1
                fields[at] = str(code)
                lines[i] = ",".join(fields)
        if kept and path.suffix == ".rpt":
            points = [line for line in lines if line.startswith("*,")][:kept]
            lines = [f"NUMLINES,{kept}"] + [line for line in lines if line.startswith("!")] + points
        path.write_text("\n".join(lines) + "\n")
config_path = root / "runs/Quick.runconfig.json"
config = json.loads(config_path.read_text())
config["trials"] = int(trials)
config["projectionYears"] = int(years)
runtime = {"method": method, "threads": int(threads)}
if method == "grid":
    runtime.update(machines=[f"127.0.0.1:{p}" for p in ports.split(",")], tls=False,
                   pairsPerTask=int(pairs))
config["runtime"] = runtime
config_path.write_text(json.dumps(config, indent=4))
PY
}

gib() { awk -v k="$1" 'BEGIN { printf "%.3f", k / 1048576 }'; }

printf '%-32s %-9s %-9s %-6s %-9s %-9s %-6s\n' case studio-est studio-pk ratio worker-est worker-pk ratio
for line in "${cases[@]}"; do
    read -r name trials years threads method count pairs returns codes scenarios <<<"$line"
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
    workers=()
    ports=()
    if [ -n "${KIVO_FIGURES_ONLY:-}" ]; then
        mapfile -t ports < <(seq "$count")
        count=0
    fi
    for ((w = 0; w < count; w++)); do
        log=$work/$name-worker$w.log
        "$build/daemon/tessaro" --listen 127.0.0.1:0 --cache "$work/$name-cache$w" \
            --threads "$threads" --name "w$w" >"$log" 2>&1 &
        workers+=($!)
        for _ in $(seq 100); do grep -q -o '127.0.0.1:[0-9]*' "$log" && break; sleep 0.2; done
        ports+=("$(grep -o '127.0.0.1:[0-9]*' "$log" | head -1 | cut -d: -f2)")
    done
    root=$work/$name
    project "$root" "$trials" "$years" "$threads" "$method" "$(IFS=,; echo "${ports[*]:-0}")" \
        "$pairs" "$returns" "$codes" "${scenarios:-all}"
    figures=$(KIVO_FIGURES_PROJECT=$root "$build/bench/memory_figures_bench" 2>/dev/null |
        grep '^figures' || true)
    if [ -z "$figures" ]; then
        echo "$name: the study cannot be read (its targets beyond the projection, say)"
        kill "${workers[@]}" 2>/dev/null || true
        rm -rf "$root"
        continue
    fi
    estimate=$(sed -n "s/.*$([ "$method" = grid ] && echo controller || echo local)=\([0-9.]*\).*/\1/p" <<<"$figures")
    workerEstimate=$(sed -n 's/.*worker=\([0-9.]*\).*/\1/p' <<<"$figures")
    if [ -n "${KIVO_FIGURES_ONLY:-}" ]; then
        echo "$name $figures"
        rm -rf "$root"
        continue
    fi
    /usr/bin/time -f '%M' -o "$work/$name.time" "$build/studio/app/kivo-studio" "$root" \
        --no-restore --run Valuation:Quick --screenshot "$work/$name.png" \
        >"$work/$name-studio.log" 2>&1 || true
    peak=$(tail -1 "$work/$name.time")
    workerPeak=0
    for pid in "${workers[@]}"; do
        hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
        [ "$hwm" -gt "$workerPeak" ] && workerPeak=$hwm
        kill "$pid"
    done
    wait 2>/dev/null || true
    if [ "$method" = grid ]; then
        printf '%-32s %-9s %-9s %-6s %-9s %-9s %-6s\n' "$name" "$estimate" "$(gib "$peak")" \
            "$(awk -v e="$estimate" -v p="$peak" 'BEGIN { printf "%.2f", e * 1048576 / p }')" \
            "$workerEstimate" "$(gib "$workerPeak")" \
            "$(awk -v e="$workerEstimate" -v p="$workerPeak" 'BEGIN { printf "%.2f", e * 1048576 / p }')"
    else
        printf '%-32s %-9s %-9s %-6s\n' "$name" "$estimate" "$(gib "$peak")" \
            "$(awk -v e="$estimate" -v p="$peak" 'BEGIN { printf "%.2f", e * 1048576 / p }')"
    fi
    if grep -qi "error\|fail\|needs about" "$work/$name-studio.log"; then
        tail -3 "$work/$name-studio.log"
    fi
    rm -rf "$root" "$work/$name"-cache*
done
