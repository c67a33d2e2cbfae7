# The libFuzzer targets of tests/fuzz/ (<name>_fuzz.cpp): which libraries a
# target links, found from the modules whose headers it includes (their own
# dependencies follow in layer order). The fuzz build (ZELKA_FUZZ, clang)
# makes one libFuzzer program of each; the test build replays every seed
# corpus through all of them in one program (tests/CMakeLists.txt), so that
# they compile and run wherever the tests do.

# How an include's folder names its library, as pattern and replacement
# pairs applied in order before the last rule (jex/<module>/ belongs to
# jex_<module>):
# - the demo's media router (demo/router/, and the router tests' helpers in
#   tests/demorouter/) is the library zelka_demorouter;
# - samples/cryptopluginsamples/ belongs to jex_cryptoplugins;
# - jex/conferenceserver/<module>/, jex/transport/<module>/ and
#   jex/scel/eventpackages/ belong to jex_<module>; the video folders to
#   their layer's libraries;
# - jex/video/vp9/codec/<part>/ and jex/video/vp9/payload/ belong to
#   jex_vp9codec<part> (common) or jex_vp9<part>;
# - jex/scip/plugin/ belongs to jex_scipplugin, jex/audio/common/ to
#   jex_audiocommon, samples/audiopluginsamples/ to jex_audioplugins;
# - the video plug-in base and samples/videopluginsamples/ belong to
#   jex_videoplugins.
set(JEX_FUZZ_INCLUDE_RULES
    "^#include \"(demo/router|demorouter)/.*" "zelka_demorouter"
    "^#include \"samples/cryptopluginsamples/.*" "#include \"jex/cryptoplugins/"
    "^#include \"jex/(conferenceserver|transport)/([a-z]+)/.*" "#include \"jex/\\2/"
    "^#include \"jex/scel/eventpackages/.*" "#include \"jex/eventpackages/"
    "^#include \"jex/video/(common|codeccommon)/.*" "#include \"jex/videocommon/"
    "^#include \"jex/video/payload/.*" "#include \"jex/videopayload/"
    "^#include \"jex/video/vp8/([a-z]+)/.*" "#include \"jex/vp8\\1/"
    "^#include \"jex/video/vp9/codec/common/.*" "#include \"jex/vp9codeccommon/"
    "^#include \"jex/video/vp9/(codec/)?([a-z]+)/.*" "#include \"jex/vp9\\2/"
    "^#include \"jex/scip/plugin/.*" "#include \"jex/scipplugin/"
    "^#include \"jex/audio/common/.*" "#include \"jex/audiocommon/"
    "^#include \"samples/audiopluginsamples/.*" "#include \"jex/audioplugins/"
    "^#include \"(jex/video/plugin|samples/videopluginsamples)/.*" "#include \"jex/videoplugins/")
list(LENGTH JEX_FUZZ_INCLUDE_RULES JEX_FUZZ_INCLUDE_RULE_ITEMS)
math(EXPR JEX_FUZZ_INCLUDE_RULE_LAST "${JEX_FUZZ_INCLUDE_RULE_ITEMS} - 1")

# jex_fuzz_libraries(<source> <variable>): the libraries of one target.
function(jex_fuzz_libraries src out)
  file(STRINGS ${src} includes REGEX "^#include \"(jex|samples|demo|demorouter)/[a-z]+")
  set(libs jex_core)
  set(missing "")
  foreach(line ${includes})
    foreach(i RANGE 0 ${JEX_FUZZ_INCLUDE_RULE_LAST} 2)
      math(EXPR r "${i} + 1")
      list(GET JEX_FUZZ_INCLUDE_RULES ${i} pattern)
      list(GET JEX_FUZZ_INCLUDE_RULES ${r} replacement)
      string(REGEX REPLACE "${pattern}" "${replacement}" line "${line}")
    endforeach()
    string(REGEX REPLACE "^#include \"jex/([a-z0-9]+)/.*" "jex_\\1" lib "${line}")
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    else()
      list(APPEND missing "${lib}")
    endif()
  endforeach()
  # A target whose includes name no library would otherwise vanish from
  # the fuzz build unnoticed: the configure stops instead.
  if(missing)
    message(FATAL_ERROR "Fuzz target ${src}: no library for ${missing}")
  endif()
  list(REMOVE_DUPLICATES libs)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
