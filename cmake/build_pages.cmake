# The page build as a step of the CMake build: npm run build in pages/, with the notice of the
# sidecar build the program is packed with. Its listing of every file it wrote goes to LOG and
# is shown only when the build fails.
#   cmake -DNPM=<npm> -DPAGES=<pages folder> -DFFMPEG_DIR=<sidecar build> -DLOG=<file> -P build_pages.cmake
set(ENV{CORVANTIS_FFMPEG_DIR} "${FFMPEG_DIR}")
execute_process(COMMAND "${NPM}" run --silent build WORKING_DIRECTORY "${PAGES}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(WRITE "${LOG}" "${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the page build (npm run build in ${PAGES}) failed (${status}):\n${out}")
endif()
if(NOT EXISTS "${PAGES}/dist/index.html")
  message(FATAL_ERROR "the page build (npm run build in ${PAGES}) made no dist/index.html:\n${out}")
endif()
