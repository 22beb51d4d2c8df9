// Kernel regression of a scalar response on curves: predictions from a semimetric matrix (rows the
// learning curves, columns the curves to predict) with fixed, cross-validated, nearest-neighbour
// and bootstrap bandwidths.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame.h"
#include "kernel.h"

namespace vesk {

namespace {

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

// Kernel-weighted mean of every column at one bandwidth shared by all columns.
arma::vec PredictAtBandwidth(const arma::mat& semimetric, const arma::vec& y, double bandwidth) {
  arma::vec predictions(semimetric.n_cols);
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    predictions[j] = KernelWeightedMean(semimetric.colptr(j), semimetric.n_rows, y.memptr(),
                                        bandwidth, semimetric.n_rows);
  }
  return predictions;
}

void RequireResponses(const arma::vec& y, arma::uword n) {
  if (y.n_elem != n) {
    throw std::invalid_argument("`y` must have one value per learning curve (" + std::to_string(n) +
                                "); got " + std::to_string(y.n_elem));
  }
}

// The bandwidth is raised to the largest second-smallest value of the columns, so that every curve
// has its nearest learning curve inside it (unless its two smallest values tie at the bandwidth).
arma::vec KernelPredictionFixed(const arma::mat& semimetric, const arma::vec& y, double h) {
  if (semimetric.n_rows < 2 || semimetric.n_cols < 1) {
    throw std::invalid_argument(
        "`semimetric` must have at least two rows (learning curves) and one column");
  }
  const double m2 = LargestSecondSmallest(semimetric);
  RequireResponses(y, semimetric.n_rows);
  const double bandwidth = m2 > h ? m2 : h;
  return PredictAtBandwidth(semimetric, y, bandwidth);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string DescribeNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string DescribeInteger(int value) {
  return value == NA_INTEGER ? std::string("NA") : std::to_string(value);
}

// "0..n - 2 = 1 for 3 learning curves": the valid neighbour positions.
std::string PositionRange(arma::uword n) {
  return "0..n - 2 = " + std::to_string(static_cast<long long>(n) - 2) + " for " +
         std::to_string(n) + " learning curves";
}

// Candidate counts 1..kmax read neighbour positions up to kmax + 1, so kmax <= n - 2.
void RequireNeighbourCount(int kmax, arma::uword n) {
  if (kmax < 1) {
    throw std::invalid_argument("`kmax` must be at least 1; got " + DescribeInteger(kmax));
  }
  if (static_cast<long long>(kmax) > static_cast<long long>(n) - 2) {
    throw std::out_of_range(
        "`kmax` must lie in 1..n - 2 = " + std::to_string(static_cast<long long>(n) - 2) + " for " +
        std::to_string(n) + " learning curves; got " + std::to_string(kmax));
  }
}

void RequireNoNegativeCount(int kmax) {
  if (kmax < 0) {
    throw std::invalid_argument("`kmax` must not be negative; got " + DescribeInteger(kmax));
  }
}

arma::uword CountNonFinite(const double* values, arma::uword count) {
  arma::uword nonfinite = 0;
  for (arma::uword i = 0; i < count; ++i) nonfinite += std::isfinite(values[i]) ? 0 : 1;
  return nonfinite;
}

// The responses and how many of them are not finite. A weighted sum over the whole sample
// multiplies every response by its weight, and a weight of exactly 0 times a NaN or infinite
// response is NaN. A sum that visits only some learning curves therefore turns NaN when such a
// response lies outside the curves it visits, and so stays the sum over the whole sample.
struct Responses {
  explicit Responses(const arma::vec& y)
      : values(y.memptr()), nonfinite(CountNonFinite(y.memptr(), y.n_elem)) {}
  const double* values;
  arma::uword nonfinite;
};

// Kernel-weighted mean of one column at the nearest-neighbour bandwidth of position p, from the
// column's selected smallest values (at least p + 2 of them); learning curve `skip` (n for none) is
// left out as in the leave-one-out weights. When no value is negative, every learning curve beyond
// sorted position p + 1 lies at or beyond the bandwidth (which is at most s[p + 1]) and has weight
// exactly 0, so positions 0..p + 1 give the mean over the whole column up to the order of the
// terms. The cases in which that would not hold fall back to the whole column or are settled
// directly.
double NeighbourMean(const ColumnNeighbours& neighbours, const double* column, arma::uword n,
                     const Responses& y, long long p, arma::uword skip) {
  const double* values = neighbours.values();
  const arma::uword* rows = neighbours.rows();
  const double bandwidth = KnnBandwidths(values, n, p);
  // A negative value can lie inside the bandwidth from anywhere in the order, and an infinite
  // bandwidth (s[p] + s[p + 1] overflowing) weighs every learning curve 1.
  if (values[0] < 0.0 || std::isinf(bandwidth)) {
    return KernelWeightedMean(column, n, y.values, bandwidth, skip);
  }
  // Every value scaled by a zero bandwidth is NaN or +Inf, whose weight is NaN; the callers always
  // weigh at least one learning curve, so the mean is NaN.
  if (bandwidth == 0.0) return kNaN;
  // A far value whose square overflows at this bandwidth has a NaN weight, unless the overflowing
  // value is the cleared one, which only the whole column can tell.
  if (std::isnan(QuadraticKernel(neighbours.largest() / bandwidth))) {
    return skip < n ? KernelWeightedMean(column, n, y.values, bandwidth, skip) : kNaN;
  }
  double weighted = 0.0;
  double total = 0.0;
  arma::uword nonfinite_seen = 0;
  for (long long q = 0; q <= p + 1; ++q) {
    const arma::uword i = rows[q];
    if (i == skip) continue;
    const double weight = QuadraticKernel(values[q] / bandwidth);
    const double response = y.values[i];
    weighted += weight * response;
    total += weight;
    nonfinite_seen += std::isfinite(response) ? 0 : 1;
  }
  if (nonfinite_seen < y.nonfinite) weighted = kNaN;
  return weighted / total;
}

// ---- Bandwidth cross-validation ----

// Per column of a square matrix: the smallest and largest absolute value off the diagonal, and
// whether an off-diagonal value is not finite. A leave-one-out weight is NaN or lies in [0, 1], so
// a column sum is exactly 0 only when every off-diagonal weight is 0 and none is NaN. A weight
// falls as |x| grows (x / h and its square are rounded monotonically), so all are 0 when the
// smallest |x| has weight 0, and one is NaN exactly when a value is not finite or the largest |x|
// overflows (a NaN or zero h makes that weight NaN too). The diagonal never counts: its weight is
// cleared.
struct OffDiagonalExtremes {
  explicit OffDiagonalExtremes(const arma::mat& semimetric)
      : smallest(semimetric.n_cols, std::numeric_limits<double>::infinity()),
        largest(semimetric.n_cols, 0.0),
        nonfinite(semimetric.n_cols, 0) {
    for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
      const double* column = semimetric.colptr(j);
      for (arma::uword i = 0; i < semimetric.n_rows; ++i) {
        if (i == j) continue;
        const double value = std::fabs(column[i]);
        if (!std::isfinite(value)) {
          nonfinite[j] = 1;
          continue;
        }
        smallest[j] = std::min(smallest[j], value);
        largest[j] = std::max(largest[j], value);
      }
    }
  }

  // The first column whose leave-one-out weights at h sum to exactly 0, or the column count.
  arma::uword FirstWithoutWeight(double h) const {
    for (arma::uword j = 0; j < nonfinite.size(); ++j) {
      if (!nonfinite[j] && QuadraticKernel(smallest[j] / h) == 0.0 &&
          !std::isnan(QuadraticKernel(largest[j] / h))) {
        return j;
      }
    }
    return nonfinite.size();
  }

  // Whether the column's leave-one-out prediction is NaN at h, whatever the responses.
  bool Undefined(arma::uword j, double h) const {
    return nonfinite[j] || std::isnan(QuadraticKernel(largest[j] / h));
  }

  std::vector<double> smallest;
  std::vector<double> largest;
  std::vector<char> nonfinite;
};

// The geometric sequence of candidates, each enlarged by further factors of 1.1 until every column
// has a positive leave-one-out weight. Each enlargement must make |h| strictly larger and keep it
// finite: with finitely many doubles this bounds the number of steps, and input that would need h
// to stop growing (0, NaN, a value so small that 1.1 h rounds back to h) or to overflow is refused.
arma::vec CandidateBandwidths(const OffDiagonalExtremes& extremes, double h0, arma::uword count) {
  arma::vec candidates(count);
  const arma::uword n = extremes.nonfinite.size();
  double h = h0;
  for (arma::uword t = 0; t < count; ++t) {
    h = 1.1 * h;
    for (arma::uword j = extremes.FirstWithoutWeight(h); j < n;
         j = extremes.FirstWithoutWeight(h)) {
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

// For each candidate h, the threshold below which a non-negative value has a positive weight:
// QuadraticKernel(x / h) > 0 exactly when x < threshold. The weight falls as x grows and is 0 at x
// = |h|, so the threshold is found by bisection over the bit patterns of the doubles in [0, |h|],
// which are ordered as the values are. A NaN or zero h weighs nothing (its weights are NaN); an
// infinite h weighs every finite value 1.
std::vector<double> WeightThresholds(const arma::vec& candidates) {
  std::vector<double> thresholds(candidates.n_elem);
  for (arma::uword t = 0; t < candidates.n_elem; ++t) {
    const double h = candidates[t];
    if (std::isnan(h) || h == 0.0) {
      thresholds[t] = 0.0;
    } else if (std::isinf(h)) {
      thresholds[t] = std::numeric_limits<double>::infinity();
    } else {
      const double widest = std::fabs(h);
      std::uint64_t inside = 0;  // the bits of 0.0, whose weight is 1
      std::uint64_t outside;
      std::memcpy(&outside, &widest, sizeof outside);
      while (outside - inside > 1) {
        const std::uint64_t middle = inside + (outside - inside) / 2;
        double value;
        std::memcpy(&value, &middle, sizeof value);
        (QuadraticKernel(value / h) > 0.0 ? inside : outside) = middle;
      }
      std::memcpy(&thresholds[t], &outside, sizeof outside);
    }
  }
  return thresholds;
}

// Sum of squared leave-one-out errors at each candidate. |h| never falls from one candidate to the
// next, so neither do the thresholds: each off-diagonal value of a column is filed, by a counting
// sort, under the first candidate that gives it a positive weight, and candidate t visits the
// values filed under candidates 0..t, every other learning curve having weight exactly 0 there.
// Columns are visited in order, so each error sum adds its terms in the same order as over the
// whole matrix.
arma::vec LeaveOneOutErrors(const arma::mat& semimetric, const Responses& y,
                            const arma::vec& candidates, const OffDiagonalExtremes& extremes) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword count = candidates.n_elem;
  const std::vector<double> thresholds = WeightThresholds(candidates);
  arma::vec errors(count, arma::fill::zeros);
  std::vector<arma::uword> first_candidate(n);
  std::vector<arma::uword> starts(count + 2);
  std::vector<double> values(n);
  std::vector<arma::uword> rows(n);
  for (arma::uword j = 0; j < n; ++j) {
    const double* column = semimetric.colptr(j);
    std::fill(starts.begin(), starts.end(), 0);
    if (!extremes.nonfinite[j]) {
      for (arma::uword i = 0; i < n; ++i) {
        const arma::uword t =
            i == j ? count
                   : static_cast<arma::uword>(std::upper_bound(thresholds.begin(), thresholds.end(),
                                                               std::fabs(column[i])) -
                                              thresholds.begin());
        first_candidate[i] = t;
        ++starts[t + 1];
      }
      for (arma::uword t = 0; t < count; ++t) starts[t + 1] += starts[t];
      for (arma::uword i = 0; i < n; ++i) {
        const arma::uword t = first_candidate[i];
        if (t == count) continue;
        const arma::uword at = starts[t]++;
        values[at] = std::fabs(column[i]);
        rows[at] = i;
      }
      // starts[t] now ends the values filed under candidates 0..t.
    }
    for (arma::uword t = 0; t < count; ++t) {
      const double h = candidates[t];
      double prediction = kNaN;
      if (!extremes.Undefined(j, h)) {
        double weighted = 0.0;
        double total = 0.0;
        arma::uword nonfinite_seen = 0;
        for (arma::uword q = 0; q < starts[t]; ++q) {
          const double weight = QuadraticKernel(values[q] / h);
          const double response = y.values[rows[q]];
          weighted += weight * response;
          total += weight;
          nonfinite_seen += std::isfinite(response) ? 0 : 1;
        }
        if (nonfinite_seen < y.nonfinite) weighted = kNaN;
        prediction = weighted / total;
      }
      const double error = prediction - y.values[j];
      errors[t] += error * error;
    }
  }
  return errors;
}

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
  const OffDiagonalExtremes extremes(semimetric);
  BandwidthSearch search;
  search.hseq = CandidateBandwidths(extremes, hstart[0], hstart.n_elem);
  const arma::vec errors = LeaveOneOutErrors(semimetric, responses, search.hseq, extremes);
  search.hopt = search.hseq[IndexOfSmallest(errors)];
  search.mse = errors / static_cast<double>(n);
  search.yhat.set_size(n);
  for (arma::uword j = 0; j < n; ++j) {
    search.yhat[j] = KernelWeightedMean(semimetric.colptr(j), n, responses.values, search.hopt, j);
  }
  return search;
}

// ---- Nearest-neighbour bandwidths ----

arma::vec KernelPredictionNeighbours(const arma::mat& semimetric, const arma::vec& y, int k) {
  const arma::uword n = semimetric.n_rows;
  if (k < 0 || static_cast<long long>(k) > static_cast<long long>(n) - 2) {
    throw std::out_of_range("`k` must be a neighbour position in " + PositionRange(n) + "; got " +
                            DescribeInteger(k));
  }
  RequireResponses(y, n);
  const Responses responses(y);
  ColumnNeighbours neighbours(static_cast<arma::uword>(k) + 2);
  arma::vec predictions(semimetric.n_cols);
  for (arma::uword j = 0; j < semimetric.n_cols; ++j) {
    const double* column = semimetric.colptr(j);
    neighbours.Select(column, n, "semimetric");
    predictions[j] = NeighbourMean(neighbours, column, n, responses, k, n);
  }
  return predictions;
}

// Each column takes the position of its nearest learning curve (lowest row among equal values).
// Only positions at rows that can be nearest are ever read, so the selection keeps as many values
// as the largest valid position among the first n entries of `k` needs.
arma::vec KernelPredictionLocalNeighbours(const arma::mat& semimetric, const arma::vec& y,
                                          const arma::Col<int>& k) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword m = semimetric.n_cols;
  if (m > 0 && n == 0) {
    throw std::invalid_argument(
        "`semimetric` has no row, so no curve to predict has a nearest learning curve");
  }
  RequireResponses(y, n);
  const Responses responses(y);
  long long widest = -1;
  for (arma::uword i = 0; i < std::min<arma::uword>(k.n_elem, n); ++i) {
    if (k[i] >= 0 && static_cast<long long>(k[i]) <= static_cast<long long>(n) - 2) {
      widest = std::max<long long>(widest, k[i]);
    }
  }
  ColumnNeighbours neighbours(std::min<arma::uword>(n, static_cast<arma::uword>(widest + 2)));
  arma::vec predictions(m);
  for (arma::uword j = 0; j < m; ++j) {
    const double* column = semimetric.colptr(j);
    neighbours.Select(column, n, "semimetric");
    const arma::uword nearest = neighbours.rows()[0];
    if (nearest >= k.n_elem) {
      throw std::out_of_range("`k` has " + std::to_string(k.n_elem) +
                              " values, but learning curve " + std::to_string(nearest + 1) +
                              " is the nearest to curve " + std::to_string(j + 1));
    }
    const int p = k[nearest];
    if (p < 0 || static_cast<long long>(p) > static_cast<long long>(n) - 2) {
      throw std::out_of_range("`k`[" + std::to_string(nearest + 1) + "], the position of the " +
                              "learning curve nearest to curve " + std::to_string(j + 1) +
                              ", must lie in " + PositionRange(n) + "; got " + DescribeInteger(p));
    }
    predictions[j] = NeighbourMean(neighbours, column, n, responses, p, n);
  }
  return predictions;
}

// ---- Global neighbour-count cross-validation ----

struct GlobalCountSearch {
  arma::uword kopt;
  arma::vec mse;
  arma::vec yhat;
};

// Count k reads position k of each column: the midpoint of its k-th and (k + 1)-th nearest other
// curves. Every column's fits at all counts (own weight included) are kept, kmax values per column,
// so that the chosen one needs no second pass over the matrix.
GlobalCountSearch KernelPredictionGlobalCount(const arma::mat& semimetric, const arma::vec& y,
                                              int kmax) {
  const arma::uword n = semimetric.n_rows;
  if (n == 0) throw std::invalid_argument("`semimetric` has no learning curve (no row)");
  RequireNeighbourCount(kmax, n);
  RequireResponses(y, n);
  const Responses responses(y);
  const arma::uword count = static_cast<arma::uword>(kmax);
  ColumnNeighbours neighbours(count + 2);
  arma::vec crit(count, arma::fill::zeros);
  arma::mat fits(count, n);
  for (arma::uword j = 0; j < n; ++j) {
    const double* column = semimetric.colptr(j);
    neighbours.Select(column, n, "semimetric");
    for (arma::uword k = 1; k <= count; ++k) {
      const double error =
          NeighbourMean(neighbours, column, n, responses, static_cast<long long>(k), j) -
          responses.values[j];
      crit[k - 1] += error * error;
      fits.at(k - 1, j) = NeighbourMean(neighbours, column, n, responses, k, n);
    }
  }
  GlobalCountSearch search;
  search.kopt = IndexOfSmallest(crit);
  search.mse = crit;
  search.yhat = fits.row(search.kopt).t();
  return search;
}

// ---- Local neighbour-count cross-validation ----

struct LocalCountSearch {
  arma::uvec kopt;
  arma::vec yhat;
  double mse;
};

// Each learning curve weighs only its kmax nearest other curves: the order skips its first entry
// (lowest row first among equal values), which is the curve itself unless another curve also lies
// at its smallest value.
LocalCountSearch KernelPredictionLocalCount(const arma::mat& semimetric, const arma::vec& y,
                                            int kmax) {
  const arma::uword n = semimetric.n_rows;
  RequireNoNegativeCount(kmax);
  if (n > 0) RequireNeighbourCount(kmax, n);
  RequireResponses(y, n);
  // Without learning curves any kmax >= 0 is accepted and nothing is computed; the working
  // vectors, sized by kmax, must then not be allocated (2^31 - 1 would ask for gigabytes).
  if (n == 0) return LocalCountSearch{arma::uvec(), arma::vec(), 0.0};
  const arma::uword count = static_cast<arma::uword>(kmax);
  ColumnNeighbours neighbours(count + 2);
  arma::vec estimates(count);
  arma::vec errors(count);
  LocalCountSearch search;
  search.kopt.set_size(n);
  search.yhat.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    neighbours.Select(semimetric.colptr(i), n, "semimetric");
    const double* values = neighbours.values();
    const arma::uword* rows = neighbours.rows();
    for (arma::uword k = 1; k <= count; ++k) {
      const double bandwidth = KnnBandwidths(values, n, static_cast<long long>(k));
      double weighted = 0.0;
      double total = 0.0;
      for (arma::uword t = 0; t < count; ++t) {
        const double weight = QuadraticKernel(values[t + 1] / bandwidth);
        weighted += weight * y[rows[t + 1]];
        total += weight;
      }
      estimates[k - 1] = weighted / total;
      errors[k - 1] = std::fabs(y[i] - estimates[k - 1]);
    }
    const arma::uword best = IndexOfSmallest(errors);
    search.kopt[i] = best;
    search.yhat[i] = estimates[best];
  }
  search.mse = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double error = search.yhat[i] - y[i];
    search.mse += error * error;
  }
  return search;
}

// ---- Bootstrap ----

// The weights of every candidate of one curve: for candidate t, `visited[t]` learning curves (rows
// `rows[0..]`) with weights in column t. The other learning curves have weight exactly 0.
struct CandidateWeights {
  std::vector<arma::uword> rows;
  arma::mat weights;
  std::vector<arma::uword> visited;
};

struct BootstrapFit {
  arma::vec pred;
  arma::vec mu;
  arma::vec sigma;
  arma::mat Mse;
};

class Bootstrap {
 public:
  Bootstrap(const arma::mat& semimetric, const arma::vec& y, const arma::vec& target,
            const arma::mat& yboot, arma::uword count)
      : semimetric_(semimetric),
        y_(y),
        target_(target.memptr()),
        n_(semimetric.n_rows),
        count_(count),
        replicates_(yboot.n_cols),
        // Row i of yboot, the B responses of learning curve i, becomes one contiguous column.
        by_curve_(yboot.t()),
        nonfinite_(replicates_, 0),
        seen_(replicates_),
        neighbours_(count + 2),
        predictions_(replicates_, count),
        scores_(count) {
    for (arma::uword i = 0; i < n_; ++i) {
      const double* responses = by_curve_.colptr(i);
      for (arma::uword b = 0; b < replicates_; ++b) {
        if (!std::isfinite(responses[b])) {
          ++nonfinite_[b];
          any_nonfinite_ = true;
        }
      }
    }
    restricted_.rows.resize(count + 2);
    restricted_.weights.set_size(count + 2, count);
    restricted_.visited.resize(count);
  }

  BootstrapFit Run() {
    const arma::uword curves = semimetric_.n_cols;
    BootstrapFit fit;
    fit.pred.set_size(curves);
    fit.mu.set_size(curves);
    fit.sigma.set_size(curves);
    fit.Mse.set_size(curves, count_);
    for (arma::uword j = 0; j < curves; ++j) {
      const CandidateWeights& candidates = Weigh(j);
      for (arma::uword t = 0; t < count_; ++t) {
        double* predictions = predictions_.colptr(t);
        Predict(candidates, t, predictions);
        scores_[t] = Score(predictions, target_[j]);
        fit.Mse.at(j, t) = scores_[t];
      }
      const arma::uword best = IndexOfSmallest(scores_);
      fit.pred[j] = Fit(candidates, best);
      const arma::vec chosen(predictions_.colptr(best), replicates_, false, true);
      fit.mu[j] = arma::mean(chosen);
      fit.sigma[j] = arma::stddev(chosen);
    }
    fit.Mse /= static_cast<double>(replicates_);
    return fit;
  }

 private:
  // Candidate t reads position t + 1 of the column; without negative values the learning curves
  // beyond position t + 2 have weight exactly 0, so the kmax + 2 nearest serve every candidate. A
  // zero bandwidth, or a far value overflowing at a small one, gives NaN weights, which make the
  // candidate's sums NaN as over the whole column. Negative values, or an infinite bandwidth (which
  // weighs every learning curve 1), need the whole column.
  const CandidateWeights& Weigh(arma::uword j) {
    const double* column = semimetric_.colptr(j);
    neighbours_.Select(column, n_, "semimetric");
    const double* values = neighbours_.values();
    const long long widest = static_cast<long long>(count_);
    if (values[0] < 0.0 || std::isinf(KnnBandwidths(values, n_, widest))) return WeighAll(column);
    std::copy(neighbours_.rows(), neighbours_.rows() + count_ + 2, restricted_.rows.begin());
    for (arma::uword t = 0; t < count_; ++t) {
      const double bandwidth = KnnBandwidths(values, n_, static_cast<long long>(t) + 1);
      const bool undefined =
          bandwidth == 0.0 || std::isnan(QuadraticKernel(neighbours_.largest() / bandwidth));
      double* weights = restricted_.weights.colptr(t);
      restricted_.visited[t] = t + 3;
      for (arma::uword q = 0; q < t + 3; ++q) {
        weights[q] = undefined ? kNaN : QuadraticKernel(values[q] / bandwidth);
      }
    }
    return restricted_;
  }

  const CandidateWeights& WeighAll(const double* column) {
    if (dense_.rows.size() != n_) {
      dense_.rows.resize(n_);
      for (arma::uword i = 0; i < n_; ++i) dense_.rows[i] = i;
      dense_.weights.set_size(n_, count_);
      dense_.visited.assign(count_, n_);
    }
    for (arma::uword t = 0; t < count_; ++t) {
      const double bandwidth =
          KnnBandwidths(neighbours_.values(), n_, static_cast<long long>(t) + 1);
      double* weights = dense_.weights.colptr(t);
      for (arma::uword i = 0; i < n_; ++i) weights[i] = QuadraticKernel(column[i] / bandwidth);
    }
    return dense_;
  }

  // The B bootstrap predictions of candidate t: the transposed yboot times the weights, over the
  // visited learning curves only, divided by the sum of the weights. Eight replicates at a time,
  // their sums held in registers while the rows go by; each sum adds its terms in the visiting
  // order.
  void Predict(const CandidateWeights& candidates, arma::uword t, double* predictions) {
    const double* weights = candidates.weights.colptr(t);
    const arma::uword* rows = candidates.rows.data();
    const arma::uword visited = candidates.visited[t];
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
    if (any_nonfinite_) {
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

  // Sum over the replicates of the squared difference from the target, in four interleaved partial
  // sums (only the order of the terms differs from a single running sum).
  double Score(const double* predictions, double target) const {
    double partial[4] = {0.0, 0.0, 0.0, 0.0};
    arma::uword b = 0;
    for (; b + 4 <= replicates_; b += 4) {
      for (arma::uword r = 0; r < 4; ++r) {
        const double difference = predictions[b + r] - target;
        partial[r] += difference * difference;
      }
    }
    for (; b < replicates_; ++b) {
      const double difference = predictions[b] - target;
      partial[0] += difference * difference;
    }
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
  }

  double Fit(const CandidateWeights& candidates, arma::uword t) const {
    const double* weights = candidates.weights.colptr(t);
    double weighted = 0.0;
    double total = 0.0;
    arma::uword nonfinite_seen = 0;
    for (arma::uword q = 0; q < candidates.visited[t]; ++q) {
      const double response = y_.values[candidates.rows[q]];
      weighted += weights[q] * response;
      total += weights[q];
      nonfinite_seen += std::isfinite(response) ? 0 : 1;
    }
    if (nonfinite_seen < y_.nonfinite) weighted = kNaN;
    return weighted / total;
  }

  const arma::mat& semimetric_;
  const Responses y_;
  const double* target_;
  const arma::uword n_;
  const arma::uword count_;
  const arma::uword replicates_;
  const arma::mat by_curve_;
  std::vector<arma::uword> nonfinite_;
  std::vector<arma::uword> seen_;
  bool any_nonfinite_ = false;
  ColumnNeighbours neighbours_;
  CandidateWeights restricted_;
  CandidateWeights dense_;
  arma::mat predictions_;
  arma::vec scores_;
};

BootstrapFit KernelPredictionBootstrap(const arma::mat& semimetric, const arma::vec& y,
                                       const arma::vec& target, const arma::mat& yboot, int kmax) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword curves = semimetric.n_cols;
  RequireNoNegativeCount(kmax);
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
  Bootstrap bootstrap(semimetric, y, target, yboot, static_cast<arma::uword>(kmax));
  return bootstrap.Run();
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
