# jex_add_module(<target> <folder> [DEPS <targets>...])
# Builds every portable source of <folder> (not its sub-folders) into one
# static library. Sources are picked up by glob, so a new file needs no edit
# here; files with a platform suffix of another platform are left out.
set(JEX_MODULES "" CACHE INTERNAL "")
function(jex_add_module target folder)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
  list(FILTER sources EXCLUDE REGEX "win32\\.(c|cpp)$")
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  foreach(dep ${M_DEPS})
    if(TARGET ${dep} OR dep MATCHES "::")
      target_link_libraries(${target} PUBLIC ${dep})
    endif()
  endforeach()
  set(JEX_MODULES ${JEX_MODULES} ${target} CACHE INTERNAL "")
endfunction()
