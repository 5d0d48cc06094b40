# Grid configuration (im jm nm lm ilm jlm ixm jym) and run constants: the one
# place they are set. The programs read the grid from a header generated for
# it, and the run constants from one header that every grid shares; both
# the main build and the fuzz build include this file.
set(ZELBRIX_GRID "401;401;6;50;41;41;10;10" CACHE STRING "Production grid: im jm nm lm ilm jlm ixm jym")
set(ZELBRIX_SMALL_GRID "9;9;6;3;5;5;2;2" CACHE STRING "Grid of the small tool built for the tests")
# Run constants that reach the outputs: ZELBRIX_DT, ZELBRIX_NTSTM, ... (TFCST is
# the value of tprec, theat, tclod, trdsw, trdlw and tsrfc).
foreach(constant DT=40.0 NTSTM=21600 PT=2500.0 IDTAD=2 NRADS=90 NRADL=90 NDASSIM=270
                 DGNSTR=432000 DGNNUM=-41039 TFCST=6.0)
  string(REPLACE "=" ";" kv ${constant})
  list(GET kv 0 name)
  list(GET kv 1 value)
  set(ZELBRIX_${name} ${value} CACHE STRING "Run constant ${name}")
endforeach()

# Writes <dir>/zelbrix_constants.h, the run constants above, which every
# grid shares.
function(zelbrix_constants_header dir)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zelbrix_constants.h.in
                 ${dir}/zelbrix_constants.h @ONLY)
endfunction()

# Writes <dir>/zelbrix_config.h for `grid`; it includes zelbrix_constants.h.
function(zelbrix_config_header dir grid)
  list(GET grid 0 ZB_IM)
  list(GET grid 1 ZB_JM)
  list(GET grid 2 ZB_NM)
  list(GET grid 3 ZB_LM)
  list(GET grid 4 ZB_ILM)
  list(GET grid 5 ZB_JLM)
  list(GET grid 6 ZB_IXM)
  list(GET grid 7 ZB_JYM)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zelbrix_config.h.in ${dir}/zelbrix_config.h @ONLY)
endfunction()
