# Fails when a module source (host/, shell/, block/) includes a header of
# platform/ or tools/: the module is built against the host API alone.
file(GLOB_RECURSE sources ${SOURCE}/host/*.h ${SOURCE}/host/*.cpp ${SOURCE}/shell/*.h
  ${SOURCE}/shell/*.cpp ${SOURCE}/block/*.h ${SOURCE}/block/*.cpp)
set(found "")
foreach(file IN LISTS sources)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](platform|tools)/")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${file}: ${line}")
  endforeach()
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no module sources under ${SOURCE}")
endif()
if(found)
  message(FATAL_ERROR "module sources include the stand-in or velqo-host:${found}")
endif()
