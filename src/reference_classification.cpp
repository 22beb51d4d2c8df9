// The dense reference forms of kernel classification's original entry points: class
// probabilities and classes with nearest-neighbour bandwidths, for new curves (each borrowing the
// neighbour position of its nearest learning curve) and for the learning sample itself, with the
// neighbour count chosen per curve by leave-one-out, and that search's block form. Called by the
// tests (test-core-classification.R, test-classification.R) and the plain-R reference beside them;
// funclass() runs the list rules (list_rules.cpp).
#include <cstdio>

#include "frame.h"
#include "kernel.h"
#include "neighbours.h"

namespace vesk {

namespace {

constexpr arma::uword kNoClass = std::numeric_limits<arma::uword>::max();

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
    RequireCompactLabels(n, curves);
  }

  arma::uword count() const { return static_cast<arma::uword>(count_); }

 private:
  // Every class 1..G has a column of probabilities (curves x G) and a working sum, so a largest
  // label far beyond the number of learning curves (which can hold at most n classes) would ask
  // for memory that mostly holds classes no curve has: refused beyond 1 GiB.
  void RequireCompactLabels(arma::uword n, arma::uword curves) const {
    const double bytes = 8.0 * static_cast<double>(count_) * (static_cast<double>(curves) + 1.0);
    if (curves == 0 || static_cast<arma::uword>(count_) <= n || bytes <= 1073741824.0) return;
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", bytes / 1073741824.0);
    throw std::invalid_argument(
        "the largest label in `classes` is " + std::to_string(count_) + ", but the " +
        std::to_string(n) + " learning curves hold at most " + std::to_string(n) +
        " classes: the probabilities of classes 1.." + std::to_string(count_) + " would take " +
        size + " GiB; number the classes 1..G, G the number of classes");
  }

 public:

  // The 0-based class of learning curve i, or kNoClass.
  arma::uword ClassOf(arma::uword i) const {
    const int label = labels_[i];
    return label >= 1 && label <= count_ ? static_cast<arma::uword>(label - 1) : kNoClass;
  }

 private:
  const int* labels_;
  int count_ = 0;
};

// The weight sum of one curve and its weight sums per class, over all G classes.
class ClassSums {
 public:
  ClassSums(const ClassLabels& labels, arma::uword classes) : labels_(labels), sums_(classes) {}

  void Reset() {
    std::fill(sums_.begin(), sums_.end(), 0.0);
    total_ = 0.0;
  }
  void Add(arma::uword i, double weight) {
    total_ += weight;
    const arma::uword g = labels_.ClassOf(i);
    if (g != kNoClass) sums_[g] += weight;
  }
  void Partial(const arma::uword*, arma::uword, arma::uword) {}
  void Undefined() { total_ = kNaN; }

  // Divides the sums by the weight sum into row `row` of the probabilities and returns the class
  // of largest probability, 1-based. There is no guard: a zero or NaN total gives a NaN row, whose
  // class is then 1.
  arma::uword StoreRow(arma::mat& probabilities, arma::uword row) {
    double* out = probabilities.memptr() + row;
    const arma::uword stride = probabilities.n_rows;
    for (arma::uword g = 0; g < sums_.size(); ++g) {
      sums_[g] /= total_;
      out[g * stride] = sums_[g];
    }
    return 1 + IndexOfLargest(sums_.data(), sums_.size());
  }

 private:
  const ClassLabels& labels_;
  std::vector<double> sums_;
  double total_ = 0.0;
};

struct Classification {
  arma::uvec classes;
  arma::mat probabilities;
};

Classification ClassifyNewCurves(const arma::mat& semimetric, const arma::Col<int>& classes,
                                 const arma::Col<int>& k) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword m = semimetric.n_cols;
  const ClassLabels labels(classes, n, m);
  Classification result{arma::uvec(m), arma::mat(m, labels.count())};
  // Sized by the largest label, which may be huge: only needed when there is a curve to classify.
  ClassSums sums(labels, m > 0 ? labels.count() : 0);
  NearestPositionNeighbours lookup(k, n);
  InterruptPoll poll;
  for (arma::uword j = 0; j < m; ++j) {
    poll.Done(n);
    const double* column = semimetric.colptr(j);
    const arma::uword p = lookup.Select(column, j);
    sums.Reset();
    WeighNeighbours(lookup.neighbours(), column, n, p, kNoRow, sums);
    result.classes[j] = sums.StoreRow(result.probabilities, j);
  }
  return result;
}

// The weight sum of one candidate count and its sums per class present among the kmax neighbours,
// in slots numbered by increasing class, so that a candidate costs O(kmax) whatever the number of
// classes. The neighbours come in their order, so the r-th weight given is that of neighbour r,
// whose slot is `slots[r]` (kNoClass for a curve of no class).
class SlotSums {
 public:
  SlotSums(const arma::uword* slots, std::vector<double>& sums) : slots_(slots), sums_(sums) {
    std::fill(sums_.begin(), sums_.end(), 0.0);
  }

  void Add(arma::uword, double weight) {
    total_ += weight;
    const arma::uword slot = slots_[next_++];
    if (slot != kNoClass) sums_[slot] += weight;
  }
  void Partial(const arma::uword*, arma::uword, arma::uword) {}
  void Undefined() { total_ = kNaN; }
  double total() const { return total_; }

 private:
  const arma::uword* slots_;
  std::vector<double>& sums_;
  arma::uword next_ = 0;
  double total_ = 0.0;
};

// Leave-one-out classification of one learning curve, whose own class is that of row `own`, from
// its column: the kmax nearest other curves (positions 1..kmax of the column's ascending order;
// position 0 is taken to be the curve itself, and among values tied there the lower row comes
// first) weigh each candidate count, and the count of smallest loss is chosen.
class LeaveOneOutClassifier {
 public:
  LeaveOneOutClassifier(const ClassLabels& labels, arma::uword kmax)
      : labels_(labels),
        kmax_(kmax),
        nearest_(kmax + 2),
        slot_of_class_(labels.count(), kNoClass),
        slot_(kmax),
        losses_(kmax),
        sums_(labels, labels.count()) {
    present_.reserve(kmax);
    slot_sums_.reserve(kmax);
  }

  // Chooses the count of the curve and stores its probabilities in row `row`; returns the index of
  // the count (the count minus 1) and sets `estimated` to the class of largest probability.
  arma::uword Classify(const double* column, arma::uword n, arma::uword own,
                       arma::mat& probabilities, arma::uword row, arma::uword& estimated) {
    Select(column, n);
    const arma::uword own_class = labels_.ClassOf(own);
    for (arma::uword t = 0; t < kmax_; ++t) losses_[t] = Loss(t, own_class);
    const arma::uword best = IndexOfSmallest(losses_.data(), kmax_);
    sums_.Reset();
    Weigh(best, sums_);
    estimated = sums_.StoreRow(probabilities, row);
    return best;
  }

 private:
  void Select(const double* column, arma::uword n) {
    for (const arma::uword g : present_) slot_of_class_[g] = kNoClass;
    present_.clear();
    nearest_.Select(column, n, "semimetric");
    for (arma::uword r = 0; r < kmax_; ++r) {
      const arma::uword g = labels_.ClassOf(nearest_.rows()[r + 1]);
      if (g != kNoClass && slot_of_class_[g] == kNoClass) {
        slot_of_class_[g] = 0;
        present_.push_back(g);
      }
    }
    std::sort(present_.begin(), present_.end());
    for (arma::uword s = 0; s < present_.size(); ++s) slot_of_class_[present_[s]] = s;
    for (arma::uword r = 0; r < kmax_; ++r) {
      const arma::uword g = labels_.ClassOf(nearest_.rows()[r + 1]);
      slot_[r] = g == kNoClass ? kNoClass : slot_of_class_[g];
    }
    slot_sums_.resize(present_.size());
  }

  // Count t + 1, with bandwidth (s[t + 1] + s[t + 2]) / 2, over the kmax nearest other curves.
  template <class Accumulator>
  void Weigh(arma::uword t, Accumulator& sums) const {
    const double bandwidth =
        KnnBandwidths(nearest_.values(), kmax_ + 2, static_cast<long long>(t) + 1);
    AccumulateWeights(nearest_.values() + 1, nearest_.rows() + 1, kmax_, bandwidth, kNoRow, sums);
  }

  // Squared distance between the probabilities of count t + 1 and the indicator row of class
  // `own`, summed over the classes 1..G in order. A zero or NaN weight sum makes every probability
  // NaN and so the loss; otherwise a class absent from the neighbours has probability 0 and adds
  // 0, or 1 when it is the own class.
  double Loss(arma::uword t, arma::uword own) {
    SlotSums sums(slot_.data(), slot_sums_);
    Weigh(t, sums);
    const double total = sums.total();
    if (!(total > 0.0)) return kNaN;
    double loss = 0.0;
    bool own_counted = own == kNoClass;
    for (arma::uword s = 0; s < present_.size(); ++s) {
      const arma::uword g = present_[s];
      if (!own_counted && own < g) {
        loss += 1.0;
        own_counted = true;
      }
      const double probability = slot_sums_[s] / total;
      const double difference = g == own ? probability - 1.0 : probability;
      own_counted = own_counted || g == own;
      loss += difference * difference;
    }
    if (!own_counted) loss += 1.0;
    return loss;
  }

  const ClassLabels& labels_;
  arma::uword kmax_;
  ColumnNeighbours nearest_;
  std::vector<arma::uword> slot_of_class_;
  std::vector<arma::uword> present_;
  std::vector<arma::uword> slot_;
  std::vector<double> slot_sums_;
  std::vector<double> losses_;
  ClassSums sums_;
};

// Column j of the semimetric is the learning curve of row own[j].
Classification ClassifyLearningSample(const arma::mat& semimetric, OwnRows own,
                                      const arma::Col<int>& classes, int kmax, arma::uvec& kopt) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword b = semimetric.n_cols;
  const ClassLabels labels(classes, n, b);
  RequireNeighbourCount(kmax, n);
  Classification result{arma::uvec(b), arma::mat(b, labels.count())};
  kopt.set_size(b);
  LeaveOneOutClassifier classifier(labels, static_cast<arma::uword>(kmax));
  InterruptPoll poll;
  for (arma::uword j = 0; j < b; ++j) {
    kopt[j] = classifier.Classify(semimetric.colptr(j), n, own[j], result.probabilities, j,
                                  result.classes[j]);
    poll.Done(n + 4.0 * kmax * kmax);
  }
  return result;
}

SEXP LeaveOneOutClassesList(const arma::uvec& kopt, const Classification& result) {
  NamedList list({"kopt", "classes.estimated", "Prob.estimated"});
  list.Set(0, IntegerColumn(kopt));
  list.Set(1, IntegerColumn(result.classes));
  list.Set(2, NumericMatrix(result.probabilities));
  return list;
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
  const Classification result =
      ClassifyLearningSample(*distances, OwnRows(), *labels, largest_count, kopt);
  return LeaveOneOutClassesList(kopt, result);
  VESK_ENTRY_END
}

VESK_ENTRY KernelClassificationkNNlCVBlock(SEXP semimetric, SEXP rows, SEXP classes, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const ColumnBlockArg distances(semimetric, rows);
  const IntVectorArg labels(classes, "classes");
  const int largest_count = IntegerScalarArg(kmax, "kmax");
  arma::uvec kopt;
  const Classification result =
      ClassifyLearningSample(*distances, OwnRows(distances.own()), *labels, largest_count, kopt);
  return LeaveOneOutClassesList(kopt, result);
  VESK_ENTRY_END
}
