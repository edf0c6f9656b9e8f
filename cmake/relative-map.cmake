# Run after the link: makes the paths in a linker's map file relative to the
# source tree, so that the same sources give the same map wherever they lie.
# cmake -DMAP=<map file> -DSOURCE=<source tree> -P relative-map.cmake
file(READ "${MAP}" text)
string(REPLACE "${SOURCE}/" "" text "${text}")
file(WRITE "${MAP}" "${text}")
