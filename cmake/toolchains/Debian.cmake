# What the three toolchain files beside this one share: Debian's cross
# compiler for the target (g++-TRIPLET) and the target's own libraries from
# Debian's archive, unpacked into a sysroot (sysroot.sh, which ./run cross
# calls). The compiler keeps its own C library and libstdc++ (Debian's
# cross packages of the same releases); the sysroot gives the other
# libraries and, under qemu-user, every shared library the programs load.
#
# Set before including this file: WTO_CROSS_TRIPLET (aarch64-linux-gnu),
# WTO_CROSS_PROCESSOR (CMAKE_SYSTEM_PROCESSOR), WTO_CROSS_QEMU (the
# qemu-user name of the CPU: aarch64, arm, s390x) and WTO_CROSS_LOADER (the
# dynamic loader's name in /lib).
# Given at configure time: WTO_CROSS_SYSROOT, the unpacked target packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${WTO_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${WTO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${WTO_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${WTO_CROSS_TRIPLET})

if(NOT WTO_CROSS_SYSROOT)
  message(FATAL_ERROR "WTO_CROSS_SYSROOT must name the target's unpacked packages (./run cross makes it)")
endif()
# Seen by try_compile and every later configure pass too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     WTO_CROSS_SYSROOT WTO_CROSS_TRIPLET WTO_CROSS_PROCESSOR WTO_CROSS_QEMU WTO_CROSS_LOADER)

# The built programs load the sysroot's loader and libraries by their paths
# (PT_INTERP, and an RPATH, which unlike RUNPATH also serves the libraries'
# own dependencies), so qemu-user runs them with the machine's file system
# as it is: its -L prefix would also turn "/" into the sysroot.
set(_libdirs ${WTO_CROSS_SYSROOT}/lib/${WTO_CROSS_TRIPLET} ${WTO_CROSS_SYSROOT}/usr/lib/${WTO_CROSS_TRIPLET})
set(_link "-Wl,--disable-new-dtags")
foreach(dir IN LISTS _libdirs)
  string(APPEND _link " -L${dir} -Wl,-rpath,${dir}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link} -Wl,--dynamic-linker=${WTO_CROSS_SYSROOT}/lib/${WTO_CROSS_LOADER}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_link}")
# The libraries' headers (pugixml, crypt, PAM, GoogleTest, OpenSSL) from the
# sysroot, before the machine's /usr/include, which Debian's cross compilers
# search too (for multiarch packages). The sysroot holds no C library
# headers (sysroot.sh), so the compiler's own stay the ones it uses.
set(_includes "-isystem ${WTO_CROSS_SYSROOT}/usr/include/${WTO_CROSS_TRIPLET} -isystem ${WTO_CROSS_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "${_includes}")
set(CMAKE_CXX_FLAGS_INIT "${_includes}")

# Packages (GTestConfig.cmake, OpenSSL) and libraries from the sysroot only;
# programs (scdoc, pkg-config) from the machine.
set(CMAKE_FIND_ROOT_PATH ${WTO_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${WTO_CROSS_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${WTO_CROSS_SYSROOT}/usr/lib/${WTO_CROSS_TRIPLET}/pkgconfig:${WTO_CROSS_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run in the machine's own build of the sandbox, which runs
# the target's programs through qemu-user (testing/CMakeLists.txt).
set(WTO_CROSS_QEMU_PROGRAM /usr/bin/qemu-${WTO_CROSS_QEMU}-static)
