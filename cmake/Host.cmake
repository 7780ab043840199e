# vorlen-host: the command-line VST3 host in tools/ that loads the built bundle through its factory.
option(VORLEN_BUILD_HOST "Build vorlen-host and the integration tests that use it" ON)
if(VORLEN_BUILD_HOST)
    add_subdirectory(tools/vorlen-host)
endif()
