// Semimetrics between curves: the derivative semimetric (least-squares basis coefficients mapped
// through a Gram root) and the principal-component semimetric (projections on eigenvectors), and
// the two steps that prepare the Gram root and the eigenvectors. Both semimetrics end with the
// distances between coordinate rows; results have rows following the first set of curves and
// columns following the second. R/semimetrics.R, R/fit-semimetric.R and R/selection.R call the
// steps through R/core.R; the whole semimetrics are the tests' (test-core-semimetrics.R).
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordinate_distances.h"
#include "frame.h"
#include "lapack.h"

namespace vesk {

namespace {

std::string Count(arma::uword value) { return std::to_string(value); }

// Eigenvalues of a Gram matrix at or below this fraction of its largest are null directions.
constexpr double kNullEigenvalue = 1e-10;

// The semimetric matrix of two coordinate sets (the same object for one set with itself), computed
// straight into the R object that is returned; values at or below `zero_below` are exact zeros.
SEXP DistanceResult(const arma::mat& P, const arma::mat& Q, double zero_below = 0.0) {
  NumericMatrixResult result(P.n_rows, Q.n_rows);
  CoordinateDistances(P, Q, result.values(), zero_below);
  return result;
}

int LapackSize(arma::uword value, const char* what) {
  if (value > static_cast<arma::uword>(INT_MAX)) {
    throw std::length_error(std::string(what) + " is too large for LAPACK");
  }
  return static_cast<int>(value);
}

// Unit eigenvectors (columns of `vectors`) and ascending eigenvalues of a symmetric matrix, of
// which only the upper triangle is read.
void SymmetricEigen(const arma::mat& symmetric, arma::vec& values, arma::mat& vectors,
                    const char* what) {
  vectors = symmetric;
  values.set_size(symmetric.n_rows);
  const int info =
      SymmetricEigenInPlace(LapackSize(symmetric.n_rows, what), vectors.memptr(), values.memptr());
  if (info > 0) {
    throw std::runtime_error("the eigen-decomposition of the " + std::string(what) +
                             " did not converge (" + std::to_string(info) +
                             " off-diagonal elements did not reach zero)");
  }
  if (info < 0) throw std::logic_error("invalid argument to the symmetric eigen solver");
}

void RequireColumnsMatchRows(const arma::mat& curves, const char* curves_name,
                             const arma::mat& factor, const char* factor_name) {
  if (curves.n_cols != factor.n_rows) {
    throw std::invalid_argument("`" + std::string(curves_name) + "` has " + Count(curves.n_cols) +
                                " columns (grid points) but `" + factor_name + "` has " +
                                Count(factor.n_rows) + " rows; they must be equal");
  }
}

// Least-squares coefficients of a set of curves on the basis (K x n): the solution Z of
// C Z = basis' curves', C the normal matrix basis' basis. The solve is the plain LU factorisation
// with partial pivoting: only an exactly zero pivot is refused; a nearly singular C passes and
// yields what the factorisation gives.
arma::mat BasisCoefficients(const arma::mat& normal, const arma::mat& basis,
                            const arma::mat& curves) {
  arma::mat coefficients = basis.t() * curves.t();
  arma::mat factors = normal;
  const int info = LuSolveInPlace(LapackSize(normal.n_rows, "the basis"),
                                  LapackSize(coefficients.n_cols, "the number of curves"),
                                  factors.memptr(), coefficients.memptr());
  if (info > 0) {
    throw std::runtime_error(
        "the normal matrix t(basis) %*% basis is singular (LU factorisation found an exactly zero "
        "pivot in column " +
        std::to_string(info) + "): the columns of `basis` are linearly dependent");
  }
  if (info < 0) throw std::logic_error("invalid argument to the square solver");
  return coefficients;
}

// Coordinates of a set of curves (n x r): its basis coefficients mapped through the Gram root,
// one curve per row.
arma::mat DerivativeCoordinates(const arma::mat& gram_root, const arma::mat& coefficients) {
  const arma::mat mapped = gram_root * coefficients;
  return mapped.t();
}

void RequireDerivativeShapes(const arma::mat& gram_root, const arma::mat& basis) {
  if (gram_root.n_rows == 0) {
    throw std::out_of_range("`gramRoot` has no rows: at least one coordinate is needed");
  }
  if (gram_root.n_cols != basis.n_cols) {
    throw std::invalid_argument("`gramRoot` has " + Count(gram_root.n_cols) +
                                " columns but `basis` has " + Count(basis.n_cols) +
                                " columns (basis functions); they must be equal");
  }
}

// The symmetric root V S V' of the Gram matrix H = derivBasis' W of the basis derivatives, W the
// basis weighted by the quadrature weights, V its eigenvectors and S the roots of its eigenvalues
// above a relative 1e-10 of the largest; the product is formed as (V (V S)')', in that order.
// H of derivatives of order m is singular: polynomials of degree below m lie in the spline space
// and have zero derivatives. Its null eigenvalues come out of the decomposition as rounding (below
// 1e-15 of the largest, against 1e-5 and above for the others on any basis of practical size), and
// their roots, about 3e-8 of the largest root, would put curves that differ by such a polynomial
// that far apart instead of at 0; so they count as zero, as do negative ones.
arma::mat GramRoot(const arma::mat& deriv_basis, const arma::vec& weights, double range_length) {
  const arma::uword K = deriv_basis.n_cols;
  if (K > 0 && weights.n_elem != deriv_basis.n_rows) {
    throw std::invalid_argument("`weights` must have one value per row of `derivBasis` (" +
                                Count(deriv_basis.n_rows) + "); got " + Count(weights.n_elem));
  }
  // Weights belong to a reference interval of length 2; this maps them onto the curves' interval.
  const double factor = range_length * 0.5;
  const arma::vec scaled = weights * factor;
  arma::mat weighted(deriv_basis.n_rows, K);
  for (arma::uword k = 0; k < K; ++k) {
    const double* column = deriv_basis.colptr(k);
    double* target = weighted.colptr(k);
    for (arma::uword g = 0; g < deriv_basis.n_rows; ++g) target[g] = column[g] * scaled[g];
  }
  const arma::mat gram = deriv_basis.t() * weighted;
  arma::vec eigenvalues;
  arma::mat V;
  SymmetricEigen(gram, eigenvalues, V, "Gram matrix");
  arma::mat U(K, K);
  const double largest = K > 0 ? eigenvalues[K - 1] : 0.0;
  const double null_level = largest > 0.0 ? kNullEigenvalue * largest : 0.0;
  for (arma::uword k = 0; k < K; ++k) {
    // The indicator clears null and negative eigenvalues (and keeps a NaN as NaN, which a
    // comparison-based clamp would not).
    const double lambda = eigenvalues[k];
    const double root = std::sqrt(lambda * (lambda > null_level ? 1.0 : 0.0));
    const double* source = V.colptr(k);
    double* target = U.colptr(k);
    for (arma::uword i = 0; i < K; ++i) target[i] = source[i] * root;
  }
  const arma::mat product = V * U.t();
  return product.t();
}

// The q eigenvectors of the sample's second-moment matrix with the largest eigenvalues.
arma::mat LeadingEigenvectors(const arma::mat& curves, int q) {
  const arma::uword p = curves.n_cols;
  if (q < 0) {
    throw std::invalid_argument("`q` must be a non-negative number of directions; got " +
                                (q == NA_INTEGER ? std::string("NA") : std::to_string(q)));
  }
  if (static_cast<arma::uword>(q) > p) {
    throw std::out_of_range("`q` (" + std::to_string(q) + ") exceeds the number of columns of " +
                            "`curves` (" + Count(p) + "): eigenvector " + Count(p + 1) +
                            " is out of range");
  }
  // Uncentred second moment: the column means are deliberately not removed.
  const arma::mat moment = (curves.t() * curves) / static_cast<double>(curves.n_rows);
  arma::vec eigenvalues;
  arma::mat V;
  SymmetricEigen(moment, eigenvalues, V, "second-moment matrix");
  // Largest eigenvalue first; among equal eigenvalues the solver's later column comes first.
  arma::mat selected(p, static_cast<arma::uword>(q), arma::fill::zeros);
  for (arma::uword j = 0; j < selected.n_cols; ++j) {
    std::copy(V.colptr(p - 1 - j), V.colptr(p - 1 - j) + p, selected.colptr(j));
  }
  return selected;
}

// The second set of curves is converted only when it is compared; with one set it may be anything.
std::unique_ptr<MatrixArg> SecondSet(SEXP curves2, bool two_sets, const char* name = "curves2") {
  if (!two_sets) return nullptr;
  return std::unique_ptr<MatrixArg>(new MatrixArg(curves2, name));
}

}  // namespace

}  // namespace vesk

using namespace vesk;

VESK_ENTRY SemimetricDeriv(SEXP gramRoot, SEXP basis, SEXP curves1, SEXP curves2, SEXP twoSets) {
  VESK_ENTRY_BEGIN
  const MatrixArg gram_root(gramRoot, "gramRoot");
  const MatrixArg basis_values(basis, "basis");
  const MatrixArg first(curves1, "curves1");
  const std::unique_ptr<MatrixArg> second =
      SecondSet(curves2, LogicalScalarArg(twoSets, "twoSets"));
  RequireColumnsMatchRows(*first, "curves1", *basis_values, "basis");
  if (second) RequireColumnsMatchRows(**second, "curves2", *basis_values, "basis");
  RequireDerivativeShapes(*gram_root, *basis_values);

  const arma::mat normal = basis_values->t() * *basis_values;
  const arma::mat P1 =
      DerivativeCoordinates(*gram_root, BasisCoefficients(normal, *basis_values, *first));
  if (!second) return DistanceResult(P1, P1);
  const arma::mat P2 =
      DerivativeCoordinates(*gram_root, BasisCoefficients(normal, *basis_values, **second));
  return DistanceResult(P1, P2);
  VESK_ENTRY_END
}

// The derivative semimetric's coordinates of a set of curves (n x r, one curve per row): the
// least-squares basis coefficients mapped through `gramRoot` (r x K), as SemimetricDeriv forms
// them. Several roots stacked by rows share one solve: their coordinates come side by side.
VESK_ENTRY SemimetricDerivCoordinates(SEXP gramRoot, SEXP basis, SEXP curves) {
  VESK_ENTRY_BEGIN
  const MatrixArg gram_root(gramRoot, "gramRoot");
  const MatrixArg basis_values(basis, "basis");
  const MatrixArg sample(curves, "curves");
  RequireColumnsMatchRows(*sample, "curves", *basis_values, "basis");
  RequireDerivativeShapes(*gram_root, *basis_values);
  const arma::mat normal = basis_values->t() * *basis_values;
  return NumericMatrix(
      DerivativeCoordinates(*gram_root, BasisCoefficients(normal, *basis_values, *sample)));
  VESK_ENTRY_END
}

VESK_ENTRY SemimetricLargestNorm(SEXP curves) {
  VESK_ENTRY_BEGIN
  const MatrixArg sample(curves, "curves");
  const arma::uword n = sample->n_rows;
  std::vector<long double> sums(n, 0.0L);
  for (arma::uword j = 0; j < sample->n_cols; ++j) {
    const double* column = sample->colptr(j);
    for (arma::uword i = 0; i < n; ++i) {
      const double square = column[i] * column[i];
      sums[i] += square;
    }
  }
  // a missing value makes the norm missing, as it makes R's max()
  double largest = 0;
  for (const long double sum : sums) {
    const double value = static_cast<double>(sum);
    if (std::isnan(value)) return DoubleScalar(value);
    largest = std::max(largest, value);
  }
  return DoubleScalar(std::sqrt(largest));
  VESK_ENTRY_END
}

// Euclidean distances between the rows of two coordinate matrices (of `coordinates1` with itself
// when `twoSets` is false), values at or below `zeroBelow` stored as exact zeros.
namespace vesk {
namespace {

SEXP CoordinateDistancesOf(SEXP coordinates1, SEXP coordinates2, SEXP twoSets, SEXP zeroBelow) {
  const MatrixArg first(coordinates1, "coordinates1");
  const std::unique_ptr<MatrixArg> second =
      SecondSet(coordinates2, LogicalScalarArg(twoSets, "twoSets"), "coordinates2");
  const double zero_below = ZeroLevelArg(zeroBelow, "zeroBelow");
  if (second && (*second)->n_cols != first->n_cols) {
    throw std::invalid_argument("`coordinates1` has " + Count(first->n_cols) +
                                " columns but `coordinates2` has " + Count((*second)->n_cols) +
                                "; they must be equal");
  }
  if (!second) return DistanceResult(*first, *first, zero_below);
  return DistanceResult(*first, **second, zero_below);
}

// The smallest and largest of a result's values (both NaN when one is NaN; 0 and 0 when it has
// none), in one pass that checks for interrupts to its end.
SEXP Extremes(SEXP values) {
  const double* x = REAL(values);
  const R_xlen_t count = XLENGTH(values);
  if (count == 0) return NumericColumn(arma::vec{0.0, 0.0});
  double smallest = x[0];
  double largest = x[0];
  bool missing = false;
  InterruptPoll poll;
  for (R_xlen_t start = 0; start < count; start += 65536) {
    const R_xlen_t end = std::min(count, start + 65536);
    for (R_xlen_t i = start; i < end; ++i) {
      smallest = std::min(smallest, x[i]);
      largest = std::max(largest, x[i]);
      missing |= std::isnan(x[i]);
    }
    poll.Done(static_cast<double>(end - start));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return NumericColumn(missing ? arma::vec{nan, nan} : arma::vec{smallest, largest});
}

}  // namespace
}  // namespace vesk

VESK_ENTRY SemimetricCoordinateDistances(SEXP coordinates1, SEXP coordinates2, SEXP twoSets,
                                         SEXP zeroBelow) {
  VESK_ENTRY_BEGIN
  return vesk::CoordinateDistancesOf(coordinates1, coordinates2, twoSets, zeroBelow);
  VESK_ENTRY_END
}

VESK_ENTRY SemimetricCoordinateDistancesExtremes(SEXP coordinates1, SEXP coordinates2,
                                                 SEXP twoSets, SEXP zeroBelow) {
  VESK_ENTRY_BEGIN
  Rcpp::Shield<SEXP> values(
      vesk::CoordinateDistancesOf(coordinates1, coordinates2, twoSets, zeroBelow));
  vesk::NamedList result({"values", "extremes"});
  result.Set(0, values);
  result.Set(1, vesk::Extremes(values));
  return result;
  VESK_ENTRY_END
}

VESK_ENTRY SemimetricDerivDesign(SEXP derivBasis, SEXP weights, SEXP rangeLength) {
  VESK_ENTRY_BEGIN
  const MatrixArg deriv_basis(derivBasis, "derivBasis");
  const VectorArg quadrature_weights(weights, "weights");
  const double range_length = DoubleScalarArg(rangeLength, "rangeLength");
  return NumericMatrix(GramRoot(*deriv_basis, *quadrature_weights, range_length));
  VESK_ENTRY_END
}

VESK_ENTRY SemimetricPCA(SEXP eigenvectors, SEXP curves1, SEXP curves2, SEXP twoSets) {
  VESK_ENTRY_BEGIN
  const MatrixArg directions(eigenvectors, "eigenvectors");
  const MatrixArg first(curves1, "curves1");
  const std::unique_ptr<MatrixArg> second =
      SecondSet(curves2, LogicalScalarArg(twoSets, "twoSets"));
  RequireColumnsMatchRows(*first, "curves1", *directions, "eigenvectors");
  if (second) RequireColumnsMatchRows(**second, "curves2", *directions, "eigenvectors");

  const arma::mat P1 = *first * *directions;
  if (!second) return DistanceResult(P1, P1);
  const arma::mat P2 = **second * *directions;
  return DistanceResult(P1, P2);
  VESK_ENTRY_END
}

VESK_ENTRY SemimetricPCAEV(SEXP curves, SEXP q) {
  VESK_ENTRY_BEGIN
  const MatrixArg sample(curves, "curves");
  const int directions = IntegerScalarArg(q, "q");
  return NumericMatrix(LeadingEigenvectors(*sample, directions));
  VESK_ENTRY_END
}
