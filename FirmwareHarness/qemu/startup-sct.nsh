@echo -off
# The SCT on the first FAT file system: the sequence without screen output, then its CSV report,
# then power off. Each step prints a marker on the serial console for the run to wait on.
echo TAV410-SCT: start
fs0:
cd \SCT
SCT.efi -s Tav410.seq -v
echo TAV410-SCT: sequence done
SCT.efi -g Tav410.csv
echo TAV410-SCT: report done
reset -s
