@echo -off
# The Linux run on the TX410 PCI device: the driver comes from the card's own ROM; the probe
# prints the GOP mode the kernel is about to take over, and the shell starts the kernel. The
# run puts the machine's serial console (ttyS0, ttyAMA0) in place of @SERIAL_CONSOLE@.
echo TAV410-SHELL: start
fs0:
echo TAV410-SHELL: drivers
drivers
Tav410Probe.efi handoff
echo TAV410-SHELL: starting Linux
vmlinuz.efi initrd=\initrd.img console=tty0 console=@SERIAL_CONSOLE@ loglevel=7 panic=-1
echo TAV410-SHELL: the kernel returned
reset -s
