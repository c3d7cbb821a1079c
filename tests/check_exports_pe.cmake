# The Windows module must export mexFunction and nothing else, and import only
# from the host's library, the C runtime, the system and the shared C++ runtime.
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()

# The export name table lists one "[ n] name" line per exported name.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n([^\n]+\n)*" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(names "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "mexFunction")
  message(FATAL_ERROR "exported names: ${names}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(REGEX REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(velqomx|msvcrt|kernel32|libgcc_s_dw2-1|libstdc\\+\\+-6|libwinpthread-1)\\.dll$")
    message(FATAL_ERROR "module imports from ${dll}")
  endif()
endforeach()
if(NOT imports MATCHES "velqomx.dll")
  message(FATAL_ERROR "module does not import the host operations from velqomx.dll")
endif()
# mexErrMsgTxt throws through the module's frames: one shared unwinder must know
# them. A static copy in the module works only where the process happens to have
# the shared one loaded first.
if(NOT imports MATCHES "libgcc_s_dw2-1.dll")
  message(FATAL_ERROR "module has its own static unwinder instead of libgcc_s_dw2-1.dll")
endif()
message(STATUS "only mexFunction is exported")
