# The manual pages, written in scdoc (docs/man/NAME.SECTION.scd), are built
# with scdoc when it is found, by the target "man" (part of the default
# build), into build/man/manSECTION (so MANPATH=build/man finds them before
# installing), and installed to ${CMAKE_INSTALL_MANDIR}/manSECTION. Every name a
# library exports (its version script's global list) also gets a page of
# its own in section 3: a ".so" link to the library's page, which documents
# it, so that "man wto_chkTime" works.
find_program(SCDOC_EXECUTABLE scdoc)

set(WTO_MAN_PAGES)
if(SCDOC_EXECUTABLE)
  file(GLOB _wto_man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.scd)
  if(WTO_EXTERNAL_PLATFORM)  # the stand-in's pages
    list(FILTER _wto_man_sources EXCLUDE REGEX "/(cfgtree\\.8|cfgtreectl\\.8|cfgtreec\\.3)\\.scd$")
  endif()
  foreach(_src IN LISTS _wto_man_sources)
    get_filename_component(_page ${_src} NAME_WLE)  # libwto.3
    string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" _section ${_page})
    set(_out ${PROJECT_BINARY_DIR}/man/man${_section}/${_page})
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/man${_section}
      COMMAND /bin/sh -c "\"$0\" < \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\""
              ${SCDOC_EXECUTABLE} ${_src} ${_out}
      DEPENDS ${_src}
      COMMENT "Building manual page ${_page}"
      VERBATIM)
    install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT Documentation)
    list(APPEND WTO_MAN_PAGES ${_out})
  endforeach()

  # _wto_man_links(MAP PAGE [NAME...]): NAME.3 -> PAGE.3 for each global of
  # MAP and each NAME given (names exported without a version node).
  function(_wto_man_links map page)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map})
    file(READ ${map} _text)
    string(REGEX REPLACE "/\\*.*\\*/" "" _text "${_text}")
    # A version script ends every name with ";", CMake's list separator:
    # turn them into blanks first, then take each version node's global
    # list up to its local list or its end.
    string(REPLACE ";" " " _text "${_text}")
    string(REGEX MATCHALL "global:[^}]*" _sections "${_text}")
    set(_names ${ARGN})
    foreach(_section IN LISTS _sections)
      string(REGEX REPLACE "local:.*$" "" _section "${_section}")
      string(REGEX REPLACE "^global:" "" _section "${_section}")
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" _found "${_section}")
      list(APPEND _names ${_found})
    endforeach()
    foreach(_name IN LISTS _names)
      if(_name STREQUAL page)
        continue()
      endif()
      set(_link ${PROJECT_BINARY_DIR}/man/man3/${_name}.3)
      file(CONFIGURE OUTPUT ${_link} CONTENT ".so man3/${page}.3\n")
      install(FILES ${_link} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT Documentation)
    endforeach()
  endfunction()
  _wto_man_links(${PROJECT_SOURCE_DIR}/cmake/libwto.map libwto)
  if(NOT WTO_EXTERNAL_PLATFORM)
    _wto_man_links(${PROJECT_SOURCE_DIR}/platform/cfgtreec/cfgtreec.map cfgtreec ${WTO_PLATFORM_CALLS})
  endif()

  add_custom_target(man ALL DEPENDS ${WTO_MAN_PAGES})
else()
  message(STATUS "scdoc not found: the manual pages are neither built nor installed")
endif()
