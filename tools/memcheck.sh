#!/usr/bin/env bash
# Memory checks of the whole test suite, against a build of vesk made from a copy of this checkout
# into a private library (nothing in the checkout changes).
#   tools/memcheck.sh asan      vesk built with AddressSanitizer and UndefinedBehaviorSanitizer; R
#                               is not instrumented, so the runtimes are preloaded when it starts.
#   tools/memcheck.sh valgrind  R run under valgrind's memcheck, vesk built as usual (with -g).
# Exits non-zero when the checker reports an error or a test fails.
set -eu
mode=${1:-}
case "$mode" in
  asan | valgrind) ;;
  *)
    echo "usage: tools/memcheck.sh asan|valgrind" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib" "$work/vesk"
tar --exclude=.git --exclude='src/*.o' --exclude='src/*.so' -cf - . | tar -C "$work/vesk" -xf -

install_flags=()
if [ "$mode" = asan ]; then
  # The flags reach R CMD INSTALL through a private Makevars file. The load test of R CMD INSTALL
  # would run without the runtimes, so it is skipped.
  # The null check stays recoverable only so that tools/ubsan.supp can exempt Armadillo's
  # references into empty storage; halt_on_error below still stops at any other report.
  sanitize="-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer"
  sanitize="$sanitize -fno-sanitize-recover=undefined,float-cast-overflow -fsanitize-recover=null"
  {
    echo "CXX = g++ -std=gnu++14 $sanitize"
    for std in 11 14 17 20; do
      echo "CXX$std = g++ $sanitize"
      echo "CXX${std}FLAGS = -g -O1 -D_GLIBCXX_ASSERTIONS"
    done
    echo "CXXFLAGS = -g -O1 -D_GLIBCXX_ASSERTIONS"
  } >"$work/Makevars"
  export R_MAKEVARS_USER="$work/Makevars"
  install_flags=(--no-test-load)
fi
R CMD INSTALL --no-multiarch "${install_flags[@]}" --library="$work/lib" "$work/vesk" \
  >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
unset R_MAKEVARS_USER
# The suite's interrupt test then signals later and checks only that its calls end by the
# interrupt, so that an interrupted call's unwinding runs under the checker too.
export VESK_MEMCHECK=1

if [ "$mode" = asan ]; then
  # A build that silently lost the flags would pass without checking anything.
  if ! nm -D "$work/lib/vesk/libs/vesk.so" | grep -q __asan_init; then
    echo "vesk.so was built without AddressSanitizer" >&2
    exit 1
  fi
  # R leaks by design, so leak detection is off. A test asks for more memory than exists; the
  # sanitizer's allocator must then fail as malloc does instead of ending the process.
  export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$work/vesk/tools/ubsan.supp
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
    R_LIBS="$work/lib" Rscript "$work/vesk/tools/memcheck.R"
else
  status=0
  R_LIBS="$work/lib" R -d valgrind \
    --debugger-args="--tool=memcheck --error-exitcode=42 --log-file=$work/valgrind.log" \
    --vanilla -f "$work/vesk/tools/memcheck.R" || status=$?
  if [ "$status" -ne 0 ]; then cat "$work/valgrind.log"; fi
  grep "ERROR SUMMARY" "$work/valgrind.log"
  exit "$status"
fi
