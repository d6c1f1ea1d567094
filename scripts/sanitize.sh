#!/usr/bin/env bash
# Builds korvane with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the test suites under them; fails on any sanitizer report.
#
#   scripts/sanitize.sh          the whole Python suite and the native suite
#   scripts/sanitize.sh --quick  a representative subset of the Python suite
#                                (every function, hostile input, threads,
#                                processes) and the native suite
#
# The sanitized extension and GoogleTest suite are built in build/sanitize (one
# build directory, so that the native library, whose FFT takes minutes to
# compile with the sanitizers, is compiled once); the normal build in
# build/<wheel tag> and the module installed in .venv are left alone. The
# Python suite imports the sanitized extension through PYTHONPATH, with the
# sanitizer runtimes preloaded into the (uninstrumented) interpreter.
set -euo pipefail
cd "$(dirname "$0")/.."

QUICK=0
case "${1:-}" in
    "") ;;
    --quick) QUICK=1 ;;
    *) echo "usage: scripts/sanitize.sh [--quick]" >&2; exit 2 ;;
esac

VENV=.venv
PY="$PWD/$VENV/bin/python"
BUILD=build/sanitize
FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"

[ -x "$PY" ] || bash scripts/dev.sh setup
if ! dpkg -s libgtest-dev >/dev/null 2>&1; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev >/dev/null
fi

start=$SECONDS

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS="$FLAGS" -DKORVANE_BUILD_MODULE=ON -DKORVANE_BUILD_TESTS=ON \
      -DPython_EXECUTABLE="$PY" -Dnanobind_DIR="$("$PY" -m nanobind --cmake_dir)" >/dev/null
cmake --build "$BUILD" -j2
echo "sanitized build ready after $((SECONDS - start)) s"

# Native suite: leak detection stays on.
ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$BUILD" --output-on-failure -j2
echo "native suite clean after $((SECONDS - start)) s"

# Python suite. The interpreter itself is not instrumented and keeps memory
# until exit on purpose, so leak detection would only report the interpreter:
# it is off here. allocator_may_return_null lets NumPy's own failed
# allocations raise MemoryError as they do without the sanitizer. Output is
# captured at the sys level only, so that a report, which the runtime writes
# to file descriptor 2 just before it ends the process, reaches the log; a
# report in a subprocess that a test started ends that subprocess with a
# failure status, which the test sees.
LOG="$PWD/$BUILD/python-suite.log"
sanitized() {
    env LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
        ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:allocator_may_return_null=1" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        KORVANE_SANITIZED=1 PYTHONPATH="$PWD/$BUILD${PYTHONPATH:+:$PYTHONPATH}" "$@"
}
sanitized "$PY" -c "import _korvane, sys; sys.exit(not _korvane.__file__.startswith('$PWD/$BUILD/'))" || {
    echo "the sanitized _korvane is not the one imported" >&2
    exit 1
}
selection=(tests)
if [ "$QUICK" = 1 ]; then
    selection=()
    for f in tests/test_module.py tests/test_wrappers.py tests/test_hostile_arguments.py \
             tests/test_stress.py tests/test_processes.py tests/test_selfjoin*.py \
             tests/test_abjoin*.py; do
        [ -e "$f" ] && selection+=("$f")
    done
fi
# Tests that lower RLIMIT_AS cannot run here: AddressSanitizer reserves
# terabytes of address space for its shadow memory, and it ends the process
# where a failed allocation would throw std::bad_alloc.
not_under_asan="not exhausted_memory and not memory_exhaustion"
status=0
sanitized "$PY" -m pytest -q -p no:cacheprovider --capture=sys -k "$not_under_asan" \
    "${selection[@]}" 2>&1 \
    | tee "$LOG" || status=$?
if grep -qE "runtime error:|ERROR: (Address|Leak)Sanitizer|SUMMARY: (Address|UndefinedBehavior)Sanitizer" "$LOG"; then
    echo "sanitizer reports in $LOG" >&2
    status=1
fi
echo "sanitizer run finished after $((SECONDS - start)) s with status $status"
exit "$status"
