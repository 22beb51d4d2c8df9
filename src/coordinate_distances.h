// Euclidean distances between the rows of two coordinate matrices, the step that every semimetric
// ends with. The sums are formed four rows by four columns at a time in registers, over packed
// copies of the coordinates, with a block of rows kept in cache while the columns stream past.
#ifndef VESK_COORDINATE_DISTANCES_H
#define VESK_COORDINATE_DISTANCES_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "interrupt.h"

namespace vesk {

namespace tiling {

// Coordinates are packed in tiles of kTile rows; one tile of rows against one tile of columns is
// the unit of work, its kTile * kTile sums held in registers while f runs over the coordinates.
constexpr arma::uword kTile = 4;
// Bytes of packed row coordinates kept hot (in the second-level cache) while every column tile
// streams past them.
constexpr arma::uword kRowBlockBytes = arma::uword(1) << 18;
// Side of the square blocks in which the upper triangle is mirrored into the lower.
constexpr arma::uword kMirrorBlock = 64;

// Tile t holds, for f = 0..r-1 in order, the kTile values of coordinate f of rows t * kTile + 0..3;
// rows past the end are padded with zeros, and the entries they produce are never stored.
inline std::vector<double> PackTiles(const arma::mat& coordinates) {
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
// A distance at or below `zero_below` is written as an exact zero (a NaN stays NaN).
inline void TileDistances(const double* rows, const double* cols, arma::uword r, arma::uword i0,
                          arma::uword j0, arma::uword n_rows, arma::uword n_cols,
                          double zero_below, double* out) {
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
    for (arma::uword a = 0; a < rows_here; ++a) {
      const double distance = std::sqrt(sums[a][b]);
      column[a] = distance <= zero_below ? 0.0 : distance;
    }
  }
}

// Copies the upper triangle of the square matrix onto the lower, block by block (a pass over the
// whole matrix, so it too checks for interrupts).
inline void MirrorUpperTriangle(arma::mat& distances) {
  const arma::uword n = distances.n_rows;
  double* out = distances.memptr();
  InterruptPoll poll;
  for (arma::uword jb = 0; jb < n; jb += kMirrorBlock) {
    poll.Done(static_cast<double>(kMirrorBlock) * (n - jb));
    const arma::uword j_end = std::min(n, jb + kMirrorBlock);
    for (arma::uword ib = jb; ib < n; ib += kMirrorBlock) {
      const arma::uword i_end = std::min(n, ib + kMirrorBlock);
      for (arma::uword j = jb; j < j_end; ++j) {
        for (arma::uword i = std::max(ib, j + 1); i < i_end; ++i) out[i + j * n] = out[j + i * n];
      }
    }
  }
}

}  // namespace tiling

// Euclidean distances between the rows of P (n x r) and the rows of Q (m x r): result(i, j) is the
// square root of the sum over f = 0..r-1, in this order, of (P(i, f) - Q(j, f))^2. The difference
// is never expanded into |p|^2 + |q|^2 - 2 p.q, which would cancel for close curves. When Q is P
// itself only the upper triangle is computed; the lower one is its mirror image, which is exactly
// what it would be computed as, since (a - b)^2 and (b - a)^2 are the same number. The diagonal is
// then exactly zero for finite coordinates.
// Distances at or below `zero_below` (0 unless the caller gives a tolerance) count as zero and are
// stored as exact zeros, so that curves equal up to the rounding of their coordinates are equal.
// The result is written into `distances`, n x m, every entry of which is set.
inline void CoordinateDistances(const arma::mat& P, const arma::mat& Q, arma::mat& distances,
                                double zero_below = 0.0) {
  if (P.n_cols != Q.n_cols || distances.n_rows != P.n_rows || distances.n_cols != Q.n_rows) {
    throw std::logic_error("coordinate matrices and distances of inconsistent shapes");
  }
  using namespace tiling;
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

  InterruptPoll poll;
  for (arma::uword ib = 0; ib < n_row_tiles; ib += block_tiles) {
    const arma::uword ib_end = std::min(n_row_tiles, ib + block_tiles);
    for (arma::uword jt = same_set ? ib : 0; jt < n_col_tiles; ++jt) {
      poll.Done(static_cast<double>(ib_end - ib) * kTile * kTile * (r + 1));
      const double* cols = cols_packed + jt * r * kTile;
      // With one set, only the row tiles on or above the diagonal tile are needed.
      const arma::uword it_end = same_set ? std::min(ib_end, jt + 1) : ib_end;
      for (arma::uword it = ib; it < it_end; ++it) {
        TileDistances(row_tiles.data() + it * r * kTile, cols, r, it * kTile, jt * kTile, n, m,
                      zero_below, distances.memptr());
      }
    }
  }
  if (same_set) MirrorUpperTriangle(distances);
}

}  // namespace vesk

#endif  // VESK_COORDINATE_DISTANCES_H
