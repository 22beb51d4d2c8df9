// Kernel regression of a scalar response on curves: predictions from a semimetric matrix (rows the
// learning curves, columns the curves to predict) with fixed, cross-validated, nearest-neighbour
// and bootstrap bandwidths; and, last, the nearest-neighbour rules of the fits (regression and
// classification) on the neighbour lists of one pass.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coordinate_distances.h"
#include "frame.h"
#include "kernel.h"
#include "neighbours.h"
#include "column_lists.h"

namespace vesk {

namespace {

void RequireResponses(const arma::vec& y, arma::uword n) {
  if (y.n_elem != n) {
    throw std::invalid_argument("`y` must have one value per learning curve (" + std::to_string(n) +
                                "); got " + std::to_string(y.n_elem));
  }
}

void RequireResponseRows(const arma::mat& y, arma::uword n) {
  if (y.n_rows != n) {
    throw std::invalid_argument("`y` must have one row per learning curve (" + std::to_string(n) +
                                "); got " + std::to_string(y.n_rows));
  }
}

// A response vector read as the n x 1 response matrix, over the same storage.
arma::mat ResponseMatrix(const arma::vec& y) {
  return arma::mat(const_cast<double*>(y.memptr()), y.n_elem, 1, false, true);
}

std::string DescribeNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// ---- Fixed bandwidth ----

// Largest over the columns of each column's second smallest value, checking every value is finite.
double LargestSecondSmallest(const arma::mat& semimetric) {
  double largest = -std::numeric_limits<double>::infinity();
  InterruptPoll poll;
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    poll.Done(semimetric.n_rows);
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

// The bandwidth is raised to the largest second-smallest value of the columns, so that every curve
// has its nearest learning curve inside it (unless its two smallest values tie at the bandwidth).
arma::vec KernelPredictionFixed(const arma::mat& semimetric, const arma::vec& y, double h) {
  const arma::uword n = semimetric.n_rows;
  if (n < 2 || semimetric.n_cols < 1) {
    throw std::invalid_argument(
        "`semimetric` must have at least two rows (learning curves) and one column");
  }
  const double m2 = LargestSecondSmallest(semimetric);
  RequireResponses(y, n);
  const double bandwidth = m2 > h ? m2 : h;
  const Responses responses(y);
  arma::vec predictions(semimetric.n_cols);
  InterruptPoll poll;
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    predictions[j] = KernelWeightedMean(semimetric.colptr(j), n, responses, bandwidth, kNoRow);
    poll.Done(n);
  }
  return predictions;
}

// ---- Bandwidth cross-validation ----

// The mean of the responses, to which the running sums of a column take them relative.
double MeanResponse(const double* y, arma::uword n) {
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

std::vector<ColumnExtremes> BlockExtremes(const arma::mat& semimetric, OwnRows own) {
  std::vector<ColumnExtremes> extremes;
  extremes.reserve(semimetric.n_cols);
  InterruptPoll poll;
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    extremes.emplace_back(semimetric.colptr(j), semimetric.n_rows, own[j]);
    poll.Done(semimetric.n_rows);
  }
  return extremes;
}

void RequireCandidateCount(const arma::vec& hstart) {
  if (hstart.n_elem == 0) {
    throw std::invalid_argument(
        "`hstart` must hold at least one value: its first seeds the bandwidths and its length is "
        "their number");
  }
}

void RequireSeveralCurves(arma::uword n) {
  if (n == 1) {
    throw std::invalid_argument(
        "`semimetric` has a single learning curve: no bandwidth gives it another learning curve "
        "to weigh");
  }
}

// The first column whose leave-one-out weights at h sum to exactly 0, or the column count.
arma::uword FirstWithoutWeight(const std::vector<ColumnExtremes>& extremes, double h) {
  for (arma::uword j = 0; j < extremes.size(); ++j) {
    if (extremes[j].WithoutWeight(h)) return j;
  }
  return extremes.size();
}

// The geometric sequence of candidates, each enlarged by further factors of 1.1 until every column
// has a positive leave-one-out weight. Each enlargement must make |h| strictly larger and keep it
// finite: with finitely many doubles this bounds the number of steps, and input that would need h
// to stop growing (0, NaN, a value so small that 1.1 h rounds back to h) or to overflow is refused.
arma::vec CandidateBandwidths(const std::vector<ColumnExtremes>& extremes, double h0,
                              arma::uword count) {
  arma::vec candidates(count);
  const arma::uword n = extremes.size();
  double h = h0;
  for (arma::uword t = 0; t < count; ++t) {
    h = 1.1 * h;
    for (arma::uword j = FirstWithoutWeight(extremes, h); j < n;
         j = FirstWithoutWeight(extremes, h)) {
      const double enlarged = 1.1 * h;
      if (!(std::fabs(enlarged) > std::fabs(h)) || std::isinf(enlarged)) {
        const char* reason = std::isnan(enlarged)   ? "is not a number"
                             : std::isinf(enlarged) ? "overflows to infinity"
                                                    : "rounds back to h";
        throw std::invalid_argument(
            "the bandwidth cannot be enlarged far enough: at h = " + DescribeNumber(h) +
            " (from `hstart`[1] = " + DescribeNumber(h0) + ") learning curve " +
            std::to_string(j + 1) +
            " has no other learning curve with a positive weight, and 1.1 * h " + reason);
      }
      h = enlarged;
    }
    candidates[t] = h;
  }
  return candidates;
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

struct BandwidthSearch {
  arma::vec hseq;
  arma::vec mse;
  double hopt;
  arma::vec yhat;
};

// The squared leave-one-out errors of the columns at every candidate of `hseq`, summed over the
// columns in order (so each sum adds its terms as over the whole matrix); with `predictions`
// (b x m), the leave-one-out predictions too.
arma::vec BandwidthErrors(const arma::mat& semimetric, OwnRows own,
                          const std::vector<ColumnExtremes>& extremes, const Responses& responses,
                          const arma::vec& hseq, arma::mat* predictions) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword b = semimetric.n_cols;
  arma::vec errors(hseq.n_elem, arma::fill::zeros);
  LeaveOneOutColumn scores(hseq, responses, n);
  InterruptPoll poll;
  for (arma::uword j = 0; j < b; ++j) {
    scores.AddErrors(semimetric.colptr(j), n, own[j], extremes[j], errors.memptr(),
                     predictions ? predictions->memptr() + j : nullptr, b);
    poll.Done(n + hseq.n_elem * 4.0);
  }
  return errors;
}

// ---- Bandwidth cross-validation over a fixed grid, in one pass over column blocks ----
//
// The candidates are the grid h(t) = h0 * 1.1^t over the integers t: t = 1..m with h0 and m read
// from `hstart` as the dense entry point reads them (but without its enlargement: a column without
// weight is widened instead), or, with an empty `hstart`, h0 = 1 over the range that the sample
// needs. That range runs from the last candidate at which no learning curve has a positive value
// strictly inside the bandwidth, below which no prediction changes any more, to the first
// candidate above the largest value, and is held at or above 1e-100 of the largest value. The grid
// is fixed before any value is read, so a block computes every candidate its columns need without
// knowing the other blocks: below its own range a column's prediction no longer changes (its
// duplicates' mean, or its widened prediction), and above it every other learning curve lies
// inside the bandwidth, where the prediction is a closed form in 1 / h^2 of four sums. The
// powers of 1.1 from 1 make the default grid independent of the order of the learning curves.

// Refusals of the grid's routines, formatted out of line: the message in printf's notation.
[[noreturn]] __attribute__((noinline, cold, format(printf, 1, 2))) void Refuse(const char* format,
                                                                               ...) {
  char message[512];
  va_list values;
  va_start(values, format);
  std::vsnprintf(message, sizeof message, format, values);
  va_end(values);
  throw std::invalid_argument(message);
}

// The finiteness check of the values these routines read, out of line.
__attribute__((noinline)) void RequireFiniteValues(const double* values, arma::uword count,
                                                   const char* name) {
  RequireFinite(values, count, name);
}

constexpr double kGridRatio = 1.1;
// Below this fraction of the largest value the default grid stops: its candidates then stay within
// 100 decades of every value, so that the kernel's scaled values and their squares stay finite.
constexpr double kGridFloor = 1e-100;

class BandwidthGrid {
 public:
  explicit BandwidthGrid(const arma::vec& hstart)
      : given_(hstart.n_elem > 0), anchor_(given_ ? hstart[0] : 1.0), count_(hstart.n_elem) {
    if (!(anchor_ > 0.0 && anchor_ <= std::numeric_limits<double>::max())) {
      Refuse("`hstart`[1] must be a positive, finite bandwidth; got %.17g", anchor_);
    }
  }

  // Whether the caller gave the candidates t = 1..count().
  bool given() const { return given_; }
  arma::uword count() const { return count_; }

  double At(long long t) const { return anchor_ * std::pow(kGridRatio, static_cast<double>(t)); }

  // The first t whose candidate exceeds `value` (finite and positive): h(t - 1) <= value < h(t).
  // The logarithm places t within one step; the comparisons make it exact.
  long long FirstAbove(double value) const {
    const double estimate = (std::log(value) - std::log(anchor_)) / std::log(kGridRatio);
    long long t = static_cast<long long>(std::floor(estimate));
    for (int step = 0; step < 64 && !(At(t) > value); ++step) ++t;
    for (int step = 0; step < 64 && At(t - 1) > value; ++step) --t;
    return t;
  }

  // The largest t whose candidate is finite: a range that would end above it ends there.
  long long LastFinite() const { return FirstAbove(std::numeric_limits<double>::max()) - 1; }

  // The candidate at or just below the floor of the default grid for a largest value.
  long long Floor(double largest) const {
    const double floor = kGridFloor * largest;
    return floor > 0.0 ? FirstAbove(floor) - 1 : std::numeric_limits<long long>::min();
  }

 private:
  bool given_;
  double anchor_;
  arma::uword count_;
};

// What one column's rule needs of the values off its own row, from one scan: the other curves at
// value 0 (duplicates, which weigh 1 at every bandwidth), the smallest positive value with its
// count and first row, the next larger value, and the largest.
struct OtherCurves {
  arma::uword others = 0;
  arma::uword zeros = 0;
  double nearest = std::numeric_limits<double>::infinity();
  arma::uword nearest_count = 0;
  arma::uword nearest_row = kNoRow;
  double next = std::numeric_limits<double>::infinity();
  double largest = 0.0;
  // On the grid: the first candidate with `nearest` inside, and the first with `largest` inside.
  long long first_inside = 0;
  long long all_inside = 0;

  bool positive() const { return others > zeros; }
};

OtherCurves ScanOthers(const double* column, arma::uword n, arma::uword skip) {
  OtherCurves scan;
  for (arma::uword i = 0; i < n; ++i) {
    if (i == skip) continue;
    const double value = column[i];
    if (!std::isfinite(value)) RequireFiniteValues(&value, 1, "semimetric");
    const double x = std::fabs(value);
    ++scan.others;
    scan.largest = x > scan.largest ? x : scan.largest;
    if (x == 0.0) {
      ++scan.zeros;
    } else if (x < scan.nearest) {
      scan.next = scan.nearest;
      scan.nearest = x;
      scan.nearest_count = 1;
      scan.nearest_row = i;
    } else if (x == scan.nearest) {
      ++scan.nearest_count;
    } else if (x < scan.next) {
      scan.next = x;
    }
  }
  return scan;
}

// The kernel-weighted mean of a column over the curves strictly inside the bandwidth (all finite),
// learning curve `skip` left out. A finite |x| < h has x / h < 1 after rounding and a positive
// weight, and every other curve weight 0, so no scaled value can overflow.
double MeanInside(const double* column, arma::uword n, arma::uword skip, const Responses& y,
                  double bandwidth) {
  ResponseSum sums(y);
  for (arma::uword i = 0; i < n; ++i) {
    const double x = std::fabs(column[i]);
    if (i != skip && x < bandwidth) sums.Add(i, QuadraticKernel(x / bandwidth));
  }
  return sums.Mean();
}

// The midpoint of two finite values, also where their sum overflows.
double Midpoint(double low, double high) {
  const double middle = (low + high) * 0.5;
  return std::isinf(middle) ? low * 0.5 + high * 0.5 : middle;
}

// The prediction of a column that has no curve strictly inside its bandwidth (and none at value 0):
// the nearest-neighbour bandwidth widened one neighbour at a time, from one neighbour, to the first
// that gives a curve a positive weight; when the other curves all lie at the same value, their mean
// (the limit of a wide bandwidth). With a single nearest curve strictly nearer than the next, one
// neighbour weighs it alone.
double WidenedMean(const double* column, arma::uword n, arma::uword skip, const Responses& y,
                   const OtherCurves& scan) {
  if (scan.next < std::numeric_limits<double>::infinity()) {
    const double bandwidth = Midpoint(scan.nearest, scan.next);
    if (scan.nearest < bandwidth) {
      if (scan.nearest_count > 1) return MeanInside(column, n, skip, y, bandwidth);
      const double weight = QuadraticKernel(scan.nearest / bandwidth);
      return (weight * y.values[scan.nearest_row]) / weight;
    }
  }
  // Ties at the nearest value whose midpoint with the next rounds back to it, or no next value.
  // (Sorted as the neighbour selection sorts, by value and row.)
  std::vector<std::pair<double, arma::uword>> sorted;
  sorted.reserve(scan.others);
  for (arma::uword i = 0; i < n; ++i) {
    if (i != skip) sorted.emplace_back(std::fabs(column[i]), i);
  }
  std::partial_sort(sorted.begin(), sorted.end(), sorted.end());
  for (arma::uword k = 1; k < sorted.size(); ++k) {
    const double bandwidth = Midpoint(sorted[k - 1].first, sorted[k].first);
    if (sorted[0].first < bandwidth) return MeanInside(column, n, skip, y, bandwidth);
  }
  ResponseSum sums(y);
  for (arma::uword i = 0; i < n; ++i) {
    if (i != skip) sums.Add(i, 1.0);
  }
  return sums.Mean();
}

// What a block hands on for each of its b columns:
// - layout (b x 5): the grid index of its first stored prediction, their number, the first index at
//   which a positive value lies inside the bandwidth (+Inf: none), the first at which every value
//   does (-Inf: none is positive), and 1 when some other curve lies at value 0 (else 0);
// - tail (b x 4): the number of other curves, and the sums of y - ybar, of (x / u)^2 and of
//   (x / u)^2 (y - ybar) over them, u the column's last stored candidate and ybar the mean response;
// - values: the stored predictions, column after column;
// - largest: the largest absolute value off the own rows.
// Below its first stored index a column's prediction is its first stored value; above its last,
// ybar + (S_y - S_xy r) / (N - S_x r) with r = (u / h)^2.
struct GridBlock {
  arma::mat layout;
  arma::mat tail;
  arma::vec values;
  double largest;
  arma::uword duplicated = 0;  // columns with another curve at value 0
};

constexpr arma::uword kLayoutColumns = 5;
constexpr long long kMostGridCandidates = 100000;
constexpr arma::uword kTailColumns = 4;

GridBlock KernelPredictionGridBlock(const arma::mat& semimetric,
                                    const std::vector<arma::uword>& own, const arma::vec& y,
                                    const arma::vec& hstart) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword b = semimetric.n_cols;
  const BandwidthGrid grid(hstart);
  RequireResponses(y, n);
  RequireFiniteValues(y.memptr(), n, "y");
  GridBlock block{arma::mat(b, kLayoutColumns), arma::mat(b, kTailColumns), arma::vec(), 0.0};
  if (b == 0) return block;
  RequireSeveralCurves(n);
  std::vector<OtherCurves> scans;
  scans.reserve(b);
  InterruptPoll poll;
  const double inf = std::numeric_limits<double>::infinity();
  long long low = std::numeric_limits<long long>::max();
  long long high = std::numeric_limits<long long>::min();
  const long long last_finite = grid.LastFinite();
  for (arma::uword j = 0; j < b; ++j) {
    // the own row is checked too, as every value of a block is
    RequireFiniteValues(semimetric.colptr(j) + own[j], 1, "semimetric");
    scans.push_back(ScanOthers(semimetric.colptr(j), n, own[j]));
    OtherCurves& scan = scans.back();
    block.largest = std::max(block.largest, scan.largest);
    if (scan.zeros > 0) ++block.duplicated;
    if (scan.positive()) {
      scan.first_inside = grid.FirstAbove(scan.nearest);
      scan.all_inside = std::min(grid.FirstAbove(scan.largest), last_finite);
      low = std::min(low, scan.first_inside - 1);
      high = std::max(high, scan.all_inside);
    }
    poll.Done(n);
  }
  if (high == std::numeric_limits<long long>::min()) {
    // Every other curve of every column at value 0: one prediction, the same at every candidate.
    low = high = grid.given() ? 1 : 0;
  } else if (grid.given()) {
    low = std::max(low, std::min<long long>(1, high));
    high = std::max(low, std::min(high, static_cast<long long>(grid.count())));
  } else {
    low = std::max(low, grid.Floor(block.largest));
  }
  const arma::uword width = static_cast<arma::uword>(high - low + 1);
  arma::vec candidates(width);
  for (arma::uword w = 0; w < width; ++w) {
    candidates[w] = grid.At(low + static_cast<long long>(w));
    if (!(candidates[w] > 0.0 && candidates[w] <= std::numeric_limits<double>::max())) {
      Refuse("the candidate bandwidths `hstart`[1] * 1.1^t needed here leave the range of doubles "
             "(at t = %lld)", low + static_cast<long long>(w));
    }
  }
  const Responses responses(y);
  const double mean = MeanResponse(y.memptr(), n);
  const double unit = candidates[width - 1];
  LeaveOneOutColumn scores(candidates, responses, n);
  block.values.set_size(width * b);
  for (arma::uword j = 0; j < b; ++j) {
    const double* column = semimetric.colptr(j);
    const OtherCurves& scan = scans[j];
    double* predictions = block.values.memptr() + j * width;
    const ColumnExtremes extremes(scan.zeros > 0 ? 0.0 : scan.nearest, scan.largest, false);
    scores.AddErrors(column, n, own[j], extremes, nullptr, predictions, 1);
    const bool widens = scan.zeros == 0;
    if (widens) {
      // A column without weight at a candidate is one whose nearest value is not inside it.
      const double widened = WidenedMean(column, n, own[j], responses, scan);
      for (arma::uword w = 0; w < width && low + static_cast<long long>(w) < scan.first_inside;
           ++w) {
        predictions[w] = widened;
      }
    }
    // The closed form's sums: those the running sums ended with (every other curve lies below the
    // last candidate, so all were filed), or a scan in units of that candidate.
    double centred = 0.0, squares = 0.0, weighted_squares = 0.0;
    const LeaveOneOutColumn::Totals& totals = scores.totals();
    if (totals.valid && totals.count == static_cast<double>(scan.others)) {
      const double unit_square = unit * unit;
      centred = totals.responses;
      squares = totals.squares / unit_square;
      weighted_squares = totals.weighted_squares / unit_square;
    } else {
      for (arma::uword i = 0; i < n; ++i) {
        if (i == own[j]) continue;
        const double ratio = std::fabs(column[i]) / unit;
        const double square = ratio * ratio;
        const double response = y[i] - mean;
        centred += response;
        squares += square;
        weighted_squares += square * response;
      }
    }
    block.layout.at(j, 0) = static_cast<double>(low);
    block.layout.at(j, 1) = static_cast<double>(width);
    block.layout.at(j, 2) = scan.positive() ? static_cast<double>(scan.first_inside) : inf;
    block.layout.at(j, 3) = scan.positive() ? static_cast<double>(scan.all_inside) : -inf;
    block.layout.at(j, 4) = widens ? 0.0 : 1.0;
    block.tail.at(j, 0) = static_cast<double>(scan.others);
    block.tail.at(j, 1) = centred;
    block.tail.at(j, 2) = squares;
    block.tail.at(j, 3) = weighted_squares;
    poll.Done(3.0 * n + width * 4.0);
  }
  return block;
}

// The bandwidth cross-validation from the blocks of every column, joined in column order (column j
// is learning curve j): the candidates, their mean squared leave-one-out errors (summed over the
// columns in order), the chosen one and the leave-one-out predictions there, with the columns
// that it widens.
struct GridChoice {
  arma::vec hseq;
  arma::vec mse;
  double hopt;
  arma::vec yhat;
  arma::uvec widened;
};

// A layout entry that must be a whole number of grid steps, or (with `infinite`) +-Inf.
long long GridIndex(double value, const char* what, arma::uword j, bool infinite) {
  if (infinite && std::isinf(value)) return value > 0 ? std::numeric_limits<long long>::max()
                                                      : std::numeric_limits<long long>::min();
  if (!(std::fabs(value) <= 1e7) || value != std::floor(value)) {
    Refuse("`layout` must hold whole grid indices within 1e7 (%s); row %llu holds %.17g", what,
           static_cast<unsigned long long>(j + 1), value);
  }
  return static_cast<long long>(value);
}

// The joined parts, read once: each column's stored predictions and where they lie on the grid.
class GridColumns {
 public:
  GridColumns(const arma::mat& layout, const arma::mat& tail, const arma::vec& values,
              const arma::vec& y, const BandwidthGrid& grid)
      : tail_(tail), values_(values), mean_(MeanResponse(y.memptr(), y.n_elem)) {
    const arma::uword n = layout.n_rows;
    if (layout.n_cols != kLayoutColumns || tail.n_cols != kTailColumns || tail.n_rows != n) {
      Refuse("`layout` must be n x 5 and `tail` n x 4 (one row per column, as the blocks give "
             "them); got %llu x %llu and %llu x %llu", static_cast<unsigned long long>(n),
             static_cast<unsigned long long>(layout.n_cols),
             static_cast<unsigned long long>(tail.n_rows),
             static_cast<unsigned long long>(tail.n_cols));
    }
    RequireResponses(y, n);
    columns_.resize(n);
    arma::uword offset = 0;
    for (arma::uword j = 0; j < n; ++j) {
      Column& column = columns_[j];
      column.first = GridIndex(layout.at(j, 0), "first stored index", j, false);
      const double width = layout.at(j, 1);
      if (!(width >= 1.0 && width <= static_cast<double>(values.n_elem - offset)) ||
          width != std::floor(width)) {
        Refuse("`layout` row %llu gives %.17g stored predictions, but `values` holds %llu more",
               static_cast<unsigned long long>(j + 1), width,
               static_cast<unsigned long long>(values.n_elem - offset));
      }
      column.last = column.first + static_cast<long long>(width) - 1;
      column.first_inside = GridIndex(layout.at(j, 2), "first index with weight", j, true);
      column.all_inside = GridIndex(layout.at(j, 3), "first index with every curve inside", j, true);
      column.positive = column.all_inside != std::numeric_limits<long long>::min();
      column.widens = layout.at(j, 4) == 0.0;
      column.offset = offset;
      column.unit = grid.At(column.last);
      offset += static_cast<arma::uword>(width);
    }
    if (offset != values.n_elem) {
      Refuse("`values` must hold the %llu predictions that `layout` gives; got %llu",
             static_cast<unsigned long long>(offset),
             static_cast<unsigned long long>(values.n_elem));
    }
  }

  // The lowest and highest grid index of the default range: the last candidate at which no
  // positive value is inside, and the first at which every value is.
  bool DefaultRange(long long* low, long long* high) const {
    *low = std::numeric_limits<long long>::max();
    *high = std::numeric_limits<long long>::min();
    for (const Column& column : columns_) {
      if (!column.positive) continue;
      *low = std::min(*low, column.first_inside - 1);
      *high = std::max(*high, column.all_inside);
    }
    return *high != std::numeric_limits<long long>::min();
  }

  // Column j's leave-one-out prediction at grid index t, whose candidate is h.
  double At(arma::uword j, long long t, double h) const {
    const Column& column = columns_[j];
    const double* stored = values_.memptr() + column.offset;
    if (t <= column.first) return stored[0];
    if (t <= column.last || !column.positive) return stored[std::min(t, column.last) - column.first];
    const double ratio = column.unit / h;
    const double r = ratio * ratio;
    return mean_ + (tail_.at(j, 1) - tail_.at(j, 3) * r) / (tail_.at(j, 0) - tail_.at(j, 2) * r);
  }

  bool Widened(arma::uword j, long long t) const {
    return columns_[j].widens && t < columns_[j].first_inside;
  }

 private:
  struct Column {
    long long first, last, first_inside, all_inside;
    bool positive, widens;
    arma::uword offset;
    double unit;
  };

  const arma::mat& tail_;
  const arma::vec& values_;
  std::vector<Column> columns_;
  double mean_;
};

GridChoice KernelPredictionGridChoice(const arma::mat& layout, const arma::mat& tail,
                                      const arma::vec& values, const arma::vec& y, double largest,
                                      const arma::vec& hstart) {
  const BandwidthGrid grid(hstart);
  const GridColumns columns(layout, tail, values, y, grid);
  const arma::uword n = layout.n_rows;
  RequireSeveralCurves(n);
  long long low = 1, high = static_cast<long long>(grid.count());
  if (!grid.given()) {
    if (!columns.DefaultRange(&low, &high)) {
      Refuse("every semimetric value between different learning curves is 0: no bandwidth tells "
             "the curves apart");
    }
    if (!(largest >= 0.0 && largest <= std::numeric_limits<double>::max())) {
      Refuse("`largest` must be the largest semimetric value; got %.17g", largest);
    }
    low = std::max(low, grid.Floor(largest));
    if (high < low) high = low;
    // The floor keeps a range from the sample's own values within about 2420 candidates.
    if (high - low >= kMostGridCandidates) {
      Refuse("`layout` asks for candidates %lld..%lld of the grid, more than the %lld that any "
             "sample's values need", low, high, kMostGridCandidates);
    }
  }
  const arma::uword count = static_cast<arma::uword>(high - low + 1);
  GridChoice choice;
  choice.hseq.set_size(count);
  for (arma::uword t = 0; t < count; ++t) choice.hseq[t] = grid.At(low + static_cast<long long>(t));
  arma::vec errors(count, arma::fill::zeros);
  InterruptPoll poll;
  for (arma::uword j = 0; j < n; ++j) {
    for (arma::uword t = 0; t < count; ++t) {
      const double error = columns.At(j, low + static_cast<long long>(t), choice.hseq[t]) - y[j];
      errors[t] += error * error;
    }
    poll.Done(4.0 * count);
  }
  const arma::uword best = IndexOfSmallest(errors);
  const long long chosen = low + static_cast<long long>(best);
  choice.hopt = choice.hseq[best];
  choice.mse = errors / static_cast<double>(n);
  choice.yhat.set_size(n);
  choice.widened.set_size(n);
  for (arma::uword j = 0; j < n; ++j) {
    choice.yhat[j] = columns.At(j, chosen, choice.hopt);
    choice.widened[j] = columns.Widened(j, chosen) ? 1 : 0;
  }
  return choice;
}

BandwidthSearch KernelPredictionCrossValidated(const arma::mat& semimetric, const arma::vec& y,
                                               const arma::vec& hstart) {
  const arma::uword n = semimetric.n_rows;
  RequireCandidateCount(hstart);
  RequireResponses(y, n);
  RequireSeveralCurves(n);
  const Responses responses(y);
  const std::vector<ColumnExtremes> extremes = BlockExtremes(semimetric, OwnRows());
  BandwidthSearch search;
  search.hseq = CandidateBandwidths(extremes, hstart[0], hstart.n_elem);
  // The leave-one-out predictions at every candidate are kept (n x candidates), so that those at
  // the chosen one are the very predictions that gave its score: no third pass over the matrix.
  arma::mat predictions(n, search.hseq.n_elem);
  const arma::vec errors =
      BandwidthErrors(semimetric, OwnRows(), extremes, responses, search.hseq, &predictions);
  const arma::uword best = IndexOfSmallest(errors);
  search.hopt = search.hseq[best];
  search.mse = errors / static_cast<double>(n);
  search.yhat = predictions.col(best);
  return search;
}

// ---- Nearest-neighbour bandwidths ----

double NeighbourMean(const ColumnNeighbours& nearest, const double* column, arma::uword n,
                     const Responses& y, arma::uword p, arma::uword skip) {
  ResponseSum sums(y);
  WeighNeighbours(nearest, column, n, p, skip, sums);
  return sums.Mean();
}

arma::vec KernelPredictionNeighbours(const arma::mat& semimetric, const arma::vec& y, int k) {
  const arma::uword n = semimetric.n_rows;
  RequireNeighbourPosition(k, n, [] { return std::string("`k` gives every curve"); });
  RequireResponses(y, n);
  const Responses responses(y);
  const arma::uword p = static_cast<arma::uword>(k);
  ColumnNeighbours nearest(p + 2);
  arma::vec predictions(semimetric.n_cols);
  InterruptPoll poll;
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    poll.Done(n);
    const double* column = semimetric.colptr(j);
    nearest.Select(column, n, "semimetric");
    predictions[j] = NeighbourMean(nearest, column, n, responses, p, kNoRow);
  }
  return predictions;
}

arma::vec KernelPredictionLocalNeighbours(const arma::mat& semimetric, const arma::vec& y,
                                          const arma::Col<int>& k) {
  const arma::uword n = semimetric.n_rows;
  RequireResponses(y, n);
  const Responses responses(y);
  NearestPositionNeighbours lookup(k, n);
  arma::vec predictions(semimetric.n_cols);
  InterruptPoll poll;
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    poll.Done(n);
    const double* column = semimetric.colptr(j);
    const arma::uword p = lookup.Select(column, j);
    predictions[j] = NeighbourMean(lookup.neighbours(), column, n, responses, p, kNoRow);
  }
  return predictions;
}

// ---- Global neighbour-count cross-validation ----

// One column's leave-one-out errors at counts 1..`count`, the curve left out being row `own`, and
// with `fits` its fits with the own weight included. Count k reads position k: the midpoint of the
// k-th and (k + 1)-th nearest other curves. Adds each squared error to `crit[k - 1]` and writes
// the fit to `fits[k - 1]`.
void GlobalCountColumn(const ColumnNeighbours& nearest, const double* column, arma::uword n,
                       arma::uword own, const Responses& y, arma::uword count, double* crit,
                       double* fits) {
  for (arma::uword k = 1; k <= count; ++k) {
    const double error = NeighbourMean(nearest, column, n, y, k, own) - y.values[own];
    crit[k - 1] += error * error;
    if (fits) fits[k - 1] = NeighbourMean(nearest, column, n, y, k, kNoRow);
  }
}

struct GlobalCountSearch {
  arma::uword kopt;
  arma::vec mse;
  arma::vec yhat;
};

// The columns' leave-one-out error sums at counts 1..kmax (kmax x r) for every column of the
// response matrix (summed over the columns in order); with `fits` (kmax x b, one response), every
// column's fits at all counts, so that the chosen one needs no second pass over the matrix.
arma::mat GlobalCountColumns(const arma::mat& semimetric, OwnRows own, const arma::mat& y,
                             int kmax, arma::mat* fits) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword b = semimetric.n_cols;
  if (n == 0) throw std::invalid_argument("`semimetric` has no learning curve (no row)");
  RequireNeighbourCount(kmax, n);
  RequireResponseRows(y, n);
  std::vector<Responses> responses;
  responses.reserve(y.n_cols);
  for (arma::uword s = 0; s < y.n_cols; ++s) {
    responses.emplace_back(arma::vec(const_cast<double*>(y.colptr(s)), n, false, true));
  }
  const arma::uword count = static_cast<arma::uword>(kmax);
  ColumnNeighbours nearest(count + 2);
  arma::mat sse(count, y.n_cols, arma::fill::zeros);
  if (fits) fits->set_size(count, b);
  InterruptPoll poll;
  for (arma::uword j = 0; j < b; ++j) {
    const double* column = semimetric.colptr(j);
    nearest.Select(column, n, "semimetric");
    for (arma::uword s = 0; s < y.n_cols; ++s) {
      GlobalCountColumn(nearest, column, n, own[j], responses[s], count, sse.colptr(s),
                        fits ? fits->colptr(j) : nullptr);
    }
    poll.Done(n + 4.0 * count * count * y.n_cols);
  }
  return sse;
}

GlobalCountSearch KernelPredictionGlobalCount(const arma::mat& semimetric, const arma::vec& y,
                                              int kmax) {
  RequireResponses(y, semimetric.n_rows);
  arma::mat fits;
  const arma::mat sse = GlobalCountColumns(semimetric, OwnRows(), ResponseMatrix(y), kmax, &fits);
  GlobalCountSearch search;
  search.kopt = IndexOfSmallest(sse.memptr(), sse.n_rows);
  search.mse = sse.col(0);
  search.yhat = fits.row(search.kopt).t();
  return search;
}

// ---- Local neighbour-count cross-validation ----

// The count chosen for one learning curve, whose response is that of row `own`, from its column.
// Only the `count` nearest other curves take part: the order skips its first entry (lowest row
// first among equal values), which is the curve itself unless another curve also lies at its
// smallest value.
class LocalCountColumn {
 public:
  LocalCountColumn(const Responses& y, arma::uword count)
      : y_(y), count_(count), nearest_(count + 2), estimates_(count), errors_(count) {}

  struct Choice {
    arma::uword best;
    double estimate;
  };

  Choice Choose(const double* column, arma::uword n, arma::uword own) {
    nearest_.Select(column, n, "semimetric");
    const double* values = nearest_.values();
    const arma::uword* rows = nearest_.rows();
    for (arma::uword k = 1; k <= count_; ++k) {
      const double bandwidth = KnnBandwidths(values, n, static_cast<long long>(k));
      ResponseSum sums(y_);
      AccumulateWeights(values + 1, rows + 1, count_, bandwidth, kNoRow, sums);
      estimates_[k - 1] = sums.Mean();
      errors_[k - 1] = std::fabs(y_.values[own] - estimates_[k - 1]);
    }
    const arma::uword best = IndexOfSmallest(errors_);
    return Choice{best, estimates_[best]};
  }

 private:
  const Responses& y_;
  arma::uword count_;
  ColumnNeighbours nearest_;
  arma::vec estimates_;
  arma::vec errors_;
};

struct LocalCountSearch {
  arma::uvec kopt;
  arma::vec yhat;
  double mse;
};

// Each column's chosen count and estimate there; the search's `mse` is left to the caller.
LocalCountSearch LocalCountColumns(const arma::mat& semimetric, OwnRows own, const arma::vec& y,
                                   int kmax) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword b = semimetric.n_cols;
  RequireNonNegativeCount(kmax);
  if (n > 0) RequireNeighbourCount(kmax, n);
  RequireResponses(y, n);
  LocalCountSearch search{arma::uvec(b), arma::vec(b), 0.0};
  // Without learning curves (and so without columns) any kmax >= 0 is accepted and nothing is
  // computed; the working vectors, sized by kmax, must then not be allocated (2^31 - 1 would ask
  // for gigabytes).
  if (n == 0) return search;
  const Responses responses(y);
  LocalCountColumn column_choice(responses, static_cast<arma::uword>(kmax));
  InterruptPoll poll;
  for (arma::uword j = 0; j < b; ++j) {
    const LocalCountColumn::Choice choice = column_choice.Choose(semimetric.colptr(j), n, own[j]);
    search.kopt[j] = choice.best;
    search.yhat[j] = choice.estimate;
    poll.Done(n + 4.0 * kmax * kmax);
  }
  return search;
}

LocalCountSearch KernelPredictionLocalCount(const arma::mat& semimetric, const arma::vec& y,
                                            int kmax) {
  LocalCountSearch search = LocalCountColumns(semimetric, OwnRows(), y, kmax);
  const arma::uword n = semimetric.n_rows;
  search.mse = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double error = search.yhat[i] - y[i];
    search.mse += error * error;
  }
  return search;
}

// ---- Bootstrap ----

// The B bootstrap sums of one candidate. The weights are kept as they come, and the transposed
// yboot times them is formed once all have come, eight replicates at a time with their sums held
// in registers while the rows go by; each sum adds its terms in the order the weights came.
class ReplicateSums {
 public:
  // `by_curve` holds the B responses of learning curve i in its column i; `nonfinite[b]` counts
  // the non-finite responses of replicate b.
  ReplicateSums(const arma::mat& by_curve, const std::vector<arma::uword>& nonfinite)
      : by_curve_(by_curve),
        replicates_(by_curve.n_rows),
        nonfinite_(nonfinite),
        any_nonfinite_(std::any_of(nonfinite.begin(), nonfinite.end(),
                                   [](arma::uword count) { return count > 0; })),
        seen_(replicates_) {
    rows_.reserve(by_curve.n_cols);
    weights_.reserve(by_curve.n_cols);
  }

  void Reset() {
    rows_.clear();
    weights_.clear();
    partial_ = false;
    undefined_ = false;
  }
  void Add(arma::uword i, double weight) {
    rows_.push_back(i);
    weights_.push_back(weight);
  }
  // The rows given are those kept, so the non-finite responses outside them are counted from those.
  void Partial(const arma::uword*, arma::uword, arma::uword) { partial_ = true; }
  void Undefined() { undefined_ = true; }

  // The B bootstrap predictions: the sums divided by the sum of the weights.
  void Predictions(double* predictions) {
    if (undefined_) {
      std::fill(predictions, predictions + replicates_, kNaN);
      return;
    }
    const double* weights = weights_.data();
    const arma::uword* rows = rows_.data();
    const arma::uword visited = rows_.size();
    double total = 0.0;
    for (arma::uword q = 0; q < visited; ++q) total += weights[q];
    arma::uword b = 0;
    for (; b + 8 <= replicates_; b += 8) {
      double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
      double sum4 = 0.0, sum5 = 0.0, sum6 = 0.0, sum7 = 0.0;
      for (arma::uword q = 0; q < visited; ++q) {
        const double weight = weights[q];
        const double* responses = by_curve_.colptr(rows[q]) + b;
        sum0 += weight * responses[0];
        sum1 += weight * responses[1];
        sum2 += weight * responses[2];
        sum3 += weight * responses[3];
        sum4 += weight * responses[4];
        sum5 += weight * responses[5];
        sum6 += weight * responses[6];
        sum7 += weight * responses[7];
      }
      predictions[b] = sum0 / total;
      predictions[b + 1] = sum1 / total;
      predictions[b + 2] = sum2 / total;
      predictions[b + 3] = sum3 / total;
      predictions[b + 4] = sum4 / total;
      predictions[b + 5] = sum5 / total;
      predictions[b + 6] = sum6 / total;
      predictions[b + 7] = sum7 / total;
    }
    for (; b < replicates_; ++b) {
      double sum = 0.0;
      for (arma::uword q = 0; q < visited; ++q) sum += weights[q] * by_curve_.at(b, rows[q]);
      predictions[b] = sum / total;
    }
    if (partial_ && any_nonfinite_) {
      std::fill(seen_.begin(), seen_.end(), 0);
      for (arma::uword q = 0; q < visited; ++q) {
        const double* responses = by_curve_.colptr(rows[q]);
        for (b = 0; b < replicates_; ++b) seen_[b] += std::isfinite(responses[b]) ? 0 : 1;
      }
      for (b = 0; b < replicates_; ++b) {
        if (seen_[b] < nonfinite_[b]) predictions[b] = kNaN;
      }
    }
  }

  // The prediction from the learning responses at the same weights.
  double Fit(const Responses& y) const {
    ResponseSum sums(y);
    for (arma::uword q = 0; q < rows_.size(); ++q) sums.Add(rows_[q], weights_[q]);
    if (partial_) sums.Partial(rows_.data(), rows_.size(), kNoRow);
    if (undefined_) sums.Undefined();
    return sums.Mean();
  }

 private:
  const arma::mat& by_curve_;
  const arma::uword replicates_;
  const std::vector<arma::uword>& nonfinite_;
  const bool any_nonfinite_;
  std::vector<arma::uword> seen_;
  std::vector<arma::uword> rows_;
  std::vector<double> weights_;
  bool partial_ = false;
  bool undefined_ = false;
};

struct BootstrapFit {
  arma::vec pred;
  arma::vec mu;
  arma::vec sigma;
  arma::mat Mse;
};

// Sum over the replicates of the squared difference from the target, in four interleaved partial
// sums (only the order of the terms differs from a single running sum).
double BootstrapScore(const double* predictions, arma::uword replicates, double target) {
  double partial[4] = {0.0, 0.0, 0.0, 0.0};
  arma::uword b = 0;
  for (; b + 4 <= replicates; b += 4) {
    for (arma::uword r = 0; r < 4; ++r) {
      const double difference = predictions[b + r] - target;
      partial[r] += difference * difference;
    }
  }
  for (; b < replicates; ++b) {
    const double difference = predictions[b] - target;
    partial[0] += difference * difference;
  }
  return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

// Candidate t of a curve reads neighbour position t + 1 of its column; every learning curve takes
// part, none is left out.
BootstrapFit Bootstrap(const arma::mat& semimetric, const arma::vec& y, const arma::vec& target,
                       const arma::mat& yboot, arma::uword count) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword curves = semimetric.n_cols;
  const arma::uword replicates = yboot.n_cols;
  const Responses responses(y);
  // Row i of yboot, the B responses of learning curve i, becomes one contiguous column.
  const arma::mat by_curve = yboot.t();
  std::vector<arma::uword> nonfinite(replicates, 0);
  for (arma::uword i = 0; i < n; ++i) {
    for (arma::uword b = 0; b < replicates; ++b) {
      nonfinite[b] += std::isfinite(by_curve.at(b, i)) ? 0 : 1;
    }
  }
  ReplicateSums sums(by_curve, nonfinite);
  ColumnNeighbours nearest(count + 2);
  arma::mat predictions(replicates, count);
  arma::vec fits(count);
  arma::vec scores(count);
  BootstrapFit fit;
  fit.pred.set_size(curves);
  fit.mu.set_size(curves);
  fit.sigma.set_size(curves);
  fit.Mse.set_size(curves, count);
  InterruptPoll poll;
  for (arma::uword j = 0; j < curves; ++j) {
    const double* column = semimetric.colptr(j);
    nearest.Select(column, n, "semimetric");
    poll.Done(n + 4.0 * count * count * replicates);
    for (arma::uword t = 0; t < count; ++t) {
      sums.Reset();
      WeighNeighbours(nearest, column, n, t + 1, kNoRow, sums);
      sums.Predictions(predictions.colptr(t));
      fits[t] = sums.Fit(responses);
      scores[t] = BootstrapScore(predictions.colptr(t), replicates, target[j]);
      fit.Mse.at(j, t) = scores[t];
    }
    const arma::uword best = IndexOfSmallest(scores);
    fit.pred[j] = fits[best];
    const arma::vec chosen(predictions.colptr(best), replicates, false, true);
    fit.mu[j] = arma::mean(chosen);
    fit.sigma[j] = arma::stddev(chosen);
  }
  fit.Mse /= static_cast<double>(replicates);
  return fit;
}

BootstrapFit KernelPredictionBootstrap(const arma::mat& semimetric, const arma::vec& y,
                                       const arma::vec& target, const arma::mat& yboot, int kmax) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword curves = semimetric.n_cols;
  RequireNonNegativeCount(kmax);
  if (n == 0) throw std::invalid_argument("`semimetric` has no learning curve (no row)");
  if (curves == 0) {
    BootstrapFit empty;
    empty.pred.set_size(0);
    empty.mu.set_size(0);
    empty.sigma.set_size(0);
    empty.Mse.set_size(0, static_cast<arma::uword>(kmax));
    return empty;
  }
  RequireNeighbourCount(kmax, n);
  RequireResponses(y, n);
  if (yboot.n_rows != n) {
    throw std::invalid_argument("`yboot` must have one row per learning curve (" +
                                std::to_string(n) + "); got " + std::to_string(yboot.n_rows));
  }
  if (target.n_elem < curves) {
    throw std::invalid_argument("`target` must have a value for each of the " +
                                std::to_string(curves) + " curves to predict; got " +
                                std::to_string(target.n_elem));
  }
  if (yboot.n_cols == 0) {
    throw std::invalid_argument("`yboot` must have at least one column (bootstrap responses)");
  }
  return Bootstrap(semimetric, y, target, yboot, static_cast<arma::uword>(kmax));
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

VESK_ENTRY KernelPredictionCV(SEXP semimetric, SEXP y, SEXP hstart) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric", true);
  const VectorArg responses(y, "y");
  const VectorArg start(hstart, "hstart");
  const BandwidthSearch search = KernelPredictionCrossValidated(*distances, *responses, *start);
  NamedList list({"hseq", "mse", "hopt", "yhat"});
  list.Set(0, NumericColumn(search.hseq));
  list.Set(1, NumericColumn(search.mse));
  list.Set(2, DoubleScalar(search.hopt));
  list.Set(3, NumericColumn(search.yhat));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionkNN(SEXP semimetric, SEXP y, SEXP k, SEXP local) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const VectorArg responses(y, "y");
  if (LogicalScalarArg(local, "local")) {
    const IntVectorArg positions(k, "k");
    return NumericColumn(KernelPredictionLocalNeighbours(*distances, *responses, *positions));
  }
  const int position = IntegerScalarArg(k, "k");
  return NumericColumn(KernelPredictionNeighbours(*distances, *responses, position));
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionkNNgCV(SEXP semimetric, SEXP y, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric", true);
  const VectorArg responses(y, "y");
  const int largest = IntegerScalarArg(kmax, "kmax");
  const GlobalCountSearch search = KernelPredictionGlobalCount(*distances, *responses, largest);
  NamedList list({"kopt", "mse", "yhat"});
  list.Set(0, IntegerScalar(static_cast<int>(search.kopt)));
  list.Set(1, NumericColumn(search.mse));
  list.Set(2, NumericColumn(search.yhat));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionkNNlCV(SEXP semimetric, SEXP y, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric", true);
  const VectorArg responses(y, "y");
  const int largest = IntegerScalarArg(kmax, "kmax");
  const LocalCountSearch search = KernelPredictionLocalCount(*distances, *responses, largest);
  NamedList list({"kopt", "yhat", "mse"});
  list.Set(0, IntegerColumn(search.kopt));
  list.Set(1, NumericColumn(search.yhat));
  list.Set(2, DoubleScalar(search.mse));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionBoot(SEXP semimetric, SEXP y, SEXP target, SEXP yboot, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const VectorArg responses(y, "y");
  const VectorArg targets(target, "target");
  const MatrixArg replicates(yboot, "yboot");
  const int largest = IntegerScalarArg(kmax, "kmax");
  const BootstrapFit fit =
      KernelPredictionBootstrap(*distances, *responses, *targets, *replicates, largest);
  NamedList list({"pred", "mu", "sigma", "Mse"});
  list.Set(0, NumericColumn(fit.pred));
  list.Set(1, NumericColumn(fit.mu));
  list.Set(2, NumericColumn(fit.sigma));
  list.Set(3, NumericMatrix(fit.Mse));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionkNNgCVBlock(SEXP semimetric, SEXP rows, SEXP y, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const std::vector<arma::uword> own =
      OwnRowsArg(rows, "rows", distances->n_rows, distances->n_cols);
  const MatrixArg responses(y, "y");
  const int largest = IntegerScalarArg(kmax, "kmax");
  NamedList list({"sse"});
  list.Set(0, NumericMatrix(GlobalCountColumns(*distances, OwnRows(own), *responses, largest,
                                               nullptr)));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionkNNlCVBlock(SEXP semimetric, SEXP rows, SEXP y, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const std::vector<arma::uword> own =
      OwnRowsArg(rows, "rows", distances->n_rows, distances->n_cols);
  const VectorArg responses(y, "y");
  const int largest = IntegerScalarArg(kmax, "kmax");
  const LocalCountSearch search = LocalCountColumns(*distances, OwnRows(own), *responses, largest);
  NamedList list({"kopt", "yhat"});
  list.Set(0, IntegerColumn(search.kopt));
  list.Set(1, NumericColumn(search.yhat));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionCVBlock(SEXP semimetric, SEXP rows, SEXP y, SEXP hstart) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const std::vector<arma::uword> own =
      OwnRowsArg(rows, "rows", distances->n_rows, distances->n_cols);
  const VectorArg responses(y, "y");
  const VectorArg start(hstart, "hstart");
  const GridBlock block = KernelPredictionGridBlock(*distances, own, *responses, *start);
  NamedList list({"layout", "tail", "values", "largest", "duplicated"});
  list.Set(0, NumericMatrix(block.layout));
  list.Set(1, NumericMatrix(block.tail));
  list.Set(2, NumericColumn(block.values));
  list.Set(3, DoubleScalar(block.largest));
  list.Set(4, IntegerScalar(static_cast<int>(block.duplicated)));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionCVChoice(SEXP layout, SEXP tail, SEXP values, SEXP y, SEXP largest,
                                    SEXP hstart) {
  VESK_ENTRY_BEGIN
  const MatrixArg columns(layout, "layout");
  const MatrixArg sums(tail, "tail");
  const VectorArg stored(values, "values");
  const VectorArg responses(y, "y");
  const double largest_value = DoubleScalarArg(largest, "largest");
  const VectorArg start(hstart, "hstart");
  const GridChoice choice =
      KernelPredictionGridChoice(*columns, *sums, *stored, *responses, largest_value, *start);
  NamedList list({"hseq", "mse", "hopt", "yhat", "widened"});
  list.Set(0, NumericColumn(choice.hseq));
  list.Set(1, NumericColumn(choice.mse));
  list.Set(2, DoubleScalar(choice.hopt));
  list.Set(3, NumericColumn(choice.yhat));
  list.Set(4, IntegerColumn(choice.widened));
  return list;
  VESK_ENTRY_END
}

// ---- The nearest-neighbour rules of the fits on neighbour lists ----
//
// The nearest-neighbour rules of the fits, whole: a learning sample's semimetric is read once, a
// block of columns at a time, into each column's neighbour list (its nearest other learning curves,
// long enough to decide every count tried and the widening from there); the leave-one-out scores,
// the choice of counts and the leave-one-out fits are then computed from the lists alone. New
// curves are predicted, widened and bootstrapped in one visit of their columns. Responses are an
// n x r matrix, so that class probabilities are the kernel-weighted means of class indicators.

namespace vesk {

namespace {

// The responses of the learning curves, one column per response; they must be finite.
void RequireFiniteResponses(const arma::mat& y, arma::uword n, const char* name) {
  if (y.n_rows != n) {
    throw std::invalid_argument(std::string("`") + name +
                                "` must have one row per learning curve (" + std::to_string(n) +
                                "); got " + std::to_string(y.n_rows));
  }
  RequireFinite(y.memptr(), y.n_elem, name);
}

// A response vector read as the n x 1 response matrix, over the same storage.
arma::mat AsColumn(const arma::vec& y) {
  return arma::mat(const_cast<double*>(y.memptr()), y.n_elem, 1, false, true);
}

// Responses: a numeric matrix, one column per response, or a numeric vector read as one column;
// read in place when double.
class ResponsesArg {
 public:
  ResponsesArg(SEXP y, const char* name) : values_(y, name) {
    const arma::uword count = values_->n_elem;
    arma::uword rows = count, cols = 1;
    if (Rf_isMatrix(y)) {
      rows = static_cast<arma::uword>(Rf_nrows(y));
      cols = static_cast<arma::uword>(Rf_ncols(y));
      if (rows * cols != count) {
        throw std::invalid_argument(std::string("`") + name +
                                    "` has a dim attribute that does not match its length");
      }
    }
    view_ = arma::mat(const_cast<double*>(values_->memptr()), rows, cols, false, true);
  }
  const arma::mat& operator*() const { return view_; }

 private:
  VectorArg values_;
  arma::mat view_;
};


// The empty lists of b columns over n learning curves, once kmax is checked.
ListStore EmptyLists(arma::uword n, arma::uword b, int kmax) {
  if (n == 0) throw std::invalid_argument("`semimetric` has no learning curve (no row)");
  RequireNeighbourCount(kmax, n);
  ListStore store;
  store.Reserve(b, static_cast<arma::uword>(kmax));
  return store;
}

ListStore BuildLists(const arma::mat& semimetric, const std::vector<arma::uword>& own, int kmax) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword b = semimetric.n_cols;
  ListStore store = EmptyLists(n, b, kmax);
  const arma::uword count = static_cast<arma::uword>(kmax);
  ColumnList list;
  InterruptPoll poll;
  for (arma::uword j = 0; j < b; ++j) {
    list.Select(semimetric.colptr(j), n, own[j], count + 1);
    list.Cover(count);
    store.Append(list.view(), own[j]);
    poll.Done(n);
  }
  return store;
}

// The Euclidean distances between the rows of `points` (the learning curves) and those of
// `columns` (one column each), with the zero level of CoordinateDistances() and its kernel, so
// that every entry is the same number, read without holding the matrix: Select() runs every
// column's selection over the distances of a block of rows at a time (small enough to stay in
// cache with the rows' coordinates), handing each piece also to `piece(j, values, first, rows)`;
// Whole() computes one column.
class CoordinateColumns {
 public:
  CoordinateColumns(const arma::mat& points, const arma::mat& columns, double zero_below)
      : n_(points.n_rows), b_(columns.n_rows), r_(points.n_cols), zero_below_(zero_below),
        points_(&points), row_tiles_(tiling::PackTiles(points)),
        col_tiles_(tiling::PackTiles(columns)) {
    if (columns.n_cols != r_) {
      throw std::invalid_argument("the learning and new coordinates differ in their columns");
    }
  }

  template <class Piece>
  void Select(std::vector<ColumnNeighbours>& selections, Piece piece) const {
    using namespace tiling;
    const arma::uword tile_size = std::max<arma::uword>(1, r_) * kTile;
    const arma::uword n_row_tiles = (n_ + kTile - 1) / kTile;
    const arma::uword n_col_tiles = (b_ + kTile - 1) / kTile;
    // Row tiles per block: their packed coordinates and their distances to every column both fit
    // in the bytes that a block of rows keeps hot.
    const arma::uword by_rows = kRowBlockBytes / (tile_size * sizeof(double));
    const arma::uword by_distances = kRowBlockBytes / (kTile * std::max<arma::uword>(1, b_) *
                                                       sizeof(double));
    const arma::uword block_tiles = std::max<arma::uword>(1, std::min(by_rows, by_distances));
    std::vector<double> distances(block_tiles * kTile * b_);
    StartSelections(selections);
    InterruptPoll poll;
    for (arma::uword ib = 0; ib < n_row_tiles; ib += block_tiles) {
      const arma::uword ib_end = std::min(n_row_tiles, ib + block_tiles);
      const arma::uword first = ib * kTile;
      const arma::uword rows = std::min(n_, ib_end * kTile) - first;
      for (arma::uword jt = 0; jt < n_col_tiles; ++jt) {
        const double* cols = col_tiles_.data() + jt * r_ * kTile;
        for (arma::uword it = ib; it < ib_end; ++it) {
          TileDistances(row_tiles_.data() + it * r_ * kTile, cols, r_, (it - ib) * kTile,
                        jt * kTile, rows, b_, zero_below_, distances.data());
        }
      }
      for (arma::uword j = 0; j < b_; ++j) {
        const double* values = distances.data() + j * rows;
        selections[j].Feed(values, first, rows, "semimetric");
        piece(j, values, first, rows);
      }
      poll.Done(static_cast<double>(rows) * b_ * (r_ + 1));
    }
    for (ColumnNeighbours& selection : selections) selection.Finish(n_);
  }

  // Starts every column's selection; long selections from a threshold sampled from the column,
  // every stride-th row, whose distances are computed first in the same way.
  void StartSelections(std::vector<ColumnNeighbours>& selections) const {
    using namespace tiling;
    const arma::uword stride = selections.empty() ? 0 : selections[0].SampleStride(n_);
    bool same = true;
    for (const ColumnNeighbours& selection : selections) {
      same = same && selection.SampleStride(n_) == stride;
    }
    if (stride == 0 || !same) {
      for (ColumnNeighbours& selection : selections) selection.Start();
      return;
    }
    const arma::uword s = (n_ + stride - 1) / stride;
    arma::mat sample(s, r_);
    for (arma::uword f = 0; f < r_; ++f) {
      const double* column = points_->colptr(f);
      double* sampled = sample.colptr(f);
      for (arma::uword i = 0; i < s; ++i) sampled[i] = column[i * stride];
    }
    const std::vector<double> tiles = PackTiles(sample);
    std::vector<double> distances(s * kTile);
    for (arma::uword jt = 0; jt * kTile < b_; ++jt) {
      const arma::uword cols = std::min(kTile, b_ - jt * kTile);
      for (arma::uword it = 0; it * kTile < s; ++it) {
        TileDistances(tiles.data() + it * r_ * kTile, col_tiles_.data() + jt * r_ * kTile, r_,
                      it * kTile, 0, s, cols, zero_below_, distances.data());
      }
      for (arma::uword c = 0; c < cols; ++c) {
        selections[jt * kTile + c].StartBelow(distances.data() + c * s, s, stride);
      }
    }
  }

  // Column j whole, in `buffer` (resized as needed).
  const double* Whole(arma::uword j, std::vector<double>& buffer) const {
    using namespace tiling;
    const arma::uword jt = j / kTile;
    buffer.resize(n_ * kTile);
    for (arma::uword it = 0; it * kTile < n_; ++it) {
      TileDistances(row_tiles_.data() + it * r_ * kTile, col_tiles_.data() + jt * r_ * kTile, r_,
                    it * kTile, 0, n_, std::min(kTile, b_ - jt * kTile), zero_below_,
                    buffer.data());
    }
    return buffer.data() + (j % kTile) * n_;
  }

 private:
  arma::uword n_, b_, r_;
  double zero_below_;
  const arma::mat* points_;
  std::vector<double> row_tiles_;
  std::vector<double> col_tiles_;
};

// BuildLists() on the distances between every row of `coordinates` and the rows `own` (with the
// same zero level), which are never held whole: the distances of a block of rows against every
// column, small enough to stay in cache, go to each column's selection as they come, block after
// block, and only a column whose list needs more than its selection (its nearest curves all tie,
// say) is computed whole. The lists, and the own values (`own_values`), are those of the distance
// block, to the bit: the same kernel gives each entry, and the same selection each list.
ListStore BuildListsFromCoordinates(const arma::mat& coordinates,
                                    const std::vector<arma::uword>& own, int kmax,
                                    double zero_below, std::vector<double>& own_values) {
  const arma::uword n = coordinates.n_rows;
  const arma::uword b = own.size();
  ListStore store = EmptyLists(n, b, kmax);
  const arma::uword count = static_cast<arma::uword>(kmax);
  own_values.assign(b, 0.0);
  if (b == 0) return store;

  arma::mat columns(b, coordinates.n_cols);
  for (arma::uword j = 0; j < b; ++j) columns.row(j) = coordinates.row(own[j]);
  const CoordinateColumns distances(coordinates, columns, zero_below);
  std::vector<ColumnNeighbours> selections;
  selections.reserve(b);
  for (arma::uword j = 0; j < b; ++j) {
    selections.emplace_back(OrderedColumn::SelectionCount(n, own[j], count + 1));
  }
  distances.Select(selections, [&](arma::uword j, const double* piece, arma::uword first,
                                   arma::uword rows) {
    if (own[j] >= first && own[j] < first + rows) own_values[j] = piece[own[j] - first];
  });

  ColumnList list;
  std::vector<double> whole;
  for (arma::uword j = 0; j < b; ++j) {
    if (!list.Adopt(selections[j], n, own[j], own_values[j], count + 1) || !list.Covers(count)) {
      // the column whole, for its list made as BuildLists() makes it
      list.Select(distances.Whole(j, whole), n, own[j], count + 1);
      list.Cover(count);
    }
    store.Append(list.view(), own[j]);
  }
  return store;
}

// Neighbour lists handed back by R: checked entry by entry, so that every later read stays inside
// them whatever R passes.
class ListsArg {
 public:
  explicit ListsArg(SEXP lists)
      : n_(static_cast<arma::uword>(
            Count(IntegerScalarArg(Element(lists, "n"), "lists$n")))),
        own_(Element(lists, "own"), "lists$own"),
        count_(Element(lists, "count"), "lists$count"),
        rows_(Element(lists, "rows"), "lists$rows"),
        values_(Element(lists, "values"), "lists$values"),
        largest_(Element(lists, "largest"), "lists$largest") {
    Check();
  }

  arma::uword n() const { return n_; }
  arma::uword columns() const { return own_->n_elem; }
  arma::uword own(arma::uword j) const { return static_cast<arma::uword>((*own_)[j]) - 1; }

  NeighbourList operator[](arma::uword j) const {
    const arma::uword start = offset_[j];
    return NeighbourList{values_->memptr() + start, rows_->memptr() + start,
                         offset_[j + 1] - start, n_ - 1, (*largest_)[j]};
  }

  // The smallest number of entries of a list, which bounds the counts that can be read.
  arma::uword shortest() const { return shortest_; }

 private:
  [[noreturn]] static void Refuse(const std::string& problem) {
    throw std::invalid_argument(
        "`lists` must be the neighbour lists of learning curves (elements n, own, count, rows, "
        "values, largest): " +
        problem);
  }

  static SEXP Element(SEXP lists, const char* name) {
    if (TYPEOF(lists) != VECSXP) Refuse("a list");
    const SEXP names = Rf_getAttrib(lists, R_NamesSymbol);
    for (R_xlen_t e = 0; e < Rf_xlength(lists); ++e) {
      if (names != R_NilValue && std::string(CHAR(STRING_ELT(names, e))) == name) {
        return VECTOR_ELT(lists, e);
      }
    }
    Refuse(std::string("it has no element `") + name + "`");
  }

  static long long Count(int value) {
    if (value == NA_INTEGER || value < 2) Refuse("`n` must be at least 2");
    return value;
  }

  void Check() {
    const arma::uword b = own_->n_elem;
    if (count_->n_elem != b || largest_->n_elem != b) {
      Refuse("`own`, `count` and `largest` must have one value per column");
    }
    if (rows_->n_elem != values_->n_elem) Refuse("`rows` and `values` differ in length");
    offset_.assign(b + 1, 0);
    shortest_ = b > 0 ? n_ : 0;
    for (arma::uword j = 0; j < b; ++j) {
      const int own = (*own_)[j];
      const int count = (*count_)[j];
      if (own == NA_INTEGER || own < 1 || static_cast<arma::uword>(own) > n_) {
        Refuse("`own` must hold rows in 1..n");
      }
      if (count == NA_INTEGER || count < 2 || static_cast<arma::uword>(count) > n_ - 1) {
        Refuse("each list must hold 2..n - 1 learning curves");
      }
      offset_[j + 1] = offset_[j] + static_cast<arma::uword>(count);
      if (offset_[j + 1] > rows_->n_elem) Refuse("`count` sums to more than the entries held");
      shortest_ = std::min<arma::uword>(shortest_, static_cast<arma::uword>(count));
      const double largest = (*largest_)[j];
      for (arma::uword q = offset_[j]; q < offset_[j + 1]; ++q) {
        const int row = (*rows_)[q];
        const double value = (*values_)[q];
        if (row == NA_INTEGER || row < 1 || static_cast<arma::uword>(row) > n_ || row == own) {
          Refuse("`rows` must hold rows in 1..n other than the column's own");
        }
        if (!(value >= 0.0) || !(value <= largest) || !std::isfinite(largest) ||
            (q > offset_[j] && value < (*values_)[q - 1])) {
          Refuse("`values` must be finite, at least 0, ascending and at most `largest`");
        }
      }
    }
    if (offset_[b] != rows_->n_elem) Refuse("`count` does not sum to the entries held");
  }

  arma::uword n_ = 0;
  IntVectorArg own_, count_, rows_;
  VectorArg values_, largest_;
  std::vector<arma::uword> offset_;
  arma::uword shortest_ = 0;
};

void RequireListCount(long long count, const ListsArg& lists, const std::string& subject) {
  const long long highest = static_cast<long long>(lists.n()) - 2;
  if (count < 1 || count > highest) {
    throw std::out_of_range(subject + " must lie in 1.." + std::to_string(highest) +
                            ": neighbour counts must lie in 1..n - 2 for " +
                            std::to_string(lists.n()) + " learning curves; got " +
                            DescribeInteger(count));
  }
}

// Counts up to `count` read entries 0..count of every list.
void RequireListsCover(const ListsArg& lists, arma::uword count) {
  if (lists.columns() > 0 && lists.shortest() < count + 1) {
    throw std::invalid_argument("the neighbour lists hold " + std::to_string(lists.shortest()) +
                                " learning curves in some column, too few for the count " +
                                std::to_string(count));
  }
}

// The counts from..kmax of a search that has already scored the counts below `from`.
void RequireCountRange(int from, int kmax) {
  if (from < 1 || from > kmax) {
    throw std::out_of_range("`from` must lie in 1..kmax (" + std::to_string(kmax) + "); got " +
                            DescribeInteger(from));
  }
}

// Each column's squared leave-one-out errors at counts from..kmax, summed over the columns in
// order (row k - from for count k); a count that weighs no curve of a column is widened there.
// The errors of a count do not depend on the other counts scored with it, so the counts of a
// widening search are scored once each, in ranges.
arma::mat CountScores(const ListsArg& lists, const arma::mat& y, int from, int kmax) {
  RequireFiniteResponses(y, lists.n(), "y");
  RequireListCount(kmax, lists, "`kmax`");
  RequireCountRange(from, kmax);
  const arma::uword count = static_cast<arma::uword>(kmax);
  const arma::uword low = static_cast<arma::uword>(from);
  RequireListsCover(lists, count);
  const arma::uword r = y.n_cols;
  arma::mat sse(count - low + 1, r, arma::fill::zeros);
  std::vector<double> means((count - low + 1) * r), widened(r);
  InterruptPoll poll;
  for (arma::uword j = 0; j < lists.columns(); ++j) {
    const NeighbourList list = lists[j];
    const arma::uword own = lists.own(j);
    // counts up to the first that weighs a curve take its means; every wider count weighs one
    const arma::uword first = WidenedMeans(list, 1, y, widened.data());
    const arma::uword start = std::max(first + 1, low);
    if (start <= count) MeansAtCountRange(list, start, count, y, means.data());
    for (arma::uword k = low; k <= count; ++k) {
      const double* at = k > first ? means.data() + (k - start) * r : widened.data();
      for (arma::uword s = 0; s < r; ++s) {
        const double error = at[s] - y.at(own, s);
        sse.at(k - low, s) += error * error;
      }
    }
    poll.Done((count - low + 1) * count * (r + 1.0));
  }
  return sse;
}

struct LocalChoice {
  arma::uvec counts;   // each column's count in from..kmax
  arma::vec losses;    // its loss, NaN where no count of the range weighs a curve
};

// Each column's count in from..kmax whose leave-one-out means come closest to its own responses
// (the absolute error of one response, the squared distance of several), with its loss; a count
// that weighs no curve is never chosen, and a column that no count of the range weighs gets count
// `from` and loss NaN. Ties go to the smallest count, so a search over 1..kmax in ranges keeps
// the count of an earlier range unless a later one has a strictly smaller loss.
LocalChoice LocalCounts(const ListsArg& lists, const arma::mat& y, int from, int kmax) {
  RequireFiniteResponses(y, lists.n(), "y");
  RequireListCount(kmax, lists, "`kmax`");
  RequireCountRange(from, kmax);
  const arma::uword count = static_cast<arma::uword>(kmax);
  const arma::uword low = static_cast<arma::uword>(from);
  RequireListsCover(lists, count);
  const arma::uword r = y.n_cols;
  const arma::uword tried = count - low + 1;
  LocalChoice choice{arma::uvec(lists.columns()), arma::vec(lists.columns())};
  std::vector<double> means(tried * r), losses(tried);
  InterruptPoll poll;
  for (arma::uword j = 0; j < lists.columns(); ++j) {
    const NeighbourList list = lists[j];
    const arma::uword own = lists.own(j);
    // the counts below the first that weighs a curve are undefined; every wider one is defined
    arma::uword first = low;
    while (first <= count && !DefinedAt(list, first)) ++first;
    if (first <= count) MeansAtCountRange(list, first, count, y, means.data());
    for (arma::uword k = low; k <= count; ++k) {
      double loss = kNaN;
      if (k >= first) {
        const double* at = means.data() + (k - first) * r;
        if (r == 1) {
          loss = std::fabs(y.at(own, 0) - at[0]);
        } else {
          loss = 0.0;
          for (arma::uword s = 0; s < r; ++s) {
            const double difference = at[s] - y.at(own, s);
            loss += difference * difference;
          }
        }
      }
      losses[k - low] = loss;
    }
    const arma::uword best = IndexOfSmallest(losses.data(), tried);
    choice.counts[j] = low + best;
    choice.losses[j] = losses[best];
    poll.Done(tried * count * (r + 1.0));
  }
  return choice;
}

struct Fits {
  arma::mat means;          // b x r
  arma::uvec widened;       // 1-based columns
};

// Each column's leave-one-out means as a new curve would get them: at `k` (one count), or at the
// count `k` gives the column's nearest other learning curve (`local`), widened where they vanish.
Fits ListFits(const ListsArg& lists, const arma::mat& y, const arma::Col<int>& k, bool local) {
  RequireFiniteResponses(y, lists.n(), "y");
  const arma::uword b = lists.columns();
  Fits fits{arma::mat(b, y.n_cols), arma::uvec()};
  std::vector<double> means(y.n_cols);
  std::vector<arma::uword> widened;
  if (!local) {
    RequireListCount(k[0], lists, "`k`");
    RequireListsCover(lists, static_cast<arma::uword>(k[0]));
  }
  InterruptPoll poll;
  for (arma::uword j = 0; j < b; ++j) {
    const NeighbourList list = lists[j];
    long long count = k[0];
    if (local) {
      const arma::uword nearest = static_cast<arma::uword>(list.rows[0]);
      if (nearest > k.n_elem) {
        throw std::out_of_range("`k` has no count for learning curve " + std::to_string(nearest) +
                                " (`k` has " + std::to_string(k.n_elem) + " values)");
      }
      count = k[nearest - 1];
      RequireListCount(count, lists,
                       "the count that `k` gives learning curve " + std::to_string(nearest));
      if (static_cast<arma::uword>(count) + 1 > list.size) RequireListsCover(lists, count);
    }
    const arma::uword used = WidenedMeans(list, static_cast<arma::uword>(count), y, means.data());
    if (used > static_cast<arma::uword>(count)) widened.push_back(j + 1);
    for (arma::uword s = 0; s < y.n_cols; ++s) fits.means.at(j, s) = means[s];
    poll.Done(count * (y.n_cols + 1.0));
  }
  fits.widened = arma::uvec(widened);
  return fits;
}

// ---- New curves ----


// The kernel-weighted means of one whole column at the fixed bandwidth h; false where no curve
// has weight or a weight is NaN.
bool MeansAtBandwidth(const double* column, arma::uword n, double h, const arma::mat& y,
                      double* means) {
  const arma::uword r = y.n_cols;
  std::fill(means, means + r, 0.0);
  double total = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double weight = QuadraticKernel(column[i] / h);
    if (std::isnan(weight)) return false;
    if (weight == 0.0) continue;
    total += weight;
    for (arma::uword s = 0; s < r; ++s) means[s] += weight * y.at(i, s);
  }
  if (!(total > 0.0)) return false;
  for (arma::uword s = 0; s < r; ++s) means[s] /= total;
  return true;
}

// One new curve's means under the rule, widened where they vanish; true when widened.
bool NewCurveMeans(const NewCurveRule& rule, ColumnList& list, const double* column,
                   arma::uword n, arma::uword j, const arma::mat& y, double* means) {
  if (rule.fixed()) {
    RequireFinite(column, n, "semimetric");
    if (MeansAtBandwidth(column, n, rule.bandwidth(), y, means)) return false;
  }
  const arma::uword count = rule.Select(list, column, j, 1);
  return WidenedMeans(list.view(), count, y, means) > count || rule.fixed();
}

Fits PredictNewCurves(const arma::mat& semimetric, const arma::mat& y, const arma::Col<int>& k,
                      bool local, double h) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword m = semimetric.n_cols;
  const NewCurveRule rule(k, local, h, n);
  RequireFiniteResponses(y, n, "y");
  Fits fits{arma::mat(m, y.n_cols), arma::uvec()};
  std::vector<double> means(y.n_cols);
  std::vector<arma::uword> widened;
  ColumnList list;
  InterruptPoll poll;
  for (arma::uword j = 0; j < m; ++j) {
    if (NewCurveMeans(rule, list, semimetric.colptr(j), n, j, y, means.data())) {
      widened.push_back(j + 1);
    }
    for (arma::uword s = 0; s < y.n_cols; ++s) fits.means.at(j, s) = means[s];
    poll.Done(n);
  }
  fits.widened = arma::uvec(widened);
  return fits;
}

// PredictNewCurves() at a count on the distances between the learning curves' coordinates
// `points` and those of the new curves `targets` (one per row), which are never held whole (see
// CoordinateColumns): the same predictions, to the bit.
Fits PredictFromCoordinates(const arma::mat& points, const arma::mat& targets, const arma::mat& y,
                            const arma::Col<int>& k, bool local, double zero_below) {
  const arma::uword n = points.n_rows;
  const arma::uword m = targets.n_rows;
  const NewCurveRule rule(k, local, kNaN, n);
  RequireFiniteResponses(y, n, "y");
  const CoordinateColumns distances(points, targets, zero_below);
  std::vector<ColumnNeighbours> selections(
      m, ColumnNeighbours(OrderedColumn::SelectionCount(n, kNoRow, rule.Wanted(1))));
  distances.Select(selections, [](arma::uword, const double*, arma::uword, arma::uword) {});
  Fits fits{arma::mat(m, y.n_cols), arma::uvec()};
  std::vector<double> means(y.n_cols);
  std::vector<arma::uword> widened;
  std::vector<double> whole;
  ColumnList list;
  for (arma::uword j = 0; j < m; ++j) {
    const bool adopted = list.Adopt(selections[j], n, kNoRow, 0.0, rule.Wanted(1));
    arma::uword count = adopted ? rule.Count(list, j) : 1;
    if (!adopted || !list.Covers(std::max<arma::uword>(count, 1))) {
      count = rule.Select(list, distances.Whole(j, whole), j, 1);
    }
    if (WidenedMeans(list.view(), count, y, means.data()) > count) widened.push_back(j + 1);
    for (arma::uword s = 0; s < y.n_cols; ++s) fits.means.at(j, s) = means[s];
  }
  fits.widened = arma::uvec(widened);
  return fits;
}

struct BootFits {
  arma::vec pred, mu, sigma;
  arma::uvec widened;
};

// The bootstrap of new curves: each curve's target is its prediction under the rule (widened where
// it vanishes); candidate t = 0..kmax - 1 weighs the curve at count t + 2 (so that, without ties,
// t + 2 learning curves carry weight), its B bootstrap predictions are scored by their summed
// squared difference from the target, and the first smallest score wins. A curve that no candidate
// weighs is widened from count kmax + 1 for the responses and every bootstrap vector alike.
class CurveBootstrap {
 public:
  // `yboot` holds the B bootstrap responses of learning curve i in its column i.
  CurveBootstrap(const arma::vec& y, const arma::mat& yboot, arma::uword kmax)
      : y_(y), yboot_(yboot), kmax_(kmax), B_(yboot.n_rows), gathered_((kmax + 2) * yboot.n_rows),
        current_(yboot.n_rows), best_(yboot.n_rows), weights_(kmax + 2) {}

  // Returns whether the curve was widened.
  bool Fit(const NeighbourList& list, double target, double& pred, double& mu, double& sigma) {
    const arma::uword entries = kmax_ + 2;
    for (arma::uword q = 0; q < entries; ++q) {
      const double* replicates = yboot_.colptr(list.rows[q] - 1);
      std::copy(replicates, replicates + B_, gathered_.data() + q * B_);
    }
    double running = std::numeric_limits<double>::infinity();
    arma::uword chosen = kNoRow;
    double chosen_total = 0.0;
    for (arma::uword t = 0; t < kmax_; ++t) {
      const arma::uword c = t + 2;
      if (!DefinedAt(list, c)) continue;
      const double h = CountBandwidth(list, c);
      double total = 0.0;
      for (arma::uword q = 0; q <= c; ++q) {
        const double weight = QuadraticKernel(list.values[q] / h);
        weights_[q] = weight > 0.0 ? weight : 0.0;
        total += weights_[q];
      }
      Replicates(c, total);
      double score = 0.0;
      for (arma::uword b = 0; b < B_; ++b) {
        const double difference = current_[b] - target;
        score += difference * difference;
      }
      if (score < running) {
        running = score;
        chosen = t;
        chosen_total = total;
        best_.swap(current_);
        chosen_weights_.assign(weights_.begin(), weights_.begin() + c + 1);
      }
    }
    bool widened = false;
    if (chosen == kNoRow) {
      widened = true;
      Widen(list, chosen_total);
    }
    pred = 0.0;
    for (arma::uword q = 0; q < chosen_weights_.size(); ++q) {
      pred += chosen_weights_[q] * y_[list.rows[q] - 1];
    }
    pred /= chosen_total;
    const arma::vec predictions(best_.data(), B_, false, true);
    mu = arma::mean(predictions);
    sigma = arma::stddev(predictions);
    return widened;
  }

 private:
  // The B bootstrap predictions at the weights of entries 0..c, whose sum is `total`, into
  // current_: eight replicates at a time, their sums held in registers while the entries go by.
  void Replicates(arma::uword c, double total) {
    const double* weights = weights_.data();
    const double* gathered = gathered_.data();
    arma::uword b = 0;
    for (; b + 8 <= B_; b += 8) {
      double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
      double sum4 = 0.0, sum5 = 0.0, sum6 = 0.0, sum7 = 0.0;
      for (arma::uword q = 0; q <= c; ++q) {
        const double weight = weights[q];
        const double* responses = gathered + q * B_ + b;
        sum0 += weight * responses[0];
        sum1 += weight * responses[1];
        sum2 += weight * responses[2];
        sum3 += weight * responses[3];
        sum4 += weight * responses[4];
        sum5 += weight * responses[5];
        sum6 += weight * responses[6];
        sum7 += weight * responses[7];
      }
      double* out = current_.data() + b;
      out[0] = sum0 / total;
      out[1] = sum1 / total;
      out[2] = sum2 / total;
      out[3] = sum3 / total;
      out[4] = sum4 / total;
      out[5] = sum5 / total;
      out[6] = sum6 / total;
      out[7] = sum7 / total;
    }
    for (; b < B_; ++b) {
      double sum = 0.0;
      for (arma::uword q = 0; q <= c; ++q) sum += weights[q] * gathered[q * B_ + b];
      current_[b] = sum / total;
    }
  }

  // The weights of the first count from kmax + 1 on that weighs a curve, or equal weights over the
  // whole column when none does, and the bootstrap predictions there.
  void Widen(const NeighbourList& list, double& total) {
    arma::uword c = kmax_ + 1;
    while (c < list.size && !DefinedAt(list, c)) ++c;
    if (c < list.size) {
      const double h = CountBandwidth(list, c);
      chosen_weights_.resize(c + 1);
      for (arma::uword q = 0; q <= c; ++q) {
        const double weight = QuadraticKernel(list.values[q] / h);
        chosen_weights_[q] = weight > 0.0 ? weight : 0.0;
      }
    } else {
      if (list.size < list.others) {
        throw std::invalid_argument("a neighbour list is too short to widen its column");
      }
      chosen_weights_.assign(list.size, 1.0);
    }
    total = 0.0;
    std::fill(best_.begin(), best_.end(), 0.0);
    for (arma::uword q = 0; q < chosen_weights_.size(); ++q) {
      const double weight = chosen_weights_[q];
      if (weight == 0.0) continue;
      total += weight;
      const double* replicates = yboot_.colptr(list.rows[q] - 1);
      for (arma::uword b = 0; b < B_; ++b) best_[b] += weight * replicates[b];
    }
    for (arma::uword b = 0; b < B_; ++b) best_[b] /= total;
  }

  const arma::vec& y_;
  const arma::mat& yboot_;
  arma::uword kmax_;
  arma::uword B_;
  std::vector<double> gathered_;
  std::vector<double> current_;
  std::vector<double> best_;
  std::vector<double> weights_;
  std::vector<double> chosen_weights_;
};

BootFits BootstrapNewCurves(const arma::mat& semimetric, const arma::vec& y,
                            const arma::mat& yboot, const arma::Col<int>& k, bool local,
                            int kmax) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword m = semimetric.n_cols;
  const NewCurveRule rule(k, local, kNaN, n);
  if (n == 0) throw std::invalid_argument("`semimetric` has no learning curve (no row)");
  RequireNeighbourCount(kmax, n);
  const arma::mat responses = AsColumn(y);
  RequireFiniteResponses(responses, n, "y");
  if (yboot.n_cols != n) {
    throw std::invalid_argument("`yboot` must have one column per learning curve (" +
                                std::to_string(n) + "); got " + std::to_string(yboot.n_cols));
  }
  RequireFinite(yboot.memptr(), yboot.n_elem, "yboot");
  if (yboot.n_rows == 0) {
    throw std::invalid_argument("`yboot` must have at least one row (bootstrap responses)");
  }
  const arma::uword count = static_cast<arma::uword>(kmax);
  BootFits fits{arma::vec(m), arma::vec(m), arma::vec(m), arma::uvec()};
  std::vector<arma::uword> widened;
  ColumnList list;
  CurveBootstrap bootstrap(y, yboot, count);
  double target = 0.0;
  InterruptPoll poll;
  for (arma::uword j = 0; j < m; ++j) {
    const arma::uword c = rule.Select(list, semimetric.colptr(j), j, count + 1);
    WidenedMeans(list.view(), c, responses, &target);
    if (bootstrap.Fit(list.view(), target, fits.pred[j], fits.mu[j], fits.sigma[j])) {
      widened.push_back(j + 1);
    }
    poll.Done(n + count * count * static_cast<double>(yboot.n_rows));
  }
  fits.widened = arma::uvec(widened);
  return fits;
}

SEXP FitsList(const Fits& fits) {
  NamedList list({"yhat", "widened"});
  list.Set(0, NumericMatrix(fits.means));
  list.Set(1, IntegerColumn(fits.widened));
  return list;
}

}  // namespace

}  // namespace vesk

using namespace vesk;

VESK_ENTRY NeighbourListsBlock(SEXP semimetric, SEXP rows, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const std::vector<arma::uword> own =
      OwnRowsArg(rows, "rows", distances->n_rows, distances->n_cols);
  const int largest = IntegerScalarArg(kmax, "kmax");
  return ListsResult(distances->n_rows, BuildLists(*distances, own, largest));
  VESK_ENTRY_END
}

VESK_ENTRY NeighbourListsCoordinates(SEXP coordinates, SEXP rows, SEXP kmax, SEXP zeroBelow) {
  VESK_ENTRY_BEGIN
  const MatrixArg points(coordinates, "coordinates");
  const std::vector<arma::uword> own = OwnRowsArg(rows, "rows", points->n_rows, Rf_xlength(rows));
  const int largest = IntegerScalarArg(kmax, "kmax");
  const double zero_below = ZeroLevelArg(zeroBelow, "zeroBelow");
  std::vector<double> own_values;
  const ListStore store =
      BuildListsFromCoordinates(*points, own, largest, zero_below, own_values);
  NamedList list({"n", "own", "count", "rows", "values", "largest", "own_values"});
  SetLists(list, store, points->n_rows);
  list.Set(6, NumericColumn(arma::vec(own_values)));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY NeighbourCountScores(SEXP lists, SEXP y, SEXP from, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const ListsArg neighbours(lists);
  const ResponsesArg responses(y, "y");
  const int lowest = IntegerScalarArg(from, "from");
  const int largest = IntegerScalarArg(kmax, "kmax");
  return NumericMatrix(CountScores(neighbours, *responses, lowest, largest));
  VESK_ENTRY_END
}

VESK_ENTRY NeighbourLocalCounts(SEXP lists, SEXP y, SEXP from, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const ListsArg neighbours(lists);
  const ResponsesArg responses(y, "y");
  const int lowest = IntegerScalarArg(from, "from");
  const int largest = IntegerScalarArg(kmax, "kmax");
  const LocalChoice choice = LocalCounts(neighbours, *responses, lowest, largest);
  NamedList list({"k", "loss"});
  list.Set(0, IntegerColumn(choice.counts));
  list.Set(1, NumericColumn(choice.losses));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY NeighbourListFits(SEXP lists, SEXP y, SEXP k, SEXP local) {
  VESK_ENTRY_BEGIN
  const ListsArg neighbours(lists);
  const ResponsesArg responses(y, "y");
  const bool per_curve = LogicalScalarArg(local, "local");
  const IntVectorArg counts(k, "k");
  if (!per_curve && counts->n_elem != 1) {
    throw std::invalid_argument("`k` must be a single count when `local` is false");
  }
  if (counts->n_elem == 0) throw std::invalid_argument("`k` must not be empty");
  return FitsList(ListFits(neighbours, *responses, *counts, per_curve));
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionBlock(SEXP semimetric, SEXP y, SEXP k, SEXP local, SEXP h) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const ResponsesArg responses(y, "y");
  const bool per_curve = LogicalScalarArg(local, "local");
  const IntVectorArg counts(k, "k");
  const double bandwidth = DoubleScalarArg(h, "h");
  if (counts->n_elem == 0) throw std::invalid_argument("`k` must not be empty");
  return FitsList(PredictNewCurves(*distances, *responses, *counts, per_curve, bandwidth));
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionCoordinates(SEXP coordinates, SEXP newCoordinates, SEXP y, SEXP k,
                                       SEXP local, SEXP zeroBelow) {
  VESK_ENTRY_BEGIN
  const MatrixArg points(coordinates, "coordinates");
  const MatrixArg targets(newCoordinates, "newCoordinates");
  const ResponsesArg responses(y, "y");
  const bool per_curve = LogicalScalarArg(local, "local");
  const double zero_below = ZeroLevelArg(zeroBelow, "zeroBelow");
  const IntVectorArg counts(k, "k");
  if (counts->n_elem == 0) throw std::invalid_argument("`k` must not be empty");
  return FitsList(
      PredictFromCoordinates(*points, *targets, *responses, *counts, per_curve, zero_below));
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionBootBlock(SEXP semimetric, SEXP y, SEXP yboot, SEXP k, SEXP local,
                                     SEXP kmax) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const VectorArg responses(y, "y");
  const MatrixArg replicates(yboot, "yboot");
  const bool per_curve = LogicalScalarArg(local, "local");
  const IntVectorArg counts(k, "k");
  const int largest = IntegerScalarArg(kmax, "kmax");
  if (counts->n_elem == 0) throw std::invalid_argument("`k` must not be empty");
  const BootFits fits =
      BootstrapNewCurves(*distances, *responses, *replicates, *counts, per_curve, largest);
  NamedList list({"pred", "mu", "sigma", "widened"});
  list.Set(0, NumericColumn(fits.pred));
  list.Set(1, NumericColumn(fits.mu));
  list.Set(2, NumericColumn(fits.sigma));
  list.Set(3, IntegerColumn(fits.widened));
  return list;
  VESK_ENTRY_END
}
