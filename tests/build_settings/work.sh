# What every script here starts with, sourced with the script's own arguments (CMAKE
# SOURCE_DIR): cmake and src, a work folder removed at the end, and the failure flag the script
# exits with.
cmake=${1:?cmake}
src=${2:?source dir}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
