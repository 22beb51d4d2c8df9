# Interrupting a compiled call: a child process sends SIGINT to this R process after `delay`
# seconds, while `call()` runs. Returns whether the call ended by R's interrupt, whether that
# happened inside the call itself, and how long after its start it ended. A call that ends first
# still waits (interruptibly) for the signal, so that it never reaches later code.
interrupt_after <- function(call, delay) {
  command <- sprintf("sleep %s; kill -INT %d", format(delay), Sys.getpid())
  start <- proc.time()[["elapsed"]]
  returned <- FALSE
  outcome <- tryCatch({
    system(command, wait = FALSE)
    call()
    returned <- TRUE
    Sys.sleep(delay + 10)
    "finished"
  }, interrupt = function(condition) "interrupted")
  list(interrupted = identical(outcome, "interrupted"), during_call = !returned,
       elapsed = proc.time()[["elapsed"]] - start)
}

# Sending a signal from a child needs a Unix shell with `kill`.
skip_without_signals <- function() {
  skip_on_os("windows")
  if (!nzchar(Sys.which("kill")) || !nzchar(Sys.which("sleep"))) skip("no kill or sleep command")
}
