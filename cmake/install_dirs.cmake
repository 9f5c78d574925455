# The folders an installation uses, below CMAKE_INSTALL_PREFIX (the packages
# use /usr, so settings go to /etc and writable data to /var/lib). Programs
# compare their own folder with these to tell an installation from a
# portable copy (platform/install).
include(GNUInstallDirs)
set(LH_SUITE_PROGRAM_DIR "lib/ledgerhub-suite" CACHE STRING "The suite's program folder (below the prefix)")
# The server library and the COM layer it shares with its clients: a private
# folder, as they are loaded by path or through the programs' run path.
set(LH_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/ledgerhub")
set(LH_DATADIR "${CMAKE_INSTALL_DATADIR}/ledgerhub")
foreach(dir SUITE_PROGRAM_DIR PRIVATE_LIBDIR DATADIR)
  if(IS_ABSOLUTE "${LH_${dir}}")
    set(LH_FULL_${dir} "${LH_${dir}}")
  else()
    set(LH_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${LH_${dir}}")
  endif()
endforeach()
set(LH_FULL_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(LH_FULL_SYSCONFDIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/ledgerhub")
set(LH_FULL_STATEDIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/ledgerhub")
# Installed programs find the COM layer in the private folder.
set(CMAKE_INSTALL_RPATH "${LH_FULL_PRIVATE_LIBDIR}")
