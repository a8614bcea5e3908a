# s390x (64-bit IBM Z, big-endian): Debian's s390x-linux-gnu cross compiler, the target's
# libraries from Debian's archive, the tests under qemu-s390x.
set(WTO_CROSS_TRIPLET s390x-linux-gnu)
set(WTO_CROSS_PROCESSOR s390x)
set(WTO_CROSS_QEMU s390x)
set(WTO_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/Debian.cmake)
