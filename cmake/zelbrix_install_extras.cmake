# What a cluster installs beside the programs: the Slurm job script under the
# documentation's examples, the operator's runbook, and a modulefile for the
# prefix the installation goes to. The modulefile is written at install
# time, so that it names the prefix of `cmake --install --prefix DIR` (and
# of the package, /usr), not the one configured.
install(PROGRAMS examples/slurm/zelbrix.sbatch DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/slurm)
install(FILES docs/operations.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# In the package, where Debian's environment-modules looks by default;
# elsewhere under the prefix, for `module use PREFIX/share/modulefiles`.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(prefix STREQUAL \"/usr\")
    set(moduledir \"\${prefix}/${CMAKE_INSTALL_DATADIR}/modules/modulefiles\")
  else()
    set(moduledir \"\${prefix}/${CMAKE_INSTALL_DATADIR}/modulefiles\")
  endif()
  set(PREFIX \"\${prefix}\")
  set(MODULEDIR \"\${moduledir}\")
  set(VERSION \"${PROJECT_VERSION}\")
  set(BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(out \"\$ENV{DESTDIR}\${moduledir}/zelbrix/${PROJECT_VERSION}\")
  message(STATUS \"Installing: \${out}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/zelbrix.modulefile.in\" \"\${out}\" @ONLY)
  file(CHMOD \"\${out}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")
