// The registration of the entry points with R, the conversion of R objects into the read-only
// values the computations use, and of results back into new R objects. Conversions follow R's own
// coercion rules but are done here, element by element, so that no R warning or error can jump over
// C++ frames mid-conversion.
#include "frame.h"

#include <R_ext/Rdynload.h>

#include <climits>
#include <string>

namespace {

// The argument count that R checks on every call, read off the entry point's own signature.
template <typename... Args>
constexpr int ArgumentCount(SEXP (*)(Args...)) {
  return static_cast<int>(sizeof...(Args));
}

// clang-format off
#define VESK_ROUTINE(name) {#name, reinterpret_cast<DL_FUNC>(&name), ArgumentCount(&name)}
// clang-format on

const R_CallMethodDef kEntryPoints[] = {VESK_ROUTINE(SemimetricDeriv),
                                        VESK_ROUTINE(SemimetricDerivDesign),
                                        VESK_ROUTINE(SemimetricPCA),
                                        VESK_ROUTINE(SemimetricPCAEV),
                                        VESK_ROUTINE(KernelPrediction),
                                        VESK_ROUTINE(KernelPredictionCV),
                                        VESK_ROUTINE(KernelPredictionkNN),
                                        VESK_ROUTINE(KernelPredictionkNNgCV),
                                        VESK_ROUTINE(KernelPredictionkNNlCV),
                                        VESK_ROUTINE(KernelPredictionBoot),
                                        VESK_ROUTINE(KernelClassificationkNN),
                                        VESK_ROUTINE(KernelClassificationkNNlCV),
                                        VESK_ROUTINE(KernelPredictionkNNgCVBlock),
                                        VESK_ROUTINE(KernelPredictionkNNlCVBlock),
                                        VESK_ROUTINE(KernelClassificationkNNlCVBlock),
                                        VESK_ROUTINE(KernelPredictionCVBlock),
                                        VESK_ROUTINE(NeighbourListsBlock),
                                        VESK_ROUTINE(NeighbourCountScores),
                                        VESK_ROUTINE(NeighbourLocalCounts),
                                        VESK_ROUTINE(NeighbourListFits),
                                        VESK_ROUTINE(KernelPredictionBlock),
                                        VESK_ROUTINE(KernelPredictionBootBlock),
                                        VESK_ROUTINE(SemimetricDerivCoordinates),
                                        VESK_ROUTINE(SemimetricCoordinateDistances),
                                        VESK_ROUTINE(SemimetricLargestNorm),
                                        VESK_ROUTINE(KernelPredictionCVChoice),
                                        VESK_ROUTINE(LocalLinearNeighbours),
                                        VESK_ROUTINE(LocalLinearFits),
                                        VESK_ROUTINE(ClassicalScaling),
                                        VESK_ROUTINE(SemimetricCoordinateDistancesExtremes),
                                        // the neighbour lists from coordinates
                                        VESK_ROUTINE(NeighbourListsCoordinates),
                                        VESK_ROUTINE(KernelPredictionCoordinates),
                                        // the neighbour index
                                        VESK_ROUTINE(IndexPointer),
                                        VESK_ROUTINE(IndexNeighbourLists),
                                        VESK_ROUTINE(IndexPredictionBlock),
                                        VESK_ROUTINE(IndexListsWork),
                                        // kernel ridge regression
                                        VESK_ROUTINE(KernelRidgeExact),
                                        VESK_ROUTINE(KernelRidgeLandmarks),
                                        VESK_ROUTINE(KernelRidgePrimal),
                                        VESK_ROUTINE(KernelRidgePredict),
                                        // every candidate's leave-one-out predictions
                                        VESK_ROUTINE(KernelPredictionCVCandidates),
                                        {nullptr, nullptr, 0}};

#undef VESK_ROUTINE

}  // namespace

// Run by R when it loads the library. Symbol lookup stays on, so that .Call still finds an entry
// point by its bare name, with or without PACKAGE; the registered entry is found first, and with it
// the argument count.
extern "C" __attribute__((visibility("default"))) void R_init_vesk(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kEntryPoints, nullptr, nullptr);
  R_useDynamicSymbols(dll, TRUE);
}

namespace vesk {

namespace {

bool IsAcceptedType(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP:
    case INTSXP:
    case LGLSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

// What the user passed, in words, for error messages.
std::string Describe(SEXP x) {
  if (Rf_isFrame(x)) return "a data frame";
  if (x == R_NilValue) return "NULL";
  const std::string type = TYPEOF(x) == VECSXP ? "list" : Rf_type2char(TYPEOF(x));
  if (Rf_isMatrix(x)) return "a " + type + " matrix";
  if (Rf_isVector(x)) return "a " + type + " vector of length " + std::to_string(Rf_xlength(x));
  return "an object of type '" + type + "'";
}

[[noreturn]] void Refuse(const char* name, const char* expected, SEXP x) {
  throw std::invalid_argument(std::string("`") + name + "` must be " + expected + "; got " +
                              Describe(x));
}

// An ALTREP object (a compact sequence such as 1:n, a wrapper) may have to allocate when its data
// are first read, and R reports a failed allocation by a long jump, which must not cross this
// call's C++ frames (their storage would never be released). The data are therefore first reached
// under R's unwind protection, which turns the jump into an exception; afterwards only the
// read-only accessors are used, which allocate nothing.
void Materialize(SEXP x) {
  if (!ALTREP(x)) return;
  Rcpp::unwindProtect([&]() {
    DATAPTR_RO(x);
    return R_NilValue;
  });
}

void RequireAcceptedType(SEXP x, const char* name, const char* expected) {
  if (!IsAcceptedType(x)) Refuse(name, expected, x);
}

// R's coercions of one element (R_RealFromInteger, R_RealFromComplex, R_IntegerFromReal, ...).
double RealFromInteger(int value) { return value == NA_INTEGER ? NA_REAL : value; }

double RealFromComplex(const Rcomplex& value) {
  return (ISNAN(value.r) || ISNAN(value.i)) ? NA_REAL : value.r;
}

int IntegerFromReal(double value) {
  if (ISNAN(value) || value >= INT_MAX + 1.0 || value <= INT_MIN) return NA_INTEGER;
  return static_cast<int>(value);
}

int IntegerFromComplex(const Rcomplex& value) {
  if (ISNAN(value.i)) return NA_INTEGER;
  return IntegerFromReal(value.r);
}

// Element conversions by source type, as R coerces: to double and to 32-bit integer.
struct ToDouble {
  double operator()(double value) const { return value; }
  double operator()(int value) const { return RealFromInteger(value); }
  double operator()(const Rcomplex& value) const { return RealFromComplex(value); }
  double operator()(Rbyte value) const { return value; }
};

struct ToInteger {
  int operator()(double value) const { return IntegerFromReal(value); }
  int operator()(int value) const { return value; }  // a logical NA is already NA_integer_
  int operator()(const Rcomplex& value) const { return IntegerFromComplex(value); }
  int operator()(Rbyte value) const { return value; }
};

template <typename In, typename Out, typename Element>
void ConvertEach(const In* in, R_xlen_t count, Out* out, Element convert) {
  for (R_xlen_t i = 0; i < count; ++i) out[i] = convert(in[i]);
}

// Converts the first `count` elements of x, of an accepted type, through the read-only accessors.
template <typename Out, typename Element>
void Convert(SEXP x, R_xlen_t count, Out* out, Element convert) {
  switch (TYPEOF(x)) {
    case REALSXP:
      return ConvertEach(REAL_RO(x), count, out, convert);
    case INTSXP:
      return ConvertEach(INTEGER_RO(x), count, out, convert);
    case LGLSXP:
      return ConvertEach(LOGICAL_RO(x), count, out, convert);
    case CPLXSXP:
      return ConvertEach(COMPLEX_RO(x), count, out, convert);
    case RAWSXP:
      return ConvertEach(RAW_RO(x), count, out, convert);
    default:
      throw std::logic_error("unexpected type in conversion");
  }
}

// Read-only pointer to `count` doubles of x: R's own storage when x is double, else `buffer`
// filled with the converted values.
const double* DoubleValues(SEXP x, R_xlen_t count, std::vector<double>& buffer) {
  Materialize(x);
  if (TYPEOF(x) == REALSXP) return REAL_RO(x);
  buffer.resize(static_cast<std::size_t>(count));
  Convert(x, count, buffer.data(), ToDouble());
  return buffer.data();
}

void RequireScalar(SEXP x, const char* name, const char* expected) {
  if (!IsAcceptedType(x) || Rf_xlength(x) != 1) Refuse(name, expected, x);
  Materialize(x);
}

SEXP Allocate(SEXPTYPE type, R_xlen_t length) {
  return Rcpp::unwindProtect([&]() { return Rf_allocVector(type, length); });
}

// Allocates a rows x cols matrix of the given type; R refuses dimensions beyond INT_MAX.
SEXP AllocateMatrix(SEXPTYPE type, arma::uword rows, arma::uword cols) {
  if (rows > static_cast<arma::uword>(INT_MAX) || cols > static_cast<arma::uword>(INT_MAX)) {
    throw std::length_error("result dimensions exceed what an R matrix can hold");
  }
  return Rcpp::unwindProtect(
      [&]() { return Rf_allocMatrix(type, static_cast<int>(rows), static_cast<int>(cols)); });
}

}  // namespace

MatrixArg::MatrixArg(SEXP x, const char* name, bool square) {
  const char* expected = square ? "a square numeric matrix" : "a numeric matrix";
  // Tested before any conversion: the object must carry a two-element integer dim attribute that
  // agrees with its length.
  if (!Rf_isMatrix(x)) Refuse(name, expected, x);
  RequireAcceptedType(x, name, expected);
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2) Refuse(name, expected, x);
  Materialize(dim);
  const int rows = INTEGER_RO(dim)[0];
  const int cols = INTEGER_RO(dim)[1];
  if (rows < 0 || cols < 0 ||
      static_cast<double>(rows) * static_cast<double>(cols) != static_cast<double>(Rf_xlength(x))) {
    throw std::invalid_argument(std::string("`") + name +
                                "` has a dim attribute that does not match its length");
  }
  const arma::uword n_rows = static_cast<arma::uword>(rows);
  arma::uword n_cols = static_cast<arma::uword>(cols);
  if (square) {
    // Reading n * n values from a matrix with fewer than n columns would run past its storage.
    if (n_cols < n_rows) {
      throw std::invalid_argument(std::string("`") + name +
                                  "` must have at least as many columns (" + std::to_string(cols) +
                                  ") as rows (" + std::to_string(rows) + ")");
    }
    n_cols = n_rows;
  }
  const R_xlen_t count = static_cast<R_xlen_t>(n_rows * n_cols);
  double* values = const_cast<double*>(DoubleValues(x, count, converted_));
  // A view of fixed size over storage the call does not own; the object is exposed only as const.
  view_ = arma::mat(values, n_rows, n_cols, false, true);
}

VectorArg::VectorArg(SEXP x, const char* name) {
  RequireAcceptedType(x, name, "a numeric vector");
  const R_xlen_t count = Rf_xlength(x);
  double* values = const_cast<double*>(DoubleValues(x, count, converted_));
  view_ = arma::vec(values, static_cast<arma::uword>(count), false, true);
}

IntVectorArg::IntVectorArg(SEXP x, const char* name) {
  RequireAcceptedType(x, name, "an integer vector");
  const R_xlen_t count = Rf_xlength(x);
  int* values;
  Materialize(x);
  if (TYPEOF(x) == INTSXP) {
    values = const_cast<int*>(INTEGER_RO(x));
  } else {
    converted_.resize(static_cast<std::size_t>(count));
    Convert(x, count, converted_.data(), ToInteger());
    values = converted_.data();
  }
  view_ = arma::Col<int>(values, static_cast<arma::uword>(count), false, true);
}

std::vector<arma::uword> OwnRowsArg(SEXP rows, const char* name, arma::uword n, arma::uword b) {
  const IntVectorArg given(rows, name);
  if (given->n_elem != b) {
    throw std::invalid_argument(std::string("`") + name +
                                "` must give the own row of each column of `semimetric` (" +
                                std::to_string(b) + "); got " + std::to_string(given->n_elem) +
                                " values");
  }
  std::vector<arma::uword> own(b);
  for (arma::uword j = 0; j < b; ++j) {
    const int row = (*given)[j];
    if (row == NA_INTEGER || row < 1 || static_cast<arma::uword>(row) > n) {
      throw std::out_of_range(std::string("`") + name + "` must hold rows in 1.." +
                              std::to_string(n) + " (the learning curves); value " +
                              std::to_string(j + 1) + " is " +
                              (row == NA_INTEGER ? std::string("NA") : std::to_string(row)));
    }
    own[j] = static_cast<arma::uword>(row - 1);
  }
  return own;
}

// A scalar argument converted as R coerces; a value already of the target type is read as it is.
template <typename Out, typename Element>
Out ScalarArg(SEXP x, const char* name, const char* expected, Element convert) {
  RequireScalar(x, name, expected);
  Out value;
  Convert(x, 1, &value, convert);
  return value;
}

double DoubleScalarArg(SEXP x, const char* name) {
  return ScalarArg<double>(x, name, "a single number", ToDouble());
}

double ZeroLevelArg(SEXP x, const char* name) {
  const double level = DoubleScalarArg(x, name);
  if (!(level >= 0.0)) {
    throw std::invalid_argument(std::string("`") + name + "` must be a non-negative number; got " +
                                std::to_string(level));
  }
  return level;
}

int IntegerScalarArg(SEXP x, const char* name) {
  return ScalarArg<int>(x, name, "a single integer", ToInteger());
}

bool LogicalScalarArg(SEXP x, const char* name) {
  RequireScalar(x, name, "a single logical value");
  switch (TYPEOF(x)) {
    case LGLSXP:
      return LOGICAL_RO(x)[0] != 0;
    case INTSXP:
      return INTEGER_RO(x)[0] != 0;
    case REALSXP:
      return ISNAN(REAL_RO(x)[0]) || REAL_RO(x)[0] != 0;
    case CPLXSXP: {
      const Rcomplex value = COMPLEX_RO(x)[0];
      return ISNAN(value.r) || ISNAN(value.i) || value.r != 0 || value.i != 0;
    }
    default:
      return RAW_RO(x)[0] != 0;
  }
}

SEXP NumericColumn(const arma::vec& values) {
  SEXP out = AllocateMatrix(REALSXP, values.n_elem, 1);
  std::copy(values.begin(), values.end(), REAL(out));
  return out;
}

SEXP IntegerColumn(const arma::uvec& values) {
  SEXP out = AllocateMatrix(INTSXP, values.n_elem, 1);
  int* target = INTEGER(out);
  for (arma::uword i = 0; i < values.n_elem; ++i) {
    target[i] = static_cast<int>(static_cast<std::uint32_t>(values[i]));
  }
  return out;
}

SEXP IntegerColumn(const std::vector<int>& values) {
  SEXP out = AllocateMatrix(INTSXP, values.size(), 1);
  std::copy(values.begin(), values.end(), INTEGER(out));
  return out;
}

SEXP NumericColumn(const std::vector<double>& values) {
  SEXP out = AllocateMatrix(REALSXP, values.size(), 1);
  std::copy(values.begin(), values.end(), REAL(out));
  return out;
}

SEXP NumericMatrix(const arma::mat& values) {
  SEXP out = AllocateMatrix(REALSXP, values.n_rows, values.n_cols);
  std::copy(values.begin(), values.end(), REAL(out));
  return out;
}

NumericMatrixResult::NumericMatrixResult(arma::uword rows, arma::uword cols)
    : object_(AllocateMatrix(REALSXP, rows, cols)), view_(REAL(object_), rows, cols, false, true) {}

SEXP DoubleScalar(double value) {
  SEXP out = Allocate(REALSXP, 1);
  REAL(out)[0] = value;
  return out;
}

SEXP IntegerScalar(int value) {
  SEXP out = Allocate(INTSXP, 1);
  INTEGER(out)[0] = value;
  return out;
}

NamedList::NamedList(std::initializer_list<const char*> keys)
    : list_(Allocate(VECSXP, static_cast<R_xlen_t>(keys.size()))) {
  // Protected until the list holds it: the unwind protection below allocates its token first.
  const Rcpp::Shield<SEXP> names(Allocate(STRSXP, static_cast<R_xlen_t>(keys.size())));
  Rcpp::unwindProtect([&]() {
    Rf_setAttrib(list_, R_NamesSymbol, names);
    return R_NilValue;
  });
  R_xlen_t position = 0;
  for (const char* key : keys) {
    SET_STRING_ELT(names, position++, Rcpp::unwindProtect([&]() { return Rf_mkChar(key); }));
  }
}

void NamedList::Set(R_xlen_t position, SEXP value) { SET_VECTOR_ELT(list_, position, value); }

}  // namespace vesk
