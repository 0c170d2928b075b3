# Build-time settings shared by the targets of the project.

# Test code (test programs and their shared support) is compiled without
# optimisation: it is straight-line checks over fixtures, the optimiser's
# time on gtest, gmock and JSON templates was most of its compile time, and
# under the sanitizers far more. The code under test keeps the preset's level.
set(TESMORA_TEST_COMPILE_OPTIONS -O0)

# Unity builds: the sources of a target are compiled in batches of a few
# files each, so headers, templates and the precompiled header are processed
# once per batch instead of once per file (about half the compile time of
# test programs). Files of one batch share a translation unit, so names in
# anonymous namespaces must not repeat within a target. Turn it off to
# check that every file still compiles on its own.
option(TESMORA_UNITY_BUILD "Compile the sources of large targets in batches" ON)
set(TESMORA_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of a unity build")

# tesmora_unity_build(TARGET): compiles TARGET as a unity build when enabled.
function(tesmora_unity_build target)
  if(TESMORA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${TESMORA_UNITY_BATCH_SIZE})
  endif()
endfunction()
