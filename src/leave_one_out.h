// The leave-one-out predictions of one semimetric column at a sequence of candidate bandwidths,
// and the checks they share: used by the dense bandwidth cross-validation
// (reference_regression.cpp) and by the grid of kernel_cv's scan of blocks (bandwidth_grid.cpp).
#ifndef VESK_LEAVE_ONE_OUT_H
#define VESK_LEAVE_ONE_OUT_H

#include <RcppArmadillo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel.h"

namespace vesk {

inline void RequireResponses(const arma::vec& y, arma::uword n) {
  if (y.n_elem != n) {
    throw std::invalid_argument("`y` must have one value per learning curve (" + std::to_string(n) +
                                "); got " + std::to_string(y.n_elem));
  }
}

// The mean of the responses, to which the running sums of a column take them relative.
inline double MeanResponse(const double* y, arma::uword n) {
  double sum = 0.0;
  for (arma::uword i = 0; i < n; ++i) sum += y[i];
  return sum / static_cast<double>(n);
}

// The smallest and largest absolute value of a column off its own row, and whether a value off
// its own row is not finite. A leave-one-out weight is NaN or lies in [0, 1], so a column sum is
// exactly 0 only when every weight off the own row is 0 and none is NaN. A weight falls as |x|
// grows (x / h and its square are rounded monotonically), so all are 0 when the smallest |x| has
// weight 0, and one is NaN exactly when a value is not finite or the largest |x| overflows (a NaN
// or zero h makes that weight NaN too). The own row never counts: its weight is cleared.
struct ColumnExtremes {
  ColumnExtremes(double smallest_value, double largest_value, bool any_nonfinite)
      : smallest(smallest_value), largest(largest_value), nonfinite(any_nonfinite) {}

  ColumnExtremes(const double* column, arma::uword n, arma::uword own) {
    Scan(column, std::min(own, n));
    if (own < n) Scan(column + own + 1, n - own - 1);
  }

  // Whether the column's leave-one-out weights at h sum to exactly 0.
  bool WithoutWeight(double h) const {
    return !nonfinite && QuadraticKernel(smallest / h) == 0.0 &&
           !std::isnan(QuadraticKernel(largest / h));
  }

  // Whether the column's leave-one-out prediction is NaN at h, whatever the responses.
  bool Undefined(double h) const { return nonfinite || std::isnan(QuadraticKernel(largest / h)); }

  double smallest = std::numeric_limits<double>::infinity();
  double largest = 0.0;
  bool nonfinite = false;

 private:
  // A value that is not finite makes the column undefined whatever its other values, so the
  // extremes need not leave it out; the comparisons pass over a NaN.
  void Scan(const double* values, arma::uword count) {
    double low = smallest, high = largest;
    bool bad = false;
    for (arma::uword i = 0; i < count; ++i) {
      const double value = std::fabs(values[i]);
      bad |= !(value <= std::numeric_limits<double>::max());
      low = value < low ? value : low;
      high = value > high ? value : high;
    }
    smallest = low;
    largest = high;
    nonfinite = nonfinite || bad;
  }
};

inline void RequireSeveralCurves(arma::uword n) {
  if (n == 1) {
    throw std::invalid_argument(
        "`semimetric` has a single learning curve: no bandwidth gives it another learning curve "
        "to weigh");
  }
}

// Squared leave-one-out errors of one column at every candidate bandwidth, the curve left out
// being row `own`. A finite value x has a positive weight at h exactly when |x| < |h|: then
// |x / h| < 1 after rounding, and so is its square; at |x| >= |h| it is at least 1. |h| never
// falls from one candidate to the next, so each value of the column is filed under the first
// candidate whose |h| exceeds it, and candidate t weighs the values filed under candidates 0..t,
// every other learning curve having weight exactly 0 there.
//
// The weight 1 - x^2 / h^2 is linear in x^2, so the values filed under an earlier candidate b < t
// weigh at candidate t through their count, sum of y, sum of x^2 and sum of x^2 y alone, and one
// pass over the column gives every candidate's sums by running totals. With candidates growing by
// at least kRunningGrowth, such a value has x < |h_b| <= |h_t| / kRunningGrowth and a weight above
// 1 - 1 / kRunningGrowth^2 = 0.09, so the differences lose at most a few bits to cancellation; the
// values of the candidate's own interval, whose weights may be close to 0, are weighed directly.
// The responses are taken relative to their mean, which keeps the sums small where the responses
// are large beside their spread. A candidate that weighs a single curve predicts w y / w, as the
// weighted mean does, so that candidates which weigh one and the same curve tie exactly, as they
// do there. Running sums need finite responses (0 * Inf must stay NaN) and squares that neither
// overflow nor underflow; any column or sequence outside that range is evaluated value by value.
class LeaveOneOutColumn {
 public:
  LeaveOneOutColumn(const arma::vec& candidates, const Responses& y, arma::uword n)
      : candidates_(candidates),
        y_(y),
        thresholds_(candidates.n_elem + 1, std::numeric_limits<double>::infinity()),
        running_(RunningSumsApply(candidates) && y.nonfinite == 0),
        reference_(running_ && n > 0 ? MeanResponse(y.values, n) : 0.0),
        intervals_(running_ ? candidates.n_elem : 0),
        starts_(candidates.n_elem + 2) {
    for (arma::uword t = 0; t < candidates.n_elem; ++t) thresholds_[t] = std::fabs(candidates[t]);
    if (running_) BuildLookup();
  }

  // Adds the column's squared error at candidate t to errors[t] (with `errors`); with
  // `predictions`, writes its leave-one-out prediction at candidate t to predictions[t * stride].
  void AddErrors(const double* column, arma::uword n, arma::uword own,
                 const ColumnExtremes& extremes, double* errors, double* predictions,
                 arma::uword stride) {
    totals_.valid = false;
    if (running_ && !extremes.nonfinite && extremes.largest <= kLargestRunning) {
      AddErrorsByRunningSums(column, n, own, extremes, errors, predictions, stride);
    } else {
      AddErrorsByFiling(column, n, own, extremes, errors, predictions, stride);
    }
  }

  // After a column summed by running sums (`valid`): over the curves filed under some candidate,
  // their number and the sums of y - ybar, x^2 and x^2 (y - ybar), ybar the mean response.
  struct Totals {
    bool valid = false;
    double count, responses, squares, weighted_squares;
  };
  const Totals& totals() const { return totals_; }

 private:
  static constexpr double kRunningGrowth = 1.05;
  // Squares of values and bandwidths within these bounds are normal doubles.
  static constexpr double kSmallestRunning = 1e-140;
  static constexpr double kLargestRunning = 1e140;
  // The bits of a positive double grow with its value; dropped to their exponent and first five
  // mantissa bits, they fall into keys whose intervals span a ratio of at most 33 / 32, less than
  // kRunningGrowth, so that no key holds two candidates.
  static constexpr int kKeyShift = 52 - 5;

  // Without candidates there is nothing to look up (the key table would be empty).
  static bool RunningSumsApply(const arma::vec& candidates) {
    if (candidates.n_elem == 0) return false;
    for (arma::uword t = 0; t < candidates.n_elem; ++t) {
      const double h = std::fabs(candidates[t]);
      if (!(h >= kSmallestRunning && h <= kLargestRunning)) return false;
      if (t > 0 && !(h >= kRunningGrowth * std::fabs(candidates[t - 1]))) return false;
    }
    return true;
  }

  static std::uint64_t Key(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits >> kKeyShift;
  }

  // below_[k]: the number of candidates whose key is below key k (relative to the first
  // candidate's key), so that a value of key k lies at or above exactly those and below every
  // candidate of a higher key.
  void BuildLookup() {
    const arma::uword count = candidates_.n_elem;
    if (count == 0) return;
    first_key_ = Key(thresholds_[0]);
    const std::uint64_t keys = Key(thresholds_[count - 1]) - first_key_ + 1;
    below_.assign(keys, 0);
    arma::uword t = 0;
    for (std::uint64_t k = 0; k < keys; ++k) {
      while (t < count && Key(thresholds_[t]) - first_key_ < k) ++t;
      below_[k] = static_cast<std::uint32_t>(t);
    }
  }

  // The first candidate whose |h| exceeds the value (the candidate count when none does), for a
  // finite value >= 0, by the key table: a key holds at most one candidate, compared directly.
  arma::uword FirstCandidateAboveByKey(double value) const {
    const std::uint64_t key = Key(value);
    const std::uint64_t last = below_.size() - 1;
    const std::uint64_t k = key < first_key_ ? 0 : std::min(key - first_key_, last);
    const arma::uword t = below_[k];
    return t + (thresholds_[t] <= value ? 1 : 0);
  }

  // The same by a binary search without branches on the data, for any candidates in order.
  arma::uword FirstCandidateAbove(double value) const {
    const double* first = thresholds_.data();
    arma::uword length = candidates_.n_elem;
    if (length == 0) return 0;
    while (length > 1) {
      const arma::uword half = length / 2;
      first = first[half] <= value ? first + half : first;
      length -= half;
    }
    return static_cast<arma::uword>(first - thresholds_.data()) + (*first <= value ? 1 : 0);
  }

  // The learning curves of one candidate's interval: directly weighed sums at that candidate, and
  // the sums that weigh them at every later one, responses taken relative to their mean.
  struct Interval {
    double weights, weighted;          // sum of K(x / h_t), sum of K(x / h_t) y
    double count, responses;           // number of values, sum of y
    double squares, weighted_squares;  // sum of x^2, sum of x^2 y
    double first_value;                // the interval's first value and its row
    arma::uword first_row;
  };

  void FileRunning(const double* column, arma::uword from, arma::uword to) {
    const arma::uword count = candidates_.n_elem;
    const double* y = y_.values;
    for (arma::uword i = from; i < to; ++i) {
      const double value = std::fabs(column[i]);
      const arma::uword t = FirstCandidateAboveByKey(value);
      if (t == count) continue;
      Interval& interval = intervals_[t];
      if (interval.first_row == kNoRow) {
        interval.first_value = value;
        interval.first_row = i;
      }
      const double weight = QuadraticKernel(value / candidates_[t]);
      const double square = value * value;
      const double response = y[i] - reference_;
      interval.weights += weight;
      interval.weighted += weight * response;
      interval.count += 1.0;
      interval.responses += response;
      interval.squares += square;
      interval.weighted_squares += square * response;
    }
  }

  void AddErrorsByRunningSums(const double* column, arma::uword n, arma::uword own,
                              const ColumnExtremes& extremes, double* errors, double* predictions,
                              arma::uword stride) {
    const arma::uword count = candidates_.n_elem;
    std::fill(intervals_.begin(), intervals_.end(),
              Interval{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, kNoRow});
    FileRunning(column, 0, std::min(own, n));
    if (own < n) FileRunning(column, own + 1, n);
    const double* y = y_.values;
    double count_before = 0.0, responses_before = 0.0;
    double squares_before = 0.0, weighted_squares_before = 0.0;
    const Interval* single = nullptr;  // the interval of the first curve weighed
    for (arma::uword t = 0; t < count; ++t) {
      const double h = candidates_[t];
      const Interval& interval = intervals_[t];
      if (!single && interval.count > 0.0) single = &interval;
      double prediction = kNaN;
      if (!extremes.Undefined(h) && count_before + interval.count == 1.0) {
        const double weight = QuadraticKernel(single->first_value / h);
        prediction = (weight * y[single->first_row]) / weight;
      } else if (!extremes.Undefined(h)) {
        const double h2 = h * h;
        const double total = interval.weights + (count_before - squares_before / h2);
        const double weighted =
            interval.weighted + (responses_before - weighted_squares_before / h2);
        prediction = reference_ + weighted / total;
      }
      if (predictions) predictions[t * stride] = prediction;
      const double error = prediction - y[own];
      if (errors) errors[t] += error * error;
      count_before += interval.count;
      responses_before += interval.responses;
      squares_before += interval.squares;
      weighted_squares_before += interval.weighted_squares;
    }
    totals_ = Totals{true, count_before, responses_before, squares_before,
                     weighted_squares_before};
  }

  void AddErrorsByFiling(const double* column, arma::uword n, arma::uword own,
                         const ColumnExtremes& extremes, double* errors, double* predictions,
                         arma::uword stride) {
    const arma::uword count = candidates_.n_elem;
    if (first_candidate_.size() < n) {
      first_candidate_.resize(n);
      values_.resize(n);
      rows_.resize(n);
    }
    std::fill(starts_.begin(), starts_.end(), 0);
    if (!extremes.nonfinite) File(column, n, own);
    // starts_[t] now ends the values filed under candidates 0..t.
    for (arma::uword t = 0; t < count; ++t) {
      const double h = candidates_[t];
      ResponseSum sums(y_);
      if (extremes.Undefined(h)) {
        sums.Undefined();
      } else {
        AccumulateWeights(values_.data(), rows_.data(), starts_[t], h, kNoRow, sums);
        sums.Partial(rows_.data(), starts_[t], kNoRow);
      }
      const double prediction = sums.Mean();
      if (predictions) predictions[t * stride] = prediction;
      const double error = prediction - y_.values[own];
      if (errors) errors[t] += error * error;
    }
  }

  // A counting sort of the column's values by the candidate they are filed under.
  void File(const double* column, arma::uword n, arma::uword own) {
    const arma::uword count = candidates_.n_elem;
    for (arma::uword i = 0; i < n; ++i) {
      const arma::uword t = i == own ? count : FirstCandidateAbove(std::fabs(column[i]));
      first_candidate_[i] = t;
      ++starts_[t + 1];
    }
    for (arma::uword t = 0; t < count; ++t) starts_[t + 1] += starts_[t];
    for (arma::uword i = 0; i < n; ++i) {
      const arma::uword t = first_candidate_[i];
      if (t == count) continue;
      const arma::uword at = starts_[t]++;
      values_[at] = std::fabs(column[i]);
      rows_[at] = i;
    }
  }

  const arma::vec& candidates_;
  const Responses& y_;
  // |h| of each candidate, and +Inf after the last, which no finite value reaches.
  std::vector<double> thresholds_;
  const bool running_;
  const double reference_;
  std::uint64_t first_key_ = 0;
  std::vector<std::uint32_t> below_;
  std::vector<Interval> intervals_;
  std::vector<arma::uword> first_candidate_;
  std::vector<arma::uword> starts_;
  std::vector<double> values_;
  std::vector<arma::uword> rows_;
  Totals totals_;
};

}  // namespace vesk

#endif  // VESK_LEAVE_ONE_OUT_H
