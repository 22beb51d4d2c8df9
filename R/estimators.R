# The statistical description of the estimators behind funreg() and funclass(): one help topic,
# `vesk-estimators`, with the formulas. It holds documentation only, so that the functions' own
# help pages can stay about their arguments and link here for the mathematics.

#' The kernel estimators of vesk
#'
#' @description
#' What [funreg()], [predict.funreg()], [funclass()] and [predict.funclass()] compute: a
#' kernel-weighted mean of the learning responses (or class indicators) with a quadratic kernel,
#' at a bandwidth that is fixed for all curves or set per curve from its nearest learning curves,
#' and chosen by leave-one-out cross-validation or by a bootstrap criterion; and prediction
#' intervals from the leave-one-out residuals. The estimator is the kernel-weighted mean of
#' Nadaraya (1964) and Watson (1964) with the distance between curves measured by a semimetric, as
#' studied for functional data by Masry (2005) and surveyed by Geenens (2011); the
#' nearest-neighbour bandwidths and classification rules are those of nearest-neighbour rules on
#' curves (Cérou and Guyader, 2006; Biau, Cérou and Guyader, 2010), and the bootstrap is the wild
#' bootstrap (Mammen, 1993; Härdle and Mammen, 1993).
#'
#' @section Setting:
#' The learning sample is \eqn{(X_1, Y_1), \dots, (X_n, Y_n)}{(X_1, Y_1), ..., (X_n, Y_n)}: curves
#' \eqn{X_i} observed on a common grid with scalar responses \eqn{Y_i} (for classification, class
#' labels \eqn{G_i \in \{1, \dots, G\}}{G_i in 1..G}). Curves are compared by a semimetric
#' \eqn{d}: the derivative semimetric of [semimetric_deriv()], the principal-component semimetric of
#' [semimetric_pca()], the Lp distance of [semimetric_lp()], the Fourier semimetric of
#' [semimetric_fourier()], the partial least squares semimetric of [semimetric_pls()], a
#' function of the user's, or a matrix of values computed beforehand (`semimetric =
#' "precomputed"`). In general \eqn{d(x, x') \ge 0}{d(x, x') >= 0} and \eqn{d(x, x) = 0}, but
#' \eqn{d(x, x') = 0} does not require \eqn{x = x'} (curves that differ by a straight line are at
#' semimetric 0 for the second derivative). Everything below depends on the curves only through
#' the values \eqn{d(x, X_i)} between a curve \eqn{x} and the learning curves.
#'
#' For a curve \eqn{x}, write \eqn{d_{(1)}(x) \le d_{(2)}(x) \le \dots \le
#' d_{(n)}(x)}{d_(1)(x) <= d_(2)(x) <= ... <= d_(n)(x)} for its semimetric values to the learning
#' curves in increasing order. When \eqn{x = X_i} is itself a learning curve left out of the
#' sample, the order runs over the other \eqn{n - 1} curves only.
#'
#' @section Quadratic kernel:
#' The weight of a learning curve at semimetric value \eqn{d} from \eqn{x}, for a bandwidth
#' \eqn{h > 0}, is \eqn{K(d / h)} with the quadratic kernel
#' \deqn{K(u) = (1 - u^2)\, \mathbf{1}\{0 \le u < 1\}.}{K(u) = (1 - u^2) 1{0 <= u < 1}.}
#' It is 1 at \eqn{u = 0}, decreases to 0 at \eqn{u = 1} and vanishes beyond, so only learning
#' curves strictly inside the bandwidth count. The usual normalising constant is left out, since it
#' cancels in the weighted means below.
#'
#' @section Kernel-weighted mean:
#' The regression of \eqn{Y} on the curve is estimated at \eqn{x} by
#' \deqn{\hat r_h(x) = \frac{\sum_{i=1}^n K(d(x, X_i) / h)\, Y_i}{\sum_{i=1}^n K(d(x, X_i) / h)},}{
#' r_h(x) = sum_i K(d(x, X_i) / h) Y_i / sum_i K(d(x, X_i) / h),}
#' the Nadaraya-Watson estimator (Nadaraya, 1964; Watson, 1964) with the semimetric in place of
#' the distance between points (Masry, 2005; Geenens, 2011). The
#' leave-one-out estimate \eqn{\hat r_h^{(-i)}(X_i)}{r_h^(-i)(X_i)} of a learning curve drops the
#' term \eqn{i} from both sums. The bandwidth may depend on the curve, \eqn{h = h(x)}.
#'
#' @section Nearest-neighbour bandwidths:
#' The bandwidth with \eqn{k} neighbours of a curve \eqn{x} lies halfway between its \eqn{k}-th and
#' \eqn{(k+1)}-th nearest learning curves,
#' \deqn{h_k(x) = \frac{d_{(k)}(x) + d_{(k+1)}(x)}{2},}{h_k(x) = (d_(k)(x) + d_(k+1)(x)) / 2,}
#' so that, without ties, exactly \eqn{k} learning curves have a positive weight, whatever the
#' scale of the semimetric around \eqn{x}: the bandwidth is small where learning curves are dense
#' and large where they are sparse, as in nearest-neighbour estimates on curves (Biau, Cérou and
#' Guyader, 2010). For a learning curve left out,
#' \eqn{d_{(k)}}{d_(k)} counts the other curves only. The count \eqn{k} runs over
#' \eqn{1, \dots, k_{\max}}{1, ..., kmax} (`kmax`, at most \eqn{n - 2}). Without `kmax`,
#' \eqn{k_{\max}}{kmax} is 20, doubled to 40 and then 80 (at most \eqn{n - 2}) while the choice
#' lies at the largest count tried; the fit's `max_k` is the last \eqn{k_{\max}}{kmax} used.
#'
#' @section Cross-validation criteria:
#' Every criterion is computed from leave-one-out estimates: each learning curve is estimated from
#' the other \eqn{n - 1} by the rule that [predict.funreg()] or [predict.funclass()] applies to a
#' new curve, widened where its weights vanish (see below).
#'
#' `method = "kernel_cv"` ([funreg()]): one bandwidth for all curves, the best of the geometric
#' sequence \eqn{h_t = 1.1^t h_0}{h_t = 1.1^t h_0}, \eqn{t = 1, \dots, m}{t = 1, ..., m}, where
#' \eqn{h_0} is the first element of `hstart` and \eqn{m} its length. By default the candidates
#' are the powers \eqn{1.1^t}{1.1^t} over whole numbers \eqn{t}, from the last at or below the
#' smallest positive semimetric value between two learning curves, where every curve is estimated
#' from its nearest neighbours (or its duplicates) alone and the criterion no longer changes, to the
#' first above the largest semimetric value between learning curves. The criterion is
#' the mean squared leave-one-out error
#' \deqn{CV(h) = \frac{1}{n} \sum_{i=1}^n \left(Y_i - \hat r_h^{(-i)}(X_i)\right)^2,}{
#' CV(h) = (1/n) sum_i (Y_i - r_h^(-i)(X_i))^2,}
#' and \eqn{h_{opt}}{h_opt} is the candidate with the smallest value. A new curve is predicted at
#' \eqn{h_{opt}}{h_opt} when some learning curve lies strictly inside it; otherwise its bandwidth is
#' widened. Either way its prediction depends on its own semimetric values alone, never on the
#' other curves predicted beside it.
#'
#' `method = "knn_global"` ([funreg()]): one neighbour count for all curves, minimising the same
#' criterion with the nearest-neighbour bandwidths,
#' \deqn{CV(k) = \frac{1}{n} \sum_{i=1}^n \left(Y_i - \hat r_{h_k(X_i)}^{(-i)}(X_i)\right)^2,
#' \qquad k = 1, \dots, k_{\max}.}{
#' CV(k) = (1/n) sum_i (Y_i - r^(-i)(X_i) at h_k(X_i))^2, k = 1, ..., kmax.}
#' A new curve \eqn{x} is predicted at \eqn{h_{k_{opt}}(x)}{h_kopt(x)}.
#'
#' `method = "knn_local"` ([funreg()]): a count per learning curve, the one whose leave-one-out
#' estimate is closest to the curve's own response,
#' \deqn{k_i = \arg\min_{1 \le k \le k_{\max}} \left|Y_i - \hat r_{h_k(X_i)}^{(-i)}(X_i)\right|,}{
#' k_i = argmin over k in 1..kmax of |Y_i - r^(-i)(X_i) at h_k(X_i)|,}
#' where the leave-one-out estimate weighs the \eqn{k_{\max}}{kmax} nearest other curves (the
#' farther ones lie beyond every candidate bandwidth). A new curve takes the count of its nearest
#' learning curve: \eqn{x} is predicted at \eqn{h_{k_{i^*}}(x)}{h_k(i*)(x)} with
#' \eqn{i^* = \arg\min_i d(x, X_i)}{i* = argmin_i d(x, X_i)}. Because each \eqn{k_i} is chosen
#' with \eqn{Y_i} itself, the error of each curve at its own count would be optimistic; the fit's
#' leave-one-out estimates (`fitted`, with their `loo_mse` and `loo_residuals`) instead estimate
#' each learning curve as a new curve, with the count of its nearest other learning curve.
#'
#' Classification ([funclass()]) estimates the probability of class \eqn{g} as the kernel-weighted
#' mean of the class indicators,
#' \deqn{\hat p_g(x) = \frac{\sum_{i=1}^n K(d(x, X_i) / h)\, \mathbf{1}\{G_i = g\}}{\sum_{i=1}^n
#' K(d(x, X_i) / h)},}{p_g(x) = sum_i K(d(x, X_i) / h) 1{G_i = g} / sum_i K(d(x, X_i) / h),}
#' and predicts the most probable class, a kernel-weighted form of the nearest-neighbour rule on
#' curves (Cérou and Guyader, 2006). The counts are chosen by
#' the squared distance between the leave-one-out probabilities of a learning curve and its own
#' class indicators, its Brier score
#' \deqn{B_i(k) = \sum_{g=1}^G \left(\hat p_{g, h_k(X_i)}^{(-i)}(X_i) - \mathbf{1}\{G_i =
#' g\}\right)^2.}{B_i(k) = sum_g (p_g^(-i)(X_i) at h_k(X_i) - 1{G_i = g})^2.}
#' With `method = "knn_local"` each learning curve takes the count minimising its own score,
#' \eqn{k_i = \arg\min_k B_i(k)}{k_i = argmin_k B_i(k)}, and a new curve the count of its nearest
#' learning curve, as for regression; where the classes are well separated the counts chosen are
#' mostly 1, and the probabilities mostly 0 or 1. With `method = "knn_global"` one count minimises
#' the mean score, \eqn{k_{opt} = \arg\min_k \frac{1}{n} \sum_{i=1}^n B_i(k)}{kopt = argmin_k
#' (1/n) sum_i B_i(k)}, which is the sum over the classes of the global criterion \eqn{CV(k)}
#' applied to each class's indicator response; its probabilities are smoother.
#'
#' The nearest-neighbour rules then shrink these leave-one-out probabilities towards the class
#' frequencies among the other curves, \eqn{\tilde p_i = (1 - w) \hat p^{(-i)}(X_i) + w
#' \pi^{(-i)}}{p_i = (1 - w) p^(-i)(X_i) + w pi^(-i)}, with the weight \eqn{w \in [1/n, 1)}{w in
#' [1/n, 1)} minimising the leave-one-out log-loss \eqn{-\frac{1}{n}\sum_i \log \tilde
#' p_{i, G_i}}{-(1/n) sum_i log p_i[G_i]}, which is convex in \eqn{w}; new curves are shrunk by
#' the same \eqn{w} towards the learning class frequencies. `method = "logistic"` is instead a
#' multinomial logistic regression on the semimetric's coordinates \eqn{z}, standardised,
#' \eqn{p_g(x) \propto \exp(a_g + z' b_g)}{p_g(x) proportional to exp(a_g + z' b_g)}, maximising the
#' log-likelihood less \eqn{(n \lambda / 2) \sum_g |b_g|^2}{(n lambda / 2) sum_g |b_g|^2}, with
#' \eqn{\lambda}{lambda} chosen by the K-fold log-loss; `method = "kernel_ridge"` regresses the
#' class indicators on the kernel (see "Kernel ridge regression"). `method = "auto"` keeps the
#' method of smallest out-of-sample log-loss, or the class frequencies unless that method beats
#' them by more than one standard error of the mean paired difference of the curves' log-losses (see
#' [funclass()]).
#'
#' In every search, ties go to the smaller bandwidth or count. A warning says when the choice lies
#' at the edge of what was tried (the smallest or largest candidate bandwidth, \eqn{k_{\max}}{kmax}
#' for one count, or \eqn{k_{\max}}{kmax} for more than one learning curve in twenty with counts
#' per curve), where a better value may lie beyond.
#'
#' @section Local-linear regression:
#' `method = "local_linear"` replaces the kernel-weighted mean by a kernel-weighted linear fit
#' (Fan and Gijbels, 1996, for the local polynomial idea; Baíllo and Grané, 2009, and Berlinet,
#' Elamine and Mas, 2011, for a curve as the predictor). Each curve \eqn{X_i} has coordinates
#' \eqn{z_i \in R^q}{z_i in R^q}, its first \eqn{q} principal coordinates under the semimetric:
#' the classical scaling of the learning sample's semimetric matrix (Torgerson, 1952), which for
#' the semimetrics that are Euclidean distances between coordinates (`"deriv"`, `"pca"`,
#' `"fourier"`, `"pls"` and `"lp"` with `p = 2`) is the principal-component analysis of those
#' coordinates (with `"deriv"`, the principal components of the derivative curves). A new curve is
#' placed from its semimetric values to the learning curves by Gower's (1968) formula, which for
#' those semimetrics is the projection of its centred coordinates. At a curve \eqn{x} with the
#' nearest-neighbour bandwidth \eqn{h_{k+1}(x)}{h_(k+1)(x)} and weights \eqn{w_i = K(d(x, X_i) /
#' h)}{w_i = K(d(x, X_i) / h)}, the fit minimises over \eqn{(a, b)}
#' \deqn{\sum_i w_i \left(Y_i - a - b^\top (z_i - z(x))\right)^2 + \lambda \sum_i w_i \sum_{r=1}^q
#' v_r b_r^2,}{sum_i w_i (Y_i - a - b'(z_i - z(x)))^2 + lambda (sum_i w_i) sum_r v_r b_r^2,}
#' a ridge (Hoerl and Kennard, 1970) that scales with the weights and with the variance
#' \eqn{v_r} of each coordinate over the learning sample (`ridge` \eqn{= \lambda}{= lambda},
#' by default \eqn{10^{-6}}{1e-6}), so that few neighbours or collinear coordinates still give a
#' unique fit; the estimate is \eqn{\hat r(x) = \hat a}{r(x) = a}. With \eqn{q = 0} it is the
#' kernel-weighted mean of `"knn_global"`. The counts tried are \eqn{1, \dots, k_{\max}}{1, ...,
#' kmax} and \eqn{n}: the count \eqn{n} reaches every learning curve with an infinite bandwidth,
#' every weight 1, and gives exactly the global (ridge) linear regression of the responses on the
#' \eqn{q} coordinates, so the estimator nests the linear model. A count whose curves all lie at
#' its bandwidth (duplicates) takes the first larger count that gives weight, as the
#' nearest-neighbour estimators do, and the global fit when none does. The count and \eqn{q}
#' (among `components`, by default 1 to 20) are chosen together by the leave-one-out mean squared
#' error, each learning curve fitted from the others as a new curve would be (its bandwidth,
#' weights and least squares without it); ties go to fewer components, then to the smaller count.
#'
#' Classification keeps the kernel estimates of the class probabilities: a local-linear fit of a
#' class indicator is not a probability (it leaves \eqn{[0, 1]} wherever the local slope carries it
#' past the neighbours, and the classes' estimates need not sum to one after clipping), while the
#' kernel-weighted class frequencies are probabilities by construction, and the Brier score that
#' chooses the counts is defined on them.
#'
#' @section Kernel ridge regression:
#' Kernel ridge regression (Saunders, Gammerman and Vovk, 1998), the posterior mean of a Gaussian
#' process whose constant mean has a flat prior (Rasmussen and Williams, 2006), fits
#' \eqn{\hat r(x) = b + \sum_l a_l \kappa(x, R_l)}{r(x) = b + sum_l a_l kappa(x, R_l)} over reference
#' curves \eqn{R_l} (the learning curves, or landmarks) by penalised least squares with the
#' intercept \eqn{b} unpenalised. With the learning curves as references,
#' \deqn{\alpha = (K_c + \lambda I)^{-1} (Y - \bar Y), \qquad \hat r(x) = \bar Y + (k(x) -
#' \bar k)^\top \alpha,}{alpha = (K_c + lambda I)^-1 (Y - Ybar), r(x) = Ybar + (k(x) - kbar)'
#' alpha,}
#' where \eqn{K_c = P K P}{K_c = P K P} is the learning kernel matrix centred by rows and columns
#' (\eqn{P = I - 11^\top/n}{P = I - 1 1'/n}), \eqn{k(x)} holds \eqn{\kappa(x, X_i)} and
#' \eqn{\bar k}{kbar} the column means of \eqn{K}; \eqn{\alpha}{alpha} sums to 0. The Gaussian
#' kernel is \eqn{\kappa = \exp(-d^2 / (2\sigma^2))}{kappa = exp(-d^2 / (2 sigma^2))}, positive
#' definite when the semimetric \eqn{d} is a Euclidean distance between coordinates (the kernel of
#' any other semimetric is replaced by its nearest positive semidefinite part, its negative
#' eigenvalues set to 0). Its limit as \eqn{\sigma \to \infty}{sigma -> Inf}, with the ridge taken
#' relative to the kernel's scale, is the linear kernel, the inner product of the coordinates centred
#' at the references' mean, which Gower's (1968) formula reads from the distances: ridge regression
#' (Hoerl and Kennard, 1970) on the coordinates, which nests ridge and principal-component
#' regression.
#'
#' The width \eqn{\sigma}{sigma} and the ridge \eqn{\lambda}{lambda} are chosen together by exact
#' leave-one-out. With \eqn{K_c = U \mathrm{diag}(s) U^\top}{K_c = U diag(s) U'} the hat matrix is
#' \eqn{11^\top/n + H}{1 1'/n + H}, \eqn{H = U \mathrm{diag}(s/(s+\lambda)) U^\top}{H = U diag(s /
#' (s + lambda)) U'}; the criterion is a penalised least squares whose penalty does not involve the
#' responses, so the fit without curve \eqn{i} is the fit with \eqn{Y_i} replaced by its own
#' leave-one-out prediction, which gives the leave-one-out residual \eqn{e_i / (1 - 1/n -
#' H_{ii})}{e_i / (1 - 1/n - H_ii)} (\eqn{e} the residuals of the whole fit, \eqn{1/n} the
#' intercept's leverage, \eqn{\lambda}{lambda} held fixed; Cawley and Talbot, 2004). One
#' eigendecomposition per width serves every ridge at a cost of \eqn{O(n^2)}. The widths are
#' multiples \eqn{2^{-2}, 2^{-1.5}, \dots, 2^6}{2^-2, 2^-1.5, ..., 2^6} of the median semimetric value
#' between learning curves and the ridges \eqn{10^{-3}, 10^{-2.75}, \dots, 10}{1e-3, ..., 10} (Gaussian) or \eqn{10^{-7}, \dots, 10}{1e-7, ..., 10} (linear) times
#' the mean eigenvalue \eqn{\mathrm{tr}(K_c)/n}{trace(K_c) / n}, so that the grid does not depend on
#' the scale of the curves; the pair with the smallest mean squared leave-one-out error is chosen,
#' the first in grid order among equals.
#'
#' Above 1000 learning curves, Nystrom's approximation (Williams and Seeger, 2001) takes 300
#' landmarks by farthest-point sampling (the curve nearest the mean coordinates first, then each
#' time the curve farthest from those chosen: no random numbers), features \eqn{\Phi = K_{nm}
#' K_{mm}^{-1/2}}{Phi = K_nm K_mm^(-1/2)} and ridge regression with an intercept on them, whose
#' leave-one-out is the same formula with the spectrum of the centred features: cost \eqn{O(n m^2)}
#' per width and memory \eqn{O(n m)}. The linear kernel on \eqn{q} coordinates with \eqn{q \le n} is
#' fitted in its primal form, ridge regression on the coordinates, at cost \eqn{O(n q^2)}.
#'
#' `funclass(method = "kernel_ridge")` is the least-squares kernel classifier (Suykens and
#' Vandewalle, 1999; Rifkin and Klautau, 2004, for one regression per class): the Gaussian kernel
#' ridge regression above of every class's indicator \eqn{Y_{ig} = 1\{G_i = g\}}{Y_ig = 1(G_i =
#' g)}, all classes at once, since the hat matrix does not depend on the response and one
#' eigendecomposition per width serves every column. The width and ridge are the pair of smallest
#' leave-one-out Brier score of the estimated indicators, \eqn{\frac{1}{n} \sum_i \sum_g (\hat
#' Y^{(-i)}_{ig} - Y_{ig})^2}{(1/n) sum_i sum_g (Y^(-i)_ig - Y_ig)^2}. The estimates are not
#' probabilities (they fall below 0 and above 1); a softmax over the classes of the learning sample
#' makes them so, \eqn{p_g(x) = \exp(\hat r_g(x) / T) / \sum_h \exp(\hat r_h(x) / T)}{p_g(x) =
#' exp(r_g(x) / T) / sum_h exp(r_h(x) / T)}, levels without a learning curve given 0, with the
#' temperature \eqn{T \in [10^{-4}, 100]}{T in [1e-4, 100]} of smallest leave-one-out log-loss
#' (the softmax of the closed-form leave-one-out estimates; convex in \eqn{1/T}). On the benchmark
#' the softmax gave smaller test log-losses than clipping the estimates at a floor chosen the same
#' way and renormalising, and choosing the width and ridge by the log-loss too overfitted them (on
#' one Tecator split of ten, a temperature near 0.0004 and twenty times the test log-loss of the
#' others). The exact form serves up to 200 curves (as many as the landmarks), the landmark form
#' beyond. `method = "auto"` scores it by these leave-one-out probabilities, up to 1000 learning
#' curves.
#'
#' Spectra are often preprocessed before the semimetric: the standard normal variate (each curve
#' centred and scaled by its own mean and standard deviation; Barnes, Dhanoa and Lister, 1989),
#' autoscaling (each grid point standardised by the learning curves' mean and standard deviation;
#' new curves use the learning ones; a grid point constant over the learning curves is centred and
#' left unscaled) and Savitzky and Golay's (1964) derivatives (the least-squares polynomial of a
#' window centred on each grid point, differentiated there; the first and last windows' polynomials
#' are evaluated at the ends, so the derivative keeps every grid point). `funreg()` and
#' `funclass()` apply them, alone or in turn, by their setting `preprocess` (see "Preprocessing
#' the curves" in [funreg()]).
#'
#' @section Scalar covariates:
#' With scalar covariates \eqn{x_i \in R^p}{x_i in R^p} beside the curves (a formula such as
#' `fat ~ NIR + temperature`), the model is \eqn{Y_i = x_i^\top \beta + r(X_i) +
#' \varepsilon_i}{Y_i = x_i'beta + r(X_i) + e_i}, fitted by Speckman's (1988) estimator carried
#' over to a curve. With \eqn{S} the leave-one-out smoother of the chosen method at its choice (row
#' \eqn{i} the weights that estimate curve \eqn{i} from the others, as a new curve would be),
#' \eqn{\tilde Y = (I - S) Y}{Y~ = (I - S) Y} and \eqn{\tilde x = (I - S) x}{x~ = (I - S) x},
#' \deqn{\hat\beta = (\tilde x^\top \tilde x)^{-1} \tilde x^\top \tilde Y,}{beta = (x~'x~)^-1
#' x~'Y~,}
#' with standard errors from \eqn{\hat\sigma^2 (\tilde x^\top \tilde x)^{-1}}{sigma^2 (x~'x~)^-1},
#' \eqn{\hat\sigma^2}{sigma^2} the residual mean square of that regression on \eqn{n - p} degrees
#' of freedom; the curve part is the method applied to \eqn{Y - x^\top\hat\beta}{Y - x'beta}. The
#' choice of the method (bandwidth, count, components, semimetric) is made on \eqn{Y}, then again on
#' \eqn{Y - x^\top\hat\beta}{Y - x'beta}, at which \eqn{\hat\beta}{beta} is estimated again.
#'
#' @section Choice of the semimetric:
#' When `semimetric` is a list of candidates (or `"auto"`), each candidate semimetric \eqn{d_c} is
#' scored by the leave-one-out criterion of the fit made with it, at its own best bandwidth or
#' count: the leave-one-out mean squared error of the chosen `method` (the fit's `loo_mse`) for
#' [funreg()], the mean Brier score \eqn{\frac{1}{n} \sum_i B_i}{(1/n) sum_i B_i} at the chosen
#' counts (the fit's `brier`) for [funclass()]. The
#' candidate with the smallest score is kept (the first on ties). For the partial least squares
#' semimetric, whose directions depend on the responses, the distances from a left-out curve use
#' directions computed without it. The details are in the section "Choosing the semimetric" of
#' [funreg()].
#'
#' @section Prediction intervals:
#' `predict(fit, newdata, interval = "prediction", level = l)` gives the interval
#' \deqn{\hat r(x) \pm q, \qquad q = |R|_{(\lceil l (n + 1) \rceil)},}{
#' r(x) +- q, q = |R|_(ceiling(l (n + 1))),}
#' where \eqn{|R|_{(j)}}{|R|_(j)} is the \eqn{j}-th smallest of the absolute leave-one-out
#' residuals \eqn{|R_1|, \dots, |R_n|}{|R_1|, ..., |R_n|}, \eqn{R_i = Y_i - \hat
#' r^{(-i)}(X_i)}{R_i = Y_i - r^(-i)(X_i)}, each learning curve estimated from the others as a new
#' curve would be (the fit's `loo_residuals`). The interval is unbounded when the rank exceeds
#' \eqn{n}. This is the split conformal interval (Lei et al., 2018) with leave-one-out residuals in
#' place of a held-out sample, the jackknife interval studied by Barber et al. (2021): its coverage
#' is close to the nominal level when new curves are drawn like the learning ones.
#'
#' @section Bootstrap bandwidths:
#' With `predict(fit, newdata, bootstrap = B)`, each new curve \eqn{x} gets its own bandwidth among
#' the \eqn{k_{\max}}{kmax} candidates \eqn{h_{k+1}(x)}{h_(k+1)(x)}, \eqn{k = 1, \dots,
#' k_{\max}}{k = 1, ..., kmax}, chosen by a bootstrap estimate of the mean squared error
#' from the wild bootstrap of kernel regression (Härdle and Mammen, 1993). Bootstrap responses are
#' drawn around the fit's fitted values \eqn{\hat r(X_i)}{r(X_i)} (its leave-one-out estimates)
#' by the wild bootstrap, \eqn{Y_i^{*b} = \hat r(X_i) + (Y_i - \hat r(X_i))\, V_i^b}{Y*_ib = r(X_i) + (Y_i -
#' r(X_i)) V_ib}, with the two-point variables \eqn{V} of mean 0, variance 1 and third moment 1
#' that take \eqn{(1 - \sqrt 5)/2}{(1 - sqrt(5))/2} with probability \eqn{(5 + \sqrt 5)/10}{(5 +
#' sqrt(5))/10} and \eqn{(1 + \sqrt 5)/2}{(1 + sqrt(5))/2} otherwise (Mammen, 1993). With
#' \eqn{\hat r_h^{*b}(x)}{r*_hb(x)} the kernel-weighted mean of the \eqn{b}-th bootstrap responses,
#' the chosen bandwidth minimises
#' \deqn{\frac{1}{B} \sum_{b=1}^B \left(\hat r_h^{*b}(x) - \hat r(x)\right)^2,}{
#' (1/B) sum_b (r*_hb(x) - r(x))^2,}
#' where \eqn{\hat r(x)}{r(x)} is the fit's own prediction of \eqn{x}. The result gives the
#' prediction from the observed responses at that bandwidth (`pred`) and the mean (`mu`) and
#' standard deviation (`sigma`) of the \eqn{B} bootstrap predictions there. `sigma` measures the
#' spread of the estimator, not that of a new response around it: `pred` \eqn{\pm}{+-} a multiple
#' of `sigma` is not a prediction interval.
#'
#' @section Vanishing weights and widening:
#' A curve can be left with no positive weight at its bandwidth: with a fixed bandwidth, when no
#' learning curve lies strictly inside it; with nearest-neighbour bandwidths, when its nearest
#' learning curves tie at the bandwidth itself, in particular when they are duplicates at
#' semimetric 0, so that \eqn{d_{(k)}(x) = d_{(k+1)}(x)}{d_(k)(x) = d_(k+1)(x)} and the bandwidth
#' falls on them. The weighted mean would then be 0/0. Instead, the bandwidth of such a curve is
#' widened to the smallest number of neighbours that gives some learning curve a positive weight:
#' \eqn{h_1(x), h_2(x), \dots}{h_1(x), h_2(x), ...} for a fixed bandwidth, \eqn{h_{k+1}(x),
#' h_{k+2}(x), \dots}{h_(k+1)(x), h_(k+2)(x), ...} from a count \eqn{k}. When every learning curve
#' lies at the same value from \eqn{x}, the estimate is the limit of a wide bandwidth, the mean of
#' all responses (the class frequencies for classification). The rule applies alike to new curves
#' and to the leave-one-out estimates of the learning curves, so no estimate and no criterion is
#' ever missing. The attribute `"widened"` of the predictions, and the element `widened` of a fit,
#' list the curves so treated; `print()` reports the number of learning curves that duplicate
#' another, since duplicates also flatter the leave-one-out criteria.
#'
#' @references
#' Baíllo, A. and Grané, A. (2009). Local linear regression for functional predictor and scalar
#' response. *Journal of Multivariate Analysis*, 100(1), 102--111.
#'
#' Barber, R. F., Candès, E. J., Ramdas, A. and Tibshirani, R. J. (2021). Predictive inference
#' with the jackknife+. *The Annals of Statistics*, 49(1), 486--507.
#'
#' Barnes, R. J., Dhanoa, M. S. and Lister, S. J. (1989). Standard normal variate transformation
#' and de-trending of near-infrared diffuse reflectance spectra. *Applied Spectroscopy*, 43(5),
#' 772--777.
#'
#' Berlinet, A., Elamine, A. and Mas, A. (2011). Local linear regression for functional data.
#' *Annals of the Institute of Statistical Mathematics*, 63(5), 1047--1075.
#'
#' Biau, G., Cérou, F. and Guyader, A. (2010). Rates of convergence of the functional
#' k-nearest neighbor estimate. *IEEE Transactions on Information Theory*, 56(4), 2034--2040.
#'
#' Cawley, G. C. and Talbot, N. L. C. (2004). Fast exact leave-one-out cross-validation of sparse
#' least-squares support vector machines. *Neural Networks*, 17(10), 1467--1475.
#'
#' Cérou, F. and Guyader, A. (2006). Nearest neighbor classification in infinite dimension.
#' *ESAIM: Probability and Statistics*, 10, 340--355.
#'
#' Fan, J. and Gijbels, I. (1996). *Local Polynomial Modelling and Its Applications*. Chapman
#' and Hall, London.
#'
#' Geenens, G. (2011). Curse of dimensionality and related issues in nonparametric functional
#' regression. *Statistics Surveys*, 5, 30--43.
#'
#' Gower, J. C. (1968). Adding a point to vector diagrams in multivariate analysis.
#' *Biometrika*, 55(3), 582--585.
#'
#' Härdle, W. and Mammen, E. (1993). Comparing nonparametric versus parametric regression fits.
#' *The Annals of Statistics*, 21(4), 1926--1947.
#'
#' Hoerl, A. E. and Kennard, R. W. (1970). Ridge regression: biased estimation for nonorthogonal
#' problems. *Technometrics*, 12(1), 55--67.
#'
#' Lei, J., G'Sell, M., Rinaldo, A., Tibshirani, R. J. and Wasserman, L. (2018).
#' Distribution-free predictive inference for regression. *Journal of the American Statistical
#' Association*, 113(523), 1094--1111.
#'
#' Mammen, E. (1993). Bootstrap and wild bootstrap for high dimensional linear models. *The Annals
#' of Statistics*, 21(1), 255--285.
#'
#' Masry, E. (2005). Nonparametric regression estimation for dependent functional data: asymptotic
#' normality. *Stochastic Processes and their Applications*, 115(1), 155--177.
#'
#' Nadaraya, E. A. (1964). On estimating regression. *Theory of Probability and Its
#' Applications*, 9(1), 141--142.
#'
#' Rasmussen, C. E. and Williams, C. K. I. (2006). *Gaussian Processes for Machine Learning*.
#' MIT Press, Cambridge, MA.
#'
#' Rifkin, R. and Klautau, A. (2004). In defense of one-vs-all classification. *Journal of
#' Machine Learning Research*, 5, 101--141.
#'
#' Saunders, C., Gammerman, A. and Vovk, V. (1998). Ridge regression learning algorithm in dual
#' variables. *Proceedings of the 15th International Conference on Machine Learning*, 515--521.
#'
#' Savitzky, A. and Golay, M. J. E. (1964). Smoothing and differentiation of data by simplified
#' least squares procedures. *Analytical Chemistry*, 36(8), 1627--1639.
#'
#' Speckman, P. (1988). Kernel smoothing in partial linear models. *Journal of the Royal
#' Statistical Society, Series B*, 50(3), 413--436.
#'
#' Suykens, J. A. K. and Vandewalle, J. (1999). Least squares support vector machine classifiers.
#' *Neural Processing Letters*, 9(3), 293--300.
#'
#' Torgerson, W. S. (1952). Multidimensional scaling: I. Theory and method. *Psychometrika*,
#' 17(4), 401--419.
#'
#' Watson, G. S. (1964). Smooth regression analysis. *Sankhyā: The Indian Journal of Statistics,
#' Series A*, 26(4), 359--372.
#'
#'
#' Williams, C. K. I. and Seeger, M. (2001). Using the Nystrom method to speed up kernel machines.
#' *Advances in Neural Information Processing Systems*, 13, 682--688.
#'
#' @seealso [funreg()], [funclass()], [predict.funreg()], [predict.funclass()],
#'   [semimetric_deriv()], [semimetric_pca()]; `vignette("tecator", package = "vesk")` for a worked
#'   analysis.
#' @name vesk-estimators
#' @aliases vesk-estimators
NULL
