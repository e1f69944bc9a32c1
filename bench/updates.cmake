# bench_updates: an update file through DownloadFileWithResume against curl -o from the same local
# server, and the updates page's start-up check of 2 GiB of files against md5sum.
pkg_check_modules(BENCH_HTTPLIB IMPORTED_TARGET cpp-httplib)
if(TARGET updates AND BENCH_HTTPLIB_FOUND)
  add_executable(bench_updates ${CMAKE_CURRENT_LIST_DIR}/bench_updates.cpp)
  target_link_libraries(bench_updates PRIVATE benchsupport updates mainform core Qt6::Widgets PkgConfig::BENCH_HTTPLIB)
endif()
