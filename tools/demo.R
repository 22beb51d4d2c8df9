# vesk's main job: installs what is missing, builds and installs vesk from this checkout, then runs
# the Tecator analysis shipped with the package (inst/scripts/main.R): fat predicted by three
# regression methods and fat content classified with two semimetrics, on the usual split.
local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(file_arg)) dirname(sub("^--file=", "", file_arg[1])) else "tools"
  source(file.path(here, "setup.R"), local = TRUE)
  setup_vesk()
  source(system.file("scripts", "main.R", package = "vesk"), echo = FALSE)
})
