#!/usr/bin/env bash
# Builds the updater and runs one whole update of a sample application folder, made on
# the spot in out/demo, against the local release server and its proxy. The window shows
# on your display, or on a virtual one when there is none (a screenshot is then saved).
# Ends by listing what the update changed in the sample folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DUPDATER_WERROR=ON >/dev/null
cmake --build build --target updater

demo=$root/out/demo
rm -rf "$demo"
mkdir -p "$demo/app/updater/certs" "$demo/server"
app=$demo/app

# The application as it stands before the update.
printf '#!/bin/sh\necho "main.exe (alte Version)"\n' > "$app/main.exe"
chmod 755 "$app/main.exe"
printf 'Beispieldaten\n' > "$app/token.txt"  # stands in for the real secret
printf 'old library\n' > "$app/old_library.dll"
mkdir -p "$app/plugins" && printf 'old plugin\n' > "$app/plugins/old.dll"
cp build/src/updater/updater "$app/updater/"

# The release: a new main.exe, a library, a plugin and some data to make the bar run.
release_json=$(python3 - <<'PY'
import json
entries = [
    {"name": "halvorn_release/main.exe", "mode": "755",
     "data": "#!/bin/sh\necho \"main.exe (neue Version) gestartet in $(pwd)\"\n"},
    {"name": "halvorn_release/lib/core.dll", "data": "core library 2.0\n", "method": "deflate"},
    {"name": "halvorn_release/plugins/new.dll", "data": "new plugin\n", "method": "lzma"},
    {"name": "halvorn_release/data/assets.bin", "size": 1500000, "seed": 7},
    {"name": "halvorn_release/config.ini", "data": "[PROXY]\nhttp =\nhttps =\n"},
]
print(json.dumps(entries))
PY
)
python3 tests/support/make_zip.py "$demo/server/master.zip" "$release_json"

# The release server, slowed down so that the bar can be seen running.
python3 tests/server/release_server.py --release-host "$(sed -n 's/^UPDATER_RELEASE_HOST:STRING=//p' build/CMakeCache.txt)" \
  --archive "$demo/server/master.zip" --release-scenario slow --state-dir "$demo/server" \
  > "$demo/server/report.json" 2> "$demo/server/server.log" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$demo/server/report.json" ] && break; sleep 0.1; done
report=$(head -n 1 "$demo/server/report.json")
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$report" "$1"; }
cp "$(field ca_bundle)" "$app/updater/certs/ca-bundle.pem"
printf '[PROXY]\nhttp =\nhttps = http://127.0.0.1:%s\n' "$(field proxy)" > "$app/config.ini"

# token.txt stands for a secret, so it is compared by its size and time, never read.
listing() {
  (cd "$app" && find . -path ./updater -prune -o -path ./token.txt -prune -o -type f -print0 |
    sort -z | xargs -0 sha256sum && stat -c '%s-%Y ./%n' token.txt)
}
before=$(listing)

echo "== Updater läuft in $app/updater"
cd "$app/updater"
if [ -n "${DISPLAY:-}" ]; then
  ./updater
else
  # No display: a virtual one, and a screenshot of it while the download runs.
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    ./updater & pid=$!
    sleep 4
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$1/screenshot.png"
    wait $pid' _ "$demo"
  echo "== Bildschirmfoto während des Downloads: $demo/screenshot.png"
fi
cd "$root"

for _ in $(seq 20); do [ -e "$app/master.zip" ] || break; sleep 0.1; done
after=$(listing)
echo "== Was sich im Anwendungsordner geändert hat:"
join -a1 -a2 -1 2 -2 2 -e - -o 0,1.1,2.1 <(echo "$before" | sort -k2) <(echo "$after" | sort -k2) |
  while read -r path old new; do
    path=${path#./}
    if [ "$old" = - ]; then echo "  neu:      $path"
    elif [ "$new" = - ]; then echo "  gelöscht: $path"
    elif [ "$old" != "$new" ]; then echo "  ersetzt:  $path"
    fi
  done
echo "== Unverändert: config.ini, token.txt und der Ordner updater"
