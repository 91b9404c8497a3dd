# The FFmpeg file decoder, a module loaded only when a file is to be read.
add_library(vantorel_ffmpeg MODULE ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_audio_file_reader.cpp)
set_target_properties(vantorel_ffmpeg PROPERTIES
  OUTPUT_NAME vantorel-dictation-ffmpeg
  PREFIX lib
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(vantorel_ffmpeg PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vantorel_ffmpeg PRIVATE PkgConfig::FFMPEG)
install(TARGETS vantorel_ffmpeg LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vantorel-dictation)
