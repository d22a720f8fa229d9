#!/usr/bin/env python3
"""Times turnero-informe against awk and wc -l on the same generated visit log.

Generates realistic logs of 10,000 and 1,000,000 lines, then runs, several times each and interleaved:
  turnero-informe LOG
  awk -F, '{c[$4]++} END {for (k in c) print k, c[k]}' LOG   (a one-line count of the answers)
  wc -l LOG                                                   (the cost of just reading the file)
and prints the median wall times, the ratios against the two baselines and the peak memory of each.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ANSWERS = ["Local", "Facebook", "Instagram", "Internet", "Radio", "Recomendacion"]
WEIGHTS = [30, 20, 15, 10, 10, 15]
HOUR_WEIGHTS = {9: 6, 10: 9, 11: 10, 12: 12, 13: 12, 14: 8, 15: 7, 16: 8, 17: 10, 18: 11, 19: 7}
DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def leap(year):
    return (year % 4 == 0 and year % 100 != 0) or year % 400 == 0


def generate(path, lines, seed=2018):
    """A kiosk's years of tickets: about 160 a day from 9:00 to 19:59, closed on Sundays, CR LF line ends,
    one damaged line in ten thousand; and, as when two kiosks' logs are put in one file, the last tenth
    comes from a second site, "Centro", over the same years."""
    rng = random.Random(seed)
    hours = list(HOUR_WEIGHTS)
    hour_weights = list(HOUR_WEIGHTS.values())
    with open(path, "w", encoding="ascii", newline="") as out:
        second = lines // 10
        for site, count in (("Zorodu", lines - second), ("Centro", second)):
            per_day = 160 if site == "Zorodu" else 16
            written = 0
            number = 0
            day, month, year, weekday = 5, 11, 2018, 0  # 5/11/2018 was a Monday
            while written < count:
                if weekday != 6:
                    today = max(1, int(rng.gauss(per_day, per_day / 5)))
                    times = sorted((rng.choices(hours, hour_weights)[0], rng.randrange(60)) for _ in range(today))
                    chunk = []
                    for hour, minute in times[: count - written]:
                        number = 1 if number == 99 else number + 1
                        answer = rng.choices(ANSWERS, WEIGHTS)[0]
                        line = f"{number},{day}/{month}/{year},{hour}:{minute:02d},{answer},{site}"
                        if rng.random() < 0.0001:
                            line = line.replace("/", "-", 1)
                        chunk.append(line + "\r\n")
                    out.write("".join(chunk))
                    written += len(chunk)
                weekday = (weekday + 1) % 7
                day += 1
                if day > (29 if month == 2 and leap(year) else DAYS_IN_MONTH[month - 1]):
                    day, month = 1, month + 1
                    if month > 12:
                        month, year = 1, year + 1


def run_once(command):
    """Wall time in seconds of one run, output discarded."""
    start = time.perf_counter()
    completed = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if completed.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return elapsed


def peak_memory(command):
    """Peak resident memory in KiB, as GNU time reports it. Not from this script's own wait4: a child's
    peak counts the pages of the process it was forked from, and this one holds far more than the
    programs it measures."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def measure(commands, runs):
    """Runs the commands in turn, `runs` rounds, so that a slow moment of the machine hits all alike."""
    times = {name: [] for name in commands}
    for command in commands.values():  # one warm-up round: page cache, dynamic loader
        run_once(command)
    for _ in range(runs):
        for name, command in commands.items():
            times[name].append(run_once(command))
    memory = {name: peak_memory(command) for name, command in commands.items()}
    return {name: statistics.median(values) for name, values in times.items()}, memory


def build_type(build):
    cache = Path(build) / "CMakeCache.txt"
    for line in cache.read_text().splitlines():
        if line.startswith("CMAKE_BUILD_TYPE:"):
            return line.split("=", 1)[1]
    return ""


def main():
    root = Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(root / "build-informe"), help="CMake build folder (Release)")
    parser.add_argument("--runs", type=int, default=7, help="timed runs of each command (median)")
    parser.add_argument("--sizes", default="10000,1000000", help="log sizes in lines, comma-separated")
    parser.add_argument("--generate", nargs=2, metavar=("PATH", "LINES"), help="only write a log and stop")
    args = parser.parse_args()
    if args.generate:
        generate(args.generate[0], int(args.generate[1]))
        return

    kind = build_type(args.build)
    if kind != "Release":
        sys.exit(f"{args.build} is a '{kind}' build; configure it with -DCMAKE_BUILD_TYPE=Release")
    program = Path(args.build) / "kiosk" / "turnero-informe"
    if not program.exists():
        sys.exit(f"{program} is missing; build the target turnero-informe first")
    if not Path("/usr/bin/time").exists():
        sys.exit("GNU time is missing: apt-get install time")

    print(f"turnero-informe: {program} (Release), median of {args.runs} runs, output to /dev/null")
    print(f"awk: {os.path.realpath('/usr/bin/awk')}")
    header = f"{'lines':>9} {'MB':>6} | {'informe ms':>10} {'awk ms':>8} {'wc ms':>7} | {'/awk':>6} {'/wc':>6} |" \
             f" {'informe KiB':>11} {'awk KiB':>8} {'wc KiB':>7}"
    print(header)
    print("-" * len(header))
    with tempfile.TemporaryDirectory() as folder:
        for lines in (int(size) for size in args.sizes.split(",")):
            log = os.path.join(folder, f"datos-{lines}.txt")
            subprocess.run([sys.executable, __file__, "--generate", log, str(lines)], check=True)
            commands = {
                "informe": [str(program), log],
                "awk": ["awk", "-F,", "{c[$4]++} END {for (k in c) print k, c[k]}", log],
                "wc": ["wc", "-l", log],
            }
            medians, memory = measure(commands, args.runs)
            size = os.path.getsize(log) / 1e6
            print(f"{lines:>9} {size:>6.1f} | {medians['informe'] * 1e3:>10.1f} {medians['awk'] * 1e3:>8.1f}"
                  f" {medians['wc'] * 1e3:>7.1f} | {medians['informe'] / medians['awk']:>6.2f}"
                  f" {medians['informe'] / medians['wc']:>6.2f} | {memory['informe']:>11} {memory['awk']:>8}"
                  f" {memory['wc']:>7}")
    print("Goals: /awk <= 0.50, /wc <= 3.00, informe KiB about the same at every size.")


if __name__ == "__main__":
    main()
