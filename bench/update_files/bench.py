#!/usr/bin/env python3
# Run:  cmake --build build --target update_files_bench && python3 bench/update_files/bench.py build/bench/update_files/update_files_bench
#
# Installs a large release (many small files and a few large ones) over an application
# folder that already holds it, once with the updater's copy and once with `cp -a`, and
# prints the best and the median time of each and their ratios. The updater's time
# includes its clean-up walk; both read the release from the page cache. Needs about
# three times the release size in free space under the temporary folder (or --dir).
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_release(release, small, large, large_mib):
    block = os.urandom(1 << 20)
    for i in range(small):
        folder = os.path.join(release, "lib", f"group{i // 100:03d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"part{i:05d}.dat"), "wb") as f:
            f.write(block[i % 1000 : i % 1000 + 512 + (i * 37) % 3584])
    os.makedirs(os.path.join(release, "data"), exist_ok=True)
    for i in range(large):
        with open(os.path.join(release, "data", f"big{i}.bin"), "wb") as f:
            for _ in range(large_mib):
                f.write(block)
    with open(os.path.join(release, "main.exe"), "wb") as f:
        f.write(b"main")


def timed(command, cwd):
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description="Times the updater's copy against cp -a.")
    parser.add_argument("driver", help="path of the update_files_bench program")
    parser.add_argument("--small", type=int, default=10000, help="number of small files")
    parser.add_argument("--large", type=int, default=3, help="number of large files")
    parser.add_argument("--large-mib", type=int, default=200, help="size of each large file")
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each tool")
    parser.add_argument("--dir", default=None, help="folder to work in (default: temporary)")
    args = parser.parse_args()
    driver = os.path.abspath(args.driver)

    root = tempfile.mkdtemp(prefix="update-files-bench-", dir=args.dir)
    try:
        release = os.path.join(root, "release")
        base_dir = os.path.join(root, "app", "updater")
        cp_target = os.path.join(root, "app_cp")
        make_release(release, args.small, args.large, args.large_mib)
        os.makedirs(base_dir)
        os.makedirs(cp_target)
        with open(os.path.join(root, "app", "main.exe"), "wb") as f:
            f.write(b"old main")

        updater_cmd = [driver, base_dir, release]
        cp_cmd = ["cp", "-a", release + "/.", cp_target]
        # One untimed run each, so that every timed run overwrites an installed release.
        subprocess.run(updater_cmd, cwd=base_dir, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(cp_cmd, check=True)

        updater_times, cp_times = [], []
        for _ in range(args.runs):
            updater_times.append(timed(updater_cmd, base_dir))
            cp_times.append(timed(cp_cmd, root))
        best_updater, best_cp = min(updater_times), min(cp_times)
        total_mib = (args.large * args.large_mib) + args.small * 2 / 1024
        print(f"release: {args.small} small files, {args.large} x {args.large_mib} MiB "
              f"(about {total_mib:.0f} MiB)")
        for name, times in (("updater copy", updater_times), ("cp -a", cp_times)):
            print(f"{name + ':':14s}best {min(times):.3f} s, median {statistics.median(times):.3f} s"
                  " (runs: " + ", ".join(f"{t:.3f}" for t in times) + ")")
        print(f"ratio updater / cp -a: best {best_updater / best_cp:.2f}, median "
              f"{statistics.median(updater_times) / statistics.median(cp_times):.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
