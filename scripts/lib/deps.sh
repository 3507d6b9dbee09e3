# SPDX-License-Identifier: MIT
# Shared set-up for the project's scripts: installs what a fresh Debian
# machine lacks. Source it, then call ensure_packages with
# "test-command:package" pairs; a pair whose test fails gets its package.

_apt_updated=0

# have_header PATH: true when /usr/include/PATH exists.
have_header() { [ -e "/usr/include/$1" ]; }

# ensure_packages CHECK:PACKAGE ...; CHECK is a command run with eval.
ensure_packages() {
  local missing=() pair check pkg
  for pair in "$@"; do
    check=${pair%%:*}
    pkg=${pair#*:}
    eval "$check" >/dev/null 2>&1 || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  if [ $_apt_updated -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
    _apt_updated=1
  fi
  echo "Installing: ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Debian's python3 has its headers (the module is built and tested with it).
have_python_headers() {
  /usr/bin/python3 -c 'import os, sysconfig; exit(not os.path.exists(sysconfig.get_paths()["include"] + "/Python.h"))'
}

# The packages every build and test run needs (cairo and the monospaced font
# draw PDF labels; poppler-utils checks them in the tests; libxml2 reads the
# label templates of glabels-data; expat is the other XML parser a template
# reader may use; mypy checks the Python stubs; setuptools, wheel and venv
# serve the install test's `pip install .`).
ensure_build_deps() {
  ensure_packages \
    "command -v cmake:cmake" \
    "command -v g++:g++" \
    "command -v make:make" \
    "have_header gtest/gtest.h:libgtest-dev" \
    "have_header gmock/gmock.h:libgmock-dev" \
    "have_header ncursesw/ncurses.h:libncurses-dev" \
    "command -v tmux:tmux" \
    "have_header cairo/cairo.h:libcairo2-dev" \
    "have_header libxml2/libxml/parser.h:libxml2-dev" \
    "have_header expat.h:libexpat1-dev" \
    "[ -d /usr/share/libglabels-3.0/templates ]:glabels-data" \
    "[ -e /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ]:fonts-dejavu-core" \
    "command -v pdftotext:poppler-utils" \
    "command -v fc-match:fontconfig" \
    "have_header pybind11/pybind11.h:pybind11-dev" \
    "have_python_headers:python3-dev" \
    "/usr/bin/python3 -c 'import mypy.stubtest':mypy" \
    "/usr/bin/python3 -c 'import setuptools':python3-setuptools" \
    "/usr/bin/python3 -c 'import wheel':python3-wheel" \
    "dpkg -s python3-venv:python3-venv" \
    "command -v pkg-config:pkg-config"
}

# clang and its libFuzzer runtime, for ./scripts/fuzz.
have_libfuzzer() { ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a; }
ensure_fuzz_deps() {
  ensure_packages \
    "command -v clang++:clang" \
    "have_libfuzzer:libclang-rt-14-dev"
}
