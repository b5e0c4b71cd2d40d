# Built from the same sources, the simulated devices go with the program of their own version.
set(CPACK_DEBIAN_SIMDEVICES_PACKAGE_DEPENDS "tessaro (= ${CPACK_PACKAGE_VERSION})")
