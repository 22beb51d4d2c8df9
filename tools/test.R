# Runs vesk's test suite: installs what is missing (every package that DESCRIPTION imports, links
# to or suggests), builds and installs vesk from this checkout when the installed build is missing
# or stale, runs tests/testthat and ends with the line "N passed, N failed".
# Exits with status 1 when any expectation fails or a test errors.
local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(file_arg)) dirname(sub("^--file=", "", file_arg[1])) else "tools"
  source(file.path(here, "setup.R"), local = TRUE)
  root <- setup_vesk(c("Imports", "LinkingTo", "Suggests"))
  if (run_test_suite(root) > 0) quit(status = 1)
})
