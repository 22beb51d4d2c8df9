# Documentation of the dataset shipped with the package.

#' Near-infrared spectra of meat samples with their fat, moisture and protein contents
#'
#' Absorbance spectra of 215 finely chopped pure meat samples, recorded on a Tecator Infratec food
#' and feed analyzer working in the near-infrared range by the near infrared transmission
#' principle, with the fat, moisture and protein contents of every sample determined by analytical
#' chemistry. The data were distributed through StatLib (`datasets/tecator`).
#'
#' The usual protocol for functional regression on these data takes samples 1 to 160 as the
#' learning sample and samples 161 to 215 as the test sample. The data hold 22 pairs of identical
#' spectra with identical contents (samples 38 and 117, for example), some of which straddle that
#' split; see [funreg()] for how predictions deal with them.
#'
#' @format A list with three elements:
#' \describe{
#'   \item{`absorbance`}{a 215 x 100 numeric matrix, one spectrum per row: the absorbance
#'     (-log10 of the transmittance) at 100 wavelengths; columns named `nm850` to `nm1048`.}
#'   \item{`wavelengths`}{the 100 wavelengths in nanometres, 850, 852, ..., 1048.}
#'   \item{`contents`}{a data frame of 215 rows with the columns `fat`, `moisture` and `protein`,
#'     in percent; row i belongs to spectrum i.}
#' }
#' @source StatLib, `datasets/tecator`: data recorded by Tecator on an Infratec food and feed
#'   analyzer.
#' @examples
#' dim(tecator$absorbance)
#' matplot(tecator$wavelengths, t(tecator$absorbance[1:10, ]), type = "l", lty = 1,
#'         xlab = "wavelength (nm)", ylab = "absorbance")
#' summary(tecator$contents)
"tecator"
