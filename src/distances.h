// The seven routines behind the registered .Call entry points. They trust
// the shapes of their inputs; the package's R functions validate first.
#ifndef QUORVEL_DISTANCES_H
#define QUORVEL_DISTANCES_H

#include <Rcpp.h>

// Declares distance, quantile and barycenter routines in which a distribution is two parallel
// vectors: support values, and the cumulative probabilities at which the steps of its quantile
// function end.
double wd_sq_c(Rcpp::NumericVector x1, Rcpp::NumericVector cdf1,
               Rcpp::NumericVector x2, Rcpp::NumericVector cdf2);
double wd_dot_c(Rcpp::NumericVector x1, Rcpp::NumericVector cdf1,
                Rcpp::NumericVector x2, Rcpp::NumericVector cdf2);
// Lookups tolerate 1e-12: with cdf 0.5, 1 a probability of 0.5 picks the first value, 0.6 the
// second.
Rcpp::NumericVector wd_quantile_c(Rcpp::NumericVector x,
                                  Rcpp::NumericVector cdf,
                                  Rcpp::NumericVector probs);
Rcpp::NumericMatrix wd_gram_c(Rcpp::List x_list1, Rcpp::List cdf_list1,
                              Rcpp::List x_list2, Rcpp::List cdf_list2);
// Weights here go with variables, one each, and scale that variable's distance in the sum.
Rcpp::NumericMatrix wd_distmat_c(Rcpp::List X, Rcpp::List CDF,
                                 Rcpp::NumericVector weights);
Rcpp::NumericMatrix wd_dist_to_protos_c(Rcpp::List X, Rcpp::List CDF,
                                        Rcpp::List protoX, Rcpp::List protoCDF,
                                        Rcpp::NumericVector weights);
// Weights here go with objects, not variables; the result's grid pools their cumulative
// probabilities and ends at exactly 1.
Rcpp::List wd_barycenter_c(Rcpp::List x_list, Rcpp::List cdf_list,
                           Rcpp::NumericVector weights);

#endif
