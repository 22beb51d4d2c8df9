// Local-linear functional regression: at each curve, a ridge-stabilised weighted least squares of
// the responses on the coordinates of its nearest learning curves, with the weights of the
// nearest-neighbour rule. Everything is read from each column's list of nearest learning curves
// (their semimetric values ascending and their rows) and the curves' coordinates. Called by
// R/local-linear.R and R/partial-linear.R through R/core.R.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame.h"
#include "kernel.h"
#include "lapack.h"
#include "neighbour_lists.h"
#include "neighbours.h"

namespace vesk {

namespace {

// The lists of new curves (the columns of a block, rows the learning curves) read at count k: the
// k + 1 nearest learning curves, and where count k weighs no curve (its curves all at its
// bandwidth) every entry up to the first count that does, or the whole column when none does.
// At k = n and beyond the fit is the global one, which reads no list.
//
// On the same read of each column, the curve's regressors by Gower's formula: with D2 its squared
// values, m their mean, V the learning curves' vectors (n x Q, their roots divided out) and
// `offset` = c' V (c the learning curves' centred mean squared values), -(D2' V - m 1' V - c' V)/2.
SEXP NewCurveLists(const arma::mat& semimetric, arma::uword k, const arma::mat& vectors,
                   const arma::vec& offset) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword b = semimetric.n_cols;
  const arma::uword q = vectors.n_cols;
  if (n == 0) throw std::invalid_argument("`semimetric` has no learning curve (no row)");
  if (vectors.n_rows != n || offset.n_elem != q) {
    throw std::invalid_argument("`vectors` must have one row per learning curve (" +
                                std::to_string(n) + ") and `offset` one value per column (" +
                                std::to_string(q) + ")");
  }
  std::vector<double> squared(n);
  const arma::rowvec sums = arma::sum(vectors, 0);
  arma::mat targets(b, q);
  const arma::uword wanted = k < n ? k + 1 : 0;
  ListStore lists;
  lists.Reserve(b, wanted > 0 ? wanted - 1 : 0);
  OrderedColumn order;
  InterruptPoll poll;
  const auto weighs = [&order](arma::uword c) {
    const double h = (order.values()[c - 1] + order.values()[c]) * 0.5;
    return h > 0.0 && order.values()[0] < h;
  };
  for (arma::uword j = 0; j < b; ++j) {
    const double* column = semimetric.colptr(j);
    order.Nearest(column, n, kNoRow, wanted);
    if (wanted > 0 && order.size() == wanted && wanted < n && !weighs(k)) {
      order.All(column, n, kNoRow);
      arma::uword first = k;
      while (first + 1 < order.size() && !weighs(first)) ++first;
      if (first + 1 < order.size()) order.Truncate(first + 1);
    }
    if (order.size() > 0 && order.values()[0] < 0.0) {
      throw std::invalid_argument(
          "`semimetric` holds a negative value: semimetric values are at least 0");
    }
    lists.Append(order, kNoRow);
    double mean = 0.0;
    for (arma::uword i = 0; i < n; ++i) {
      squared[i] = column[i] * column[i];
      mean += squared[i];
    }
    mean /= static_cast<double>(n);
    for (arma::uword r = 0; r < q; ++r) {
      const double* v = vectors.colptr(r);
      // four partial sums, which the compiler may keep in vector registers (one sum may not be
      // reordered)
      double partial[4] = {0.0, 0.0, 0.0, 0.0};
      arma::uword i = 0;
      for (; i + 4 <= n; i += 4) {
        for (arma::uword e = 0; e < 4; ++e) partial[e] += squared[i + e] * v[i + e];
      }
      for (; i < n; ++i) partial[0] += squared[i] * v[i];
      const double projected = (partial[0] + partial[1]) + (partial[2] + partial[3]);
      targets(j, r) = -0.5 * (projected - mean * sums[r] - offset[r]);
    }
    poll.Done(n * (q + 1));
  }
  NamedList result({"lists", "targets"});
  result.Set(0, ListsResult(n, std::move(lists)));
  result.Set(1, NumericMatrix(targets));
  return result;
}

// What a local-linear fit reads beside the lists: one response per learning curve, and one ridge
// penalty per component, positive and finite.
void RequireLocalLinearInputs(const arma::mat& coordinates, const arma::vec& y,
                              const arma::vec& ridge) {
  if (y.n_elem != coordinates.n_rows) {
    throw std::invalid_argument("`y` must have one value per row of `coordinates` (" +
                                std::to_string(coordinates.n_rows) + "); got " +
                                std::to_string(y.n_elem));
  }
  if (ridge.n_elem != coordinates.n_cols) {
    throw std::invalid_argument("`ridge` must have one value per column of `coordinates` (" +
                                std::to_string(coordinates.n_cols) + "); got " +
                                std::to_string(ridge.n_elem));
  }
  for (arma::uword r = 0; r < ridge.n_elem; ++r) {
    if (!(ridge[r] > 0.0) || !std::isfinite(ridge[r])) {
      throw std::invalid_argument("`ridge` must hold positive finite values");
    }
  }
}

// Every count below the curves a column can see (`available`) reads count + 1 listed values.
void RequireListedCounts(const std::vector<arma::uword>& counts, arma::uword listed,
                         arma::uword available) {
  for (const arma::uword count : counts) {
    if (count < available && count >= listed) {
      throw std::out_of_range("count " + std::to_string(count) + " needs " +
                              std::to_string(count + 1) + " listed neighbours; the lists hold " +
                              std::to_string(listed));
    }
  }
}

// The sums of weight * x x' (lower triangle, row-major p x p) and weight * x * response over a
// set of curves, x their design vectors: the normal equations of a weighted least squares.
struct NormalSums {
  explicit NormalSums(arma::uword size) : p(size), outer(size * size, 0.0), right(size, 0.0) {}

  void Clear() {
    std::fill(outer.begin(), outer.end(), 0.0);
    std::fill(right.begin(), right.end(), 0.0);
  }

  void Add(double weight, const double* x, double response) {
    for (arma::uword a = 0; a < p; ++a) {
      const double wa = weight * x[a];
      right[a] += wa * response;
      for (arma::uword e = 0; e <= a; ++e) outer[a * p + e] += wa * x[e];
    }
  }

  arma::uword p;
  std::vector<double> outer, right;
};

// The 0-based learning curve of a listed row (1-based).
inline arma::uword LearningRow(int row, arma::uword n) {
  if (row == NA_INTEGER || row < 1 || static_cast<arma::uword>(row) > n) {
    throw std::out_of_range("`rows` must hold rows in 1.." + std::to_string(n) +
                            " (the learning curves); got " +
                            (row == NA_INTEGER ? std::string("NA") : std::to_string(row)));
  }
  return static_cast<arma::uword>(row - 1);
}

// The Cholesky factor L of the p x p normal matrix (lower triangle of `normal`, row-major, the
// ridge already added) in place, and s = L^-1 (right side) in `solution`. Returns the number of
// pivots factored: p, or the pivot r at which the factorisation broke down (a pivot that is not
// positive, NaN included), the rows from r on then left as they were.
inline arma::uword FactorNested(double* normal, double* solution, arma::uword p) {
  for (arma::uword a = 0; a < p; ++a) {
    double pivot = normal[a * p + a];
    for (arma::uword e = 0; e < a; ++e) pivot -= normal[a * p + e] * normal[a * p + e];
    if (!(pivot > 0.0)) return a;
    const double root = std::sqrt(pivot);
    normal[a * p + a] = root;
    for (arma::uword f = a + 1; f < p; ++f) {
      double entry = normal[f * p + a];
      for (arma::uword e = 0; e < a; ++e) entry -= normal[f * p + e] * normal[a * p + e];
      normal[f * p + a] = entry / root;
    }
    double forward = solution[a];
    for (arma::uword e = 0; e < a; ++e) forward -= normal[a * p + e] * solution[e];
    solution[a] = forward / root;
  }
  return p;
}

// The fit on the first m - 1 components is x0' L_m'^-1 s_m, s = L^-1 (right side) and x0 the
// point of prediction (e_0 for the intercept, else (1, target)): with g = L^-1 x0, which is nested
// like s, it is the sum of g_a s_a over a < m, so that every q costs one forward substitution in
// all. Writes fits[a] for a = 0..p - 1, NaN from the first pivot not `factored` on; `point` (p
// values) holds g.
inline void NestedFits(const double* factor, const double* solution, arma::uword p,
                       arma::uword factored, const double* target, double* point, double* fits) {
  double fit = 0.0;
  for (arma::uword a = 0; a < p; ++a) {
    if (a >= factored) {
      fits[a] = kNaN;
      continue;
    }
    double entry = a == 0 ? 1.0 : (target ? target[a - 1] : 0.0);
    for (arma::uword e = 0; e < a; ++e) entry -= factor[a * p + e] * point[e];
    point[a] = entry / factor[a * p + a];
    fit += point[a] * solution[a];
    fits[a] = fit;
  }
}

// Solves the normal equations `normal` with the ridge added, for q = 0..Q, and writes each
// prediction: the intercept, or with `target` (the equations in uncentred coordinates) the fitted
// value there. A breakdown of the factorisation at pivot r leaves NaN for every q >= r. The
// equations are factored in place; `point` (p values) is working space.
inline void SolveRidgeNested(NormalSums& normal, const arma::vec& ridge, const double* target,
                             double* point, double* fits) {
  const arma::uword p = normal.p;
  double* outer = normal.outer.data();
  const double total = outer[0];
  for (arma::uword r = 1; r < p; ++r) outer[r * p + r] += ridge[r - 1] * total;
  const arma::uword factored = FactorNested(outer, normal.right.data(), p);
  NestedFits(outer, normal.right.data(), p, factored, target, point, fits);
}

// The fits of one column at candidate counts, for every number of components 0..Q at once.
//
// With x_i = (1, z_i - z(x)) and kernel weights w_i = 1 - (d_i / h)^2 of the curves strictly inside
// the bandwidth h, the fit minimises sum_i w_i (y_i - x_i' beta)^2 + S0 sum_r ridge_r beta_r^2
// (S0 = sum_i w_i; the intercept is not penalised), and the prediction is beta_0. Its normal
// matrix M over the first q components is the leading (q + 1) block of the one over all Q, and so
// is its Cholesky factor: one factorisation per count serves every q, each q then taking a
// back substitution of its own size.
//
// Count k has the bandwidth of the nearest-neighbour rule, h = (d_(k) + d_(k+1)) / 2 from the
// column's k-th and (k + 1)-th listed values. The weights of counts 1, 2, ... differ only through
// h, so the sums run over the listed curves once: with u_i = d_i / c (c the largest listed value),
// M = sum x x' - (c / h)^2 sum u^2 x x', and the same for the right side. A count whose curves all
// lie at its bandwidth (d_(1) = d_(k+1), or h = 0) gives no weight; it takes the next count of the
// list that gives weight, and past the list the global fit. A count reaching every curve the
// column can see has an infinite bandwidth: all weights 1, the global linear regression on the
// components, computed from the sums over the whole sample.
class LocalLinearColumns {
 public:
  LocalLinearColumns(const arma::mat& coordinates, const arma::vec& y, const arma::vec& ridge)
      : z_(coordinates),
        y_(y),
        ridge_(ridge),
        q_(coordinates.n_cols),
        p_(coordinates.n_cols + 1),
        moments_(p_),
        scaled_(p_),
        normal_(p_),
        global_(p_),
        x_(p_),
        point_(p_) {
    RequireLocalLinearInputs(coordinates, y, ridge);
    // The sums of the global fit, over every learning curve, in the coordinates as given.
    for (arma::uword i = 0; i < z_.n_rows; ++i) {
      Design(i, nullptr);
      global_.Add(1.0, x_.data(), y_[i]);
    }
  }

  // The fits of a column whose list holds `listed` values and rows (1-based), its curve at
  // coordinates `target` (q values, stride `stride`), its own row `own` (kNoRow for a new curve),
  // at the ascending candidate counts; writes fits[q + (Q + 1) c] and widened[c] (1 where count c
  // gave no weight and a wider one was taken).
  void Fit(const double* values, const int* rows, arma::uword listed, const double* target,
           arma::uword stride, arma::uword own, const std::vector<arma::uword>& counts,
           double* fits, int* widened) {
    const arma::uword n = z_.n_rows;
    const arma::uword available = own < n ? n - 1 : n;
    RequireListedCounts(counts, listed, available);
    target_.assign(q_, 0.0);
    for (arma::uword r = 0; r < q_; ++r) target_[r] = target[r * stride];
    const arma::uword c = FitListedCounts(values, rows, listed, available, counts, fits, widened);
    if (c == counts.size()) return;
    GlobalNormal(own);
    SolveRidgeNested(normal_, ridge_, target_.data(), point_.data(), fits + p_ * c);
    for (arma::uword t = c; t < counts.size(); ++t) {
      if (t > c) CopyFit(fits, c, t);
      widened[t] = counts[t] < available ? 1 : 0;
    }
  }

  arma::uword components() const { return q_; }

 private:
  // The fits of the candidate counts that the list answers, in one pass over its curves: the
  // curve of count k joins the running sums, then every count up to k that is still to fit takes
  // count k's fit once k gives weight. Returns the first count left to the global fit.
  arma::uword FitListedCounts(const double* values, const int* rows, arma::uword listed,
                              arma::uword available, const std::vector<arma::uword>& counts,
                              double* fits, int* widened) {
    moments_.Clear();
    scaled_.Clear();
    const double largest = listed > 0 ? values[listed - 1] : 0.0;
    const double scale = largest > 0.0 ? largest : 1.0;
    arma::uword c = 0;
    for (arma::uword k = 1; k < listed && c < counts.size() && counts[c] < available; ++k) {
      const arma::uword i = LearningRow(rows[k - 1], z_.n_rows);
      const double u = values[k - 1] / scale;
      Design(i, target_.data());
      moments_.Add(1.0, x_.data(), y_[i]);
      scaled_.Add(u * u, x_.data(), y_[i]);
      if (counts[c] > k) continue;
      const double bandwidth = (values[k - 1] + values[k]) * 0.5;
      if (!(bandwidth > 0.0) || !(values[0] < bandwidth)) continue;
      LocalNormal(values, rows, k, bandwidth, scale);
      SolveRidgeNested(normal_, ridge_, nullptr, point_.data(), fits + p_ * c);
      widened[c] = counts[c] < k ? 1 : 0;
      for (++c; c < counts.size() && counts[c] <= k; ++c) {
        CopyFit(fits, c - 1, c);
        widened[c] = counts[c] < k ? 1 : 0;
      }
    }
    return c;
  }

  // The fits of count `from` (every q) taken by count `to`.
  void CopyFit(double* fits, arma::uword from, arma::uword to) const {
    std::copy(fits + p_ * from, fits + p_ * (from + 1), fits + p_ * to);
  }

  // x = (1, z_i - target), or (1, z_i) without a target.
  void Design(arma::uword i, const double* target) {
    x_[0] = 1.0;
    for (arma::uword r = 0; r < q_; ++r) x_[r + 1] = z_(i, r) - (target ? target[r] : 0.0);
  }

  // The normal equations at count k and bandwidth h from the running sums. When the weights are so
  // small that their sum is mostly cancellation, the sums are taken again from the weights.
  void LocalNormal(const double* values, const int* rows, arma::uword k, double bandwidth,
                   double scale) {
    const double ratio = (scale / bandwidth) * (scale / bandwidth);
    for (arma::uword a = 0; a < p_ * p_; ++a) {
      normal_.outer[a] = moments_.outer[a] - ratio * scaled_.outer[a];
    }
    for (arma::uword a = 0; a < p_; ++a) {
      normal_.right[a] = moments_.right[a] - ratio * scaled_.right[a];
    }
    if (normal_.outer[0] > 1e-6 * static_cast<double>(k)) return;
    normal_.Clear();
    for (arma::uword t = 0; t < k; ++t) {
      const double weight = QuadraticKernel(values[t] / bandwidth);
      if (weight <= 0.0) continue;
      const arma::uword i = LearningRow(rows[t], z_.n_rows);
      Design(i, target_.data());
      normal_.Add(weight, x_.data(), y_[i]);
    }
  }

  // All weights 1 over every learning curve but `own`.
  void GlobalNormal(arma::uword own) {
    normal_.outer = global_.outer;
    normal_.right = global_.right;
    if (own < z_.n_rows) {
      Design(own, nullptr);
      normal_.Add(-1.0, x_.data(), y_[own]);
    }
  }

  const arma::mat& z_;
  const arma::vec& y_;
  const arma::vec& ridge_;
  arma::uword q_;
  arma::uword p_;
  // the running sums over the listed curves, unweighted and weighted by u^2; the equations being
  // solved; the sums over every learning curve
  NormalSums moments_, scaled_, normal_, global_;
  std::vector<double> x_, point_, target_;
};

// The candidate counts: ascending positive integers.
std::vector<arma::uword> CandidateCounts(const arma::Col<int>& given) {
  std::vector<arma::uword> counts(given.n_elem);
  for (arma::uword c = 0; c < given.n_elem; ++c) {
    if (given[c] == NA_INTEGER || given[c] < 1 || (c > 0 && given[c] <= given[c - 1])) {
      throw std::invalid_argument("`counts` must be increasing positive integers");
    }
    counts[c] = static_cast<arma::uword>(given[c]);
  }
  return counts;
}

// The lists must list the learning curves of `coordinates`, and `targets` hold the coordinates
// of each listed column's curve.
void RequireListedShapes(const ListsArg& listed, const arma::mat& coordinates,
                         const arma::mat& targets) {
  if (listed.n() != coordinates.n_rows) {
    throw std::invalid_argument("`lists` must list the " + std::to_string(coordinates.n_rows) +
                                " learning curves of `coordinates`; they list " +
                                std::to_string(listed.n()));
  }
  if (targets.n_rows != listed.columns()) {
    throw std::invalid_argument("`targets` must have one row per listed column (" +
                                std::to_string(listed.columns()) + "); got " +
                                std::to_string(targets.n_rows));
  }
  if (targets.n_cols != coordinates.n_cols) {
    throw std::invalid_argument("`targets` must have as many columns as `coordinates` (" +
                                std::to_string(coordinates.n_cols) + "); got " +
                                std::to_string(targets.n_cols));
  }
}

}  // namespace

}  // namespace vesk

using namespace vesk;

VESK_ENTRY LocalLinearNeighbours(SEXP semimetric, SEXP k, SEXP vectors, SEXP offset) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const MatrixArg directions(vectors, "vectors");
  const VectorArg shift(offset, "offset");
  const int count = IntegerScalarArg(k, "k");
  if (count == NA_INTEGER || count < 1) {
    throw std::out_of_range("`k` must be a positive neighbour count; got " +
                            DescribeInteger(count));
  }
  return NewCurveLists(*distances, static_cast<arma::uword>(count), *directions, *shift);
  VESK_ENTRY_END
}

// The listed columns' fits: with `observed` (the columns' own responses), the summed squared errors
// of every count (rows) and number of components 0..Q (columns); without, `fits` (one row per
// column, column t + C q for count t and q components, C counts) and `widened` (b x C, 1 where the
// count gave no weight and a wider one was taken).
VESK_ENTRY LocalLinearFits(SEXP lists, SEXP coordinates, SEXP targets, SEXP y, SEXP counts,
                           SEXP ridge, SEXP observed) {
  VESK_ENTRY_BEGIN
  const ListsArg listed(lists, ListsArg::kNewCurvesToo);
  const MatrixArg z(coordinates, "coordinates");
  const MatrixArg at(targets, "targets");
  const VectorArg responses(y, "y");
  const IntVectorArg given(counts, "counts");
  const VectorArg penalties(ridge, "ridge");
  const arma::uword b = listed.columns();
  RequireListedShapes(listed, *z, *at);
  const std::vector<arma::uword> candidates = CandidateCounts(*given);
  LocalLinearColumns columns(*z, *responses, *penalties);
  const arma::uword p = columns.components() + 1;
  const arma::uword c = candidates.size();
  std::vector<double> fits(p * c);
  std::vector<int> widened(c);
  const bool scores = !Rf_isNull(observed);
  const VectorArg truth(scores ? observed : y, "observed");
  if (scores && truth->n_elem != b) {
    throw std::invalid_argument("`observed` must have one value per listed column (" +
                                std::to_string(b) + "); got " + std::to_string(truth->n_elem));
  }
  arma::mat sse(scores ? c : 0, scores ? p : 0, arma::fill::zeros);
  NumericMatrixResult out(scores ? 0 : b, scores ? 0 : p * c);
  arma::mat flags(scores ? 0 : b, scores ? 0 : c);
  InterruptPoll poll;
  for (arma::uword j = 0; j < b; ++j) {
    const NeighbourList list = listed[j];
    columns.Fit(list.values, list.rows, list.size, at->memptr() + j, at->n_rows, listed.own(j),
                candidates, fits.data(), widened.data());
    if (scores) {
      for (arma::uword t = 0; t < c; ++t) {
        for (arma::uword q = 0; q < p; ++q) {
          const double error = fits[q + p * t] - (*truth)[j];
          sse(t, q) += error * error;
        }
      }
    } else {
      for (arma::uword t = 0; t < c; ++t) {
        for (arma::uword q = 0; q < p; ++q) out.values()(j, t + c * q) = fits[q + p * t];
        flags(j, t) = widened[t];
      }
    }
    poll.Done(list.size * p * p + c * p * p * p);
  }
  if (scores) return NumericMatrix(sse);
  NamedList list({"fits", "widened"});
  list.Set(0, out);
  list.Set(1, NumericMatrix(flags));
  return list;
  VESK_ENTRY_END
}

// Torgerson's classical scaling of the learning sample's square semimetric D (n x n, read only):
// the leading `count` eigenpairs of B = -(J S J) / 2, S the squares of D averaged with their mirror
// images and J the centring, with each curve's mean squared value to the others. B is formed once
// in one working matrix and decomposed there, the decomposition checking for interrupts.
VESK_ENTRY ClassicalScaling(SEXP semimetric, SEXP count) {
  VESK_ENTRY_BEGIN
  const MatrixArg d(semimetric, "semimetric", true);
  const arma::uword n = d->n_rows;
  const int wanted = IntegerScalarArg(count, "count");
  if (wanted < 0 || static_cast<arma::uword>(wanted) > n) {
    throw std::invalid_argument("`count` must be between 0 and the number of curves (" +
                                std::to_string(n) + ")");
  }
  if (n > static_cast<arma::uword>(std::numeric_limits<int>::max() / 8)) {
    throw std::length_error("`semimetric` is too large for LAPACK");
  }
  InterruptPoll poll;
  arma::vec row_means(n, arma::fill::zeros);
  for (arma::uword j = 0; j < n; ++j) {
    const double* column = d->colptr(j);
    for (arma::uword i = 0; i < n; ++i) row_means[i] += column[i] * column[i];
    poll.Done(n);
  }
  // LAPACK's bisection is defined on finite values only
  if (!row_means.is_finite()) {
    throw std::invalid_argument(
        "the squared semimetric values are not finite (missing, or too large for double "
        "precision); rescale the curves");
  }
  row_means /= static_cast<double>(n);
  const double grand = arma::mean(row_means);
  arma::mat inner(n, n);
  for (arma::uword j = 0; j < n; ++j) {
    for (arma::uword i = j; i < n; ++i) {
      const double squared = (d->at(i, j) * d->at(i, j) + d->at(j, i) * d->at(j, i)) / 2;
      inner(i, j) = -0.5 * (squared - row_means[i] - row_means[j] + grand);
    }
    poll.Done(n - j);
  }
  arma::vec values(static_cast<arma::uword>(wanted));
  arma::mat vectors(n, static_cast<arma::uword>(wanted));
  const int info = LeadingEigenInPlace(static_cast<int>(n), wanted, inner.memptr(),
                                       values.memptr(), vectors.memptr(),
                                       [&poll](double work) { poll.Done(work); });
  if (info != 0) {
    throw std::runtime_error("the classical scaling of the semimetric did not converge (LAPACK "
                             "info " + std::to_string(info) + ")");
  }
  inner.reset();
  NamedList result({"values", "vectors", "row_means"});
  result.Set(0, NumericColumn(values));
  result.Set(1, NumericMatrix(vectors));
  result.Set(2, NumericColumn(row_means));
  return result;
  VESK_ENTRY_END
}
