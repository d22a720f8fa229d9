#!/usr/bin/env bash
# The printing and sender tests as a newcomer runs them: from a checkout only its owner can enter (a
# clone in /root, or in a Debian user's 0700 home folder) and with no locale set (a minimal system has
# none). CUPS's helpers run as "lp" and cannot follow a link into such a checkout; the mariadb client
# takes its character set from the locale.
#
#   checkout_test.sh SOURCE BUILD
#
# In a mount namespace of its own (nothing outside it changes, so the tests running beside it see the
# checkout as it is), a root-owned mode 0700 tmpfs covers the checkout's parent folder and the checkout
# is bound back at its own path, so the build's absolute paths stay valid. There, with LANG, LANGUAGE and
# every LC_* unset, it runs the build's own ctest for a receipt queue's tests and the sender's health
# test, each program with its own private cupsd or mariadbd (not the ones a surrounding run started).
# Needs root; exits 77 saying why when it cannot run.
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# The tests run inside; the sender's program runs all its tests under one ctest name, so GTEST_FILTER
# picks the one that reads text back (the discovered tests name theirs on their command line, which wins).
readonly tests='^(ReceiptQueueJobs\.|PrinterState\.|envio$)'
readonly envio_filter='SenderTest.HealthReachesKioscosAndFallasOnce'

if [ "${1:-}" = --inside ]; then
    src=$2 build=$3 parent=$4 hold=$5
    # The checkout, and the build if it lies outside it, to one side; then the parent hidden and they back.
    mkdir "$hold/checkout" "$hold/build"
    mount --bind "$src" "$hold/checkout"
    mount --bind "$build" "$hold/build"
    mount -t tmpfs -o mode=0700,size=1m turnero-checkout "$parent"
    mkdir -p "$src" "$build"
    mount --bind "$hold/checkout" "$src"
    mount --bind "$hold/build" "$build"
    # The ctest run inside keeps its log here, not in the build's own Testing folder that the
    # surrounding ctest writes.
    mkdir -p "$build/Testing"
    mount -t tmpfs -o mode=0755 turnero-checkout-log "$build/Testing"

    [ "$(stat -c '%a %U' "$parent")" = "700 root" ] || fail "$parent is not root's alone: $(stat -c '%a %U' "$parent")"
    if setpriv --reuid=lp --regid=lp --clear-groups -- test -r "$src/packaging/cups/turnero-escpos-80mm.ppd"; then
        fail "the user lp can still read the checkout: this test would prove nothing"
    fi

    for name in $(compgen -e); do
        case $name in
            LANG | LANGUAGE | LC_*) unset "$name" ;;
            # Each test program starts its own services here: the surrounding run's were started where the
            # checkout is open to all, so they would prove nothing.
            TURNERO_TEST_CUPS_DIR | TURNERO_TEST_MARIADB_DIR | CUPS_SERVER | CUPS_SERVERROOT | ODBCSYSINI | ODBCINI | \
                TURNERO_DB_PWD | LPDEST | PRINTER) unset "$name" ;;
        esac
    done
    [ -z "$(env | grep -E '^(LANG|LANGUAGE|LC_[A-Z_]+)=' || true)" ] || fail "a locale variable is still set"
    export HOME="$hold/home" GTEST_FILTER="$envio_filter" TURNERO_REQUIRE_SERVICES=1
    mkdir -p "$HOME"
    cd "$build"
    listed=$(ctest --test-dir "$build" -N -R "$tests" | sed -n 's/^Total Tests: //p')
    [ "${listed:-0}" -ge 3 ] || fail "the build lists ${listed:-0} of the tests named by $tests"
    ctest --test-dir "$build" --output-on-failure --timeout 300 -R "$tests"
    exit
fi

src=$(cd "${1:?usage: checkout_test.sh SOURCE BUILD}" && pwd -P)
build=$(cd "${2:?usage: checkout_test.sh SOURCE BUILD}" && pwd -P)
parent=$(dirname "$src")

[ "$(id -u)" -eq 0 ] || skip "needs root: a folder only its owner may enter is made with a private mount namespace"
for command in unshare mount setpriv ctest; do
    command -v "$command" >/dev/null || skip "missing command: $command"
done
id lp >/dev/null 2>&1 || skip "there is no user lp, as whom CUPS runs its helpers"
[ "$parent" != / ] || skip "the checkout $src sits in /, which cannot be hidden"
# The private services live in /tmp (and TMPDIR), which must stay open to lp.
for tmp in /tmp "${TMPDIR:-/tmp}"; do
    tmp=$(cd "$tmp" && pwd -P)
    case $tmp/ in
        "$parent"/*) skip "the checkout's parent $parent holds the temporary folder $tmp, where the private services live" ;;
    esac
done

hold=$(mktemp -d /tmp/turnero-checkout.XXXXXX)
trap 'rm -rf "$hold"' EXIT
unshare --mount --propagation private -- true 2>"$hold/unshare.err" ||
    skip "no private mount namespace: $(cat "$hold/unshare.err")"
unshare --mount --propagation private -- bash "$0" --inside "$src" "$build" "$parent" "$hold"
