# Frame encoder (block analysis, reference search, slicing) and frame decoder (canvas, previous
# frame, flow control).
add_library(zv_codec_frame STATIC
  ${CMAKE_CURRENT_LIST_DIR}/BlockClassifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PatchTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReferenceSearch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameEncoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameDefaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameDecoder.cpp
)
target_link_libraries(zv_codec_frame PUBLIC zv_common)
if(TARGET zv_codec_bitstream)
  target_link_libraries(zv_codec_frame PUBLIC zv_codec_bitstream)
endif()

if(ZV_TESTS)
  # Analysis, slicing and decoder rules against stand-in writers and readers.
  zv_add_test(zv_codec_frame_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tests/FrameEncoderTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/FrameDecoderTest.cpp
    LIBS zv_codec_frame)
  # Encoder and decoder end to end through the real payload writer and reader.
  if(TARGET zv_codec_bitstream AND EXISTS ${CMAKE_SOURCE_DIR}/capture/CMakeLists.txt
     AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/FrameRoundTripTest.cpp)
    zv_add_test(zv_codec_frame_roundtrip_tests
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/FrameRoundTripTest.cpp
      LIBS zv_codec_frame zv_codec_bitstream zv_capture)
  endif()
endif()
