# Installation: public headers, the two shared libraries with their SONAME
# links, the daemon and the admin commands, pkg-config files, the CMake
# package (find_package(wto) -> wto::wto, wto::cfgtreec) and the manual pages.
#
# Layout (GNUInstallDirs):
#   ${CMAKE_INSTALL_INCLUDEDIR}   wto.h cfgtreec.h
#   ${CMAKE_INSTALL_LIBDIR}       libwto.so.1.3.0 libwto.so.1 libwto.so, libcfgtreec.so.*,
#                                 libwto.a libcfgtreec.a (WTO_BUILD_STATIC)
#   ${CMAKE_INSTALL_BINDIR}       cfgtree cfgtreectl wtoctl wto-webadmin
#   ${CMAKE_INSTALL_LIBDIR}/pkgconfig    libwto.pc libcfgtreec.pc
#   ${CMAKE_INSTALL_LIBDIR}/cmake/wto    wtoConfig.cmake, wtoConfigVersion.cmake, wtoTargets*.cmake
#   ${CMAKE_INSTALL_MANDIR}/man3  libwto.3 cfgtreec.3, and NAME.3 links for every exported NAME
#   ${CMAKE_INSTALL_MANDIR}/man8  cfgtree.8 cfgtreectl.8 wtoctl.8 pam_wto.8
#   ${CMAKE_INSTALL_LIBDIR}/security     pam_wto.so (pam/CMakeLists.txt)
#   ${CMAKE_INSTALL_DATAROOTDIR}/libwto/profile.d  wto.sh (pam/CMakeLists.txt)
#   ${CMAKE_INSTALL_DATAROOTDIR}/doc/libwto  LICENSE README.md
#
# The programs go to the binary directory, not sbin, although they are
# section 8 commands: libwto starts its private daemon by running "cfgtree"
# through the shell's PATH, from whatever program calls it first, and the
# services that do (often running as an unprivileged user) usually have no
# sbin directory on their PATH. wtoctl and cfgtreectl follow cfgtree so the
# three stay together.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(WTO_INSTALL_RPATH
       "Give the installed libraries and programs a $ORIGIN-relative run path to the installed library directory"
       ON)
set(WTO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/wto CACHE STRING
    "Where the CMake package files of wto are installed, relative to the prefix")
set(WTO_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig CACHE STRING
    "Where libwto.pc and libcfgtreec.pc are installed, relative to the prefix")

# With WTO_EXTERNAL_PLATFORM the stand-in (libcfgtreec, cfgtreec.h, cfgtree,
# cfgtreectl, their pages and libcfgtreec.pc) is the device's business.
if(WTO_EXTERNAL_PLATFORM)
  set(_wto_libraries wto)
  set(_wto_programs wtoctl)
  set(_wto_headers ${PROJECT_SOURCE_DIR}/include/wto.h)
else()
  set(_wto_libraries wto cfgtreec)
  if(WTO_BUILD_STATIC)
    list(APPEND _wto_libraries wto_static cfgtreec_static)
  endif()
  set(_wto_programs cfgtree cfgtreectl wtoctl)
  set(_wto_headers ${PROJECT_SOURCE_DIR}/include/wto.h ${PROJECT_SOURCE_DIR}/platform/cfgtreec/include/cfgtreec.h)
endif()

if(TARGET wto-webadmin)  # the device web admin (WTO_BUILD_WEBADMIN)
  list(APPEND _wto_programs wto-webadmin)
endif()

# ---- Headers -------------------------------------------------------------
install(FILES ${_wto_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# ---- Libraries and programs ----------------------------------------------
# Each library declares its include directory for the build and for the
# installed package itself (BUILD_INTERFACE / INSTALL_INTERFACE).
file(RELATIVE_PATH _wto_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(_t IN LISTS _wto_libraries)
  set_target_properties(${_t} PROPERTIES EXPORT_NAME ${_t})
  if(WTO_INSTALL_RPATH)
    set_target_properties(${_t} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
foreach(_t IN LISTS _wto_programs)
  if(WTO_INSTALL_RPATH)
    set_target_properties(${_t} PROPERTIES INSTALL_RPATH "$ORIGIN/${_wto_bin_to_lib}")
  endif()
endforeach()

install(TARGETS ${_wto_libraries} EXPORT wtoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(TARGETS ${_wto_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# ---- Licence and documentation -------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libwto COMPONENT Documentation)

# ---- CMake package -------------------------------------------------------
install(EXPORT wtoTargets NAMESPACE wto:: FILE wtoTargets.cmake
        DESTINATION ${WTO_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wtoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/wtoConfig.cmake
                              INSTALL_DESTINATION ${WTO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/wtoConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/wtoConfig.cmake ${PROJECT_BINARY_DIR}/package/wtoConfigVersion.cmake
        DESTINATION ${WTO_INSTALL_CMAKEDIR} COMPONENT Development)

# ---- pkg-config ----------------------------------------------------------
# The .pc files name the prefix they are installed under, which
# "cmake --install --prefix DIR" may change after configuration: the
# templates are configured now with a placeholder for the prefix, and the
# placeholder is filled in when installing.
function(_wto_pkgconfig name)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(WTO_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  else()
    set(WTO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(WTO_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(WTO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  set(WTO_PC_PREFIX "@WTO_INSTALL_PREFIX@")
  set(_template ${PROJECT_BINARY_DIR}/package/${name}.pc.in)
  set(_result ${PROJECT_BINARY_DIR}/package/install/${name}.pc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.pc.in ${_template} @ONLY)
  install(CODE "
    file(READ \"${_template}\" _wto_pc)
    string(REPLACE \"@WTO_INSTALL_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" _wto_pc \"\${_wto_pc}\")
    file(WRITE \"${_result}\" \"\${_wto_pc}\")
  " COMPONENT Development)
  install(FILES ${_result} DESTINATION ${WTO_INSTALL_PKGCONFIGDIR} COMPONENT Development)
endfunction()
if(WTO_EXTERNAL_PLATFORM)
  # The device's client may come without a .pc file: named by its path.
  set(WTO_PC_REQUIRES_PRIVATE "")
  set(WTO_PC_CLIENT_LIBS "${WTO_PLATFORM_CLIENT_LIBRARY} ")
else()
  set(WTO_PC_REQUIRES_PRIVATE "libcfgtreec")
  set(WTO_PC_CLIENT_LIBS "")
  _wto_pkgconfig(libcfgtreec)
endif()
_wto_pkgconfig(libwto)

# ---- Manual pages --------------------------------------------------------
include(${CMAKE_CURRENT_LIST_DIR}/Manpages.cmake)
