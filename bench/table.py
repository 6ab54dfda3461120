#!/usr/bin/env python3
"""Gathers the "sample <row> program|floor <value>" lines of bench/run's measuring programs
and prints one table row per measure:

  <measure>: <ratio>x (program <value>, floor <value>)  [min/median/max ...] goal ...

The ratio is program over floor of the medians (for throughput rows the floor over the
program is not used: the ratio stays program / floor and the goal says which way is good).
"skip <row> <why>" and "note <row> <text>" lines are passed through."""
import statistics
import sys

# row id: (label, unit, goal kind, goal value, higher is better)
ROWS = [
    ("paint_fresh", "first paint, fresh data folder", "ms", "ratio_max", 1.03),
    ("paint_warm", "first paint, warm data folder", "ms", "ratio_max", 1.03),
    ("noop_awaited", "no-op round trip, 5,000 awaited (get_interface_zoom)", "us/call", "ratio_max", 1.25),
    ("noop_overlapping", "no-op round trip, 1,000 overlapping", "us/call", "ratio_max", 1.25),
    ("task_awaited", "task command round trip, awaited (reveal_download)", "us/call", None, None),
    ("assets", "asset serving (all, decompressed, with headers) vs brotli -d", "MB/s", "ratio_min", 0.9),
    ("rss", "RSS, UI+web+network processes, 5 s after first paint", "MiB", None, None),
    ("pss", "PSS, UI+web+network processes, 5 s after first paint", "MiB", "plus_max", 8.0),
    ("seal_1k", "seal 1 KiB vs raw libsodium", "us", "ratio_max", 1 / 0.95),
    ("open_1k", "open 1 KiB vs raw libsodium", "us", "ratio_max", 1 / 0.95),
    ("seal_1m", "seal 1 MiB vs raw libsodium", "us", "ratio_max", 1 / 0.95),
    ("open_1m", "open 1 MiB vs raw libsodium", "us", "ratio_max", 1 / 0.95),
    ("mlkem_keygen", "ML-KEM-768 keygen vs OpenSSL", "us", None, None),
    ("mlkem_encaps", "ML-KEM-768 encaps vs OpenSSL", "us", "ratio_max", 1.0),
    ("mlkem_decaps", "ML-KEM-768 decaps vs OpenSSL", "us", "ratio_max", 1.0),
    ("https_8m", "HTTPS bridge 8 MiB GET (new connection) vs curl", "ms", "ratio_max", 1.5),
    ("https_8m_pooled", "HTTPS bridge 8 MiB GET (pooled connection) vs curl", "ms", "ratio_max", 1.5),
    ("sync_socket", "sync socket message rate", "msg/s", None, None),
]


def fmt(value):
    return f"{value:.3g}" if value < 100 else f"{value:.0f}"


def main(path):
    samples, skips, notes = {}, {}, []
    with open(path) as lines:
        for line in lines:
            parts = line.split()
            if len(parts) >= 4 and parts[0] == "sample" and parts[2] in ("program", "floor"):
                try:
                    samples.setdefault(parts[1], {}).setdefault(parts[2], []).append(float(parts[3]))
                except ValueError:
                    pass
            elif len(parts) >= 2 and parts[0] == "skip":
                skips[parts[1]] = " ".join(parts[2:])
            elif parts and parts[0] == "note" and " ".join(parts[1:]) not in notes:
                notes.append(" ".join(parts[1:]))
    for row, label, unit, goal, target in ROWS:
        sides = samples.get(row, {})
        if "program" not in sides or "floor" not in sides:
            why = skips.get(row, "no samples (see the messages above)")
            print(f"{label}: skipped: {why}")
            continue
        program, floor = sides["program"], sides["floor"]
        pm, fm = statistics.median(program), statistics.median(floor)
        ratio = pm / fm if fm else float("inf")
        verdict = ""
        if goal == "ratio_max":
            verdict = f"goal <= {target:.2f}x: " + ("met" if ratio <= target else f"missed by {ratio / target - 1:.0%}")
        elif goal == "ratio_min":
            verdict = f"goal >= {target:.2f}x: " + ("met" if ratio >= target else f"missed by {1 - ratio / target:.0%}")
        elif goal == "plus_max":
            extra = pm - fm
            verdict = f"goal <= floor + {target:g} {unit}: " + ("met" if extra <= target else f"missed by {extra - target:.1f} {unit}")
        spread = (f"program min/median/max {fmt(min(program))}/{fmt(pm)}/{fmt(max(program))}, "
                  f"floor {fmt(min(floor))}/{fmt(fm)}/{fmt(max(floor))}, n={len(program)}/{len(floor)}")
        print(f"{label}: {ratio:.2f}x (program {fmt(pm)} {unit}, floor {fmt(fm)} {unit})  [{spread}]"
              + (f"  {verdict}" if verdict else ""))
    for note in notes:
        print(f"  note: {note}")


if __name__ == "__main__":
    main(sys.argv[1])
