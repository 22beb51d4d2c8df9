.PHONY: demo test check format

demo:
	Rscript tools/demo.R

test:
	Rscript tools/test.R

check:
	rm -rf vesk.Rcheck vesk_*.tar.gz
	R CMD build .
	_R_CHECK_SYSTEM_CLOCK_=FALSE R CMD check --no-manual vesk_*.tar.gz

format:
	clang-format -i src/*.cpp src/*.h
