# What completing incomplete curves costs in accuracy on tecator: the test mean squared error of
# fat (second-derivative semimetric, knn_global, the usual 160 / 55 split) when a share of the
# spectra, learning and test alike, lose values and are completed by the package's rule (see
# ?"vesk-curves"), against the complete spectra; and the largest error of a completed spectrum at
# the points it lost, relative to the spectra's range.
#
#   Rscript bench/incomplete.R [--lib=DIR]
#
# Uses the vesk installed in DIR (by default the first library of .libPaths() holding it).

lib <- sub("^--lib=", "", grep("^--lib=", commandArgs(trailingOnly = TRUE), value = TRUE))
if (length(lib)) library(vesk, lib.loc = lib) else library(vesk)

spectra <- tecator$absorbance
grid <- tecator$wavelengths
fat <- tecator$contents$fat
learn <- 1:160
test <- 161:215
p <- ncol(spectra)

# A share of the curves lose the points that `lose(p)` picks.
scenarios <- list(
  `complete` = list(share = 0, lose = function(p) integer(0)),
  `30 % lose a run of 4 points` = list(share = 0.3, lose = function(p) {
    start <- sample(p - 3, 1)
    start:(start + 3)
  }),
  `30 % lose 30 points at random` = list(share = 0.3, lose = function(p) sample(p, 30)),
  `every curve loses 20 points at random` = list(share = 1, lose = function(p) sample(p, 20)),
  # wider than a knot interval (about 4.7 points): refused by the rule
  `30 % lose a run of 10 points` = list(share = 0.3, lose = function(p) {
    start <- sample(p - 9, 1)
    start:(start + 9)
  })
)

set.seed(2027)
cat(sprintf("%-40s %10s %10s %26s\n", "", "test MSE", "completed", "largest error / range"))
for (name in names(scenarios)) {
  scenario <- scenarios[[name]]
  x <- spectra
  hit <- sort(sample(nrow(x), round(scenario$share * nrow(x))))
  lost <- lapply(hit, function(i) scenario$lose(p))
  for (j in seq_along(hit)) x[hit[j], lost[[j]]] <- NA
  result <- tryCatch({
    fit <- suppressWarnings(funreg(x[learn, ], fat[learn], method = "knn_global", nderiv = 2,
                                   grid = grid))
    predicted <- predict(fit, x[test, ])
    new <- vesk:::newdata_on_fit_grid(fit, x[test, ])
    completed <- rbind(unname(fit$curves), if (is.list(new)) new$data else unname(new))
    errors <- vapply(seq_along(hit), function(j) {
      max(abs(completed[hit[j], lost[[j]]] - spectra[hit[j], lost[[j]]]))
    }, numeric(1))
    sprintf("%10.3f %10d %26s", mean((predicted - fat[test])^2), length(hit),
            if (length(hit)) format(signif(max(errors) / diff(range(spectra)), 2)) else "-")
  }, error = function(e) paste("refused:", substr(conditionMessage(e), 1, 60)))
  cat(sprintf("%-40s %s\n", name, result))
}
