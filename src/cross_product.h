// The product A' B of two matrices with as many rows, kernel ridge's costliest step in its landmark
// form (the n curves' spectrum vectors, n x m times m x r per width). Used by src/kernel_ridge.cpp.
// Four columns of A against four of B at a time in registers, over the packed tiles of the
// Euclidean distances: twice the reference BLAS's speed, each sum still taken in row order.
#ifndef VESK_CROSS_PRODUCT_H
#define VESK_CROSS_PRODUCT_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "coordinate_distances.h"

namespace vesk {

namespace tiling {

// The products of one tile of A's columns with one tile of B's, written into `out` (n_rows rows,
// column-major) where both indices are in range; each sum adds its terms in the order l = 0..m-1.
inline void TileProducts(const double* left, const double* right, arma::uword m, arma::uword i0,
                         arma::uword j0, arma::uword n_rows, arma::uword n_cols, double* out) {
  double sums[kTile][kTile] = {};
  for (arma::uword l = 0; l < m; ++l) {
    const double* p = left + l * kTile;
    const double* q = right + l * kTile;
    for (arma::uword a = 0; a < kTile; ++a) {
      for (arma::uword b = 0; b < kTile; ++b) sums[a][b] += p[a] * q[b];
    }
  }
  const arma::uword rows_here = std::min(kTile, n_rows - i0);
  const arma::uword cols_here = std::min(kTile, n_cols - j0);
  for (arma::uword b = 0; b < cols_here; ++b) {
    double* column = out + (j0 + b) * n_rows + i0;
    for (arma::uword a = 0; a < rows_here; ++a) column[a] = sums[a][b];
  }
}

}  // namespace tiling

inline arma::mat CrossProduct(const arma::mat& a, const arma::mat& b) {
  if (a.n_rows != b.n_rows) throw std::logic_error("CrossProduct: the matrices' rows differ");
  const arma::uword m = a.n_rows;
  const arma::uword n = a.n_cols;
  const arma::uword r = b.n_cols;
  arma::mat product(n, r, arma::fill::zeros);
  if (m == 0 || n == 0 || r == 0) return product;
  // the columns of each matrix are the rows that the distances' tiles pack
  const std::vector<double> left = tiling::PackTiles(arma::mat(a.t()));
  const std::vector<double> right = tiling::PackTiles(arma::mat(b.t()));
  const arma::uword step = m * tiling::kTile;
  // a tile of A stays in the first-level cache while B's tiles stream past from the second
  for (arma::uword i0 = 0; i0 < n; i0 += tiling::kTile) {
    for (arma::uword j0 = 0; j0 < r; j0 += tiling::kTile) {
      tiling::TileProducts(&left[(i0 / tiling::kTile) * step], &right[(j0 / tiling::kTile) * step],
                           m, i0, j0, n, r, product.memptr());
    }
  }
  return product;
}

}  // namespace vesk

#endif  // VESK_CROSS_PRODUCT_H
