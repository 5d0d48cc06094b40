# The record layer's sources, relative to the repository's root: the main
# build and the fuzz build both include this file, so neither can miss one.
set(ZELBRIX_RECIO_SOURCES
  src/recio/binary.cpp
  src/recio/block.cpp
  src/recio/connection.cpp
  src/recio/durable.cpp
  src/recio/failure.cpp
  src/recio/mapped.cpp
  src/recio/namelist.cpp
  src/recio/namelist_lexer.cpp
  src/recio/processors.cpp
  src/recio/realfmt.cpp
  src/recio/streams.cpp
  src/recio/sync_path.cpp
  src/recio/text.cpp)
# What the files are: the grid, the catalogue, the file tables and the views
# of the files; the main build and the fuzz build both use it.
set(ZELBRIX_LAYOUT_SOURCES
  src/layout/catalogue.cpp
  src/layout/input_tables.cpp
  src/layout/items.cpp
  src/layout/masked.cpp
  src/layout/task_tables.cpp
  src/layout/views.cpp)
# How the tool keeps an output for the wait for stable storage: kept out of
# the record layer's sources, so that no archive holds it and each program
# chooses at link time (the benchmark program without the wait links
# bench/hold_nothing.cpp instead).
set(ZELBRIX_HOLD_SOURCE src/recio/hold_output.cpp)
