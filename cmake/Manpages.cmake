# The manual pages, written in scdoc (docs/man/NAME.SECTION.scd), are built
# with scdoc when it is found, by the target "man" (part of the default
# build), and installed to ${CMAKE_INSTALL_MANDIR}/manSECTION.
find_program(SCDOC_EXECUTABLE scdoc)

set(WTO_MAN_PAGES)
if(SCDOC_EXECUTABLE)
  file(GLOB _wto_man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.scd)
  foreach(_src IN LISTS _wto_man_sources)
    get_filename_component(_page ${_src} NAME_WLE)  # libwto.3
    string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" _section ${_page})
    set(_out ${PROJECT_BINARY_DIR}/man/${_page})
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND /bin/sh -c "\"$0\" < \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\""
              ${SCDOC_EXECUTABLE} ${_src} ${_out}
      DEPENDS ${_src}
      COMMENT "Building manual page ${_page}"
      VERBATIM)
    install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT Documentation)
    list(APPEND WTO_MAN_PAGES ${_out})
  endforeach()
  add_custom_target(man ALL DEPENDS ${WTO_MAN_PAGES})
else()
  message(STATUS "scdoc not found: the manual pages are neither built nor installed")
endif()
