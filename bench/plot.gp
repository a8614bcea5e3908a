# gnuplot -e "out='DIR'" plot.gp: microseconds per wto_chkTime against N,
# with the floor and the peers, from DIR/chkTime.dat into DIR/chkTime.png.
set terminal pngcairo size 900,600 noenhanced
set output out.'/chkTime.png'
set title 'wto_chkTime: microseconds per check against the number of records N'
set xlabel 'N (records in the table)'
set ylabel 'microseconds per check'
set logscale xy
set xrange [0.8:1250]
set grid
set key top left
data = out.'/chkTime.dat'
plot data using 1:2 with linespoints lw 2 title 'wto_chkTime', \
     data using 1:7 with linespoints lw 2 title 'whole-table way (same sources)', \
     data using 1:3 with lines dashtype 2 lw 2 title 'floor: (N+6) x raw ping-pong', \
     data using 1:5 with linespoints title 'connect-per-call client', \
     data using 1:4 with linespoints title 'SQLite check (peer)', \
     data using 1:6 with lines dashtype 3 lw 2 lc rgb 'dark-red' title 'bound of a busy-poll: (N+6) x polled ping-pong'
