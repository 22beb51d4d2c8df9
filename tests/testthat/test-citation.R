# The citation that citation("vesk") gives.

test_that("the citation cites the package itself", {
  entries <- utils::citation("vesk")
  types <- vapply(unclass(entries), function(entry) attr(entry, "bibtype"), character(1))
  expect_identical(unique(types), "Manual")
  expect_match(format(entries, style = "text"), "vesk: Nonparametric Kernel Methods", fixed = TRUE)
})
