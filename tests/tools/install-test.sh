#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a host against it the way
# a host's own build would: through pkg-config, with only the public header.
# Under a sanitizer the host is built with the same compiler and sanitizer flags
# (a sanitized library needs its runtime in the program that loads it first):
# the build passes them as $2 (compiler) and $3 (flags).
set -euo pipefail
build_dir=$1
host_cxx=${2:-c++}
read -r -a host_flags <<<"${3:-}"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
cat >"$prefix/host.cpp" <<'CPP'
#include <QV_BackEnd.h>
#include <cstdio>
#include <string>
int main(int argc, char** argv) {
    QV_BackEnd::MProgram program;
    std::string path = argv[1];
    if (argc < 2 || !program.Load(std::u16string(path.begin(), path.end()), u"Demo.xml")) return 1;
    std::u16string name = program.GetName();
    std::printf("%s\n", std::string(name.begin(), name.end()).c_str());
    program.Dispose();
    return 0;
}
CPP
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
"$host_cxx" -std=c++20 ${host_flags[@]+"${host_flags[@]}"} "$prefix/host.cpp" -o "$prefix/host" \
    $(pkg-config --cflags --libs corvel_backend) \
    -Wl,-rpath,"$prefix/lib"
name=$("$prefix/host" "$prefix/share/corvel/demo/Demo.xml")
[ "$name" = "Demo" ] || { echo "the installed host read '$name'"; exit 1; }
"$prefix/bin/corvel" --help >/dev/null
echo "installed and built a host in $prefix"
