# bench_install: the install engine on three 7z sections against 7-Zip run directly on them.
if(TARGET wizard)
  add_executable(bench_install ${CMAKE_CURRENT_LIST_DIR}/bench_install.cpp)
  target_link_libraries(bench_install PRIVATE benchsupport wizard mainform core Qt6::Widgets)
endif()
