#!/usr/bin/env python3
"""The whole road of one update, measured; run by run.sh, which builds what it needs.

    python3 road.py --updater BIN --download-driver BIN --release-host HOST [--runs N]
                    [--size-mib 512] [--small-mib 32] [--dir TMP]

Serves a release archive from nginx over HTTPS (a certificate of the test CA for the
release host) behind the CONNECT tunnel beside this script, and prints:
  1. the wall time of the real updater on a fresh application folder (download through the
     proxy, unpacking, copy, clean-up, start of main.exe) against `curl -o` through the same
     proxy, `bsdtar -xf`, `cp -a`, `rm -rf` of the temporary files and the start of main.exe;
     the ratio with and without the one second that the updater waits between download and
     installation, and the ceilings of the server and of the proxy path (curl to /dev/null);
  2. the updater's peak resident memory for the small and the large release;
  3. the rate of the updater's download phase (with one status hand-over per 4096 bytes)
     beside the same download loop without hand-overs (road_download).
Figures only: no target fails the run. Everything lives in one temporary folder, removed at
the end together with the servers.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
MAKE_ZIP = os.path.join(REPO, "tests", "support", "make_zip.py")
RELEASE_SERVER = os.path.join(REPO, "tests", "server", "release_server.py")
RELEASE_PATH = "/Orvik/halvorn_release/archive/master.zip"
MIB = 1 << 20
HAND_OVER_DELAY = 1.0
SMALL_FILES = 1000
LARGE_FILES = 4
RUN_LIMIT = 120  # seconds; a run that takes longer has hung
POLL_INTERVAL = 0.002  # seconds between two looks at master.zip
MAIN_EXE = '#!/bin/sh\necho "main.exe started in $(pwd)" > main_started.txt\n'


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---- set-up -------------------------------------------------------------------------------

def make_certificates(work, release_host):
    """The test CA and a server certificate for the release host, from the release server."""
    state = os.path.join(work, "state")
    os.makedirs(state)
    server = subprocess.Popen([sys.executable, RELEASE_SERVER, "--release-host", release_host,
                               "--state-dir", state], stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, text=True)
    try:
        report = json.loads(server.stdout.readline())
    finally:
        server.terminate()
        server.wait()
    return os.path.dirname(report["ca_bundle"])


def release_entries(size):
    """About SMALL_FILES small files (half random, half text) and LARGE_FILES random ones
    that fill the rest up to `size` bytes of contents; the large ones stored but one, which
    is deflated as a Git server would, small ones deflated."""
    entries = [{"name": "halvorn_release/main.exe", "data": MAIN_EXE, "mode": "755"}]
    used = len(MAIN_EXE)
    for i in range(SMALL_FILES):
        entry = {"name": f"halvorn_release/lib/group{i // 100:02d}/part{i:04d}.dat",
                 "size": 512 + (i * 37) % 7680, "method": "deflate"}
        if i % 2:
            entry["seed"] = i
        else:
            entry["fill"] = f"{i} a line of text in a small file of the release\n"
        entries.append(entry)
        used += entry["size"]
    large = (size - used) // LARGE_FILES
    for i in range(LARGE_FILES):
        entry = {"name": f"halvorn_release/data/large{i}.bin", "seed": 1000 + i,
                 "size": large if i else size - used - large * (LARGE_FILES - 1)}
        if i == 0:
            entry.update(method="deflate", level=1)
        entries.append(entry)
    return entries


def make_release(path, size):
    entries = release_entries(size)
    subprocess.run([sys.executable, MAKE_ZIP, path], input=json.dumps(entries).encode(),
                   check=True)
    return {"files": len(entries), "bytes": sum(e.get("size", len(e.get("data", "")))
                                                for e in entries)}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process):
    for _ in range(200):
        if process.poll() is not None:
            raise RuntimeError(f"{process.args[0]} ended at start")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def start_nginx(work, certs):
    folder = os.path.join(work, "nginx")
    os.makedirs(folder)
    port = free_port()
    user = "user root;" if os.geteuid() == 0 else ""
    with open(os.path.join(folder, "nginx.conf"), "w") as conf:
        conf.write(f"""{user}
worker_processes 2;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  client_body_temp_path {folder}/body;
  proxy_temp_path {folder}/proxy;
  fastcgi_temp_path {folder}/fastcgi;
  uwsgi_temp_path {folder}/uwsgi;
  scgi_temp_path {folder}/scgi;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {certs}/server.pem;
    ssl_certificate_key {certs}/server.key;
    root {work}/www;
  }}
}}
""")
    nginx = subprocess.Popen(["nginx", "-c", f"{folder}/nginx.conf", "-p", folder,
                              "-e", f"{folder}/error.log"], stdin=subprocess.DEVNULL)
    wait_for_port(port, nginx)
    return nginx, port


def start_tunnel(release_host, nginx_port):
    tunnel = subprocess.Popen([sys.executable, os.path.join(HERE, "tunnel.py"), release_host,
                               str(nginx_port)], stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, text=True)
    return tunnel, int(tunnel.stdout.readline())


def serve(work, release_zip):
    """Puts `release_zip` at the release path of the server."""
    link = os.path.join(work, "www") + RELEASE_PATH
    os.makedirs(os.path.dirname(link), exist_ok=True)
    temporary = link + ".new"
    os.symlink(release_zip, temporary)
    os.replace(temporary, link)


def make_app(work, updater, ca_bundle, proxy_port):
    """A fresh application folder holding an old main.exe, a file the release lacks, the
    settings and the updater; returns it."""
    app = os.path.join(work, "app")
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(os.path.join(app, "updater", "certs"))
    with open(os.path.join(app, "main.exe"), "w") as f:
        f.write("#!/bin/sh\necho old\n")
    os.chmod(os.path.join(app, "main.exe"), 0o755)
    with open(os.path.join(app, "old_library.dll"), "w") as f:
        f.write("old library\n")
    with open(os.path.join(app, "config.ini"), "w") as f:
        f.write(f"[PROXY]\nhttp =\nhttps = http://127.0.0.1:{proxy_port}\n")
    with open(os.path.join(app, "token.txt"), "w") as f:
        f.write("sample data\n")
    shutil.copy2(updater, os.path.join(app, "updater", "updater"))
    shutil.copy(ca_bundle, os.path.join(app, "updater", "certs", "ca-bundle.pem"))
    os.sync()  # the previous run's writes must not be flushed while this one is timed
    return app


def installed(app):
    """Files and bytes below the application folder outside the updater's own items."""
    files = size = 0
    for folder, sub_folders, names in os.walk(app):
        if folder == app:
            sub_folders[:] = [d for d in sub_folders if d != "updater"]
            names = [n for n in names if n not in ("config.ini", "token.txt", "main_started.txt")]
        files += len(names)
        size += sum(os.lstat(os.path.join(folder, n)).st_size for n in names)
    return {"files": files, "bytes": size}


def wait_for_file(path, limit=10):
    end = time.perf_counter() + limit
    while not os.path.exists(path):
        if time.perf_counter() > end:
            raise RuntimeError(f"{path} did not appear")
        time.sleep(0.005)


def check_result(app, release, what):
    wait_for_file(os.path.join(app, "main_started.txt"))
    got = installed(app)
    if got != release:
        raise RuntimeError(f"{what}: installed {got}, the release holds {release}")
    for leftover in ("master.zip", "update_temp"):
        if os.path.exists(os.path.join(app, "updater", leftover)):
            raise RuntimeError(f"{what}: {leftover} stayed behind")


# ---- the runs -----------------------------------------------------------------------------

def run_updater(work, app, zip_size):
    """Runs the updater to its end; returns its wall time, the times at which master.zip
    appeared and was complete (from the start), and its peak memory in KiB."""
    updater_dir = os.path.join(app, "updater")
    zip_path = os.path.join(updater_dir, "master.zip")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    with open(os.path.join(work, "updater.out"), "w") as out, \
            open(os.path.join(work, "updater.err"), "w") as err:
        start = time.perf_counter()
        process = subprocess.Popen([os.path.join(updater_dir, "updater")], cwd=updater_dir,
                                   env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                   start_new_session=True)
        created = complete = None
        try:
            while True:
                # wait4 instead of Popen.poll: it gives this child's own resource usage.
                pid, status, usage = os.wait4(process.pid, os.WNOHANG)
                now = time.perf_counter()
                if pid:
                    process.returncode = os.waitstatus_to_exitcode(status)
                    break
                if complete is None:
                    try:
                        size = os.stat(zip_path).st_size
                    except FileNotFoundError:
                        size = None
                    if size is not None and created is None:
                        created = now
                    if size == zip_size:
                        complete = now
                if now - start > RUN_LIMIT:
                    raise RuntimeError("the updater did not end in time")
                time.sleep(POLL_INTERVAL)
        finally:
            if process.returncode is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
    if process.returncode != 0 or complete is None:
        with open(os.path.join(work, "updater.out")) as out, \
                open(os.path.join(work, "updater.err")) as err:
            raise RuntimeError(f"updater: exit {process.returncode}, "
                               f"master.zip complete: {complete is not None}\n"
                               f"{out.read()}{err.read()}")
    return {"wall": now - start, "created": created - start, "complete": complete - start,
            "peak_kib": usage.ru_maxrss}


def run_tools(app, url, proxy, ca_bundle):
    """The same installation done by the standard tools; returns the wall time of the whole
    and of each step."""
    updater_dir = os.path.join(app, "updater")
    steps = {}
    start = time.perf_counter()

    def tool(step, *argv):
        before = time.perf_counter()
        subprocess.run(argv, cwd=updater_dir, check=True, stdin=subprocess.DEVNULL,
                       timeout=RUN_LIMIT)
        steps[step] = steps.get(step, 0) + time.perf_counter() - before

    tool("curl", "curl", "-sS", "--proxy", proxy, "--cacert", ca_bundle, "-o", "master.zip", url)
    tool("bsdtar", "mkdir", "update_temp")
    tool("bsdtar", "bsdtar", "-xf", "master.zip", "-C", "update_temp")
    tool("cp", "cp", "-a", "update_temp/halvorn_release/.", app + "/")
    tool("rm", "rm", "-rf", "update_temp", "master.zip")
    main = subprocess.Popen([os.path.join(app, "main.exe")], cwd=app, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    wall = time.perf_counter() - start
    main.wait(timeout=RUN_LIMIT)
    return dict(steps, wall=wall)


def run_curl(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, timeout=RUN_LIMIT)
    return time.perf_counter() - start


def run_download_driver(work, driver, url, ca_bundle, proxy):
    out = os.path.join(work, "driver.zip")
    result = subprocess.run([driver, url, ca_bundle, proxy, out], check=True, text=True,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=RUN_LIMIT)
    os.remove(out)
    size, headers, total, done = result.stdout.split()
    if done != "50":
        raise RuntimeError(f"road_download ended at progress {done}")
    return {"bytes": int(size), "headers": float(headers), "complete": float(total)}


# ---- report -------------------------------------------------------------------------------

def rate(size, seconds):
    return size / MIB / seconds


def report(args, big, small, road, tools, driver, server_s, proxy_s):
    zip_size = big["zip_size"]

    def runs(values, unit="s"):
        return "runs " + " ".join(f"{v:.2f}" for v in values) + f" {unit}"

    def best_median(values, best=min, label="best"):
        return f"{label} {best(values):6.2f}   median {statistics.median(values):6.2f}"

    def median_of(results, key):
        return statistics.median(r[key] for r in results)

    print(f"release: {args.size_mib} MiB of contents in {big['contents']['files']} files, "
          f"archive {zip_size / MIB:.1f} MiB; {args.runs} runs of each; {os.cpu_count()} cores")
    print(f"ceilings (curl to /dev/null, best): server {rate(zip_size, server_s):6.1f} MiB/s, "
          f"through the proxy {rate(zip_size, proxy_s):6.1f} MiB/s")

    ours = [r["wall"] for r in road]
    ours_less = [w - HAND_OVER_DELAY for w in ours]
    theirs = [t["wall"] for t in tools]
    print("1. whole road: download through the proxy, unpacking, copy, clean-up, start of main.exe")
    print(f"   updater            {best_median(ours)} s   ({runs(ours)})")
    print(f"   updater less 1 s   {best_median(ours_less)} s   (the fixed wait between "
          "download and installation taken off)")
    print(f"   standard tools     {best_median(theirs)} s   ({runs(theirs)})")
    download = median_of(road, "complete")
    print(f"     medians, updater: download {download:.2f} s (from the start), then the 1 s wait, "
          f"installation and restart {median_of(road, 'wall') - download - HAND_OVER_DELAY:.2f} s")
    print(f"     medians, tools:   curl -o {median_of(tools, 'curl'):.2f} s, mkdir and bsdtar -xf "
          f"{median_of(tools, 'bsdtar'):.2f} s, cp -a {median_of(tools, 'cp'):.2f} s, "
          f"rm -rf {median_of(tools, 'rm'):.2f} s")
    print(f"   ratio with the 1 s      best {min(ours) / min(theirs):5.2f}   "
          f"median {statistics.median(ours) / statistics.median(theirs):5.2f}")
    print(f"   ratio without the 1 s   best {min(ours_less) / min(theirs):5.2f}   "
          f"median {statistics.median(ours_less) / statistics.median(theirs):5.2f}"
          "   (target: within 1.25)")

    small_peak = [r["peak_kib"] / 1024 for r in small]
    big_peak = [r["peak_kib"] / 1024 for r in road]
    print("2. updater peak memory (max RSS)")
    print(f"   {args.small_mib:4d} MiB release   {best_median(small_peak, max, 'highest')} MiB   "
          f"({runs(small_peak, 'MiB')})")
    print(f"   {args.size_mib:4d} MiB release   {best_median(big_peak, max, 'highest')} MiB   "
          f"({runs(big_peak, 'MiB')})")
    print(f"   ratio of the highest peaks {max(big_peak) / max(small_peak):5.2f}"
          "   (target: within 1.10)")

    body = [rate(zip_size, r["complete"] - r["created"]) for r in road]
    whole = [rate(zip_size, r["complete"]) for r in road]
    raw_body = [rate(r["bytes"], r["complete"] - r["headers"]) for r in driver]
    raw_whole = [rate(r["bytes"], r["complete"]) for r in driver]
    curl_file = [rate(zip_size, t["curl"]) for t in tools]
    print("3. download rate through the proxy into master.zip, in MiB/s; the body rate runs "
          "from the opening of master.zip to its last byte")
    print(f"   ({-(-zip_size // 4096)} status hand-overs per updater run, one per 4096 bytes)")
    print(f"   updater, with the hand-overs          body {best_median(body, max)}   "
          f"from the process start: best {max(whole):6.1f}   ({runs(body, 'MiB/s')})")
    print(f"   client alone, no hand-overs           body {best_median(raw_body, max)}   "
          f"from the request: best {max(raw_whole):6.1f}   ({runs(raw_body, 'MiB/s')})")
    print(f"   curl -o master.zip (whole command)         {best_median(curl_file, max)}")
    print(f"   body rate with / without hand-overs   best {max(body) / max(raw_body):5.2f}   "
          f"median {statistics.median(body) / statistics.median(raw_body):5.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--updater", required=True)
    parser.add_argument("--download-driver", required=True)
    parser.add_argument("--release-host", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--size-mib", type=int, default=512)
    parser.add_argument("--small-mib", type=int, default=32)
    parser.add_argument("--dir", default=None, help="where the temporary folder goes")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    work = tempfile.mkdtemp(prefix="road-bench-", dir=args.dir)
    servers = []
    try:
        log("making the test CA and the releases...")
        certs = make_certificates(work, args.release_host)
        ca_bundle = os.path.join(certs, "ca-bundle.pem")
        os.makedirs(os.path.join(work, "releases"))
        releases = {}
        for mib in (args.small_mib, args.size_mib):
            path = os.path.join(work, "releases", f"{mib}.zip")
            contents = make_release(path, mib * MIB)
            releases[mib] = dict(path=path, zip_size=os.path.getsize(path), contents=contents)

        nginx, nginx_port = start_nginx(work, certs)
        servers.append(nginx)
        tunnel, tunnel_port = start_tunnel(args.release_host, nginx_port)
        servers.append(tunnel)
        proxy = f"http://127.0.0.1:{tunnel_port}"
        url = f"https://{args.release_host}{RELEASE_PATH}"
        runs = range(args.runs)

        def updater_runs(mib):
            serve(work, releases[mib]["path"])
            results = []
            for _ in runs:
                app = make_app(work, args.updater, ca_bundle, tunnel_port)
                results.append(run_updater(work, app, releases[mib]["zip_size"]))
                check_result(app, releases[mib]["contents"], "updater")
            return results

        log(f"updater on the {args.small_mib} MiB release, {args.runs} runs...")
        small = updater_runs(args.small_mib)

        big = releases[args.size_mib]
        serve(work, big["path"])
        log(f"curl ceilings, {args.runs} runs each...")
        server_s = min(run_curl(["curl", "-sS", "--cacert", ca_bundle, "-o", "/dev/null",
                                 "--connect-to", f"{args.release_host}:443:127.0.0.1:{nginx_port}",
                                 url]) for _ in runs)
        proxy_s = min(run_curl(["curl", "-sS", "--proxy", proxy, "--cacert", ca_bundle,
                                "-o", "/dev/null", url]) for _ in runs)

        log(f"the whole road on the {args.size_mib} MiB release, {args.runs} runs each side...")
        road, tools = [], []
        for _ in runs:
            app = make_app(work, args.updater, ca_bundle, tunnel_port)
            road.append(run_updater(work, app, big["zip_size"]))
            check_result(app, big["contents"], "updater")
            app = make_app(work, args.updater, ca_bundle, tunnel_port)
            tools.append(run_tools(app, url, proxy, ca_bundle))
            check_result(app, dict(big["contents"], files=big["contents"]["files"] + 1,
                                   bytes=big["contents"]["bytes"] + len("old library\n")),
                         "tools")  # cp -a leaves the file that the release lacks

        log(f"the download loop without hand-overs, {args.runs} runs...")
        driver = []
        for _ in runs:
            os.sync()
            driver.append(run_download_driver(work, args.download_driver, url, ca_bundle, proxy))

        report(args, big, small, road, tools, driver, server_s, proxy_s)
    finally:
        for server in servers:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
