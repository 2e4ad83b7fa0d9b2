#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the example host against
# it the way a host's own build would: through pkg-config alone, with only the
# public header. The host then plays the installed demo without LD_LIBRARY_PATH,
# and everything the library and the sound libraries say reaches its sink, not
# its stderr. Under a sanitizer the host is built with the same compiler and
# sanitizer flags (a sanitized library needs its runtime in the program that
# loads it first): the build passes them as $2 (compiler) and $3 (flags);
# $4 is the source tree.
set -euo pipefail
build_dir=$1
host_cxx=${2:-c++}
host_flags=${3:-}
source_dir=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
lib=$(ls "$prefix"/lib*/libcorvel_backend.so.1)
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libcorvel_backend.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }

cp -r "$source_dir/examples/host" "$prefix/host-src"
PKG_CONFIG_PATH=$(dirname "$lib")/pkgconfig make -s -C "$prefix/host-src" CXX="$host_cxx" \
    CXXFLAGS="-O2 -Wall -Wextra $host_flags" >/dev/null
host=$prefix/host-src/host
readelf -d "$host" | grep -q 'NEEDED.*\[libcorvel_backend.so.1\]' ||
    { echo "the host does not need libcorvel_backend.so.1"; exit 1; }

# A sanitizer reports into files of its own: the host's stderr stays the host's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$prefix/sanitizer"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$prefix/sanitizer"
out=$(env -u LD_LIBRARY_PATH "$host" "$prefix/share/corvel/demo/Demo.xml" 2>"$prefix/stderr") || {
    echo "the host failed:"; echo "$out"; cat "$prefix/stderr" "$prefix"/sanitizer* 2>/dev/null
    exit 1
}
if [ -s "$prefix/stderr" ]; then
    echo "the host's stderr got:"; cat "$prefix/stderr"; exit 1
fi
line=$(grep '^Demo: section ' <<<"$out") || { echo "no report from the host:"; echo "$out"; exit 1; }
case $line in
    *"section Free Running"*) echo "the song did not start: $line"; exit 1 ;;
esac
"$prefix/bin/corvel" --help >/dev/null
echo "installed, built the example host against $prefix and played: $line"
