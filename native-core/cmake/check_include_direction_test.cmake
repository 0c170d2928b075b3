# Runs check_include_direction.cmake on a copy of the sources with one include
# planted at a time: the copy as it is passes, every planted include against
# an order fails naming the planted file, every allowed one passes.
# Usage: cmake -DSRC=<native-core/src> -DDESKTOP=<desktop/src> -DWORK=<scratch folder>
#              -P check_include_direction_test.cmake
set(check "${CMAKE_CURRENT_LIST_DIR}/check_include_direction.cmake")
set(core_copy "${WORK}/native-core/src")
set(desktop_copy "${WORK}/desktop/src")
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SRC}/" DESTINATION "${core_copy}" FILES_MATCHING PATTERN "*.hpp" PATTERN "*.cpp" PATTERN "LAYERS.md")
file(COPY "${DESKTOP}/" DESTINATION "${desktop_copy}" FILES_MATCHING PATTERN "*.hpp" PATTERN "*.cpp" PATTERN "LAYERS.md")

# planted file ("-": none; "desktop:" a file of desktop/src; a file that
# exists gets the include appended and is put back afterwards) | what it
# includes (in quotes unless written in angle brackets) | the check's
# verdict [| what its error names, when not the planted file]
set(cases
  "-|-|passes"
  # the workspace's parts
  "workspace/store/planted.cpp|workspace/notes/notes.hpp|fails"
  "workspace/notes/planted.cpp|workspace/paired_devices/device_rows.hpp|fails"
  "workspace/rooms/planted.hpp|workspace/room_state/room_state.hpp|fails"
  "workspace/pohoda/planted.cpp|workspace/tavrimeno_room/tavrimeno_actions.hpp|fails"
  "workspace/planted_part/planted.cpp|workspace/store/store.hpp|fails|workspace/planted_part/: a folder"
  "workspace/connectors/planted.cpp|<workspace/relay/relay.hpp>|fails"
  "workspace/connectors/planted.cpp|../relay/relay.hpp|fails"
  "workspace/connectors/planted.cpp|workspace/store/../relay/relay.hpp|fails"
  "workspace/personal/planted.cpp|workspace/rooms/room.hpp|passes"
  "workspace/personal/planted.cpp|../rooms/room.hpp|passes"
  "workspace/rooms/planted.cpp|workspace/rooms/room_store.hpp|passes"
  "workspace/store/planted.cpp|workspace/workspace.hpp|passes"
  "workspace/connectors/planted.cpp|workspace/dispatcher.hpp|passes"
  "workspace/connectors/planted.cpp|../workspace.hpp|passes"
  "workspace/planted.cpp|workspace/personal/personal_handlers.hpp|passes"
  "workspace/vexo_rooms/planted.cpp|workspace/workspace_options.hpp|fails"
  "workspace/store/planted.cpp|../workspace_options.hpp|fails"
  # the root's interface headers, which every part includes
  "workspace/workspace.hpp|workspace/relay/relay_state.hpp|fails"
  "workspace/workspace.hpp|<workspace/rooms/room_compute.hpp>|fails"
  "workspace/dispatcher.hpp|notes/notes.hpp|fails"
  "workspace/workspace.hpp|workspace_options.hpp|fails"
  "workspace/dispatcher.hpp|workspace/store/request.hpp|passes"
  "workspace/dispatcher.hpp|workspace.hpp|passes"
  "workspace/workspace_options.hpp|workspace/relay/relay_state.hpp|passes"
  # the areas of native-core
  "core/planted.cpp|platform/files.hpp|fails"
  "json/planted.cpp|platform/files.hpp|fails"
  "json/planted.cpp|<platform/files.hpp>|fails"
  "http/planted.cpp|crypto/aes_gcm.hpp|fails"
  "core/planted.cpp|../json/record.hpp|fails"
  "tavrimeno/planted.cpp|workspace/store/store.hpp|fails"
  "tavrimeno/planted.cpp|bi/sign_in.hpp|fails"
  "core/planted.cpp|../../../desktop/src/shell/shell.hpp|fails"
  "platform/planted.cpp|core/error.hpp|passes"
  "crypto/planted.cpp|<json/record.hpp>|passes"
  "workspace/store/planted.cpp|../../http/http_client.hpp|passes"
  # the folders of desktop/src
  "desktop:windows/planted.cpp|commands/command_table.hpp|fails|desktop/src/windows/planted.cpp"
  "desktop:stage/planted.hpp|<commands/command_table.hpp>|fails|desktop/src/stage/planted.hpp"
  "desktop:shell/planted.cpp|../windows/window_host.hpp|fails|desktop/src/shell/planted.cpp"
  "desktop:config/planted.cpp|windows/../e2e/e2e_config.hpp|fails|desktop/src/config/planted.cpp"
  "desktop:apps/planted.cpp|bi/bi_window.hpp|fails|desktop/src/apps/planted.cpp"
  "desktop:planted_folder/planted.cpp|shell/shell.hpp|fails|desktop/src/planted_folder/: a folder"
  "desktop:apps/planted.cpp|bi/sign_in.hpp|passes"
  "desktop:commands/planted.cpp|../stage/workspace_stage.hpp|passes"
  "desktop:shell/planted.cpp|desktop_state.hpp|passes"
  "desktop:planted.cpp|startup/run_application.hpp|passes")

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
  set(planted_path "")
  if(planted MATCHES "^desktop:(.*)$")
    set(planted_path "${desktop_copy}/${CMAKE_MATCH_1}")
  elseif(NOT planted STREQUAL "-")
    set(planted_path "${core_copy}/${planted}")
  endif()
  set(existed FALSE)
  if(planted_path)
    set(planted_line "#include \"${header}\"\n")
    if(header MATCHES "^<")
      set(planted_line "#include ${header}\n")
    endif()
    if(EXISTS "${planted_path}")
      set(existed TRUE)
      file(READ "${planted_path}" original)
      file(APPEND "${planted_path}" "${planted_line}")
    else()
      file(WRITE "${planted_path}" "${planted_line}")
    endif()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSRC=${core_copy} -DDESKTOP=${desktop_copy} -P "${check}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(existed)
    file(WRITE "${planted_path}" "${original}")
  elseif(planted_path)
    file(REMOVE "${planted_path}")
    file(REMOVE_RECURSE "${core_copy}/workspace/planted_part" "${desktop_copy}/planted_folder")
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
