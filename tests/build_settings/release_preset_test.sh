#!/usr/bin/env bash
# The release preset configured in a folder of its own: without the real services' settings it
# stops and names exactly the settings still at the local fake's defaults (or at this computer);
# with every one given it goes past that check. Configure only.
#
#   release_preset_test.sh CMAKE SOURCE_DIR
set -uo pipefail

cmake=${1:?cmake}
src=${2:?source dir}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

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

# A release offers no development run: asking for one stops the configure, and without it the
# build has no development address to load pages from.
"$cmake" -S "$src" --preset release -B "$work/dev_pages" "${every[@]}" -DCORVANTIS_DEV_PAGES=ON \
  >"$work/dev_pages.out" 2>&1
status=$?
if [ $status -eq 0 ] || ! grep -q 'CORVANTIS_DEV_PAGES is for development builds only' "$work/dev_pages.out"; then
  echo "FAIL dev_pages_refused: the configure went on (status $status)"
  sed 's/^/  | /' "$work/dev_pages.out" | tail -n 30
  failed=1
else
  echo "ok   dev_pages_refused"
fi
header=$work/every_setting_given/generated/config/build_settings.hpp
if grep -qx 'inline constexpr std::string_view dev_pages_address = "";' "$header"; then
  echo "ok   no_dev_pages_address"
else
  echo "FAIL no_dev_pages_address: $(grep dev_pages_address "$header" || echo "no such line in $header")"
  failed=1
fi

exit $failed
