# Installs the build into PREFIX, moves the build's module and services
# library away, and runs the installed velqo-host on an example from another
# folder; then puts the build's files back, whatever happened.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

get_filename_component(module_file ${MODULE} NAME)
get_filename_component(services_file ${SERVICES} NAME)
set(expected bin/velqo-host ${MODULE_FOLDER}/${module_file} ${MODULE_FOLDER}/${services_file}
  share/velqoao/boards.json)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE}/boards/boards.json
  ${PREFIX}/share/velqoao/boards.json RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed board database differs from boards/boards.json")
endif()

file(RENAME ${MODULE} ${MODULE}.away)
file(RENAME ${SERVICES} ${SERVICES}.away)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=VELQOAO_MODULE
    ${PREFIX}/bin/velqo-host simulate ${SOURCE}/examples/two-boards.model
  WORKING_DIRECTORY ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(RENAME ${MODULE}.away ${MODULE})
file(RENAME ${SERVICES}.away ${SERVICES})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed velqo-host exited with ${rc}:\n${out}${err}")
endif()
message(STATUS "the installed velqo-host ran the example:\n${out}")
