# jex_add_module(<target> <folder>... [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                [EXCLUDE <file names>...] [OWN_MEMBERS <file names>...])
# Builds every source of the folders (not their sub-folders) into one static
# library. Sources are picked up by glob, so a new file needs no edit here.
# PRIVATE_DEPS are outside libraries only the module's own sources use: their
# compile flags stay inside the module (they are still linked).
# OWN_MEMBERS are generated sources that stay archive members of their own
# in a unity build, for a program that links the library's archive by file
# (jex_add_tests ... ARCHIVES) and takes only those members: a batch would
# bring in its other sources and their references to rows that program
# does not link.
#
# File-name conventions (docs/architecture.md):
# - <name>posix.cpp holds the POSIX half of a unit and <name>win32.cpp the
#   Windows half; each is compiled only on its own platform.
# - <unit>_<isa>.cpp holds a unit's routines for one instruction-set
#   extension and is compiled with that extension's flags (the table
#   below); nothing else in the tree sets per-file target flags.
set(JEX_MODULES "" CACHE INTERNAL "")
# The outside libraries (Foo::Bar) the modules name, for the shared library,
# which links the modules' archives whole rather than the module targets.
set(JEX_EXTERNAL_DEPS "" CACHE INTERNAL "")

# Suffix -> compiler flags. Each set includes the extensions that the
# suffix's own extension presupposes on every processor that has it; the
# unit's dispatch point checks all of them before installing the routines.
set(JEX_ISA_FLAGS_sse2 "-msse2")
set(JEX_ISA_FLAGS_ssse3 "-mssse3")
set(JEX_ISA_FLAGS_sse41 "-msse4.1")
set(JEX_ISA_FLAGS_avx2 "-mavx2")
set(JEX_ISA_FLAGS_aesni "-maes;-mssse3")
set(JEX_ISA_FLAGS_pclmul "-mpclmul;-msse4.1")
set(JEX_ISA_FLAGS_shani "-msha;-msse4.1")
set(JEX_ISA_SUFFIXES sse2 ssse3 sse41 avx2 aesni pclmul shani)

# Libraries compile as unity builds (ZELKA_UNITY): batches of
# JEX_UNITY_BATCH sources form one translation unit each, so that the
# headers they share are parsed once per batch. A source whose file-scope
# helpers share a name with another source of its library compiles on its
# own: cmake/JexLibraryUnity.cmake lists them (./scripts/unityclashes
# --write finds them, checking each library's sources as one translation
# unit, so that the list holds for any batch size; a file-scope macro is
# undefined at its file's end, so that it cannot reach the files after it).
# Each source names its file-scope helpers after what they are in that
# file, and calls a shared log category's getter itself rather than
# through a helper of its own, so that few sources need the list. Sources
# with options of their own (instruction-set variants, generated tables)
# stay on their own too. Batches of 16 rather than 8 cost a tenth less
# CPU time in the clang build, where parsing is most of a unit's time, and
# batches of 32 rather than 16 a seventh less in the g++ sanitizer build
# (over the precompiled header).
set(JEX_UNITY_BATCH 32 CACHE STRING "Library sources per unity translation unit")
include(${CMAKE_CURRENT_LIST_DIR}/JexLibraryUnity.cmake)
# The libraries that may build as unity builds, one a line, for
# scripts/unityclashes (written whether ZELKA_UNITY is on or not).
file(WRITE ${CMAKE_BINARY_DIR}/jex_unity_modules.txt "")

# jex_pch_ccache(<target>): ccache keeps the sources that use a precompiled
# header only when told to overlook its definitions and its headers' time
# stamps.
function(jex_pch_ccache target)
  if(CCACHE_PROGRAM)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
                 CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  endif()
endfunction()
# jex_pch_defining(<variable> <libraries>...): the first of the libraries that is
# an outside (pkg-config) one bringing definitions of its own (libpulse's
# -D_REENTRANT), or empty. Such definitions change what the standard headers
# declare, so a precompiled header made without them does not serve.
function(jex_pch_defining out)
  set(found "")
  foreach(lib ${ARGN})
    if(NOT found AND TARGET ${lib} AND lib MATCHES "^PkgConfig::")
      get_target_property(options ${lib} INTERFACE_COMPILE_OPTIONS)
      if(options MATCHES "-D")
        set(found ${lib})
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# In the trees that build the library for its checks (sanitizers, ThreadSanitizer,
# the fuzz build: ZELKA_LIBRARY_PCH) every C++ source of a library starts
# from one precompiled header of the standard headers most of them reach
# through the core's headers (jex/os/jexlibrarypch.h), built once for all
# libraries: parsing those took about half of each translation unit's
# lines. Release builds parse every header themselves, so that a source that
# forgets an include still fails somewhere. Sources with options of their
# own (instruction-set variants, generated tables) and C sources keep
# parsing theirs: a precompiled header serves only the options it was made
# with.
if(ZELKA_SANITIZE OR ZELKA_TSAN OR ZELKA_FUZZ)
  set(JEX_LIBRARY_PCH_DEFAULT ON)
else()
  set(JEX_LIBRARY_PCH_DEFAULT OFF)
endif()
option(ZELKA_LIBRARY_PCH "Compile the libraries over one precompiled header" ${JEX_LIBRARY_PCH_DEFAULT})
if(ZELKA_LIBRARY_PCH)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/jex_library_pch.cpp CONTENT "\n")
  add_library(jex_library_pch OBJECT ${CMAKE_BINARY_DIR}/jex_library_pch.cpp)
  jex_pch_ccache(jex_library_pch)
  target_precompile_headers(jex_library_pch PRIVATE
                            $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/jex/os/jexlibrarypch.h>)
endif()

# jex_generated_batches(<target> <sources> <own members>): compiles the
# target's generated sources (*_gen.cpp) as batches of up to
# JEX_UNITY_BATCH, each a source of the build tree that includes them, with
# the generated sources' options; the generated files themselves stay in
# the target as headers (jex_add_module has given them their options
# already, the same for each). Generated bindings name their file-scope tables
# after their schema's prefix, which several schemas share (the XMPP
# schemas' JexXmppGlobal_query_): a source goes into the first batch in
# which no source defines a name it defines at the start of a line (a
# table, a function, an alias or a macro), so that no two definitions of a
# name meet and no call can pick another file's overload. The sources
# named in <own members> compile on their own, as does a source with a
# file-scope using-directive (the room exports'), which in a batch would
# reach every later source's names without a definition for the check to
# see.
function(jex_generated_batches target sources own)
  set(generated "")
  foreach(src ${sources})
    if(NOT src MATCHES "_gen\\.cpp$")
      continue()
    endif()
    get_filename_component(name ${src} NAME)
    file(STRINGS ${src} directives REGEX "^using namespace ")
    if(NOT name IN_LIST own AND NOT directives)
      list(APPEND generated ${src})
    else()
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  list(LENGTH generated count)
  if(count LESS 2)
    if(generated)
      set_source_files_properties(${generated} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    return()
  endif()
  set(batches 0)
  foreach(src ${generated})
    file(STRINGS ${src} lines REGEX "^[A-Za-z#]")
    set(names "")
    foreach(line ${lines})
      if(line MATCHES "^#define ([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND names ${CMAKE_MATCH_1})
      elseif(line MATCHES "^using ([A-Za-z_][A-Za-z0-9_]*) =")
        list(APPEND names ${CMAKE_MATCH_1})
      elseif(line MATCHES "^[^#=(]*[^A-Za-z0-9_#]([A-Za-z_][A-Za-z0-9_]*) *(\\[[^]=]*\\])* *(=|\\(|\\{)")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
    set(chosen "")
    set(batch 0)
    while(chosen STREQUAL "" AND batch LESS batches)
      set(free TRUE)
      if(batch_${batch}_count GREATER_EQUAL JEX_UNITY_BATCH)
        set(free FALSE)
      endif()
      foreach(name ${names})
        if(free AND DEFINED batch_${batch}_has_${name})
          set(free FALSE)
        endif()
      endforeach()
      if(free)
        set(chosen ${batch})
      endif()
      math(EXPR batch "${batch} + 1")
    endwhile()
    if(chosen STREQUAL "")
      set(chosen ${batches})
      set(batch_${chosen}_count 0)
      set(batch_${chosen}_text "")
      math(EXPR batches "${batches} + 1")
    endif()
    foreach(name ${names})
      set(batch_${chosen}_has_${name} 1)
    endforeach()
    math(EXPR batch_${chosen}_count "${batch_${chosen}_count} + 1")
    string(APPEND batch_${chosen}_text "#include \"${src}\"\n")
  endforeach()
  list(GET generated 0 first)
  get_source_file_property(options ${first} COMPILE_OPTIONS)
  set_source_files_properties(${generated} PROPERTIES HEADER_FILE_ONLY ON)
  math(EXPR last "${batches} - 1")
  foreach(batch RANGE ${last})
    set(file ${CMAKE_CURRENT_BINARY_DIR}/jex_generated/${target}_${batch}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${batch_${batch}_text}")
    target_sources(${target} PRIVATE ${file})
    set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS "${options}"
                                SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()

function(jex_add_module target)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS;EXCLUDE;OWN_MEMBERS" ${ARGN})
  set(sources "")
  foreach(folder ${M_UNPARSED_ARGUMENTS})
    file(GLOB found CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
    list(APPEND sources ${found})
    # The folder's generated sources (cmake/JexGenerated.cmake), written
    # before this glob runs and again whenever the configuration does.
    file(GLOB found ${JEX_GENERATED_DIR}/${folder}/*.cpp ${JEX_GENERATED_DIR}/${folder}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "posix\\.(c|cpp)$")
  else()
    list(FILTER sources EXCLUDE REGEX "win32\\.(c|cpp)$")
  endif()
  foreach(name ${M_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${name}$")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  foreach(src ${sources})
    foreach(isa ${JEX_ISA_SUFFIXES})
      if(src MATCHES "_${isa}\\.(c|cpp)$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${JEX_ISA_FLAGS_${isa}}")
      endif()
    endforeach()
  endforeach()
  # Generated sources write every table and helper of their schema, whether
  # the library uses it or not, and nested tables as flat lists of values
  # (which the language allows); clang warns of both, g++ of neither.
  foreach(src ${sources})
    if(src MATCHES "_gen\\.cpp$")
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS
                   -Wno-missing-braces -Wno-unused-function -Wno-unused-const-variable)
    endif()
  endforeach()
  # In sanitizer builds generated sources carry line tables only (-g1): full
  # debug information for their thousands of table entries costs more than
  # half of their compile time, and a report's stack needs only lines. They
  # are not optimised either (-O0, still checked by the sanitizers): their
  # functions are thin calls into the binding engine, whose own sources keep
  # -O1, and optimising some tens of thousands of them took half the time
  # of the whole file.
  if(ZELKA_SANITIZE OR ZELKA_TSAN)
    foreach(src ${sources})
      if(src MATCHES "_gen\\.cpp$")
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -g1 -O0)
      endif()
    endforeach()
  endif()
  # ccache keeps the sources that use the precompiled header only when told to
  # overlook its definitions and its headers' time stamps; so a library whose
  # sources write the build's date or time (__DATE__, __TIME__) keeps parsing
  # its headers, and the date a cached object carries is still its own.
  set(dated "")
  if(ZELKA_LIBRARY_PCH)
    foreach(src ${sources})
      file(STRINGS ${src} stamp REGEX "__DATE__|__TIME__" LIMIT_COUNT 1)
      if(stamp)
        set(dated ${src})
      endif()
    endforeach()
  endif()
  jex_pch_defining(defined ${M_DEPS} ${M_PRIVATE_DEPS})
  if(ZELKA_LIBRARY_PCH AND NOT dated AND NOT defined)
    target_precompile_headers(${target} REUSE_FROM jex_library_pch)
    jex_pch_ccache(${target})
    foreach(src ${sources})
      get_source_file_property(own ${src} COMPILE_OPTIONS)
      if(own OR src MATCHES "\\.c$")
        set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endif()
  file(APPEND ${CMAKE_BINARY_DIR}/jex_unity_modules.txt "${target}\n")
  if(ZELKA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                               UNITY_BUILD_BATCH_SIZE ${JEX_UNITY_BATCH})
    # Generated sources have options of their own (above), so CMake's
    # batches leave them out; they form batches of their own instead
    # (jex_generated_batches), which parse the binding engine's and the
    # library's headers once per batch rather than once per schema.
    jex_generated_batches(${target} "${sources}" "${M_OWN_MEMBERS}")
    foreach(source ${JEX_LIBRARY_OWN_UNITS})
      foreach(top ${PROJECT_SOURCE_DIR} ${JEX_GENERATED_DIR})
        if(${top}/${source} IN_LIST sources)
          set_source_files_properties(${top}/${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endforeach()
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                                               ${JEX_GENERATED_DIR} ${JEX_GENERATED_DIR}/include)
  set(external ${JEX_EXTERNAL_DEPS})
  foreach(dep ${M_DEPS})
    if(TARGET ${dep} OR dep MATCHES "::")
      target_link_libraries(${target} PUBLIC ${dep})
    endif()
    if(dep MATCHES "::")
      list(APPEND external ${dep})
    endif()
  endforeach()
  foreach(dep ${M_PRIVATE_DEPS})
    target_link_libraries(${target} PRIVATE ${dep})
    list(APPEND external ${dep})
  endforeach()
  list(REMOVE_DUPLICATES external)
  set(JEX_EXTERNAL_DEPS "${external}" CACHE INTERNAL "")
  set(JEX_MODULES ${JEX_MODULES} ${target} CACHE INTERNAL "")
endfunction()
