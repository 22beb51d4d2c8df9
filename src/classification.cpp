// Kernel classification of curves: class probabilities and classes with nearest-neighbour
// bandwidths, for new curves (each borrowing the neighbour position of its nearest learning curve)
// and for the learning sample itself, with the neighbour count chosen per curve by leave-one-out.
#include "frame.h"
#include "kernel.h"

namespace vesk {

namespace {

constexpr arma::uword kNoClass = std::numeric_limits<arma::uword>::max();

// A first selection pass keeps this many positions at most, so that it stays a short insertion
// buffer; the rare column whose position lies beyond is selected a second time.
constexpr arma::uword kFirstPassPositions = 46;

// The labels of the learning sample. The number of classes G is the plain signed maximum of the
// labels, so a label outside 1..G (0, negative, R's missing integer) belongs to no class.
class ClassLabels {
 public:
  // `curves` is the number of curves that will each need a class of largest probability.
  ClassLabels(const arma::Col<int>& classes, arma::uword n, arma::uword curves)
      : labels_(classes.memptr()) {
    if (classes.n_elem == 0) {
      throw std::invalid_argument(
          "`classes` must not be empty: it holds one label per learning curve");
    }
    if (classes.n_elem != n) {
      throw std::invalid_argument("`classes` must have one label per learning curve (" +
                                  std::to_string(n) + "); got " + std::to_string(classes.n_elem));
    }
    count_ = classes.max();
    if (count_ < 0) {
      throw std::invalid_argument("the largest label in `classes` is " + std::to_string(count_) +
                                  ": classes are numbered 1..G");
    }
    if (count_ == 0 && curves > 0) {
      throw std::invalid_argument(
          "the largest label in `classes` is 0: there is no class to choose (classes are numbered "
          "1..G)");
    }
  }

  arma::uword count() const { return static_cast<arma::uword>(count_); }

  // The 0-based class of learning curve i, or kNoClass.
  arma::uword ClassOf(arma::uword i) const {
    const int label = labels_[i];
    return label >= 1 && label <= count_ ? static_cast<arma::uword>(label - 1) : kNoClass;
  }

 private:
  const int* labels_;
  int count_ = 0;
};

struct Classification {
  arma::uvec classes;
  arma::mat probabilities;
};

// Divides the per-class weight sums of one curve by its weight sum into row `row` of the
// probabilities and returns the class of largest probability, 1-based. There is no guard: a zero
// or NaN total gives a NaN row, whose class is then 1.
arma::uword StoreProbabilityRow(std::vector<double>& class_sums, double total,
                                arma::mat& probabilities, arma::uword row) {
  double* out = probabilities.memptr() + row;
  const arma::uword stride = probabilities.n_rows;
  for (arma::uword g = 0; g < class_sums.size(); ++g) {
    class_sums[g] /= total;
    out[g * stride] = class_sums[g];
  }
  return 1 + IndexOfLargest(class_sums.data(), class_sums.size());
}

// Positions needed by the pass that finds every column's nearest learning curve: enough for the
// largest valid entry of `k` that a column can read, within the first-pass cap.
arma::uword FirstPassCount(const arma::Col<int>& k, arma::uword n) {
  const arma::uword readable = std::min<arma::uword>(k.n_elem, n);
  long long largest = 0;
  for (arma::uword i = 0; i < readable; ++i) {
    const long long position = k[i];
    if (position + 1 < static_cast<long long>(n)) largest = std::max(largest, position);
  }
  return std::min<arma::uword>(n, std::min<arma::uword>(largest, kFirstPassPositions) + 2);
}

// The neighbour position of column j, read at its nearest learning curve r.
arma::uword NeighbourPosition(const arma::Col<int>& k, arma::uword r, arma::uword j,
                              arma::uword n) {
  if (r >= k.n_elem) {
    throw std::out_of_range("`k` has no entry for learning curve " + std::to_string(r + 1) +
                            ", the nearest to curve " + std::to_string(j + 1) +
                            " to classify (`k` has length " + std::to_string(k.n_elem) + ")");
  }
  const long long position = k[r];
  if (position < 0 || position + 1 >= static_cast<long long>(n)) {
    throw std::out_of_range(
        "`k` gives learning curve " + std::to_string(r + 1) + " (the nearest to curve " +
        std::to_string(j + 1) + " to classify) the neighbour position " + std::to_string(position) +
        ", which must lie in 0.." + std::to_string(static_cast<long long>(n) - 2) + " for " +
        std::to_string(n) + " learning curves");
  }
  return static_cast<arma::uword>(position);
}

// Weight sum of one column, and its weight sums per class in `class_sums`, at the bandwidth read at
// position p of the column's sorted values. With a positive finite bandwidth only the p + 2 nearest
// learning curves can weigh: every other one lies at or beyond s[p + 1] >= h, so its u is at least
// 1 and its weight 0, unless u * u overflows and makes the weight NaN, which (u growing with the
// value) happens for some curve exactly when it happens for the column's largest value. Any other
// bandwidth (zero, negative, or infinite, which gives every curve weight 1) weighs the whole
// column.
double ColumnWeightSums(const double* column, arma::uword n, const ColumnNeighbours& sorted,
                        arma::uword p, const ClassLabels& labels, std::vector<double>& class_sums) {
  const double bandwidth = KnnBandwidths(sorted.values(), n, static_cast<long long>(p));
  std::fill(class_sums.begin(), class_sums.end(), 0.0);
  double total = 0.0;
  const auto add = [&](double value, arma::uword i) {
    const double weight = QuadraticKernel(value / bandwidth);
    total += weight;
    const arma::uword g = labels.ClassOf(i);
    if (g != kNoClass) class_sums[g] += weight;
  };
  if (bandwidth > 0.0 && bandwidth < std::numeric_limits<double>::infinity()) {
    for (arma::uword q = 0; q < p + 2; ++q) add(sorted.values()[q], sorted.rows()[q]);
    if (std::isnan(QuadraticKernel(sorted.largest() / bandwidth))) {
      total = std::numeric_limits<double>::quiet_NaN();
    }
  } else {
    for (arma::uword i = 0; i < n; ++i) add(column[i], i);
  }
  return total;
}

Classification ClassifyNewCurves(const arma::mat& semimetric, const arma::Col<int>& classes,
                                 const arma::Col<int>& k) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword m = semimetric.n_cols;
  const ClassLabels labels(classes, n, m);
  Classification result{arma::uvec(m), arma::mat(m, labels.count())};
  // Sized by the largest label, which may be huge: only needed when there is a curve to classify.
  std::vector<double> class_sums(m > 0 ? labels.count() : 0);
  ColumnNeighbours nearest(FirstPassCount(k, n));
  for (arma::uword j = 0; j < m; ++j) {
    const double* column = semimetric.colptr(j);
    nearest.Select(column, n, "semimetric");
    const arma::uword p = NeighbourPosition(k, nearest.rows()[0], j, n);
    double total;
    if (p + 2 <= nearest.count()) {
      total = ColumnWeightSums(column, n, nearest, p, labels, class_sums);
    } else {
      ColumnNeighbours wide(p + 2);
      wide.Select(column, n, "semimetric");
      total = ColumnWeightSums(column, n, wide, p, labels, class_sums);
    }
    result.classes[j] = StoreProbabilityRow(class_sums, total, result.probabilities, j);
  }
  return result;
}

// Leave-one-out candidates of one learning curve: its kmax nearest other curves (positions 1..kmax
// of its column's ascending order; position 0 is taken to be the curve itself, and among values
// tied there the lower row comes first), with their classes gathered into slots, one per class
// present among them, so that a candidate costs O(kmax) whatever the number of classes.
class LeaveOneOutCandidates {
 public:
  LeaveOneOutCandidates(arma::uword kmax, arma::uword classes)
      : kmax_(kmax), neighbours_(kmax + 2), slot_of_class_(classes, kNoClass), slot_(kmax) {
    present_.reserve(kmax);
    slot_sums_.reserve(kmax);
  }

  void Select(const double* column, arma::uword n, const ClassLabels& labels) {
    for (const arma::uword g : present_) slot_of_class_[g] = kNoClass;
    present_.clear();
    neighbours_.Select(column, n, "semimetric");
    for (arma::uword r = 0; r < kmax_; ++r) {
      const arma::uword g = labels.ClassOf(neighbours_.rows()[r + 1]);
      if (g != kNoClass && slot_of_class_[g] == kNoClass) {
        slot_of_class_[g] = present_.size();
        present_.push_back(g);
      }
      slot_[r] = g == kNoClass ? kNoClass : slot_of_class_[g];
    }
    slot_sums_.assign(present_.size(), 0.0);
  }

  // Weight sum for count t + 1, with bandwidth (s[t + 1] + s[t + 2]) / 2, and the sums per slot.
  double Evaluate(arma::uword t) {
    const double* values = neighbours_.values();
    const double bandwidth = KnnBandwidths(values, kmax_ + 2, static_cast<long long>(t + 1));
    std::fill(slot_sums_.begin(), slot_sums_.end(), 0.0);
    double total = 0.0;
    for (arma::uword r = 0; r < kmax_; ++r) {
      const double weight = QuadraticKernel(values[r + 1] / bandwidth);
      total += weight;
      if (slot_[r] != kNoClass) slot_sums_[slot_[r]] += weight;
    }
    return total;
  }

  // Squared distance between the probabilities of count t + 1 and the indicator row of class
  // `own`. A zero or NaN weight sum makes every probability NaN and so the loss; otherwise the
  // classes absent from the neighbours have probability 0 and add nothing but the own class's 1.
  double Loss(arma::uword t, arma::uword own) {
    const double total = Evaluate(t);
    if (!(total > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    double loss = 0.0;
    bool own_present = false;
    for (arma::uword s = 0; s < present_.size(); ++s) {
      const double probability = slot_sums_[s] / total;
      const double difference = present_[s] == own ? probability - 1.0 : probability;
      own_present = own_present || present_[s] == own;
      loss += difference * difference;
    }
    if (own != kNoClass && !own_present) loss += 1.0;
    return loss;
  }

  // The weight sum of count t + 1, with its sums per class (all classes) in `class_sums`.
  double ClassSums(arma::uword t, std::vector<double>& class_sums) {
    const double total = Evaluate(t);
    std::fill(class_sums.begin(), class_sums.end(), 0.0);
    for (arma::uword s = 0; s < present_.size(); ++s) class_sums[present_[s]] = slot_sums_[s];
    return total;
  }

 private:
  arma::uword kmax_;
  ColumnNeighbours neighbours_;
  std::vector<arma::uword> slot_of_class_;
  std::vector<arma::uword> present_;
  std::vector<arma::uword> slot_;
  std::vector<double> slot_sums_;
};

Classification ClassifyLearningSample(const arma::mat& semimetric, const arma::Col<int>& classes,
                                      int kmax, arma::uvec& kopt) {
  const arma::uword n = semimetric.n_rows;
  const ClassLabels labels(classes, n, n);
  // Count kmax reads the sorted column up to position kmax + 1.
  if (kmax < 1 || static_cast<long long>(kmax) + 2 > static_cast<long long>(n)) {
    throw std::invalid_argument(
        "`kmax` must lie in 1.." + std::to_string(static_cast<long long>(n) - 2) + " for " +
        std::to_string(n) + " learning curves; got " + std::to_string(kmax));
  }
  const arma::uword counts = static_cast<arma::uword>(kmax);
  Classification result{arma::uvec(n), arma::mat(n, labels.count())};
  kopt.set_size(n);
  LeaveOneOutCandidates candidates(counts, labels.count());
  std::vector<double> losses(counts);
  std::vector<double> class_sums(labels.count());
  for (arma::uword i = 0; i < n; ++i) {
    candidates.Select(semimetric.colptr(i), n, labels);
    const arma::uword own = labels.ClassOf(i);
    for (arma::uword t = 0; t < counts; ++t) losses[t] = candidates.Loss(t, own);
    const arma::uword best = IndexOfSmallest(losses.data(), counts);
    kopt[i] = best;
    const double total = candidates.ClassSums(best, class_sums);
    result.classes[i] = StoreProbabilityRow(class_sums, total, result.probabilities, i);
  }
  return result;
}

}  // namespace

}  // namespace vesk

using namespace vesk;

VESK_ENTRY KernelClassificationkNN(SEXP semimetric, SEXP classes, SEXP k) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const IntVectorArg labels(classes, "classes");
  const IntVectorArg positions(k, "k");
  const Classification result = ClassifyNewCurves(*distances, *labels, *positions);
  NamedList list({"classes.predicted", "Prob.predicted"});
  list.Set(0, IntegerColumn(result.classes));
  list.Set(1, NumericMatrix(result.probabilities));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY KernelClassificationkNNlCV(SEXP semimetric, SEXP classes, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric", true);
  const IntVectorArg labels(classes, "classes");
  const int largest_count = IntegerScalarArg(kmax, "kmax");
  arma::uvec kopt;
  const Classification result = ClassifyLearningSample(*distances, *labels, largest_count, kopt);
  NamedList list({"kopt", "classes.estimated", "Prob.estimated"});
  list.Set(0, IntegerColumn(kopt));
  list.Set(1, IntegerColumn(result.classes));
  list.Set(2, NumericMatrix(result.probabilities));
  return list;
  VESK_ENTRY_END
}
