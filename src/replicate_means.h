// The kernel-weighted means of bootstrap replicates, the inner loop of both bootstraps: the dense
// one (KernelPredictionBoot, reference_regression.cpp) and that of new curves on their neighbour
// lists (KernelPredictionBootBlock, list_rules.cpp).
#ifndef VESK_REPLICATE_MEANS_H
#define VESK_REPLICATE_MEANS_H

#include <RcppArmadillo.h>

namespace vesk {

// means[b] = (sum over q of weights[q] * responses[q][b]) / total for the B replicates b, where
// responses[q] points at the B replicate responses of entry q, contiguous.
//
// Eight replicates at a time, their sums held in registers while the entries go by. This equals
// the plain sum of each replicate to the bit: every sum starts at 0 and adds weights[q] *
// responses[q][b] for q = 0, 1, ... in that order, as the plain loop does, and the eight sums are
// independent (no term of one is ever added to another), so nothing is reassociated. A zero
// weight is multiplied, not skipped, so a non-finite response makes its replicate's sum NaN or
// infinite exactly as in the plain sum, and the division is the same single operation.
inline void ReplicateMeans(const double* weights, const double* const* responses,
                           arma::uword entries, arma::uword replicates, double total,
                           double* means) {
  arma::uword b = 0;
  for (; b + 8 <= replicates; b += 8) {
    double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
    double sum4 = 0.0, sum5 = 0.0, sum6 = 0.0, sum7 = 0.0;
    for (arma::uword q = 0; q < entries; ++q) {
      const double weight = weights[q];
      const double* at = responses[q] + b;
      sum0 += weight * at[0];
      sum1 += weight * at[1];
      sum2 += weight * at[2];
      sum3 += weight * at[3];
      sum4 += weight * at[4];
      sum5 += weight * at[5];
      sum6 += weight * at[6];
      sum7 += weight * at[7];
    }
    means[b] = sum0 / total;
    means[b + 1] = sum1 / total;
    means[b + 2] = sum2 / total;
    means[b + 3] = sum3 / total;
    means[b + 4] = sum4 / total;
    means[b + 5] = sum5 / total;
    means[b + 6] = sum6 / total;
    means[b + 7] = sum7 / total;
  }
  for (; b < replicates; ++b) {
    double sum = 0.0;
    for (arma::uword q = 0; q < entries; ++q) sum += weights[q] * responses[q][b];
    means[b] = sum / total;
  }
}

}  // namespace vesk

#endif  // VESK_REPLICATE_MEANS_H
