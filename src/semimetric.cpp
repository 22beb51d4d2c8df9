// Semimetrics between curves: the derivative semimetric (least-squares basis coefficients mapped
// through a Gram root) and the principal-component semimetric (projections on eigenvectors), the
// two steps that prepare the Gram root and the eigenvectors, and the distances between coordinate
// rows that both semimetrics end with. Results have rows following the first set of curves and
// columns following the second.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame.h"
#include "lapack.h"

namespace vesk {

namespace {

// Coordinates are packed in tiles of kTile rows; one tile of rows against one tile of columns is
// the unit of work, its kTile * kTile sums held in registers while f runs over the coordinates.
constexpr arma::uword kTile = 4;
// Bytes of packed row coordinates kept hot (in the second-level cache) while every column tile
// streams past them.
constexpr arma::uword kRowBlockBytes = arma::uword(1) << 18;
// Side of the square blocks in which the upper triangle is mirrored into the lower.
constexpr arma::uword kMirrorBlock = 64;

std::string Count(arma::uword value) { return std::to_string(value); }

// Tile t holds, for f = 0..r-1 in order, the kTile values of coordinate f of rows t * kTile + 0..3;
// rows past the end are padded with zeros, and the entries they produce are never stored.
std::vector<double> PackTiles(const arma::mat& coordinates) {
  const arma::uword n = coordinates.n_rows;
  const arma::uword r = coordinates.n_cols;
  const arma::uword tiles = (n + kTile - 1) / kTile;
  std::vector<double> packed(tiles * r * kTile, 0.0);
  for (arma::uword f = 0; f < r; ++f) {
    const double* column = coordinates.colptr(f);
    for (arma::uword i = 0; i < n; ++i) {
      packed[(i / kTile) * r * kTile + f * kTile + i % kTile] = column[i];
    }
  }
  return packed;
}

// Distances of one tile of rows against one tile of columns, written into `out` (n_rows rows,
// column-major) where both indices are in range. Each entry's squares are added in the order
// f = 0..r-1 onto a sum that starts at zero; the kTile * kTile sums are independent of each other.
inline void TileDistances(const double* rows, const double* cols, arma::uword r, arma::uword i0,
                          arma::uword j0, arma::uword n_rows, arma::uword n_cols, double* out) {
  double sums[kTile][kTile] = {};
  for (arma::uword f = 0; f < r; ++f) {
    const double* p = rows + f * kTile;
    const double* q = cols + f * kTile;
    for (arma::uword a = 0; a < kTile; ++a) {
      for (arma::uword b = 0; b < kTile; ++b) {
        const double d = p[a] - q[b];
        sums[a][b] += d * d;
      }
    }
  }
  const arma::uword rows_here = std::min(kTile, n_rows - i0);
  const arma::uword cols_here = std::min(kTile, n_cols - j0);
  for (arma::uword b = 0; b < cols_here; ++b) {
    double* column = out + (j0 + b) * n_rows + i0;
    // Every term is a square, so a sum is never negative and the root needs no clamp.
    for (arma::uword a = 0; a < rows_here; ++a) column[a] = std::sqrt(sums[a][b]);
  }
}

// Copies the upper triangle of the square matrix onto the lower, block by block.
void MirrorUpperTriangle(arma::mat& distances) {
  const arma::uword n = distances.n_rows;
  double* out = distances.memptr();
  for (arma::uword jb = 0; jb < n; jb += kMirrorBlock) {
    const arma::uword j_end = std::min(n, jb + kMirrorBlock);
    for (arma::uword ib = jb; ib < n; ib += kMirrorBlock) {
      const arma::uword i_end = std::min(n, ib + kMirrorBlock);
      for (arma::uword j = jb; j < j_end; ++j) {
        for (arma::uword i = std::max(ib, j + 1); i < i_end; ++i) out[i + j * n] = out[j + i * n];
      }
    }
  }
}

// Euclidean distances between the rows of P (n x r) and the rows of Q (m x r): result(i, j) is the
// square root of the sum over f = 0..r-1, in this order, of (P(i, f) - Q(j, f))^2. The difference
// is never expanded into |p|^2 + |q|^2 - 2 p.q, which would cancel for close curves. When Q is P
// itself only the upper triangle is computed; the lower one is its mirror image, which is exactly
// what it would be computed as, since (a - b)^2 and (b - a)^2 are the same number. The diagonal is
// then exactly zero for finite coordinates.
// The result is written into `distances`, n x m, every entry of which is set.
void CoordinateDistances(const arma::mat& P, const arma::mat& Q, arma::mat& distances) {
  if (P.n_cols != Q.n_cols || distances.n_rows != P.n_rows || distances.n_cols != Q.n_rows) {
    throw std::logic_error("coordinate matrices and distances of inconsistent shapes");
  }
  const bool same_set = &P == &Q;
  const arma::uword n = P.n_rows;
  const arma::uword m = Q.n_rows;
  const arma::uword r = P.n_cols;
  if (n == 0 || m == 0) return;

  const std::vector<double> row_tiles = PackTiles(P);
  const std::vector<double> col_tiles = same_set ? std::vector<double>() : PackTiles(Q);
  const double* cols_packed = same_set ? row_tiles.data() : col_tiles.data();
  const arma::uword tile_size = std::max<arma::uword>(1, r) * kTile;
  const arma::uword n_row_tiles = (n + kTile - 1) / kTile;
  const arma::uword n_col_tiles = (m + kTile - 1) / kTile;
  const arma::uword block_tiles =
      std::max<arma::uword>(1, kRowBlockBytes / (tile_size * sizeof(double)));

  for (arma::uword ib = 0; ib < n_row_tiles; ib += block_tiles) {
    const arma::uword ib_end = std::min(n_row_tiles, ib + block_tiles);
    for (arma::uword jt = same_set ? ib : 0; jt < n_col_tiles; ++jt) {
      const double* cols = cols_packed + jt * r * kTile;
      // With one set, only the row tiles on or above the diagonal tile are needed.
      const arma::uword it_end = same_set ? std::min(ib_end, jt + 1) : ib_end;
      for (arma::uword it = ib; it < it_end; ++it) {
        TileDistances(row_tiles.data() + it * r * kTile, cols, r, it * kTile, jt * kTile, n, m,
                      distances.memptr());
      }
    }
  }
  if (same_set) MirrorUpperTriangle(distances);
}

// The semimetric matrix of two coordinate sets (the same object for one set with itself), computed
// straight into the R object that is returned.
SEXP DistanceResult(const arma::mat& P, const arma::mat& Q) {
  NumericMatrixResult result(P.n_rows, Q.n_rows);
  CoordinateDistances(P, Q, result.values());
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

// Coordinates of a set of curves (n x r): the least-squares coefficients Z on the basis, from
// C Z = basis' curves', mapped through the Gram root and transposed to one curve per row. The solve
// is the plain LU factorisation with partial pivoting: only an exactly zero pivot is refused; a
// nearly singular C passes and yields what the factorisation gives.
arma::mat DerivativeCoordinates(const arma::mat& gram_root, const arma::mat& basis,
                                const arma::mat& normal, const arma::mat& curves) {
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
  for (arma::uword k = 0; k < K; ++k) {
    // Rounding can leave a zero eigenvalue slightly negative; the indicator clears it (and keeps a
    // NaN as NaN, which a comparison-based clamp would not).
    const double lambda = eigenvalues[k];
    const double root = std::sqrt(lambda * (lambda > 0.0 ? 1.0 : 0.0));
    const double* source = V.colptr(k);
    double* target = U.colptr(k);
    for (arma::uword i = 0; i < K; ++i) target[i] = source[i] * root;
  }
  const arma::mat product = V * U.t();
  return product.t();
}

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
std::unique_ptr<MatrixArg> SecondSet(SEXP curves2, bool two_sets) {
  if (!two_sets) return nullptr;
  return std::unique_ptr<MatrixArg>(new MatrixArg(curves2, "curves2"));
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
  const arma::mat P1 = DerivativeCoordinates(*gram_root, *basis_values, normal, *first);
  if (!second) return DistanceResult(P1, P1);
  const arma::mat P2 = DerivativeCoordinates(*gram_root, *basis_values, normal, **second);
  return DistanceResult(P1, P2);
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
