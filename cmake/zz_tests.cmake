# zz_add_test_dir(<dir> <libs...>): every <dir>/*_test.cpp becomes its own test executable, so that a test that
# pins process-wide state (TZ, AMAENABLE, the allocator) runs in a process of its own. A sidecar file
# <name>_test.env with KEY=VALUE lines sets that executable's environment.
function(zz_add_test_dir dir)
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
    foreach(src ${test_sources})
        get_filename_component(name ${src} NAME_WE)
        set(target ${dir}_${name})
        string(REPLACE "/" "_" target ${target})
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock pthread)
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
        if(ZZ_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            # g++ 12 reports std::regex and std::function internals as maybe-uninitialized under the sanitizers.
            target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
        endif()
        set(env "ZZ_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "ZZ_BINARY_DIR=${PROJECT_BINARY_DIR}")
        get_filename_component(srcdir ${src} DIRECTORY)
        set(envfile ${srcdir}/${name}.env)
        if(EXISTS ${envfile})
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${envfile})
            file(STRINGS ${envfile} lines REGEX "^[A-Za-z_][A-Za-z0-9_]*=")
            list(APPEND env ${lines})
        endif()
        # gtest_discover_tests splits a list-valued ENVIRONMENT property, so the environment is set through
        # the launcher that runs both the discovery and every test.
        set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${env}")
        # Each case runs in a process of its own, and the whole executable runs once more as one process, so a
        # case that leaves state behind for the next one fails too. The lock keeps the two from overlapping.
        gtest_discover_tests(${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60
                             PROPERTIES RESOURCE_LOCK ${target})
        add_test(NAME ${target}.whole COMMAND ${target})
        set_tests_properties(${target}.whole PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                                                        RESOURCE_LOCK ${target} LABELS whole)
    endforeach()
endfunction()
