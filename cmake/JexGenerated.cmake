# The generated sources: tools/generate.py runs every code generator of
# tools/ (tables in, compact code out) into ${JEX_GENERATED_DIR}, by the
# paths the files would have in the source tree, as the tree is
# configured; nothing generated is kept in the source tree. The build then
# treats that folder as a second root beside the sources: the modules'
# globs and include paths name both (cmake/JexModule.cmake), and the
# install takes the generated public headers from it.
#
# The generators run at configure time rather than as build steps because
# the configuration reads the generated sources themselves: the generated
# batches of cmake/JexModule.cmake are chosen by the names each source
# defines, and a module's sources are found by glob. So the configuration
# depends on every generator, its tables and the sources of the tree they
# read; a change to any of them configures again, which regenerates (only
# files whose text changed are rewritten, so a rebuild compiles only
# those). The whole set runs in parallel in two or three seconds.
set(JEX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# Some generators read Debian data: the VP9 constants of libvpx-dev's static
# library, the error constants of mingw-w64-common's headers and the
# Unicode Character Database of unicode-data (scripts/packages.txt).
foreach(need "/usr/lib/x86_64-linux-gnu/libvpx.a|libvpx-dev|the VP9 tables"
             "/usr/share/mingw-w64/include/winerror.h|mingw-w64-common|the DirectX error names"
             "/usr/share/unicode/UnicodeData.txt|unicode-data|the Unicode tables")
  string(REPLACE "|" ";" need "${need}")
  list(GET need 0 file)
  list(GET need 1 package)
  list(GET need 2 what)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: the generator of ${what} reads it. "
                        "Install the Debian package ${package} (scripts/packages.txt).")
  endif()
endforeach()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE jex_generator_inputs CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/tools/gen*/* ${PROJECT_SOURCE_DIR}/tools/jexgen/*.py)
list(FILTER jex_generator_inputs EXCLUDE REGEX "/__pycache__/")
# The handle sweep reads every public header, the schema bindings' generator
# the binding engine's headers whose names the bindings must not reuse.
file(GLOB jex_generator_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
list(APPEND jex_generator_inputs ${PROJECT_SOURCE_DIR}/tools/generate.py ${jex_generator_headers})
foreach(header jex/xml/jexbinding.h jex/os/jexsharedptr.h jex/utils/jexstring.h)
  list(APPEND jex_generator_inputs ${PROJECT_SOURCE_DIR}/${header})
endforeach()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${jex_generator_inputs})

execute_process(COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/generate.py
                        --out ${JEX_GENERATED_DIR} --quiet
                RESULT_VARIABLE jex_generated_status)
if(NOT jex_generated_status EQUAL 0)
  message(FATAL_ERROR "The code generators failed (tools/generate.py --out ${JEX_GENERATED_DIR})")
endif()
# A generated file left in the source tree (by a generator run there by
# hand, or from a checkout of an older tree) would be compiled beside the
# build's own copy: the configuration stops and names it.
file(STRINGS ${JEX_GENERATED_DIR}/generated.txt jex_generated_files)
foreach(line ${jex_generated_files})
  string(REGEX REPLACE "^[^ ]+ " "" path "${line}")
  if(EXISTS ${PROJECT_SOURCE_DIR}/${path})
    message(FATAL_ERROR "${PROJECT_SOURCE_DIR}/${path} is a generated file; the build writes it "
                        "into ${JEX_GENERATED_DIR}. Remove it from the source tree.")
  endif()
endforeach()
