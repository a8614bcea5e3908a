# WTO_EXTERNAL_PLATFORM: the device's own client library and header stand
# for the stand-in's, as the imported target "cfgtreec" (wto::cfgtreec)
# that the library and the programs link. The library needs of it only
# the six calls of WTO_PLATFORM_CALLS, with or without symbol versions.
if(NOT EXISTS "${WTO_PLATFORM_CLIENT_LIBRARY}" OR IS_DIRECTORY "${WTO_PLATFORM_CLIENT_LIBRARY}")
  message(FATAL_ERROR "WTO_EXTERNAL_PLATFORM: WTO_PLATFORM_CLIENT_LIBRARY must name the device's client library "
                      "(now \"${WTO_PLATFORM_CLIENT_LIBRARY}\")")
endif()
if(NOT EXISTS "${WTO_PLATFORM_CLIENT_INCLUDE_DIR}/cfgtreec.h")
  message(FATAL_ERROR "WTO_EXTERNAL_PLATFORM: WTO_PLATFORM_CLIENT_INCLUDE_DIR must be the folder of the device's "
                      "cfgtreec.h (now \"${WTO_PLATFORM_CLIENT_INCLUDE_DIR}\")")
endif()
add_library(cfgtreec SHARED IMPORTED GLOBAL)
set_target_properties(cfgtreec PROPERTIES
  IMPORTED_LOCATION "${WTO_PLATFORM_CLIENT_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${WTO_PLATFORM_CLIENT_INCLUDE_DIR}")
add_library(wto::cfgtreec ALIAS cfgtreec)
message(STATUS "libwto: the device's client ${WTO_PLATFORM_CLIENT_LIBRARY}, header in ${WTO_PLATFORM_CLIENT_INCLUDE_DIR}")
