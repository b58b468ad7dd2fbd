# The front-end packing step against stand-in npm programs: a build that
# fails, or succeeds without a document, fails the step and leaves no stamp
# (so the next build runs it again); one that writes its document stamps.
#   cmake -DPACK_SCRIPT=... -DWORK=... -P pack_front_end_tests.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/web")
file(WRITE "${WORK}/web/index.html" "<script type=\"module\" src=\"/src/main.tsx\"></script>\n")

# name | the stand-in's shell line (its arguments: run build -- --outDir DIR --emptyOutDir, DIR is $5;
# no semicolons: they split the list) | ok?
set(cases
  "fails|exit 3|NO"
  "writes-nothing|mkdir -p \"$5\" && exit 0|NO"
  "builds|mkdir -p \"$5\" && echo built > \"$5/index.html\"|YES")
set(failures 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 body)
  list(GET parts 2 ok)
  set(npm "${WORK}/npm-${name}")
  file(WRITE "${npm}" "#!/bin/sh\n${body}\n")
  file(CHMOD "${npm}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(out "${WORK}/dist-${name}")
  set(stamp "${WORK}/${name}.stamp")
  file(TOUCH "${stamp}")  # a stamp from an earlier good build
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DMODE=web -DOUT_DIR=${out} -DWEB_DIR=${WORK}/web -DNPM=${npm}
            -DSTAMP=${stamp} -P "${PACK_SCRIPT}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(what "")
  if(ok)
    if(NOT rc EQUAL 0)
      set(what "failed (${rc}): ${stderr}")
    elseif(NOT EXISTS "${stamp}")
      set(what "left no stamp")
    elseif(NOT EXISTS "${out}/index.html")
      set(what "left no document")
    endif()
  else()
    if(rc EQUAL 0)
      set(what "succeeded")
    elseif(EXISTS "${stamp}")
      set(what "kept the stamp")
    elseif(NOT stderr MATCHES "the front-end build failed")
      set(what "failed without saying why: ${stderr}")
    elseif(EXISTS "${out}/assets/placeholder.js")
      set(what "packed the placeholder page")
    endif()
  endif()
  if(what)
    message(SEND_ERROR "${name}: ${what}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
message(STATUS "all cases passed")
