#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system: the daemon in the foreground on
# 127.0.0.1 with everything under var/ of the checkout, an index over a folder or URL (default:
# samples/docs) crawled at once, and a first search. Ctrl-C stops the daemon cleanly.
#   scripts/run.sh [FOLDER|URL]          the main job
#   scripts/run.sh docmill ARGS...       docmill alone (no arguments: the sample page)
# TRAWLNEST_PORT chooses the HTTP port (default 2200); TRAWLNEST_QUERY the first search.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${TRAWLNEST_BUILD_DIR:-$top/build}

if [ "${1:-}" = docmill ]; then
  shift
  docmill=$build/src/worker/docmill
  # docmill reads its configuration file through the environment store. Without one of the
  # user's own, use a sample configuration: warnings on standard error, no plug-ins.
  if [ -z "${LUMBRAKE_ENV_STORE:-}" ]; then
    sample=$build/docmill-sample
    mkdir -p "$sample/deploy/plugins"
    cat > "$sample/docmill.conf" <<CONF
# Written by scripts/run.sh
LOGCFG=WORKER:WARNING
DEPLOYDIR=$sample/deploy
CONF
    printf 'LUMBRAKE_CONFIG_FILE=%s\n' "$sample/docmill.conf" > "$sample/environment"
    export LUMBRAKE_ENV_STORE=$sample/environment
  fi
  if [ $# -eq 0 ]; then
    # The checkout's path as a URL path: "%", blanks and "#" escaped ("%" first).
    path=${top//%/%25}
    path=${path// /%20}
    path=${path//#/%23}
    set -- 1000000 sample "file://$path/samples/sample.html"
  fi
  exec "$docmill" "$@"
fi

# A folder becomes a file URL; anything with a scheme is taken as it stands.
target=${1:-$top/samples/docs}
case "$target" in
  *://*) seed=$target ;;
  *)
    [ -e "$target" ] || { echo "run.sh: $target does not exist" >&2; exit 1; }
    dir=$(cd "$target" && pwd)
    dir=${dir//%/%25}; dir=${dir// /%20}; dir=${dir//#/%23}
    seed="file://$dir/" ;;
esac

# Everything the daemon keeps lives below var/ (ignored by git): the installed programs, the
# configuration, the data folder with the database, the log file and the index.
var=$top/var
port=${TRAWLNEST_PORT:-2200}
cmake --install "$build" --prefix "$var/install" >/dev/null
mkdir -p "$var/data"
if [ ! -s "$var/admin-password" ]; then
  (umask 077; openssl rand -hex 12 > "$var/admin-password")
  first_run=1
fi
password=$(cat "$var/admin-password")
md5=$(printf %s "$password" | md5sum | cut -d' ' -f1)
cat > "$var/trawlnest.conf" <<CONF
# Written by scripts/run.sh at every start; the keys are described in
# var/install/share/trawlnest/examples/trawlnest.conf.
DATADIR=$var/data
DEPLOYDIR=$var/install/lib/trawlnest
HTTP_PORT=127.0.0.1:$port
HTTP_USER=admin
HTTP_MD5PASS=$md5
WORKERS=2
Throttling=0
LOGCFG=LOG:INFO
CONF
printf 'LUMBRAKE_CONFIG_FILE=%s\n' "$var/trawlnest.conf" > "$var/environment"
export LUMBRAKE_ENV_STORE=$var/environment

base=http://127.0.0.1:$port
endpoint=http://admin:$password@127.0.0.1:$port/soap
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "run.sh: port $port is in use (another daemon?); set TRAWLNEST_PORT" >&2
  exit 1
fi

"$var/install/bin/trawlnestd" &
daemon=$!
stopping=0
stop() {
  if [ "$stopping" = 0 ]; then
    stopping=1
    echo
    echo "Stopping the daemon..."
    kill -TERM "$daemon" 2>/dev/null || true
  fi
}
trap stop INT TERM

for _ in $(seq 1 120); do
  kill -0 "$daemon" 2>/dev/null || { wait "$daemon" || true; echo "run.sh: the daemon did not start; see $var/data/trawlnest.log" >&2; exit 1; }
  curl -s -o /dev/null "$base/" && break
  sleep 0.5
done

echo
echo "trawlnest is running (data, log and index in $var/data)"
echo "  portal:        $base/"
echo "  private pages: $base/private/en/   (user admin)"
echo "  SOAP endpoint: $base/soap   WSDL: $base/wsdl"
if [ -n "${first_run:-}" ]; then
  echo "  administrator: admin, password $password (generated now, kept in $var/admin-password)"
else
  echo "  administrator: admin, password in $var/admin-password"
fi
echo

if perl "$top/scripts/run-soap.pl" "$endpoint" index "Documents" "$seed"; then
  perl "$top/scripts/run-soap.pl" "$endpoint" search "${TRAWLNEST_QUERY:-orchard}" || true
  echo "  in the portal: $base/?q=${TRAWLNEST_QUERY:-orchard}&c=-1"
fi
echo
echo "Serving until Ctrl-C. CLI: TRAWLNEST_ENDPOINT='$endpoint' $var/install/bin/trawlnest-cli --help"

# wait returns early when a signal arrives; go on waiting until the daemon has ended.
status=0
while kill -0 "$daemon" 2>/dev/null; do
  wait "$daemon" && status=0 || status=$?
done
echo "The daemon has stopped."
[ "$stopping" = 1 ] && exit 0
exit "$status"
