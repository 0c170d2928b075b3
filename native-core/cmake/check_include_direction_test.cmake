# Runs check_include_direction.cmake on a copy of the sources with one include
# planted at a time: the copy as it is passes, every planted include against
# the order fails naming the planted file, every allowed one passes.
# Usage: cmake -DSRC=<native-core/src> -DWORK=<scratch folder> -P check_include_direction_test.cmake
set(check "${CMAKE_CURRENT_LIST_DIR}/check_include_direction.cmake")
set(copy "${WORK}/src")
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SRC}/" DESTINATION "${copy}" FILES_MATCHING PATTERN "*.hpp" PATTERN "*.cpp" PATTERN "LAYERS.md")

# planted file ("-": none) | the header it includes | the check's verdict [| what its
# error names, when not the planted file]
set(cases
  "-|-|passes"
  "workspace/store/planted.cpp|workspace/notes/notes.hpp|fails"
  "workspace/notes/planted.cpp|workspace/paired_devices/device_rows.hpp|fails"
  "workspace/rooms/planted.hpp|workspace/room_state/room_state.hpp|fails"
  "workspace/pohoda/planted.cpp|workspace/tavrimeno_room/tavrimeno_actions.hpp|fails"
  "workspace/planted_part/planted.cpp|workspace/store/store.hpp|fails|workspace/planted_part/: a folder"
  "core/planted.cpp|platform/files.hpp|fails"
  "tavrimeno/planted.cpp|workspace/store/store.hpp|fails"
  "workspace/personal/planted.cpp|workspace/rooms/room.hpp|passes"
  "workspace/rooms/planted.cpp|workspace/rooms/room_store.hpp|passes"
  "workspace/store/planted.cpp|workspace/workspace.hpp|passes"
  "workspace/connectors/planted.cpp|workspace/dispatcher.hpp|passes"
  "workspace/planted.cpp|workspace/personal/personal_handlers.hpp|passes"
  "platform/planted.cpp|core/error.hpp|passes")

set(faults "")
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 planted)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  set(named_text "${planted}")
  list(LENGTH fields count)
  if(count GREATER 3)
    list(GET fields 3 named_text)
  endif()
  if(NOT planted STREQUAL "-")
    file(WRITE "${copy}/${planted}" "#include \"${header}\"\n")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSRC=${copy} -P "${check}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT planted STREQUAL "-")
    file(REMOVE "${copy}/${planted}")
    file(REMOVE_RECURSE "${copy}/workspace/planted_part")
  endif()
  if(expected STREQUAL "passes" AND NOT rc EQUAL 0)
    string(APPEND faults "  ${planted} -> ${header}: the check failed:\n${err}\n")
  elseif(expected STREQUAL "fails")
    string(FIND "${err}" "${named_text}" named)
    if(rc EQUAL 0 OR named EQUAL -1)
      string(APPEND faults "  ${planted} -> ${header}: the check let it pass or did not name it:\n${err}\n")
    endif()
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
if(faults)
  message(FATAL_ERROR "The include-direction check answered wrongly:\n${faults}")
endif()
