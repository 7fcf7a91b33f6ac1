# Packs pages/dist under the page build's lock (see build_pages.cmake), so the packing never
# reads a page build another build folder is writing.
#   cmake -DPACK=<pack_pages> -DDIST=<pages/dist> -DOUT=<folder> -DLOCK=<lock file> -P pack_pages.cmake
file(LOCK "${LOCK}" GUARD PROCESS TIMEOUT 900)
execute_process(COMMAND "${PACK}" "${DIST}" "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packing the pages (${PACK} ${DIST}) failed (${status})")
endif()
