# Unity builds: each target compiles its sources in batches of a few files, one compiler run
# a batch. A sanitizer build spends most of its time instantiating and emitting the same
# library templates (Boost.Asio's coroutines, nlohmann::json, {fmt}, GoogleTest) once in every
# file; a batch does that once for all its files, which makes a cold build several times
# cheaper. CORVANTIS_UNITY=OFF compiles every file on its own, which is quicker when one file
# changes again and again.
option(CORVANTIS_UNITY "Compile each target's sources in batches (a cold build is several times faster)" ON)
set(CMAKE_UNITY_BUILD ${CORVANTIS_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
# In a batch every source file is an included file, so GCC takes a command row's lambda (a
# type of the file's own) for a header's and warns that the bridge's templates use it; in a
# source file that is as meant.
if(CORVANTIS_UNITY)
  add_compile_options(-Wno-subobject-linkage)
endif()

# Files that stay out of the batches: each gives a file-local name (in an anonymous namespace)
# that a file batched before it gives too. A new clash shows as a "redefinition" error in a
# Unity/unity_N_cxx.cxx; rename the file-local name, or list the file here.
set(cv_unity_alone
    src/account/local_report.cpp
    src/docs/grand_final_documents.cpp
    src/docs/viewer.cpp
    src/exam/time_window.cpp
    src/exam/files/outbox.cpp
    src/exam/files/survey_marker.cpp
    src/exam/log/telemetry_upload.cpp
    src/net/error_codes.cpp
    src/net/google.cpp
    src/platform/camera_listing.cpp
    src/platform/linux/child_process.cpp
    src/platform/linux/environment.cpp
    src/platform/windows/child_process.cpp
    src/record/recorder/recorder_commands.cpp
    src/settings/settings_window.cpp)
# The tests batch whole: a test file alone would instantiate and emit its fixture's code (the
# fake services, the engine, GoogleTest's matchers) once more. A clash there is a name to
# rename, or to move into the folder's fixture when the files mean the same thing by it.
set(cv_unity_alone_tests)
list(TRANSFORM cv_unity_alone PREPEND ${CMAKE_SOURCE_DIR}/)
set_source_files_properties(${cv_unity_alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The test programs are made in tests/, whose files' properties are its own: called once it is added.
function(cv_unity_alone_in_tests)
  if(NOT cv_unity_alone_tests)
    return()
  endif()
  list(TRANSFORM cv_unity_alone_tests PREPEND ${CMAKE_SOURCE_DIR}/tests/)
  set_source_files_properties(${cv_unity_alone_tests} DIRECTORY ${CMAKE_SOURCE_DIR}/tests
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
