#!/bin/sh
# /init of the Linux run's initramfs (busybox-static): shows what the kernel made of the frame
# buffer it took over from GOP, writes a line on the framebuffer console, waits for the Enter
# the host types on the serial console (init's standard input) once it has taken its
# screendump, and powers the machine off.
/bin/busybox mkdir -p /proc /sys /dev
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
fb=/sys/class/graphics/fb0
echo "TAV410-INIT: fb0 $(cat $fb/name), virtual_size $(cat $fb/virtual_size), stride $(cat $fb/stride)," \
  "bits_per_pixel $(cat $fb/bits_per_pixel)"
# The kernel's later messages (a clocksource settling, say) stay off the console, so that
# they do not scroll init's line up before the screendump.
dmesg -n 1
# Bright white on green, so that the host can find the line in the picture.
printf '\033[1;37;42m%s\033[0m\n' "Tavrel TX410: Linux $(uname -r) on the frame buffer it took over from GOP" >/dev/tty0
echo "TAV410-INIT: screendump"
read -r _
echo "TAV410-INIT: poweroff"
poweroff -f
