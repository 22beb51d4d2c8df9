# Shared fixtures: the three-learning-curve, two-new-curve semimetric matrix used across the suite.
small_semimetric <- function() rbind(c(0.2, 1.2), c(0.6, 0.4), c(1.5, 0.9))
small_responses <- function() c(1, 2, 4)

call_vesk <- function(name, ...) .Call(name, ..., PACKAGE = "vesk")

# A deep copy that shares no storage with `x`, to compare arguments before and after a call.
deep_copy <- function(x) unserialize(serialize(x, NULL))
