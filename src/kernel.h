// Kernel machinery shared by regression and classification: the quadratic kernel, the
// nearest-neighbour bandwidth rule, the best-candidate choice, and the one routine that decides
// which learning curves of a column carry weight and hands their weights to an accumulator.
#ifndef VESK_KERNEL_H
#define VESK_KERNEL_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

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

// Responses `name` (one column per response) must have one row per learning curve.
inline void RequireResponseRows(const arma::mat& y, arma::uword n, const char* name = "y") {
  if (y.n_rows != n) {
    throw std::invalid_argument(std::string("`") + name +
                                "` must have one row per learning curve (" + std::to_string(n) +
                                "); got " + std::to_string(y.n_rows));
  }
}

// A response vector read as the n x 1 response matrix, over the same storage.
inline arma::mat ResponseMatrix(const arma::vec& y) {
  return arma::mat(const_cast<double*>(y.memptr()), y.n_elem, 1, false, true);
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

// ---- Kernel-weighted means over a column's nearest learning curves ----
//
// A neighbour list holds the nearest learning curves of one column in ascending order of their
// values (the lower row first among equal values), leaving out the column's own curve when it is
// one of the learning curves, with the largest value of the column off that row. Count c weighs
// the list at the midpoint h of its c-th and (c + 1)-th values (entries c - 1 and c). Every curve
// beyond entry c lies at or beyond h and has weight 0, unless its scaled square overflows, which
// happens for some curve exactly when it happens for the largest value; so entries 0..c and the
// largest value decide the means at count c, as the whole column would. A list is made long enough
// to decide every count it is read at and the widening from there (Cover()).
struct NeighbourList {
  const double* values;
  const int* rows;      // 1-based, as R counts
  arma::uword size;     // entries held
  arma::uword others;   // learning curves of the column (those off its own row)
  double largest;       // the column's largest value off its own row
};

inline double CountBandwidth(const NeighbourList& list, arma::uword c) {
  return (list.values[c - 1] + list.values[c]) * 0.5;
}

// Whether the means at count c (1 <= c < list.size) are defined: some weight positive and none NaN.
// Weights fall along the list, so the first entry decides whether any is positive.
inline bool DefinedAt(const NeighbourList& list, arma::uword c) {
  const double h = CountBandwidth(list, c);
  return !std::isnan(QuadraticKernel(list.largest / h)) &&
         QuadraticKernel(list.values[0] / h) > 0.0;
}

// The kernel-weighted means of the r columns of `y` (n x r, finite) at count c, into means[0..r);
// false, with the means left undefined, where DefinedAt() is false.
inline bool MeansAtCount(const NeighbourList& list, arma::uword c, const arma::mat& y,
                         double* means) {
  if (!DefinedAt(list, c)) return false;
  const double h = CountBandwidth(list, c);
  const arma::uword r = y.n_cols;
  std::fill(means, means + r, 0.0);
  double total = 0.0;
  for (arma::uword q = 0; q <= c; ++q) {
    const double weight = QuadraticKernel(list.values[q] / h);
    if (!(weight > 0.0)) continue;
    total += weight;
    const double* row = y.memptr() + (list.rows[q] - 1);
    for (arma::uword s = 0; s < r; ++s) means[s] += weight * row[s * y.n_rows];
  }
  for (arma::uword s = 0; s < r; ++s) means[s] /= total;
  return true;
}

// The kernel-weighted means of the r columns of `y` at the counts c..c + B - 1 of a list, every one
// of them defined (DefinedAt()) and read from entries 0..c + B - 1 (c + B <= list.size), into
// means[i * r + s] for count c + i. Each count's sums run over the same entries in the same order
// as MeansAtCount()'s, so the means are the same to the last bit: the entries beyond count c + i
// lie at or beyond its bandwidth, where a defined count's weight is exactly 0 (no overflow, since
// the largest value's weight is a number), and adding a zero weight, or a zero weight times a
// finite response, to a sum changes nothing. The counts' sums are independent, so the processor
// overlaps them instead of waiting on one running sum at a time.
template <arma::uword B>
inline void MeansAtCounts(const NeighbourList& list, arma::uword c, const arma::mat& y,
                          double* means) {
  double weights[B];
  double h[B];
  double total[B];
  for (arma::uword i = 0; i < B; ++i) {
    h[i] = CountBandwidth(list, c + i);
    total[i] = 0.0;
  }
  const arma::uword r = y.n_cols;
  const arma::uword entries = c + B;
  if (r == 1) {
    const double* response = y.memptr();
    double sum[B];
    for (arma::uword i = 0; i < B; ++i) sum[i] = 0.0;
    for (arma::uword q = 0; q < entries; ++q) {
      const double value = list.values[q];
      const double yq = response[list.rows[q] - 1];
      for (arma::uword i = 0; i < B; ++i) {
        const double weight = QuadraticKernel(value / h[i]);
        total[i] += weight;
        sum[i] += weight * yq;
      }
    }
    for (arma::uword i = 0; i < B; ++i) means[i] = sum[i] / total[i];
    return;
  }
  if (r == 2) {
    // two responses (two classes, say) in sums of their own, each added to as below
    const double* first = y.memptr();
    const double* second = y.memptr() + y.n_rows;
    double sum_first[B], sum_second[B];
    for (arma::uword i = 0; i < B; ++i) sum_first[i] = sum_second[i] = 0.0;
    for (arma::uword q = 0; q < entries; ++q) {
      const double value = list.values[q];
      const arma::uword row = list.rows[q] - 1;
      const double y_first = first[row];
      const double y_second = second[row];
      for (arma::uword i = 0; i < B; ++i) {
        const double weight = QuadraticKernel(value / h[i]);
        total[i] += weight;
        sum_first[i] += weight * y_first;
        sum_second[i] += weight * y_second;
      }
    }
    for (arma::uword i = 0; i < B; ++i) {
      means[2 * i] = sum_first[i] / total[i];
      means[2 * i + 1] = sum_second[i] / total[i];
    }
    return;
  }
  std::fill(means, means + B * r, 0.0);
  for (arma::uword q = 0; q < entries; ++q) {
    const double value = list.values[q];
    const double* row = y.memptr() + (list.rows[q] - 1);
    for (arma::uword i = 0; i < B; ++i) {
      const double weight = QuadraticKernel(value / h[i]);
      weights[i] = weight;
      total[i] += weight;
    }
    for (arma::uword s = 0; s < r; ++s) {
      const double response = row[s * y.n_rows];
      for (arma::uword i = 0; i < B; ++i) means[i * r + s] += weights[i] * response;
    }
  }
  for (arma::uword i = 0; i < B; ++i) {
    for (arma::uword s = 0; s < r; ++s) means[i * r + s] /= total[i];
  }
}

// How many consecutive counts MeansAtCounts() computes at once.
constexpr arma::uword kCountBatch = 4;

// The means at counts from..to (1 <= from, to < list.size), each defined, into
// means[(c - from) * r + s]: in batches of consecutive counts, then one count at a time. A batch
// reads, for its first counts, entries beyond their own; their weights there are 0 because a
// count's bandwidth, the rounded midpoint of its two values, is at most the upper one, except
// where that midpoint overflows to infinity: such counts (and all wider ones, whose bandwidths are
// no smaller) are taken one at a time.
inline void MeansAtCountRange(const NeighbourList& list, arma::uword from, arma::uword to,
                              const arma::mat& y, double* means) {
  const arma::uword r = y.n_cols;
  arma::uword c = from;
  for (; c + kCountBatch - 1 <= to; c += kCountBatch) {
    if (!(CountBandwidth(list, c + kCountBatch - 1) < std::numeric_limits<double>::infinity())) {
      break;
    }
    MeansAtCounts<kCountBatch>(list, c, y, means + (c - from) * r);
  }
  for (; c <= to; ++c) MeansAtCounts<1>(list, c, y, means + (c - from) * r);
}

// The means at count c or, where they are undefined (duplicated learning curves tied at the
// bandwidth leave no weight), at the first wider count that defines them, one neighbour at a time.
// When no count up to the last does, every learning curve of the column lies at the same value,
// and the answer is the limit of a wide bandwidth: the plain means over the list, which then holds
// the whole column. Returns the count used (`list.others` for that limit), so the column was
// widened when it exceeds c.
inline arma::uword WidenedMeans(const NeighbourList& list, arma::uword c, const arma::mat& y,
                                double* means) {
  for (arma::uword count = c; count < list.size; ++count) {
    if (MeansAtCount(list, count, y, means)) return count;
  }
  if (list.size < list.others || list.size == 0) {
    throw std::invalid_argument(
        "a neighbour list is too short to widen its column: it does not hold the nearest "
        "learning curves up to a count that weighs one");
  }
  const arma::uword r = y.n_cols;
  for (arma::uword s = 0; s < r; ++s) {
    double sum = 0.0;
    for (arma::uword q = 0; q < list.size; ++q) sum += y.at(list.rows[q] - 1, s);
    means[s] = sum / static_cast<double>(list.size);
  }
  return list.others;
}

}  // namespace vesk

#endif  // VESK_KERNEL_H
