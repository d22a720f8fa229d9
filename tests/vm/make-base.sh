#!/usr/bin/env bash
# Makes the disk image of a freshly installed Debian 12 kiosk PC, before turnero: debootstrap with
# systemd, udev, dbus, a kernel, CUPS and the QEMU guest agent, then everything the package asks for
# (its Depends and Recommends, with their own recommends, as `apt-get install ./turnero.deb` would pull
# in). turnero itself is installed later, inside the running machine, by the test.
#
#   make-base.sh DEB CACHE_FOLDER     prints the folder that holds disk.raw, vmlinuz and initrd.img
#
# The image is kept in CACHE_FOLDER under a hash of everything that goes into it (this script, the
# package's dependency fields, the mirror), so a second run on the same machine reuses it and a new
# machine builds it from nothing. Needs root, debootstrap and the Debian mirror (TURNERO_VM_MIRROR).
set -euo pipefail
deb=$1
cache=$2
mirror=${TURNERO_VM_MIRROR:-http://deb.debian.org/debian}
security=${TURNERO_VM_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
base_packages=systemd-sysv,udev,dbus,cups,qemu-guest-agent,ca-certificates
# The kernel comes with the updates below: one kernel, one initramfs.
kernel_packages="linux-image-amd64 initramfs-tools kmod"
wanted="$(dpkg-deb -f "$deb" Depends), $(dpkg-deb -f "$deb" Recommends)"

# Keyed on the names the package asks for, not their versions: the base takes the mirror's current
# versions anyway, and a newer compiler's higher minimum of libstdc++ need not rebuild it.
names=$(tr ',|' '\n\n' <<<"$wanted" | sed 's/(.*)//; s/[[:space:]]//g' | sort -u)
key=$( { cat "$0"; echo "$names"; echo "$mirror $security"; } | sha256sum | cut -c1-16)
image="$cache/base-$key"
if [ -f "$image/ready" ]; then
    echo "$image"
    exit 0
fi

mkdir -p "$cache"
# Older bases only take room.
find "$cache" -maxdepth 1 -name 'base-*' ! -name "base-$key" -exec rm -rf {} + 2>/dev/null || true
work=$(mktemp -d "$cache/.building.XXXXXX")
root="$work/root"
mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
    # Never remove through a mount that is still there (the machine's own /dev is bound in).
    if [ -d "$work" ] && ! grep -q " $work/" /proc/mounts; then rm -rf "$work"; fi
}
trap cleanup EXIT
log="$work/build.log"
say() { echo "make-base: $*" >&2; }
run_logged() { "$@" >>"$log" 2>&1 || { tail -40 "$log" >&2; say "failed: $*"; exit 1; }; }

say "debootstrap bookworm ($mirror), a few minutes"
run_logged timeout 1200 debootstrap --variant=minbase --include="$base_packages" bookworm "$root" "$mirror"

for m in proc sys dev dev/pts; do
    case $m in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    dev) mount --bind /dev "$root/dev" ;;
    dev/pts) mount -t devpts devpts "$root/dev/pts" ;;
    esac
    mounted+=("$root/$m")
done
in_root=(chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8)

cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
# Nothing starts inside the build's chroot; the machine starts its services when it boots.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
say "the package's dependencies and their recommends"
run_logged timeout 1200 "${in_root[@]}" apt-get update -qq
run_logged timeout 600 "${in_root[@]}" apt-get -y -q -o Dpkg::Options::=--force-confold dist-upgrade
run_logged timeout 1800 "${in_root[@]}" apt-get -y -q -o Dpkg::Options::=--force-confold install $kernel_packages
run_logged timeout 1800 "${in_root[@]}" apt-get -y -q -o Dpkg::Options::=--force-confold satisfy "$wanted"
rm -f "$root/usr/sbin/policy-rc.d"
"${in_root[@]}" apt-get clean

echo kiosco-vm >"$root/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 kiosco-vm\n' >"$root/etc/hosts"
printf '/dev/vda / ext4 errors=remount-ro 0 1\n' >"$root/etc/fstab"
# A console on the serial line for whoever debugs a failed run (the test reads it into its log).
"${in_root[@]}" passwd -d root >/dev/null
ln -sf /dev/null "$root/etc/systemd/system/systemd-timesyncd.service"
# The kernel and initramfs boot straight from QEMU; the image needs no boot loader.
kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -1)
cp "$kernel" "$work/vmlinuz"
cp "$root/boot/initrd.img-${kernel##*/vmlinuz-}" "$work/initrd.img"

for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}"; done
mounted=()
say "ext4 image"
run_logged mkfs.ext4 -q -F -L kiosco -d "$root" "$work/disk.raw" 6G
touch "$work/ready"
rm -rf "$image"
mkdir "$image"
mv "$work/disk.raw" "$work/vmlinuz" "$work/initrd.img" "$work/build.log" "$work/ready" "$image/"
say "base ready in $image"
echo "$image"
