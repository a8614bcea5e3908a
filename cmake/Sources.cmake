# wto_sources_of(VAR TARGET...): the source files of the targets, as
# absolute paths, for the builds that compile a library's code again with
# other flags or definitions (fuzz/, bench/): each library keeps its one
# list where it is defined, and a file added there is built here too.
function(wto_sources_of var)
  set(all)
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
      list(APPEND all ${source})
    endforeach()
  endforeach()
  set(${var} ${all} PARENT_SCOPE)
endfunction()
