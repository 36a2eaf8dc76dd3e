# ql_own_headers(<target> <prefix> [DIRS <dir>...]): makes the headers in the target's source folder
# (and the named subfolders) includable as "<prefix>/<name>.hpp" by the target and by whatever links
# it, and nothing else. Each target gets its own include root in the build tree holding links to its
# headers only, so an include of a folder one does not link (an upward include) fails to build.
function(ql_own_headers target prefix)
  cmake_parse_arguments(H "" "" "DIRS" ${ARGN})
  if(NOT H_DIRS)
    set(H_DIRS .)
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(dir IN LISTS H_DIRS)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.hpp)
    cmake_path(APPEND root ${prefix} ${dir} OUTPUT_VARIABLE folder)
    cmake_path(NORMAL_PATH folder)
    file(MAKE_DIRECTORY ${folder})
    foreach(header IN LISTS headers)
      cmake_path(GET header FILENAME name)
      file(CREATE_LINK ${header} ${folder}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
