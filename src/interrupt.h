// The check for R's interrupt that every long loop of the library makes, at column granularity.
#ifndef VESK_INTERRUPT_H
#define VESK_INTERRUPT_H

#include <RcppArmadillo.h>

namespace vesk {

// A check for R's interrupt in long loops, at column granularity. Each column reports the work it
// took (values visited); after about 2^22 values, a few milliseconds, R is asked whether the user
// interrupted. Rcpp's check runs R's under R_ToplevelExec, so no long jump crosses this call's C++
// frames: an interrupt comes back as Rcpp's sentinel exception, the frames unwind and release their
// storage, and the guard hands R its interrupt.
class InterruptPoll {
 public:
  void Done(double work) {
    work_ += work;
    if (work_ < kWorkPerCheck) return;
    work_ = 0.0;
    Rcpp::checkUserInterrupt();
  }

 private:
  static constexpr double kWorkPerCheck = 4194304.0;
  double work_ = 0.0;
};

}  // namespace vesk

#endif  // VESK_INTERRUPT_H
