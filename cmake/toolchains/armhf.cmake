# armhf (32-bit ARM, hard float): Debian's arm-linux-gnueabihf cross compiler, the target's
# libraries from Debian's archive, the tests under qemu-arm.
set(WTO_CROSS_TRIPLET arm-linux-gnueabihf)
set(WTO_CROSS_PROCESSOR armv7l)
set(WTO_CROSS_QEMU arm)
set(WTO_CROSS_LOADER ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/Debian.cmake)
