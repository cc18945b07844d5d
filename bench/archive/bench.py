#!/usr/bin/env python3
# Run:  cmake --build build --target archive_bench && python3 bench/archive/bench.py build/bench/archive/archive_bench
#
# Unpacks two release archives with the updater's reader, with `bsdtar -xf` (libarchive's
# own tool: the ceiling for a reader on the same library) and with Info-ZIP `unzip -o -q`,
# each into an empty folder, and prints the median wall time, the peak memory of each and
# the ratios. Writing goes to the page cache, so the times vary from run to run; the median
# of several runs (--runs) evens that out. The archives: about 10,000 small files plus a few large ones, and a single
# 1 GiB entry; a third one of a 256 MiB entry shows whether memory grows with the entry.
# All entries are deflated, as a Git server's archives are. Needs about 4 GiB free under the
# temporary folder (or --dir); the archives are made once per run and take a minute or two.
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_ZIP = os.path.join(HERE, "..", "..", "tests", "support", "make_zip.py")
MIB = 1 << 20
TEXT = "int main() { return update(release, folder); }  // a line of source text\n"


def release_entries(small):
    entries = []
    for i in range(small):
        name = f"halvorn_release/lib/group{i // 100:03d}/part{i:05d}.dat"
        size = 512 + (i * 37) % 3584
        if i % 2:
            entries.append({"name": name, "size": size, "seed": i, "method": "deflate"})
        else:
            entries.append({"name": name, "size": size, "fill": f"{i} {TEXT}", "method": "deflate"})
    for i in range(2):
        entries.append({"name": f"halvorn_release/data/random{i}.bin", "size": 64 * MIB,
                        "seed": 1000 + i, "method": "deflate", "level": 1})
        entries.append({"name": f"halvorn_release/data/text{i}.txt", "size": 64 * MIB,
                        "fill": f"{i} {TEXT}", "method": "deflate", "level": 1})
    entries.append({"name": "halvorn_release/main.exe", "data": "main", "mode": "755"})
    return entries


def single_entry(size):
    return [{"name": "halvorn_release/big.bin", "size": size, "fill": TEXT, "method": "deflate",
             "level": 1}]


def make_zip(path, entries):
    subprocess.run([sys.executable, MAKE_ZIP, path], input=json.dumps(entries).encode(),
                   check=True)


def run_once(command, report):
    """Wall time in seconds and peak resident memory in MiB of one run of `command`."""
    subprocess.run(["sync"], check=True)
    # GNU time reports the peak of its own child; a child of this script would inherit the
    # interpreter's peak, since Linux keeps it across exec.
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, check=True,
                   stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    with open(report) as f:
        peak_kib = int(f.read().split()[-1])
    return elapsed, peak_kib / 1024


def measure(command, destination, runs):
    times, peaks = [], []
    for _ in range(runs):
        shutil.rmtree(destination, ignore_errors=True)
        os.makedirs(destination)
        elapsed, peak = run_once(command, destination + ".time")
        times.append(elapsed)
        peaks.append(peak)
    shutil.rmtree(destination, ignore_errors=True)
    return statistics.median(times), max(peaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("reader", help="the archive_bench executable")
    parser.add_argument("--runs", type=int, default=5, help="runs per tool (median taken)")
    parser.add_argument("--small", type=int, default=10000, help="small files in the release")
    parser.add_argument("--dir", help="folder for the archives and the unpacked files")
    args = parser.parse_args()
    reader = os.path.abspath(args.reader)

    with tempfile.TemporaryDirectory(dir=args.dir, prefix="archive-bench-") as work:
        cases = [
            ("release", release_entries(args.small)),
            ("1 GiB entry", single_entry(1024 * MIB)),
            ("256 MiB entry", single_entry(256 * MIB)),
        ]
        print(f"{'archive':<15} {'tool':<8} {'median s':>9} {'peak MiB':>9} "
              f"{'/ bsdtar':>9} {'/ unzip':>9}")
        for label, entries in cases:
            archive = os.path.join(work, "master.zip")
            out = os.path.join(work, "update_temp")
            make_zip(archive, entries)
            tools = [
                ("updater", [reader, archive, out]),
                ("bsdtar", ["bsdtar", "-xf", archive, "-C", out]),
                ("unzip", ["unzip", "-o", "-q", archive, "-d", out]),
            ]
            results = {name: measure(command, out, args.runs) for name, command in tools}
            bsdtar_time, unzip_time = results["bsdtar"][0], results["unzip"][0]
            for name, (median, peak) in results.items():
                print(f"{label:<15} {name:<8} {median:>9.3f} {peak:>9.1f} "
                      f"{median / bsdtar_time:>9.2f} {median / unzip_time:>9.2f}")
            os.remove(archive)
        print("targets: updater / bsdtar at most 1.10, updater / unzip below 1.00, "
              "peak memory the same for the 256 MiB and the 1 GiB entry")


if __name__ == "__main__":
    main()
