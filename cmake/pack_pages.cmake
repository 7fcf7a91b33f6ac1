# Packs pages/dist under the page build's lock (see page_build.cmake), so the packing never
# reads a page build another build folder is writing. Another folder of the tree with other
# inputs (another sidecar, whose notice the About screen shows) may have built pages/dist over
# this folder's build without this folder's build step seeing a change: the packing builds the
# pages again first whenever the build's stamp is not this folder's inputs.
#   cmake -DPACK=<pack_pages> -DDIST=<pages/dist> -DOUT=<folder> -DLOCK=<lock file>
#         -DNPM=<npm> -DPAGES=<pages folder> -DFFMPEG_DIR=<sidecar build> -DINPUTS=<list of inputs>
#         -DLOG=<file> -P pack_pages.cmake
file(LOCK "${LOCK}" GUARD PROCESS TIMEOUT 900)
include("${CMAKE_CURRENT_LIST_DIR}/page_build.cmake")
cv_page_build_is_current(current)
if(NOT current)
  cv_page_build_run()
endif()
execute_process(COMMAND "${PACK}" "${DIST}" "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packing the pages (${PACK} ${DIST}) failed (${status})")
endif()
