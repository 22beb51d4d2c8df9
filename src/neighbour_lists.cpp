// The nearest-neighbour rules of the fits, whole: a learning sample's semimetric is read once, a
// block of columns at a time, into each column's neighbour list (its nearest other learning curves,
// long enough to decide every count tried and the widening from there); the leave-one-out scores,
// the choice of counts and the leave-one-out fits are then computed from the lists alone. New
// curves are predicted, widened and bootstrapped in one visit of their columns. Responses are an
// n x r matrix, so that class probabilities are the kernel-weighted means of class indicators.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "frame.h"
#include "kernel.h"
#include "neighbours.h"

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
  ResponsesArg(SEXP y, const char* name) {
    if (Rf_isMatrix(y)) {
      matrix_.reset(new MatrixArg(y, name));
      const arma::mat& values = **matrix_;
      view_ = arma::mat(const_cast<double*>(values.memptr()), values.n_rows, values.n_cols, false,
                        true);
    } else {
      vector_.reset(new VectorArg(y, name));
      view_ = AsColumn(**vector_);
    }
  }
  const arma::mat& operator*() const { return view_; }

 private:
  std::unique_ptr<MatrixArg> matrix_;
  std::unique_ptr<VectorArg> vector_;
  arma::mat view_;
};

void RequireTwoCurves(arma::uword n) {
  if (n < 2) {
    throw std::invalid_argument(
        "`semimetric` must have at least two rows (learning curves): a nearest-neighbour "
        "bandwidth lies between two of them; got " +
        std::to_string(n));
  }
}

// A count read by new curves (others = n learning curves): 1..n - 1.
void RequireNewCount(long long count, arma::uword n, const std::string& subject) {
  if (count < 1 || count > static_cast<long long>(n) - 1) {
    throw std::out_of_range(subject + " must lie in 1.." + std::to_string(n - 1) +
                            ": a neighbour count c reads the c-th and (c + 1)-th nearest of the " +
                            std::to_string(n) + " learning curves; got " + DescribeInteger(count));
  }
}

// One column's neighbour list in the making: the nearest learning curves off its own row, made
// long enough for the counts that will be read (Cover()).
class ColumnList {
 public:
  void Select(const double* column, arma::uword n, arma::uword own, arma::uword wanted) {
    column_ = column;
    n_ = n;
    own_ = own;
    order_.Nearest(column, n, own, wanted);
    if ((order_.size() > 0 && order_.values()[0] < 0.0) || (own < n && column[own] < 0.0)) {
      throw std::invalid_argument(
          "`semimetric` holds a negative value: semimetric values are at least 0");
    }
    Fill();
  }

  // Makes the list decide count c (c < others) and the widening from every count up to c: it
  // holds entries 0..c and, where count c weighs no curve, every entry up to the first count that
  // does (or the whole column when none does).
  void Cover(arma::uword c) {
    if (order_.size() < std::min(c + 1, order_.others())) {
      order_.Nearest(column_, n_, own_, c + 1);
      Fill();
    }
    if (order_.size() < order_.others() && !DefinedAt(view(), c)) {
      order_.All(column_, n_, own_);
      Fill();
      arma::uword first = c;
      while (first + 1 < order_.size() && !DefinedAt(view(), first)) ++first;
      if (first + 1 < order_.size() && DefinedAt(view(), first)) {
        order_.Truncate(first + 1);
        rows_.resize(first + 1);
      }
    }
  }

  NeighbourList view() const {
    return NeighbourList{order_.values(), rows_.data(), order_.size(), order_.others(),
                         order_.largest()};
  }

 private:
  void Fill() {
    rows_.resize(order_.size());
    for (arma::uword q = 0; q < order_.size(); ++q) {
      rows_[q] = static_cast<int>(order_.rows()[q]) + 1;
    }
  }

  const double* column_ = nullptr;
  arma::uword n_ = 0;
  arma::uword own_ = kNoRow;
  OrderedColumn order_;
  std::vector<int> rows_;
};

// The lists of b columns, one after the other.
struct ListStore {
  std::vector<arma::uword> own;  // 1-based
  std::vector<arma::uword> count;
  std::vector<arma::uword> rows;
  std::vector<double> values;
  std::vector<double> largest;
};

ListStore BuildLists(const arma::mat& semimetric, const std::vector<arma::uword>& own, int kmax) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword b = semimetric.n_cols;
  if (n == 0) throw std::invalid_argument("`semimetric` has no learning curve (no row)");
  RequireNeighbourCount(kmax, n);
  const arma::uword count = static_cast<arma::uword>(kmax);
  ListStore store;
  store.own.resize(b);
  store.count.resize(b);
  store.largest.resize(b);
  store.rows.reserve(b * (count + 1));
  store.values.reserve(b * (count + 1));
  ColumnList list;
  InterruptPoll poll;
  for (arma::uword j = 0; j < b; ++j) {
    list.Select(semimetric.colptr(j), n, own[j], count + 1);
    list.Cover(count);
    const NeighbourList view = list.view();
    store.own[j] = own[j] + 1;
    store.count[j] = view.size;
    store.largest[j] = view.largest;
    for (arma::uword q = 0; q < view.size; ++q) {
      store.rows.push_back(static_cast<arma::uword>(view.rows[q]));
      store.values.push_back(view.values[q]);
    }
    poll.Done(n);
  }
  return store;
}

// Neighbour lists handed back by R: checked entry by entry, so that every later read stays inside
// them whatever R passes.
class ListsArg {
 public:
  explicit ListsArg(SEXP lists) {
    if (TYPEOF(lists) != VECSXP) Refuse("a list");
    n_ = static_cast<arma::uword>(Count(IntegerScalarArg(Element(lists, "n"), "lists$n")));
    own_.reset(new IntVectorArg(Element(lists, "own"), "lists$own"));
    count_.reset(new IntVectorArg(Element(lists, "count"), "lists$count"));
    rows_.reset(new IntVectorArg(Element(lists, "rows"), "lists$rows"));
    values_.reset(new VectorArg(Element(lists, "values"), "lists$values"));
    largest_.reset(new VectorArg(Element(lists, "largest"), "lists$largest"));
    Check();
  }

  arma::uword n() const { return n_; }
  arma::uword columns() const { return (*own_)->n_elem; }
  arma::uword own(arma::uword j) const { return static_cast<arma::uword>((**own_)[j]) - 1; }

  NeighbourList operator[](arma::uword j) const {
    const arma::uword start = offset_[j];
    return NeighbourList{(*values_)->memptr() + start, (*rows_)->memptr() + start,
                         offset_[j + 1] - start, n_ - 1, (**largest_)[j]};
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
    const arma::uword b = (*own_)->n_elem;
    if ((*count_)->n_elem != b || (*largest_)->n_elem != b) {
      Refuse("`own`, `count` and `largest` must have one value per column");
    }
    if ((*rows_)->n_elem != (*values_)->n_elem) Refuse("`rows` and `values` differ in length");
    offset_.assign(b + 1, 0);
    shortest_ = b > 0 ? n_ : 0;
    for (arma::uword j = 0; j < b; ++j) {
      const int own = (**own_)[j];
      const int count = (**count_)[j];
      if (own == NA_INTEGER || own < 1 || static_cast<arma::uword>(own) > n_) {
        Refuse("`own` must hold rows in 1..n");
      }
      if (count == NA_INTEGER || count < 2 || static_cast<arma::uword>(count) > n_ - 1) {
        Refuse("each list must hold 2..n - 1 learning curves");
      }
      offset_[j + 1] = offset_[j] + static_cast<arma::uword>(count);
      if (offset_[j + 1] > (*rows_)->n_elem) Refuse("`count` sums to more than the entries held");
      shortest_ = std::min<arma::uword>(shortest_, static_cast<arma::uword>(count));
      const double largest = (**largest_)[j];
      for (arma::uword q = offset_[j]; q < offset_[j + 1]; ++q) {
        const int row = (**rows_)[q];
        const double value = (**values_)[q];
        if (row == NA_INTEGER || row < 1 || static_cast<arma::uword>(row) > n_ || row == own) {
          Refuse("`rows` must hold rows in 1..n other than the column's own");
        }
        if (!(value >= 0.0) || !(value <= largest) || !std::isfinite(largest) ||
            (q > offset_[j] && value < (**values_)[q - 1])) {
          Refuse("`values` must be finite, at least 0, ascending and at most `largest`");
        }
      }
    }
    if (offset_[b] != (*rows_)->n_elem) Refuse("`count` does not sum to the entries held");
  }

  arma::uword n_ = 0;
  std::unique_ptr<IntVectorArg> own_, count_, rows_;
  std::unique_ptr<VectorArg> values_, largest_;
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

// Each column's squared leave-one-out errors at counts 1..kmax, summed over the columns in order;
// a count that weighs no curve of a column is widened there.
arma::mat CountScores(const ListsArg& lists, const arma::mat& y, int kmax) {
  RequireFiniteResponses(y, lists.n(), "y");
  RequireListCount(kmax, lists, "`kmax`");
  const arma::uword count = static_cast<arma::uword>(kmax);
  RequireListsCover(lists, count);
  const arma::uword r = y.n_cols;
  arma::mat sse(count, r, arma::fill::zeros);
  std::vector<double> means(r), widened(r);
  InterruptPoll poll;
  for (arma::uword j = 0; j < lists.columns(); ++j) {
    const NeighbourList list = lists[j];
    const arma::uword own = lists.own(j);
    const arma::uword first = WidenedMeans(list, 1, y, widened.data());
    for (arma::uword k = 1; k <= count; ++k) {
      const double* at = widened.data();
      if (k > first) {
        MeansAtCount(list, k, y, means.data());
        at = means.data();
      }
      for (arma::uword s = 0; s < r; ++s) {
        const double error = at[s] - y.at(own, s);
        sse.at(k - 1, s) += error * error;
      }
    }
    poll.Done(count * count * (r + 1.0));
  }
  return sse;
}

// Each column's count in 1..kmax whose leave-one-out means come closest to its own responses (the
// absolute error of one response, the squared distance of several); a count that weighs no curve
// is never chosen, and a column that no count weighs gets count 1.
arma::uvec LocalCounts(const ListsArg& lists, const arma::mat& y, int kmax) {
  RequireFiniteResponses(y, lists.n(), "y");
  RequireListCount(kmax, lists, "`kmax`");
  const arma::uword count = static_cast<arma::uword>(kmax);
  RequireListsCover(lists, count);
  const arma::uword r = y.n_cols;
  arma::uvec chosen(lists.columns());
  std::vector<double> means(r), losses(count);
  InterruptPoll poll;
  for (arma::uword j = 0; j < lists.columns(); ++j) {
    const NeighbourList list = lists[j];
    const arma::uword own = lists.own(j);
    for (arma::uword k = 1; k <= count; ++k) {
      double loss = kNaN;
      if (MeansAtCount(list, k, y, means.data())) {
        if (r == 1) {
          loss = std::fabs(y.at(own, 0) - means[0]);
        } else {
          loss = 0.0;
          for (arma::uword s = 0; s < r; ++s) {
            const double difference = means[s] - y.at(own, s);
            loss += difference * difference;
          }
        }
      }
      losses[k - 1] = loss;
    }
    chosen[j] = 1 + IndexOfSmallest(losses.data(), count);
    poll.Done(count * count * (r + 1.0));
  }
  return chosen;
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
  fits.widened = arma::conv_to<arma::uvec>::from(widened);
  return fits;
}

// ---- New curves ----

// The counts that a first selection of a column covers under counts per learning curve: the
// widest valid one among the entries of `k` that can be read, within a cap that keeps the
// selection a short insertion buffer; a column whose count lies beyond is selected again.
arma::uword FirstSelection(const arma::Col<int>& k, arma::uword n) {
  const arma::uword readable = std::min<arma::uword>(k.n_elem, n);
  long long widest = 1;
  for (arma::uword i = 0; i < readable; ++i) {
    if (k[i] <= static_cast<long long>(n) - 1) widest = std::max<long long>(widest, k[i]);
  }
  return std::min<arma::uword>(static_cast<arma::uword>(widest), 46) + 1;
}

// How the new curves of one call are predicted: at a fixed bandwidth, at one count, or at the
// count of each curve's nearest learning curve.
class NewCurveRule {
 public:
  NewCurveRule(const arma::Col<int>& k, bool local, double h, arma::uword n)
      : k_(k), local_(local), h_(h), n_(n) {
    RequireTwoCurves(n);
    if (!std::isnan(h)) {
      if (!(h > 0.0) || !std::isfinite(h)) {
        throw std::invalid_argument("`h` must be a positive, finite bandwidth; got " +
                                    std::to_string(h));
      }
      wanted_ = 2;
    } else if (local) {
      wanted_ = FirstSelection(k, n);
    } else {
      if (k.n_elem != 1) {
        throw std::invalid_argument("`k` must be a single count when `local` is false; got " +
                                    std::to_string(k.n_elem) + " values");
      }
      RequireNewCount(k[0], n, "`k`");
      wanted_ = static_cast<arma::uword>(k[0]) + 1;
    }
  }

  bool fixed() const { return !std::isnan(h_); }
  double bandwidth() const { return h_; }

  // Selects column j into `list` and returns the count that the column is read at (1 for a fixed
  // bandwidth, where the count only starts the widening), with the list covering it and
  // `at_least`.
  arma::uword Select(ColumnList& list, const double* column, arma::uword j,
                     arma::uword at_least) const {
    list.Select(column, n_, kNoRow, std::max(wanted_, at_least + 1));
    arma::uword count = fixed() ? 1 : static_cast<arma::uword>(k_[0]);
    if (local_ && !fixed()) {
      const arma::uword nearest = static_cast<arma::uword>(list.view().rows[0]);
      if (nearest > k_.n_elem) {
        throw std::out_of_range("`k` has no count for learning curve " + std::to_string(nearest) +
                                ", the nearest to curve " + std::to_string(j + 1) + " (`k` has " +
                                std::to_string(k_.n_elem) + " values)");
      }
      RequireNewCount(k_[nearest - 1], n_,
                      "the count that `k` gives learning curve " + std::to_string(nearest) +
                          ", the nearest to curve " + std::to_string(j + 1) + ",");
      count = static_cast<arma::uword>(k_[nearest - 1]);
    }
    list.Cover(std::max(count, at_least));
    return count;
  }

 private:
  const arma::Col<int>& k_;
  bool local_;
  double h_;
  arma::uword n_;
  arma::uword wanted_ = 2;
};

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
  fits.widened = arma::conv_to<arma::uvec>::from(widened);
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
  fits.widened = arma::conv_to<arma::uvec>::from(widened);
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
  const ListStore store = BuildLists(*distances, own, largest);
  NamedList list({"n", "own", "count", "rows", "values", "largest"});
  list.Set(0, IntegerScalar(static_cast<int>(distances->n_rows)));
  list.Set(1, IntegerColumn(arma::conv_to<arma::uvec>::from(store.own)));
  list.Set(2, IntegerColumn(arma::conv_to<arma::uvec>::from(store.count)));
  list.Set(3, IntegerColumn(arma::conv_to<arma::uvec>::from(store.rows)));
  list.Set(4, NumericColumn(arma::vec(store.values)));
  list.Set(5, NumericColumn(arma::vec(store.largest)));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY NeighbourCountScores(SEXP lists, SEXP y, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const ListsArg neighbours(lists);
  const ResponsesArg responses(y, "y");
  const int largest = IntegerScalarArg(kmax, "kmax");
  return NumericMatrix(CountScores(neighbours, *responses, largest));
  VESK_ENTRY_END
}

VESK_ENTRY NeighbourLocalCounts(SEXP lists, SEXP y, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const ListsArg neighbours(lists);
  const ResponsesArg responses(y, "y");
  const int largest = IntegerScalarArg(kmax, "kmax");
  return IntegerColumn(LocalCounts(neighbours, *responses, largest));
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
