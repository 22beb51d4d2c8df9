# Shared by tools/demo.R, tools/test.R and tools/memcheck.R: makes sure a writable library exists,
# installs the packages vesk needs that are missing, builds and installs vesk from this checkout,
# and runs the test suite against the installed package.

vesk_root <- function() {
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  script <- if (length(file_arg)) sub("^--file=", "", file_arg[1]) else "tools/setup.R"
  normalizePath(file.path(dirname(script), ".."))
}

writable_library <- function() {
  for (lib in .libPaths()) if (file.access(lib, 2) == 0) return(lib)
  lib <- Sys.getenv("R_LIBS_USER")
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
  lib
}

install_missing <- function(packages, lib) {
  missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing) == 0) return(invisible())
  if (identical(unname(getOption("repos")["CRAN"]), "@CRAN@")) {
    chooseCRANmirror(graphics = FALSE, ind = 1)
  }
  message("Installing ", paste(missing, collapse = ", "))
  install.packages(missing, lib = lib, quiet = TRUE)
  still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still)) stop("could not install: ", paste(still, collapse = ", "), call. = FALSE)
}

install_vesk <- function(root, lib) {
  r <- file.path(R.home("bin"), "R")
  log <- tempfile("vesk-install-", fileext = ".log")
  status <- system2(r, c("CMD", "INSTALL", "--preclean", "--no-multiarch",
                         paste0("--library=", shQuote(lib)), shQuote(root)),
                    stdout = log, stderr = log)
  if (status != 0) {
    writeLines(readLines(log))
    stop("building vesk failed", call. = FALSE)
  }
  unlink(log)
}

setup_vesk <- function(packages = c("Rcpp", "RcppArmadillo")) {
  root <- vesk_root()
  lib <- writable_library()
  install_missing(packages, lib)
  install_vesk(root, lib)
  root
}

# Runs tests/testthat against the installed vesk, prints "N passed, N failed" and returns the
# number of failed expectations and errors.
run_test_suite <- function(root) {
  results <- testthat::test_dir(file.path(root, "tests", "testthat"), package = "vesk",
                                load_package = "installed", stop_on_failure = FALSE,
                                reporter = testthat::ProgressReporter$new(show_praise = FALSE))
  counts <- as.data.frame(results)
  failed <- sum(counts$failed) + sum(counts$error)
  passed <- sum(counts$nb) - sum(counts$failed) - sum(counts$skipped)
  cat(sprintf("%d passed, %d failed\n", passed, failed))
  failed
}
