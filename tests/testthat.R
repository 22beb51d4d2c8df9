library(testthat)
library(vesk)

test_check("vesk")
