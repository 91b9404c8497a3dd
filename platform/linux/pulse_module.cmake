# Capture on the sound server, as a module of its own: only a microphone
# dictation loads libpulse. The threaded main loop is part of libpulse itself;
# neither libpulse-simple nor the GLib main loop is needed.
add_library(vantorel-dictation-pulse MODULE
  ${CMAKE_CURRENT_LIST_DIR}/pulse_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_observers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_tap.cpp
)
# File name libvantorel-dictation-pulse.so, in the build root beside the
# executable; only the entry point is exported.
set_target_properties(vantorel-dictation-pulse PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(vantorel-dictation-pulse PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vantorel-dictation-pulse PRIVATE PkgConfig::PULSE Threads::Threads)
target_link_options(vantorel-dictation-pulse PRIVATE -Wl,--no-undefined)
install(TARGETS vantorel-dictation-pulse LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vantorel-dictation)
