# Which preprocessed candidates `semimetric = "auto"` should try: on tecator's 20 random 160 / 55
# splits (set.seed(s) for split s, as bench/accuracy-peers.R), the test MSE of funreg() with
# method = "auto" and the semimetric chosen by its score among several candidate sets, each the
# candidates of "auto" without the Lp family on preprocessed curves ("base") plus some of them.
#
#   Rscript bench/preprocess-choice.R [--lib=DIR] [--splits=20] [--responses=fat,moisture,protein]
#
# Every candidate is scored once per split (one fit with "auto", one with the extra Lp candidates);
# the test error of a chosen candidate comes from a fit with it alone. Needs nothing beyond vesk.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "common.R"))
load_vesk()
split_count <- as.integer(script_option("splits", "20"))
responses <- strsplit(script_option("responses", "fat,moisture,protein"), ",")[[1]]
spectra <- tecator$absorbance
grid <- tecator$wavelengths
splits <- tecator_splits(split_count)

# every candidate of "auto" is scored with it; the others are scored beside
auto <- vesk:::auto_preprocess(length(grid))
four <- c("autoscale", "snv+autoscale", "sg1+autoscale", "sg2+autoscale")
tried <- unique(c(auto, four, "snv+sg2+autoscale", "snv+sg1+autoscale", "snv", "sg1",
                  "sg2", "snv+sg1", "snv+sg2"))
lp_label <- function(preprocess) sprintf("p = 2, preprocess = %s", preprocess)
sets <- list(
  base = character(0),
  `sg2+autoscale, snv+sg2+autoscale` = c("sg2+autoscale", "snv+sg2+autoscale"),
  `snv+sg2+autoscale` = "snv+sg2+autoscale",
  `autoscale, sg2+autoscale, snv+sg2+autoscale` = c("autoscale", auto),
  `autoscaled raw, snv, sg1, sg2` = four,
  `autoscaled raw, snv, sg1, sg2, snv+sg2` = c(four, "snv+sg2+autoscale"),
  `unscaled snv, sg1, sg2` = c("snv", "sg1", "sg2"),
  `all 11` = tried
)
# the default semimetric with a preprocessing (--defaults=no leaves them out)
defaults <- list(`default (deriv)` = "none", `default on autoscaled` = "autoscale",
                 `default on snv` = "snv")
if (script_option("defaults", "yes") == "no") defaults <- list()

setting_names <- c("nderiv", "nknot", "q", "p", "nbasis", "ncomp", "preprocess")
fit_error <- function(learn, y, settings) {
  fit <- suppressWarnings(do.call(funreg, c(list(spectra[learn, ], y[learn], grid = grid,
                                                 method = "auto"), settings)))
  mean((predict(fit, spectra[-learn, ]) - y[-learn])^2)
}

rows <- NULL
for (response in responses) {
  y <- tecator$contents[[response]]
  for (s in seq_len(split_count)) {
    learn <- splits[[s]]
    scored <- function(semimetric) {
      table <- suppressWarnings(funreg(spectra[learn, ], y[learn], grid = grid, method = "auto",
                                       semimetric = semimetric))$selection
      for (setting in setdiff(setting_names, names(table))) table[[setting]] <- NA
      table[, c("family", "settings", "score", setting_names)]
    }
    others <- list(lp = list(p = 2, preprocess = setdiff(tried, auto)))
    table <- rbind(scored("auto"), scored(others))
    preprocessed <- table$family == "lp" & grepl("preprocess = [a-z]", table$settings) &
      !grepl("preprocess = none", table$settings)
    tests <- list()
    for (set in names(sets)) {
      kept <- !preprocessed | table$settings %in% lp_label(sets[[set]])
      best <- which(kept)[which.min(table$score[kept])]
      key <- paste(table$family[best], table$settings[best])
      if (is.null(tests[[key]])) {
        settings <- as.list(table[best, setting_names])
        settings <- settings[!is.na(settings)]
        tests[[key]] <- fit_error(learn, y, c(list(semimetric = table$family[best]), settings))
      }
      rows <- rbind(rows, data.frame(response = response, split = s, estimator = set,
                                     chosen = key, test = tests[[key]]))
    }
    for (name in names(defaults)) {
      rows <- rbind(rows, data.frame(response = response, split = s, estimator = name,
                                     chosen = defaults[[name]],
                                     test = fit_error(learn, y,
                                                      list(preprocess = defaults[[name]]))))
    }
    cat(response, s, "\n")
  }
}
summary <- aggregate(test ~ estimator + response, rows, function(v) {
  c(mean = mean(v), sd = stats::sd(v), min = min(v), max = max(v))
})
options(width = 200)
print(summary)
cat("\nCandidates chosen (counts over splits):\n")
print(table(paste(rows$estimator, rows$response), rows$chosen))
