# The engine "vesk" of parsnip's nearest_neighbor() model, for regression (funreg()) and
# classification (funclass()): registered with parsnip when parsnip is loaded, before or after vesk
# (parsnip is only suggested). .onLoad() calls register_parsnip_engine() or leaves a hook for it.

.onLoad <- function(libname, pkgname) {
  # registered when parsnip loads, so that vesk alone never loads it
  if (isNamespaceLoaded("parsnip")) register_or_warn()
  setHook(packageEvent("parsnip", "onLoad"), function(...) register_or_warn())
}

# A parsnip whose registration functions differ from those used here must not stop vesk or parsnip
# from loading: the engine is then missing, with a warning saying why.
register_or_warn <- function() {
  tryCatch(register_parsnip_engine(), error = function(condition) {
    warning(sprintf("vesk could not register its parsnip engine \"vesk\": %s",
                    conditionMessage(condition)), call. = FALSE)
  })
}

# nearest_neighbor(neighbors = ) is the largest neighbour count `kmax` that the leave-one-out
# choice searches; the curves are the rows of the predictor matrix, one column per grid point,
# which parsnip builds from a formula without dummy variables, as a wide data frame holds spectra.
# The engine's other arguments (`method`, `semimetric`, its settings) reach funreg() or funclass().
register_parsnip_engine <- function() {
  model <- "nearest_neighbor"
  if ("vesk" %in% parsnip::show_engines(model)$engine) return(invisible())
  parsnip::set_model_engine(model, mode = "regression", eng = "vesk")
  parsnip::set_model_engine(model, mode = "classification", eng = "vesk")
  parsnip::set_dependency(model, eng = "vesk", pkg = "vesk", mode = "regression")
  parsnip::set_dependency(model, eng = "vesk", pkg = "vesk", mode = "classification")
  parsnip::set_model_arg(model = model, eng = "vesk", parsnip = "neighbors", original = "kmax",
                         func = list(pkg = "dials", fun = "neighbors"), has_submodel = FALSE)
  encoding <- list(predictor_indicators = "none", compute_intercept = FALSE,
                   remove_intercept = FALSE, allow_sparse_x = FALSE)
  fits <- list(regression = list(fun = "funreg", response = "y"),
               classification = list(fun = "funclass", response = "classes"))
  for (mode in names(fits)) {
    response <- fits[[mode]]$response
    parsnip::set_fit(model, eng = "vesk", mode = mode, value = list(
      interface = "matrix", protect = c("x", response), data = c(x = "x", y = response),
      func = c(pkg = "vesk", fun = fits[[mode]]$fun), defaults = list()))
    parsnip::set_encoding(model, eng = "vesk", mode = mode, options = encoding)
  }
  prediction <- function(type = NULL, post = NULL) {
    args <- list(object = quote(object$fit), newdata = quote(new_data))
    if (!is.null(type)) args$type <- type
    list(pre = NULL, post = post, func = c(fun = "predict"), args = args)
  }
  parsnip::set_pred(model, eng = "vesk", mode = "regression", type = "numeric",
                    value = prediction(post = function(result, object) unname(result)))
  parsnip::set_pred(model, eng = "vesk", mode = "classification", type = "class",
                    value = prediction(post = function(result, object) unname(result)))
  parsnip::set_pred(model, eng = "vesk", mode = "classification", type = "prob",
                    value = prediction("prob", post = function(result, object) {
                      as.data.frame(unclass(result), row.names = NULL, optional = TRUE)
                    }))
  invisible()
}
