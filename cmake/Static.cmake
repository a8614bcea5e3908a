# libwto.a and libcfgtreec.a, from the very objects of the shared libraries
# (WTO_BUILD_STATIC, on by default). The archives carry the same interface;
# a static consumer adds what `pkg-config --static --libs libwto` names.
option(WTO_BUILD_STATIC "Build libwto.a and libcfgtreec.a beside the shared libraries" ON)

if(WTO_BUILD_STATIC)
  add_library(cfgtreec_static STATIC $<TARGET_OBJECTS:cfgtreec> $<TARGET_OBJECTS:cfgtree_wire>)
  add_library(wto::cfgtreec_static ALIAS cfgtreec_static)
  set_target_properties(cfgtreec_static PROPERTIES OUTPUT_NAME cfgtreec LINKER_LANGUAGE CXX)
  target_include_directories(cfgtreec_static PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/cfgtreec/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The objects are C++: a program linked by the C compiler needs the C++
  # runtime named (the .pc files say the same in Libs.private).
  target_link_libraries(cfgtreec_static PUBLIC stdc++)

  add_library(wto_static STATIC $<TARGET_OBJECTS:wto>)
  add_library(wto::wto_static ALIAS wto_static)
  set_target_properties(wto_static PROPERTIES OUTPUT_NAME wto LINKER_LANGUAGE CXX)
  target_include_directories(wto_static PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(wto_static PUBLIC cfgtreec_static crypt resolv Threads::Threads)
endif()
