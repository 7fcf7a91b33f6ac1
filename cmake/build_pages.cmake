# The page build as a step of the CMake build: npm run build in pages/, with the notice of the
# sidecar build the program is packed with (page_build.cmake). A build another folder made from
# the same inputs is kept.
#   cmake -DNPM=<npm> -DPAGES=<pages folder> -DFFMPEG_DIR=<sidecar build> -DINPUTS=<list of inputs>
#         -DLOCK=<lock file> -DLOG=<file> -P build_pages.cmake
file(LOCK "${LOCK}" GUARD PROCESS TIMEOUT 900)
include("${CMAKE_CURRENT_LIST_DIR}/page_build.cmake")
cv_page_build_is_current(current)
if(current)
  file(WRITE "${LOG}" "kept the page build made from the same inputs\n")
  return()
endif()
cv_page_build_run()
