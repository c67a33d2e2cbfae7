# The libFuzzer targets of tests/fuzz/ (<name>_fuzz.cpp): which libraries a
# target links, found from the modules whose headers it includes (their own
# dependencies follow in layer order). The fuzz build (ZELKA_FUZZ, clang)
# makes one libFuzzer program of each; the test build replays every seed
# corpus through all of them in one program (tests/CMakeLists.txt), so that
# they compile and run wherever the tests do.

# jex_fuzz_libraries(<source> <variable>): the libraries of one target.
function(jex_fuzz_libraries src out)
  file(STRINGS ${src} includes REGEX "^#include \"(jex|samples|demo|demorouter)/[a-z]+")
  set(libs jex_core)
  set(missing "")
  foreach(line ${includes})
    # The demo's media router (demo/router/, and the router tests' helpers
    # in tests/demorouter/) is the library zelka_demorouter.
    string(REGEX REPLACE "^#include \"(demo/router|demorouter)/.*" "zelka_demorouter" line "${line}")
    # samples/cryptopluginsamples/ headers belong to jex_cryptoplugins.
    string(REGEX REPLACE "^#include \"samples/cryptopluginsamples/.*" "#include \"jex/cryptoplugins/" line "${line}")
    # jex/conferenceserver/<module>/ headers belong to jex_<module>; the
    # video folders to their layer's libraries.
    string(REGEX REPLACE "^#include \"jex/conferenceserver/([a-z]+)/.*" "#include \"jex/\\1/" line "${line}")
    string(REGEX REPLACE "^#include \"jex/video/(common|codeccommon)/.*" "#include \"jex/videocommon/" line "${line}")
    string(REGEX REPLACE "^#include \"jex/video/payload/.*" "#include \"jex/videopayload/" line "${line}")
    string(REGEX REPLACE "^#include \"jex/video/vp8/([a-z]+)/.*" "#include \"jex/vp8\\1/" line "${line}")
    # jex/video/vp9/codec/<part>/ and jex/video/vp9/payload/ headers belong
    # to jex_vp9codec<part> (common) or jex_vp9<part>.
    string(REGEX REPLACE "^#include \"jex/video/vp9/codec/common/.*" "#include \"jex/vp9codeccommon/" line "${line}")
    string(REGEX REPLACE "^#include \"jex/video/vp9/(codec/)?([a-z]+)/.*" "#include \"jex/vp9\\2/" line "${line}")
    # jex/scip/plugin/ headers belong to jex_scipplugin.
    string(REGEX REPLACE "^#include \"jex/scip/plugin/.*" "#include \"jex/scipplugin/" line "${line}")
    # jex/audio/common/ headers belong to jex_audiocommon.
    string(REGEX REPLACE "^#include \"jex/audio/common/.*" "#include \"jex/audiocommon/" line "${line}")
    # samples/audiopluginsamples/ headers belong to jex_audioplugins.
    string(REGEX REPLACE "^#include \"samples/audiopluginsamples/.*" "#include \"jex/audioplugins/" line "${line}")
    # The video plug-in base and samples/videopluginsamples/ belong to jex_videoplugins.
    string(REGEX REPLACE "^#include \"(jex/video/plugin|samples/videopluginsamples)/.*" "#include \"jex/videoplugins/" line "${line}")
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
