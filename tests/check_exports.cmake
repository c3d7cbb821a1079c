# The module's dynamic symbol table must define mexFunction and nothing else,
# and may leave undefined only host operations and the C and C++ runtimes.
execute_process(COMMAND nm -D --defined-only ${MODULE} OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${defined}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  # Version nodes of the version script are not symbols of the module.
  if(NOT line MATCHES " A ")
    list(APPEND names "${name}")
  endif()
endforeach()
if(NOT names STREQUAL "mexFunction")
  message(FATAL_ERROR "exported symbols: ${names}")
endif()

execute_process(COMMAND nm -D --undefined-only ${MODULE} OUTPUT_VARIABLE undefined)
string(REGEX MATCHALL "[^\n]+" lines "${undefined}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^ *[A-Za-z] +" "" name "${line}")
  if(name MATCHES "@" OR name MATCHES "^(_ITM_|__gmon_start__|_Jv_)")
    continue() # versioned: libc, libm, libstdc++, libgcc
  endif()
  if(name MATCHES "^(_Zn[wa]|_Zd[la]|__asan_|__ubsan_|__sanitizer_|__lsan_)")
    continue() # operator new and delete, which sanitizers provide unversioned
  endif()
  if(NOT name MATCHES "^(mx|mex)[A-Z]")
    message(FATAL_ERROR "module depends on ${name}, neither a host operation nor the runtime")
  endif()
endforeach()
message(STATUS "only mexFunction is exported")
