# Node.js for the front-end build and for the tests and benchmarks that run
# scripts. The toolchain needs Node 20 or newer (Debian 12's own is 18): the
# project's own copy in .tools/node, which scripts/setup.sh installs when the
# system's is older, comes first, then the first new enough `node` on PATH.
#   WENDRAL_NODE          that program (NOTFOUND when there is none)
#   WENDRAL_NODE_BIN_DIR  a folder holding only `node`, put first on PATH for
#                         every test and for the front-end build, so scripts
#                         and npm that ask for `node` get this one
set(WENDRAL_NODE_MIN 20)

function(wendral_node_new_enough result candidate)
  execute_process(COMMAND "${candidate}" -p "process.versions.node.split('.')[0]"
    OUTPUT_VARIABLE major RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET TIMEOUT 20)
  if(NOT rc EQUAL 0 OR NOT major MATCHES "^[0-9]+$" OR major LESS WENDRAL_NODE_MIN)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

find_program(WENDRAL_NODE NAMES node
  HINTS ${PROJECT_SOURCE_DIR}/.tools/node/node_modules/.bin
  VALIDATOR wendral_node_new_enough
  DOC "Node.js ${WENDRAL_NODE_MIN} or newer")

set(WENDRAL_NODE_BIN_DIR "")
if(WENDRAL_NODE)
  set(WENDRAL_NODE_BIN_DIR ${PROJECT_BINARY_DIR}/node-bin)
  file(MAKE_DIRECTORY ${WENDRAL_NODE_BIN_DIR})
  file(CREATE_LINK ${WENDRAL_NODE} ${WENDRAL_NODE_BIN_DIR}/node SYMBOLIC)
  message(STATUS "Node.js for the front end and script tests: ${WENDRAL_NODE}")
else()
  message(WARNING "No Node.js ${WENDRAL_NODE_MIN} or newer (run scripts/setup.sh): the front end is packed as a placeholder page and the script tests are left out")
endif()
