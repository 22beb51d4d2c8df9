// The dense reference forms of the kernel regression's original entry points: predictions from a
// whole semimetric matrix (rows the learning curves, columns the curves to predict) at a fixed,
// cross-validated, nearest-neighbour or bootstrap bandwidth, and the block forms of the
// neighbour-count searches. Called by the tests (test-core-*.R) and the plain-R reference beside
// them; funreg() runs the list rules (list_rules.cpp) and the bandwidth grid (bandwidth_grid.cpp).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "frame.h"
#include "kernel.h"
#include "leave_one_out.h"
#include "neighbours.h"
#include "replicate_means.h"

namespace vesk {

namespace {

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
// yboot times them is formed once all have come (ReplicateMeans()); each sum adds its terms in the
// order the weights came.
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
    columns_.reserve(by_curve.n_cols);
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
    columns_.clear();
    for (arma::uword q = 0; q < visited; ++q) columns_.push_back(by_curve_.colptr(rows[q]));
    ReplicateMeans(weights, columns_.data(), visited, replicates_, total, predictions);
    if (partial_ && any_nonfinite_) {
      std::fill(seen_.begin(), seen_.end(), 0);
      for (arma::uword q = 0; q < visited; ++q) {
        const double* responses = by_curve_.colptr(rows[q]);
        for (arma::uword b = 0; b < replicates_; ++b) {
          seen_[b] += std::isfinite(responses[b]) ? 0 : 1;
        }
      }
      for (arma::uword b = 0; b < replicates_; ++b) {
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
  std::vector<const double*> columns_;  // the responses of each row kept, by replicate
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
  const ColumnBlockArg distances(semimetric, rows);
  const MatrixArg responses(y, "y");
  const int largest = IntegerScalarArg(kmax, "kmax");
  NamedList list({"sse"});
  list.Set(0, NumericMatrix(GlobalCountColumns(*distances, OwnRows(distances.own()), *responses,
                                               largest, nullptr)));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionkNNlCVBlock(SEXP semimetric, SEXP rows, SEXP y, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const ColumnBlockArg distances(semimetric, rows);
  const VectorArg responses(y, "y");
  const int largest = IntegerScalarArg(kmax, "kmax");
  const LocalCountSearch search =
      LocalCountColumns(*distances, OwnRows(distances.own()), *responses, largest);
  NamedList list({"kopt", "yhat"});
  list.Set(0, IntegerColumn(search.kopt));
  list.Set(1, NumericColumn(search.yhat));
  return list;
  VESK_ENTRY_END
}

