# Fails when a file of the core includes a header of a layer above its own:
# the shared layers know neither the service clients nor the workspace, and
# the service clients (tavrimeno/, bi/) know no workspace.
# Usage: cmake -DSRC=<native-core/src> -P check_include_direction.cmake
set(shared core json platform sqlite http crypto zip)
set(rules)
foreach(layer ${shared})
  list(APPEND rules "${layer}|workspace/|tavrimeno/|bi/")
endforeach()
list(APPEND rules "tavrimeno|workspace/" "bi|workspace/")

set(offences "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(POP_FRONT parts layer)
  file(GLOB_RECURSE files "${SRC}/${layer}/*.hpp" "${SRC}/${layer}/*.cpp")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line ${includes})
      foreach(above ${parts})
        if(line MATCHES "\"${above}")
          file(RELATIVE_PATH shown "${SRC}" "${file}")
          string(APPEND offences "  ${shown}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(offences)
  message(FATAL_ERROR "Includes against the direction of the layers:\n${offences}")
endif()
