# The module's undefined dynamic symbols that are not the C and C++ runtimes'
# (versioned) must be exactly the host operations listed in IMPORTS: a host
# that provides only those can load it.
file(STRINGS ${IMPORTS} listed)
set(expected "")
foreach(line IN LISTS listed)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line)
    list(APPEND expected "${line}")
  endif()
endforeach()
list(SORT expected)

execute_process(COMMAND nm -D --undefined-only ${MODULE} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${undefined}")
set(imported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^ *[A-Za-z] +" "" name "${line}")
  if(name MATCHES "@" OR name MATCHES "^(_ITM_|__gmon_start__|_Jv_)")
    continue() # versioned: libc, libm, libstdc++, libgcc
  endif()
  # Sanitizers resolve the C library's functions to unversioned interceptors.
  if(SANITIZED AND NOT name MATCHES "^(mx|mex)[A-Z]")
    continue()
  endif()
  list(APPEND imported "${name}")
endforeach()
list(SORT imported)

if(NOT imported STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${imported})
  set(extra ${imported})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "module imports differ from ${IMPORTS}: not listed: ${extra}; "
    "listed but not imported: ${missing}")
endif()
message(STATUS "module imports exactly: ${imported}")
