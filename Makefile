.PHONY: demo test check format asan valgrind

demo:
	Rscript tools/demo.R

test:
	Rscript tools/test.R

check:
	rm -rf vesk.Rcheck vesk_*.tar.gz
	R CMD build .
	_R_CHECK_SYSTEM_CLOCK_=FALSE _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE _R_SHLIB_STRIP_=true \
	  R_STRIP_SHARED_LIB="strip --strip-debug" R CMD check --as-cran --no-manual vesk_*.tar.gz

format:
	clang-format -i src/*.cpp src/*.h

# Memory checks of the whole test suite (see README, "Memory checks").
asan:
	tools/memcheck.sh asan

valgrind:
	tools/memcheck.sh valgrind
