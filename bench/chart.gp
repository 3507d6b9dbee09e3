# Time per operation against the number of keys, one line per store:
#   gnuplot -e "datafile='chart.dat'; outfile='benchmarks.png'" chart.gp
# The data holds one block per store that runs PACETEST's workloads, in the
# benchmark's order: KEYBOX, KEYBOX txn, LMDB writemap, LMDB, LMDB bulk,
# SQLite, SQLite bulk, Berkeley DB, Berkeley DB bulk, LevelDB, LevelDB bulk,
# std::map. Bulk configurations (and KEYBOX's write transaction) are dashed;
# KEYBOX is the thick black line.
set terminal pngcairo size 1400,620 font "DejaVu Sans,11"
set output outfile
stats datafile using 1 nooutput
blocks = STATS_blocks
set linetype 1 lc rgb "#000000" lw 4 dt 1 pt 7
set linetype 2 lc rgb "#000000" lw 3 dt 2 pt 6
set linetype 3 lc rgb "#2ca02c" lw 3 dt 1 pt 11
set linetype 4 lc rgb "#98df8a" lw 2 dt 1 pt 9
set linetype 5 lc rgb "#2ca02c" lw 2 dt 2 pt 8
set linetype 6 lc rgb "#1f77b4" lw 2 dt 1 pt 5
set linetype 7 lc rgb "#1f77b4" lw 2 dt 2 pt 4
set linetype 8 lc rgb "#d62728" lw 2 dt 1 pt 13
set linetype 9 lc rgb "#d62728" lw 2 dt 2 pt 12
set linetype 10 lc rgb "#9467bd" lw 2 dt 1 pt 15
set linetype 11 lc rgb "#9467bd" lw 2 dt 2 pt 14
set linetype 12 lc rgb "#7f7f7f" lw 2 dt 3 pt 1
set logscale xy
set xrange [700:140000]
set xtics ("1,000" 1000, "10,000" 10000, "99,999" 99999)
set xlabel "keys"
set ylabel "microseconds per operation (median of the rounds)"
set grid
set multiplot layout 1,2 title "KEYBOX and the stores a user would pick instead: PACETEST's workloads"
set title "PutKey (a further key for an existing record)"
unset key
plot for [i=0:blocks-1] datafile index i using 1:2 with linespoints lt (i+1) title columnheader(1)
set title "AddRecord (a key with a 9-byte record)"
set key outside right top
plot for [i=0:blocks-1] datafile index i using 1:3 with linespoints lt (i+1) title columnheader(1)
unset multiplot
