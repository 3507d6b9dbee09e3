# Time per operation against the number of keys, one line per store:
#   gnuplot -e "datafile='chart.dat'; outfile='benchmarks.png'" chart.gp
set terminal pngcairo size 1400,620 font "DejaVu Sans,11"
set output outfile
stats datafile using 1 nooutput
blocks = STATS_blocks
set logscale xy
set xrange [700:140000]
set xtics ("1,000" 1000, "10,000" 10000, "99,999" 99999)
set xlabel "keys"
set ylabel "microseconds per operation"
set grid
set key outside right top
set multiplot layout 1,2 title "KEYBOX and its peers: PACETEST's workloads"
set title "PutKey"
unset key
plot for [i=0:blocks-1] datafile index i using 1:2 with linespoints lw 2 pt 7 title columnheader(1)
set title "AddRecord"
set key outside right top
plot for [i=0:blocks-1] datafile index i using 1:3 with linespoints lw 2 pt 7 title columnheader(1)
unset multiplot
