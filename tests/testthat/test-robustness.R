# Every entry point against arguments of every wrong kind, size and content: a well-formed result or
# an R error, never a crash, a warning or a changed argument.

entry_point_names <- function() names(robust_kinds)

test_that("generated arguments give a well-formed result or an R error and change nothing", {
  peak_before <- peak_memory_mb()
  for (name in entry_point_names()) {
    if (!entry_point_available(name)) next
    cases <- with_seed(20240607 + match(name, entry_point_names()), robust_cases(name, 300))
    problems <- character(0)
    for (args in cases) {
      found <- robust_call(name, args)
      if (length(found)) {
        problems <- c(problems, paste0(paste(found, collapse = "; "), " <- ", describe_args(args)))
      }
    }
    expect(length(problems) == 0,
           sprintf("%s: %d of %d calls went wrong, e.g.\n%s", name, length(problems),
                   length(cases), paste(head(problems, 5), collapse = "\n")))
  }
  # Small arguments never make a call take gigabytes, not even a neighbour count near 2^31 that
  # the call must refuse.
  peak_after <- peak_memory_mb()
  if (!is.na(peak_before)) expect_lt(peak_after - peak_before, 1024)
})
