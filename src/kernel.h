// Kernel machinery shared by regression and classification: the quadratic kernel, the
// nearest-neighbour bandwidth rule, the best-candidate choice, and the one routine that decides
// which learning curves of a column carry weight and hands their weights to an accumulator.
#ifndef VESK_KERNEL_H
#define VESK_KERNEL_H

#include <RcppArmadillo.h>

#include <cmath>
#include <limits>

#include "neighbours.h"

namespace vesk {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The `skip` of a weighted sum that leaves no learning curve out.
constexpr arma::uword kNoRow = std::numeric_limits<arma::uword>::max();

// The row of each column's own curve in a leave-one-out computation: column j of a square matrix is
// learning curve j, and a column block names the row of each of its columns.
class OwnRows {
 public:
  OwnRows() : rows_(nullptr) {}
  explicit OwnRows(const std::vector<arma::uword>& rows) : rows_(rows.data()) {}
  arma::uword operator[](arma::uword j) const { return rows_ ? rows_[j] : j; }

 private:
  const arma::uword* rows_;
};

// Weight of one scaled value u: 1 - u^2, masked by a multiplication rather than replaced, so that
// a NaN u gives a NaN weight and an infinite u gives -Inf * 0 = NaN.
inline double QuadraticKernel(double u) {
  const double w = 1.0 - u * u;
  return w * (w >= 0.0 ? 1.0 : 0.0);
}

// Nearest-neighbour bandwidth of a column sorted ascending (n values): the midpoint of the values
// at 0-based positions p and p + 1.
inline double KnnBandwidths(const double* sorted, arma::uword n, long long position) {
  RequireNeighbourPosition(position, n, [] { return std::string("the sorted column is read at"); });
  return (sorted[position] + sorted[position + 1]) * 0.5;
}

// Best-candidate choice: a scan from index 0 with a strict comparison against a running best that
// starts at +Inf (smallest) or -Inf (largest). Ties go to the lowest index, a NaN is never chosen,
// and when nothing beats the start (every value NaN) the index is 0.
inline arma::uword IndexOfSmallest(const double* values, arma::uword count) {
  arma::uword best = 0;
  double running = std::numeric_limits<double>::infinity();
  for (arma::uword i = 0; i < count; ++i) {
    if (values[i] < running) {
      running = values[i];
      best = i;
    }
  }
  return best;
}

inline arma::uword IndexOfLargest(const double* values, arma::uword count) {
  arma::uword best = 0;
  double running = -std::numeric_limits<double>::infinity();
  for (arma::uword i = 0; i < count; ++i) {
    if (values[i] > running) {
      running = values[i];
      best = i;
    }
  }
  return best;
}

inline arma::uword IndexOfSmallest(const arma::vec& values) {
  return IndexOfSmallest(values.memptr(), values.n_elem);
}

// ---- Weighted sums ----
//
// An accumulator receives the learning curves that carry weight, one at a time, in a fixed order:
//   Add(i, weight)               learning curve i has this weight;
//   Partial(rows, count, skip)   the curves given were rows[0..count) but `skip`, and every other
//                                curve has weight exactly 0 (a weight of 0 times a NaN or infinite
//                                response is still NaN, which the accumulator must account for);
//   Undefined()                  every weighted sum of the column is NaN.

// The learning curves `rows[0..count)` with scaled values `values[q] / bandwidth`, in that order;
// learning curve `skip` (kNoRow, or any value >= n, for none) is left out.
template <class Accumulator>
inline void AccumulateWeights(const double* values, const arma::uword* rows, arma::uword count,
                              double bandwidth, arma::uword skip, Accumulator& sums) {
  for (arma::uword q = 0; q < count; ++q) {
    const arma::uword i = rows[q];
    if (i == skip) continue;
    sums.Add(i, QuadraticKernel(values[q] / bandwidth));
  }
}

// Every learning curve of a column in row order; learning curve `skip` (kNoRow for none) has its
// weight cleared to 0, as in the leave-one-out weights.
template <class Accumulator>
inline void AccumulateColumn(const double* column, arma::uword n, double bandwidth,
                             arma::uword skip, Accumulator& sums) {
  for (arma::uword i = 0; i < n; ++i) {
    sums.Add(i, i == skip ? 0.0 : QuadraticKernel(column[i] / bandwidth));
  }
}

// The weights of one column at the nearest-neighbour bandwidth h of position p, read from its
// selected smallest values s (at least p + 2 of them, all finite), with learning curve `skip`
// (kNoRow for none) left out. The sums equal those over the whole column, NaN and overflow
// included:
// - 0 < h < Inf: h = (s[p] + s[p + 1]) * 0.5 <= s[p + 1] after rounding, so every curve beyond
//   position p + 1 has x >= h, x / h >= 1 and weight 0, unless (x / h)^2 overflows and the weight
//   is NaN. x / h grows with x, so that happens for some curve exactly when it happens for the
//   column's largest value; the sums are then NaN, unless that curve may be the one left out, which
//   only the whole column can tell. Otherwise the p + 2 nearest carry every weight.
// - h = 0: every x / h is NaN or infinite and every weight NaN; at least one curve is not left out
//   (n >= p + 2 >= 2), so the sums are NaN.
// - h < 0 or h infinite: a negative h weighs small |x| wherever they lie in the order, and an
//   infinite one weighs every curve 1, so the whole column is weighed.
template <class Accumulator>
inline void WeighNeighbours(const ColumnNeighbours& nearest, const double* column, arma::uword n,
                            arma::uword p, arma::uword skip, Accumulator& sums) {
  const double bandwidth = KnnBandwidths(nearest.values(), n, static_cast<long long>(p));
  if (bandwidth > 0.0 && bandwidth < std::numeric_limits<double>::infinity()) {
    if (!std::isnan(QuadraticKernel(nearest.largest() / bandwidth))) {
      AccumulateWeights(nearest.values(), nearest.rows(), p + 2, bandwidth, skip, sums);
      sums.Partial(nearest.rows(), p + 2, skip);
      return;
    }
    if (skip >= n) return sums.Undefined();
  } else if (bandwidth == 0.0) {
    return sums.Undefined();
  }
  AccumulateColumn(column, n, bandwidth, skip, sums);
}

// Responses shared by the response sums of one call: their values and how many are not finite.
struct Responses {
  explicit Responses(const arma::vec& y) : values(y.memptr()), nonfinite(0) {
    for (arma::uword i = 0; i < y.n_elem; ++i) nonfinite += std::isfinite(values[i]) ? 0 : 1;
  }
  const double* values;
  arma::uword nonfinite;
};

// sum_i w_i y_i and sum_i w_i. After Partial(), a non-finite response among the curves not given
// makes the weighted sum NaN, as its zero weight would over the whole column.
class ResponseSum {
 public:
  explicit ResponseSum(const Responses& y) : y_(y) {}

  void Add(arma::uword i, double weight) {
    weighted_ += weight * y_.values[i];
    total_ += weight;
  }
  void Partial(const arma::uword* rows, arma::uword count, arma::uword skip) {
    if (y_.nonfinite == 0) return;
    arma::uword seen = 0;
    for (arma::uword q = 0; q < count; ++q) {
      seen += rows[q] != skip && !std::isfinite(y_.values[rows[q]]) ? 1 : 0;
    }
    if (seen < y_.nonfinite) weighted_ = kNaN;
  }
  void Undefined() { weighted_ = total_ = kNaN; }

  // The kernel-weighted mean; no guard: weights that are all 0 give 0/0.
  double Mean() const { return weighted_ / total_; }

 private:
  const Responses& y_;
  double weighted_ = 0.0;
  double total_ = 0.0;
};

// Kernel-weighted mean of one column over every learning curve at a bandwidth of its own.
inline double KernelWeightedMean(const double* column, arma::uword n, const Responses& y,
                                 double bandwidth, arma::uword skip) {
  ResponseSum sums(y);
  AccumulateColumn(column, n, bandwidth, skip, sums);
  return sums.Mean();
}

}  // namespace vesk

#endif  // VESK_KERNEL_H
