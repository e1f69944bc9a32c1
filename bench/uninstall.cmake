# bench_uninstall: the uninstall page's folder removal against rm -rf on identical trees.
if(TARGET wizard)
  add_executable(bench_uninstall ${CMAKE_CURRENT_LIST_DIR}/bench_uninstall.cpp)
  target_link_libraries(bench_uninstall PRIVATE wizard benchsupport)
endif()
