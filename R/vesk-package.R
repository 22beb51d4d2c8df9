# Package documentation and the imports that the whole package shares.

#' vesk: nonparametric kernel methods for functional data
#'
#' Curves observed on a common grid, one per row of a matrix, are compared by a semimetric: the
#' derivative semimetric ([semimetric_deriv()]), the principal-component semimetric
#' ([semimetric_pca()]), the Lp distance ([semimetric_lp()]), the Fourier semimetric
#' ([semimetric_fourier()]) or the partial least squares semimetric ([semimetric_pls()]), or one
#' of the user's. [funreg()] predicts a scalar response by functional kernel regression and
#' [funclass()] classifies curves by kernel estimates of class probabilities.
#' The estimators, the quadratic kernel and their references are set out in [vesk-estimators].
#' The computations run in a compiled core.
#'
#' @examples
#' fit <- funreg(tecator$absorbance[1:160, ], tecator$contents$fat[1:160])
#' fat <- predict(fit, tecator$absorbance[161:215, ])
#' mean((fat - tecator$contents$fat[161:215])^2)
#' @keywords internal
#' @useDynLib vesk
#' @importFrom Rcpp evalCpp
#' @importFrom stats fitted residuals predict
#' @importFrom graphics plot
#' @importFrom future plan
"_PACKAGE"
