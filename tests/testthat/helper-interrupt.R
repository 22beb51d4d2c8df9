# Interrupting a compiled call: a child process sends SIGINT to this R process `delay` seconds into
# `call()`. Returns whether the call ended by R's interrupt, whether that happened inside the call
# itself, and how long after the signal it ended. A call that ends first still waits
# (interruptibly) for the signal, so that it never reaches later code.
#
# While system() runs its shell, R ignores SIGINT (as system(3) does); on a loaded machine a child
# could send its signal inside that window and it would be lost. So the whole child runs in the
# background (the parentheses: "&" would otherwise apply to its last command only) and starts its
# countdown only when R, back from system(), creates the file `go` (it gives up, sending nothing,
# when that file has not come within about 30 s); it writes the time at which it sends the signal
# to `sent`.
interrupt_after <- function(call, delay) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  go <- file.path(dir, "go")
  sent <- file.path(dir, "sent")
  command <- sprintf(
    paste("(i=0; while [ ! -e %1$s ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done;",
          "[ -e %1$s ] && sleep %2$s && date +%%s.%%N > %3$s && kill -INT %4$d)"),
    shQuote(go), format(delay), shQuote(sent), Sys.getpid())
  system(command, wait = FALSE)
  returned <- FALSE
  outcome <- tryCatch({
    file.create(go)
    call()
    returned <- TRUE
    Sys.sleep(delay + 10)
    "finished"
  }, interrupt = function(condition) "interrupted")
  ended <- as.numeric(Sys.time())
  signalled <- if (file.exists(sent)) as.numeric(readLines(sent, warn = FALSE)) else NA_real_
  list(interrupted = identical(outcome, "interrupted"), during_call = !returned,
       after_signal = ended - signalled)
}

# Sending a signal from a child needs a Unix shell with `kill`, `sleep` and `date`.
skip_without_signals <- function() {
  skip_on_os("windows")
  tools <- c("kill", "sleep", "date")
  if (!all(nzchar(Sys.which(tools)))) skip("no kill, sleep or date command")
}
