# The centres of groups of objects known only through their squared
# distances, and the distances between objects moved by their group's
# centre. Quantile functions form a convex cone of a flat space (L2), so a
# centre that is a convex combination sum_j a_j x_j of the group's objects is
# a quantile function, and every distance to it follows from the distances
# between the objects: |x_i - sum_j a_j x_j|^2 = sum_j a_j d_ij^2 -
# (1 / 2) sum_jl a_j a_l d_jl^2. The barycenter has a_j = 1 / n_g, the
# geometric (Fréchet) median the weights Weiszfeld's iterations settle on.

# Squared distances of m objects (m x m, scaled to order one) to the
# combination of them with coefficients `a`.
to_combination <- function(m_sq, a) {
  q <- drop(m_sq %*% a)
  pmax(q - sum(a * q) / 2, 0)
}

# The geometric median of m objects from their squared distances: the point
# minimising the sum of distances, as coefficients on the objects and the
# objects' squared distances to it. Weiszfeld's iterations start from the
# barycenter; when the iterate sits on objects (within rounding, which
# leaves about sqrt(eps) of the scale in a distance), the step of Vardi and
# Zhang (2000) is taken, which stops exactly when those objects are the
# median. Weiszfeld's steps shrink as they near an object that is the
# median, so the nearest object is tried as the median itself from time to
# time and at the end: then the distances to it are read from the matrix,
# exactly. The coefficients are a function of the distances, so they settle
# when the median does.
flat_median <- function(m_sq, tol = 1e-10, iter_max = 1000L) {
  m <- nrow(m_sq)
  a <- rep(1 / m, m)
  largest <- max(m_sq)
  # Two objects: every point between them is a median, and the midpoint
  # keeps them alike.
  if (m <= 2 || !(largest > 0)) {
    return(list(coef = a, to_center = to_combination(m_sq, a)))
  }
  at_zero <- 64 * .Machine$double.eps * largest
  sq <- to_combination(m_sq, a)
  for (iter in seq_len(iter_max)) {
    if (iter %% 16 == 1) {
      found <- median_at_object(m_sq, which.min(sq), at_zero)
      if (!is.null(found)) return(found)
    }
    near <- sq <= at_zero
    inv <- numeric(m)
    inv[!near] <- 1 / sqrt(sq[!near])
    if (!any(inv > 0)) break
    step <- inv / sum(inv)
    if (any(near)) {
      held <- sum(near)
      pull <- pull_norm(m_sq, inv, a)
      if (pull <= held) break
      step <- (1 - held / pull) * step + (held / pull) * a
    }
    moved <- sum(abs(step - a))
    a <- step
    sq <- to_combination(m_sq, a)
    if (moved <= tol) break
  }
  found <- median_at_object(m_sq, which.min(sq), at_zero)
  if (!is.null(found)) return(found)
  list(coef = a, to_center = sq)
}

# The length of sum_j inv_j (x_j - p) at the point p = sum_j a_j x_j: the
# coefficients inv - sum(inv) a sum to zero, so the squared length is
# -(1 / 2) u' M u.
pull_norm <- function(m_sq, inv, a) {
  u <- inv - sum(inv) * a
  sqrt(max(-sum(u * (m_sq %*% u)) / 2, 0))
}

# Object `i` (with its copies) as the median, when the others pull on it by
# no more than its multiplicity (the condition of Vardi and Zhang); NULL
# otherwise.
median_at_object <- function(m_sq, i, at_zero) {
  sq <- m_sq[i, ]
  copies <- sq <= at_zero
  a <- copies / sum(copies)
  inv <- numeric(length(sq))
  inv[!copies] <- 1 / sqrt(sq[!copies])
  if (pull_norm(m_sq, inv, a) > sum(copies)) {
    return(NULL)
  }
  sq[copies] <- 0
  list(coef = a, to_center = sq)
}

# Each object's coefficient in its group's centre (`"barycenter"` or
# `"median"`) and its squared distance to that centre, from the squared
# distances `squared$matrix / squared$unit`.
group_centres <- function(squared, g, k, centre) {
  n <- length(g)
  sizes <- tabulate(g, k)
  if (centre == "barycenter") {
    sums <- group_sums(squared, g, k)
    parts <- group_parts(sums, g, k)
    return(list(coef = 1 / sizes[g], to_center = parts$to_center))
  }
  coef <- numeric(n)
  to_center <- numeric(n)
  for (h in seq_len(k)) {
    members <- which(g == h)
    found <- flat_median(
      squared$matrix[members, members, drop = FALSE] / squared$unit
    )
    coef[members] <- found$coef
    to_center[members] <- found$to_center
  }
  list(coef = coef, to_center = to_center)
}

# Squared distances between the objects moved by their group's centre,
# c_i = x_i - m_g(i), with a_ih the squared distance of object i to the
# centre of group h and D_gh that between centres g and h:
# |c_i - c_l|^2 = d_il^2 - a_i,g(l) - a_l,g(i) + a_i,g(i) + a_l,g(l)
#   + D_g(i)g(l),
# in the units of the rescaled distances.
moved_distances <- function(squared, g, k, coef) {
  n <- length(g)
  weights <- matrix(0, n, k)
  weights[cbind(seq_len(n), g)] <- coef / squared$unit
  m <- squared$matrix
  pulls <- m %*% weights
  # Half the squared spread of each centre's combination:
  # sum_jl a_j a_l d_jl^2 / 2.
  self <- colSums(weights * pulls) * squared$unit / 2
  to_groups <- sweep(pulls, 2, self)
  between <- crossprod(weights, pulls) * squared$unit - outer(self, self, "+")
  between <- pmax(between, 0)
  diag(between) <- 0
  own <- to_groups[cbind(seq_len(n), g)]
  m <- m / squared$unit
  across <- to_groups[, g]
  m <- m - across
  m <- m - t(across)
  rm(across)
  m <- m + outer(own, own, "+")
  m <- m + between[g, g]
  m[m < 0] <- 0
  m
}
