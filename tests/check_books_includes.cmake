# Fails when a source outside platform/mx/ includes the books' inside
# (platform/mx/host_state.h): everyone else asks the books through books.h.
# The source folders only: a build folder below the source holds thousands of files.
set(sources "")
foreach(folder host shell block platform tools tests fuzz bench)
  file(GLOB_RECURSE found_here ${SOURCE}/${folder}/*.h ${SOURCE}/${folder}/*.cpp)
  list(APPEND sources ${found_here})
endforeach()
list(FILTER sources EXCLUDE REGEX "^${SOURCE}/platform/mx/")
set(found "")
foreach(file IN LISTS sources)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]platform/mx/host_state\\.h")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${file}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "sources outside libvelqomx include its books' inside:${found}")
endif()
