#!/usr/bin/env bash
# Stand-in for the Unreal Automation Tool of a sample engine root: checks
# what a BuildPlugin run needs (a readable plug-in descriptor, an Android
# NDK in NDK_ROOT and NDKROOT, a package directory) and writes a small
# package, as the real tool would after a successful build.
set -uo pipefail

plugin="" package="" command="" rocket=0
for arg in "$@"; do
  case "$arg" in
    BuildPlugin) command=BuildPlugin ;;
    -Plugin=*) plugin=${arg#-Plugin=} ;;
    -Package=*) package=${arg#-Package=} ;;
    -Rocket) rocket=1 ;;
  esac
done
engine=$(cd "$(dirname "$0")/../../.." && pwd)
echo "Running AutomationTool (stand-in) from $engine"
echo "Parsing command line: $*"
# Every run leaves its command line behind, so that a test can tell whether
# (and on what) the build check ran.
printf '%s\n' "$*" >>"$engine/RunUAT.runs"

fail() {
  echo "ERROR: $1" >&2
  echo "BUILD FAILED"
  exit 1
}
[[ $command == BuildPlugin ]] || fail "No command given; expected BuildPlugin."
[[ $rocket == 1 ]] || fail "BuildPlugin of a Marketplace plug-in needs -Rocket."
[[ -n $plugin && -f $plugin ]] || fail "Plug-in descriptor '$plugin' not found."
[[ -n $package ]] || fail "No -Package directory given."
[[ -n ${NDK_ROOT:-} && -d $NDK_ROOT ]] || fail "NDK_ROOT '${NDK_ROOT:-}' is not a directory."
[[ ${NDKROOT:-} == "$NDK_ROOT" ]] || fail "NDKROOT and NDK_ROOT differ."
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$plugin" 2>/dev/null ||
  fail "Plug-in descriptor '$plugin' is not valid JSON."

name=$(basename "$plugin" .uplugin)
root=$(dirname "$plugin")
echo "Building plugin $name for Win64, Linux and Android (NDK $NDK_ROOT)"
for module in "$root"/Source/*/; do
  [[ -d $module ]] || continue
  count=$(find "$module" -name '*.cpp' | wc -l)
  echo "  Compiling $(basename "$module"): $count source file(s)"
done
mkdir -p "$package/Binaries/Win64" "$package/Binaries/Linux" "$package/Binaries/Android" || fail "Cannot write '$package'."
cp "$plugin" "$package/"
printf 'built by the stand-in\n' >"$package/Binaries/Win64/UnrealEditor-$name.dll"
printf 'built by the stand-in\n' >"$package/Binaries/Linux/libUnrealEditor-$name.so"
printf 'built by the stand-in\n' >"$package/Binaries/Android/lib$name.so"
echo "BUILD SUCCESSFUL"
