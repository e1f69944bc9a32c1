# bench_md5: the file hash against md5sum on the same 1 GiB file (or a file given as argument).
add_executable(bench_md5 ${CMAKE_CURRENT_LIST_DIR}/bench_md5.cpp)
target_link_libraries(bench_md5 PRIVATE benchsupport core)
