// Kernel regression of a scalar response on curves: predictions from a semimetric matrix (rows the
// learning curves, columns the curves to predict) with fixed, cross-validated, nearest-neighbour
// and bootstrap bandwidths.
#include <cmath>
#include <cstdio>

#include "frame.h"
#include "kernel.h"
#include "neighbours.h"

namespace vesk {

namespace {

void RequireResponses(const arma::vec& y, arma::uword n) {
  if (y.n_elem != n) {
    throw std::invalid_argument("`y` must have one value per learning curve (" + std::to_string(n) +
                                "); got " + std::to_string(y.n_elem));
  }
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
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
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
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    predictions[j] = KernelWeightedMean(semimetric.colptr(j), n, responses, bandwidth, kNoRow);
  }
  return predictions;
}

// ---- Bandwidth cross-validation ----

// The smallest and largest absolute value of a column off its own row, and whether a value off
// its own row is not finite. A leave-one-out weight is NaN or lies in [0, 1], so a column sum is
// exactly 0 only when every weight off the own row is 0 and none is NaN. A weight falls as |x|
// grows (x / h and its square are rounded monotonically), so all are 0 when the smallest |x| has
// weight 0, and one is NaN exactly when a value is not finite or the largest |x| overflows (a NaN
// or zero h makes that weight NaN too). The own row never counts: its weight is cleared.
struct ColumnExtremes {
  ColumnExtremes(const double* column, arma::uword n, arma::uword own) {
    for (arma::uword i = 0; i < n; ++i) {
      if (i == own) continue;
      const double value = std::fabs(column[i]);
      if (!std::isfinite(value)) {
        nonfinite = true;
        continue;
      }
      smallest = std::min(smallest, value);
      largest = std::max(largest, value);
    }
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
};

std::vector<ColumnExtremes> SquareExtremes(const arma::mat& semimetric) {
  std::vector<ColumnExtremes> extremes;
  extremes.reserve(semimetric.n_cols);
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    extremes.emplace_back(semimetric.colptr(j), semimetric.n_rows, j);
  }
  return extremes;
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
// falls from one candidate to the next, so each value of the column is filed, by a counting sort,
// under the first candidate whose |h| exceeds it, and candidate t weighs the values filed under
// candidates 0..t, every other learning curve having weight exactly 0 there.
class LeaveOneOutColumn {
 public:
  LeaveOneOutColumn(const arma::vec& candidates, const Responses& y, arma::uword n)
      : candidates_(candidates),
        y_(y),
        thresholds_(candidates.n_elem),
        first_candidate_(n),
        starts_(candidates.n_elem + 2),
        values_(n),
        rows_(n) {
    for (arma::uword t = 0; t < candidates.n_elem; ++t) thresholds_[t] = std::fabs(candidates[t]);
  }

  // Adds the column's squared error at candidate t to errors[t].
  void AddErrors(const double* column, arma::uword n, arma::uword own,
                 const ColumnExtremes& extremes, double* errors) {
    const arma::uword count = candidates_.n_elem;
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
      const double error = sums.Mean() - y_.values[own];
      errors[t] += error * error;
    }
  }

 private:
  void File(const double* column, arma::uword n, arma::uword own) {
    const arma::uword count = candidates_.n_elem;
    for (arma::uword i = 0; i < n; ++i) {
      const arma::uword t =
          i == own
              ? count
              : static_cast<arma::uword>(
                    std::upper_bound(thresholds_.begin(), thresholds_.end(), std::fabs(column[i])) -
                    thresholds_.begin());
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
  std::vector<double> thresholds_;
  std::vector<arma::uword> first_candidate_;
  std::vector<arma::uword> starts_;
  std::vector<double> values_;
  std::vector<arma::uword> rows_;
};

struct BandwidthSearch {
  arma::vec hseq;
  arma::vec mse;
  double hopt;
  arma::vec yhat;
};

BandwidthSearch KernelPredictionCrossValidated(const arma::mat& semimetric, const arma::vec& y,
                                               const arma::vec& hstart) {
  const arma::uword n = semimetric.n_rows;
  if (hstart.n_elem == 0) {
    throw std::invalid_argument(
        "`hstart` must hold at least one value: its first seeds the bandwidths and its length is "
        "their number");
  }
  RequireResponses(y, n);
  if (n == 1) {
    throw std::invalid_argument(
        "`semimetric` has a single learning curve: no bandwidth gives it another learning curve "
        "to weigh");
  }
  const Responses responses(y);
  const std::vector<ColumnExtremes> extremes = SquareExtremes(semimetric);
  BandwidthSearch search;
  search.hseq = CandidateBandwidths(extremes, hstart[0], hstart.n_elem);
  arma::vec errors(search.hseq.n_elem, arma::fill::zeros);
  LeaveOneOutColumn scores(search.hseq, responses, n);
  // Columns are visited in order, so each error sum adds its terms as over the whole matrix.
  for (arma::uword j = 0; j < n; ++j) {
    scores.AddErrors(semimetric.colptr(j), n, j, extremes[j], errors.memptr());
  }
  search.hopt = search.hseq[IndexOfSmallest(errors)];
  search.mse = errors / static_cast<double>(n);
  search.yhat.set_size(n);
  for (arma::uword j = 0; j < n; ++j) {
    search.yhat[j] = KernelWeightedMean(semimetric.colptr(j), n, responses, search.hopt, j);
  }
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
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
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
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    const double* column = semimetric.colptr(j);
    const arma::uword p = lookup.Select(column, j);
    predictions[j] = NeighbourMean(lookup.neighbours(), column, n, responses, p, kNoRow);
  }
  return predictions;
}

// ---- Global neighbour-count cross-validation ----

// One column's leave-one-out errors and fits at counts 1..`count`, the curve left out being row
// `own`. Count k reads position k: the midpoint of the k-th and (k + 1)-th nearest other curves.
// Adds each squared error to `crit[k - 1]` and writes the fit with the own weight included to
// `fits[k - 1]`.
void GlobalCountColumn(const ColumnNeighbours& nearest, const double* column, arma::uword n,
                       arma::uword own, const Responses& y, arma::uword count, double* crit,
                       double* fits) {
  for (arma::uword k = 1; k <= count; ++k) {
    const double error = NeighbourMean(nearest, column, n, y, k, own) - y.values[own];
    crit[k - 1] += error * error;
    fits[k - 1] = NeighbourMean(nearest, column, n, y, k, kNoRow);
  }
}

struct GlobalCountSearch {
  arma::uword kopt;
  arma::vec mse;
  arma::vec yhat;
};

// Every column's fits at all counts are kept, kmax values per column, so that the chosen one needs
// no second pass over the matrix.
GlobalCountSearch KernelPredictionGlobalCount(const arma::mat& semimetric, const arma::vec& y,
                                              int kmax) {
  const arma::uword n = semimetric.n_rows;
  if (n == 0) throw std::invalid_argument("`semimetric` has no learning curve (no row)");
  RequireNeighbourCount(kmax, n);
  RequireResponses(y, n);
  const Responses responses(y);
  const arma::uword count = static_cast<arma::uword>(kmax);
  ColumnNeighbours nearest(count + 2);
  arma::vec crit(count, arma::fill::zeros);
  arma::mat fits(count, n);
  for (arma::uword j = 0; j < n; ++j) {
    const double* column = semimetric.colptr(j);
    nearest.Select(column, n, "semimetric");
    GlobalCountColumn(nearest, column, n, j, responses, count, crit.memptr(), fits.colptr(j));
  }
  GlobalCountSearch search;
  search.kopt = IndexOfSmallest(crit);
  search.mse = crit;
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

LocalCountSearch KernelPredictionLocalCount(const arma::mat& semimetric, const arma::vec& y,
                                            int kmax) {
  const arma::uword n = semimetric.n_rows;
  RequireNonNegativeCount(kmax);
  if (n > 0) RequireNeighbourCount(kmax, n);
  RequireResponses(y, n);
  // Without learning curves any kmax >= 0 is accepted and nothing is computed; the working
  // vectors, sized by kmax, must then not be allocated (2^31 - 1 would ask for gigabytes).
  if (n == 0) return LocalCountSearch{arma::uvec(), arma::vec(), 0.0};
  const Responses responses(y);
  LocalCountColumn column_choice(responses, static_cast<arma::uword>(kmax));
  LocalCountSearch search;
  search.kopt.set_size(n);
  search.yhat.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    const LocalCountColumn::Choice choice = column_choice.Choose(semimetric.colptr(i), n, i);
    search.kopt[i] = choice.best;
    search.yhat[i] = choice.estimate;
  }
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
  for (arma::uword j = 0; j < curves; ++j) {
    const double* column = semimetric.colptr(j);
    nearest.Select(column, n, "semimetric");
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
