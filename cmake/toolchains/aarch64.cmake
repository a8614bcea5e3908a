# aarch64 (64-bit ARM): Debian's aarch64-linux-gnu cross compiler, the target's
# libraries from Debian's archive, the tests under qemu-aarch64.
set(WTO_CROSS_TRIPLET aarch64-linux-gnu)
set(WTO_CROSS_PROCESSOR aarch64)
set(WTO_CROSS_QEMU aarch64)
set(WTO_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/Debian.cmake)
