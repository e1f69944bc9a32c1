# bench_e2e: a fresh install of the demo, stage by stage (start-up check, download, install),
# against md5sum, curl -o and 7z x / unrar x on the same files from the same demo server.
if(TARGET wizard AND TARGET updates AND TARGET demo-server AND TARGET Setup)
  add_executable(bench_e2e ${CMAKE_CURRENT_LIST_DIR}/bench_e2e.cpp)
  target_link_libraries(bench_e2e PRIVATE benchsupport wizard updates mainform core Qt6::Widgets)
  # make-demo.sh copies the program and enciphers with setup-cipher from the build folder.
  add_dependencies(bench_e2e Setup setup-cipher demo-server)
  if(TARGET make-stored-rar)
    add_dependencies(bench_e2e make-stored-rar)
  endif()
  target_compile_definitions(bench_e2e PRIVATE BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}" DEMO_SERVER_PATH="$<TARGET_FILE:demo-server>")
endif()
