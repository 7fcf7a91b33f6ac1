# The sources of one backend of the platform layer (CV_PLATFORM_BACKEND: linux or windows):
# CV_OS_SOURCES, the platform layer's base (src/base: the file primitives and thread names
# core stands on, so built before it), and CV_APP_SOURCES, the program's own code over the
# rest of the platform layer. An interface's shared part is src/platform/<name>.cpp, its
# backends src/platform/<backend>/<name>.cpp (the base's src/base/<backend>/<name>.cpp).
if(CV_PLATFORM_BACKEND STREQUAL "linux")
  set(cv_other_backend windows)
elseif(CV_PLATFORM_BACKEND STREQUAL "windows")
  set(cv_other_backend linux)
else()
  message(FATAL_ERROR "no platform backend named '${CV_PLATFORM_BACKEND}'")
endif()

set(CV_OS_SOURCES
    ${CMAKE_SOURCE_DIR}/src/base/files.cpp
    ${CMAKE_SOURCE_DIR}/src/base/${CV_PLATFORM_BACKEND}/files.cpp
    ${CMAKE_SOURCE_DIR}/src/base/${CV_PLATFORM_BACKEND}/thread_name.cpp)

file(GLOB_RECURSE CV_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER CV_APP_SOURCES EXCLUDE REGEX "/src/(core|base|platform/${cv_other_backend})/|/src/main\\.cpp$")
list(REMOVE_ITEM CV_APP_SOURCES ${CV_OS_SOURCES})
