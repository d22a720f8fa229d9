#!/bin/sh
# A private CUPS scheduler for tests, so that they never touch the machine's own printers.
#
#   cupsd.sh start DIR [--no-default]   start cupsd with everything under DIR (configuration, spool,
#                                       logs, socket DIR/cups.sock), add the raw queue "tickets" whose
#                                       backend keeps each job in DIR/jobs/, make it the default (unless
#                                       --no-default), and write DIR/env for the clients
#
# The scheduler sees the machine's CUPS filters and data, plus copies of turnero's own receipt printer
# PPDs (packaging/cups) as models of its own, so that "lpinfo -m" lists them as it does on a shop's
# machine. Its filter folder DIR/bin/filter is its own: a test puts the freshly built ESC/POS filter
# there (as root, mode 0755, as cupsd requires of a filter it runs as root).
#   cupsd.sh stop DIR                   stop that scheduler and remove DIR
#
# Clients reach it with the lines of DIR/env: CUPS_SERVER is the socket, CUPS_SERVERROOT and HOME
# empty folders so that neither the machine's /etc/cups/client.conf and lpoptions nor the user's
# ~/.cups/lpoptions choose another printer (libcups reads all three, and "lpoptions -d" run by a test
# writes the last one).

set -eu

here=$(cd "$(dirname "$0")" && pwd)
readonly here
readonly marker=".turnero-private-cupsd"
readonly start_timeout=20   # seconds
readonly stop_timeout=10

die() { echo "cupsd.sh: $*" >&2; exit 1; }

stop() {
    dir=$1
    [ -d "$dir" ] || return 0
    [ -f "$dir/$marker" ] || die "$dir was not made by this script; not removing it"
    if [ -f "$dir/cupsd.pid" ]; then
        pid=$(cat "$dir/cupsd.pid")
        if kill -TERM "$pid" 2>/dev/null; then
            waited=0
            while kill -0 "$pid" 2>/dev/null && [ $waited -lt $((stop_timeout * 10)) ]; do
                sleep 0.1
                waited=$((waited + 1))
            done
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    rm -rf "$dir"
}

start() {
    dir=$1
    default=yes
    [ "${2:-}" = "--no-default" ] && default=no
    # What cupsd's helpers (user "lp") must read stays readable whatever the caller's umask.
    umask 022
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    # The socket path must fit in a sockaddr_un.
    [ ${#dir} -lt 90 ] || die "$dir is too long for a socket path"
    touch "$dir/$marker"

    # If anything below fails, leave nothing running.
    trap 'stop "$dir"' EXIT

    mkdir -p "$dir/root/ppd" "$dir/root/ssl" "$dir/bin/backend" "$dir/bin/filter" "$dir/cache" "$dir/state" \
             "$dir/spool" "$dir/tmp" "$dir/log" "$dir/jobs" "$dir/client" "$dir/home" "$dir/data/model/turnero"
    for part in cgi-bin daemon driver monitor notifier; do
        [ -e "/usr/lib/cups/$part" ] && ln -s "/usr/lib/cups/$part" "$dir/bin/$part"
    done
    for filter in /usr/lib/cups/filter/*; do
        [ -e "$filter" ] && ln -s "$filter" "$dir/bin/filter/"
    done
    for part in /usr/share/cups/*; do
        [ "$(basename "$part")" = model ] || ln -s "$part" "$dir/data/"
    done
    # Copies, not links: cupsd lists and reads the models through helpers that run as "lp", and a
    # checkout in a home folder only its owner may enter (mode 0700, as /root and Debian's homes are)
    # is out of their reach.
    for ppd in "$here"/../../packaging/cups/*.ppd; do
        [ -e "$ppd" ] && cp "$ppd" "$dir/data/model/turnero/"
    done
    # Mode 0700: cupsd runs a backend that only its owner can execute as that owner (root here).
    cp "$here/capture-backend" "$dir/bin/backend/capture"
    chmod 0700 "$dir/bin/backend/capture"
    chmod 0777 "$dir/jobs"
    # Filters run as the unprivileged user "lp" and write their temporary files here.
    chmod 1777 "$dir/tmp"

    cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir/root
ServerBin $dir/bin
DataDir $dir/data
CacheDir $dir/cache
StateDir $dir/state
RequestRoot $dir/spool
TempDir $dir/tmp
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Printcap $dir/printcap
FileDevice No
SystemGroup root
CONF
    cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel debug
Browsing Off
BrowseLocalProtocols none
WebInterface No
DefaultShared No
ErrorPolicy stop-printer
PreserveJobHistory No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateValues none
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

    cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
    echo $! >"$dir/cupsd.pid"

    export CUPS_SERVERROOT="$dir/client" HOME="$dir/home"
    sock="$dir/cups.sock"
    waited=0
    until lpstat -h "$sock" -r 2>/dev/null | grep -q "is running"; do
        kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null || die "cupsd ended at start: $(tail -5 "$dir/log/error_log" 2>/dev/null)"
        [ $waited -lt $((start_timeout * 10)) ] || die "cupsd did not answer within ${start_timeout}s"
        sleep 0.1
        waited=$((waited + 1))
    done

    # A raw queue: the backend receives the kiosk's own PDF, unfiltered.
    lpadmin -h "$sock" -p tickets -E -v "capture:$dir/jobs" -m raw 2>"$dir/log/lpadmin.err" ||
        die "lpadmin: $(cat "$dir/log/lpadmin.err")"
    if [ $default = yes ]; then
        lpadmin -h "$sock" -d tickets
    fi

    cat >"$dir/env" <<ENV
export CUPS_SERVER=$sock
export CUPS_SERVERROOT=$dir/client
export HOME=$dir/home
export TURNERO_TEST_CUPS_DIR=$dir
ENV
    trap - EXIT
}

[ $# -ge 2 ] || die "usage: cupsd.sh start DIR [--no-default] | cupsd.sh stop DIR"
case $1 in
    start) start "$2" "${3:-}" ;;
    stop) stop "$2" ;;
    *) die "unknown command $1" ;;
esac
