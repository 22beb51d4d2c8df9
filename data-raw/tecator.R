# Builds data/tecator.rda from the two csv files of the Tecator spectra. Run from the package root:
#   Rscript data-raw/tecator.R [folder holding absorbance.csv and endpoints.csv]
args <- commandArgs(trailingOnly = TRUE)
source_dir <- if (length(args) >= 1) args[[1]] else file.path("..", "shared", "data", "tecator")

absorbance <- as.matrix(utils::read.csv(file.path(source_dir, "absorbance.csv")))
contents <- utils::read.csv(file.path(source_dir, "endpoints.csv"))
wavelengths <- as.numeric(sub("^nm", "", colnames(absorbance)))

stopifnot(
  identical(dim(absorbance), c(215L, 100L)), is.double(absorbance), !anyNA(absorbance),
  identical(wavelengths, seq(850, 1048, by = 2)),
  identical(names(contents), c("moisture", "fat", "protein")), nrow(contents) == 215L
)
dimnames(absorbance) <- list(NULL, colnames(absorbance))
contents <- contents[, c("fat", "moisture", "protein")]

tecator <- list(absorbance = absorbance, wavelengths = wavelengths, contents = contents)
save(tecator, file = file.path("data", "tecator.rda"), compress = "xz")
