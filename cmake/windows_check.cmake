# The Windows check: the core, the feature code and the Windows backend of the platform layer
# compiled for Windows with mingw-w64, without linking (Windows builds of the libraries are
# not in Debian). Only the mingw-w64 system headers, the libraries' own headers (the same on
# every system) and the stand-ins in src/platform/windows/stand-ins are seen, so a Linux
# system header cannot slip into the Windows side.
if(NOT WIN32)
  message(FATAL_ERROR "the Windows check is configured with the mingw-w64 tool chain (the windows-check preset)")
endif()

configure_file(cmake/build_settings.hpp.in ${CMAKE_BINARY_DIR}/generated/config/build_settings.hpp @ONLY)

# The host's library headers, one link each, gathered in a folder of their own: adding the
# host's /usr/include itself would bring its C library and Linux headers with it.
set(cv_library_headers boost nlohmann fmt date openssl sodium sodium.h qrencode.h brotli curl)
set(cv_windows_include ${CMAKE_BINARY_DIR}/windows-include)
file(REMOVE_RECURSE ${cv_windows_include})
file(MAKE_DIRECTORY ${cv_windows_include})
foreach(name IN LISTS cv_library_headers)
  set(found "")
  if(EXISTS /usr/include/${name})
    set(found /usr/include/${name})
  else()
    file(GLOB found LIST_DIRECTORIES true /usr/include/*-linux-gnu/${name})
    list(GET found 0 found)
  endif()
  if(NOT found)
    message(FATAL_ERROR "no ${name} among the host's headers (scripts/setup installs it)")
  endif()
  file(CREATE_LINK ${found} ${cv_windows_include}/${name} SYMBOLIC)
endforeach()

set(CV_PLATFORM_BACKEND windows)
include(cmake/platform_sources.cmake)
file(GLOB_RECURSE cv_core_sources CONFIGURE_DEPENDS src/core/*.cpp)

add_library(cv_windows_check OBJECT ${CV_OS_SOURCES} ${cv_core_sources} ${CV_APP_SOURCES} src/main.cpp)
target_include_directories(cv_windows_check PRIVATE src ${CMAKE_BINARY_DIR}/generated)
target_include_directories(cv_windows_check SYSTEM PRIVATE src/platform/windows/stand-ins ${cv_windows_include})
# Windows 10 is the oldest system the program supports; the C++ standard library's min and
# max stay usable beside windows.h. Time zones come from the tz database shipped with the
# program, as Windows has no system one the date library can read.
target_compile_definitions(cv_windows_check PRIVATE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX UNICODE _UNICODE
                           BOOST_ASIO_NO_DEPRECATED USE_OS_TZDB=0 CORVANTIS_AUTOMATION=0)
target_precompile_headers(cv_windows_check PRIVATE <boost/asio.hpp> <nlohmann/json.hpp>)
set_target_properties(cv_windows_check PROPERTIES CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/syntax-only.sh)

add_custom_target(windows-check ALL DEPENDS cv_windows_check)
