#!/usr/bin/env bash
# Installs the built library into a prefix of its own and builds the plain
# C99 application against the installed tree, as an application would:
# once with pkg-config --cflags --libs zelkaclient, once as a CMake project
# with find_package(ZelkaClient); runs both. Also checks the SONAME.
#
# Usage: install_test.sh BUILD_DIR APPLICATION.c LIBDIR C_COMPILER [FLAGS...]
# FLAGS are the build's own instrumentation flags (the sanitizers), which an
# application of an instrumented library needs as well.
set -euo pipefail
build=$1 application=$2 libdir=$3 cc=$4
shift 4
flags=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/zelkaclient-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log" ||
  { cat "$work/install.log"; exit 1; }

soname=$(objdump -p "$prefix/$libdir/libZelkaClient.so" | awk '$1 == "SONAME" { print $2 }')
if [[ ! $soname =~ ^libZelkaClient\.so\.[0-9]+$ ]]; then
  echo "install_test: SONAME is '$soname', not libZelkaClient.so.MAJOR"
  exit 1
fi
if [[ ! -e $prefix/$libdir/$soname ]]; then
  echo "install_test: $soname is not installed"
  exit 1
fi
echo "install_test: SONAME $soname"

# pkg-config, from the installed file alone.
pc=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" PKG_CONFIG_LIBDIR=/nonexistent \
     pkg-config --cflags --libs zelkaclient)
echo "install_test: pkg-config gives: $pc"
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c99 -pedantic -Werror "${flags[@]}" -o "$work/capi" "$application" $pc
LD_LIBRARY_PATH="$prefix/$libdir" "$work/capi"

# The CMake package.
mkdir "$work/app"
cp "$application" "$work/app/app.c"
# The application's own headers (the test's helpers) beside it.
for header in $(sed -n 's/^#include "\([^"/]*\.h\)"$/\1/p' "$application"); do
  if [[ -f $(dirname "$application")/$header ]]; then
    cp "$(dirname "$application")/$header" "$work/app/"
  fi
done
cat > "$work/app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(ZelkaClientApplication C)
find_package(ZelkaClient REQUIRED)
add_executable(app app.c)
set_target_properties(app PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(app PRIVATE ZelkaClient::ZelkaClient)
CMAKE
cmake -S "$work/app" -B "$work/app/build" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="${flags[*]}" \
      -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" > "$work/app.log" 2>&1 &&
  cmake --build "$work/app/build" >> "$work/app.log" 2>&1 ||
  { cat "$work/app.log"; exit 1; }
LD_LIBRARY_PATH="$prefix/$libdir" "$work/app/build/app"
echo "install_test: passed"
