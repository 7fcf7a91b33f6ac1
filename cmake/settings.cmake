# Settings of the build. The default development build points every service at the local
# fake; a release build sets the real values on the command line or in a preset.
# Where the local fake answers; each default below follows it, so a second checkout can run
# its window tests beside the first on another port (-DCORVANTIS_DEV_HOST=127.0.0.1:18543).
set(CORVANTIS_DEV_HOST "127.0.0.1:18443" CACHE STRING "Host and port of the local fake services the development build uses")
set(CORVANTIS_TOKEN_PREFIX "sv1_" CACHE STRING "Prefix the organiser's services put at the start of their tokens")
set(CORVANTIS_SVO_HOST "${CORVANTIS_DEV_HOST}" CACHE STRING "Account and sign-in service host")
set(CORVANTIS_GF_HOST "${CORVANTIS_DEV_HOST}" CACHE STRING "Grand Final service host")
set(CORVANTIS_UPDATE_HOST "${CORVANTIS_DEV_HOST}" CACHE STRING "Update feed host")
set(CORVANTIS_UPDATE_PUBKEY "" CACHE STRING "Base64 minisign public key the update packages are checked against")
set(CORVANTIS_GOOGLE_CLIENT_ID "" CACHE STRING "Google sign-in client id")
set(CORVANTIS_GOOGLE_CLIENT_SECRET "" CACHE STRING "Google sign-in client secret")
# Google's OAuth 2.0 endpoints and its ID-token issuer (the bare host name; "https://" + it is
# accepted too). The development build points them at the local fake.
set(CORVANTIS_GOOGLE_AUTH_URL "https://${CORVANTIS_DEV_HOST}/o/oauth2/v2/auth" CACHE STRING "Google's OAuth 2.0 authorization endpoint")
set(CORVANTIS_GOOGLE_TOKEN_URL "https://${CORVANTIS_DEV_HOST}/token" CACHE STRING "Google's OAuth 2.0 token endpoint")
set(CORVANTIS_GOOGLE_ISSUER "${CORVANTIS_DEV_HOST}" CACHE STRING "Google's ID-token issuer, as a host name")
# The portal host of each olympiad brand.
set(CORVANTIS_PORTAL_HOST_BREVOLT "${CORVANTIS_DEV_HOST}" CACHE STRING "Portal host of the brevolt olympiad")
set(CORVANTIS_PORTAL_HOST_CASKENE "${CORVANTIS_DEV_HOST}" CACHE STRING "Portal host of the caskene olympiad")
set(CORVANTIS_PORTAL_HOST_DOVRANI "${CORVANTIS_DEV_HOST}" CACHE STRING "Portal host of the dovrani olympiad")
set(CORVANTIS_PORTAL_HOST_ESTRELIA "${CORVANTIS_DEV_HOST}" CACHE STRING "Portal host of the estrelia olympiad")
set(CORVANTIS_PORTAL_HOST_FONMARRA "${CORVANTIS_DEV_HOST}" CACHE STRING "Portal host of the fonmarra olympiad")
# The object-storage domain that group-challenge download addresses must lie under (the
# domain itself or a name under it, over https). A release sets the storage provider's public
# domain ("amazonaws.com"); the development build accepts the local fake.
set(CORVANTIS_STORAGE_DOMAIN "127.0.0.1" CACHE STRING "Object-storage domain of group-challenge downloads")
# Whether this is a release: any build type but the development presets' Debug and Fast (in any
# case) is one, whatever its name, so an optimised or packaging build (Release, MinSizeRel,
# "release", the None that Debian's packaging passes) can never carry the local fake's settings.
# A configure with no build type at all (the Windows compile check) builds nothing to hand out
# and keeps the development settings. A multi-config generator (Ninja Multi-Config) ignores the
# build type and makes every configuration it lists from the one set of settings, so there it is
# a release when any of those configurations is.
get_property(cv_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(cv_multi_config)
  set(cv_build_types ${CMAKE_CONFIGURATION_TYPES})
else()
  set(cv_build_types "${CMAKE_BUILD_TYPE}")
endif()
set(CV_RELEASE OFF)
set(cv_release_types "")
foreach(type IN LISTS cv_build_types)
  string(TOLOWER "${type}" cv_build_type)
  if(NOT (cv_build_type STREQUAL "" OR cv_build_type STREQUAL "debug" OR cv_build_type STREQUAL "fast"))
    set(CV_RELEASE ON)
    list(APPEND cv_release_types "${type}")
  endif()
endforeach()
# What a refusal adds when the release is a configuration of a multi-config generator: the
# build type given beside it plays no part there.
set(cv_release_note "")
if(cv_multi_config AND CV_RELEASE)
  list(JOIN cv_release_types ", " cv_named)
  string(CONCAT cv_release_note "\n(this generator makes ${cv_named} from these settings, whatever the build type; "
                "a development build gives -DCMAKE_CONFIGURATION_TYPES=Debug)")
endif()

# Stops the configure when the development-only setting `setting` is on in a release; `why`
# follows "<setting> is for " in the message.
function(cv_refuse_in_release setting why)
  if(${setting} AND CV_RELEASE)
    message(FATAL_ERROR "${setting} is for ${why}" "${cv_release_note}")
  endif()
endfunction()

# A test build lets WebDriver drive every window, evaluates scripts in the exam window, offers
# the synthetic camera and arms the crash points: a student's copy driven so would be no locked
# exam window at all.
cv_refuse_in_release(CORVANTIS_AUTOMATION "test builds only; a release cannot be driven from outside")

# A sanitizer build is a test build: it ends the program at the first finding (the undefined
# behaviour checks do not recover), in the middle of an exam, and its runtime takes its options
# from the environment.
cv_refuse_in_release(CORVANTIS_SANITIZE "test builds only; a release must not stop at a sanitizer's finding")

# A certificate authority (PEM file) trusted besides the system store, for a development build
# pointed at the local fake services (which write theirs with --ca-out). Empty in a release.
set(CORVANTIS_TEST_CA_FILE "" CACHE FILEPATH "Extra certificate authority for the local fake services (development only)")
cv_refuse_in_release(CORVANTIS_TEST_CA_FILE "development builds only; a release trusts the system store alone")

# A development run (--dev-pages) loads every page from the pages' dev server on this computer,
# under a policy that lets the page open the server's live-reload socket: a student's copy must
# offer neither, so a release has no such switch and no such address.
cv_refuse_in_release(CORVANTIS_DEV_PAGES "development builds only; a release serves its packaged pages alone")
set(CV_DEV_PAGES_ADDRESS "")
if(CORVANTIS_DEV_PAGES)
  set(CV_DEV_PAGES_ADDRESS "http://localhost:1420/")
endif()

# A release build (the release preset, or any build type CV_RELEASE names) talks to the organiser's real
# services only: a student's copy that signs in, uploads or checks downloads against this
# computer's own loopback address would lose what the student does. Every setting whose default
# follows the local fake must be given; one still at its fake default, or naming a loopback
# host, stops the configure and is named in the message.
set(CV_SERVICE_SETTINGS
    CORVANTIS_SVO_HOST CORVANTIS_GF_HOST CORVANTIS_UPDATE_HOST
    CORVANTIS_GOOGLE_AUTH_URL CORVANTIS_GOOGLE_TOKEN_URL CORVANTIS_GOOGLE_ISSUER
    CORVANTIS_PORTAL_HOST_BREVOLT CORVANTIS_PORTAL_HOST_CASKENE CORVANTIS_PORTAL_HOST_DOVRANI
    CORVANTIS_PORTAL_HOST_ESTRELIA CORVANTIS_PORTAL_HOST_FONMARRA CORVANTIS_STORAGE_DOMAIN)
if(CV_RELEASE)
  set(cv_fake_settings "")
  foreach(setting IN LISTS CV_SERVICE_SETTINGS)
    set(value "${${setting}}")
    # The host and port: a scheme and a path are dropped.
    string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://" "" host "${value}")
    string(REGEX REPLACE "/.*$" "" host "${host}")
    string(TOLOWER "${host}" host)
    set(at_fake -1)
    if(NOT CORVANTIS_DEV_HOST STREQUAL "")
      string(FIND "${value}" "${CORVANTIS_DEV_HOST}" at_fake)
    endif()
    if(host STREQUAL "" OR at_fake GREATER -1
       OR host MATCHES "^127\\.[0-9.]+(:[0-9]*)?$"
       OR host MATCHES "^(.+\\.)?localhost\\.?(:[0-9]*)?$"
       OR host MATCHES "^(\\[::1\\]|::1)(:[0-9]*)?$"
       OR host MATCHES "^\\[::ffff:127\\."
       OR host MATCHES "^0\\.0\\.0\\.0(:[0-9]*)?$")
      list(APPEND cv_fake_settings ${setting})
    endif()
  endforeach()
  if(cv_fake_settings)
    list(JOIN cv_fake_settings "\n  " cv_named)
    message(FATAL_ERROR "A release build needs the organiser's real services, and these settings still point at "
                        "the local fake services (or at this computer):\n  ${cv_named}\n"
                        "Give each on the command line (-D<SETTING>=<value>), as cmake/settings.cmake describes them."
                        "${cv_release_note}")
  endif()
endif()

# The build's number, after the product version (project(VERSION)) in the version text the
# client sends and shows ("1.6.8+1").
set(CORVANTIS_BUILD_NUMBER "1" CACHE STRING "The build's number, after the product version in the version text")
if(NOT CORVANTIS_BUILD_NUMBER MATCHES "^[0-9]+$")
  message(FATAL_ERROR "CORVANTIS_BUILD_NUMBER must be digits, not \"${CORVANTIS_BUILD_NUMBER}\"")
endif()
