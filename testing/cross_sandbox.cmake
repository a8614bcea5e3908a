# A cross build's tests run on this machine in a build of the sandbox for
# the machine itself (wto-cross-sandbox, by the machine's compiler): it
# registers the target's programs, run by qemu-user, with a binfmt_misc
# instance of its own, and every test program is started through it
# (CROSSCOMPILING_EMULATOR). ctest's listing of the tests needs neither.

# Debian's rule for the CPU, as qemu-user-static ships it.
set(_rule_file /usr/share/binfmts/qemu-${WTO_CROSS_QEMU})
if(NOT EXISTS ${_rule_file} OR NOT EXISTS ${WTO_CROSS_QEMU_PROGRAM})
  message(FATAL_ERROR "${_rule_file} or ${WTO_CROSS_QEMU_PROGRAM} is missing (qemu-user-static)")
endif()
file(STRINGS ${_rule_file} _rule)
foreach(field interpreter magic mask offset preserve fix_binary credentials)
  set(_${field} "")
  foreach(line IN LISTS _rule)
    if(line MATCHES "^${field} (.*)$")
      set(_${field} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
if(NOT _magic OR NOT EXISTS "${_interpreter}")
  message(FATAL_ERROR "no magic or no interpreter for ${_rule_file}")
endif()
# The same rule as the machine's would be, in the sandbox's own instance.
set(_flags "")
foreach(flag preserve:P fix_binary:F credentials:C)
  string(REPLACE ":" ";" flag ${flag})
  list(GET flag 0 field)
  list(GET flag 1 letter)
  if(_${field} STREQUAL "yes")
    string(APPEND _flags ${letter})
  endif()
endforeach()
set(WTO_CROSS_BINFMT_RULE ":wto-${WTO_CROSS_QEMU}:M:${_offset}:${_magic}:${_mask}:${_interpreter}:${_flags}")
set(WTO_CROSS_HOST_DIR ${CMAKE_BINARY_DIR}/host)
configure_file(cross_sandbox.h.in ${CMAKE_CURRENT_BINARY_DIR}/cross_sandbox.h @ONLY)

find_program(WTO_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(_host_flags -std=c++20 -O2 -Wall -Wextra -Werror -I${CMAKE_CURRENT_SOURCE_DIR} -I${CMAKE_CURRENT_BINARY_DIR})
set(_header ${CMAKE_CURRENT_BINARY_DIR}/cross_sandbox.h)
add_custom_command(OUTPUT ${WTO_CROSS_HOST_DIR}/wto-cross-sandbox
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WTO_CROSS_HOST_DIR}
  COMMAND ${WTO_HOST_CXX} ${_host_flags} -DWTO_SANDBOX_CROSS
          "-DWTO_BUILD_BIN_DIR=\"${CMAKE_RUNTIME_OUTPUT_DIRECTORY}\""
          ${CMAKE_CURRENT_SOURCE_DIR}/sandbox.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sandbox_run.cpp
          -o ${WTO_CROSS_HOST_DIR}/wto-cross-sandbox
  DEPENDS sandbox.cpp sandbox.hpp sandbox_run.cpp ${_header}
  COMMENT "Building the machine's sandbox for the ${WTO_CROSS_QEMU} tests" VERBATIM)
add_custom_target(wto-cross-sandbox ALL
  DEPENDS ${WTO_CROSS_HOST_DIR}/wto-cross-sandbox)
# For the test programs added after this directory.
set(CMAKE_CROSSCOMPILING_EMULATOR ${WTO_CROSS_HOST_DIR}/wto-cross-sandbox PARENT_SCOPE)
