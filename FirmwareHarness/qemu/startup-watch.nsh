@echo -off
# For watching the TX410's screen: the driver from the card's ROM, and the shell left at
# its prompt (Tav410Probe.efi on fs0: runs the probe by hand).
fs0:
drivers
dh -d -p GraphicsOutput
