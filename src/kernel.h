// Kernel machinery shared by regression and classification: the quadratic kernel, the
// kernel-weighted mean, the best-candidate choice, the nearest-neighbour bandwidth rule and the
// selection of a column's smallest values with their rows.
#ifndef VESK_KERNEL_H
#define VESK_KERNEL_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// Weight of one scaled value u: 1 - u^2, masked by a multiplication rather than replaced, so that
// a NaN u gives a NaN weight and an infinite u gives -Inf * 0 = NaN.
inline double QuadraticKernel(double u) {
  const double w = 1.0 - u * u;
  return w * (w >= 0.0 ? 1.0 : 0.0);
}

// Kernel-weighted mean of one column over every learning curve, in row order:
// sum_i w_i y_i / sum_i w_i with w_i the weight of column[i] / bandwidth. Learning curve `skip`
// (n for none) has its weight cleared to 0, as in the leave-one-out weights. No guard: weights that
// are all 0 give 0/0, and a NaN weight makes the mean NaN.
inline double KernelWeightedMean(const double* column, arma::uword n, const double* y,
                                 double bandwidth, arma::uword skip) {
  double weighted = 0.0;
  double total = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double weight = i == skip ? 0.0 : QuadraticKernel(column[i] / bandwidth);
    weighted += weight * y[i];
    total += weight;
  }
  return weighted / total;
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

// The estimators that sort semimetric values refuse values that are not finite.
inline void RequireFinite(const double* values, arma::uword count, const char* name) {
  for (arma::uword i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      throw std::invalid_argument(std::string("`") + name +
                                  "` holds a value that is not finite (NaN, NA or infinite)");
    }
  }
}

inline void RequireFinite(const arma::mat& values, const char* name) {
  RequireFinite(values.memptr(), values.n_elem, name);
}

// Nearest-neighbour bandwidth of a column sorted ascending (n values): the midpoint of the values
// at 0-based positions p and p + 1. Valid positions are 0 <= p <= n - 2.
inline double KnnBandwidths(const double* sorted, arma::uword n, long long position) {
  if (position < 0 || static_cast<unsigned long long>(position) + 1 >= n) {
    throw std::out_of_range("neighbour position " + std::to_string(position) +
                            " is out of range: it must lie in 0.." +
                            (n >= 2 ? std::to_string(n - 2) : std::string("-1")) + " for " +
                            std::to_string(n) + " learning curves");
  }
  return (sorted[position] + sorted[position + 1]) * 0.5;
}

// The `count` smallest values of a column with their rows, ascending; among equal values the lower
// row comes first. Every value of the column is checked to be finite, as a full sort would, and its
// largest value is kept on the way (-Inf for an empty column).
class ColumnNeighbours {
 public:
  explicit ColumnNeighbours(arma::uword count) : count_(count) {
    values_.reserve(count);
    rows_.reserve(count);
  }

  void Select(const double* column, arma::uword n, const char* name) {
    if (count_ > n) throw std::logic_error("more neighbours requested than learning curves");
    values_.clear();
    rows_.clear();
    largest_ = -std::numeric_limits<double>::infinity();
    if (count_ <= kInsertionLimit) {
      SelectByInsertion(column, n, name);
    } else {
      SelectByPartialSort(column, n, name);
    }
  }

  const double* values() const { return values_.data(); }
  const arma::uword* rows() const { return rows_.data(); }
  arma::uword count() const { return count_; }
  double largest() const { return largest_; }

 private:
  static constexpr arma::uword kInsertionLimit = 48;

  // One streaming pass: a value enters the sorted buffer only when strictly below its largest
  // element, which keeps earlier rows ahead of later equal ones.
  void SelectByInsertion(const double* column, arma::uword n, const char* name) {
    if (count_ == 0) {
      RequireFinite(column, n, name);
      largest_ = n > 0 ? *std::max_element(column, column + n) : largest_;
      return;
    }
    // Kept in a local: the buffer's stores could alias the member and force it through memory.
    double largest = largest_;
    for (arma::uword i = 0; i < n; ++i) {
      const double value = column[i];
      if (!std::isfinite(value)) RequireFinite(&value, 1, name);
      largest = value > largest ? value : largest;
      if (values_.size() == count_) {
        if (!(value < values_.back())) continue;
        values_.pop_back();
        rows_.pop_back();
      }
      arma::uword at = values_.size();
      values_.push_back(value);
      rows_.push_back(i);
      while (at > 0 && values_[at - 1] > value) {
        values_[at] = values_[at - 1];
        rows_[at] = rows_[at - 1];
        --at;
      }
      values_[at] = value;
      rows_[at] = i;
    }
    largest_ = largest;
  }

  void SelectByPartialSort(const double* column, arma::uword n, const char* name) {
    RequireFinite(column, n, name);
    pairs_.resize(n);
    for (arma::uword i = 0; i < n; ++i) {
      pairs_[i] = std::make_pair(column[i], i);
      largest_ = column[i] > largest_ ? column[i] : largest_;
    }
    std::partial_sort(pairs_.begin(), pairs_.begin() + count_, pairs_.end());
    for (arma::uword t = 0; t < count_; ++t) {
      values_.push_back(pairs_[t].first);
      rows_.push_back(pairs_[t].second);
    }
  }

  arma::uword count_;
  double largest_ = -std::numeric_limits<double>::infinity();
  std::vector<double> values_;
  std::vector<arma::uword> rows_;
  std::vector<std::pair<double, arma::uword>> pairs_;
};

}  // namespace vesk

#endif  // VESK_KERNEL_H
