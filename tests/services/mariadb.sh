#!/usr/bin/env bash
# A throwaway MariaDB server for the queue-database tests, with its own ODBC files.
#
#   mariadb.sh start DIR   creates DIR, a server listening only on DIR/mysqld.sock, the database
#                          "dorvani" with the shipped packaging/sql/visitas.sql loaded and the shared
#                          user "tarvinel", DIR/odbcinst.ini, DIR/odbc.ini (DSN "dorvani", with the
#                          driver's timeouts and certificate check, as the README asks of a shop's DSN)
#                          and DIR/env to source before running the tests. The tests act as the
#                          database's administrator through root on the socket
#                          (mariadb --socket=DIR/mysqld.sock --user=root).
#                          The server speaks TLS, with a certificate for "localhost" and 127.0.0.1
#                          (DIR/tls/server.pem and server-key.pem) signed by an authority made for it
#                          (DIR/tls/ca.pem, ca-key.pem): the accounts visitas.sql makes require TLS, on
#                          the socket too. With TURNERO_MARIADB_PORT=N it also listens on 127.0.0.1:N,
#                          and the DSN goes there instead of to the socket.
#   mariadb.sh stop DIR    shuts that server down and removes DIR.
#   mariadb.sh halt DIR    shuts the server down but keeps its data (an outage, for the tests);
#   mariadb.sh resume DIR  starts it again on the same data and socket.
#
# Both can be called twice. Nothing outside DIR is read or written: no option files, no TCP port but
# the one asked for, not the machine's own ODBC files. If TURNERO_MARIADB_OWNER_PID names a process, the
# server is also stopped and DIR removed once that process ends, so a crashed or killed test run leaves
# nothing behind.
set -euo pipefail

readonly MARKER=.turnero-mariadb
readonly DB_NAME=dorvani
readonly DB_USER=tarvinel
readonly DB_PASSWORD=zepuktar
SCHEMA=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../packaging/sql" && pwd)/visitas.sql
readonly SCHEMA

die() {
    echo "mariadb.sh: $*" >&2
    exit 1
}

usage() {
    echo "usage: mariadb.sh start|stop|halt|resume DIR" >&2
    exit 2
}

# The pid of this folder's server, only while that process is still the server started on it (a
# recycled pid must never be signalled).
server_pid() {
    local dir=$1 pid
    [[ -f "$dir/mysqld.pid" ]] || return 1
    pid=$(<"$dir/mysqld.pid")
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    [[ -r "/proc/$pid/cmdline" ]] || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "--datadir=$dir/data" || return 1
    echo "$pid"
}

ping_server() {
    timeout 5 mariadb-admin --no-defaults --socket="$1/mysqld.sock" --user=root ping >/dev/null 2>&1
}

driver_library() {
    local lib
    lib=$(dpkg -L odbc-mariadb 2>/dev/null | grep '/libmaodbc\.so$' | head -n 1) || true
    [[ -n "$lib" && -f "$lib" ]] || die "the MariaDB ODBC driver (package odbc-mariadb, libmaodbc.so) is not installed"
    echo "$lib"
}

# An authority and the server's certificate, signed by it, for the names a client on this machine uses.
make_certificates() {
    local tls=$1/tls
    command -v openssl >/dev/null || die "openssl is not installed (package openssl)"
    mkdir -p "$tls"
    chmod 0755 "$tls"
    (
        cd "$tls"
        umask 077
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
            -subj "/CN=turnero test CA" -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" -keyout ca-key.pem -out ca.pem
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
            -keyout server-key.pem -out server.csr
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 30 \
            -extfile server.ext -out server.pem
        chmod 0644 ca.pem server.pem
    ) >"$1/tls.log" 2>&1 || { cat "$1/tls.log" >&2; die "openssl could not make the test certificates"; }
}

write_odbc_files() {
    local dir=$1 lib where
    lib=$(driver_library)
    if [[ -s "$dir/port" ]]; then
        where="SERVER = 127.0.0.1
PORT = $(<"$dir/port")"
    else
        where="SOCKET = $dir/mysqld.sock"
    fi
    cat >"$dir/odbcinst.ini" <<EOF
[MariaDB Unicode]
Description = MariaDB Connector/ODBC (Unicode)
Driver = $lib
EOF
    cat >"$dir/odbc.ini" <<EOF
[$DB_NAME]
Description = Private test server of the queue database
Driver = MariaDB Unicode
$where
DATABASE = $DB_NAME
CONN_TIMEOUT = 5
READ_TIMEOUT = 10
WRITE_TIMEOUT = 10
SSLCA = $dir/tls/ca.pem
SSLVERIFY = 1
EOF
    cat >"$dir/env" <<EOF
export ODBCSYSINI=$dir
export ODBCINI=$dir/odbc.ini
export TURNERO_TEST_MARIADB_DIR=$dir
export TURNERO_DB_PWD=$DB_PASSWORD
EOF
}

start_watchdog() {
    local dir=$1 owner=${TURNERO_MARIADB_OWNER_PID:-}
    [[ "$owner" =~ ^[0-9]+$ ]] || return 0
    local self
    self=$(readlink -f "${BASH_SOURCE[0]}")
    (
        while kill -0 "$owner" 2>/dev/null && [[ -e "$dir/$MARKER" ]]; do
            sleep 1
        done
        if [[ -e "$dir/$MARKER" ]]; then
            bash "$self" stop "$dir"
        fi
    ) </dev/null >/dev/null 2>&1 &
}

# Starts mariadbd on DIR's data and waits until it answers.
launch() {
    local dir=$1 as_root=() small=(--innodb-buffer-pool-size=32M --innodb-log-file-size=8M)
    local network=(--skip-networking)
    if [[ $(id -u) -eq 0 ]]; then
        as_root=(--user=root)
    fi
    if [[ -s "$dir/port" ]]; then
        network=(--port="$(<"$dir/port")" --bind-address=127.0.0.1)
    fi
    local tls=(--ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem" --ssl-key="$dir/tls/server-key.pem")
    # Its own folder for temporary tables: nothing else on the machine cleans it under the server.
    mkdir -p "$dir/tmp"
    mariadbd --no-defaults "${as_root[@]}" --datadir="$dir/data" --socket="$dir/mysqld.sock" \
        --tmpdir="$dir/tmp" "${network[@]}" "${tls[@]}" --pid-file="$dir/mysqld.pid" --log-error="$dir/mysqld.err" \
        "${small[@]}" </dev/null >/dev/null 2>&1 &
    local launched=$!
    local waited=0
    until ping_server "$dir"; do
        if ! kill -0 "$launched" 2>/dev/null; then
            cat "$dir/mysqld.err" >&2 || true
            die "mariadbd ended during start-up"
        fi
        if ((waited >= 30)); then
            cat "$dir/mysqld.err" >&2 || true
            kill -KILL "$launched" 2>/dev/null || true
            die "mariadbd did not answer within 30 s"
        fi
        sleep 1
        waited=$((waited + 1))
    done
}

# Shuts the server down, waiting for it to end; SIGTERM, then SIGKILL, if it does not.
shutdown_server() {
    local dir=$1 pid
    pid=$(server_pid "$dir") || return 0
    timeout 20 mariadb-admin --no-defaults --socket="$dir/mysqld.sock" --user=root shutdown \
        >/dev/null 2>&1 || true
    local waited=0
    while kill -0 "$pid" 2>/dev/null && ((waited < 40)); do
        sleep 0.5
        waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        waited=0
        while kill -0 "$pid" 2>/dev/null && ((waited < 20)); do
            sleep 0.5
            waited=$((waited + 1))
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
}

start() {
    local dir=$1
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd -P)
    # The socket path must fit in sockaddr_un.
    ((${#dir} + 12 < 108)) || die "folder path too long for a socket: $dir"

    if server_pid "$dir" >/dev/null && ping_server "$dir"; then
        [[ -f "$dir/env" ]] || write_odbc_files "$dir"
        return 0
    fi
    if [[ -e "$dir/data" ]]; then
        die "$dir already holds a data folder but no running server; stop it first"
    fi
    touch "$dir/$MARKER"
    if [[ -n "${TURNERO_MARIADB_PORT:-}" ]]; then
        [[ "$TURNERO_MARIADB_PORT" =~ ^[1-9][0-9]{0,4}$ ]] || die "TURNERO_MARIADB_PORT is not a port: $TURNERO_MARIADB_PORT"
        echo "$TURNERO_MARIADB_PORT" >"$dir/port"
    fi
    make_certificates "$dir"

    local as_root=()
    if [[ $(id -u) -eq 0 ]]; then
        as_root=(--user=root)
    fi
    # Small InnoDB files: the server lives for one test run.
    local small=(--innodb-buffer-pool-size=32M --innodb-log-file-size=8M)

    if ! mariadb-install-db --no-defaults --auth-root-authentication-method=normal --skip-test-db \
        --skip-name-resolve "${as_root[@]}" --datadir="$dir/data" "${small[@]}" \
        >"$dir/install.log" 2>&1; then
        cat "$dir/install.log" >&2
        die "mariadb-install-db failed"
    fi

    launch "$dir"
    start_watchdog "$dir"

    timeout 30 mariadb --no-defaults --default-character-set=utf8mb4 --socket="$dir/mysqld.sock" --user=root <<EOF
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE DATABASE IF NOT EXISTS $DB_NAME;
CREATE USER IF NOT EXISTS '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
GRANT ALL PRIVILEGES ON $DB_NAME.* TO '$DB_USER'@'localhost';
EOF
    timeout 30 mariadb --no-defaults --default-character-set=utf8mb4 --socket="$dir/mysqld.sock" --user=root "$DB_NAME" <"$SCHEMA"
    write_odbc_files "$dir"
}

stop() {
    local dir=$1
    [[ -d "$dir" ]] || return 0
    dir=$(cd "$dir" && pwd -P)
    [[ "$dir" != / ]] || die "refusing to remove /"

    shutdown_server "$dir"

    # Only a folder this script made is removed, whatever path was passed in.
    if [[ -e "$dir/$MARKER" ]]; then
        rm -rf -- "$dir"
    else
        rmdir -- "$dir" 2>/dev/null || echo "mariadb.sh: $dir was not made by this script; left in place" >&2
    fi
}

[[ $# -eq 2 && -n "$2" ]] || usage
case "$1" in
start) start "$2" ;;
stop) stop "$2" ;;
halt | resume)
    [[ -e "$2/$MARKER" ]] || die "$2 was not made by this script"
    dir=$(cd "$2" && pwd -P)
    if [[ $1 == halt ]]; then
        shutdown_server "$dir"
    elif ! server_pid "$dir" >/dev/null; then
        launch "$dir"
    fi
    ;;
*) usage ;;
esac
