# Shared by tools/demo.R, tools/test.R and tools/memcheck.R: makes sure a writable library exists,
# installs the packages vesk needs that are missing, builds and installs vesk from this checkout when
# its sources differ from the installed build, and runs the test suite against the installed package.

vesk_root <- function() {
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  script <- if (length(file_arg)) sub("^--file=", "", file_arg[1]) else "tools/setup.R"
  normalizePath(file.path(dirname(script), ".."))
}

# The library vesk is installed into and loaded from, first in .libPaths() so that no other copy of
# vesk hides it: VESK_LIB when set, else the first writable library, else R_LIBS_USER.
vesk_library <- function() {
  lib <- Sys.getenv("VESK_LIB")
  if (!nzchar(lib)) {
    writable <- .libPaths()[file.access(.libPaths(), 2) == 0]
    lib <- if (length(writable)) writable[1] else Sys.getenv("R_LIBS_USER")
  }
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  lib <- normalizePath(lib)
  .libPaths(c(lib, .libPaths()))
  lib
}

# Whether a package is installed, read from the libraries without loading it: a check that loaded
# it (and its imports) would keep older versions of those imports loaded in this session while the
# install puts newer ones beside them, and the packages that need the newer ones would then fail to
# load until R restarts.
is_installed <- function(package) nzchar(system.file(package = package))

# Installs what is missing. `optional` packages serve only tests that skip without them: one that
# cannot be installed is reported, and the run goes on.
install_missing <- function(packages, lib, optional = character()) {
  missing <- packages[!vapply(packages, is_installed, logical(1))]
  if (length(missing) == 0) return(invisible())
  if (identical(unname(getOption("repos")["CRAN"]), "@CRAN@")) {
    chooseCRANmirror(graphics = FALSE, ind = 1)
  }
  message("Installing ", paste(missing, collapse = ", "))
  install.packages(missing, lib = lib, quiet = TRUE)
  still <- missing[!vapply(missing, is_installed, logical(1))]
  skipped <- intersect(still, optional)
  if (length(skipped)) {
    message("could not install ", paste(skipped, collapse = ", "),
            "; the tests that need them are skipped")
  }
  still <- setdiff(still, optional)
  if (length(still)) stop("could not install: ", paste(still, collapse = ", "), call. = FALSE)
}

# The suggested packages that only some tests use, each test skipping without it.
optional_packages <- c("caret", "parsnip")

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

# One md5 for the files a build of vesk is made from (their paths and contents) and the R that
# builds it. Installing vesk stores it in the installed package, under digest_name.
source_digest <- function(root) {
  owd <- setwd(root)
  on.exit(setwd(owd))
  files <- c("DESCRIPTION", "NAMESPACE",
             list.files(c("R", "data", "inst", "man"), recursive = TRUE, full.names = TRUE),
             list.files("src", pattern = "[.](cpp|h)$|^Makevars", full.names = TRUE))
  files <- sort(files[file.exists(files)], method = "radix")
  listing <- tempfile("vesk-sources-")
  on.exit(unlink(listing), add = TRUE)
  writeLines(c(R.version.string, paste(files, unname(tools::md5sum(files)))), listing)
  unname(tools::md5sum(listing))
}

digest_name <- "source-digest"

# The packages that DESCRIPTION names in `fields`, without versions and without R's own base
# packages, which are always there.
declared_packages <- function(root, fields) {
  description <- read.dcf(file.path(root, "DESCRIPTION"), fields = fields)
  entries <- unlist(strsplit(description[!is.na(description)], ","))
  names <- trimws(sub("\\(.*", "", entries))
  base <- rownames(installed.packages(priority = "base"))
  setdiff(names[nzchar(names)], c("R", base))
}

installed_digest <- function(lib) {
  path <- file.path(lib, "vesk", digest_name)
  if (!file.exists(file.path(lib, "vesk", "DESCRIPTION")) || !file.exists(path)) return("")
  readLines(path, warn = FALSE)[1]
}

# Builds vesk only when it is missing from the library or was built from other sources. The digest
# is taken before the build, so sources edited during it leave a stale digest and the next run
# builds again.
setup_vesk <- function(fields = c("Imports", "LinkingTo")) {
  root <- vesk_root()
  lib <- vesk_library()
  install_missing(declared_packages(root, fields), lib, optional_packages)
  digest <- source_digest(root)
  if (!identical(installed_digest(lib), digest)) {
    message("Building vesk from ", root, " into ", lib)
    install_vesk(root, lib)
    writeLines(digest, file.path(lib, "vesk", digest_name))
  }
  root
}

# Runs tests/testthat against the installed vesk, prints "N passed, N failed" and returns the
# number of failed expectations and errors.
run_test_suite <- function(root) {
  # the whole suite, the tests that start worker processes included
  if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
  results <- testthat::test_dir(file.path(root, "tests", "testthat"), package = "vesk",
                                load_package = "installed", stop_on_failure = FALSE,
                                reporter = testthat::ProgressReporter$new(show_praise = FALSE))
  counts <- as.data.frame(results)
  failed <- sum(counts$failed) + sum(counts$error)
  passed <- sum(counts$nb) - sum(counts$failed) - sum(counts$skipped)
  cat(sprintf("%d passed, %d failed\n", passed, failed))
  failed
}
