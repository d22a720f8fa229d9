#!/usr/bin/env bash
# turnero-respaldo on its own, against a private MariaDB (the suite's, or one started here): the retention
# keeps the newest backups and always the one just written; a dump that fails (a wrong password, or one
# that breaks half way after writing part of the file) and a credentials file others can read leave no
# new file, visible or hidden, and the older backups as they were; a restore refuses a cut backup before
# it touches the server.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=$root/packaging/respaldo/turnero-respaldo
work=$(mktemp -d /tmp/turnero-respaldo-test.XXXXXX)
own_server=
failures=0
checks=0

cleanup() {
    [ -z "$own_server" ] || timeout 60 bash "$root/tests/services/mariadb.sh" stop "$own_server" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { checks=$((checks + 1)); if eval "$1"; then :; else fail "$2"; fi; }

skip() {
    echo "respaldo: SKIPPED: $*" >&2
    [ "${TURNERO_REQUIRE_SERVICES:-0}" = 1 ] && exit 1
    exit 77
}
for command in mariadb-dump mariadb mariadbd mariadb-install-db gzip flock; do
    command -v "$command" >/dev/null || skip "missing $command (scripts/install-deps test installs it)"
done
server=${TURNERO_TEST_MARIADB_DIR:-}
if [ -z "$server" ]; then
    own_server=$work/db
    TURNERO_MARIADB_OWNER_PID=$$ timeout 120 bash "$root/tests/services/mariadb.sh" start "$own_server" >"$work/start.log" 2>&1 ||
        skip "could not start a private MariaDB: $(tail -5 "$work/start.log")"
    server=$own_server
fi
admin() { timeout 60 mariadb --no-defaults --socket="$server/mysqld.sock" --user=root "$@"; }

# Credentials the way the shop writes them: root's alone, with the server in them.
creds() { # NAME MODE [PASSWORD [USER]]
    printf '[client]\nuser=%s\nsocket=%s/mysqld.sock\n' "${4:-root}" "$server" >"$work/$1"
    [ -z "${3:-}" ] || printf 'password=%s\n' "$3" >>"$work/$1"
    chmod "$2" "$work/$1"
}
creds good.cnf 600
creds wrong.cnf 600 Respaldo-Equivocado-41
creds open.cnf 644
# An account that reads the tables but not the procedures: mariadb-dump would leave them out silently.
creds blind.cnf 600 'clave de respaldo 7' respaldo_ciego

run() { # FOLDER KEEP CREDENTIALS BASE [ARGS...]
    local folder=$1 keep=$2 cnf=$3 base=$4
    shift 4
    TURNERO_RESPALDO_CARPETA=$folder TURNERO_RESPALDO_GUARDAR=$keep TURNERO_RESPALDO_CREDENCIALES=$work/$cnf \
        TURNERO_RESPALDO_BASE=$base TURNERO_RESPALDO_SERVIDOR='' timeout 300 bash "$script" "$@" \
        >"$work/out" 2>"$work/err"
}
# The folder's entries but the lock, sorted, on one line.
listing() { (cd "$1" && find . -mindepth 1 -maxdepth 1 ! -name .bloqueo -printf '%f\n' | sort | tr '\n' ' '); }

# --- Retention. Each row: how many to keep, the older backups already there (by date and time), and
# which of them must still be there after one more backup (besides the new one). Files that are not
# this database's backups (another base's, notes) always stay; a leftover of a cut run always goes.
retention_cases=(
    "3|20240101T030000Z 20240102T030000Z 20240103T030000Z 20240104T030000Z 20240105T030000Z|20240104T030000Z 20240105T030000Z"
    "1|20240101T030000Z 20240102T030000Z|"
    "14|20240101T030000Z 20240102T030000Z|20240101T030000Z 20240102T030000Z"
    "2|20240101T030000Z 20991231T030000Z|20991231T030000Z"
)
for case in "${retention_cases[@]}"; do
    IFS='|' read -r keep older kept <<<"$case"
    folder=$work/retention-$keep
    mkdir -p "$folder"
    for stamp in $older; do echo "viejo $stamp" | gzip >"$folder/dorvani-$stamp.sql.gz"; done
    echo otro | gzip >"$folder/otra-20200101T000000Z.sql.gz"
    echo notas >"$folder/notas.txt"
    echo cortado >"$folder/.dorvani-a1B2c3.tmp"
    chmod 0755 "$folder"
    if ! run "$folder" "$keep" good.cnf dorvani; then
        fail "keep $keep: status $?: $(cat "$work/err")"
        continue
    fi
    new=$(sed -n 's/.*guardado en «\(.*\)».*/\1/p' "$work/out")
    expected=$(for stamp in $kept; do echo "dorvani-$stamp.sql.gz"; done
               echo "$(basename "$new")"; echo notas.txt; echo otra-20200101T000000Z.sql.gz)
    expected=$(sort <<<"$expected" | grep -v '^$' | tr '\n' ' ')
    check "[ \"\$(listing '$folder')\" = '$expected' ]" "keep $keep: the folder holds $(listing "$folder"), not $expected"
    check "[[ '$(basename "$new")' =~ ^dorvani-[0-9]{8}T[0-9]{6}Z\\.sql\\.gz\$ ]]" "keep $keep: the new backup's name: $new"
    check "[ \"\$(stat -c %a '$folder') \$(stat -c %a '$new')\" = '700 600' ]" "keep $keep: the folder or the backup can be read by others"
done

# What a backup holds: the tables, the procedures and the triggers, and the closing line.
new=$(find "$work/retention-14" -name 'dorvani-*.sql.gz' ! -name 'dorvani-2024*' | head -1)
gzip -dc "$new" >"$work/dump.sql"
for piece in 'CREATE TABLE `visitas`' 'CREATE TABLE `envios`' 'CREATE TABLE `visitas_resumen`' \
    'PROCEDURE `turnero_resumir`' 'TRIGGER visitas_resumen_baja'; do
    check "grep -qF '$piece' '$work/dump.sql'" "the backup lacks $piece"
done
check "[[ \"\$(tail -n 1 '$work/dump.sql')\" == '-- Dump completed'* ]]" "the backup does not end with mariadb-dump's closing line"

# --- A failing run leaves nothing new and the older backups as they were. A database whose view lost its
# table makes mariadb-dump stop after it has written the table before it.
admin -e "DROP DATABASE IF EXISTS respaldo_roto; CREATE DATABASE respaldo_roto; USE respaldo_roto;
    CREATE TABLE a (n INT); INSERT INTO a SELECT seq FROM seq_1_to_100000;
    CREATE TABLE b (n INT); CREATE VIEW zz AS SELECT n FROM b; DROP TABLE b;
    DROP USER IF EXISTS respaldo_ciego@localhost; CREATE USER respaldo_ciego@localhost IDENTIFIED BY 'clave de respaldo 7';
    GRANT SELECT, SHOW VIEW, TRIGGER, EVENT ON dorvani.* TO respaldo_ciego@localhost;"
failure_cases=(
    "wrong password|wrong.cnf|dorvani|Error 3761: no se pudo entrar a la base «dorvani»"
    "broken half way|good.cnf|respaldo_roto|Error 3761: no se pudo leer la base «respaldo_roto»"
    "credentials others can read|open.cnf|dorvani|Error 3760: el archivo de credenciales"
    "an account blind to the procedures|blind.cnf|dorvani|Error 3761: la cuenta del respaldo no puede leer los procedimientos"
)
folder=$work/failures
mkdir -p "$folder"
echo "el único respaldo" | gzip >"$folder/dorvani-20240101T030000Z.sql.gz"
# shellcheck disable=SC2034 # read by the checks' eval
before=$(cd "$folder" && sha256sum dorvani-*)
for case in "${failure_cases[@]}"; do
    IFS='|' read -r name cnf base says <<<"$case"
    status=0
    run "$folder" 1 "$cnf" "$base" || status=$?
    check "[ $status -eq 1 ]" "$name: status $status: $(cat "$work/err")"
    check "grep -q '$says' '$work/err'" "$name: stderr lacks $says: $(cat "$work/err")"
    check "grep -q '«$base»\\|$cnf' '$work/err'" "$name: the message names neither the database nor the file: $(cat "$work/err")"
    check "! grep -qi 'Equivocado' '$work/out' '$work/err'" "$name: the password shows"
    check "[ \"\$(listing '$folder')\" = 'dorvani-20240101T030000Z.sql.gz ' ]" "$name: the folder holds $(listing "$folder")"
    check "[ \"\$(cd '$folder' && sha256sum dorvani-*)\" = \"\$before\" ]" "$name: the older backup changed"
done
admin -e "DROP DATABASE respaldo_roto; DROP USER respaldo_ciego@localhost"

# --- A restore refuses a cut backup before it touches the server (a scratch database, so that a wrong
# answer here never reaches the suite's own). Each row: what is given, made from a whole backup.
admin -e "DROP DATABASE IF EXISTS respaldo_prueba; CREATE DATABASE respaldo_prueba;
    CREATE TABLE respaldo_prueba.t (n INT); INSERT INTO respaldo_prueba.t VALUES (1), (2), (3)"
size=$(stat -c %s "$new")
head -c $((size / 2)) "$new" >"$work/cut-bytes.sql.gz"
head -n -3 "$work/dump.sql" | gzip >"$work/cut-dump.sql.gz"
for given in cut-bytes cut-dump; do
    status=0
    run "$work/restore" 1 good.cnf respaldo_prueba --restaurar "$work/$given.sql.gz" || status=$?
    check "[ $status -eq 1 ] && grep -q 'Error 3763' '$work/err' && grep -q 'no es un respaldo completo' '$work/err'" \
        "$given: not refused: status $status: $(cat "$work/err")"
    check "[ \"\$(admin -N -e 'SELECT SUM(n) FROM respaldo_prueba.t')\" = 6 ]" "$given: the database changed"
done
admin -e "DROP DATABASE respaldo_prueba"

echo "respaldo: $checks checks, $failures failed"
exit $((failures > 0))
