# Produces the folder that the asset table packs.
#   MODE=web:         npm run build into OUT_DIR; a failed build fails (no stamp,
#                     so the next build tries again), never a placeholder page
#   MODE=placeholder: the real document with the placeholder entry module
# Arguments: MODE, OUT_DIR, WEB_DIR, PLACEHOLDER_DIR, NPM, NODE_BIN_DIR, STAMP
# NODE_BIN_DIR goes first on PATH, so npm and the build tools it starts run
# on the Node.js the configuration chose (20 or newer), not an older system one.
cmake_minimum_required(VERSION 3.25)

function(make_placeholder)
  file(REMOVE_RECURSE "${OUT_DIR}")
  file(MAKE_DIRECTORY "${OUT_DIR}/assets")
  file(READ "${WEB_DIR}/index.html" doc)
  string(FIND "${doc}" "\"/src/main.tsx\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "web/index.html does not load /src/main.tsx")
  endif()
  string(REPLACE "\"/src/main.tsx\"" "\"/assets/placeholder.js\"" doc "${doc}")
  file(WRITE "${OUT_DIR}/index.html" "${doc}")
  file(COPY "${PLACEHOLDER_DIR}/placeholder.js" DESTINATION "${OUT_DIR}/assets")
endfunction()

if(MODE STREQUAL "web")
  if(NODE_BIN_DIR)
    set(ENV{PATH} "${NODE_BIN_DIR}:$ENV{PATH}")
  endif()
  execute_process(
    COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir
    WORKING_DIRECTORY "${WEB_DIR}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${OUT_DIR}/index.html")
    if(STAMP)
      file(REMOVE "${STAMP}")
    endif()
    message(FATAL_ERROR "the front-end build failed (npm run build in ${WEB_DIR}: ${rc}). "
      "Mend it, or configure with -DWENDRAL_WEB=OFF for the placeholder page.")
  endif()
else()
  make_placeholder()
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
