cmake_policy(SET CMP0057 NEW) # IN_LIST
# Installs the build into PREFIX and runs the installed velqo-host on an
# example from another folder, leaving the build as it is: other tests may be
# using it.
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

# The installed board database is the installed program's default: an edit
# of it shows; --boards and VELQO_BOARDS still come first.
set(installed_boards ${PREFIX}/share/velqoao/boards.json)
file(READ ${installed_boards} boards)
string(REPLACE "\"name\": \"PCI-6208\"" "\"name\": \"PCI-6208-EDITED\"" boards "${boards}")
file(WRITE ${installed_boards} "${boards}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=VELQO_BOARDS ${PREFIX}/bin/velqo-host boards
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "boards in ${installed_boards}:" OR
   NOT out MATCHES "PCI-6208-EDITED")
  message(FATAL_ERROR "the installed velqo-host does not read ${installed_boards}:\n${out}${err}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env VELQO_BOARDS=${SOURCE}/boards/boards.json
    ${PREFIX}/bin/velqo-host boards
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR out MATCHES "PCI-6208-EDITED")
  message(FATAL_ERROR "VELQO_BOARDS does not come before the installed database:\n${out}${err}")
endif()

# The installed program loads nothing of the build: the dynamic loader names
# every file it starts, the module among them, and none lies in the build
# (whose own files stay where they are, for the tests that run beside this).
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=VELQOAO_MODULE --unset=VELQO_BOARDS LD_DEBUG=libs
    ${PREFIX}/bin/velqo-host simulate --boards ${SOURCE}/boards/boards.json
    ${SOURCE}/examples/two-boards.model
  WORKING_DIRECTORY ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed velqo-host exited with ${rc}:\n${out}${err}")
endif()
string(REGEX MATCHALL "calling init: [^\n]*" lines "${err}")
set(loaded "")
foreach(line ${lines})
  string(REPLACE "calling init: " "" file "${line}")
  get_filename_component(file "${file}" REALPATH)
  list(APPEND loaded "${file}")
  string(FIND "${file}" "${BUILD}/" in_build)
  string(FIND "${file}" "${PREFIX}/" in_prefix)
  if(in_build EQUAL 0 AND NOT in_prefix EQUAL 0)
    message(FATAL_ERROR "the installed velqo-host loaded ${file} of the build")
  endif()
endforeach()
foreach(file ${MODULE} ${SERVICES})
  get_filename_component(name ${file} NAME)
  if(NOT "${PREFIX}/${MODULE_FOLDER}/${name}" IN_LIST loaded)
    message(FATAL_ERROR "the installed ${name} was not loaded:\n${loaded}")
  endif()
endforeach()
message(STATUS "the installed velqo-host ran the example:\n${out}")
