#!/usr/bin/env bash
# The release preset configured in a folder of its own: without the real services' settings it
# stops and names exactly the settings still at the local fake's defaults (or at this computer);
# with every one given it goes past that check. Configure only.
#
#   release_preset_test.sh CMAKE SOURCE_DIR
set -uo pipefail

source "$(dirname "$0")/work.sh"

# The settings a release must give, with a real-looking value for each.
declare -A real=(
  [CORVANTIS_SVO_HOST]=accounts.olympiad.example
  [CORVANTIS_GF_HOST]=final.olympiad.example
  [CORVANTIS_UPDATE_HOST]=updates.olympiad.example
  [CORVANTIS_GOOGLE_AUTH_URL]=https://accounts.google.example/o/oauth2/v2/auth
  [CORVANTIS_GOOGLE_TOKEN_URL]=https://oauth2.google.example/token
  [CORVANTIS_GOOGLE_ISSUER]=accounts.google.example
  [CORVANTIS_PORTAL_HOST_BREVOLT]=brevolt.example
  [CORVANTIS_PORTAL_HOST_CASKENE]=caskene.example
  [CORVANTIS_PORTAL_HOST_DOVRANI]=dovrani.example
  [CORVANTIS_PORTAL_HOST_ESTRELIA]=estrelia.example
  [CORVANTIS_PORTAL_HOST_FONMARRA]=fonmarra.example
  [CORVANTIS_STORAGE_DOMAIN]=storage.example
)
all_names=$(printf '%s\n' "${!real[@]}" | sort)

# case NAME EXPECTED_NAMES [-DSETTING=VALUE...]: configures, then compares the settings the
# message names (one per line, sorted; empty: no such message) with EXPECTED_NAMES.
case_() {
  local name=$1 expected=$2
  shift 2
  local out=$work/$name.out
  "$cmake" -S "$src" --preset release -B "$work/$name" "$@" >"$out" 2>&1
  local status=$?
  local named
  named=$(sed -n '/A release build needs the organiser/,/Give each on the command line/p' "$out" |
          grep -o 'CORVANTIS_[A-Z_]*' | sort -u)
  if [ "$named" != "$expected" ]; then
    echo "FAIL $name: the message named"
    echo "${named:-(nothing)}" | sed 's/^/    /'
    echo "  instead of"
    echo "${expected:-(nothing)}" | sed 's/^/    /'
    sed 's/^/  | /' "$out" | tail -n 30
    failed=1
    return
  fi
  if [ -n "$expected" ] && [ $status -eq 0 ]; then
    echo "FAIL $name: the configure succeeded"
    failed=1
    return
  fi
  echo "ok   $name"
}

given() {  # -D arguments for every setting but the named ones
  local skip=" $* " n
  for n in "${!real[@]}"; do
    [[ "$skip" == *" $n "* ]] || printf '%s\n' "-D$n=${real[$n]}"
  done
}

case_ nothing_given "$all_names"

mapfile -t some < <(given CORVANTIS_STORAGE_DOMAIN CORVANTIS_GF_HOST CORVANTIS_PORTAL_HOST_DOVRANI \
                          CORVANTIS_GOOGLE_TOKEN_URL CORVANTIS_UPDATE_HOST CORVANTIS_SVO_HOST)
case_ fake_or_loopback_values "$(printf '%s\n' CORVANTIS_GF_HOST CORVANTIS_GOOGLE_TOKEN_URL CORVANTIS_PORTAL_HOST_DOVRANI \
                                    CORVANTIS_STORAGE_DOMAIN CORVANTIS_SVO_HOST CORVANTIS_UPDATE_HOST | sort)" \
  "${some[@]}" -DCORVANTIS_GF_HOST=localhost:8443 -DCORVANTIS_PORTAL_HOST_DOVRANI='[::1]:443' \
  -DCORVANTIS_GOOGLE_TOKEN_URL=https://127.0.0.2/token -DCORVANTIS_UPDATE_HOST=127.0.0.1:18443 \
  -DCORVANTIS_SVO_HOST=

mapfile -t every < <(given)
case_ every_setting_given "" "${every[@]}"

# refused NAME MESSAGE [-DSETTING=VALUE...]: the configure stops with MESSAGE.
refused() {
  local name=$1 message=$2
  shift 2
  "$cmake" -S "$src" --preset release -B "$work/$name" "$@" >"$work/$name.out" 2>&1
  local status=$?
  if [ $status -eq 0 ] || ! grep -qF "$message" "$work/$name.out"; then
    echo "FAIL $name: the configure went on (status $status)"
    sed 's/^/  | /' "$work/$name.out" | tail -n 30
    failed=1
  else
    echo "ok   $name"
  fi
}

# A release offers no development run, trusts no test authority and cannot be driven from
# outside: asking for any stops the configure, and without them the build has no development
# address to load pages from.
dev_pages='CORVANTIS_DEV_PAGES is for development builds only'
test_ca='CORVANTIS_TEST_CA_FILE is for development builds only'
automation='CORVANTIS_AUTOMATION is for test builds only'
refused dev_pages_refused "$dev_pages" "${every[@]}" -DCORVANTIS_DEV_PAGES=ON
refused test_ca_refused "$test_ca" "${every[@]}" -DCORVANTIS_TEST_CA_FILE="$work/ca.pem"
refused automation_refused "$automation" "${every[@]}" -DCORVANTIS_AUTOMATION=ON
refused sanitize_refused 'CORVANTIS_SANITIZE is for test builds only' "${every[@]}" -DCORVANTIS_SANITIZE=ON

# Every build type but the development presets' Debug and Fast is a release, in any case:
# the other optimised ones, and the None that Debian's packaging passes.
for type in Release release RELEASE MinSizeRel minsizerel None none; do
  case_ "defaults_$type" "$all_names" -DCMAKE_BUILD_TYPE="$type"
  refused "test_ca_refused_$type" "$test_ca" "${every[@]}" -DCMAKE_BUILD_TYPE="$type" -DCORVANTIS_TEST_CA_FILE="$work/ca.pem"
  refused "dev_pages_refused_$type" "$dev_pages" "${every[@]}" -DCMAKE_BUILD_TYPE="$type" -DCORVANTIS_DEV_PAGES=ON
done

# A multi-config generator makes each configuration it lists (Release among them by default)
# from the one set of settings, whatever build type is given beside it: a release again.
multi=(-G "Ninja Multi-Config")
for type in "" Debug; do
  tag=multi_config_${type:-no_build_type}
  case_ "${tag}_defaults" "$all_names" "${multi[@]}" -DCMAKE_BUILD_TYPE="$type"
  refused "${tag}_test_ca_refused" "$test_ca" "${multi[@]}" "${every[@]}" -DCMAKE_BUILD_TYPE="$type" \
    -DCORVANTIS_TEST_CA_FILE="$work/ca.pem"
  refused "${tag}_dev_pages_refused" "$dev_pages" "${multi[@]}" "${every[@]}" -DCMAKE_BUILD_TYPE="$type" \
    -DCORVANTIS_DEV_PAGES=ON
  refused "${tag}_automation_refused" "$automation" "${multi[@]}" "${every[@]}" -DCMAKE_BUILD_TYPE="$type" \
    -DCORVANTIS_AUTOMATION=ON
done

# The configurations named on the command line, in whatever case, with a development one among
# them or not.
for types in "Debug;Release" release MINSIZEREL RelWithDebInfo; do
  refused "multi_config_${types/;/_}_automation_refused" "$automation" "${multi[@]}" "${every[@]}" \
    "-DCMAKE_CONFIGURATION_TYPES=$types" -DCORVANTIS_AUTOMATION=ON
done

# configured NAME [-DSETTING=VALUE...]: the configure goes through.
configured() {
  local name=$1
  shift
  "$cmake" -S "$src" --preset release -B "$work/$name" "$@" >"$work/$name.out" 2>&1
  local status=$?
  if [ $status -ne 0 ]; then
    echo "FAIL $name: the configure stopped (status $status)"
    sed 's/^/  | /' "$work/$name.out" | tail -n 30
    failed=1
  else
    echo "ok   $name"
  fi
}
# A configure without a build type (the Windows compile check's) builds nothing to hand out and
# keeps the development defaults; so does a multi-config one that makes development
# configurations only.
configured no_build_type -DCMAKE_BUILD_TYPE=
configured multi_config_development_only "${multi[@]}" -DCMAKE_BUILD_TYPE= "-DCMAKE_CONFIGURATION_TYPES=Debug;Fast" \
  -DCORVANTIS_DEV_PAGES=ON -DCORVANTIS_AUTOMATION=ON -DCORVANTIS_TEST_CA_FILE="$work/ca.pem"
header=$work/every_setting_given/generated/config/build_settings.hpp
if grep -qx 'inline constexpr std::string_view dev_pages_address = "";' "$header"; then
  echo "ok   no_dev_pages_address"
else
  echo "FAIL no_dev_pages_address: $(grep dev_pages_address "$header" || echo "no such line in $header")"
  failed=1
fi

exit $failed
