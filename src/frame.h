// The boundary with R. Every entry point declares the kind of each argument with the classes and
// functions below, computes on read-only views, builds its result with the result helpers and runs
// its whole body between VESK_ENTRY_BEGIN and VESK_ENTRY_END, which turn any C++ exception into an
// R error carrying the exception's message.
#ifndef VESK_FRAME_H
#define VESK_FRAME_H

#include <RcppArmadillo.h>

#include "interrupt.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

// Each entry point is an exported, undecorated C symbol that R finds by name through .Call. The
// package's init routine also registers it with its argument count, so that R refuses a call with
// too few or too many arguments instead of running the routine on arguments that are not there.
#define VESK_ENTRY extern "C" __attribute__((visibility("default"))) SEXP

// Rcpp's guard. Every exception is caught here and local objects are destroyed before R is told:
// an R long jump caught under unwind protection resumes; Rcpp's interrupt sentinel (thrown by
// Rcpp::checkUserInterrupt, and derived from no standard exception) becomes R's interrupt; any
// other exception becomes an R error carrying its message. So no code between the two may catch
// an exception it did not throw itself.
#define VESK_ENTRY_BEGIN BEGIN_RCPP
#define VESK_ENTRY_END END_RCPP

// The twelve entry points of the original design: the semimetrics' (semimetric.cpp; R calls the
// two preparing steps, the tests the whole semimetrics) and the dense reference forms of regression
// and classification (reference_regression.cpp, reference_classification.cpp), which only the
// tests and the plain-R reference beside them call. The frame registers every entry point; each is
// declared here so that its definition is checked against the signature that is registered.
VESK_ENTRY SemimetricDeriv(SEXP gramRoot, SEXP basis, SEXP curves1, SEXP curves2, SEXP twoSets);
VESK_ENTRY SemimetricDerivDesign(SEXP derivBasis, SEXP weights, SEXP rangeLength);
VESK_ENTRY SemimetricPCA(SEXP eigenvectors, SEXP curves1, SEXP curves2, SEXP twoSets);
VESK_ENTRY SemimetricPCAEV(SEXP curves, SEXP q);
VESK_ENTRY KernelPrediction(SEXP semimetric, SEXP y, SEXP h);
VESK_ENTRY KernelPredictionCV(SEXP semimetric, SEXP y, SEXP hstart);
VESK_ENTRY KernelPredictionkNN(SEXP semimetric, SEXP y, SEXP k, SEXP local);
VESK_ENTRY KernelPredictionkNNgCV(SEXP semimetric, SEXP y, SEXP kmax);
VESK_ENTRY KernelPredictionkNNlCV(SEXP semimetric, SEXP y, SEXP kmax);
VESK_ENTRY KernelPredictionBoot(SEXP semimetric, SEXP y, SEXP target, SEXP yboot, SEXP kmax);
VESK_ENTRY KernelClassificationkNN(SEXP semimetric, SEXP classes, SEXP k);
VESK_ENTRY KernelClassificationkNNlCV(SEXP semimetric, SEXP classes, SEXP kmax);

// The block routines of the leave-one-out scores: the neighbour-count ones beside the dense entry
// points (reference_regression.cpp, reference_classification.cpp), the bandwidth grid that
// kernel_cv runs (bandwidth_grid.cpp). Each reads a column block of the learning sample's
// semimetric (n x b: every learning curve against b of them) with `rows`, the 1-based row of each
// column's own curve (b integers in 1..n), and returns what sums or joins across blocks.
// The neighbour-count ones run the dense entry points' own per-column code, so that a square
// matrix split into blocks gives the dense results (sums up to the order of addition).
//   KernelPredictionkNNgCVBlock(semimetric, rows, y, kmax): list `sse`, kmax x r, the block's sums
//     of squared leave-one-out errors for counts 1..kmax and each column of the n x r response
//     matrix `y`.
//   KernelPredictionkNNlCVBlock(semimetric, rows, y, kmax): list `kopt` (b x 1 integer, the chosen
//     count minus 1), `yhat` (b x 1, the leave-one-out estimate at that count).
//   KernelClassificationkNNlCVBlock(semimetric, rows, classes, kmax): list `kopt`,
//     "classes.estimated" (b x 1 integer), "Prob.estimated" (b x G, G the largest of `classes`).
//   KernelPredictionCVBlock(semimetric, rows, y, hstart): the bandwidth cross-validation of the
//     block's columns on the grid hstart[1] * 1.1^t, t = 1..length(hstart), or with an empty
//     `hstart` on the grid 1.1^t over the range the sample needs: list `layout` (b x 5), `tail`
//     (b x 4), `values` (the stored leave-one-out predictions) and `largest` (the largest absolute
//     value off the own rows), in the form KernelPredictionCVChoice reads, and `duplicated` (the
//     number of columns where another curve lies at value 0).
//   KernelPredictionCVChoice(layout, tail, values, y, largest, hstart): the blocks of every column
//     joined in column order (layout and tail by rows, values one after the other, the largest of
//     `largest`): list `hseq` (the candidates), `mse` (their mean squared leave-one-out errors),
//     `hopt`, `yhat` (n x 1, the leave-one-out predictions at `hopt`) and `widened` (n x 1 integer,
//     1 where that prediction was widened).
//   KernelPredictionCVCandidates(layout, tail, values, y, largest, hstart): the same candidates
//     `hseq` and `every` (n x candidates), every column's leave-one-out prediction at each of
//     them, from which the whole choice can be made again without any one curve.
// Two steps of the semimetrics that R calls on their own: a set of curves' coordinates under the
// derivative semimetric, and the distances between coordinate rows with a zero tolerance.
VESK_ENTRY SemimetricDerivCoordinates(SEXP gramRoot, SEXP basis, SEXP curves);
// The largest Euclidean norm of the rows of a set of curves (0 for none), the scale of the
// semimetrics' rounding: the squares summed per row in extended precision, as R's rowSums() sums
// them, in one pass over the curves with no copy.
VESK_ENTRY SemimetricLargestNorm(SEXP curves);
VESK_ENTRY SemimetricCoordinateDistances(SEXP coordinates1, SEXP coordinates2, SEXP twoSets,
                                         SEXP zeroBelow);
// The same distances with their smallest and largest values: list `values` and `extremes` (2 x 1,
// both NaN when a value is NaN), found in a pass that checks for interrupts to its end.
VESK_ENTRY SemimetricCoordinateDistancesExtremes(SEXP coordinates1, SEXP coordinates2,
                                                 SEXP twoSets, SEXP zeroBelow);
VESK_ENTRY KernelPredictionkNNgCVBlock(SEXP semimetric, SEXP rows, SEXP y, SEXP kmax);
VESK_ENTRY KernelPredictionkNNlCVBlock(SEXP semimetric, SEXP rows, SEXP y, SEXP kmax);
VESK_ENTRY KernelClassificationkNNlCVBlock(SEXP semimetric, SEXP rows, SEXP classes, SEXP kmax);
VESK_ENTRY KernelPredictionCVBlock(SEXP semimetric, SEXP rows, SEXP y, SEXP hstart);
VESK_ENTRY KernelPredictionCVChoice(SEXP layout, SEXP tail, SEXP values, SEXP y, SEXP largest,
                                    SEXP hstart);
VESK_ENTRY KernelPredictionCVCandidates(SEXP layout, SEXP tail, SEXP values, SEXP y,
                                        SEXP largest, SEXP hstart);

// The nearest-neighbour rules of the fits (list_rules.cpp), on neighbour lists (neighbour_lists.h
// holds their format, its writer and its reader; one list per column of a block of
// the learning sample's semimetric: its nearest other learning curves, ascending, with the
// column's own row and its largest value off that row) and on blocks of new curves. Responses `y`
// are an n x r matrix (a vector counts as one column); counts are neighbour counts, not positions;
// rows and columns are 1-based.
//   NeighbourListsBlock(semimetric, rows, kmax): the lists of the block's columns, list `n`, `own`,
//     `count` (entries per column), `rows`, `values` (the columns' entries one after the other) and
//     `largest`; lists of several blocks join element by element, in column order.
//   NeighbourCountScores(lists, y, from, kmax): (kmax - from + 1) x r, the summed squared
//     leave-one-out errors of the counts from..kmax, each column widened where a count weighs no
//     curve.
//   NeighbourLocalCounts(lists, y, from, kmax): list `k` (the count in from..kmax of each column
//     whose leave-one-out means come closest to its own responses) and `loss` (that count's loss,
//     NaN where no count of the range weighs a curve).
//   NeighbourListFits(lists, y, k, local): list `yhat` (b x r, each column's leave-one-out means as
//     a new curve would get them: at count k, or at the count that k gives its nearest other
//     learning curve, widened where they vanish) and `widened` (the widened columns).
//   KernelPredictionBlock(semimetric, y, k, local, h): the same list for new curves (rows the
//     learning curves), at the fixed bandwidth h unless h is NaN (then at count k, or at the count
//     of each curve's nearest learning curve), widened where the weights vanish.
//   KernelPredictionBootBlock(semimetric, y, yboot, k, local, kmax): list `pred`, `mu`, `sigma`,
//     `widened` of the bootstrap of new curves, each scored against its prediction at k; `yboot`
//     is B x n, one bootstrap response vector per row, so that a learning curve's B responses
//     are contiguous.
VESK_ENTRY NeighbourListsBlock(SEXP semimetric, SEXP rows, SEXP kmax);
VESK_ENTRY NeighbourCountScores(SEXP lists, SEXP y, SEXP from, SEXP kmax);
VESK_ENTRY NeighbourLocalCounts(SEXP lists, SEXP y, SEXP from, SEXP kmax);
VESK_ENTRY NeighbourListFits(SEXP lists, SEXP y, SEXP k, SEXP local);
VESK_ENTRY KernelPredictionBlock(SEXP semimetric, SEXP y, SEXP k, SEXP local, SEXP h);
VESK_ENTRY KernelPredictionBootBlock(SEXP semimetric, SEXP y, SEXP yboot, SEXP k, SEXP local,
                                     SEXP kmax);
// Local-linear regression (local_linear.cpp), on the neighbour lists above (list `n`, `own`,
// `count`, `rows`, `values`, `largest`), whose `own` may be NA for a new curve:
//   LocalLinearNeighbours(semimetric, k, vectors, offset): list `lists`, the lists of new curves
//     (the block's columns, rows the learning curves) read at count k: their k + 1 nearest
//     learning curves, widened as the lists of the learning curves are where count k weighs none,
//     empty at k >= n (the global fit); and `targets` (b x Q), their regressors by Gower's formula
//     from the learning curves' `vectors` (n x Q) and `offset` (Q values).
//   LocalLinearFits(lists, coordinates, targets, y, counts, ridge, observed): the weighted least
//     squares fits of each listed column at the increasing candidate `counts`, for 0..Q
//     components of `coordinates` (n x Q; `targets`, b x Q, those of the columns' curves); summed
//     squared errors against `observed` (counts x (Q + 1)) or, with `observed` NULL, the fits and
//     where they were widened.
// The lists of NeighbourListsBlock from the learning curves' coordinates (n x r), with Euclidean
// distances at or below `zeroBelow` counted as zero, the block of distances never formed:
//   NeighbourListsCoordinates(coordinates, rows, kmax, zeroBelow): the lists of the columns of the
//     distances between every row of `coordinates` and its rows `rows`, and `own_values`, each
//     column's value at its own row.
//   KernelPredictionCoordinates(coordinates, newCoordinates, y, k, local, zeroBelow): the list of
//     KernelPredictionBlock at count k (or the count of each curve's nearest learning curve) for
//     the new curves whose coordinates are the rows of `newCoordinates`.
VESK_ENTRY NeighbourListsCoordinates(SEXP coordinates, SEXP rows, SEXP kmax, SEXP zeroBelow);
VESK_ENTRY KernelPredictionCoordinates(SEXP coordinates, SEXP newCoordinates, SEXP y, SEXP k,
                                       SEXP local, SEXP zeroBelow);
VESK_ENTRY LocalLinearNeighbours(SEXP semimetric, SEXP k, SEXP vectors, SEXP offset);
// ClassicalScaling(semimetric, count): the regressors of local-linear regression on a semimetric
// without coordinates: list `values` (the `count` largest eigenvalues of the doubly centred
// squared semimetric times -1/2, descending), `vectors` (n x count, theirs) and `row_means` (each
// curve's mean squared semimetric value).
VESK_ENTRY ClassicalScaling(SEXP semimetric, SEXP count);
VESK_ENTRY LocalLinearFits(SEXP lists, SEXP coordinates, SEXP targets, SEXP y, SEXP counts,
                           SEXP ridge, SEXP observed);

namespace vesk {

// Numeric matrix argument: an R matrix of type double, integer, logical, complex or raw. A double
// object is read in place, never copied; any other type is converted once, as R coerces it to
// double. With `square` true only the row count n is taken from the dim attribute, the object must
// have at least n columns, and its first n * n values are read as an n x n matrix.
class MatrixArg {
 public:
  MatrixArg(SEXP x, const char* name, bool square = false);
  MatrixArg(const MatrixArg&) = delete;
  MatrixArg& operator=(const MatrixArg&) = delete;

  const arma::mat& operator*() const { return view_; }
  const arma::mat* operator->() const { return &view_; }

 private:
  std::vector<double> converted_;
  arma::mat view_;
};

// Numeric vector argument: an atomic vector of the five types, of any length (a matrix counts as
// the vector of its elements in column order), read in place when double.
class VectorArg {
 public:
  VectorArg(SEXP x, const char* name);
  VectorArg(const VectorArg&) = delete;
  VectorArg& operator=(const VectorArg&) = delete;

  const arma::vec& operator*() const { return view_; }
  const arma::vec* operator->() const { return &view_; }

 private:
  std::vector<double> converted_;
  arma::vec view_;
};

// Integer vector argument: as VectorArg, converted to 32-bit integers as R coerces (doubles
// truncated toward zero; NaN, NA and values outside the 32-bit range become NA_integer_).
class IntVectorArg {
 public:
  IntVectorArg(SEXP x, const char* name);
  IntVectorArg(const IntVectorArg&) = delete;
  IntVectorArg& operator=(const IntVectorArg&) = delete;

  const arma::Col<int>& operator*() const { return view_; }
  const arma::Col<int>* operator->() const { return &view_; }

 private:
  std::vector<int> converted_;
  arma::Col<int> view_;
};

// The own rows of a column block with n rows and b columns: an integer vector of b values in 1..n
// (1-based, as R counts), returned 0-based.
std::vector<arma::uword> OwnRowsArg(SEXP rows, const char* name, arma::uword n, arma::uword b);

// A column block of the learning sample's semimetric (`semimetric`, n x b) with the own row of
// each of its columns (`rows`, b integers in 1..n): the block read as MatrixArg reads it, the rows
// 0-based as OwnRowsArg returns them.
class ColumnBlockArg {
 public:
  ColumnBlockArg(SEXP semimetric, SEXP rows)
      : block_(semimetric, "semimetric"),
        own_(OwnRowsArg(rows, "rows", block_->n_rows, block_->n_cols)) {}

  const arma::mat& operator*() const { return *block_; }
  const arma::mat* operator->() const { return &*block_; }
  const std::vector<arma::uword>& own() const { return own_; }

 private:
  MatrixArg block_;
  std::vector<arma::uword> own_;
};

// Scalar arguments: a vector of length exactly 1 of the five types.
double DoubleScalarArg(SEXP x, const char* name);
int IntegerScalarArg(SEXP x, const char* name);
// The level at or below which distances count as zero: a single number, at least 0 (infinity
// makes every distance zero).
double ZeroLevelArg(SEXP x, const char* name);
// True unless the stored value converts to 0: a missing value counts as true.
bool LogicalScalarArg(SEXP x, const char* name);

// Result kinds. Each allocates a new R object under R's unwind protection, so that an R allocation
// failure travels to the guard as an exception and the caller's working storage is released.
SEXP NumericColumn(const arma::vec& values);
SEXP IntegerColumn(const arma::uvec& values);
SEXP IntegerColumn(const std::vector<int>& values);
SEXP NumericColumn(const std::vector<double>& values);
SEXP NumericMatrix(const arma::mat& values);
SEXP DoubleScalar(double value);
SEXP IntegerScalar(int value);

// A numeric matrix result allocated before it is computed, so that a large result is written once,
// in place, through `values()`, with no working copy; R's object stays protected until returned.
class NumericMatrixResult {
 public:
  NumericMatrixResult(arma::uword rows, arma::uword cols);
  NumericMatrixResult(const NumericMatrixResult&) = delete;
  NumericMatrixResult& operator=(const NumericMatrixResult&) = delete;

  arma::mat& values() { return view_; }
  operator SEXP() const { return object_; }

 private:
  Rcpp::Shield<SEXP> object_;
  arma::mat view_;
};

// A named list whose elements are filled in place, so that each element is protected by the list
// from the moment it is allocated.
class NamedList {
 public:
  explicit NamedList(std::initializer_list<const char*> keys);
  NamedList(const NamedList&) = delete;
  NamedList& operator=(const NamedList&) = delete;

  void Set(R_xlen_t position, SEXP value);
  operator SEXP() const { return list_; }

 private:
  Rcpp::Shield<SEXP> list_;
};

}  // namespace vesk

// The neighbour index over the learning curves' coordinates (index.cpp), for the semimetrics that
// are Euclidean distances between coordinates (n x d, one learning curve per row), with the zero
// level `zero_below` of the blocks' values:
//   IndexPointer(): an empty kept index, an external pointer that the two below fill with the
//     index of their coordinates the first time they read it (and again when it is null after
//     readRDS or holds the index of other coordinates); its finaliser frees the index.
//   IndexNeighbourLists(coordinates, rows, zero_below, kmax, kept): the neighbour lists of the
//     learning curves `rows` (1-based) as NeighbourListsBlock returns them.
//   IndexPredictionBlock(coordinates, new_coordinates, zero_below, y, k, local, kept): the
//     predictions of new curves (m x d coordinates) at count `k` or (`local`) at the count of
//     each one's nearest learning curve, as KernelPredictionBlock returns them; `y` is n x r.
//   IndexListsWork(coordinates, rows, zero_below, kmax, budget, kept): the work of making the
//     lists of IndexNeighbourLists for `rows` in order, stopped once it exceeds `budget`: list
//     `work` (the distances to learning curves computed) and `done` (the rows listed).
//   `kept` is a kept index (IndexPointer()) or NULL for an index built for the call alone.
namespace vesk {
// An integer result column from 32-bit storage (the index's lists).
SEXP IntegerColumn(const std::vector<int>& values);
}  // namespace vesk
VESK_ENTRY IndexPointer();
VESK_ENTRY IndexNeighbourLists(SEXP coordinates, SEXP rows, SEXP zero_below, SEXP kmax,
                               SEXP kept);
VESK_ENTRY IndexPredictionBlock(SEXP coordinates, SEXP new_coordinates, SEXP zero_below, SEXP y,
                                SEXP k, SEXP local, SEXP kept);
VESK_ENTRY IndexListsWork(SEXP coordinates, SEXP rows, SEXP zero_below, SEXP kmax, SEXP budget,
                          SEXP kept);

// Kernel ridge regression (kernel_ridge.cpp) with the width and ridge chosen by exact leave-one-out
// over the grid `widths` x `ridges` (a width of Inf: the linear kernel; ridges relative to the
// centred kernel's mean eigenvalue). Each fit returns list `scores` (widths x ridges, mean squared
// leave-one-out errors), `width` and `ridge` (1-based positions of the chosen pair), the expansion
// `coefficients` and `intercept` of f(x) = intercept + kernel(x, references)' coefficients,
// `fitted` and `loo` (n x 1, the fit and the leave-one-out predictions at the pair), `every` (n x
// widths * ridges, the leave-one-out predictions at every pair, ridges varying fastest), `unit` (the
// ridges' unit there) and `reference_means` (the references' mean squared semimetric values, which
// the linear kernel of a block needs).
//   KernelRidgeExact(semimetric, y, widths, ridges): on the n x n semimetric of the learning
//     curves, which are the references.
//   KernelRidgeLandmarks(block, landmarks, y, widths, ridges): Nystrom's form, with the m x n
//     `block` of the landmarks (the references) against the learning curves and the landmarks' own
//     m x m semimetric.
//   KernelRidgePrimal(coordinates, y, ridges): the linear kernel on n x q coordinates; the
//     coefficients are those of the coordinates.
//   KernelRidgePredict(block, coefficients, intercept, width, referenceMeans): the predictions of
//     the block's columns (rows the references), b x 1.
VESK_ENTRY KernelRidgeExact(SEXP semimetric, SEXP y, SEXP widths, SEXP ridges);
VESK_ENTRY KernelRidgeLandmarks(SEXP block, SEXP landmarks, SEXP y, SEXP widths, SEXP ridges);
VESK_ENTRY KernelRidgePrimal(SEXP coordinates, SEXP y, SEXP ridges);
VESK_ENTRY KernelRidgePredict(SEXP block, SEXP coefficients, SEXP intercept, SEXP width,
                              SEXP referenceMeans);

#endif  // VESK_FRAME_H
