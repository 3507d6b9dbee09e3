# SPDX-License-Identifier: MIT
# The transaction rows of docs/benchmarks.md: KEYBOX's time over its peer's,
# one bar per row, the spread of the rounds as an error bar and the ratio
# aimed at as a red dash:
#   gnuplot -e "datafile='transactions.dat'; outfile='benchmarks-transactions.png'" transactions.gp
# Each data line: position, "label", median ratio, lowest, highest, target
# (NaN where none is stated).
set terminal pngcairo size 1400,760 font "DejaVu Sans,11"
set output outfile
set logscale y
set ylabel "time ratio KEYBOX / peer (below 1: KEYBOX is faster)"
set title "KEYBOX in transactions against LMDB and SQLite in theirs"
set style fill solid 0.5 border lc rgb "#000000"
set boxwidth 0.7
set grid ytics
set xtics rotate by -40 left nomirror
set bmargin 15
set rmargin 18
set key inside left top opaque box
set arrow from graph 0, first 1 to graph 1, first 1 nohead lc rgb "#7f7f7f" dt 2
plot datafile using 1:3:xtic(2) with boxes lc rgb "#4d4d4d" title "ratio (median)", \
     '' using 1:3:4:5 with yerrorbars lc rgb "#000000" pt 7 ps 0.4 title "spread of the rounds", \
     '' using 1:6:(0.4) with xerrorbars lc rgb "#d62728" lw 3 ps 0 title "target"
