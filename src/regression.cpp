// Kernel regression of a scalar response on curves: predictions from a semimetric matrix (rows the
// learning curves, columns the curves to predict) with fixed, cross-validated, nearest-neighbour and
// bootstrap bandwidths.
#include "frame.h"
#include "kernel.h"

namespace vesk {

namespace {

// Largest over the columns of each column's second smallest value, checking every value is finite.
double LargestSecondSmallest(const arma::mat& semimetric) {
  double largest = -std::numeric_limits<double>::infinity();
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    const double* column = semimetric.colptr(j);
    double first = std::numeric_limits<double>::infinity();
    double second = first;
    for (arma::uword i = 0; i < semimetric.n_rows; ++i) {
      const double value = column[i];
      if (!std::isfinite(value)) RequireFinite(&value, 1, "semimetric");
      if (value < first) {
        second = first;
        first = value;
      } else if (value < second) {
        second = value;
      }
    }
    largest = std::max(largest, second);
  }
  return largest;
}

// Kernel-weighted mean of every column at one bandwidth shared by all columns.
arma::vec PredictAtBandwidth(const arma::mat& semimetric, const arma::vec& y, double bandwidth) {
  arma::vec predictions(semimetric.n_cols);
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    const double* column = semimetric.colptr(j);
    double weighted = 0.0;
    double total = 0.0;
    for (arma::uword i = 0; i < semimetric.n_rows; ++i) {
      const double weight = KernelWeight(column[i] / bandwidth);
      weighted += weight * y[i];
      total += weight;
    }
    predictions[j] = weighted / total;
  }
  return predictions;
}

void RequireResponses(const arma::vec& y, arma::uword n) {
  if (y.n_elem != n) {
    throw std::invalid_argument("`y` must have one value per learning curve (" + std::to_string(n) +
                                "); got " + std::to_string(y.n_elem));
  }
}

// The bandwidth is raised to the largest second-smallest value of the columns, so that every curve
// has its nearest learning curve inside it (unless its two smallest values tie at the bandwidth).
arma::vec KernelPredictionFixed(const arma::mat& semimetric, const arma::vec& y, double h) {
  if (semimetric.n_rows < 2 || semimetric.n_cols < 1) {
    throw std::invalid_argument(
        "`semimetric` must have at least two rows (learning curves) and one column");
  }
  const double m2 = LargestSecondSmallest(semimetric);
  RequireResponses(y, semimetric.n_rows);
  const double bandwidth = m2 > h ? m2 : h;
  return PredictAtBandwidth(semimetric, y, bandwidth);
}

}  // namespace

}  // namespace vesk

using namespace vesk;

VESK_ENTRY KernelPrediction(SEXP semimetric, SEXP y, SEXP h) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const VectorArg responses(y, "y");
  const double bandwidth = DoubleScalarArg(h, "h");
  return NumericColumn(KernelPredictionFixed(*distances, *responses, bandwidth));
  VESK_ENTRY_END
}
