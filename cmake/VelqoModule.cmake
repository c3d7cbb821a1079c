# How a block's module is built: the shell's objects, the block's folder, the
# one export, and the checks on the built file.

# The shell is built once as objects, shared by every block's module; each
# block's folder is built as objects of its own, so that tests can reach
# internal steps too.
function(velqo_module_objects target)
  target_link_libraries(${target} PRIVATE velqo_flags)
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  if(VELQO_FUZZ)
    # Coverage in the module, the fuzzer's target, and in each fuzz target's own
    # sources; not in the host's books and call machinery, whose many container
    # operations per call would be most of each input's features and of its time.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(NOT WIN32)
    # Host calls go straight through the GOT: every method call makes two to read its flag.
    target_compile_options(${target} PRIVATE -fno-plt)
  endif()
endfunction()

# Host calls stay undefined here: the host process provides them when it loads
# the module, as a real host does. A Windows DLL names the libraries that
# provide them instead, the platform's libmex.dll for the mex operations
# (listed first, so that they bind there) and libmx.dll for the rest; its C++
# runtime is linked in, as the host process has none of ours. It exports only
# what is marked for export.
function(velqo_module_exports target)
  if(WIN32)
    target_link_libraries(${target} PRIVATE velqomex velqomx)
    target_link_options(${target} PRIVATE -static)
  else()
    set_target_properties(${target} PROPERTIES
      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/shell/velqoao.map)
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/shell/velqoao.map)
  endif()
endfunction()

# The checks on a built module, as tests named <prefix>_...: it exports only
# mexFunction, imports exactly the host operations listed in `imports`, and
# (ELF) needs no library beyond the runtimes.
function(velqo_module_checks target prefix imports)
  if(WIN32)
    add_test(NAME ${prefix}_exports_only_mexFunction
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
        -P ${PROJECT_SOURCE_DIR}/tests/check_exports_pe.cmake)
    add_test(NAME ${prefix}_imports_only_the_platforms_operations
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
        -DIMPORTS=${imports} -P ${PROJECT_SOURCE_DIR}/tests/check_imports_pe.cmake)
  else()
    add_test(NAME ${prefix}_exports_only_mexFunction
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DSANITIZED=${VELQO_SANITIZE}
        -P ${PROJECT_SOURCE_DIR}/tests/check_exports.cmake)
    add_test(NAME ${prefix}_needs_only_the_runtimes
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DSANITIZED=${VELQO_SANITIZE}
        -P ${PROJECT_SOURCE_DIR}/tests/check_needed.cmake)
    add_test(NAME ${prefix}_imports_only_the_listed_host_operations
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DSANITIZED=${VELQO_SANITIZE}
        -DIMPORTS=${imports} -P ${PROJECT_SOURCE_DIR}/tests/check_imports.cmake)
  endif()
endfunction()

# A block's module: the shell's objects and the block's folder (its *.cpp,
# which define the block's descriptor), with the one export and the checks on
# it. IMPORTS is the list of host operations it imports (default
# <folder>/imports.txt), TESTS the checks' name prefix (default the target).
function(velqo_block_module target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "IMPORTS;TESTS" "")
  if(NOT arg_IMPORTS)
    set(arg_IMPORTS ${folder}/imports.txt)
  endif()
  if(NOT arg_TESTS)
    set(arg_TESTS ${target})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  add_library(${target}_block OBJECT ${sources})
  velqo_module_objects(${target}_block)
  add_library(${target} MODULE $<TARGET_OBJECTS:velqo_shell> $<TARGET_OBJECTS:${target}_block>)
  target_link_libraries(${target} PRIVATE velqo_flags)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ${VELQO_MEX_SUFFIX})
  velqo_module_exports(${target})
  velqo_module_checks(${target} ${arg_TESTS} ${PROJECT_SOURCE_DIR}/${arg_IMPORTS})
endfunction()

