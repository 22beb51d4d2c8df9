// Kernel ridge regression on a semimetric (the posterior mean of a Gaussian process with a flat
// prior on its constant mean), with the width and the ridge chosen by exact leave-one-out from one
// spectral decomposition per width. R/kernel-ridge.R prepares the blocks and calls it through
// R/core.R.
//
// The model. For the reference curves r_1..r_m (the learning curves themselves, or landmarks) and a
// kernel kappa, f(x) = b + sum_l a_l kappa(x, r_l), fitted by penalised least squares with the
// intercept b unpenalised:
//   minimise ||y - b 1 - Phi beta||^2 + lambda ||beta||^2
// over the features Phi of the learning curves (the exact form: Phi Phi' = K, the kernel of the
// learning curves; the landmark form: Phi = K_nm K_mm^{-1/2}, Nystrom's approximation; the primal
// form: Phi = the coordinates, the linear kernel). With the intercept free, the problem is ridge
// regression of y - ybar on the centred features Phi_c = P Phi, P = I - 1 1'/n, so that with
// Phi_c Phi_c' = V diag(s) V' the hat matrix is
//   L = 1 1'/n + H,   H = V diag(s / (s + lambda)) V',
// and because the criterion is a penalised least squares whose penalty does not depend on the data,
// the fit without curve i is the fit with y_i replaced by its own leave-one-out prediction, which
// gives the exact leave-one-out residual e_i / (1 - 1/n - H_ii) (e the residuals of the whole fit).
// The 1/n is the intercept's leverage: leaving a curve out also moves the mean. In the exact form
// the fit is alpha = (K_c + lambda I)^{-1} (y - ybar), K_c = P K P, and f(x) = ybar + (k(x) -
// kbar)' alpha, kbar the column means of K; alpha sums to 0, so b = ybar - kbar' alpha.
//
// The kernels, of semimetric values d that are Euclidean distances (so that they are positive
// definite): Gaussian, kappa(d) = exp(-d^2 / (2 sigma^2)); and at sigma = infinity its limit with
// the ridge taken relative to the kernel's scale, the linear kernel of the coordinates, read from
// the distances by Gower's formula kappa(x, r_l) = -(d^2(x, r_l) - mean_l' d^2(x, r_l') - a_l +
// abar) / 2, a_l = mean_l' d^2(r_l, r_l') (the inner product of the coordinates centred at the
// references' mean). A ridge lambda is given relative to the mean of s (trace(K_c) / n), so that
// the grid is free of the kernel's scale.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cross_product.h"
#include "frame.h"

namespace vesk {

namespace {

// The centred features' spectrum: V (n x r, orthonormal columns) and s (r values, at least 0),
// with the centred responses z = y - ybar.
struct Spectrum {
  arma::mat vectors;
  arma::vec values;
};

// The kernel between the reference curves (the block's rows) and the block's columns. Gower's
// formula needs the references' mean squared values `reference_means` (a_l above).
arma::mat KernelBlock(const arma::mat& semimetric, double width, const arma::vec& reference_means) {
  const arma::mat squared = arma::square(semimetric);
  if (std::isinf(width)) {
    arma::mat kernel = squared;
    kernel.each_row() -= arma::mean(squared, 0);
    kernel.each_col() -= reference_means;
    kernel += arma::mean(reference_means);
    return -0.5 * kernel;
  }
  return arma::exp(squared / (-2.0 * width * width));
}

// The mean squared semimetric value of each curve of a square block to the others (a_l).
arma::vec ReferenceMeans(const arma::mat& square) {
  return arma::mean(arma::square(square), 0).t();
}

void RequireFinite(const arma::mat& values, const char* name) {
  if (!values.is_finite()) {
    throw std::invalid_argument(std::string("`") + name + "` must hold finite values");
  }
  if (values.n_elem > 0 && values.min() < 0.0) {
    throw std::invalid_argument(std::string("`") + name +
                                "` holds a negative value: semimetric values are at least 0");
  }
}

// Eigenvalues below this fraction of the largest count as 0: rounding, or the negative part of
// the kernel of a semimetric that is not Euclidean, whose nearest positive semidefinite kernel is
// used instead.
constexpr double kRankTolerance = 1e-12;

Spectrum SymmetricSpectrum(arma::mat& matrix, const char* what) {
  Spectrum spectrum;
  if (!arma::eig_sym(spectrum.values, spectrum.vectors, matrix, "dc")) {
    throw std::runtime_error(std::string("the eigendecomposition of ") + what + " failed");
  }
  const double largest = spectrum.values.n_elem > 0 ? spectrum.values.max() : 0.0;
  spectrum.values.transform(
      [largest](double s) { return s > kRankTolerance * largest ? s : 0.0; });
  return spectrum;
}

// The mean eigenvalue over the n curves, the unit of the ridges (1 when the kernel vanishes, where
// every ridge gives the mean).
double RidgeUnit(const Spectrum& spectrum, arma::uword n) {
  const double unit = arma::accu(spectrum.values) / static_cast<double>(n);
  return unit > 0.0 ? unit : 1.0;
}

// The shrinkage s / (s + lambda) of every eigenvalue (rows) at every ridge (columns).
arma::mat Shrinkage(const arma::vec& values, const arma::vec& ridges) {
  arma::mat shrink(values.n_elem, ridges.n_elem);
  for (arma::uword l = 0; l < ridges.n_elem; ++l) {
    for (arma::uword k = 0; k < values.n_elem; ++k) {
      shrink(k, l) = values[k] > 0.0 ? values[k] / (values[k] + ridges[l]) : 0.0;
    }
  }
  return shrink;
}

// The leave-one-out predictions of the r columns of the responses at every ridge (slice l, n x r,
// for ridge l): y_i - e_i / (1 - 1/n - H_ii). The hat matrix does not depend on the responses, so
// one spectrum and one leverage serve every column (the class indicators of a classifier). Where
// the leverage reaches 1 the curve cannot be predicted without itself, and its prediction is NaN.
arma::cube LeaveOneOut(const Spectrum& spectrum, const arma::mat& y, const arma::vec& ridges) {
  const arma::uword n = y.n_rows;
  const arma::uword r = y.n_cols;
  const arma::rowvec ybar = arma::mean(y, 0);
  const arma::mat shrink = Shrinkage(spectrum.values, ridges);
  arma::mat centred = y;
  centred.each_row() -= ybar;
  const arma::mat projected = spectrum.vectors.t() * centred;
  // every (ridge, column) pair's shrunk projection side by side, for one product with the vectors
  arma::mat shrunk(projected.n_rows, r * ridges.n_elem);
  for (arma::uword l = 0; l < ridges.n_elem; ++l) {
    for (arma::uword c = 0; c < r; ++c) shrunk.col(l * r + c) = shrink.col(l) % projected.col(c);
  }
  const arma::mat fitted = spectrum.vectors * shrunk;
  const arma::mat leverage = arma::square(spectrum.vectors) * shrink + 1.0 / n;
  arma::cube loo(n, r, ridges.n_elem);
  for (arma::uword l = 0; l < ridges.n_elem; ++l) {
    for (arma::uword c = 0; c < r; ++c) {
      for (arma::uword i = 0; i < n; ++i) {
        const double free = 1.0 - leverage(i, l);
        loo(i, c, l) = free > 0.0 ? y(i, c) - (y(i, c) - (fitted(i, l * r + c) + ybar[c])) / free
                                  : std::numeric_limits<double>::quiet_NaN();
      }
    }
  }
  return loo;
}

// Mean over the curves of the squared leave-one-out errors summed over the columns, for each ridge
// (a row; for class indicators the Brier score of the leave-one-out fit), NaN where a curve cannot
// be predicted.
arma::rowvec Scores(const arma::cube& loo, const arma::mat& y) {
  arma::rowvec scores(loo.n_slices);
  for (arma::uword l = 0; l < loo.n_slices; ++l) {
    scores[l] = arma::mean(arma::sum(arma::square(loo.slice(l) - y), 1));
  }
  return scores;
}

// The grid's best pair so far: the smallest score, the first in grid order among equals.
struct Choice {
  double score = std::numeric_limits<double>::infinity();
  arma::uword width = 0;
  arma::uword ridge = 0;
  bool found = false;

  void Offer(const arma::rowvec& scores, arma::uword width_index) {
    for (arma::uword l = 0; l < scores.n_elem; ++l) {
      if (scores[l] < score) {
        score = scores[l];
        width = width_index;
        ridge = l;
        found = true;
      }
    }
  }
};

// The centred features' spectrum through the small r x r cross-product (cost O(n r^2)); the
// directions of eigenvalues that count as 0 are dropped.
Spectrum FeatureSpectrum(const arma::mat& centred) {
  arma::mat cross = centred.t() * centred;
  Spectrum inner = SymmetricSpectrum(cross, "the features' cross-product");
  const arma::uvec kept = arma::find(inner.values > 0.0);
  Spectrum spectrum;
  spectrum.values = inner.values.elem(kept);
  spectrum.vectors = centred * inner.vectors.cols(kept);
  spectrum.vectors.each_row() /= arma::sqrt(spectrum.values).t();
  return spectrum;
}

// The ridge regression on features at one ridge: coefficients beta and intercept b of
// f = b + phi' beta, with beta = (Phi_c' Phi_c + lambda I)^{-1} Phi_c' (y - ybar).
struct FeatureFit {
  arma::vec beta;
  double intercept;
};

FeatureFit FitFeatures(const arma::mat& centred, const arma::rowvec& means, const arma::vec& y,
                       double ridge) {
  arma::mat system = centred.t() * centred;
  system.diag() += ridge;
  FeatureFit fit;
  const double ybar = arma::mean(y);
  if (!arma::solve(fit.beta, arma::symmatu(system), centred.t() * (y - ybar),
                   arma::solve_opts::likely_sympd)) {
    throw std::runtime_error("the ridge system of the features could not be solved");
  }
  fit.intercept = ybar - arma::dot(means, fit.beta);
  return fit;
}

arma::vec GridArg(SEXP x, const char* name, bool allow_infinite) {
  const VectorArg values(x, name);
  if (values->n_elem == 0) throw std::invalid_argument(std::string("`") + name + "` is empty");
  for (const double value : *values) {
    if (!(value > 0.0) || (!allow_infinite && std::isinf(value))) {
      throw std::invalid_argument(std::string("`") + name + "` must hold positive numbers" +
                                  (allow_infinite ? " (Inf for the linear kernel)" : ""));
    }
  }
  return *values;
}

arma::vec ResponseArg(SEXP x, arma::uword n) {
  const VectorArg y(x, "y");
  if (y->n_elem != n) {
    throw std::invalid_argument("`y` must have one value per learning curve (" +
                                std::to_string(n) + "); got " + std::to_string(y->n_elem));
  }
  if (!y->is_finite()) throw std::invalid_argument("`y` must hold finite values");
  if (n < 2) throw std::invalid_argument("kernel ridge regression needs at least 2 curves");
  return *y;
}

// The responses of the exact and landmark forms: a vector, or a matrix with one column per
// response (the class indicators), one row per learning curve.
arma::mat ResponsesArg(SEXP x, arma::uword n) {
  if (Rf_isMatrix(x)) {
    const MatrixArg y(x, "y");
    if (y->n_rows != n || y->n_cols == 0) {
      throw std::invalid_argument("`y` must have one row per learning curve (" +
                                  std::to_string(n) + "); got " + std::to_string(y->n_rows));
    }
    if (!y->is_finite()) throw std::invalid_argument("`y` must hold finite values");
    if (n < 2) throw std::invalid_argument("kernel ridge regression needs at least 2 curves");
    return *y;
  }
  return ResponseArg(x, n);
}

// The result shared by the three forms.
// The fit of r responses: `coefficients` (references x r), `intercept` (r), `fitted` and `loo`
// (n x r).
SEXP Result(const arma::mat& scores, const Choice& choice, const arma::mat& coefficients,
            const arma::rowvec& intercept, const arma::mat& fitted, const arma::mat& loo,
            double unit, const arma::vec& reference_means, const arma::mat& every) {
  NamedList result({"scores", "width", "ridge", "coefficients", "intercept", "fitted", "loo",
                    "unit", "reference_means", "every"});
  result.Set(0, NumericMatrix(scores));
  result.Set(1, IntegerScalar(static_cast<int>(choice.width) + 1));
  result.Set(2, IntegerScalar(static_cast<int>(choice.ridge) + 1));
  result.Set(3, NumericMatrix(coefficients));
  result.Set(4, NumericColumn(intercept.t()));
  result.Set(5, NumericMatrix(fitted));
  result.Set(6, NumericMatrix(loo));
  result.Set(7, DoubleScalar(unit));
  result.Set(8, NumericColumn(reference_means));
  result.Set(9, NumericMatrix(every));
  return result;
}

[[noreturn]] void NoChoice() {
  throw std::runtime_error(
      "no pair of width and ridge gives a finite leave-one-out score (every curve's leverage "
      "reaches 1): give larger `ridges`");
}

// The centred kernel of the learning curves and its column means (kbar).
arma::mat CentredKernel(const arma::mat& semimetric, double width, const arma::vec& means,
                        arma::rowvec& kbar) {
  arma::mat kernel = KernelBlock(semimetric, width, means);
  kbar = arma::mean(kernel, 0);
  const double grand = arma::mean(kbar);
  // kbar_i + kbar_j summed first, so that a symmetric kernel stays exactly symmetric
  for (arma::uword j = 0; j < kernel.n_cols; ++j) {
    for (arma::uword i = 0; i < kernel.n_rows; ++i) {
      kernel(i, j) = kernel(i, j) - (kbar[i] + kbar[j]) + grand;
    }
  }
  return kernel;
}

// Landmark features of the learning curves: Phi = K_nm T, T = Q diag(lambda^{-1/2}) over the
// landmarks' kernel's positive eigenvalues (a pseudo-inverse root).
arma::mat LandmarkRoot(const arma::mat& landmarks, double width, const arma::vec& means) {
  arma::mat kernel = KernelBlock(landmarks, width, means);
  const Spectrum spectrum = SymmetricSpectrum(kernel, "the landmarks' kernel");
  const arma::uvec kept = arma::find(spectrum.values > 0.0);
  arma::mat root = spectrum.vectors.cols(kept);
  root.each_row() /= arma::sqrt(spectrum.values.elem(kept)).t();
  return root;
}

// The landmark form at one width, from the m x n kernel block of the landmarks against the
// learning curves, without forming the features Phi = K_nm T: with the block centred over the
// learning curves (C = K_mn - kmean 1'), the features' cross-product is T' C C' T (one product of
// cost O(n m^2)) and the spectrum's vectors are C' T W diag(s^{-1/2}) (one of cost O(n m r)).
struct LandmarkModel {
  arma::mat kernel;  // K_mn
  arma::vec kmean;   // each landmark's mean kernel value over the learning curves
  arma::mat root;    // T
  arma::mat inner;   // W, the cross-product's eigenvectors of positive eigenvalues
  Spectrum spectrum;
};

LandmarkModel Landmarks(const arma::mat& block, const arma::mat& among, double width,
                        const arma::vec& means) {
  LandmarkModel model;
  model.root = LandmarkRoot(among, width, means);
  model.kernel = KernelBlock(block, width, means);
  model.kmean = arma::mean(model.kernel, 1);
  arma::mat centred = model.kernel;
  centred.each_col() -= model.kmean;
  // symmetric in exact arithmetic; made so in floating point, as the eigensolver expects
  arma::mat cross = arma::symmatu(model.root.t() * (centred * centred.t()) * model.root);
  const Spectrum inner = SymmetricSpectrum(cross, "the landmark features' cross-product");
  const arma::uvec kept = arma::find(inner.values > 0.0);
  model.inner = inner.vectors.cols(kept);
  model.spectrum.values = inner.values.elem(kept);
  arma::mat directions = model.root * model.inner;
  directions.each_row() /= arma::sqrt(model.spectrum.values).t();
  model.spectrum.vectors = CrossProduct(centred, directions);
  return model;
}

// The scores of the grid, one width at a time from the model at width t (`model_at(t)`, whose
// spectrum `spectrum_of` reads), and the best pair. The best width's model is kept in `chosen`:
// the fit is made from the decomposition that was scored, not from a second one. For one
// response, `every` keeps each pair's leave-one-out predictions (n x widths * ridges, ridges
// varying fastest, the order in which ties go to the first), so that the choice can be made again
// without any one curve; for several it is left empty.
template <typename Model, typename ModelAt, typename SpectrumOf>
Choice ScoreGrid(const arma::mat& y, arma::uword widths, const arma::vec& ridges,
                 ModelAt model_at, SpectrumOf spectrum_of, arma::mat& scores, arma::mat& every,
                 Model& chosen) {
  scores.set_size(widths, ridges.n_elem);
  if (y.n_cols == 1) every.set_size(y.n_rows, widths * ridges.n_elem); else every.reset();
  Choice choice;
  for (arma::uword t = 0; t < widths; ++t) {
    Model model = model_at(t);
    const Spectrum& spectrum = spectrum_of(model);
    const arma::cube loo = LeaveOneOut(spectrum, y, ridges * RidgeUnit(spectrum, y.n_rows));
    if (y.n_cols == 1) {
      for (arma::uword l = 0; l < ridges.n_elem; ++l) {
        every.col(l + ridges.n_elem * t) = loo.slice(l).col(0);
      }
    }
    scores.row(t) = Scores(loo, y);
    choice.Offer(scores.row(t), t);
    // the choice moves to width t only when one of its scores beats every earlier one
    if (choice.found && choice.width == t) chosen = std::move(model);
    Rcpp::checkUserInterrupt();
  }
  if (!choice.found) NoChoice();
  return choice;
}

// The exact form's model at one width: the centred kernel, its column means and its spectrum.
struct ExactModel {
  arma::mat centred;
  arma::rowvec kbar;
  Spectrum spectrum;
};

// The leave-one-out predictions at the chosen ridge of a spectrum, and that ridge's absolute value.
arma::mat ChosenLeaveOneOut(const Spectrum& spectrum, const arma::mat& y, double relative,
                            double& unit, double& ridge) {
  unit = RidgeUnit(spectrum, y.n_rows);
  ridge = relative * unit;
  return LeaveOneOut(spectrum, y, arma::vec({ridge})).slice(0);
}

}  // namespace

}  // namespace vesk

// The exact form on the n x n semimetric of the learning curves.
VESK_ENTRY KernelRidgeExact(SEXP semimetric, SEXP y, SEXP widths, SEXP ridges) {
  VESK_ENTRY_BEGIN
  using namespace vesk;
  const MatrixArg distances(semimetric, "semimetric", true);
  RequireFinite(*distances, "semimetric");
  const arma::uword n = distances->n_rows;
  const arma::mat response = ResponsesArg(y, n);
  const arma::vec width_grid = GridArg(widths, "widths", true);
  const arma::vec ridge_grid = GridArg(ridges, "ridges", false);
  const arma::vec means = ReferenceMeans(*distances);
  const auto model_at = [&](arma::uword t) {
    ExactModel model;
    model.centred = CentredKernel(*distances, width_grid[t], means, model.kbar);
    model.spectrum = SymmetricSpectrum(model.centred, "the learning curves' kernel");
    return model;
  };
  arma::mat scores, every;
  ExactModel model;
  const Choice choice = ScoreGrid(
      response, width_grid.n_elem, ridge_grid, model_at,
      [](const ExactModel& m) -> const Spectrum& { return m.spectrum; }, scores, every, model);
  const arma::mat& centred = model.centred;
  const arma::rowvec& kbar = model.kbar;
  const Spectrum& spectrum = model.spectrum;
  double unit, ridge;
  const arma::mat loo =
      ChosenLeaveOneOut(spectrum, response, ridge_grid[choice.ridge], unit, ridge);
  const arma::rowvec ybar = arma::mean(response, 0);
  arma::mat centred_response = response;
  centred_response.each_row() -= ybar;
  // alpha through the spectrum, as the scores were computed, so that the fit is the one scored;
  // the directions whose eigenvalues count as 0 keep their share 1 / lambda
  const arma::vec inverse = 1.0 / (spectrum.values + ridge);
  arma::mat projected = spectrum.vectors.t() * centred_response;
  projected.each_col() %= inverse;
  const arma::mat alpha = spectrum.vectors * projected;
  arma::mat fitted = centred * alpha;
  fitted.each_row() += ybar;
  return Result(scores, choice, alpha, ybar - kbar * alpha, fitted, loo, unit, means, every);
  VESK_ENTRY_END
}

// The landmark form: `block` m x n (the landmarks against every learning curve), `landmarks` m x m.
VESK_ENTRY KernelRidgeLandmarks(SEXP block, SEXP landmarks, SEXP y, SEXP widths, SEXP ridges) {
  VESK_ENTRY_BEGIN
  using namespace vesk;
  const MatrixArg distances(block, "block");
  const MatrixArg among(landmarks, "landmarks", true);
  RequireFinite(*distances, "block");
  RequireFinite(*among, "landmarks");
  if (among->n_rows != distances->n_rows || among->n_rows == 0) {
    throw std::invalid_argument("`landmarks` must be square with one row per row of `block` (" +
                                std::to_string(distances->n_rows) + ")");
  }
  const arma::mat response = ResponsesArg(y, distances->n_cols);
  const arma::vec width_grid = GridArg(widths, "widths", true);
  const arma::vec ridge_grid = GridArg(ridges, "ridges", false);
  const arma::vec means = ReferenceMeans(*among);
  arma::mat scores, every;
  LandmarkModel model;
  const Choice choice = ScoreGrid(
      response, width_grid.n_elem, ridge_grid,
      [&](arma::uword t) { return Landmarks(*distances, *among, width_grid[t], means); },
      [](const LandmarkModel& m) -> const Spectrum& { return m.spectrum; }, scores, every, model);
  double unit, ridge;
  const arma::mat loo =
      ChosenLeaveOneOut(model.spectrum, response, ridge_grid[choice.ridge], unit, ridge);
  // beta = W diag(1 / (s + lambda)) W' Phi_c' (y - ybar), with Phi_c' z = T' C z, for each
  // column; the expansion over the landmarks is T beta
  const arma::rowvec ybar = arma::mean(response, 0);
  arma::mat centred_response = response;
  centred_response.each_row() -= ybar;
  const arma::mat projected = model.root.t() * (model.kernel * centred_response -
                                                model.kmean * arma::sum(centred_response, 0));
  arma::mat inner = model.inner.t() * projected;
  inner.each_col() /= model.spectrum.values + ridge;
  const arma::mat coefficients = model.root * (model.inner * inner);
  const arma::rowvec intercept = ybar - model.kmean.t() * coefficients;
  arma::mat fitted = model.kernel.t() * coefficients;
  fitted.each_row() += intercept;
  return Result(scores, choice, coefficients, intercept, fitted, loo, unit, means, every);
  VESK_ENTRY_END
}

// The primal form of the linear kernel on the learning curves' coordinates (n x q).
VESK_ENTRY KernelRidgePrimal(SEXP coordinates, SEXP y, SEXP ridges) {
  VESK_ENTRY_BEGIN
  using namespace vesk;
  const MatrixArg points(coordinates, "coordinates");
  if (!points->is_finite()) throw std::invalid_argument("`coordinates` must hold finite values");
  const arma::vec response = ResponseArg(y, points->n_rows);
  const arma::vec ridge_grid = GridArg(ridges, "ridges", false);
  const arma::rowvec centre = arma::mean(*points, 0);
  arma::mat centred = *points;
  centred.each_row() -= centre;
  const Spectrum spectrum = FeatureSpectrum(centred);
  arma::mat scores, every;
  Spectrum scored;
  const Choice choice = ScoreGrid(
      response, 1, ridge_grid, [&](arma::uword) { return spectrum; },
      [](const Spectrum& s) -> const Spectrum& { return s; }, scores, every, scored);
  double unit, ridge;
  const arma::mat loo =
      ChosenLeaveOneOut(spectrum, response, ridge_grid[choice.ridge], unit, ridge);
  const FeatureFit fit = FitFeatures(centred, centre, response, ridge);
  const arma::vec fitted = (*points) * fit.beta + fit.intercept;
  return Result(scores, choice, fit.beta, arma::rowvec({fit.intercept}), fitted, loo, unit,
                arma::vec(), every);
  VESK_ENTRY_END
}

// Predictions b + kappa(x, r)' a of the block's columns (rows the reference curves), one column
// per response: `coefficients` references x r (or a vector for one), `intercept` r values.
VESK_ENTRY KernelRidgePredict(SEXP block, SEXP coefficients, SEXP intercept, SEXP width,
                              SEXP referenceMeans) {
  VESK_ENTRY_BEGIN
  using namespace vesk;
  const MatrixArg distances(block, "semimetric");
  RequireFinite(*distances, "semimetric");
  const VectorArg values(coefficients, "coefficients");
  const VectorArg means(referenceMeans, "reference_means");
  const VectorArg b(intercept, "intercept");
  if (b->n_elem == 0 || values->n_elem % b->n_elem != 0) {
    throw std::invalid_argument("`coefficients` must have one column per `intercept`");
  }
  const arma::mat a(values->memptr(), values->n_elem / b->n_elem, b->n_elem);
  const double sigma = DoubleScalarArg(width, "width");
  if (!(sigma > 0.0)) throw std::invalid_argument("`width` must be a positive number");
  if (a.n_rows != distances->n_rows || (std::isinf(sigma) && means->n_elem != a.n_rows)) {
    throw std::invalid_argument("`semimetric` must have one row per reference curve of the fit (" +
                                std::to_string(a.n_rows) + "); got " +
                                std::to_string(distances->n_rows));
  }
  arma::mat predictions = KernelBlock(*distances, sigma, *means).t() * a;
  predictions.each_row() += b->t();
  return NumericMatrix(predictions);
  VESK_ENTRY_END
}
