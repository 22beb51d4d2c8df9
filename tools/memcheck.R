# Runs the test suite against a vesk already installed in R_LIBS, without building anything: the
# memory checks (tools/memcheck.sh) install their own build first and run this under the checker.
# Exits with status 1 when any expectation fails or a test errors.
local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(file_arg)) dirname(sub("^--file=", "", file_arg[1])) else "tools"
  source(file.path(here, "setup.R"), local = TRUE)
  if (run_test_suite(normalizePath(file.path(here, ".."))) > 0) quit(status = 1)
})
