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

# The units the Windows run below compiles and links for real: they need no library that Debian
# has no Windows build of (libcurl, OpenSSL, libsodium, Brotli, GTK or WebView2). They are
# checked there, so the compile-only check leaves them out instead of compiling them twice.
set(cv_windows_run_units
    src/base/files.cpp
    src/base/windows/files.cpp
    src/base/windows/thread_name.cpp
    src/core/clock.cpp
    src/core/fatal.cpp
    src/core/path_text.cpp
    src/core/runtime.cpp
    src/core/sync.cpp
    src/core/time.cpp
    src/core/utf8.cpp
    src/core/wake_signal.cpp
    src/platform/child_run.cpp
    src/platform/windows/captured_run.cpp
    src/platform/windows/child_process.cpp
    src/platform/windows/environment.cpp
    src/platform/windows/host.cpp
    src/platform/windows/sockets.cpp)
list(TRANSFORM cv_windows_run_units PREPEND ${CMAKE_SOURCE_DIR}/)
set(cv_windows_check_sources ${CV_OS_SOURCES} ${cv_core_sources} ${CV_APP_SOURCES} src/main.cpp)
list(REMOVE_ITEM cv_windows_check_sources ${cv_windows_run_units})

add_library(cv_windows_check OBJECT ${cv_windows_check_sources})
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

# The Windows run: those units linked with the tests that ask the same of the Linux backend
# (the file primitives, child processes, sockets, the runtime), and GoogleTest built from
# Debian's sources, into one program that scripts/test runs under Wine.
set(cv_gtest_root /usr/src/googletest/googletest)
if(NOT EXISTS ${cv_gtest_root}/src/gtest-all.cc)
  message(FATAL_ERROR "no GoogleTest sources in ${cv_gtest_root} (scripts/setup installs googletest)")
endif()
add_library(cv_windows_gtest STATIC ${cv_gtest_root}/src/gtest-all.cc ${cv_gtest_root}/src/gtest_main.cc)
target_include_directories(cv_windows_gtest PRIVATE ${cv_gtest_root})
target_include_directories(cv_windows_gtest SYSTEM PUBLIC ${cv_gtest_root}/include)

set(cv_windows_run_tests
    tests/base/files_test.cpp
    tests/core/clock_test.cpp
    tests/core/path_text_test.cpp
    tests/core/sync_test.cpp
    tests/core/time_test.cpp
    tests/platform/child_process_test.cpp
    tests/platform/host_test.cpp
    tests/platform/sockets_test.cpp)
add_executable(cv_windows_tests ${cv_windows_run_units} ${cv_windows_run_tests})
target_include_directories(cv_windows_tests PRIVATE src tests ${CMAKE_BINARY_DIR}/generated)
target_include_directories(cv_windows_tests SYSTEM PRIVATE src/platform/windows/stand-ins ${cv_windows_include})
# {fmt} as headers only: Debian has no Windows build of its library.
target_compile_definitions(cv_windows_tests PRIVATE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX UNICODE _UNICODE
                           BOOST_ASIO_NO_DEPRECATED USE_OS_TZDB=0 CORVANTIS_AUTOMATION=0 FMT_HEADER_ONLY)
target_compile_options(cv_windows_tests PRIVATE -O1)
# Linked whole, so the program needs none of mingw-w64's own libraries beside it under Wine.
target_link_options(cv_windows_tests PRIVATE -static)
target_link_libraries(cv_windows_tests PRIVATE cv_windows_gtest ws2_32 mswsock shell32)
set_target_properties(cv_windows_tests PROPERTIES OUTPUT_NAME windows-tests UNITY_BUILD OFF)

# The child-process tests start this beside themselves.
add_executable(cv_windows_child_helper tests/platform/child_helper.cpp)
target_link_options(cv_windows_child_helper PRIVATE -static)
target_link_libraries(cv_windows_child_helper PRIVATE shell32)
set_target_properties(cv_windows_child_helper PROPERTIES OUTPUT_NAME child-helper)
add_dependencies(cv_windows_tests cv_windows_child_helper)
