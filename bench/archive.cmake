# bench_archive: the archive entry points against 7-Zip and bsdtar on the same 1 GiB inputs.
# The RAR input comes from the test writer, compiled in here (its test target comes later).
if(TARGET archive AND TARGET unrar-standin AND EXISTS ${CMAKE_SOURCE_DIR}/tests/support/RarWriter.cpp)
  find_package(ZLIB REQUIRED)
  pkg_check_modules(BENCH_LIBB2 REQUIRED IMPORTED_TARGET libb2)
  add_executable(bench_archive ${CMAKE_CURRENT_LIST_DIR}/bench_archive.cpp
                               ${CMAKE_SOURCE_DIR}/tests/support/RarWriter.cpp)
  target_include_directories(bench_archive PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(bench_archive PRIVATE benchsupport archive ZLIB::ZLIB PkgConfig::BENCH_LIBB2)
  add_dependencies(bench_archive unrar-standin)
  target_compile_definitions(bench_archive PRIVATE UNRAR_STANDIN_PATH="$<TARGET_FILE:unrar-standin>")
endif()
