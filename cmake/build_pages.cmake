# The page build as a step of the CMake build: npm run build in pages/, with the notice of the
# sidecar build the program is packed with. Its listing of every file it wrote goes to LOG and
# is shown only when the build fails.
#   cmake -DNPM=<npm> -DPAGES=<pages folder> -DFFMPEG_DIR=<sidecar build> -DINPUTS=<list of inputs>
#         -DLOCK=<lock file> -DLOG=<file> -P build_pages.cmake
# Every build folder of the tree builds into the one pages/dist, each under LOCK. A build made
# from the same list of inputs (INPUTS: the sidecar's folder, then one file a line), none of them
# changed since, is kept: it is what this folder would build.
file(LOCK "${LOCK}" GUARD PROCESS TIMEOUT 900)
set(made_from "${PAGES}/node_modules/.corvantis-pages-built")
file(READ "${INPUTS}" inputs)
set(current FALSE)
if(EXISTS "${made_from}" AND EXISTS "${PAGES}/dist/index.html")
  file(READ "${made_from}" built)
  if(built STREQUAL inputs)
    set(current TRUE)
    file(STRINGS "${INPUTS}" files)
    list(POP_FRONT files)
    foreach(input IN LISTS files)
      # True too when either is missing, or both have the same time.
      if("${input}" IS_NEWER_THAN "${made_from}")
        set(current FALSE)
        break()
      endif()
    endforeach()
  endif()
endif()
if(current)
  file(WRITE "${LOG}" "kept the page build made from the same inputs\n")
  return()
endif()

file(REMOVE "${made_from}")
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
file(WRITE "${made_from}" "${inputs}")
