#!/usr/bin/env bash
# Builds turnero_VERSION_amd64.deb from the build folder given and checks its files and control fields.
# Where CI=true (root on a throwaway machine) it also installs the package, checks the unit and the
# kiosk user's rights, runs the installed kiosk through one answer on the private display and printer,
# upgrades it over itself and removes it, checking that the kiosk's data files survive each step.
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/turnero-package.XXXXXX)
failures=0
checks=0
pid=
created_user=no
installed=no

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { checks=$((checks + 1)); if eval "$1"; then :; else fail "$2"; fi; }

cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    if [ "$installed" = yes ]; then
        dpkg -P turnero >/dev/null 2>&1 || true
        rm -rf /opt/turnero
        [ "$created_user" = yes ] && deluser --system turnero >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/turnero_*_amd64.deb)
echo "package: $(basename "$deb")"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./opt/turnero/turnero ./opt/turnero/turnero-informe ./opt/turnero/form1.jpg ./opt/turnero/form2.jpg \
    ./opt/turnero/form3.jpg ./opt/turnero/form4.jpg ./opt/turnero/logo.jpg \
    ./lib/systemd/system/turnero.service ./usr/share/turnero/turnero.env.example; do
    check "grep -qxF '$f' <<<\"\$files\"" "the package lacks $f"
done
for f in numero.txt datos.txt; do
    check "! grep -q '$f' <<<\"\$files\"" "the package must not ship $f (it would overwrite a shop's data)"
done
control=$(dpkg-deb -f "$deb")
check "grep -qx 'Package: turnero' <<<\"\$control\"" "Package field"
check "grep -qx 'Architecture: amd64' <<<\"\$control\"" "Architecture field"
for dep in libqt6widgets6 libqt6printsupport6 libcups2 libodbc2 qt6-qpa-plugins; do
    check "grep -q '^Depends:.*$dep' <<<\"\$control\"" "Depends lacks $dep"
done
# --- ESC/POS receipt printer driver: the filter and both PPDs ---
for f in ./usr/lib/cups/filter/rastertoturnero ./usr/share/ppd/turnero/turnero-escpos-80mm.ppd \
    ./usr/share/ppd/turnero/turnero-escpos-58mm.ppd; do
    check "grep -qxF '$f' <<<\"\$files\"" "the package lacks $f"
done
listing=$(dpkg-deb -c "$deb")
check "grep -q '^-rwxr-xr-x root/root .* ./usr/lib/cups/filter/rastertoturnero\$' <<<\"\$listing\"" \
    "the filter must be root's and not writable by others, or cupsd will not run it"
# --- end of the receipt printer driver's package checks ---
dpkg-deb --ctrl-tarfile "$deb" | tar -t >"$work/control-files"
check "grep -qx './postinst' '$work/control-files'" "no postinst"

if [ "${CI:-}" != true ] || [ "$(id -u)" -ne 0 ]; then
    echo "package: install steps skipped (they run only as root with CI=true, on a throwaway machine)"
elif dpkg-query -W -f='${Status}' turnero 2>/dev/null | grep -q 'install ok installed' || [ -e /opt/turnero ]; then
    echo "package: install steps skipped: this machine already has a turnero installation"
else
    getent passwd turnero >/dev/null || created_user=yes
    installed=yes
    dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i"; exit 1; }
    check "getent passwd turnero >/dev/null" "no kiosk user"
    check "[ \"\$(cat /opt/turnero/numero.txt)\" = \$'0\\r' ]" "numero.txt must hold 0 after the first install"
    check "[ \"\$(stat -c %a:%U:%G /etc/turnero/turnero.env)\" = 640:root:turnero ]" "settings file rights"
    check "systemd-analyze verify /lib/systemd/system/turnero.service >'$work/verify.log' 2>&1" \
        "systemd-analyze verify: $(cat "$work/verify.log" 2>/dev/null)"
    # The kiosk user writes its data but cannot replace the programs or the pictures.
    check "! runuser -u turnero -- cp /bin/true /opt/turnero/turnero 2>/dev/null" "kiosk user overwrote turnero"
    check "! runuser -u turnero -- mv /opt/turnero/turnero /opt/turnero/x 2>/dev/null" "kiosk user moved turnero"
    check "! runuser -u turnero -- rm -f /opt/turnero/form3.jpg 2>/dev/null" "kiosk user removed a picture"
    check "cmp -s /opt/turnero/turnero '$build/kiosk/turnero'" "turnero changed"

    # --- ESC/POS receipt printer driver: CUPS lists both installed models ---
    : "${CUPS_SERVER:?the driver check needs the private cupsd}"
    models=$(lpinfo -m 2>&1 || true)
    for roll in 80 58; do
        check "grep -q '^lsb/usr/turnero/turnero-escpos-${roll}mm.ppd Generic ESC/POS ${roll} mm' <<<\"\$models\"" \
            "lpinfo -m does not list the installed ${roll} mm model"
    done
    # --- end of the receipt printer driver's install checks ---

    # One customer on the installed kiosk, as the kiosk user, on the private display and printer.
    : "${TURNERO_TEST_DISPLAY:?the installed kiosk needs the private display}"
    : "${TURNERO_TEST_CUPS_DIR:?the installed kiosk needs the private printer}"
    jobs_before=$(ls "$TURNERO_TEST_CUPS_DIR/jobs" 2>/dev/null | wc -l)
    runuser -u turnero -- env -i PATH=/usr/bin:/bin HOME=/var/lib/turnero DISPLAY="$TURNERO_TEST_DISPLAY" \
        CUPS_SERVER="$CUPS_SERVER" /opt/turnero/turnero >"$work/kiosk.log" 2>&1 &
    pid=$!
    x() { DISPLAY="$TURNERO_TEST_DISPLAY" xdotool "$@"; }
    wait_for() { for _ in $(seq 100); do if eval "$1"; then return 0; fi; sleep 0.1; done; return 1; }
    check "wait_for 'x search --onlyvisible --name \"^turnero - Form3\$\" >/dev/null 2>&1'" "no survey screen"
    x mousemove 640 544 click 1
    check "wait_for '[ \$(ls \"\$TURNERO_TEST_CUPS_DIR/jobs\" | wc -l) -gt $jobs_before ]'" "no print job"
    check "wait_for '[ \"\$(x getwindowfocus getwindowname 2>/dev/null)\" = \"turnero - Form1\" ]'" "no welcome screen"
    check "[ \"\$(cat /opt/turnero/numero.txt)\" = \$'1\\r' ]" "numero.txt after one answer"
    check "grep -q '^1,.*,Radio,Zorodu' /opt/turnero/datos.txt" "datos.txt after one answer"
    x mousemove 640 400 click 1
    sleep 0.5
    x mousemove 640 400 click 1
    check "wait_for '[ \"\$(x getwindowfocus getwindowname 2>/dev/null)\" = \"turnero - Form3\" ]'" "back to the survey"
    x mousemove 640 728 click 1
    check "wait_for '! kill -0 $pid 2>/dev/null'" "the exit logo did not end the installed kiosk: $(cat "$work/kiosk.log")"
    kill "$pid" 2>/dev/null || true
    wait "$pid" && status=0 || status=$?
    pid=
    check "[ $status -eq 0 ]" "installed kiosk exit status $status: $(cat "$work/kiosk.log")"

    sums=$(sha256sum /opt/turnero/numero.txt /opt/turnero/datos.txt)
    dpkg -i "$deb" >"$work/upgrade.log" 2>&1 || fail "upgrade over itself: $(cat "$work/upgrade.log")"
    check "[ \"\$(sha256sum /opt/turnero/numero.txt /opt/turnero/datos.txt)\" = \"\$sums\" ]" "upgrade changed the data"
    check "[ \"\$(stat -c %a /opt/turnero)\" = 1775 ]" "program folder rights after the upgrade"
    dpkg -r turnero >"$work/remove.log" 2>&1 || fail "remove"
    check "[ \"\$(sha256sum /opt/turnero/numero.txt /opt/turnero/datos.txt)\" = \"\$sums\" ]" "remove changed the data"
    check "[ ! -e /opt/turnero/turnero ]" "remove left the program"
    dpkg -P turnero >"$work/purge.log" 2>&1 || fail "purge"
    check "grep -q 'numero.txt' '$work/purge.log'" "purge does not say what it leaves: $(cat "$work/purge.log")"
    check "[ \"\$(sha256sum /opt/turnero/numero.txt /opt/turnero/datos.txt)\" = \"\$sums\" ]" "purge changed the data"
fi

echo "package: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
