# The record layer's sources, relative to the repository's root: the main
# build and the fuzz build both include this file, so neither can miss one.
set(ZELBRIX_RECIO_SOURCES
  src/recio/connection.cpp
  src/recio/durable.cpp
  src/recio/failure.cpp
  src/recio/mapped.cpp
  src/recio/namelist.cpp
  src/recio/realfmt.cpp
  src/recio/textio.cpp)
