// The leave-one-out predictions of one semimetric column at a sequence of candidate bandwidths,
// and the checks they share: used by the dense bandwidth cross-validation
// (reference_regression.cpp) and by the grid of kernel_cv's scan of blocks (bandwidth_grid.cpp).
#ifndef VESK_LEAVE_ONE_OUT_H
#define VESK_LEAVE_ONE_OUT_H

#include <RcppArmadillo.h>

#include <algorithm>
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

// A finite value x has a positive weight at h exactly when |x| < |h|: then |x / h| < 1 after
// rounding, and so is its square; at |x| >= |h| it is at least 1. |h| never falls from one
// candidate to the next, so each value of a column is filed under the first candidate whose |h|
// exceeds it, and candidate t weighs the values filed under candidates 0..t, every other learning
// curve having weight exactly 0 there. This finds that candidate.
class CandidateThresholds {
 public:
  // With `keyed`, a key table for candidates growing by at least RunningLeaveOneOut's growth.
  CandidateThresholds(const arma::vec& candidates, bool keyed)
      : thresholds_(candidates.n_elem + 1, std::numeric_limits<double>::infinity()) {
    for (arma::uword t = 0; t < candidates.n_elem; ++t) thresholds_[t] = std::fabs(candidates[t]);
    if (keyed) BuildLookup();
  }

  // The first candidate whose |h| exceeds the value (the candidate count when none does), for a
  // finite value >= 0, by the key table: a key holds at most one candidate, compared directly.
  arma::uword AboveByKey(double value) const {
    const std::uint64_t key = Key(value);
    const std::uint64_t last = below_.size() - 1;
    const std::uint64_t k = key < first_key_ ? 0 : std::min(key - first_key_, last);
    const arma::uword t = below_[k];
    return t + (thresholds_[t] <= value ? 1 : 0);
  }

  // The same by a binary search without branches on the data, for any candidates in order.
  arma::uword Above(double value) const {
    const double* first = thresholds_.data();
    arma::uword length = thresholds_.size() - 1;
    if (length == 0) return 0;
    while (length > 1) {
      const arma::uword half = length / 2;
      first = first[half] <= value ? first + half : first;
      length -= half;
    }
    return static_cast<arma::uword>(first - thresholds_.data()) + (*first <= value ? 1 : 0);
  }

 private:
  // The bits of a positive double grow with its value; dropped to their exponent and first five
  // mantissa bits, they fall into keys whose intervals span a ratio of at most 33 / 32, less than
  // the growth that keyed candidates have, so that no key holds two candidates.
  static constexpr int kKeyShift = 52 - 5;

  static std::uint64_t Key(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits >> kKeyShift;
  }

  // below_[k]: the number of candidates whose key is below key k (relative to the first
  // candidate's key), so that a value of key k lies at or above exactly those and below every
  // candidate of a higher key.
  void BuildLookup() {
    const arma::uword count = thresholds_.size() - 1;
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

  // |h| of each candidate, and +Inf after the last, which no finite value reaches.
  std::vector<double> thresholds_;
  std::uint64_t first_key_ = 0;
  std::vector<std::uint32_t> below_;
};

// Where one column's leave-one-out predictions go: prediction t to predictions[t * stride] (with
// `predictions`), its squared error against the response y[own] of the curve left out added
// to errors[t] (with `errors`).
struct LeaveOneOutOutput {
  void Record(arma::uword t, double prediction) const {
    if (predictions) predictions[t * stride] = prediction;
    const double error = prediction - y[own];
    if (errors) errors[t] += error * error;
  }

  double* errors;
  double* predictions;
  arma::uword stride;
  const double* y;
  arma::uword own;
};

// After a column summed by running sums (`valid`): over the curves filed under some candidate,
// their number and the sums of y - ybar, x^2 and x^2 (y - ybar), ybar the mean response.
struct LeaveOneOutTotals {
  bool valid = false;
  double count, responses, squares, weighted_squares;
};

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
class RunningLeaveOneOut {
 public:
  // `reference`: the mean response; `used`: whether the running sums apply to the candidates.
  RunningLeaveOneOut(const arma::vec& candidates, const Responses& y, double reference, bool used)
      : candidates_(candidates),
        y_(y),
        reference_(reference),
        intervals_(used ? candidates.n_elem : 0) {}

  // Without candidates there is nothing to look up (the key table would be empty).
  static bool Apply(const arma::vec& candidates) {
    if (candidates.n_elem == 0) return false;
    for (arma::uword t = 0; t < candidates.n_elem; ++t) {
      const double h = std::fabs(candidates[t]);
      if (!(h >= kSmallestRunning && h <= kLargestRunning)) return false;
      if (t > 0 && !(h >= kRunningGrowth * std::fabs(candidates[t - 1]))) return false;
    }
    return true;
  }

  // Whether the squares of a column's values stay within range.
  static bool Apply(const ColumnExtremes& extremes) {
    return !extremes.nonfinite && extremes.largest <= kLargestRunning;
  }

  LeaveOneOutTotals AddErrors(const double* column, arma::uword n, arma::uword own,
                              const ColumnExtremes& extremes, const CandidateThresholds& filing,
                              const LeaveOneOutOutput& output) {
    std::fill(intervals_.begin(), intervals_.end(),
              Interval{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, kNoRow});
    FileIntervals(column, 0, std::min(own, n), filing);
    if (own < n) FileIntervals(column, own + 1, n, filing);
    LeaveOneOutTotals before{true, 0.0, 0.0, 0.0, 0.0};
    const Interval* single = nullptr;  // the interval of the first curve weighed
    for (arma::uword t = 0; t < candidates_.n_elem; ++t) {
      const Interval& interval = intervals_[t];
      if (!single && interval.count > 0.0) single = &interval;
      output.Record(t, Prediction(candidates_[t], interval, before, single, extremes));
      before.count += interval.count;
      before.responses += interval.responses;
      before.squares += interval.squares;
      before.weighted_squares += interval.weighted_squares;
    }
    return before;
  }

 private:
  static constexpr double kRunningGrowth = 1.05;
  // Squares of values and bandwidths within these bounds are normal doubles.
  static constexpr double kSmallestRunning = 1e-140;
  static constexpr double kLargestRunning = 1e140;

  // The learning curves of one candidate's interval: directly weighed sums at that candidate, and
  // the sums that weigh them at every later one, responses taken relative to their mean.
  struct Interval {
    double weights, weighted;          // sum of K(x / h_t), sum of K(x / h_t) y
    double count, responses;           // number of values, sum of y
    double squares, weighted_squares;  // sum of x^2, sum of x^2 y
    double first_value;                // the interval's first value and its row
    arma::uword first_row;
  };

  void FileIntervals(const double* column, arma::uword from, arma::uword to,
                     const CandidateThresholds& filing) {
    const arma::uword count = candidates_.n_elem;
    const double* y = y_.values;
    for (arma::uword i = from; i < to; ++i) {
      const double value = std::fabs(column[i]);
      const arma::uword t = filing.AboveByKey(value);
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

  // The prediction at bandwidth h from its own interval and the totals of the earlier ones.
  double Prediction(double h, const Interval& interval, const LeaveOneOutTotals& before,
                    const Interval* single, const ColumnExtremes& extremes) const {
    if (extremes.Undefined(h)) return kNaN;
    if (before.count + interval.count == 1.0) {
      const double weight = QuadraticKernel(single->first_value / h);
      return (weight * y_.values[single->first_row]) / weight;
    }
    const double h2 = h * h;
    const double total = interval.weights + (before.count - before.squares / h2);
    const double weighted = interval.weighted + (before.responses - before.weighted_squares / h2);
    return reference_ + weighted / total;
  }

  const arma::vec& candidates_;
  const Responses& y_;
  const double reference_;
  std::vector<Interval> intervals_;
};

// The leave-one-out predictions value by value: the column's values filed by a counting sort
// under their candidates, and each candidate weighing those filed under it and the earlier ones.
class FiledLeaveOneOut {
 public:
  FiledLeaveOneOut(const arma::vec& candidates, const Responses& y)
      : candidates_(candidates), y_(y), starts_(candidates.n_elem + 2) {}

  void AddErrors(const double* column, arma::uword n, arma::uword own,
                 const ColumnExtremes& extremes, const CandidateThresholds& filing,
                 const LeaveOneOutOutput& output) {
    if (first_candidate_.size() < n) {
      first_candidate_.resize(n);
      values_.resize(n);
      rows_.resize(n);
    }
    std::fill(starts_.begin(), starts_.end(), 0);
    if (!extremes.nonfinite) File(column, n, own, filing);
    // starts_[t] now ends the values filed under candidates 0..t.
    for (arma::uword t = 0; t < candidates_.n_elem; ++t) {
      const double h = candidates_[t];
      ResponseSum sums(y_);
      if (extremes.Undefined(h)) {
        sums.Undefined();
      } else {
        AccumulateWeights(values_.data(), rows_.data(), starts_[t], h, kNoRow, sums);
        sums.Partial(rows_.data(), starts_[t], kNoRow);
      }
      output.Record(t, sums.Mean());
    }
  }

 private:
  // A counting sort of the column's values by the candidate they are filed under.
  void File(const double* column, arma::uword n, arma::uword own,
            const CandidateThresholds& filing) {
    const arma::uword count = candidates_.n_elem;
    for (arma::uword i = 0; i < n; ++i) {
      const arma::uword t = i == own ? count : filing.Above(std::fabs(column[i]));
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
  std::vector<arma::uword> first_candidate_;
  std::vector<arma::uword> starts_;
  std::vector<double> values_;
  std::vector<arma::uword> rows_;
};

// Squared leave-one-out errors of one column at every candidate bandwidth, the curve left out
// being row `own`: by running sums where the responses, candidates and column allow them, else
// value by value.
class LeaveOneOutColumn {
 public:
  LeaveOneOutColumn(const arma::vec& candidates, const Responses& y, arma::uword n)
      : running_(RunningLeaveOneOut::Apply(candidates) && y.nonfinite == 0),
        y_(y),
        filing_(candidates, running_),
        running_sums_(candidates, y, running_ && n > 0 ? MeanResponse(y.values, n) : 0.0, running_),
        value_by_value_(candidates, y) {}

  // Adds the column's squared error at candidate t to errors[t] (with `errors`); with
  // `predictions`, writes its leave-one-out prediction at candidate t to predictions[t * stride].
  void AddErrors(const double* column, arma::uword n, arma::uword own,
                 const ColumnExtremes& extremes, double* errors, double* predictions,
                 arma::uword stride) {
    const LeaveOneOutOutput output{errors, predictions, stride, y_.values, own};
    totals_.valid = false;
    if (running_ && RunningLeaveOneOut::Apply(extremes)) {
      totals_ = running_sums_.AddErrors(column, n, own, extremes, filing_, output);
    } else {
      value_by_value_.AddErrors(column, n, own, extremes, filing_, output);
    }
  }

  using Totals = LeaveOneOutTotals;
  const Totals& totals() const { return totals_; }

 private:
  const bool running_;
  const Responses& y_;
  CandidateThresholds filing_;
  RunningLeaveOneOut running_sums_;
  FiledLeaveOneOut value_by_value_;
  Totals totals_;
};

}  // namespace vesk

#endif  // VESK_LEAVE_ONE_OUT_H
