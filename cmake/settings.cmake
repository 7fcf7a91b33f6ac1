# Settings of the build. The default development build points every service at the local
# fake; a release build sets the real values on the command line or in a preset.
set(CORVANTIS_TOKEN_PREFIX "sv1_" CACHE STRING "Prefix the organiser's services put at the start of their tokens")
set(CORVANTIS_SVO_HOST "127.0.0.1:18443" CACHE STRING "Account and sign-in service host")
set(CORVANTIS_GF_HOST "127.0.0.1:18443" CACHE STRING "Grand Final service host")
set(CORVANTIS_UPDATE_HOST "127.0.0.1:18443" CACHE STRING "Update feed host")
set(CORVANTIS_UPDATE_PUBKEY "" CACHE STRING "Base64 minisign public key the update packages are checked against")
set(CORVANTIS_GOOGLE_CLIENT_ID "" CACHE STRING "Google sign-in client id")
set(CORVANTIS_GOOGLE_CLIENT_SECRET "" CACHE STRING "Google sign-in client secret")
