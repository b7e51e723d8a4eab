# Run by cpack before it builds the packages: the programs in them must read
# their settings from /etc, where the packages put them.
if(NOT CPACK_RIDODARA_SYSCONFDIR STREQUAL "/etc")
  message(FATAL_ERROR "The programs were built to read their settings from ${CPACK_RIDODARA_SYSCONFDIR}: "
                      "configure the packaging build with -DCMAKE_INSTALL_PREFIX=/usr")
endif()
