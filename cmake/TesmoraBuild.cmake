# Build-time settings shared by the targets of the project.

# Test code (test programs and their shared support) is compiled without
# optimisation: it is straight-line checks over fixtures, the optimiser's
# time on gtest, gmock and JSON templates was most of its compile time, and
# under the sanitizers far more. The code under test keeps the preset's level.
set(TESMORA_TEST_COMPILE_OPTIONS -O0)
