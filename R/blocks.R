# Column blocks: a fit's semimetric and a prediction's are computed a block of columns at a time
# from coordinates computed once, and each block goes straight to its estimator, so that nothing of
# size n x n or n x m is held beyond one block. The user's future plan() decides where the blocks
# run (here, one after the other, under a sequential plan); their results are joined in block
# order, which keeps them the same whatever the plan. Also here: one user call's memory reading and
# progress bar, the sizing of blocks and the guard of every step by what it holds at once.

# What a block of the semimetric aims at by default: 64 MB.
default_block_bytes <- 64 * 2^20

# A step that needs less than this at once is never refused: below it, the figure of the memory
# available (the kernel's estimate, which a loaded machine drives towards 0) says less about
# whether the step fits than the step's size does.
memory_floor <- 256 * 2^20

# ---- One user call's state ----
# funreg(), funclass() and their predict() methods each make one with open_call() and close it on
# their exit: the memory available is read once, at the start, and every guard and block size of
# the call uses that figure; all the passes of the call report to one progress bar, created at its
# first pass with a pass over the learning sample's blocks (each block of a prediction counts
# once); a pass beyond it only makes the bar move unevenly. A choice among candidates shows one
# step per candidate instead (see plan_candidate_fits()). The state
# travels with the learning sample (`learning$call_state`) and as the `call_state` argument of the
# steps of a prediction; a step given none (NULL) runs outside any call, reading the memory afresh
# and drawing a bar of its own.
open_call <- function() {
  call_state <- new.env(parent = emptyenv())
  call_state$memory <- read_available_memory()
  call_state$progress <- NULL
  call_state$choice <- FALSE
  call_state
}

close_call <- function(call_state) {
  if (!is.null(call_state$progress)) call_state$progress(type = "finish")
  invisible()
}

# A call that chooses among `count` candidates shows one bar for the whole choice, one step per
# candidate: the passes of the candidates and of the fit, whose number and sizes differ from one
# candidate and one method to the next, report to no bar of their own.
plan_candidate_fits <- function(call_state, count) {
  if (!is.null(call_state) && is.null(call_state$progress)) {
    call_state$progress <- progressr::progressor(steps = as.double(count), on_exit = FALSE)
    call_state$choice <- TRUE
  }
  invisible(count)
}

no_progress <- function(...) invisible()

# One more candidate of the choice scored.
candidate_scored <- function(call_state) {
  if (isTRUE(call_state$choice)) call_state$progress()
  invisible()
}

# The progress of a pass of `steps` blocks: the call's bar (created at its first pass, with room
# for all its passes), none under a choice among candidates, or outside a call a bar of its own.
pass_progress <- function(call_state, steps) {
  if (is.null(call_state)) return(progressr::progressor(steps = steps, on_exit = FALSE))
  if (isTRUE(call_state$choice)) return(no_progress)
  if (is.null(call_state$progress)) {
    call_state$progress <- progressr::progressor(steps = as.double(steps), on_exit = FALSE)
  }
  call_state$progress
}

# Bytes of memory available to this process: the option `vesk.memory_limit` when set, else what
# the operating system reports as available (ps reads it on Linux, macOS and Windows alike), else
# (a platform it cannot read) no limit. Inside a user call, the figure read at its start.
available_memory <- function(call_state = NULL) {
  if (!is.null(call_state)) return(call_state$memory)
  read_available_memory()
}

# `system_memory` reads the operating system's report (a list with `avail`, in bytes), ps's unless
# given.
read_available_memory <- function(system_memory = NULL) {
  limit <- getOption("vesk.memory_limit")
  if (!is.null(limit)) return(as.numeric(limit))
  memory <- tryCatch(if (is.null(system_memory)) ps::ps_system_memory() else system_memory(),
                     error = function(e) NULL)
  available <- memory$avail
  if (!is.numeric(available) || length(available) != 1 || !is.finite(available) || available <= 0) {
    return(Inf)
  }
  as.numeric(available)
}

format_bytes <- function(bytes, digits = 1) {
  if (bytes >= 2^30) sprintf("%.*f GB", digits, bytes / 2^30)
  else sprintf("%.*f MB", digits, bytes / 2^20)
}

# A need and the memory available in words, with as many decimals as tell them apart.
format_bytes_apart <- function(bytes, available) {
  for (digits in 1:6) {
    shown <- c(format_bytes(bytes, digits), format_bytes(available, digits))
    if (shown[1] != shown[2]) break
  }
  shown
}

# Stops before a step that must hold `bytes` at once when they exceed both the floor and the memory
# available, instead of letting the machine swap. `what` names the step, `remedy` the argument that
# shrinks it.
guard_dense <- function(bytes, what, remedy, call_state = NULL) {
  available <- available_memory(call_state)
  if (bytes > memory_floor && bytes > available) {
    shown <- format_bytes_apart(bytes, available)
    stop_input("%s needs %s at once, more than the %s of memory available; %s", what,
               shown[1], shown[2], remedy)
  }
  invisible(bytes)
}

# What a block step holds at once besides its block of n x w semimetric values: `copies` arrays of
# the block's size (copies, masks and scaled values made while the step works on it, a logical
# mask counting as half a copy) and `fixed` bytes that do not shrink with the block, held for
# `fixed_for`, whose size `fixed_remedy` shrinks (an argument named as the user gives it).
step_footprint <- function(copies = 0, fixed = 0, fixed_for = NULL, fixed_remedy = NULL) {
  list(copies = copies, fixed = fixed, fixed_for = fixed_for, fixed_remedy = fixed_remedy)
}

step_bytes <- function(footprint, n, width) {
  8 * n * width * (1 + footprint$copies) + footprint$fixed
}

# Columns per block of an n-row semimetric with m columns for a step of `footprint`: by default as
# many as keep the block near 64 MB, fewer when the whole step would need more than a quarter of
# the memory available; the user's `block_size` otherwise. The step is guarded either way, naming
# what shrinks it. The width depends on n and the memory, never on the plan, so that every plan
# adds the same terms in the same order.
block_width <- function(block_size, n, m, footprint = step_footprint(), call_state = NULL) {
  per_column <- 8 * max(n, 1) * (1 + footprint$copies)
  if (is.null(block_size)) {
    room <- available_memory(call_state) / 4 - footprint$fixed
    width <- max(1, floor(min(default_block_bytes / (8 * max(n, 1)), room / per_column)))
  } else {
    width <- check_block_size(block_size)
  }
  width <- as.integer(min(width, max(m, 1)))
  guard_step(footprint, n, width, user_width = !is.null(block_size),
             at_once = steps_at_once(ceiling(m / width)), call_state = call_state)
  width
}

# Block steps that run at once on this machine: one per local worker process (multisession,
# multicore), never more than there are blocks; elsewhere one.
steps_at_once <- function(blocks) {
  if (!inherits(future::plan(), c("multisession", "multicore"))) return(1L)
  as.integer(max(1, min(blocks, future::nbrOfWorkers())))
}

guard_step <- function(footprint, n, width, user_width, at_once = 1L, call_state = NULL) {
  bytes <- at_once * step_bytes(footprint, n, width)
  available <- available_memory(call_state)
  if (bytes <= memory_floor || bytes <= available) return(invisible(bytes))
  block <- sprintf("a block of %d x %d semimetric values with its working copies", n, width)
  # the part that does not shrink with the block is what to shrink when it alone is too much, or
  # when the blocks are already as narrow as they get
  fixed_first <- !is.null(footprint$fixed_for) &&
    (footprint$fixed > available / 2 || !user_width || width == 1)
  what <- if (is.null(footprint$fixed_for)) block
          else sprintf("%s, with %s,", block, footprint$fixed_for)
  remedy <- if (fixed_first) footprint$fixed_remedy
            else if (width > 1 || user_width) "give a smaller `block_size`"
            else "use fewer learning curves"
  if (at_once > 1) {
    what <- sprintf("%s, in each of %d worker processes at once,", what, at_once)
    remedy <- paste(remedy, "or use fewer workers")
  }
  shown <- format_bytes_apart(bytes, available)
  stop_input("%s needs %s at once, more than the %s of memory available; %s", what, shown[1],
             shown[2], remedy)
}

# Consecutive column ranges of width `width` covering 1..m.
column_blocks <- function(m, width) {
  if (m == 0) return(list())
  starts <- seq(1L, m, by = width)
  lapply(starts, function(start) start:min(m, start + width - 1L))
}

# ---- Running the blocks ----
# `task(item, ...)` for every item, results in item order. Under a sequential plan (or with a
# single block for local workers) the items run right here, as plain calls: an error is the task's
# own condition and an interrupt R's own. Otherwise they run as futures, one chunk of consecutive
# items per worker, each carrying exactly what it needs, named explicitly (no search of its values
# for globals, which would cost more than the blocks themselves once they hold large matrices);
# their errors reach the caller as the futures relay them, unchanged. Nothing here prints. Every
# block is one step of the progress bar.
# `trim(chunk, arguments)`, when given, cuts the arguments down to what the items of `chunk` read,
# for the futures that carry them; `call_state` is the user call's (see open_call()).
run_blocks <- function(items, task, ..., trim = NULL, call_state = NULL) {
  arguments <- list(...)
  progress <- pass_progress(call_state, length(items))
  if (length(items) == 0) return(list())
  plan <- future::plan()
  workers <- max(1L, min(length(items), as.integer(future::nbrOfWorkers())))
  # a lone chunk for local workers would only be shipped to another process of this machine
  if (inherits(plan, "uniprocess") ||
      (workers == 1 && inherits(plan, c("multisession", "multicore")))) {
    return(run_chunk(items, task, progress, arguments))
  }
  chunks <- split(items, ceiling(seq_along(items) * workers / length(items)))
  unlist(run_futures(unname(chunks), task, progress, arguments, trim), recursive = FALSE)
}

# The items of a chunk in order, each a call `task(item, name = name, ...)` on the named arguments
# held in a small frame (none may be called `item` or `task`), so that the call an error carries
# names its arguments instead of holding their values.
run_chunk <- function(chunk, task, progress, arguments) {
  frame <- list2env(arguments, parent = baseenv())
  frame$task <- task
  call <- as.call(c(quote(task), quote(item), lapply(stats::setNames(nm = names(arguments)),
                                                      as.name)))
  lapply(chunk, function(item) {
    frame$item <- item
    result <- eval(call, frame)
    progress()
    result
  })
}

run_futures <- function(chunks, task, progress, arguments, trim) {
  futures <- vector("list", length(chunks))
  finished <- FALSE
  interrupted <- FALSE
  # an error or an interrupt leaves the other chunks running: stop them where future can
  on.exit(if (!finished) abandon_futures(futures, interrupted), add = TRUE)
  user <- semimetric_globals(arguments$kept)
  # Under multisession the workers run on this machine and read what they need from files (see
  # spill()), removed when the pass ends.
  local <- inherits(future::plan(), "multisession")
  spilled <- character()
  if (local) on.exit(unlink(spilled), add = TRUE)
  # a value that cannot be written (no room in the temporary directory) travels as it is
  spilled_as <- function(value) {
    path <- spill(value)
    if (is.null(path)) return(value)
    spilled[length(spilled) + 1] <<- path
    structure(list(), spilled = path)
  }
  if (local && is.null(trim)) {
    arguments <- lapply(arguments, function(value) {
      if (is.function(value) || utils::object.size(value) <= 2^20) value else spilled_as(value)
    })
  }
  withCallingHandlers({
    for (c in seq_along(chunks)) {
      # What a chunk needs travels as one object: some future versions send each global to the
      # worker in a round trip of its own, and over a local socket a message of a few kilobytes
      # to a megabyte (a function, a chunk's column numbers) can wait tens of milliseconds for
      # the worker's acknowledgement, which a few of them per future made the main cost of
      # starting a pass; so under multisession only the name of the file that holds it travels.
      job <- list(run_chunk = run_chunk, restore = restore_spilled, chunk = chunks[[c]],
                  task = task, progress = progress,
                  arguments = if (is.null(trim)) arguments else trim(chunks[[c]], arguments))
      if (local) job <- spilled_as(job)
      # where R lets it, an interrupt waits until the future is sent whole (see abandon_futures())
      futures[[c]] <- suspendInterrupts(future::future(
        quote(get("run_job", envir = asNamespace("vesk"))(job)), substitute = FALSE,
        globals = c(list(job = job), user$globals),
        packages = c("vesk", user$packages), seed = FALSE, label = sprintf("vesk blocks %d", c)
      ))
    }
    values <- lapply(futures, value_when_resolved)
  }, interrupt = function(condition) interrupted <<- TRUE)
  finished <- TRUE
  values
}

# Under multisession the workers run on this machine: an argument that every chunk reads and that
# is large (the learning coordinates, say) is written once to a file that each worker reads for
# itself, instead of going down each worker's socket in turn, where the last worker of a pass
# would start its blocks only once every other one had received its copy.
spill <- function(value) {
  path <- tempfile("vesk-blocks-", fileext = ".rds")
  written <- tryCatch({
    suppressWarnings(saveRDS(value, path, compress = FALSE))
    TRUE
  }, error = function(e) FALSE)
  if (written) return(path)
  unlink(path)
  NULL
}

# A value, or the value that a spilled marker names, read back.
restore_spilled <- function(value) {
  path <- attr(value, "spilled", exact = TRUE)
  if (is.null(path)) value else readRDS(path)
}

# A future's chunk of blocks: the job (or its spilled marker) read back, its spilled arguments too.
run_job <- function(job) {
  job <- restore_spilled(job)
  job$run_chunk(job$chunk, job$task, job$progress, lapply(job$arguments, job$restore))
}

# A future's value once it is resolved, waiting in short sleeps, so that an interrupt lands in a
# sleep rather than inside a worker's reply (see abandon_futures()).
value_when_resolved <- function(f) {
  while (!suspendInterrupts(future::resolved(f))) Sys.sleep(0.005)
  suspendInterrupts(future::value(f))
}

# What a future needs besides vesk to compute the semimetric of the kept `kept` (no kept
# semimetric, as in the index's passes, needs nothing).
semimetric_globals <- function(kept) {
  globals <- if (!is.null(kept)) family_of(kept)$globals
  if (is.null(globals)) return(list(globals = list(), packages = NULL))
  globals(kept$state)
}

# A semimetric given as a function travels with what its body refers to (other functions and
# values of the user's session, and the packages they come from), found in its body alone.
user_function_globals <- function(state) {
  found <- future::getGlobalsAndPackages(quote(semimetric(x1, x2)),
                                         envir = list2env(list(semimetric = state$fun)))
  globals <- as.list(found$globals)
  list(globals = globals[setdiff(names(globals), c("semimetric", "x1", "x2"))],
       packages = found$packages)
}

# Futures left behind by an error or an interrupt are cancelled where future can (versions that
# export cancel()). Elsewhere they run on and the next futures collect them, except after an
# interrupt under multisession: some messages to or from the workers are read in code that an
# interrupt cuts short, leaving a connection out of step, and a cancelled future's worker is
# interrupted when its signal arrives, which may be while it runs the next call's future; so the
# workers are started afresh by setting the same plan again.
abandon_futures <- function(futures, interrupted) {
  if ("cancel" %in% getNamespaceExports("future")) {
    cancel <- getExportedValue("future", "cancel")
    for (f in futures) if (!is.null(f)) try(suppressWarnings(cancel(f)), silent = TRUE)
  }
  if (interrupted && inherits(future::plan(), "multisession")) {
    # setting the plan it already has may keep its workers: a sequential plan between shuts them
    stack <- future::plan("list")
    try(suppressWarnings({
      future::plan(future::sequential)
      future::plan(stack, substitute = FALSE)
    }), silent = TRUE)
  }
  invisible()
}

# The learning sample against a block of new curves given by their coordinates: the block's part
# `consume(block, ...)`. Where the core computes the semimetric from the coordinates, a
# `from_coordinates(coordinates, new_coordinates, zero_below, ...)`, when given, may give the part
# without the block; where it gives NULL (it cannot, or refuses the block), the block is formed.
new_block <- function(new_coordinates, kept, coordinates, consume, from_coordinates, ...) {
  if (!is.null(from_coordinates) && euclidean_semimetric(kept)) {
    part <- from_coordinates(coordinates, new_coordinates, kept$zero_below, ...)
    if (!is.null(part)) return(part)
  }
  block <- semimetric_between(kept, coordinates, new_coordinates)
  consume(check_semimetric_finite(block, "the learning curves and `newdata`"), ...)
}

# A fit as its blocks need it: its learning curves stay behind, the coordinates travel instead,
# and so does its index, which the blocks do not read.
block_fit <- function(object) {
  object$curves <- NULL
  object$call <- NULL
  object["index"] <- list(NULL)
  object
}

# Runs `consume(fit, block, ...)` on the semimetric of the learning curves of `object` against
# blocks of `newdata` (or `from_coordinates(fit, coordinates, new_coordinates, zero_below, ...)`,
# see new_block()), and returns the parts in block order with the blocks' columns. `footprint`
# says what `consume` holds besides its block (see step_footprint()), `call_state` is the user
# call's.
predict_blocks <- function(object, newdata, block_size, consume, ..., from_coordinates = NULL,
                           footprint = step_footprint(), call_state = NULL) {
  kept <- object$semimetric
  checked <- checked_newdata(kept, object$curves, newdata)
  new <- checked$data
  n <- nrow(object$curves)
  footprint$copies <- max(semimetric_copies(kept), footprint$copies)
  width <- block_width(block_size, n, nrow(new), footprint, call_state)
  blocks <- column_blocks(nrow(new), width)
  # Each block of new curves is reduced to its coordinates here, so that a worker receives only
  # the coordinates of its own blocks.
  items <- lapply(blocks, function(columns) {
    semimetric_coordinates(kept, new[columns, , drop = FALSE])
  })
  coordinates <- semimetric_coordinates(kept, object$curves)
  fit <- block_fit(object)
  parts <- run_blocks(items, new_block, kept = kept, coordinates = coordinates,
                      consume = consumer_of(fit, consume),
                      from_coordinates = consumer_of(fit, from_coordinates), ...,
                      call_state = call_state)
  list(parts = parts, blocks = blocks, names = checked$names)
}

# `consume` with the fit bound, in a frame that holds nothing else to ship (NULL stays NULL).
consumer_of <- function(fit, consume) {
  if (is.null(consume)) return(NULL)
  force(fit)
  force(consume)
  function(...) consume(fit, ...)
}

# The parts of blocks of predictions, each `values` (a matrix or a data frame, one row per new
# curve) and `widened` (its columns whose bandwidth was widened), joined in order: the values
# bound, and the widened columns of each block moved to those of the whole.
join_parts <- function(joined) {
  parts <- joined$parts
  values <- do.call(rbind, lapply(parts, `[[`, "values"))
  if (is.data.frame(values)) rownames(values) <- NULL
  widened <- unlist(Map(function(part, columns) columns[part$widened], parts, joined$blocks))
  list(values = values, widened = as.integer(widened))
}

# The attribute "widened" that predictions show the user, where some curve was widened.
with_widened <- function(predictions, widened) {
  if (length(widened) > 0) attr(predictions, "widened") <- widened
  predictions
}


# ---- Passes over the learning sample ----
# Every leave-one-out fit is one or more passes over the column blocks of the learning sample's
# semimetric. A pass hands each block (every learning curve against the learning curves of
# `index`) to `score(block, index)`, whose results come back in block order, and gathers what
# every fit needs besides: the largest value (a sample that cannot be fitted is refused after the
# first pass, by check_learning_semimetric()) and the number of duplicated curves.

# What the passes of a fit read: the kept semimetric, the learning curves' coordinates (computed
# once), the learning curves themselves (for messages), the columns per block, the state of the
# user call that makes the fit (see open_call()), for a supervised family what its columns are
# computed from in place of the coordinates (`left_out`, see left_out_columns()), and the
# neighbour lists that several fits share (`held_lists`, see holding_lists()).
learning_sample <- function(kept, coordinates, curves, block_size, call_state = NULL,
                            left_out = NULL) {
  list(kept = kept, coordinates = coordinates, curves = curves, block_size = block_size,
       call_state = call_state, left_out = left_out, held_lists = NULL)
}

# The learning sample of a fit with its `prepared` semimetric (see fit_semimetric()) and the
# neighbour search that the user's `search` gives its `method` (see resolve_search()).
searched_learning <- function(prepared, curves, block_size, search, method, call_state,
                              listed = NULL) {
  learning <- learning_sample(prepared$kept, prepared$coordinates, curves, block_size, call_state,
                              prepared$left_out)
  with_search(learning, search, method, listed)
}

# The passes over a square semimetric already computed (the held-out folds of a classifier's
# honest score), read as a precomputed one: each block holds the columns of `self` of its curves.
square_learning <- function(self, curves, block_size, call_state = NULL) {
  learning_sample(list(family = "precomputed", state = list()), self, curves, block_size,
                  call_state)
}

# The semimetric between every learning curve and the curves `index`: computed, or for a family
# whose learning block is read (a precomputed semimetric), read. `held_columns`: the numbers of
# the columns that `coordinates` holds, when a future carries only some (see the family's `trim`).
learning_columns <- function(kept, coordinates, index, held_columns = NULL) {
  columns <- family_of(kept)$columns
  if (is.null(columns)) return(learning_semimetric(kept, coordinates, index))
  columns(coordinates, index, held_columns)
}

# A precomputed semimetric is its own block: the columns of its curves, taken as they are (the
# user's matrix is exactly symmetric, so its columns are its rows).
precomputed_learning_columns <- function(coordinates, index, held_columns = NULL) {
  if (!is.null(held_columns)) return(coordinates[, match(index, held_columns), drop = FALSE])
  if (identical(index, seq_len(ncol(coordinates)))) return(coordinates)
  coordinates[, index, drop = FALSE]
}

# A future running some blocks of a precomputed semimetric carries their columns only, with their
# numbers, by which learning_columns() finds them.
precomputed_columns <- function(chunk, arguments) {
  columns <- unlist(chunk)
  arguments$coordinates <- arguments$coordinates[, columns, drop = FALSE]
  arguments$held_columns <- columns
  arguments
}

# A block's part of a pass: the scores, and with `gather` its largest value and its duplicated
# curves, which the first pass of a fit gathers and later passes, over the same values, need not.
# A scorer that `checks` the block's values itself gives its part whole, and may work from the
# coordinates without ever evaluating its block: `score(block, index, kept, coordinates)`. With
# `left_out` (a supervised family) the block is its leave-one-out columns, which no coordinates
# give.
learning_block <- function(index, kept, coordinates, score, gather, checks,
                           held_columns = NULL, left_out = NULL) {
  if (is.null(left_out)) {
    delayedAssign("block", learning_columns(kept, coordinates, index, held_columns))
  } else {
    block <- left_out_columns(left_out, index, kept$zero_below)
    kept <- NULL
  }
  if (checks) return(score(block, index, kept, coordinates))
  if (!gather) return(list(score = score(block, index)))
  largest <- semimetric_largest(block, "`x`")
  part <- list(largest = largest, duplicated = 0, score = NULL)
  # beyond this the sample is refused after the pass, so there is nothing to score
  if (largest <= 1e300) part["score"] <- list(score(block, index))
  part$duplicated <- sum(duplicated_columns(block, index))
  part
}

# `copies`: what the scorer holds at once besides its block, in arrays of the block's size (see
# step_footprint()); a first pass's mask of duplicated curves adds half of one, unless the scorer
# `checks` its block itself (see learning_block()). Only a pass that `gather`s returns the largest
# value and the number of duplicated curves.
learning_pass <- function(learning, score, copies = 0, gather = FALSE, checks = FALSE) {
  n <- nrow(learning$coordinates)
  held <- copies + if (gather && !checks) 0.5 else 0
  footprint <- step_footprint(copies = max(semimetric_copies(learning$kept), held))
  blocks <- column_blocks(n, block_width(learning$block_size, n, n, footprint,
                                         learning$call_state))
  parts <- run_blocks(blocks, learning_block, kept = learning$kept,
                      coordinates = learning$coordinates, score = score, gather = gather,
                      checks = checks, left_out = learning$left_out,
                      trim = family_of(learning$kept)$trim, call_state = learning$call_state)
  pass <- list(scores = lapply(parts, `[[`, "score"))
  if (gather) {
    pass$largest <- max(vapply(parts, `[[`, numeric(1), "largest"))
    pass$duplicated <- as.integer(sum(vapply(parts, `[[`, numeric(1), "duplicated")))
  }
  pass
}

# What computing a block of semimetric values holds besides the block (see semimetric_families()).
semimetric_copies <- function(kept) family_of(kept)$copies

# A fit's first pass, after which a sample that cannot be fitted is refused.
first_pass <- function(learning, score, copies = 0, checks = FALSE) {
  pass <- learning_pass(learning, score, copies, gather = TRUE, checks = checks)
  check_learning_semimetric(pass$largest, learning$curves)
  pass
}

summed <- function(scores) Reduce(`+`, scores)
