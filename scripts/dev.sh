#!/usr/bin/env bash
# Sets up the development environment (.venv) and builds korvane into it, then
#   demo  runs the demo on the embedded example series
#   test  runs every test: the Python suite and the native GoogleTest suite
#         (both run; the command fails at the end if either failed)
#   lint  checks the style: ruff (lint and format), mypy, clang-format
#   sanitize [--quick]  runs the suites under ASan and UBSan (scripts/sanitize.sh)
#   setup only sets up
set -euo pipefail
cd "$(dirname "$0")/.."

VENV=.venv
PY="$VENV/bin/python"
# The Python tree that ruff checks and formats.
PYTHON_TREE=(python tests benchmarks scripts)

setup() {
    [ -x "$PY" ] || python3 -m venv "$VENV"
    "$PY" -m pip install --quiet --disable-pip-version-check -r requirements-dev.txt
    # No build isolation: the pinned build tools above are used, and the build
    # directory (build/<wheel tag>) is reused between runs.
    "$PY" -m pip install --quiet --disable-pip-version-check --no-build-isolation --no-deps .
}

# Each step stops at its first failure (&&): these functions are called
# where `set -e` does not apply.
native_tests() {
    if ! dpkg -s libgtest-dev >/dev/null 2>&1; then
        apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev >/dev/null ||
        return 1
    fi
    cmake -S . -B build/native-tests -G Ninja -DKORVANE_BUILD_MODULE=OFF \
          -DKORVANE_BUILD_TESTS=ON -DPython_EXECUTABLE="$PWD/$PY" >/dev/null &&
    cmake --build build/native-tests &&
    ctest --test-dir build/native-tests --output-on-failure
}

# Runs both suites and fails at the end if either failed.
all_tests() {
    local failed=()
    "$PY" -m pytest -q "$@" || failed+=("Python")
    native_tests || failed+=("native")
    if [ ${#failed[@]} -gt 0 ]; then
        echo "dev.sh test: FAILED: ${failed[*]} suite" >&2
        return 1
    fi
    echo "dev.sh test: both suites passed"
}

mypy_checks() {
    # As the typing tests run it: strict, on the installed package (which
    # carries the generated stubs of the native modules) and on the typed
    # usage example, from outside the source tree.
    local python="$PWD/$PY" example="$PWD/tests/typing/typed_usage.py" scratch status=0
    scratch=$(mktemp -d)
    (cd "$scratch" && "$python" -m mypy --strict --cache-dir cache -p korvane &&
        "$python" -m mypy --strict --cache-dir cache "$example") || status=1
    rm -rf "$scratch"
    return $status
}

cxx_format_check() {
    if [ ! -f .clang-format ]; then
        echo "lint: no .clang-format at the root; the C++ formatting is not checked" >&2
        return 0
    fi
    git ls-files -z 'src/*.cpp' 'src/*.h' 'src/*.hpp' 'tests/native/*.cpp' 'tests/native/*.h' |
        xargs -0 "$VENV/bin/clang-format" --dry-run --Werror --style=file
}

# Runs every check and fails at the end if any failed.
lint() {
    local failed=()
    "$PY" -m ruff check "${PYTHON_TREE[@]}" || failed+=("ruff check")
    "$PY" -m ruff format --check "${PYTHON_TREE[@]}" || failed+=("ruff format")
    mypy_checks || failed+=("mypy")
    cxx_format_check || failed+=("clang-format")
    if [ ${#failed[@]} -gt 0 ]; then
        echo "dev.sh lint: FAILED: ${failed[*]}" >&2
        return 1
    fi
    echo "dev.sh lint: clean"
}

case "${1:-}" in
    setup) setup ;;
    demo) setup; "$PY" -m korvane demo "${@:2}" ;;
    test) setup; all_tests "${@:2}" ;;
    lint) setup; lint ;;
    sanitize) setup; bash scripts/sanitize.sh "${@:2}" ;;
    *) echo "usage: scripts/dev.sh setup|demo|test|lint|sanitize" >&2; exit 2 ;;
esac
