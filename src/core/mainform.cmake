# The main form, the page chain and the page base: above the archive component, so the
# top level includes this after src/archive.
set(MAINFORM_DIR ${CMAKE_SOURCE_DIR}/src/core)
set(BANNER_PNG ${CMAKE_BINARY_DIR}/generated/banner.png)
set(BANNER_CPP ${CMAKE_BINARY_DIR}/generated/banner_png.cpp)
add_custom_command(OUTPUT ${BANNER_PNG} ${BANNER_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND make-banner ${BANNER_PNG} ${BANNER_CPP}
  DEPENDS make-banner
  COMMENT "Drawing the wizard banner")
add_library(mainform STATIC
  ${MAINFORM_DIR}/UfrmMain.cpp
  ${MAINFORM_DIR}/WizardPage.cpp
  ${MAINFORM_DIR}/PageChain.cpp
  ${BANNER_CPP})
target_include_directories(mainform PUBLIC ${MAINFORM_DIR})
target_link_libraries(mainform PUBLIC archive core Qt6::Widgets)
