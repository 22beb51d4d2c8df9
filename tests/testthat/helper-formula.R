# A data frame for the formula interface: a response `size`, classes `group` and the curves as a
# matrix column `shape`; unless `missing = FALSE`, the response of row 3 and one point of the curve
# of row 8 are missing.
formula_frame <- function(n = 30, missing = TRUE) {
  fixture <- smooth_curves(n = n, p = 40)
  frame <- data.frame(size = fixture$y,
                      group = factor(rep(c("a", "b", "c"), length.out = n)))
  frame$shape <- I(fixture$curves)
  if (missing) {
    frame$size[3] <- NA
    frame$shape[8, 5] <- NA
  }
  frame
}
