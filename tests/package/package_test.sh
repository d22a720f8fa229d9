#!/usr/bin/env bash
# Builds turnero_VERSION_amd64.deb from the build folder given and checks its files, control fields,
# units (systemd-analyze verify and the security score of each) and binaries (hardening-check).
# Where CI=true (root on a throwaway machine) it also installs it for real:
#   - over the old layout, where the kiosk wrote its data into /opt/turnero: the data move to
#     /var/lib/turnero without losing a line, and the program folder becomes root's alone;
#   - the kiosk user cannot write where root runs or loads from, and root's turnero-informe loads no
#     Qt plugin from the program folder;
#   - the unit's own command line (xinit + Xorg, with the dummy video driver in place of the screen)
#     brings the kiosk up with nothing set beforehand, never blanking, and back by itself after an
#     accepted failure, a crash and the hidden exit;
#   - links and odd files planted by the kiosk user, then the package installed again: root never
#     follows them;
#   - the owner's page runs as its own user (turnero-informe), its settings and folder taken back from
#     the kiosk user on an upgrade;
#   - upgrade over itself, remove and purge keep the data.
# TURNERO_PACKAGE_SCREENSHOTS=DIR keeps pictures of the survey and the failure under that X server.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/turnero-package.XXXXXX)
chmod 0755 "$work"
failures=0
checks=0
xinit_pid=
created_user=no
report_user_existed=no
installed=no
max_exposure=3.5
units=(turnero.service turnero-escritorio.service turnero-envio.service turnero-informe-html.service
    turnero-respaldo.service)

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { checks=$((checks + 1)); if eval "$1"; then :; else fail "$2"; fi; }
# Polls for up to $2 tenths of a second (default 10 s): a loaded machine is slow, never wrong.
wait_for() { for _ in $(seq "${2:-100}"); do if eval "$1"; then return 0; fi; sleep 0.1; done; return 1; }

# xinit ends its X server and session on SIGTERM; whatever is left of the session goes after it.
stop_x() {
    [ -n "$xinit_pid" ] || return 0
    kill -TERM "$xinit_pid" 2>/dev/null || true
    wait_for "! kill -0 $xinit_pid 2>/dev/null" 100 || true
    pkill -KILL -s "$xinit_pid" 2>/dev/null || true
    xinit_pid=
}

cleanup() {
    stop_x
    [ -n "${kiosk_pid:-}" ] && kill "$kiosk_pid" 2>/dev/null || true
    [ -n "${queue:-}" ] && lpadmin -x "$queue" 2>/dev/null || true
    if [ "$installed" = yes ]; then
        dpkg -P turnero >/dev/null 2>&1 || true
        rm -rf /opt/turnero /var/lib/turnero /etc/turnero /var/backups/turnero
        rm -rf /var/lib/turnero-informe
        [ "$created_user" = yes ] && deluser --system turnero >/dev/null 2>&1 || true
        [ "$report_user_existed" = no ] && deluser --system turnero-informe >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAIL: stopped at line $LINENO: $BASH_COMMAND" >&2' ERR

# A command the checks need but the machine lacks is named, never read as a failed check.
missing=()
for command in cpack dpkg-deb hardening-check systemd-analyze python3 tar; do
    command -v "$command" >/dev/null || missing+=("$command")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "package: SKIPPED: missing commands: ${missing[*]} (scripts/install-deps test installs them)" >&2
    [ "${TURNERO_REQUIRE_SERVICES:-0}" = 1 ] && exit 1
    exit 77
fi

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/turnero_*_amd64.deb)
echo "package: $(basename "$deb")"

files=$(dpkg-deb -c "$deb" | awk '{print $1 " " $2 " " $6}')
for f in turnero turnero-informe turnero-envio turnero-sesion turnero-respaldo form1.jpg form2.jpg form3.jpg form4.jpg logo.jpg; do
    check "grep -q ' root/root ./opt/turnero/$f\$' <<<\"\$files\"" "the package lacks /opt/turnero/$f, root's"
done
for f in lib/systemd/system/turnero.service lib/systemd/system/turnero-escritorio.service \
    lib/systemd/system/turnero-envio.service lib/systemd/system/turnero-envio.path \
    lib/systemd/system/turnero-envio.timer usr/share/turnero/visitas.sql \
    usr/share/turnero/turnero.env.example lib/systemd/system/turnero-informe-html.timer \
    usr/share/turnero/informe.env.example lib/systemd/system/turnero-respaldo.service \
    lib/systemd/system/turnero-respaldo.timer usr/share/turnero/respaldo.env.example; do
    check "grep -q ' ./$f\$' <<<\"\$files\"" "the package lacks /$f"
done
check "grep -q '^drwxr-xr-x root/root ./opt/turnero/\$' <<<\"\$files\"" "/opt/turnero must be root's, mode 0755"
for f in numero.txt datos.txt; do
    check "! grep -q '$f' <<<\"\$files\"" "the package must not ship $f (it would overwrite a shop's data)"
done
control=$(dpkg-deb -f "$deb")
check "grep -qx 'Package: turnero' <<<\"\$control\"" "Package field"
check "grep -qx 'Architecture: amd64' <<<\"\$control\"" "Architecture field"
for dep in libqt6widgets6 libqt6printsupport6 libcups2 libodbc2 qt6-qpa-plugins xserver-xorg-core \
    xserver-xorg-input-libinput xinit xauth x11-xserver-utils xinput; do
    check "grep -q '^Depends:.*\\b$dep\\b' <<<\"\$control\"" "Depends lacks $dep"
done
# --- ESC/POS receipt printer driver: the filter and both PPDs ---
for f in ./usr/lib/cups/filter/rastertoturnero ./usr/share/ppd/turnero/turnero-escpos-80mm.ppd \
    ./usr/share/ppd/turnero/turnero-escpos-58mm.ppd; do
    check "grep -q ' $f\$' <<<\"\$files\"" "the package lacks $f"
done
listing=$(dpkg-deb -c "$deb")
check "grep -q '^-rwxr-xr-x root/root .* ./usr/lib/cups/filter/rastertoturnero\$' <<<\"\$listing\"" \
    "the filter must be root's and not writable by others, or cupsd will not run it"
# --- end of the receipt printer driver's package checks ---
dpkg-deb --ctrl-tarfile "$deb" | tar -t >"$work/control-files"
for f in postinst prerm postrm; do
    check "grep -qx './$f' '$work/control-files'" "no $f"
done

# The packaged files themselves.
dpkg-deb -x "$deb" "$work/root"
check "! grep -Eq '^[[:space:]]*TURNERO_DB_PWD=.' '$work/root/usr/share/turnero/turnero.env.example'" \
    "the example settings hold a password"
# The owner's page is never the kiosk user's: its own user, and settings that say whom to log in as and
# that nobody else may read them.
page_unit=$work/root/lib/systemd/system/turnero-informe-html.service
check "grep -qx 'User=turnero-informe' '$page_unit' && grep -qx 'Group=turnero-informe' '$page_unit'" \
    "turnero-informe-html.service does not run as turnero-informe"
check "! grep -Eq '^(User|Group)=turnero\$' '$page_unit'" "turnero-informe-html.service runs as the kiosk's user"
check "grep -q '^# TURNERO_DB_USUARIO=' '$work/root/usr/share/turnero/informe.env.example'" \
    "informe.env.example does not name TURNERO_DB_USUARIO"
check "grep -q 'must never be readable by everyone' '$work/root/usr/share/turnero/informe.env.example'" \
    "informe.env.example does not say that the file must not be world-readable"
# Control-flow protection cannot show: Debian 12's glibc start files (crt1.o, crti.o) lack the CET
# note, so no Debian 12 binary has it. Fortify shows "no" when every fortifiable call was proven safe at
# compile time (constant sizes into known buffers): then every source of turnero must have been
# compiled with _FORTIFY_SOURCE, checked in the compile commands instead.
hardening-check --nocfprotection "$work/root/opt/turnero/turnero" "$work/root/opt/turnero/turnero-informe" \
    "$work/root/opt/turnero/turnero-envio" "$work/root/usr/lib/cups/filter/rastertoturnero" \
    >"$work/hardening.log" 2>&1 && hardened=yes || hardened=no
sed 's/^/package: /' "$work/hardening.log"
if [ $hardened = no ] && ! grep ': no' "$work/hardening.log" | grep -v '(ignored)$' |
    grep -qv 'Fortify Source functions: no, only unprotected'; then
    unfortified=$(python3 -c 'import json, sys
print(sum(1 for c in json.load(open(sys.argv[1])) if "/src/" in c["file"] and "-D_FORTIFY_SOURCE=" not in c["command"]))' \
        "$build/compile_commands.json")
    [ "$unfortified" = 0 ] && hardened=yes
fi
check "[ $hardened = yes ]" "hardening-check fails on the packaged binaries"
for unit in "${units[@]}"; do
    systemd-analyze security --offline=yes "$work/root/lib/systemd/system/$unit" >"$work/security.log" 2>&1 || true
    score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' "$work/security.log")
    echo "package: $unit exposure ${score:-?}"
    check "[ -n '$score' ] && awk 'BEGIN { exit !($score <= $max_exposure) }'" \
        "$unit scores ${score:-nothing} in systemd-analyze security, more than $max_exposure: $(tail -3 "$work/security.log")"
    [ "$unit" = turnero.service ] && kiosk_score=$score
done
# The kiosk's processes run in the login session's scope, not in turnero.service's cgroup: a setting
# that works through the unit's cgroup would be counted in the score and protect nothing.
check "! grep -Eq '^(DevicePolicy|DeviceAllow|IPAddress(Allow|Deny)|IPIngressFilterPath|IPEgressFilterPath|RestrictNetworkInterfaces|SocketBind(Allow|Deny)|Memory(Max|High|Min|Low|SwapMax)|TasksMax|CPUQuota|IODeviceWeight|IOWeight)=' '$work/root/lib/systemd/system/turnero.service'" \
    "turnero.service sets a limit of its own cgroup, which the kiosk's session never gets"
# The README quotes the score the shop can check with systemd-analyze; it must be this one.
readme=$(cd "$here/../.." && pwd)/README.md
quoted=$(sed -n 's/.*`systemd-analyze security turnero`[^0-9]*\([0-9][0-9.]*\).*/\1/p' "$readme" | head -1)
check "[ -n '${kiosk_score:-}' ] && [ '$quoted' = '${kiosk_score:-}' ]" \
    "the README quotes ${quoted:-no score} for \`systemd-analyze security turnero\`, the unit scores ${kiosk_score:-nothing}"

if [ "${CI:-}" != true ] || [ "$(id -u)" -ne 0 ]; then
    echo "package: install steps skipped (they run only as root with CI=true, on a throwaway machine)"
    echo "package: $checks checks, $failures failed"
    exit $((failures > 0))
    exit
fi
if dpkg-query -W -f='${Status}' turnero 2>/dev/null | grep -q 'install ok installed' || [ -e /opt/turnero ] ||
    [ -e /var/lib/turnero ] || [ -e /var/backups/turnero ]; then
    echo "package: install steps skipped: this machine already has a turnero installation"
    echo "package: $checks checks, $failures failed"
    exit $((failures > 0))
    exit
fi

as_kiosk() { runuser -u turnero -- "$@"; }
# owner:group:mode and contents of a path, or "none": what a planted link must never change.
fingerprint() { if [ -e "$1" ]; then stat -c %U:%G:%a "$1"; sha256sum <"$1"; else echo none; fi; }

# --- The old layout: the kiosk user owned its data in a program folder it could write (mode 1775). ---
if ! getent passwd turnero >/dev/null; then
    created_user=yes
    adduser --system --group --home /var/lib/turnero --no-create-home turnero >/dev/null 2>&1
fi
getent passwd turnero-informe >/dev/null && report_user_existed=yes
installed=yes
# ... and the owner's page ran as the kiosk user: its folder and a world-readable informe.env were that
# user's, who left a link in the folder.
mkdir -p /etc/turnero
printf 'TURNERO_DB_USUARIO=dueno\nTURNERO_DB_PWD=clave-del-dueno\n' >/etc/turnero/informe.env
chown turnero:turnero /etc/turnero/informe.env
chmod 0644 /etc/turnero/informe.env
old_page_settings=$(sha256sum </etc/turnero/informe.env)
install -d -o turnero -g turnero -m 0755 /var/lib/turnero-informe
printf 'de root\n' >"$work/objetivo"
as_kiosk sh -c "echo vieja >/var/lib/turnero-informe/informe.html && ln -s '$work/objetivo' /var/lib/turnero-informe/enlace"
target_before=$(fingerprint "$work/objetivo")
install -d -o root -g turnero -m 1775 /opt/turnero
printf '41\r\n' >/opt/turnero/numero.txt
printf '39,4/11/2018,18:02,Radio,Zorodu\r\n40,5/11/2018,9:05,Facebook,Zorodu\r\n41,5/11/2018,9:07,Internet,Zorodu\r\n' \
    >/opt/turnero/datos.txt
chown turnero:turnero /opt/turnero/numero.txt /opt/turnero/datos.txt
as_kiosk mkdir /opt/turnero/imageformats
old_log=$(sha256sum </opt/turnero/datos.txt)

dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i"; exit 1; }
check "[ \"\$(cat /var/lib/turnero/numero.txt)\" = \$'41\\r' ]" "numero.txt did not move: $(cat "$work/install.log")"
check "[ \"\$(sha256sum </var/lib/turnero/datos.txt)\" = '$old_log' ]" "datos.txt did not move whole"
check "[ \"\$(stat -c %U /var/lib/turnero/numero.txt /var/lib/turnero/datos.txt | sort -u)\" = turnero ]" \
    "the moved data files are not the kiosk user's"
check "[ ! -e /opt/turnero/numero.txt ] && [ ! -e /opt/turnero/datos.txt ]" "the data stayed in /opt/turnero too"
check "[ ! -e /opt/turnero/imageformats ]" "the kiosk user's plugin folder stayed in /opt/turnero"
check "[ \"\$(stat -c %a:%U:%G /opt/turnero)\" = 755:root:root ]" "program folder rights after the upgrade"
check "[ \"\$(stat -c %a:%U:%G /var/lib/turnero)\" = 750:turnero:turnero ]" "data folder rights"
check "[ \"\$(stat -c %a:%U:%G /etc/turnero/turnero.env)\" = 640:root:turnero ]" "settings file rights"
check "! id -nG turnero | grep -qw lp" "the kiosk user is in group lp"
check "[ \"\$(stat -c %a:%U:%G /var/backups/turnero)\" = 700:root:root ]" "the backups' folder is not root's alone"
check "getent passwd turnero-informe >/dev/null" "no system user turnero-informe for the owner's page"
check "[ \"\$(stat -c %a:%U:%G /etc/turnero/informe.env)\" = 640:root:turnero-informe ]" \
    "informe.env after the upgrade from the kiosk user's file: $(stat -c %a:%U:%G /etc/turnero/informe.env)"
check "[ \"\$(sha256sum </etc/turnero/informe.env)\" = '$old_page_settings' ]" "the upgrade changed the owner's settings"
check "grep -q 'informe.env podía leerlo' '$work/install.log'" "the upgrade does not warn that the owner's password was readable"
check "[ \"\$(stat -c %a:%U:%G /var/lib/turnero-informe)\" = 755:turnero-informe:turnero-informe ]" \
    "page folder after the upgrade: $(stat -c %a:%U:%G /var/lib/turnero-informe)"
check "[ -z \"\$(ls -A /var/lib/turnero-informe)\" ]" "what the kiosk user left in the page's folder stayed: $(ls -A /var/lib/turnero-informe)"
check "[ \"\$(fingerprint '$work/objetivo')\" = \"\$target_before\" ]" "root changed a file through the link in the page's folder"
check "! as_kiosk cat /etc/turnero/informe.env >/dev/null 2>&1" "the kiosk user can read informe.env"
check "! as_kiosk touch /var/lib/turnero-informe/informe.html 2>/dev/null" "the kiosk user can write the page's folder"
# The unit's user, groups and command: the page of this kiosk's own log is written, and is its user's.
page_env=$(sed -n 's/^Environment=TURNERO_INFORME_HTML=//p' /lib/systemd/system/turnero-informe-html.service)
check "runuser -u turnero-informe -g turnero-informe -G turnero -- /opt/turnero/turnero-informe /var/lib/turnero/datos.txt --html '$page_env' >'$work/page.log' 2>&1" \
    "turnero-informe as the page's user on the kiosk's log: \$(cat '$work/page.log')"
check "[ \"\$(stat -c %U '$page_env' 2>/dev/null)\" = turnero-informe ]" "the page is not its user's"
for unit in "${units[@]}" turnero-envio.path turnero-envio.timer turnero-informe-html.timer turnero-respaldo.timer; do
    check "systemd-analyze verify /lib/systemd/system/$unit >'$work/verify.log' 2>&1" \
        "systemd-analyze verify $unit: \$(cat '$work/verify.log')"
done

# --- ESC/POS receipt printer driver: CUPS lists both installed models ---
: "${CUPS_SERVER:?the driver check needs the private cupsd}"
models=$(lpinfo -m 2>&1 || true)
for roll in 80 58; do
    check "grep -q '^lsb/usr/turnero/turnero-escpos-${roll}mm.ppd Generic ESC/POS ${roll} mm' <<<\"\$models\"" \
        "lpinfo -m does not list the installed ${roll} mm model"
done
# --- end of the receipt printer driver's install checks ---

# --- Nothing that root runs or loads from is the kiosk user's to change. ---
for attempt in "cp /bin/true /opt/turnero/turnero" "mv /opt/turnero/turnero-sesion /opt/turnero/x" \
    "rm -f /opt/turnero/form3.jpg" "mkdir /opt/turnero/imageformats" "mkdir /opt/turnero/platforms" \
    "mkdir /opt/turnero/platformthemes" "touch /opt/turnero/numero.txt"; do
    check "! as_kiosk $attempt 2>/dev/null" "the kiosk user could: $attempt"
done
check "cmp -s /opt/turnero/turnero '$build/kiosk/turnero'" "turnero changed"
# Had such a folder got there, root's report would still not look into it.
mkdir /opt/turnero/imageformats
plugin=$(ls /usr/lib/x86_64-linux-gnu/qt6/plugins/imageformats/*.so | head -1)
cp "$plugin" /opt/turnero/imageformats/libqplantado.so
QT_DEBUG_PLUGINS=1 QT_QPA_PLATFORM=offscreen /opt/turnero/turnero-informe /var/lib/turnero/datos.txt \
    --grafico "$work/grafico.png" >"$work/informe.log" 2>&1 || fail "turnero-informe --grafico: $(tail -5 "$work/informe.log")"
check "grep -q 'imageformats' '$work/informe.log'" "QT_DEBUG_PLUGINS showed no plugin search: the check proves nothing"
check "! grep -q '/opt/turnero/imageformats' '$work/informe.log'" \
    "root's turnero-informe looks for plugins in /opt/turnero: $(grep /opt/turnero/imageformats "$work/informe.log" | head -3)"
rm -rf /opt/turnero/imageformats

# --- The unit's own command line on a real X server. ---
# Xorg needs root here (no logind); the dummy driver stands in for the screen, with no input devices:
# xdotool's clicks arrive through XTEST. systemd's folders of the unit map to private ones.
: "${TURNERO_TEST_CUPS_DIR:?the kiosk needs the private printer}"
display=$(for n in $(seq 60 99); do [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo "$n"; break; }; done)
mkdir -p "$work/x/conf.d" "$work/run" "$work/log" "$work/data" "$work/cache" "$work/jobs"
chmod 0777 "$work/jobs"
cp "$here/xorg-dummy.conf" "$work/x/xorg.conf"
printf '0\r\n' >"$work/data/numero.txt"
# The display settings reach xrandr and xinput from the settings file. The dummy driver cannot rotate and
# there is no touch screen: both say so in the log, and the kiosk comes up all the same.
printf 'TURNERO_ROTACION=left\nTURNERO_TACTIL=Pantalla de prueba\n' >>/etc/turnero/turnero.env
# A queue of the test's own, so that stopping it disturbs no other test on the private cupsd.
queue=paquete$$
lpadmin -p "$queue" -E -v "capture:$work/jobs" -m raw
unit_text=$(sed -e "s#/run/turnero#$work/run#g; s#/var/log/turnero#$work/log#g" \
    -e "s#/var/lib/turnero#$work/data#g; s#/var/cache/turnero#$work/cache#g; s#:0\\b#:$display#g" \
    /lib/systemd/system/turnero.service)
unit_value() { sed -n "s/^$1=//p" <<<"$unit_text"; }
environment=(PATH=/usr/sbin:/usr/bin:/sbin:/bin)
for assignment in $(unit_value Environment); do environment+=("$assignment"); done
while IFS= read -r line; do environment+=("$line"); done < <(grep -E '^[A-Z_]+=' /etc/turnero/turnero.env || true)
environment+=(CUPS_SERVER="$CUPS_SERVER" CUPS_SERVERROOT="$CUPS_SERVERROOT" PRINTER="$queue" TURNERO_PAUSA=2)
read -r -a pre <<<"$(unit_value ExecStartPre)"
read -r -a start <<<"$(unit_value ExecStart)"
start+=(-config "$work/x/xorg.conf" -configdir "$work/x/conf.d")
env -i "${environment[@]}" "${pre[@]}" || fail "ExecStartPre: ${pre[*]}"
(cd "$work/data" && exec setsid env -i "${environment[@]}" "${start[@]}" >"$work/session.log" 2>&1) &
xinit_pid=$!

xauthority=$(unit_value Environment | tr ' ' '\n' | sed -n 's/^XAUTHORITY=//p')
on_x() { env -i PATH="$PATH" DISPLAY=":$display" XAUTHORITY="$xauthority" "$@"; }
x() { on_x xdotool "$@"; }
focused() { [ "$(x getwindowfocus getwindowname 2>/dev/null)" = "$1" ]; }
check "wait_for 'x search --onlyvisible --name \"^turnero - Form3\$\" >/dev/null 2>&1' 300" \
    "the kiosk did not come up: $(tail -20 "$work/session.log")"
check "! env -i DISPLAY=:$display xset q >/dev/null 2>&1" "the kiosk's X server lets in a client without its cookie"
xsetq=$(on_x xset q 2>&1)
check "grep -Eq 'timeout: +0 ' <<<\"\$xsetq\"" "the screen saver is on: $xsetq"
check "grep -Eq 'DPMS is Disabled|does not have the DPMS' <<<\"\$xsetq\"" "DPMS is on: $xsetq"
survey=$(x search --onlyvisible --name '^turnero - Form3$' | head -1)
check "[ \"\$(x getwindowgeometry \"$survey\" | sed -n 's/.*Geometry: //p')\" = 1280x800 ]" "the survey does not fill the screen"
screenshot() { [ -z "${TURNERO_PACKAGE_SCREENSHOTS:-}" ] || on_x import -window root "$TURNERO_PACKAGE_SCREENSHOTS/$1.png"; }
screenshot survey

# One customer: the ticket reaches the test's queue, the counter is in the data folder.
x mousemove 640 544 click 1
check "wait_for '[ -n \"\$(ls \"$work/jobs\")\" ]' 150" "no print job"
check "wait_for 'focused \"turnero - Form1\"'" "no welcome screen after the answer"
check "[ \"\$(cat '$work/data/numero.txt')\" = \$'1\\r' ]" "numero.txt after one answer"

# The printer stops; the next answer shows the failure, and the operator's OK brings the survey back.
x mousemove 640 400 click 1
sleep 0.5
x mousemove 640 400 click 1
check "wait_for 'focused \"turnero - Form3\"'" "back to the survey"
cupsdisable "$queue"
x mousemove 640 544 click 1
check "wait_for 'x search --onlyvisible --name \"^turnero: error\" >/dev/null 2>&1' 300" \
    "no failure window with the printer stopped: $(tail -5 "$work/session.log")"
error_window=$(x search --onlyvisible --name '^turnero: error' | head -1)
eval "$(x getwindowgeometry --shell "$error_window")"
cupsenable "$queue"
# "Aceptar" takes a tap once the screen has been left untouched for 2.5 s.
sleep 3
screenshot failure
x mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 25)) click 1
check "wait_for '! x search --onlyvisible --name \"^turnero: error\" >/dev/null 2>&1' 100" "OK did not close the failure"
check "wait_for 'focused \"turnero - Form3\"' 150" "the survey is not back 15 s after the OK: $(tail -5 "$work/session.log")"
# A crash and the hidden exit (the small logo) bring it back too.
check "pkill -KILL -x -s '$xinit_pid' turnero" "no kiosk process to crash"
check "wait_for 'focused \"turnero - Form3\"' 150" "the survey is not back after a crash"
# A restarted kiosk has focus a moment before its window has its full-screen geometry: a click in that
# moment lands on the root window. Wait for the geometry, and allow for one such click more.
survey_full() {
    local w
    w=$(x search --onlyvisible --name '^turnero - Form3$' | head -1)
    [ -n "$w" ] && [ "$(x getwindowgeometry "$w" | sed -n 's/.*Geometry: //p')" = 1280x800 ]
}
wait_for survey_full 100 || true
for _ in 1 2 3; do
    x mousemove 640 728 click 1
    wait_for 'grep -q "se cerró con el logo" "$work/session.log"' 50 && break
done
check "grep -q 'se cerró con el logo' '$work/session.log'" "the hidden exit did not end the kiosk"
check "wait_for 'focused \"turnero - Form3\"' 150" "the survey is not back after the hidden exit"
for story in "no se pudo girar la pantalla «DUMMY0» (left)" "no se encontró la pantalla táctil «Pantalla de prueba»" \
    "inicia el kiosco" "482" "aceptó el error 482" "terminó con estado" "se cayó" "se cerró con el logo"; do
    check "grep -q '$story' '$work/session.log'" "the unit's log lacks \"$story\": $(cat "$work/session.log")"
done
stop_x
lpadmin -x "$queue"
queue=

# --- The installed kiosk as its own user on its data folder, on the suite's display and printer. ---
: "${TURNERO_TEST_DISPLAY:?the installed kiosk needs the private display}"
lines_before=$(wc -l </var/lib/turnero/datos.txt)
runuser -u turnero -- env -i PATH=/usr/bin:/bin HOME=/var/lib/turnero DISPLAY="$TURNERO_TEST_DISPLAY" \
    TURNERO_CARPETA_DATOS=/var/lib/turnero CUPS_SERVER="$CUPS_SERVER" CUPS_SERVERROOT="$CUPS_SERVERROOT" \
    /opt/turnero/turnero >"$work/kiosk.log" 2>&1 &
kiosk_pid=$!
xvfb() { DISPLAY="$TURNERO_TEST_DISPLAY" xdotool "$@"; }
check "wait_for 'xvfb search --onlyvisible --name \"^turnero - Form3\$\" >/dev/null 2>&1' 300" \
    "the installed kiosk did not come up as its user: $(cat "$work/kiosk.log")"
xvfb mousemove 640 544 click 1
counter_is() { [ "$(cat /var/lib/turnero/numero.txt)" = "$1"$'\r' ]; }
check "wait_for 'counter_is 42' 150" "numero.txt after one answer as the kiosk user: $(cat "$work/kiosk.log")"
check "[ \$(wc -l </var/lib/turnero/datos.txt) -eq $((lines_before + 1)) ]" "datos.txt after one answer as the kiosk user"
check "[ \"\$(stat -c %U /var/lib/turnero/numero.txt)\" = turnero ]" "numero.txt is no longer the kiosk user's"
kill "$kiosk_pid" 2>/dev/null || true
wait "$kiosk_pid" 2>/dev/null || true
kiosk_pid=

# --- Links and odd files planted by the kiosk user, then the package installed again. ---
# Each row: where it is planted (the data folder, or the program folder opened again as the old layout
# left it), the name, what is planted, and the path that must come through untouched.
planted_cases=(
    "data numero.txt dangling-link /etc/turnero-plantado"
    "data datos.txt dangling-link /etc/turnero-plantado"
    "data numero.txt link /etc/turnero/turnero.env"
    "data datos.txt link /etc/shadow"
    "program numero.txt dangling-link /etc/turnero-plantado"
    "program datos.txt link /etc/shadow"
    "program datos.txt fifo -"
    "program platforms directory -"
)
data_files() { cat /var/lib/turnero/numero.txt /var/lib/turnero/datos.txt | sha256sum; }
for case in "${planted_cases[@]}"; do
    read -r where name kind target <<<"$case"
    data_before=$(data_files)
    folder=/var/lib/turnero
    if [ "$where" = program ]; then
        folder=/opt/turnero
        chgrp turnero /opt/turnero && chmod 1775 /opt/turnero
    else
        cp -p "$folder/$name" "$work/saved"
        rm -f "$folder/$name"
    fi
    case $kind in
    dangling-link | link) as_kiosk ln -s "$target" "$folder/$name" ;;
    fifo) as_kiosk mkfifo "$folder/$name" ;;
    directory) as_kiosk mkdir "$folder/$name" && as_kiosk touch "$folder/$name/libqxcb.so" ;;
    esac
    before=$(fingerprint "$target")
    timeout 120 dpkg -i "$deb" >"$work/reinstall.log" 2>&1 || fail "$case: dpkg -i: $(cat "$work/reinstall.log")"
    check "[ \"\$(fingerprint '$target')\" = \"\$before\" ]" "$case: root changed $target"
    if [ "$where" = program ]; then
        check "[ ! -e /opt/turnero/$name ] && [ ! -L /opt/turnero/$name ]" "$case: left in the program folder"
        check "[ \"\$(stat -c %a:%U /opt/turnero)\" = 755:root ]" "$case: program folder rights"
        check "[ \"\$(data_files)\" = '$data_before' ]" "$case: the data changed"
    else
        check "[ -L $folder/$name ]" "$case: the kiosk user's link was replaced"
        rm -f "$folder/$name"
        cp -p "$work/saved" "$folder/$name"
    fi
done

# An old log left in the program folder beside the new one: its lines join the new log.
chgrp turnero /opt/turnero && chmod 1775 /opt/turnero
as_kiosk sh -c "printf '7,1/12/2018,10:00,Radio,Zorodu\r\n' >/opt/turnero/datos.txt"
expected=$(cat /var/lib/turnero/datos.txt /opt/turnero/datos.txt | sha256sum)
dpkg -i "$deb" >"$work/reinstall.log" 2>&1 || fail "old log beside the new one: dpkg -i: $(cat "$work/reinstall.log")"
check "[ \"\$(sha256sum </var/lib/turnero/datos.txt)\" = '$expected' ]" "the old log's lines were not added to the new log"
check "[ ! -e /opt/turnero/datos.txt ]" "the old log stayed in the program folder"

# --- An upgrade from 0.1, where the kiosk ran in the desktop session and its user was in group lp. ---
wants=/etc/systemd/system/graphical.target.wants
mkdir -p "$wants"
ln -sf /lib/systemd/system/turnero.service "$wants/turnero.service"
adduser turnero lp >/dev/null 2>&1
/var/lib/dpkg/info/turnero.postinst configure 0.1.0 >"$work/from-0.1.log" 2>&1 || fail "postinst configure 0.1.0: $(cat "$work/from-0.1.log")"
check "[ ! -e '$wants/turnero.service' ] && [ -L '$wants/turnero-escritorio.service' ]" \
    "a shop with the kiosk in its desktop session did not keep it there"
check "! id -nG turnero | grep -qw lp" "the upgrade from 0.1 left the kiosk user in group lp"
rm -f "$wants/turnero-escritorio.service"

# --- Upgrade over itself, remove, purge: the data stay. ---
sums=$(sha256sum /var/lib/turnero/numero.txt /var/lib/turnero/datos.txt)
dpkg -i "$deb" >"$work/upgrade.log" 2>&1 || fail "upgrade over itself: $(cat "$work/upgrade.log")"
check "[ \"\$(sha256sum /var/lib/turnero/numero.txt /var/lib/turnero/datos.txt)\" = \"\$sums\" ]" "upgrade changed the data"
dpkg -r turnero >"$work/remove.log" 2>&1 || fail "remove"
check "[ \"\$(sha256sum /var/lib/turnero/numero.txt /var/lib/turnero/datos.txt)\" = \"\$sums\" ]" "remove changed the data"
check "[ ! -e /opt/turnero/turnero ]" "remove left the program"
dpkg -P turnero >"$work/purge.log" 2>&1 || fail "purge"
check "grep -q '/var/lib/turnero/numero.txt' '$work/purge.log'" "purge does not say what it leaves: $(cat "$work/purge.log")"
check "[ \"\$(sha256sum /var/lib/turnero/numero.txt /var/lib/turnero/datos.txt)\" = \"\$sums\" ]" "purge changed the data"
check "[ ! -e /etc/turnero/informe.env ] && [ ! -e /var/lib/turnero-informe ]" "purge left the owner's page settings or folder"

# --- A first install: the owner's settings come from the example, readable by the page's user alone. ---
dpkg -i "$deb" >"$work/fresh.log" 2>&1 || fail "install after the purge: $(cat "$work/fresh.log")"
check "[ \"\$(stat -c %a:%U:%G /etc/turnero/informe.env)\" = 640:root:turnero-informe ]" "informe.env after a first install"
check "cmp -s /etc/turnero/informe.env /usr/share/turnero/informe.env.example" "informe.env is not the example after a first install"
check "[ \"\$(stat -c %a:%U:%G /var/lib/turnero-informe)\" = 755:turnero-informe:turnero-informe ]" "page folder after a first install"
dpkg -P turnero >"$work/purge.log" 2>&1 || fail "second purge"

echo "package: $checks checks, $failures failed"
exit $((failures > 0))
