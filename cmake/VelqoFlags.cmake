# The project's own compile and link flags, as interface targets that every
# target of ours links: dependencies built from source (GoogleTest) keep theirs.

# Warnings, and errors in the project's own builds (./test, ./run and the
# scripts turn VELQO_WERROR on); a user's build with another compiler still builds.
add_library(velqo_warnings INTERFACE)
target_compile_options(velqo_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${VELQO_WERROR}>:-Werror>)
# GCC 12 at -O2 and above warns of overlapping copies in std::string's
# operator+ that cannot happen (its bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(velqo_warnings INTERFACE -Wno-restrict)
endif()
if(WIN32)
  # The Windows headers without min/max macros and without what nobody uses.
  target_compile_definitions(velqo_warnings INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

# GCC's undefined group leaves out a real converted to an integer it cannot
# hold, which x86-64 happens to give the expected bits for.
set(VELQO_SANITIZERS address,undefined,float-cast-overflow)
add_library(velqo_sanitizers INTERFACE)
# With VELQO_FUZZ the module and the host are sanitized too, so that the
# fuzzer checks the code it drives through mexFunction.
if(VELQO_SANITIZE OR VELQO_FUZZ)
  target_compile_options(velqo_sanitizers INTERFACE -fsanitize=${VELQO_SANITIZERS}
    -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(velqo_sanitizers INTERFACE -fsanitize=${VELQO_SANITIZERS})
endif()
# The module and the host too: the writer thread calls into the report's writers.
if(VELQO_TSAN)
  target_compile_options(velqo_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(velqo_sanitizers INTERFACE -fsanitize=thread)
endif()

add_library(velqo_flags INTERFACE)
target_link_libraries(velqo_flags INTERFACE velqo_warnings velqo_sanitizers)
target_include_directories(velqo_flags INTERFACE ${PROJECT_SOURCE_DIR})
