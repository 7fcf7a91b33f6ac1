# The page build shared by build_pages.cmake and pack_pages.cmake. Every build folder of the
# tree builds into the one pages/dist, each under LOCK, and notes in a stamp the list of inputs
# the build was made from (INPUTS: the sidecar's folder, then one file a line). A build made
# from the same list, none of the files changed since, is what this folder would build.
# Expects NPM, PAGES, FFMPEG_DIR, INPUTS and LOG; call it holding LOCK.
set(cv_page_stamp "${PAGES}/node_modules/.corvantis-pages-built")

# Sets OUT to TRUE when pages/dist is the build of this folder's inputs.
function(cv_page_build_is_current out)
  set(current FALSE)
  file(READ "${INPUTS}" inputs)
  if(EXISTS "${cv_page_stamp}" AND EXISTS "${PAGES}/dist/index.html")
    file(READ "${cv_page_stamp}" built)
    if(built STREQUAL inputs)
      set(current TRUE)
      file(STRINGS "${INPUTS}" files)
      list(POP_FRONT files)
      foreach(input IN LISTS files)
        # True too when either is missing, or both have the same time.
        if("${input}" IS_NEWER_THAN "${cv_page_stamp}")
          set(current FALSE)
          break()
        endif()
      endforeach()
    endif()
  endif()
  set(${out} ${current} PARENT_SCOPE)
endfunction()

# Runs npm run build in pages/ with this folder's sidecar, then stamps the build with its
# inputs. Its listing of every file it wrote goes to LOG and is shown only when it fails.
function(cv_page_build_run)
  file(READ "${INPUTS}" inputs)
  file(REMOVE "${cv_page_stamp}")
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
  file(WRITE "${cv_page_stamp}" "${inputs}")
endfunction()
